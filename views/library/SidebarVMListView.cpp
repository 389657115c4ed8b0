// SPDX-License-Identifier: MIT
#include "SidebarVMListView.h"

#include "BundleListModel.h"
#include "ColorTagColors.h"
#include "DestructiveConfirmation.h"
#include "LibraryViewModel.h"
#include "RenameDialog.h"
#include "SavedStateStartConfirmation.h"
#include "Symbols.h"
#include "TextStyle.h"
#include "VMCardDelegate.h"
#include "VMDeletionTexts.h"
#include "VMDetailsActions.h"
#include "ViewCommand.h"
#include "VirtualMachineError.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScopedValueRollback>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A 20×20 transparent pixmap with a 10-pixel disc drawn at (5, 5), so the dot sits centred with
// room around it in a menu icon.
QIcon colorDot(const QColor &color)
{
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(5, 5, 10, 10));
    return QIcon(pixmap);
}

QAction *addItem(QMenu &menu, const QString &objectName, const QString &title, const QString &symbol)
{
    QAction *action = menu.addAction(Symbols::icon(symbol), title);
    action->setObjectName(objectName);
    return action;
}

} // namespace

// The delegate is given a rule that returns the reason a VM's delete is refused, so a card's trash
// button can follow the same rule as the menu.
SidebarVMListView::SidebarVMListView(LibraryViewModel &viewModel, ConsoleOpener openConsole, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_openConsole(std::move(openConsole))
    , m_search(new QLineEdit)
    , m_sort(new QToolButton)
    , m_list(new QListView)
    , m_model(new BundleListModel(viewModel, this))
    , m_delegate(new VMCardDelegate(
          *m_model,
          [&viewModel](
              const VMBundle &bundle) { return VMDetailsActions::offReason(viewModel.actionInputs(bundle), VMDetailsAction::deleteVM); },
          this))
    , m_noMatches(new QWidget)
    , m_noMatchesText(new QLabel)
{
    setObjectName(QStringLiteral("sidebar"));
    QWidget *searchBar = makeSearchBar();
    setUpList();
    setUpNoMatches();

    // A plain horizontal line in the palette's Mid colour separates the search bar from the list.
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(searchBar);
    stack->addWidget(divider);
    stack->addWidget(m_list, 1);
    // The list and the no-matches panel share the same stretch slot; `updateNoMatches` makes
    // exactly one of them visible.
    stack->addWidget(m_noMatches, 1);

    // Signals are connected before the search text is copied in. The `textChanged` guard then sees
    // that the text already equals the model's, so nothing is written back.
    connectViewModel();
    m_search->setText(m_viewModel.searchText());
    selectFromViewModel();
    updateNoMatches();
}

SidebarVMListView::~SidebarVMListView() = default;

QWidget *SidebarVMListView::makeSearchBar()
{
    auto *searchBar = new QWidget;
    searchBar->setObjectName(QStringLiteral("sidebar.searchBar"));
    searchBar->setAutoFillBackground(true);
    auto *searchRow = new QHBoxLayout(searchBar);
    searchRow->setContentsMargins(14, 8, 14, 8);
    searchRow->setSpacing(8);
    auto *glass = new QLabel;
    // The magnifying glass is tinted once with the palette current at construction.
    glass->setPixmap(Symbols::tinted(QStringLiteral("magnifyingglass"), TextStyle::color(TextTone::secondary, palette()), 14));
    searchRow->addWidget(glass);
    m_search->setObjectName(QStringLiteral("sidebar.search"));
    m_search->setPlaceholderText(tr("Search VMs..."));
    m_search->setFrame(false);
    m_search->setClearButtonEnabled(true);
    searchRow->addWidget(m_search, 1);
    m_sort->setObjectName(QStringLiteral("sidebar.sort"));
    m_sort->setIcon(Symbols::icon(QStringLiteral("arrow.up.arrow.down")));
    m_sort->setToolTip(tr("Sort"));
    // InstantPopup opens the sort menu on any click rather than after a press-and-hold.
    m_sort->setPopupMode(QToolButton::InstantPopup);
    m_sort->setAutoRaise(true);
    m_sort->setFixedWidth(28);
    searchRow->addWidget(m_sort);
    buildSortMenu();
    return searchBar;
}

void SidebarVMListView::setUpList()
{
    m_list->setObjectName(QStringLiteral("sidebar.list"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the vertical scroll bar always shown, the viewport width stays the same whether or not
    // the list overflows.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    // Hover events reach the viewport, and the viewport paints no background of its own, so what
    // is behind it shows through.
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->viewport()->setAutoFillBackground(false);
    // Right-clicks emit `customContextMenuRequested` (connected in `connectViewModel`) instead of
    // showing a default menu.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setSpacing(0);
    m_list->setContentsMargins(0, 7, 0, 7);
}

void SidebarVMListView::setUpNoMatches()
{
    m_noMatches->setObjectName(QStringLiteral("sidebar.noMatches"));
    auto *noMatches = new QVBoxLayout(m_noMatches);
    noMatches->setContentsMargins(12, 40, 12, 12);
    noMatches->setSpacing(8);
    auto *noMatchesIcon = new QLabel;
    noMatchesIcon->setPixmap(Symbols::tinted(QStringLiteral("magnifyingglass"), TextStyle::color(TextTone::secondary, palette()), 24));
    noMatches->addWidget(noMatchesIcon, 0, Qt::AlignHCenter);
    m_noMatchesText->setObjectName(QStringLiteral("sidebar.noMatches.text"));
    m_noMatchesText->setTextFormat(Qt::PlainText);
    m_noMatchesText->setWordWrap(true);
    m_noMatchesText->setAlignment(Qt::AlignHCenter);
    TextStyle::applyTone(*m_noMatchesText, TextTone::secondary);
    noMatches->addWidget(m_noMatchesText);
    noMatches->addStretch();
}

void SidebarVMListView::connectViewModel()
{
    // Each direction writes only when the texts differ, so the line edit and the view model cannot
    // echo a change back and forth.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text != m_viewModel.searchText())
            m_viewModel.setSearchText(text);
    });
    connect(&m_viewModel, &LibraryViewModel::searchTextChanged, this, [this] {
        if (m_search->text() != m_viewModel.searchText())
            m_search->setText(m_viewModel.searchText());
        // A new search text is applied to the list at once, and the no-matches panel is rechecked.
        m_viewModel.applyFilterAndSort();
        updateNoMatches();
    });
    connect(&m_viewModel, &LibraryViewModel::bundlesChanged, this, [this] {
        selectFromViewModel();
        updateNoMatches();
    });
    connect(&m_viewModel, &LibraryViewModel::selectedBundleIDChanged, this, &SidebarVMListView::selectFromViewModel);
    // Selection is synced in both directions; `m_syncingSelection` keeps a change made from the
    // model from being sent back.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SidebarVMListView::selectFromList);
    connect(m_list, &QListView::customContextMenuRequested, this, &SidebarVMListView::showContextMenu);
    // The trash button follows whether the VM can be deleted now.
    connect(&m_viewModel, &LibraryViewModel::operationsInProgressChanged, m_list->viewport(), qOverload<>(&QWidget::update));
    // The badge of a card whose VM is cloned or backed up follows the copy.
    m_delegate->setCopyProgress([this](const QUuid &id) { return m_viewModel.copyProgress(id); });
    connect(&m_viewModel, &LibraryViewModel::copyProgressChanged, m_list->viewport(), qOverload<>(&QWidget::update));
    // The card's trash button reports only an id; the bundle is looked up fresh, and an id no
    // longer in the model is ignored.
    connect(m_delegate, &VMCardDelegate::deleteRequested, this, [this](const QUuid &id) {
        const QModelIndex index = m_model->indexOf(id);
        if (const std::optional<VMBundle> bundle = m_model->bundle(index))
            confirmDeletion(*bundle);
    });
}

QMessageBox *SidebarVMListView::deleteAlert() const
{
    return m_deleteAlert.data();
}

RenameDialog *SidebarVMListView::renameSheet() const
{
    return m_renameSheet.data();
}

void SidebarVMListView::buildSortMenu()
{
    auto *menu = new QMenu(m_sort);
    menu->setObjectName(QStringLiteral("sidebar.sortMenu"));
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    // Each sort order becomes a checkable item in an exclusive group, with the order stored as an
    // int in its data. `markCurrent` reads that int back.
    for (const VMSortOrder order : allCases<VMSortOrder>()) {
        QAction *item = menu->addAction(Symbols::icon(systemImage(order)), title(order));
        item->setObjectName(QStringLiteral("sidebar.sort.") + toRaw(order));
        item->setCheckable(true);
        item->setData(QVariant::fromValue(int(order)));
        group->addAction(item);
        // Setting the order alone does not re-sort the list; the filter and sort are applied again
        // explicitly.
        connect(item, &QAction::triggered, this, [this, order] {
            m_viewModel.setSortOrder(order);
            m_viewModel.applyFilterAndSort();
        });
    }
    // A style draws an item's symbol where its check mark would go, so the current order also carries one after its title.
    const auto markCurrent = [this, group] {
        for (QAction *item : group->actions()) {
            const auto order = VMSortOrder(item->data().toInt());
            const bool current = order == m_viewModel.sortOrder();
            item->setChecked(current);
            // A tab followed by a check mark puts the mark at the far side of the menu item, after
            // the title.
            item->setText(current ? title(order) + QStringLiteral("\t✓") : title(order));
        }
    };
    // The group is the connection's context, so the connection ends when the menu and its group
    // are destroyed.
    connect(&m_viewModel, &LibraryViewModel::sortOrderChanged, group, markCurrent);
    markCurrent();
    m_sort->setMenu(menu);
}

void SidebarVMListView::selectFromViewModel()
{
    // The flag stays true for the whole call and then goes back to its previous value. Any
    // `selectionChanged` emitted by the calls below is therefore ignored by `selectFromList`.
    const QScopedValueRollback syncing(m_syncingSelection, true);
    const std::optional<QUuid> &selected = m_viewModel.selectedBundleID();
    const QModelIndex index = selected ? m_model->indexOf(*selected) : QModelIndex();
    if (index.isValid()) {
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    } else {
        // A selected VM that the filter hides has no index, so the list shows no selection while
        // the library keeps its own.
        m_list->selectionModel()->clearSelection();
    }
    m_list->viewport()->update();
}

void SidebarVMListView::selectFromList()
{
    if (m_syncingSelection)
        return;
    const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        // Clicking beside the cards clears the list's selection, never the library's.
        selectFromViewModel();
        return;
    }
    // Only the first selected index counts, since the list allows single selection.
    if (const std::optional<VMBundle> bundle = m_model->bundle(selected.first()))
        m_viewModel.select(bundle->id());
}

void SidebarVMListView::updateNoMatches()
{
    // The panel appears only when a non-empty search matches nothing. An empty library with an
    // empty search keeps the (empty) list.
    const bool noMatches = m_viewModel.bundles().isEmpty() && !m_viewModel.searchText().isEmpty();
    // The text is set even while the panel is hidden, so it is already current when the panel
    // appears.
    m_noMatchesText->setText(tr("No VMs match \"%1\"").arg(m_viewModel.searchText()));
    m_noMatches->setVisible(noMatches);
    m_list->setVisible(!noMatches);
}

void SidebarVMListView::focusSearch()
{
    // Selecting all lets typing replace the previous search.
    m_search->setFocus(Qt::ShortcutFocusReason);
    m_search->selectAll();
}

void SidebarVMListView::showContextMenu(const QPoint &position)
{
    // A click outside every card gives an invalid index, no bundle, and no menu.
    const std::optional<VMBundle> bundle = m_model->bundle(m_list->indexAt(position));
    if (!bundle)
        return;
    // Ownership is released to Qt: `WA_DeleteOnClose` destroys the menu once it closes, and
    // `popup` returns without waiting.
    QMenu *menu = contextMenu(*bundle).release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

std::unique_ptr<QMenu> SidebarVMListView::contextMenu(const VMBundle &bundle)
{
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("sidebar.contextMenu"));
    // An item offered off says why in its tooltip.
    menu->setToolTipsVisible(true);
    const QUuid id = bundle.id();
    const VMMetadata &metadata = bundle.metadata;

    // A long operation on the VM's files refuses what writes its bundle until it ends: offered off, with its reason.
    const std::optional<QString> held = m_viewModel.actionInputs(bundle).operationInProgress;
    QAction *rename = addItem(*menu, QStringLiteral("sidebar.menu.rename"), tr("Rename"), QStringLiteral("pencil"));
    rename->setEnabled(!held);
    rename->setToolTip(held.value_or(QString()));
    connect(rename, &QAction::triggered, this, [this, bundle] { beginRename(bundle); });
    menu->addSeparator();

    // Only installed VMs get run, copy and console items; other states skip straight to tags,
    // reveal and delete.
    if (metadata.installState == VMInstallState::installed) {
        // Which items a state offers, and whether they can be pressed, follow the details pane's buttons.
        const VMDetailsActions::Inputs inputs = m_viewModel.actionInputs(bundle);
        // The helper captures the menu and `inputs` by reference, which is fine because it is only
        // called inside this block. It takes each item's enabled state and tooltip from the same
        // rule.
        const auto command = [&](const QString &objectName, const QString &title, const QString &symbol, VMDetailsAction rule,
                                 std::function<QCoro::Task<>()> run) {
            QAction *item = addItem(*menu, objectName, title, symbol);
            item->setEnabled(VMDetailsActions::isEnabled(inputs, rule));
            item->setToolTip(VMDetailsActions::offReason(inputs, rule).value_or(QString()));
            connect(item, &QAction::triggered, this, [this, run = std::move(run)] { ViewCommand::start(*this, run(), bannerReport()); });
            return item;
        };
        // When run actions are not offered, the menu shows Start, Resume (where it applies),
        // Duplicate and Backup. Otherwise it shows Open Console and Stop.
        if (!VMDetailsActions::offersRunActions(inputs)) {
            command(QStringLiteral("sidebar.menu.start"), tr("Start"), QStringLiteral("play"), VMDetailsAction::start,
                [this, id] { return m_viewModel.start(id, false, SavedStateStartConfirmation::asker(this)); });
            if (VMDetailsActions::applies(inputs, VMDetailsAction::resumeSavedState)) {
                command(QStringLiteral("sidebar.menu.resume"), tr("Resume Saved State"), QStringLiteral("arrow.clockwise"),
                    VMDetailsAction::resumeSavedState, [this, id] { return m_viewModel.start(id, true); });
            }
            menu->addSeparator();
            command(QStringLiteral("sidebar.menu.duplicate"), tr("Duplicate"), QStringLiteral("plus.square.on.square"),
                VMDetailsAction::clone, [this, id] { return m_viewModel.cloneBundle(id); });
            QAction *backup = addItem(*menu, QStringLiteral("sidebar.menu.backup"), tr("Backup..."), QStringLiteral("archivebox"));
            const std::optional<QString> backupRefusal = VMDetailsActions::backupOffReason(inputs);
            backup->setEnabled(!backupRefusal);
            backup->setToolTip(backupRefusal.value_or(QString()));
            connect(
                backup, &QAction::triggered, this, [this, id] { ViewCommand::start(*this, m_viewModel.backupBundle(id), bannerReport()); });
        } else {
            QAction *console
                = addItem(*menu, QStringLiteral("sidebar.menu.openConsole"), tr("Open Console"), QStringLiteral("rectangle.on.rectangle"));
            console->setEnabled(bool(m_openConsole));
            connect(console, &QAction::triggered, this, [this, id] {
                // The VM is selected before its console opens, even when no console opener exists;
                // in that case the item is disabled.
                m_viewModel.setSelectedBundleID(id);
                if (m_openConsole)
                    m_openConsole(id);
            });
            command(QStringLiteral("sidebar.menu.stop"), tr("Stop"), QStringLiteral("stop"), VMDetailsAction::stop,
                [this, id] { return m_viewModel.stop(id); });
        }
        menu->addSeparator();
    }

    QMenu *tags = menu->addMenu(Symbols::icon(QStringLiteral("tag")), tr("Color Tag"));
    tags->setObjectName(QStringLiteral("sidebar.menu.colorTag"));
    tags->menuAction()->setObjectName(QStringLiteral("sidebar.menu.colorTag"));
    tags->menuAction()->setEnabled(!held);
    tags->menuAction()->setToolTip(held.value_or(QString()));
    // One checkable item per colour tag, with the VM's current tag checked.
    for (const VMColorTag tag : allCases<VMColorTag>()) {
        QAction *item = tags->addAction(colorDot(ColorTagColors::color(tag)), ColorTagColors::title(tag));
        item->setObjectName(QStringLiteral("sidebar.menu.colorTag.") + toRaw(tag));
        item->setCheckable(true);
        item->setChecked(metadata.colorTag == tag);
        connect(item, &QAction::triggered, this, [this, id, tag] { m_viewModel.setColorTag(id, tag); });
    }
    tags->addSeparator();
    QAction *removeTag = tags->addAction(tr("Remove Tag"));
    removeTag->setObjectName(QStringLiteral("sidebar.menu.colorTag.remove"));
    // Remove Tag is on only when the VM has a tag.
    removeTag->setEnabled(metadata.colorTag.has_value());
    connect(removeTag, &QAction::triggered, this, [this, id] { m_viewModel.setColorTag(id, std::nullopt); });

    connect(addItem(*menu, QStringLiteral("sidebar.menu.reveal"), tr("Show in File Manager"), QStringLiteral("folder")),
        &QAction::triggered, this, [this, id] { m_viewModel.revealBundle(id); });
    menu->addSeparator();
    QAction *remove = addItem(*menu, QStringLiteral("sidebar.menu.delete"), tr("Delete"), QStringLiteral("trash"));
    const std::optional<QString> deleteRefusal = VMDetailsActions::offReason(m_viewModel.actionInputs(bundle), VMDetailsAction::deleteVM);
    remove->setEnabled(!deleteRefusal);
    remove->setToolTip(deleteRefusal.value_or(QString()));
    // The bundle is captured by value at the time the menu was built, and that copy is what the
    // confirmation shows.
    connect(remove, &QAction::triggered, this, [this, bundle] { confirmDeletion(bundle); });
    return menu;
}

void SidebarVMListView::requestDeleteSelected()
{
    if (const std::optional<VMBundle> selected = m_viewModel.selectedBundle())
        confirmDeletion(*selected);
}

void SidebarVMListView::requestRenameSelected()
{
    if (const std::optional<VMBundle> selected = m_viewModel.selectedBundle())
        beginRename(*selected);
}

void SidebarVMListView::confirmDeletion(const VMBundle &bundle)
{
    // A VM that cannot go now is refused before the question, not after it.
    if (m_deleteAlert || !m_viewModel.mayDelete(bundle.id()))
        return;
    m_bundleToDelete = bundle;
    const DestructiveConfirmation confirmation {QStringLiteral("sidebar.deleteAlert"), VMDeletionTexts::title(bundle),
        VMDeletionTexts::message(bundle), tr("Delete"), VMDeletionTexts::consequence()};
    // Cancel answers Return (also the rename shortcut) and Escape, so both keep the VM.
    const QPointer<SidebarVMListView> self(this);
    // The alert's parent is the window rather than this view, so the confirm callback checks
    // through a QPointer that the sidebar still exists.
    QMessageBox *alert = confirmation.open(window(), [self] {
        if (self)
            self->finishDeletion(true);
    });
    // Every close also calls `finishDeletion(false)`. Whichever call runs first takes the pending
    // bundle through `std::exchange`, and the other finds none, so a VM is deleted at most once.
    connect(alert, &QMessageBox::finished, this, [this] { finishDeletion(false); });
    m_deleteAlert = alert;
}

void SidebarVMListView::finishDeletion(bool confirmed)
{
    // The pending bundle is cleared before the check, so even a cancelled alert leaves nothing
    // pending.
    const std::optional<VMBundle> bundle = std::exchange(m_bundleToDelete, std::nullopt);
    if (!confirmed || !bundle)
        return;
    m_viewModel.deleteBundle(bundle->id());
}

void SidebarVMListView::beginRename(const VMBundle &bundle)
{
    // Only one rename sheet at a time, and a VM the model will not let be renamed gets no sheet.
    if (m_renameSheet || !m_viewModel.mayRename(bundle.id()))
        return;
    m_bundleToRename = bundle;
    // The sheet is parented to the window, opened without blocking, and deleted when it closes.
    // Its `finished` signal drops the pending bundle.
    auto *sheet = new RenameDialog(window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setText(bundle.metadata.name);
    connect(sheet, &RenameDialog::committed, this, &SidebarVMListView::commitRename);
    connect(sheet, &QDialog::finished, this, [this] { m_bundleToRename.reset(); });
    m_renameSheet = sheet;
    sheet->open();
}

void SidebarVMListView::commitRename(const QString &text)
{
    // The bundle is taken with `std::exchange`, so a second commit renames nothing.
    if (const std::optional<VMBundle> bundle = std::exchange(m_bundleToRename, std::nullopt))
        m_viewModel.renameBundle(bundle->id(), text);
    closeRename();
}

ViewCommand::FailureReport SidebarVMListView::bannerReport() const
{
    return [model = &m_viewModel](const QString &message) { model->setBannerMessage(message); };
}

void SidebarVMListView::closeRename()
{
    // Accepting the sheet closes it, which also deletes it; with no sheet open, this does nothing.
    if (m_renameSheet)
        m_renameSheet->accept();
}
