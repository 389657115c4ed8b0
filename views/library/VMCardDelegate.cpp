// SPDX-License-Identifier: MIT
#include "VMCardDelegate.h"

#include "BundleCopyTexts.h"
#include "BundleListModel.h"
#include "ColorTagColors.h"
#include "LabPalette.h"
#include "Symbols.h"
#include "TextStyle.h"
#include "VMDetailsTexts.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace {

// These constants set the gap between row and card, the card's inner padding and its corner
// radius. All the rectangles below derive from them.
constexpr int outerHorizontal = 12;
constexpr int outerVertical = 5;
constexpr int padding = 14;
constexpr int radius = 20;

QRect cardShape(const QRect &rowRect)
{
    // The bottom has 4 more pixels of inset than the top. That leaves room for the shadow that
    // paintCard draws up to 7 pixels below the card.
    return rowRect.adjusted(outerHorizontal, outerVertical, -outerHorizontal, -outerVertical - 4);
}

/// Draws `text` elided to `width` at `origin` (its top-left); returns the width drawn.
int drawLine(QPainter &painter, const QPoint &origin, int width, const QString &text, Qt::TextElideMode elide = Qt::ElideRight)
{
    const QFontMetrics metrics(painter.font());
    const QString shown = metrics.elidedText(text, elide, width);
    painter.drawText(QRect(origin, QSize(width, metrics.height())), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    // Returns the advance of the elided text, not the width it was given, so paintFooter can place
    // the next item right after it.
    return metrics.horizontalAdvance(shown);
}

/// The inside of the card drawn in `rowRect`, within its padding.
QRect cardInside(const QRect &rowRect)
{
    return cardShape(rowRect).adjusted(padding, padding, -padding, -padding);
}

} // namespace

// deletionRefusal may be empty; trashRefusal then never refuses.
VMCardDelegate::VMCardDelegate(const BundleListModel &model, DeletionRefusal deletionRefusal, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_deletionRefusal(std::move(deletionRefusal))
{
}

std::optional<QString> VMCardDelegate::trashRefusal(const QModelIndex &index) const
{
    const std::optional<VMBundle> bundle = m_model.bundle(index);
    // A value means deletion is refused and holds the reason. nullopt, including when the index
    // has no bundle or no refusal function is set, means the trash is live.
    return bundle && m_deletionRefusal ? m_deletionRefusal(*bundle) : std::nullopt;
}

QString VMCardDelegate::badgeTitle(VMRuntimeState state)
{
    return displayName(state);
}

QString VMCardDelegate::badgeTitle(const BundleCopyStep &step)
{
    return BundleCopyTexts::badgeTitle(step);
}

QString VMCardDelegate::badgeSymbol(const BundleCopyStep &step)
{
    // Clone steps get the duplicate symbol. Every other copy kind gets the archive box.
    return step.kind == BundleCopyStep::Kind::clone ? QStringLiteral("plus.square.on.square") : QStringLiteral("archivebox");
}

QString VMCardDelegate::badgeSymbol(VMRuntimeState state)
{
    // Error has no symbol of its own: it, and any value not listed, falls through to the warning
    // triangle.
    switch (state) {
    case VMRuntimeState::stopped:
        return QStringLiteral("stop.circle");
    case VMRuntimeState::starting:
        return QStringLiteral("play.circle");
    case VMRuntimeState::running:
        return QStringLiteral("play.circle.fill");
    case VMRuntimeState::paused:
        return QStringLiteral("pause.circle.fill");
    case VMRuntimeState::saving:
        return QStringLiteral("square.and.arrow.down");
    case VMRuntimeState::restoring:
        return QStringLiteral("arrow.clockwise.circle");
    case VMRuntimeState::stopping:
        return QStringLiteral("stop.circle.fill");
    case VMRuntimeState::error:
        break;
    }
    return QStringLiteral("exclamationmark.triangle.fill");
}

QString VMCardDelegate::hardwareLine(const VMBundle &bundle)
{
    return VMDetailsTexts::hardwareSummary(bundle);
}

QString VMCardDelegate::guestLine(const VMBundle &bundle)
{
    return VMDetailsTexts::guestDescription(bundle, u" virtual machine");
}

QRect VMCardDelegate::trashRect(const QRect &cardRect)
{
    const QRect card = cardShape(cardRect);
    // The trash rectangle is a 20×20 square inside the padding at the card's bottom-right.
    // editorEvent and helpEvent hit-test this same rectangle. For a card whose right edge is at
    // 300, it spans x 268–287.
    return QRect(card.right() - padding - 18, card.bottom() - padding - 16, 20, 20);
}

bool VMCardDelegate::showsTrash(const QStyleOptionViewItem &option)
{
    // The trash is drawn only on a selected or hovered row. Clicks on that spot still reach
    // editorEvent on other rows.
    return option.state & (QStyle::State_Selected | QStyle::State_MouseOver);
}

int VMCardDelegate::guestLineTop()
{
    // The guest line starts this far below the name. It also caps the badge's height so the badge
    // never reaches that line.
    return QFontMetrics(TextStyle::font(TextRole::headline)).height() + 6;
}

QSize VMCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QFontMetrics headline(TextStyle::font(TextRole::headline));
    const QFontMetrics body(option.font);
    const QFontMetrics caption(TextStyle::font(TextRole::caption));
    // These are the stacked lines: name + 6, guest + 8, hardware + 8, footer + 4. Padding, outer
    // gaps and the extra 4 from cardShape are added, so the card fits the row exactly.
    const int content = headline.height() + 6 + body.height() + 8 + caption.height() + 8 + caption.height() + 4;
    return {260, content + 2 * padding + 2 * outerVertical + 4};
}

void VMCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const std::optional<VMBundle> bundle = m_model.bundle(index);
    // An index with no bundle is left blank.
    if (!bundle)
        return;
    const bool selected = option.state & QStyle::State_Selected;

    // The painter's state is restored at the end, so fonts and pens set here do not leak into the
    // view's other painting.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardShape(option.rect);
    paintCard(painter, card, option.palette, selected);
    if (option.state & QStyle::State_HasFocus) {
        // The card the keyboard is on, while the list has the focus: ringed in the accent colour, as focused controls are.
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(LabPalette::accent(option.palette), 2));
        painter->drawRoundedRect(card.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }

    const QRect inner = cardInside(option.rect);
    // The returned x is where the name starts: after the dot when there is a colour tag, at the
    // inner edge otherwise.
    const int x = paintColorDot(painter, bundle->metadata, inner.topLeft());
    // Copy progress is optional. Without a callback, or with no copy under way, the run-state
    // badge is shown.
    const std::optional<BundleCopyStep> copy = m_copyProgress ? m_copyProgress(bundle->id()) : std::nullopt;
    const QRect badge = paintBadge(painter, option, bundle->metadata.runtimeState, copy, inner);
    const int y = paintTextLines(painter, option, *bundle, QPoint(x, inner.top()), badge.left(), inner);
    // The trash is enabled only when trashRefusal gives no reason.
    paintFooter(painter, option, bundle->metadata, inner, y, !trashRefusal(index));
    painter->restore();
}

void VMCardDelegate::paintCard(QPainter *painter, const QRectF &card, const QPalette &colors, bool selected)
{
    // Shadow: layered translucent shapes below the card.
    const QColor shadow = LabPalette::withOpacity(LabPalette::shadow().resolved(colors), selected ? 0.42 : 0.18);
    painter->setPen(Qt::NoPen);
    // Each layer is shifted down by 1 + n (3 + n when selected) and widened by n/2 a side. Its
    // alpha is 1/layers of the shadow's, so the stacked layers build to the shadow colour where
    // they overlap.
    const int layers = selected ? 4 : 3;
    for (int layer = 1; layer <= layers; ++layer) {
        painter->setBrush(LabPalette::withOpacity(shadow, 1.0 / layers));
        painter->drawRoundedRect(
            card.translated(0, selected ? 3 + layer : 1 + layer).adjusted(-layer / 2.0, 0, layer / 2.0, 0), radius, radius);
    }

    QLinearGradient fill(card.topLeft(), card.bottomRight());
    if (selected) {
        // The dark appearance keeps light text, so its first stop is the dark highlight rather than white.
        const QColor first = LabPalette::isDark(colors) ? LabPalette::highlight().dark.lighter(125) : QColor::fromRgbF(1, 1, 1, 0.96f);
        fill.setColorAt(0, first);
        fill.setColorAt(1, LabPalette::highlight().resolved(colors));
    } else {
        fill.setColorAt(0, LabPalette::withOpacity(LabPalette::panelBackground().resolved(colors), 0.86));
        fill.setColorAt(1, LabPalette::withOpacity(LabPalette::panelBackgroundSecondary().resolved(colors), 0.86));
    }
    painter->setBrush(fill);
    painter->drawRoundedRect(card, radius, radius);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(
        selected ? LabPalette::accentSoft().resolved(colors) : LabPalette::withOpacity(LabPalette::border().resolved(colors), 0.45), 1));
    // The half-pixel inset puts the 1-pixel outline on pixel centres, with the radius shrunk to
    // match.
    painter->drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

int VMCardDelegate::nameLeft(const VMMetadata &metadata, const QRect &inner)
{
    // The colour dot and its gap come first.
    return inner.left() + (metadata.colorTag ? 8 + 10 : 0);
}

int VMCardDelegate::paintColorDot(QPainter *painter, const VMMetadata &metadata, const QPoint &topLeft)
{
    if (metadata.colorTag) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(ColorTagColors::color(*metadata.colorTag));
        // The dot is 8 pixels wide and 6 pixels below the top, roughly level with the headline
        // text.
        painter->drawEllipse(QRect(topLeft.x(), topLeft.y() + 6, 8, 8));
    }
    // A 1×1 rectangle at topLeft makes nameLeft's inner.left() equal topLeft.x(), so both callers
    // share one offset rule.
    return nameLeft(metadata, QRect(topLeft, QSize(1, 1)));
}

QRect VMCardDelegate::badgeRect(const QString &title, const QRect &inner)
{
    const QFontMetrics badgeMetrics(TextStyle::font(TextRole::caption, QFont::Medium));
    const int iconSize = badgeMetrics.height();
    // The badge stays beside the name: the guest line below it keeps the card's whole width.
    const int height = std::min(badgeMetrics.height() + 12, guestLineTop());
    // The width is 10 padding, the icon (as wide as the text is high), a 4-pixel gap, the title
    // and 10 more padding. The badge is right-aligned at the top of the inner area.
    const QSize badgeSize(10 + iconSize + 4 + badgeMetrics.horizontalAdvance(title) + 10, height);
    return QRect(inner.right() - badgeSize.width(), inner.top(), badgeSize.width(), badgeSize.height());
}

int VMCardDelegate::nameWidth(int nameLeft, int badgeLeft)
{
    // The name stops 8 pixels short of the badge. A negative room becomes 0.
    return qMax(0, badgeLeft - 8 - nameLeft);
}

bool VMCardDelegate::isNameCut(const QModelIndex &index, const QRect &rowRect) const
{
    const std::optional<VMBundle> bundle = m_model.bundle(index);
    if (!bundle)
        return false;
    const QRect inner = cardInside(rowRect);
    // The badge title is chosen exactly as paint chooses it, so the width measured here matches
    // what paintTextLines gives the name.
    const std::optional<BundleCopyStep> copy = m_copyProgress ? m_copyProgress(bundle->id()) : std::nullopt;
    const QRect badge = badgeRect(copy ? badgeTitle(*copy) : badgeTitle(bundle->metadata.runtimeState), inner);
    const int width = nameWidth(nameLeft(bundle->metadata, inner), badge.left());
    // The name counts as cut when its full headline advance is wider than its room, which is when
    // paintTextLines elides it.
    return QFontMetrics(TextStyle::font(TextRole::headline)).horizontalAdvance(bundle->metadata.name) > width;
}

QRect VMCardDelegate::paintBadge(QPainter *painter, const QStyleOptionViewItem &option, VMRuntimeState state,
    const std::optional<BundleCopyStep> &copy, const QRect &inner)
{
    const QPalette &colors = option.palette;
    // Run-state badge at the trailing edge; a clone or backup under way takes its place.
    const QColor tint = copy ? LabPalette::accent(colors) : LabPalette::runtimeStateTint(state, colors);
    const QFont badgeFont = TextStyle::font(TextRole::caption, QFont::Medium);
    const QFontMetrics badgeMetrics(badgeFont);
    const QString title = copy ? badgeTitle(*copy) : badgeTitle(state);
    const QString symbol = copy ? badgeSymbol(*copy) : badgeSymbol(state);
    const int iconSize = badgeMetrics.height();
    const QRect badge = badgeRect(title, inner);
    const int height = badge.height();
    painter->setPen(Qt::NoPen);
    painter->setBrush(LabPalette::withOpacity(tint, 0.14));
    // A radius of half the height makes the badge a pill.
    painter->drawRoundedRect(badge, badge.height() / 2.0, badge.height() / 2.0);
    painter->drawPixmap(
        QRect(badge.left() + 10, badge.top() + (height - iconSize) / 2, iconSize, iconSize), Symbols::tinted(symbol, tint, iconSize));
    painter->setFont(badgeFont);
    painter->setPen(tint);
    // The title starts after the left padding, the icon and the 4-pixel gap, and keeps 10 pixels
    // clear on the right.
    painter->drawText(badge.adjusted(10 + iconSize + 4, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter, title);
    return badge;
}

int VMCardDelegate::paintTextLines(
    QPainter *painter, const QStyleOptionViewItem &option, const VMBundle &bundle, const QPoint &start, int badgeLeft, const QRect &inner)
{
    const VMMetadata &metadata = bundle.metadata;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = option.palette.color(QPalette::Text);
    const QColor secondary = LabPalette::withOpacity(text, 0.6);
    const int x = start.x();
    int y = start.y();
    // Name and guest line. A name cut short keeps its end, where a copy's " Copy" or a number tells it from its original; the
    // card's tooltip gives it whole.
    const QFont headline = TextStyle::font(TextRole::headline);
    painter->setFont(headline);
    painter->setPen(text);
    drawLine(*painter, QPoint(x, y), nameWidth(x, badgeLeft), metadata.name, Qt::ElideMiddle);
    y += guestLineTop();
    painter->setFont(option.font);
    painter->setPen(selected ? LabPalette::withOpacity(text, 0.72) : secondary);
    // The guest line runs to the inner right edge: the badge is above it and does not take its
    // width.
    drawLine(*painter, QPoint(x, y), inner.right() - x, guestLine(bundle));
    y += QFontMetrics(option.font).height() + 8;

    // Hardware line.
    const QFont caption = TextStyle::font(TextRole::caption);
    painter->setFont(caption);
    // The hardware line starts at the inner left edge, under the colour dot, and uses the full
    // inner width.
    drawLine(*painter, QPoint(inner.left(), y), inner.width(), hardwareLine(bundle));
    y += QFontMetrics(caption).height() + 8;
    return y;
}

void VMCardDelegate::paintFooter(
    QPainter *painter, const QStyleOptionViewItem &option, const VMMetadata &metadata, const QRect &inner, int y, bool trashEnabled)
{
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = option.palette.color(QPalette::Text);
    const QColor secondary = LabPalette::withOpacity(text, 0.6);
    const QFont caption = TextStyle::font(TextRole::caption);
    // Footer: shared folders, saved state, trash.
    const QColor footer = selected ? LabPalette::withOpacity(text, 0.58) : LabPalette::withOpacity(secondary, 0.72);
    const int footerHeight = QFontMetrics(caption).height();
    painter->setPen(footer);
    int fx = inner.left();
    const auto footerItem = [&](const QString &symbol, const QString &label) {
        painter->drawPixmap(QRect(fx, y, footerHeight, footerHeight), Symbols::tinted(symbol, footer, footerHeight));
        fx += footerHeight + 4;
        // Each item moves fx on by icon + 4 + drawn text + 12. For example, a 14-pixel icon with
        // 20 pixels of text moves the next item 50 pixels right.
        fx += drawLine(*painter, QPoint(fx, y), inner.right() - fx, label) + 12;
    };
    footerItem(QStringLiteral("folder.badge.gearshape"), QString::number(metadata.sharedFolderCount));
    if (metadata.hasSavedState)
        footerItem(QStringLiteral("bolt.horizontal.circle.fill"), tr("Saved State"));
    else
        footerItem(QStringLiteral("bolt.horizontal.circle"), tr("No Saved State"));
    if (showsTrash(option)) {
        // Off, it takes the faint tint of the footer's other symbols: no red invites a click that would be refused.
        const QColor tint
            = trashEnabled ? LabPalette::withOpacity(LabPalette::systemRed().light, 0.6) : LabPalette::withOpacity(footer, 0.45);
        const QRect trash = trashRect(option.rect);
        // The symbol is inset 2 pixels each side, so it is drawn 16 pixels wide within the
        // 20-pixel hit area.
        painter->drawPixmap(trash.adjusted(2, 2, -2, -2), Symbols::tinted(QStringLiteral("trash"), tint, trash.width() - 4));
    }
}

bool VMCardDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // A release inside the trash button means the pointer is over the card, which then shows the button.
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Only a left-button release inside the same rectangle that paintFooter draws counts. Both
        // use option.rect, so the coordinates agree.
        if (mouse->button() == Qt::LeftButton && trashRect(option.rect).contains(mouse->position().toPoint())) {
            const std::optional<VMBundle> bundle = m_model.bundle(index);
            if (bundle && !trashRefusal(index))
                Q_EMIT deleteRequested(bundle->id());
            // The release is consumed even when deletion is refused, so the base delegate does not
            // handle it.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool VMCardDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip && trashRect(option.rect).contains(event->pos())) {
        // Over the trash, the tooltip gives the refusal reason, or the plain delete hint when
        // deletion is allowed.
        QToolTip::showText(event->globalPos(), trashRefusal(index).value_or(tr("Delete this VM")), view);
        return true;
    }
    // A name cut short is given whole. Names come from bundles: the tooltip shows one as plain text, escaped, never as rich text.
    if (event->type() == QEvent::ToolTip && isNameCut(index, option.rect)) {
        // isNameCut has just found a bundle for this index, so dereferencing is sound here.
        const QString name = m_model.bundle(index)->metadata.name;
        // On one line, as the card shows it; it goes when the pointer leaves the card.
        QToolTip::showText(event->globalPos(),
            QStringLiteral("<p style=\"white-space:pre\">") + name.toHtmlEscaped() + QStringLiteral("</p>"),
            view ? view->viewport() : nullptr, option.rect);
        return true;
    }
    // Any other tooltip request hides whatever tooltip is showing. Returning true keeps the base
    // delegate from showing the model's own tooltip data.
    QToolTip::hideText();
    event->ignore();
    return true;
}
