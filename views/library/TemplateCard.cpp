// SPDX-License-Identifier: MIT
#include "TemplateCard.h"

#include "LabPalette.h"
#include "LineLimitedLabel.h"
#include "SizeText.h"
#include "Symbols.h"
#include "TemplateLibraryViewModel.h"
#include "TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// Corner radius used for both axes of the rounded border that paintEvent draws.
constexpr qreal cornerRadius = 14;
// Side of the square icon label. refreshColours draws the symbol at 22 inside it, which leaves a
// margin of the translucent accent background around the symbol.
constexpr int iconTile = 36;

/// A secondary caption that lets clicks through to the card.
QLabel *cardLabel(const QString &text, TextRole role, const char *name)
{
    QLabel *label = TextStyle::label(text, role, true);
    label->setObjectName(QLatin1String(name));
    // The card is a QAbstractButton. A press over this caption falls through to the card, so
    // clicking text still emits the card's clicked().
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

/// A symbol and a caption, as the hardware row shows them.
QWidget *hardwareFigure(const QString &symbol, const QString &text, const char *name)
{
    auto *item = new QWidget;
    // The whole figure is transparent to the mouse, so presses over the hardware row reach the
    // card and start its click.
    item->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QHBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *icon = new QLabel;
    // The symbol is drawn at 12×12 so it sits level with the smaller caption2 text beside it.
    icon->setPixmap(Symbols::icon(symbol).pixmap(12, 12));
    layout->addWidget(icon);
    QLabel *label = cardLabel(text, TextRole::caption2, name);
    // Wrapping is off so each figure stays on one line. All three figures then sit side by side in
    // one row.
    label->setWordWrap(false);
    layout->addWidget(label);
    return item;
}

} // namespace

// Every child label is made transparent to the mouse, so the whole surface acts as one button. The
// delete button is the only child that takes its own clicks.
TemplateCard::TemplateCard(const VMTemplate &shown, bool deletable, QWidget *parent)
    : QAbstractButton(parent)
    , m_template(shown)
{
    setObjectName(QStringLiteral("templates.card"));
    // StrongFocus lets the card be reached with Tab. paintEvent then rings it in the accent
    // colour.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // WA_Hover repaints the card when the pointer enters or leaves, which paintEvent needs for its
    // underMouse() border.
    setAttribute(Qt::WA_Hover);
    setAccessibleName(shown.name);
    // The card widens to fill its grid column. Its height stays at sizeHint, so rows of cards keep
    // one height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_icon = new QLabel;
    m_icon->setObjectName(QStringLiteral("templateCard.icon"));
    m_icon->setFixedSize(iconTile, iconTile);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);

    QLabel *name = cardLabel(shown.name, TextRole::headline, "templateCard.name");
    TextStyle::apply(*name, TextRole::headline);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    nameRow->addWidget(name);
    // Only built-in templates get a badge. Otherwise m_badge stays null, and refreshColours checks
    // for that.
    if (shown.isBuiltIn) {
        m_badge = cardLabel(QStringLiteral("BUILT-IN"), TextRole::caption2, "templateCard.badge");
        QFont badgeFont = m_badge->font();
        badgeFont.setBold(true);
        m_badge->setFont(badgeFont);
        m_badge->setWordWrap(false);
        // These margins pad the text inside the rounded background that refreshColours gives the
        // badge.
        m_badge->setContentsMargins(5, 1, 5, 1);
        nameRow->addWidget(m_badge);
    }
    // The stretch keeps the badge right beside the name instead of pushing it to the far edge.
    nameRow->addStretch();
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addLayout(nameRow);
    titles->addWidget(cardLabel(displayName(shown.category), TextRole::caption, "templateCard.category"));

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(m_icon);
    // Stretch factor 1 lets the titles take the spare width, which pushes the delete button to the
    // right edge.
    header->addLayout(titles, 1);
    // A trash button appears only when the caller allows deletion and the template is not
    // built-in. m_delete stays null in every other case.
    if (deletable && !shown.isBuiltIn) {
        m_delete = new QToolButton;
        m_delete->setObjectName(QStringLiteral("templateCard.delete"));
        m_delete->setAutoRaise(true);
        m_delete->setToolTip(tr("Delete Template"));
        m_delete->setAccessibleName(tr("Delete Template"));
        // The tool button takes the press itself, so clicking it emits deleteRequested and not the
        // card's clicked().
        connect(m_delete, &QToolButton::clicked, this, &TemplateCard::deleteRequested);
        header->addWidget(m_delete, 0, Qt::AlignTop);
    }

    // Two lines at most, the second ending in "…" when more follows, and every card as high as two lines, so that the grid's rows
    // line up. The card's tooltip gives a cut description whole.
    m_description = new LineLimitedLabel(shown.description, 2);
    m_description->setObjectName(QStringLiteral("templateCard.description"));
    m_description->setAttribute(Qt::WA_TransparentForMouseEvents);
    TextStyle::apply(*m_description, TextRole::caption, true);

    // The three figures show CPU count, memory and disk size from the template's hardware profile,
    // with sizes formatted as byte counts.
    const VMHardwareProfile &hardware = shown.hardwareProfile;
    auto *figures = new QHBoxLayout;
    figures->setSpacing(12);
    figures->addWidget(hardwareFigure(QStringLiteral("cpu"), TemplateLibraryViewModel::cpuText(hardware.cpuCount), "templateCard.cpu"));
    figures->addWidget(hardwareFigure(QStringLiteral("memorychip"), SizeText::bytes(hardware.memorySizeBytes), "templateCard.memory"));
    figures->addWidget(hardwareFigure(QStringLiteral("internaldrive"), SizeText::bytes(hardware.diskSizeBytes), "templateCard.disk"));
    figures->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addLayout(header);
    layout->addWidget(m_description);
    layout->addLayout(figures);
    // This runs last because it tints m_icon, m_badge and m_delete, which must exist by then.
    refreshColours();
}

QString TemplateCard::iconSymbol(const VMTemplate &shown)
{
    // When iconSystemName is unknown to the symbol table, including when it is empty, the card
    // falls back to its category's symbol.
    return Symbols::isKnown(shown.iconSystemName) ? shown.iconSystemName : symbolName(shown.category);
}

QSize TemplateCard::sizeHint() const
{
    // The hint comes straight from the layout. The description always reserves two lines, so every
    // card reports the same height for the same fonts.
    return layout()->sizeHint();
}

QSize TemplateCard::minimumSizeHint() const
{
    return layout()->minimumSize();
}

void TemplateCard::refreshColours()
{
    const QPalette &colors = palette();
    const QColor accent = LabPalette::accent(colors);
    // The symbol is re-tinted with the current accent colour, so a palette change recolours it
    // through changeEvent.
    m_icon->setPixmap(Symbols::tinted(iconSymbol(m_template), accent, 22));
    m_icon->setStyleSheet(
        QStringLiteral("background-color: %1; border-radius: 8px;").arg(LabPalette::withOpacity(accent, 0.12).name(QColor::HexArgb)));
    // Null checks are needed: the badge and trash button exist only for some templates.
    if (m_badge)
        m_badge->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 7px;")
                                   .arg(LabPalette::highlight().resolved(colors).name(QColor::HexArgb)));
    if (m_delete)
        m_delete->setIcon(
            QIcon(Symbols::tinted(QStringLiteral("trash"), LabPalette::withOpacity(LabPalette::systemRed().resolved(colors), 0.7), 14)));
}

bool TemplateCard::event(QEvent *event)
{
    // The full-description tooltip is shown only when the label has actually cut the text. Every
    // other event, including other tooltips, goes to the button's own handling.
    if (event->type() == QEvent::ToolTip && m_description->isCut()) {
        // The description comes from a template file: shown as plain text.
        const QString whole = QStringLiteral("<p>") + m_template.description.toHtmlEscaped() + QStringLiteral("</p>");
        // The cast is valid because Qt delivers ToolTip events as QHelpEvent. Returning true stops
        // the base class from showing a tooltip as well.
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), whole, this);
        return true;
    }
    return QAbstractButton::event(event);
}

void TemplateCard::changeEvent(QEvent *event)
{
    // The base class handles the change first. On a palette change the tinted pixmaps and style
    // sheets are then rebuilt from the new colours.
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshColours();
}

void TemplateCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colors = palette();
    // A half-pixel inset centres the 1-pixel pen on pixel rows, so the border is crisp and stays
    // inside rect().
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(LabPalette::cardBackground().resolved(colors));
    const QColor border = LabPalette::border().resolved(colors);
    // The border turns accent-coloured while the card has focus or the pointer is over it.
    // Otherwise it is the palette's border colour at half opacity.
    painter.setPen(QPen(hasFocus() || underMouse() ? LabPalette::accent(colors) : LabPalette::withOpacity(border, 0.5), 1.0));
    painter.drawRoundedRect(shape, cornerRadius, cornerRadius);
}
