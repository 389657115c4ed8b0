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
 * painted off, says why in its tooltip and ignores clicks.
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
    /// The run-state badge at the trailing edge; answers where it lies.
    /// How far below the card's top edge the guest line starts: the name's line and its gap.
    static int guestLineTop();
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
