// SPDX-License-Identifier: MIT
#include "OptionCard.h"

#include "LabPalette.h"
#include "TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
// The mark sits at padding from the left edge. The text starts after it, at padding + markSize +
// 12 = 40.
constexpr int padding = 12;
constexpr int markSize = 16;
constexpr qreal cornerRadius = 10;
} // namespace

OptionCard::OptionCard(const QString &title, const QString &description, QWidget *parent)
    : QAbstractButton(parent)
    , m_title(TextStyle::label(title, TextRole::body))
    , m_description(TextStyle::label(description, TextRole::caption, true))
{
    // A checkable button: clicks and Space toggle it, and an exclusive button group can make it
    // one choice of several.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    // The card paints its own mark, so its title and description are also given as its accessible
    // name and description.
    setAccessibleName(title);
    setAccessibleDescription(description);
    m_title->setObjectName(QStringLiteral("optionCard.title"));
    m_description->setObjectName(QStringLiteral("optionCard.description"));
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    // Clicks pass through the labels to the card, so pressing anywhere on it toggles it.
    for (QLabel *label : {m_title, m_description})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_description);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(padding + markSize + 12, padding, padding, padding);
    layout->addLayout(texts, 1);
}

QSize OptionCard::sizeHint() const
{
    // The size comes from the layout, that is the texts plus the margins that leave room for the
    // mark.
    return layout()->sizeHint();
}

QSize OptionCard::minimumSizeHint() const
{
    return layout()->minimumSize();
}

void OptionCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colors = palette();
    // Inset by half a pixel so the 1 px border falls on whole pixels.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor accent = LabPalette::accent(colors);

    // A checked card is filled with the highlight colour; an unchecked one is left unfilled.
    painter.setBrush(isChecked() ? LabPalette::highlight().resolved(colors) : QColor(Qt::transparent));
    // The border is the soft accent at half opacity while checked. Otherwise it is the border
    // colour, at full opacity with focus and 0.3 without.
    painter.setPen(QPen(isChecked() ? LabPalette::withOpacity(LabPalette::accentSoft().resolved(colors), 0.5)
                                    : LabPalette::withOpacity(LabPalette::border().resolved(colors), hasFocus() ? 1.0 : 0.3),
        1.0));
    painter.drawRoundedRect(shape, cornerRadius, cornerRadius);
    if (hasFocus()) {
        // The focus ring, checked or not: Space acts on the card that has it.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(accent, 2.0));
        // Inset 1.5 px with a radius 1 smaller, so the 2 px ring nests inside the card's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), cornerRadius - 1, cornerRadius - 1);
    }

    // The radio mark: a filled dot inside a ring while checked, a plain ring otherwise.
    const QRectF mark(padding, (height() - markSize) / 2.0, markSize, markSize);
    painter.setBrush(Qt::NoBrush);
    if (isChecked()) {
        painter.setPen(QPen(accent, 1.6));
        painter.drawEllipse(mark.adjusted(0.8, 0.8, -0.8, -0.8));
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        // Inset 4 px on each side, the dot is 8 px across inside the 16 px ring.
        painter.drawEllipse(mark.adjusted(4, 4, -4, -4));
    } else {
        // An unchecked ring is drawn in the secondary text colour.
        painter.setPen(QPen(TextStyle::color(TextTone::secondary, colors), 1.2));
        painter.drawEllipse(mark.adjusted(0.6, 0.6, -0.6, -0.6));
    }
}
