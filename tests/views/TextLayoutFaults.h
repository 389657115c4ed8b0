// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QStringList>
#include <QWidget>

/**
 * What a user would find cut or overlapping in a laid-out window: a
 * wrapped label lower than the height its text needs at its width, a label
 * lower than one line, two shown siblings lying over each other, or a shown
 * widget reaching past its parent (a scroll area's content excepted). Each
 * fault reads "<object name>: <what>", so a failure names the widget.
 */
namespace TextLayoutFaults {

inline QString nameOf(const QWidget &widget)
{
    const QString name = widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className()) : widget.objectName();
    if (const auto *label = qobject_cast<const QLabel *>(&widget); label && !label->text().isEmpty())
        return name + QStringLiteral(" \"") + label->text().left(40) + QLatin1Char('"');
    return name;
}

inline void collect(const QWidget &parent, QStringList &faults)
{
    QList<const QWidget *> shown;
    for (const QObject *object : parent.children()) {
        const auto *widget = qobject_cast<const QWidget *>(object);
        if (!widget || widget->isWindow() || !widget->isVisible() || widget->size().isEmpty())
            continue;
        shown << widget;
    }
    const bool scrolls = qobject_cast<const QAbstractScrollArea *>(parent.parentWidget()) != nullptr;
    for (const QWidget *widget : std::as_const(shown)) {
        if (const auto *label = qobject_cast<const QLabel *>(widget); label && !label->text().isEmpty() && label->pixmap().isNull()) {
            if (label->wordWrap() && label->height() < label->heightForWidth(label->width()))
                faults << nameOf(*label) + QStringLiteral(": %1 px high, its text needs %2 at %3 px wide")
                                               .arg(label->height())
                                               .arg(label->heightForWidth(label->width()))
                                               .arg(label->width());
            else if (!label->wordWrap() && label->height() < label->fontMetrics().height())
                faults << nameOf(*label) + QStringLiteral(": %1 px high, lower than a line of %2").arg(label->height()).arg(label->fontMetrics().height());
        }
        if (!scrolls && !parent.rect().contains(widget->geometry()))
            faults << nameOf(*widget) + QStringLiteral(": reaches past its parent %1").arg(nameOf(parent));
        for (const QWidget *other : std::as_const(shown)) {
            if (other > widget && widget->geometry().intersects(other->geometry()))
                faults << nameOf(*widget) + QStringLiteral(": lies over ") + nameOf(*other);
        }
        collect(*widget, faults);
    }
}

/// Every fault in the shown widgets under `root`.
inline QStringList of(const QWidget &root)
{
    QStringList faults;
    collect(root, faults);
    return faults;
}

/// The application's font made `factor` times larger for as long as it lives, as a desktop with a larger font gives it.
class LargerApplicationFont
{
public:
    explicit LargerApplicationFont(qreal factor)
        : m_original(QApplication::font())
    {
        QFont larger = m_original;
        if (larger.pointSizeF() > 0)
            larger.setPointSizeF(larger.pointSizeF() * factor);
        else
            larger.setPixelSize(qRound(larger.pixelSize() * factor));
        QApplication::setFont(larger);
    }
    ~LargerApplicationFont() { QApplication::setFont(m_original); }
    LargerApplicationFont(const LargerApplicationFont &) = delete;
    LargerApplicationFont &operator=(const LargerApplicationFont &) = delete;

private:
    QFont m_original;
};

} // namespace TextLayoutFaults
