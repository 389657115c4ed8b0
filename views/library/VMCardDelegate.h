// SPDX-License-Identifier: MIT
#pragma once

#include "BundleCopyStep.h"
#include "VMRuntimeState.h"

#include <QString>
#include <QStyledItemDelegate>
#include <QUuid>

#include <functional>
#include <optional>

class BundleListModel;
struct VMMetadata;
struct VMBundle;

/**
 * Paints one VM card of the sidebar: colour dot, name and guest line, the
 * run-state badge, the hardware line and the footer (shared folders, saved
 * state, and the trash button on the selected or hovered card). A click on
 * the trash button emits deleteRequested(); it deletes nothing itself. While
 * the VM cannot be deleted (a long operation holds its files), the button is
 * painted off, says why in its tooltip and ignores clicks. A name too long
 * for its line is cut in the middle, keeping its end, and the card's
 * tooltip gives it whole, as plain text.
 */
class VMCardDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    /// Why the VM cannot be deleted now; none while it can.
    using DeletionRefusal = std::function<std::optional<QString>(const VMBundle &)>;

    /// How far a clone or backup of the VM has come; none while none runs.
    using CopyProgress = std::function<std::optional<BundleCopyStep>(const QUuid &)>;

    VMCardDelegate(const BundleListModel &model, DeletionRefusal deletionRefusal, QObject *parent = nullptr);

    /// Where the badge learns of a running clone or backup; without one it always shows the run state.
    void setCopyProgress(CopyProgress copyProgress) { m_copyProgress = std::move(copyProgress); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index) override;

    /// The run-state badge's title and symbol.
    static QString badgeTitle(VMRuntimeState state);
    static QString badgeSymbol(VMRuntimeState state);
    /// The badge of a running clone or backup: its title and symbol.
    static QString badgeTitle(const BundleCopyStep &step);
    static QString badgeSymbol(const BundleCopyStep &step);
    /// "2 CPUs • 4 GB • 64 GB".
    static QString hardwareLine(const VMBundle &bundle);
    static QString guestLine(const VMBundle &bundle);
    /// Where the trash button of a card in `cardRect` lies.
    static QRect trashRect(const QRect &cardRect);
    /// Whether the card shows its trash button.
    static bool showsTrash(const QStyleOptionViewItem &option);

Q_SIGNALS:
    void deleteRequested(const QUuid &id);

private:
    // The steps of paint(), from the back of the card to its footer.
    /// The card's shadow, fill and border.
    static void paintCard(QPainter *painter, const QRectF &card, const QPalette &colors, bool selected);
    /// The colour tag's dot at the card's top left; answers where the name begins.
    static int paintColorDot(QPainter *painter, const VMMetadata &metadata, const QPoint &topLeft);
    /// Where the name begins on a card whose inside (within its padding) is `inner`: after the colour dot, if any.
    static int nameLeft(const VMMetadata &metadata, const QRect &inner);
    /// Where the badge titled `title` lies: at the trailing edge of the name's line.
    static QRect badgeRect(const QString &title, const QRect &inner);
    /// How wide the name may be drawn, from where it begins to the gap before the badge.
    static int nameWidth(int nameLeft, int badgeLeft);
    /// Whether the card at `index`, drawn in `rowRect`, shows its name cut short.
    bool isNameCut(const QModelIndex &index, const QRect &rowRect) const;
    /// How far below the card's top edge the guest line starts: the name's line and its gap.
    static int guestLineTop();
    /// The run-state badge at the trailing edge; answers where it lies.
    static QRect paintBadge(QPainter *painter, const QStyleOptionViewItem &option, VMRuntimeState state,
        const std::optional<BundleCopyStep> &copy, const QRect &inner);
    /// The name, guest and hardware lines; answers the top of the footer.
    static int paintTextLines(QPainter *painter, const QStyleOptionViewItem &option, const VMBundle &bundle, const QPoint &start,
        int badgeLeft, const QRect &inner);
    /// Shared folders, saved state and the trash button.
    static void paintFooter(
        QPainter *painter, const QStyleOptionViewItem &option, const VMMetadata &metadata, const QRect &inner, int y, bool trashEnabled);
    /// Why the trash button of the card at `index` is off; none while it can be pressed.
    std::optional<QString> trashRefusal(const QModelIndex &index) const;

    const BundleListModel &m_model;
    const DeletionRefusal m_deletionRefusal;
    CopyProgress m_copyProgress;
};
