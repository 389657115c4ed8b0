// SPDX-License-Identifier: MIT
#include "SnapshotRowView.h"

#include "LabPalette.h"
#include "SnapshotTimelineTexts.h"
#include "Symbols.h"
#include "TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

/// The timeline marker: the circle at the top and the connector line to the bottom of the row.
class TimelineMarker final : public QWidget
{
public:
    // `active` picks the look: a filled accent circle with a white ring, or a card-colored circle
    // with a border.
    explicit TimelineMarker(bool active)
        : m_active(active)
    {
        // The width equals the circle's diameter; the 2 px connector at x 5 to 7 sits at its
        // centre.
        setFixedWidth(12);
        setObjectName(QStringLiteral("snapshotRow.marker"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The circle spans y 12 to 24; the connector runs from its bottom to the widget's, so in
        // an 80 px row it is the rectangle from y 24 with height 56.
        const QRectF circle(0, 12, 12, 12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(LabPalette::withOpacity(LabPalette::border().resolved(palette()), 0.5));
        // The connector is drawn first so the circle covers the joint.
        painter.drawRect(QRectF(5, circle.bottom(), 2, height() - circle.bottom()));
        painter.setBrush(m_active ? LabPalette::accent().resolved(palette()) : LabPalette::cardBackground().resolved(palette()));
        // Only the inactive circle gets a 1 px border; the active one is filled with no outline.
        if (!m_active)
            painter.setPen(QPen(LabPalette::border().resolved(palette()), 1));
        painter.drawEllipse(circle);
        if (m_active) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(Qt::white, 2));
            // Inset by 2 px on each side, the ring is an 8 px circle inside the 12 px one, drawn 2
            // px wide in white.
            painter.drawEllipse(circle.adjusted(2, 2, -2, -2));
        }
    }

private:
    bool m_active;
};

/// The "ACTIVE" capsule: accent text on the accent at 20 %.
class ActiveBadge final : public QLabel
{
public:
    ActiveBadge()
        : QLabel(QStringLiteral("ACTIVE"))
    {
        setObjectName(QStringLiteral("snapshotRow.active"));
        TextStyle::applyFont(*this, TextRole::caption2, QFont::Bold);
        setContentsMargins(6, 2, 6, 2);
        setAlignment(Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = LabPalette::accent().resolved(palette());
        painter.setPen(Qt::NoPen);
        painter.setBrush(LabPalette::withOpacity(accent, 0.2));
        // The half-pixel inset keeps the antialiased edge inside the widget; a radius of half the
        // height makes both ends fully round.
        const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        // The text is tinted before the base class paints it over the 20 % fill.
        TextStyle::tint(*this, accent);
        QLabel::paintEvent(event);
    }
};

/// At most two lines of the notes, the second ending in "…" when more follow.
QString twoLines(const QString &notes, const QFont &font, int width)
{
    QString flat = notes;
    // A newline is turned into a line separator so QTextLayout breaks the line there while keeping
    // the text one paragraph.
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font);
    QTextOption option;
    // A long word without spaces still breaks at the width, instead of running past it.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    qsizetype consumed = 0;
    for (int index = 0; index < 2; ++index) {
        QTextLine line = layout.createLine();
        // An invalid line means the text ran out before two lines, as with notes of one short
        // line.
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The separator that ended the line is dropped and surrounding spaces trimmed.
        lines.append(flat.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed());
        // Where the laid-out lines end: any text past it is cut off and earns the ellipsis.
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    // With notes "a\nb\nc", the lines are "a" and "b" and three characters remain, so the second
    // line becomes "b …", elided at the right if it is wider than `width`.
    if (consumed < flat.size() && !lines.isEmpty())
        lines.last() = QFontMetrics(font).elidedText(lines.last() + QStringLiteral(" \u2026"), Qt::ElideRight, width);
    return lines.join(QLatin1Char('\n'));
}

/// A row's flat symbol button, ringed in the accent while it has the focus: the style draws no focus on a flat button, and Space
/// acts on the one that has it.
class RowButton final : public QToolButton
{
protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The ring is painted after the button so it lies on top, and only while the button has
        // the focus.
        QToolButton::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(LabPalette::accent().resolved(palette()), 2.0));
        painter.setBrush(Qt::NoBrush);
        // A 1 px inset keeps the 2 px pen inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

QToolButton *rowButton(const QString &symbol, const QString &tooltip, const QString &name, const QColor &tint)
{
    auto *button = new RowButton;
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    // The tint is fixed into the pixmap when the button is made; the timeline view rebuilds its
    // rows when the palette turns dark or light.
    button->setIcon(QIcon(Symbols::tinted(symbol, tint, 16)));
    button->setIconSize(QSize(16, 16));
    return button;
}

QWidget *iconText(const QString &symbol, const QString &text, TextRole style, TextTone tone, const QString &name = {})
{
    auto *line = new QWidget;
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    QLabel *label = TextStyle::line(text, style, tone);
    auto *icon = new QLabel;
    // The icon takes the label's foreground color, as set by its tone, so symbol and text match.
    icon->setPixmap(Symbols::tinted(symbol, label->palette().color(label->foregroundRole()), 12));
    row->addWidget(icon);
    row->addWidget(label);
    row->addStretch(1);
    if (!name.isEmpty())
        label->setObjectName(name);
    return line;
}

} // namespace

SnapshotRowView::SnapshotRowView(const VMSnapshotTimeline &timeline, const VMSnapshot &snapshot, QWidget *parent)
    : QWidget(parent)
    , m_snapshot(snapshot)
    , m_restore(rowButton(QStringLiteral("arrow.counterclockwise"), QStringLiteral("Restore to this snapshot"),
          QStringLiteral("snapshotRow.restore"), TextStyle::color(TextTone::secondary, palette())))
    , m_rename(rowButton(QStringLiteral("pencil"), QStringLiteral("Rename snapshot"), QStringLiteral("snapshotRow.rename"),
          TextStyle::color(TextTone::secondary, palette())))
    , m_delete(rowButton(
          QStringLiteral("trash"), QStringLiteral("Delete snapshot"), QStringLiteral("snapshotRow.delete"), LabPalette::systemRed().light))
{
    // Each row is named by its snapshot's UUID, uppercase and without braces, so it can be looked
    // up by snapshot.
    setObjectName(QStringLiteral("snapshotRow:") + snapshot.id.toString(QUuid::WithoutBraces).toUpper());
    // Worked out once here: a row does not follow later changes to the timeline; the timeline view
    // rebuilds its rows.
    const bool active = SnapshotTimelineTexts::isActive(timeline, snapshot);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(14);
    layout->addWidget(new TimelineMarker(active));

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(6);
    layout->addLayout(column, 1);

    auto *titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    QLabel *name = TextStyle::line(snapshot.name, TextRole::body);
    name->setObjectName(QStringLiteral("snapshotRow.name"));
    QFont nameFont = name->font();
    nameFont.setWeight(QFont::Medium);
    name->setFont(nameFont);
    titleLine->addWidget(name);
    if (active)
        titleLine->addWidget(new ActiveBadge);
    if (snapshot.isAutoSnapshot) {
        auto *gear = new QLabel;
        gear->setObjectName(QStringLiteral("snapshotRow.auto"));
        gear->setToolTip(QStringLiteral("Taken automatically"));
        gear->setPixmap(Symbols::tinted(QStringLiteral("gearshape"), TextStyle::color(TextTone::secondary, palette()), 12));
        titleLine->addWidget(gear);
    }
    titleLine->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(m_restore);
    buttons->addWidget(m_rename);
    buttons->addWidget(m_delete);
    titleLine->addLayout(buttons);
    column->addLayout(titleLine);

    auto *details = new QHBoxLayout;
    details->setSpacing(12);
    details->addWidget(
        iconText(QStringLiteral("clock"), SnapshotTimelineTexts::dateText(snapshot.createdAt), TextRole::caption, TextTone::secondary));
    details->addWidget(iconText(QStringLiteral("cpu"), snapshot.hardwareSummary(), TextRole::caption, TextTone::secondary));
    details->addStretch(1);
    column->addLayout(details);

    if (!snapshot.notes.isEmpty()) {
        QLabel *notes = TextStyle::line(QString(), TextRole::caption, TextTone::tertiary);
        notes->setObjectName(QStringLiteral("snapshotRow.notes"));
        // The notes wrap at a fixed 420 px, whatever width the label gets.
        notes->setText(twoLines(snapshot.notes, notes->font(), 420));
        // The full notes go to the tooltip, HTML-escaped so any markup in them shows as text, with
        // newlines turned into line breaks.
        notes->setToolTip(QStringLiteral("<p>") + snapshot.notes.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))
            + QStringLiteral("</p>"));
        column->addWidget(notes);
    }
    // The lineage line appears only when lineageText() gives a value.
    if (const std::optional<QString> lineage = SnapshotTimelineTexts::lineageText(timeline, snapshot))
        column->addWidget(iconText(
            QStringLiteral("arrow.turn.up.left"), *lineage, TextRole::caption2, TextTone::tertiary, QStringLiteral("snapshotRow.lineage")));

    // The buttons only emit; the timeline view confirms and acts.
    connect(m_restore, &QToolButton::clicked, this, &SnapshotRowView::restoreRequested);
    connect(m_rename, &QToolButton::clicked, this, &SnapshotRowView::renameRequested);
    connect(m_delete, &QToolButton::clicked, this, &SnapshotRowView::deleteRequested);
}

void SnapshotRowView::setActionsEnabled(bool enabled, const std::optional<QString> &restoreOff)
{
    // Restore is off whenever a reason is given, even with `enabled` true: `enabled` true and a
    // reason leave Rename and Delete on and Restore off.
    m_restore->setEnabled(enabled && !restoreOff);
    // With no reason the default tooltip comes back, so an old reason does not stay.
    m_restore->setToolTip(restoreOff.value_or(QStringLiteral("Restore to this snapshot")));
    m_rename->setEnabled(enabled);
    m_delete->setEnabled(enabled);
}
