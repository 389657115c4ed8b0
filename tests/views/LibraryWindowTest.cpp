// SPDX-License-Identifier: MIT
#include "../viewmodels/ViewModelTestFixture.h"

#include "BundleListModel.h"
#include "EmptyStateView.h"
#include "ErrorBannerView.h"
#include "LibraryView.h"
#include "LibraryViewModel.h"
#include "LinuxVMCreation.h"
#include "NoSelectionView.h"
#include "MenuCommands.h"
#include "RenameDialog.h"
#include "SidebarVMListView.h"
#include "VMCardDelegate.h"
#include "VMStore.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QToolTip>

#include <functional>

namespace {

using namespace CoordinatorTesting;

/// The library window over the real store and coordinator, with a stub in the detail column.
class LibraryWindowTest : public ViewModelTest
{
protected:
    // Wires the real view model to the fixture's store, coordinator and stub services. It builds a
    // LibraryView whose detail column is a stub label, installs it in a main window with the menu
    // commands, and settles so the library is loaded before each test starts.
    LibraryWindowTest()
    {
        m_library = std::make_unique<LibraryViewModel>(LibraryViewModel::Services{store(), coordinator(), m_operations, m_chooser, m_viewer, m_logging});
        LibraryView::Actions actions;
        // The stub's text is the VM's id, so tests can tell which VM the pane was made for.
        // m_detailsMade counts how many times a pane has been built.
        actions.makeDetailsView = [this](const QUuid &id) {
            auto *details = new QLabel(id.toString());
            details->setObjectName(QStringLiteral("details.stub"));
            ++m_detailsMade;
            return details;
        };
        // Sized before the view is installed, so the splitter and list lay out at 1000×700 from
        // the start.
        m_window.resize(1000, 700);
        // Kept as a raw pointer because setCentralWidget reparents the view into m_window.
        m_view = new LibraryView(*m_library, std::move(actions));
        m_window.setCentralWidget(m_view);
        // Built over the window, view and view model already in place, so its actions can observe
        // all three.
        m_commands = new MenuCommands(m_window, *m_view, *m_library);
        // Lets the initial load finish, so each test starts from a settled, empty library.
        settle();
    }

    // Searches the whole window by object name. A missing widget records a non-fatal failure
    // naming it and returns nullptr.
    template <typename Widget>
    Widget *find(const QString &objectName) const
    {
        auto *widget = m_window.findChild<Widget *>(objectName);
        EXPECT_TRUE(widget) << objectName.toStdString();
        return widget;
    }

    SidebarVMListView &sidebar() const { return *m_view->sidebar(); }
    // The list is looked up by object name on every call, not cached.
    QListView &list() const { return *find<QListView>(QStringLiteral("sidebar.list")); }

    // Reads column 0's display text from the list's own model, so the names come back in shown
    // order and pass through the current search.
    QStringList rowNames() const
    {
        QStringList names;
        for (int row = 0; row < list().model()->rowCount(); ++row)
            names << list().model()->index(row, 0).data().toString();
        return names;
    }

    /// The context menu's items: object names, "-" for a separator.
    QStringList menuItems(const VMBundle &bundle) const
    {
        // A new menu is built for the passed bundle on each call, from that value rather than the
        // store's copy. "sidebar.menu.rename" is listed as "rename".
        const std::unique_ptr<QMenu> menu = sidebar().contextMenu(bundle);
        QStringList items;
        for (QAction *action : menu->actions())
            items << (action->isSeparator() ? QStringLiteral("-") : action->objectName().remove(QStringLiteral("sidebar.menu.")));
        return items;
    }

    /// A VM made on `day`; two VMs of one name are kept in folders of their own, as the store names them.
    VMBundle vm(const QString &name, int day, const std::function<void(VMBundle &)> &change = {})
    {
        // When the name is already in the store, the VM is installed as "name day", for example
        // "Dev 2", so it gets a separate folder. The metadata below then sets the name back.
        const bool taken = std::ranges::any_of(store().bundles(), [&name](const VMBundle &bundle) { return bundle.metadata.name == name; });
        const VMBundle made = taken ? installedBundle(name + QStringLiteral(" %1").arg(day)) : installedBundle(name);
        return storeChanged(made.id(), [&](VMBundle &changed) {
            changed.metadata.name = name;
            // The day alone orders the VMs, so a higher day is newer under the newest-first sort.
            changed.metadata.createdAt = QDateTime(QDate(2026, 1, day), QTime(9, 0), Qt::UTC);
            // Applied last, so a caller's change can override the name or creation time set above.
            if (change)
                change(changed);
        });
    }

    QMainWindow m_window;
    std::unique_ptr<LibraryViewModel> m_library;
    LibraryView *m_view = nullptr;
    MenuCommands *m_commands = nullptr;
    // Number of details panes the stub factory has made.
    int m_detailsMade = 0;
};

} // namespace

TEST_F(LibraryWindowTest, ACardsGuestLineKeepsTheCardsWidthBesideALongBadge)
{
    // Two guests whose names differ only in their last letter, beside the longest badge, on a card of the sidebar's narrowest.
    const VMBundle first = vm(QStringLiteral("Dev"), 1, [](VMBundle &changed) {
        // Restoring is the state whose badge is asserted in the comment above to be the longest,
        // which leaves the guest line the least room.
        changed.metadata.runtimeState = VMRuntimeState::restoring;
        changed.metadata.guestOSDisplayName = QStringLiteral("Fedora Linux 42 ARM A");
    });
    const VMBundle second = vm(QStringLiteral("Dev"), 2, [](VMBundle &changed) {
        changed.metadata.runtimeState = VMRuntimeState::restoring;
        changed.metadata.guestOSDisplayName = QStringLiteral("Fedora Linux 42 ARM B");
    });
    settle();
    m_window.show();
    // The cast gives access to indexOf, which finds a row by bundle id even though both rows are
    // named "Dev".
    const auto *cards = qobject_cast<const BundleListModel *>(list().model());
    ASSERT_TRUE(cards);
    // Paints one card into a fresh image at the delegate's preferred height but at the sidebar's
    // minimum width, without depending on the window's current size.
    const auto render = [&](const VMBundle &bundle) {
        const QModelIndex index = cards->indexOf(bundle.id());
        EXPECT_EQ(index.data().toString(), QStringLiteral("Dev"));
        QStyleOptionViewItem option;
        option.initFrom(list().viewport());
        option.state = QStyle::State_Enabled;
        option.rect = QRect(QPoint(0, 0), list().itemDelegate()->sizeHint(option, index));
        option.rect.setWidth(sidebar().minimumWidth());
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        // A white fill makes the pixels the delegate leaves untouched identical in both images, so
        // only the painted text can differ.
        image.fill(Qt::white);
        QPainter painter(&image);
        list().itemDelegate()->paint(&painter, option, index);
        return image;
    };
    // The two guest names differ only in their final letter. The images differ only if that letter
    // is actually drawn.
    EXPECT_NE(render(first), render(second)) << "the guest line is cut before the letter that tells the two apart";
}

TEST_F(LibraryWindowTest, SearchAndSortShowTheViewModelsListAndQuoteAMissedSearch)
{
    // Days 1, 3 and 2 make the default newest-first order bravo, Charlie, Alpha, which is asserted
    // below.
    vm(QStringLiteral("Alpha"), 1);
    const VMBundle bravo = vm(QStringLiteral("bravo"), 3);
    vm(QStringLiteral("Charlie"), 2);
    settle();
    // bravo, the first row, is selected so the test can check that neither searching nor
    // re-sorting moves the selection.
    m_library->setSelectedBundleID(bravo.id());
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("bravo"), QStringLiteral("Charlie"), QStringLiteral("Alpha")}));
    EXPECT_EQ(m_library->selectedBundleID(), bravo.id());

    auto *search = find<QLineEdit>(QStringLiteral("sidebar.search"));
    auto *noMatches = find<QWidget>(QStringLiteral("sidebar.noMatches"));
    auto *noMatchesText = find<QLabel>(QStringLiteral("sidebar.noMatches.text"));
    struct Case {
        QString typed;
        QStringList rows;
    };
    // "ALP" matches Alpha regardless of case. Three spaces count as no search. "zz " matches
    // nothing. An empty string restores every row.
    const QList<Case> cases{
        {QStringLiteral("ALP"), {QStringLiteral("Alpha")}},
        {QStringLiteral("   "), {QStringLiteral("bravo"), QStringLiteral("Charlie"), QStringLiteral("Alpha")}},
        {QStringLiteral("zz "), {}},
        {QString(), {QStringLiteral("bravo"), QStringLiteral("Charlie"), QStringLiteral("Alpha")}},
    };
    for (const Case &item : cases) {
        search->setText(item.typed);
        EXPECT_EQ(rowNames(), item.rows) << item.typed.toStdString();
        // isVisibleTo is used because the window itself is never shown in this test.
        EXPECT_EQ(noMatches->isVisibleTo(&m_window), item.rows.isEmpty()) << item.typed.toStdString();
    }
    search->setText(QStringLiteral("zz "));
    // The typed text is quoted as given, trailing space included.
    EXPECT_EQ(noMatchesText->text(), QStringLiteral("No VMs match \"zz \""));
    // The search hides the selected VM, but never changes the selection.
    EXPECT_EQ(m_library->selectedBundleID(), bravo.id());
    // Cleared so the sort assertions see all three rows.
    search->clear();

    auto *byName = find<QAction>(QStringLiteral("sidebar.sort.name"));
    auto *newest = find<QAction>(QStringLiteral("sidebar.sort.dateCreatedNewest"));
    EXPECT_TRUE(newest->isChecked());
    // The check is written after a tab in the text.
    EXPECT_EQ(newest->text(), QStringLiteral("Newest First\t✓")) << "marked where the symbol hides the check";
    EXPECT_EQ(byName->text(), QStringLiteral("Name"));
    byName->trigger();
    // Alpha, bravo, Charlie shows that the name sort ignores case. A plain code-unit order would
    // put lowercase "bravo" last.
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("bravo"), QStringLiteral("Charlie")}));
    EXPECT_TRUE(byName->isChecked());
    EXPECT_FALSE(newest->isChecked());
    EXPECT_EQ(byName->text(), QStringLiteral("Name\t✓"));
    EXPECT_EQ(newest->text(), QStringLiteral("Newest First"));
    EXPECT_EQ(m_library->selectedBundleID(), bravo.id());
    // The list view's selection follows the view model across the re-sort.
    EXPECT_EQ(list().selectionModel()->selectedIndexes().value(0).data().toString(), QStringLiteral("bravo"));
}

TEST_F(LibraryWindowTest, TheContextMenuOffersWhatTheVMsStoredStateAllows)
{
    struct Case {
        const char *what;
        VMInstallState install;
        VMRuntimeState run;
        bool savedState;
        QStringList items;
    };
    // The closing items every case ends with.
    const QStringList tail{QStringLiteral("colorTag"), QStringLiteral("reveal"), QStringLiteral("-"), QStringLiteral("delete")};
    const QList<Case> cases{
        {"not installed", VMInstallState::failed, VMRuntimeState::stopped, false, QStringList{QStringLiteral("rename"), QStringLiteral("-")} + tail},
        {"stopped", VMInstallState::installed, VMRuntimeState::stopped, false,
         QStringList{QStringLiteral("rename"), QStringLiteral("-"), QStringLiteral("start"), QStringLiteral("-"), QStringLiteral("duplicate"),
                     QStringLiteral("backup"), QStringLiteral("-")} +
             tail},
        {"stopped with saved state", VMInstallState::installed, VMRuntimeState::stopped, true,
         QStringList{QStringLiteral("rename"), QStringLiteral("-"), QStringLiteral("start"), QStringLiteral("resume"), QStringLiteral("-"),
                     QStringLiteral("duplicate"), QStringLiteral("backup"), QStringLiteral("-")} +
             tail},
        {"error", VMInstallState::installed, VMRuntimeState::error, false,
         QStringList{QStringLiteral("rename"), QStringLiteral("-"), QStringLiteral("openConsole"), QStringLiteral("stop"), QStringLiteral("-")} +
             tail},
    };
    // One value is mutated per case. menuItems builds from this value, so the store's copy is
    // never written.
    VMBundle bundle = installedBundle();
    for (const Case &item : cases) {
        bundle.metadata.installState = item.install;
        bundle.metadata.runtimeState = item.run;
        bundle.metadata.hasSavedState = item.savedState;
        EXPECT_EQ(menuItems(bundle), item.items) << item.what;
    }

    // Without console windows, "Open Console" is there but disabled.
    const std::unique_ptr<QMenu> menu = sidebar().contextMenu(bundle);
    // Built from the last case's bundle, the error state, where the console item is present.
    EXPECT_FALSE(menu->findChild<QAction *>(QStringLiteral("sidebar.menu.openConsole"))->isEnabled());

    // Exactly the stored tag carries the checkmark; "Remove Tag" only for a tagged VM.
    bundle.metadata.colorTag = VMColorTag::green;
    const std::unique_ptr<QMenu> tagged = sidebar().contextMenu(bundle);
    QStringList checked;
    // findChildren searches descendants recursively, so it reaches the colour actions wherever
    // they sit under the menu.
    for (QAction *action : tagged->findChildren<QAction *>()) {
        if (action->objectName().startsWith(QStringLiteral("sidebar.menu.colorTag.")) && action->isChecked())
            checked << action->objectName();
    }
    EXPECT_EQ(checked, QStringList{QStringLiteral("sidebar.menu.colorTag.green")});
    EXPECT_TRUE(tagged->findChild<QAction *>(QStringLiteral("sidebar.menu.colorTag.remove"))->isEnabled());
    // Without a tag, the remove item is disabled.
    bundle.metadata.colorTag.reset();
    EXPECT_FALSE(sidebar().contextMenu(bundle)->findChild<QAction *>(QStringLiteral("sidebar.menu.colorTag.remove"))->isEnabled());
}

TEST_F(LibraryWindowTest, TheColourTagAndRevealItemsActOnTheStore)
{
    const VMBundle alpha = vm(QStringLiteral("Alpha"), 1);
    const VMBundle bravo = vm(QStringLiteral("Bravo"), 2);
    settle();
    // bravo is selected first, so the reveal's switch of the selection to alpha can be observed.
    m_library->setSelectedBundleID(bravo.id());
    // A menu for alpha, not for the selected VM: each item must act on the card it was opened for.
    std::unique_ptr<QMenu> menu = sidebar().contextMenu(alpha);
    menu->findChild<QAction *>(QStringLiteral("sidebar.menu.colorTag.purple"))->trigger();
    EXPECT_EQ(store().bundle(alpha.id())->metadata.colorTag, VMColorTag::purple);
    menu->findChild<QAction *>(QStringLiteral("sidebar.menu.reveal"))->trigger();
    EXPECT_EQ(m_library->selectedBundleID(), alpha.id());
    // The stub viewer records each revealed bundle URL, so this proves exactly one reveal, of
    // alpha.
    EXPECT_EQ(m_viewer.revealed, QStringList{alpha.bundleURL});
}

TEST_F(LibraryWindowTest, ANameCutShortKeepsItsEndAndItsCardsTooltipGivesItWholeAsPlainText)
{
    // A VM, its copy and the copy's copy, whose names differ only at their ends, on a sidebar of its narrowest.
    const QString original = QStringLiteral("Fedora <b>Workstation</b> Build Agent");
    vm(original, 1);
    vm(original + QStringLiteral(" Copy"), 2);
    vm(original + QStringLiteral(" Copy 2"), 3);
    vm(QStringLiteral("Dev"), 4);
    settle();
    // Pins the sidebar to its minimum width, so the long names must be cut.
    find<QSplitter>(QStringLiteral("library.splitter"))->setSizes({sidebar().minimumWidth(), 1000});
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    // A second settle lets the list lay out at the exposed size before anything is measured.
    settle();
    const auto *cards = qobject_cast<const BundleListModel *>(list().model());
    ASSERT_TRUE(cards);
    // A linear search by display text. A missing name records a failure and returns an invalid
    // index.
    const auto rowOf = [&](const QString &name) {
        for (int row = 0; row < cards->rowCount(); ++row)
            if (cards->index(row, 0).data().toString() == name)
                return cards->index(row, 0);
        ADD_FAILURE() << name.toStdString();
        return QModelIndex();
    };
    // The card as the list paints it, from its top down to the guest line: the name's line alone.
    const auto nameLine = [&](const QString &name) {
        const QModelIndex index = rowOf(name);
        // Sized from the card's own rectangle, so the image matches the card as the list shows it.
        QImage image(list().visualRect(index).size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.initFrom(list().viewport());
        option.state = QStyle::State_Enabled;
        option.rect = QRect(QPoint(0, 0), image.size());
        list().itemDelegate()->paint(&painter, option, index);
        // Only the top third is kept, so the two copies' images are compared on their name lines
        // only.
        return image.copy(0, 0, image.width(), image.height() / 3);
    };
    // " Copy" and " Copy 2" differ only at their ends. The images differ only if the end of each
    // name survives the cut.
    EXPECT_NE(nameLine(original + QStringLiteral(" Copy")), nameLine(original + QStringLiteral(" Copy 2")))
        << "the names are cut where the copies differ";

    // Hovering a card asks the list for its tooltip, as the pointer resting there does.
    const auto tooltipOver = [&](const QString &name) {
        // A tooltip shown before fades out first: what is seen after the hover is the hover's own.
        QToolTip::hideText();
        // Waits until any earlier tooltip is gone, so a visible tooltip below must come from this
        // hover.
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        const QPoint inside = list().visualRect(rowOf(name)).center();
        // sendEvent delivers the hover synchronously, so the tooltip, if any, is up once it
        // returns.
        QHelpEvent hover(QEvent::ToolTip, inside, list().viewport()->mapToGlobal(inside));
        QApplication::sendEvent(list().viewport(), &hover);
        // Converting the tooltip's rich text back to plain text turns an escaped "<b>" into
        // literal text. An empty string means no tooltip was shown.
        return QToolTip::isVisible() ? QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText() : QString();
    };
    for (const QString &cut : {original, original + QStringLiteral(" Copy"), original + QStringLiteral(" Copy 2")})
        EXPECT_EQ(tooltipOver(cut), cut);
    EXPECT_EQ(tooltipOver(QStringLiteral("Dev")), QString()) << "a name shown whole needs no tooltip";
}

TEST_F(LibraryWindowTest, DeletingARunningVMIsOfferedOffEverywhereWithThePanesReasonAndAStoppedOneGoes)
{
    const VMBundle stopped = vm(QStringLiteral("Stopped"), 1);
    const VMBundle running = vm(QStringLiteral("Running"), 2);
    // Only the session makes this VM run. The stored metadata still says stopped.
    addSession(running, VMRuntimeState::running);
    settle();
    // As the coordinator's news of the run state does.
    m_library->applyFilterAndSort();
    m_library->setSelectedBundleID(running.id());

    // The menu command, the card's menu and its trash button give the pane's reason and offer nothing that is refused then.
    m_window.show();
    // Row 0 is Running because its day, 2, is newer under the default sort.
    const QModelIndex runningRow = list().model()->index(0, 0);
    ASSERT_EQ(runningRow.data().toString(), QStringLiteral("Running"));
    const QString reason = QStringLiteral("Stop the VM before deleting it.");
    // Checks the menu command's enabled state and tooltip.
    EXPECT_FALSE(m_commands->deleteSelected()->isEnabled());
    EXPECT_EQ(m_commands->deleteSelected()->toolTip(), reason);
    // The card's menu is made for the VM as the list shows it, with its live run state.
    const VMBundle listed = *m_library->selectedBundle();
    ASSERT_EQ(listed.metadata.runtimeState, VMRuntimeState::running);
    const std::unique_ptr<QMenu> menu = sidebar().contextMenu(listed);
    const QAction *remove = menu->findChild<QAction *>(QStringLiteral("sidebar.menu.delete"));
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(remove->toolTip(), reason);
    // The centre of the trash button on Running's card, in viewport coordinates.
    const QPoint trash = VMCardDelegate::trashRect(list().visualRect(runningRow)).center();
    QHelpEvent help(QEvent::ToolTip, trash, list().viewport()->mapToGlobal(trash));
    QStyleOptionViewItem option;
    option.rect = list().visualRect(runningRow);
    // The tooltip request goes straight to the delegate, with only the rectangle filled in the
    // option.
    list().itemDelegate()->helpEvent(&help, &list(), option, runningRow);
    EXPECT_EQ(QToolTip::text(), reason);
    // The toolbar's Backup VM says why it is off too.
    EXPECT_FALSE(m_view->backupAction()->isEnabled());
    EXPECT_EQ(m_view->backupAction()->toolTip(), QStringLiteral("Stop the virtual machine before creating a bundle backup."));

    // The three ways a user can ask to delete the running VM: the menu command, the card's menu
    // item, and a click on the trash button.
    const std::function<void()> ways[] = {
        [&] { m_commands->deleteSelected()->trigger(); },
        [&] { sidebar().contextMenu(listed)->findChild<QAction *>(QStringLiteral("sidebar.menu.delete"))->trigger(); },
        [&] { QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, trash); },
    };
    for (const std::function<void()> &way : ways) {
        // Cleared before each attempt, so a banner left by one attempt cannot hide another
        // attempt's silence.
        m_library->setBannerMessage(std::nullopt);
        way();
        settle();
        EXPECT_FALSE(sidebar().deleteAlert());
        EXPECT_EQ(m_library->bannerMessage(), std::nullopt);
    }
    // Both VMs are still listed and the selection is unchanged after all three attempts.
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("Running"), QStringLiteral("Stopped")}));
    EXPECT_EQ(m_library->selectedBundleID(), running.id());
    // No deletion is left pending.
    EXPECT_FALSE(sidebar().bundleToDelete());

    // A VM that starts while its question is open is still refused when the deletion is confirmed.
    m_library->setSelectedBundleID(stopped.id());
    sidebar().requestDeleteSelected();
    ASSERT_TRUE(sidebar().deleteAlert());
    // The title and text name the VM. The text also gives the folder that would be removed.
    EXPECT_EQ(sidebar().deleteAlert()->windowTitle(), QStringLiteral("Delete “Stopped”?"));
    EXPECT_EQ(sidebar().deleteAlert()->text(), QStringLiteral("This removes “Stopped” and its bundle from disk: %1").arg(stopped.bundleURL));
    // Cancel is the default button, so pressing Return on the alert keeps the VM.
    EXPECT_EQ(sidebar().deleteAlert()->defaultButton()->objectName(), QStringLiteral("sidebar.deleteAlert.cancel"));
    // Started after the alert opened, so the check at confirmation must read the live run state
    // and not the state when the alert was raised.
    const std::shared_ptr<VirtualMachineSession> started = addSession(stopped, VMRuntimeState::running);
    sidebar().deleteAlert()->findChild<QPushButton *>(QStringLiteral("sidebar.deleteAlert.confirm"))->click();
    settle();
    // refused() builds the banner text expected for a refusal carrying this reason.
    EXPECT_EQ(m_library->bannerMessage(), refused("Stop the virtual machine before deleting it."));
    EXPECT_TRUE(store().bundle(stopped.id()));
    // The refused request is not left pending.
    EXPECT_FALSE(sidebar().bundleToDelete());
    // Stopping it again lets the next section delete the VM.
    started->setRuntimeState(VMRuntimeState::stopped);
    settle();

    // Cancel keeps the VM; Delete removes it, says so and selects the first VM left.
    m_library->setSelectedBundleID(stopped.id());
    sidebar().requestDeleteSelected();
    sidebar().deleteAlert()->findChild<QPushButton *>(QStringLiteral("sidebar.deleteAlert.cancel"))->click();
    // Settled so that any deletion the cancel triggered would show before the check.
    settle();
    EXPECT_TRUE(store().bundle(stopped.id()));
    sidebar().requestDeleteSelected();
    sidebar().deleteAlert()->findChild<QPushButton *>(QStringLiteral("sidebar.deleteAlert.confirm"))->click();
    // The folder is set aside on a worker; the VM leaves the list once it is.
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return !store().bundle(stopped.id()); }));
    settle();
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Running")});
    // Running is the only VM left, so it becomes the selection.
    EXPECT_EQ(m_library->selectedBundleID(), running.id());
    EXPECT_EQ(m_library->bannerMessage(), QStringLiteral("Deleted Stopped"));

    // Nothing selected among the shown VMs: the command does nothing.
    find<QLineEdit>(QStringLiteral("sidebar.search"))->setText(QStringLiteral("nothing like it"));
    sidebar().requestDeleteSelected();
    // The search hides every VM, so no alert opens even though the view model may still hold a
    // selection.
    EXPECT_FALSE(sidebar().deleteAlert());
}

TEST_F(LibraryWindowTest, TheRenameSheetTrimsBlanksAndCommitsOnce)
{
    const VMBundle bundle = vm(QStringLiteral("Old Name"), 1);
    settle();
    // The only VM is selected, since the first VM to arrive stays selected.
    sidebar().requestRenameSelected();
    RenameDialog *sheet = sidebar().renameSheet();
    ASSERT_TRUE(sheet);
    auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("sidebar.rename.field"));
    auto *commit = sheet->findChild<QPushButton *>(QStringLiteral("sidebar.rename.commit"));
    EXPECT_EQ(field->text(), QStringLiteral("Old Name"));
    EXPECT_TRUE(commit->isEnabled());
    field->setText(QStringLiteral(" \t "));
    // A field of only blanks cannot be committed.
    EXPECT_FALSE(commit->isEnabled());
    // Return in a blank field closes the sheet and keeps the name.
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_FALSE(sidebar().renameSheet());
    EXPECT_EQ(store().bundle(bundle.id())->metadata.name, QStringLiteral("Old Name"));

    sidebar().requestRenameSelected();
    sheet = sidebar().renameSheet();
    // Surrounding spaces are trimmed. The markup and ampersand are stored as typed.
    sheet->findChild<QLineEdit *>(QStringLiteral("sidebar.rename.field"))->setText(QStringLiteral("  New <b>Name</b> & Co  "));
    QTest::keyClick(sheet->findChild<QLineEdit *>(QStringLiteral("sidebar.rename.field")), Qt::Key_Return);
    settle();
    EXPECT_FALSE(sidebar().renameSheet());
    EXPECT_EQ(store().bundle(bundle.id())->metadata.name, QStringLiteral("New <b>Name</b> & Co"));
    // The row shows the name once it is stored.
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return rowNames() == QStringList{QStringLiteral("New <b>Name</b> & Co")}; }));
    // Exactly one log entry shows the commit happened once, even though Return both commits and
    // closes the sheet.
    EXPECT_EQ(appLog().count(QStringLiteral("[Library] Renamed VM to")), 1);
}

TEST_F(LibraryWindowTest, ReturnRenamesOnlyFromTheListAndNeverFromTheSearchField)
{
    vm(QStringLiteral("Alpha"), 1);
    settle();
    m_window.show();
    // The window must be active before the key clicks, so focus set below takes effect.
    QApplication::setActiveWindow(&m_window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));

    auto *search = find<QLineEdit>(QStringLiteral("sidebar.search"));
    search->setFocus();
    // Return in the search field must not reach the list's rename shortcut.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_FALSE(sidebar().renameSheet());

    list().setFocus();
    QTest::keyClick(&list(), Qt::Key_Return);
    ASSERT_TRUE(sidebar().renameSheet());
    // Rejecting the sheet also clears the pending rename, as asserted below.
    sidebar().renameSheet()->reject();
    settle();
    EXPECT_FALSE(sidebar().bundleToRename());
}

TEST_F(LibraryWindowTest, TheSelectedVMCommandsAreOfferedOnlyWhereTheyWouldAct)
{
    // An empty library has nothing to stop, delete or rename.
    settle();
    EXPECT_FALSE(m_commands->stopSelected()->isEnabled());
    EXPECT_FALSE(m_commands->deleteSelected()->isEnabled());
    EXPECT_FALSE(m_commands->renameSelected()->isEnabled());

    const VMBundle ready = vm(QStringLiteral("Ready"), 3);
    // A VM whose bundle is still being prepared cannot start, but it can still be renamed or
    // deleted.
    const VMBundle preparing = vm(QStringLiteral("Preparing"), 2, [](VMBundle &changed) { changed.metadata.installState = VMInstallState::preparingBundle; });
    const VMBundle running = vm(QStringLiteral("Running"), 1);
    // Running by its session only, as in the deletion test.
    addSession(running, VMRuntimeState::running);
    settle();
    struct Case {
        const char *what;
        std::optional<QUuid> selected;
        QString search;
        bool start;
        bool stop;
        bool remove;
        bool rename;
    };
    // Expected start, stop, delete and rename states for each case. "hidden by the search" selects
    // Ready while "Prep" shows only Preparing, so nothing acts on a VM the list is not showing.
    const QList<Case> cases{
        {"none", std::nullopt, {}, false, false, false, false},
        {"installed and stopped", ready.id(), {}, true, false, true, true},
        {"still preparing", preparing.id(), {}, false, false, true, true},
        {"running", running.id(), {}, false, true, false, true},
        {"hidden by the search", ready.id(), QStringLiteral("Prep"), false, false, false, false},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        // Set before the selection, so each case starts from its own search.
        find<QLineEdit>(QStringLiteral("sidebar.search"))->setText(item.search);
        m_library->setSelectedBundleID(item.selected);
        EXPECT_EQ(m_commands->startSelected()->isEnabled(), item.start);
        EXPECT_EQ(m_commands->stopSelected()->isEnabled(), item.stop);
        EXPECT_EQ(m_commands->deleteSelected()->isEnabled(), item.remove);
        EXPECT_EQ(m_commands->renameSelected()->isEnabled(), item.rename);
    }
    // While an export holds the VM's files its deletion is offered off in the menu and the card's menu, with the reason.
    find<QLineEdit>(QStringLiteral("sidebar.search"))->setText(QString());
    m_library->setSelectedBundleID(ready.id());
    const QString exporting = QStringLiteral("An export of this virtual machine is in progress.");
    {
        // The lease is held only inside this block. Once it is released, delete and backup are
        // enabled again, as the checks after the block confirm.
        const VMOperationLeases::Lease lease = coordinator().leases().acquire(ready.id(), QStringLiteral("An export"));
        EXPECT_FALSE(m_commands->deleteSelected()->isEnabled());
        EXPECT_EQ(m_commands->deleteSelected()->toolTip(), exporting);
        const std::unique_ptr<QMenu> menu = sidebar().contextMenu(ready);
        const QAction *remove = menu->findChild<QAction *>(QStringLiteral("sidebar.menu.delete"));
        EXPECT_FALSE(remove->isEnabled());
        EXPECT_EQ(remove->toolTip(), exporting);
        const QAction *backup = menu->findChild<QAction *>(QStringLiteral("sidebar.menu.backup"));
        EXPECT_FALSE(backup->isEnabled());
        EXPECT_EQ(backup->toolTip(), exporting);
        EXPECT_FALSE(m_view->backupAction()->isEnabled());
        EXPECT_EQ(m_view->backupAction()->toolTip(), exporting);
        // A rename or a colour tag writes the bundle the export copies: both are off too.
        EXPECT_FALSE(m_commands->renameSelected()->isEnabled());
        EXPECT_EQ(m_commands->renameSelected()->toolTip(), exporting);
        for (const QString &name : {QStringLiteral("sidebar.menu.rename"), QStringLiteral("sidebar.menu.colorTag")}) {
            SCOPED_TRACE(name.toStdString());
            const QAction *item = menu->findChild<QAction *>(name);
            ASSERT_TRUE(item);
            EXPECT_FALSE(item->isEnabled());
            EXPECT_EQ(item->toolTip(), exporting);
        }
        // The card's trash button says why and deletes nothing.
        const auto *list = sidebar().findChild<QListView *>();
        ASSERT_TRUE(list);
        auto *delegate = qobject_cast<VMCardDelegate *>(list->itemDelegate());
        ASSERT_TRUE(delegate);
        const auto *cards = qobject_cast<const BundleListModel *>(list->model());
        ASSERT_TRUE(cards);
        const QModelIndex card = cards->indexOf(ready.id());
        QStyleOptionViewItem option;
        option.rect = list->visualRect(card);
        // A selected, enabled card, where the trash button would normally accept a click.
        option.state = QStyle::State_Selected | QStyle::State_Enabled;
        const QPoint trash = VMCardDelegate::trashRect(option.rect).center();
        QSignalSpy deletions(delegate, &VMCardDelegate::deleteRequested);
        // A release on the trash button, which the delegate is sent directly below through
        // editorEvent.
        QMouseEvent release(QEvent::MouseButtonRelease, trash, list->viewport()->mapToGlobal(trash), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        delegate->editorEvent(&release, list->model(), option, card);
        // The spy confirms that no deletion request was emitted while the lease was held.
        EXPECT_EQ(deletions.count(), 0);
        QHelpEvent help(QEvent::ToolTip, trash, list->viewport()->mapToGlobal(trash));
        // helpEvent takes a non-const view, so the const_cast allows the const pointer found above
        // to be passed.
        delegate->helpEvent(&help, const_cast<QListView *>(list), option, card);
        EXPECT_EQ(QToolTip::text(), exporting);
    }
    EXPECT_TRUE(m_commands->deleteSelected()->isEnabled());
    EXPECT_TRUE(sidebar().contextMenu(ready)->findChild<QAction *>(QStringLiteral("sidebar.menu.delete"))->isEnabled());
    EXPECT_TRUE(m_view->backupAction()->isEnabled());

    // Stop with nothing selected does nothing at all.
    m_library->setSelectedBundleID(std::nullopt);
    m_commands->stopSelected()->trigger();
    settle();
    // Running's live state is still running.
    EXPECT_EQ(coordinator().effectiveRuntimeState(running.id()), VMRuntimeState::running);
}

TEST_F(LibraryWindowTest, TheDetailColumnIsRebuiltOnlyWhenTheSelectionChanges)
{
    // Before any VM exists, the detail column shows the first-run card and backup is off.
    EXPECT_EQ(find<QStackedWidget>(QStringLiteral("library.detailColumn"))->currentWidget(), m_view->emptyState());
    EXPECT_FALSE(m_view->backupAction()->isEnabled());
    const VMBundle alpha = vm(QStringLiteral("Alpha"), 1);
    const VMBundle bravo = vm(QStringLiteral("Bravo"), 2);
    settle();
    // The first VM that arrived stays selected.
    QWidget *details = m_view->detailsView();
    ASSERT_TRUE(details);
    EXPECT_EQ(qobject_cast<QLabel *>(details)->text(), alpha.id().toString());
    EXPECT_TRUE(m_view->backupAction()->isEnabled());
    // A snapshot of the build count, to prove the next store change builds no new pane.
    const int made = m_detailsMade;

    // A change to another VM republishes the list but keeps the pane.
    storeChanged(bravo.id(), [](VMBundle &changed) { changed.metadata.colorTag = VMColorTag::blue; });
    settle();
    EXPECT_EQ(m_view->detailsView(), details);
    EXPECT_EQ(m_detailsMade, made);

    // Changing the selection builds a new stub, which now names bravo.
    m_library->setSelectedBundleID(bravo.id());
    EXPECT_EQ(qobject_cast<QLabel *>(m_view->detailsView())->text(), bravo.id().toString());
    // With no selection, the column switches to the no-selection page and backup is disabled.
    m_library->setSelectedBundleID(std::nullopt);
    EXPECT_EQ(find<QStackedWidget>(QStringLiteral("library.detailColumn"))->currentWidget(), m_view->noSelection());
    EXPECT_FALSE(m_view->backupAction()->isEnabled());

    // Targets that are not built yet are disabled, never silent.
    EXPECT_FALSE(m_view->createAction()->isEnabled());
    EXPECT_FALSE(m_view->emptyState()->createButton()->isEnabled());
    // Import is enabled.
    EXPECT_TRUE(m_view->importAction()->isEnabled());
}

TEST_F(LibraryWindowTest, TheBannerLeavesTheSidebarAndItsCardsWhereTheyAre)
{
    // Eight VMs, so the list must scroll to reach the last one.
    for (int day = 1; day <= 8; ++day)
        vm(QStringLiteral("VM %1").arg(day), day);
    settle();
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    // The sidebar's rectangle in window coordinates, recorded before the banner appears.
    const QRect sidebarArea(sidebar().mapTo(&m_window, QPoint(0, 0)), sidebar().size());
    const QModelIndex last = list().model()->index(list().model()->rowCount() - 1, 0);
    list().scrollTo(last);
    const QRect lastCard = list().visualRect(last);
    // Scrolled so the last card is on screen and its position can be compared after the banner
    // appears.
    ASSERT_TRUE(list().viewport()->rect().intersects(lastCard));

    m_library->setBannerMessage(QStringLiteral("Created VM 9"), MessageKind::information);
    // Only layout requests are flushed, so the banner takes its place before anything is measured
    // again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ErrorBannerView *banner = m_view->banner();
    ASSERT_TRUE(banner->isVisibleTo(&m_window));
    const QRect bannerArea(banner->mapTo(&m_window, QPoint(0, 0)), banner->size());
    // The sidebar's rectangle and the last card's position are unchanged after the banner appears.
    EXPECT_EQ(QRect(sidebar().mapTo(&m_window, QPoint(0, 0)), sidebar().size()), sidebarArea);
    EXPECT_EQ(list().visualRect(last), lastCard);
    EXPECT_FALSE(bannerArea.intersects(sidebarArea)) << "a click meant for a card of the list would hit the banner";
}

TEST_F(LibraryWindowTest, TheFirstRunCardIsForAnEmptyLibraryOnlyAndASearchKeepsTheSelection)
{
    auto *column = find<QStackedWidget>(QStringLiteral("library.detailColumn"));
    // The first-run card is shown while the library is empty.
    EXPECT_EQ(column->currentWidget(), m_view->emptyState());
    vm(QStringLiteral("Alpha"), 1);
    const VMBundle bravo = vm(QStringLiteral("Bravo"), 2);
    settle();
    m_library->setSelectedBundleID(bravo.id());
    // "alp" shows Alpha but hides the selected Bravo. "zz" shows nothing. Each case has its own
    // hint, and the selection stays Bravo in both.
    const struct {
        QString typed;
        const char *hint;
    } cases[] = {
        {QStringLiteral("alp"), "Select a VM in the list to see its details."},
        {QStringLiteral("zz"), "No VM matches the search."},
    };
    for (const auto &test : cases) {
        find<QLineEdit>(QStringLiteral("sidebar.search"))->setText(test.typed);
        EXPECT_EQ(column->currentWidget(), m_view->noSelection()) << test.typed.toStdString();
        EXPECT_EQ(find<QLabel>(QStringLiteral("library.noSelection.hint"))->text(), QString::fromUtf8(test.hint));
        EXPECT_EQ(m_library->selectedBundleID(), bravo.id());
    }
    // Clearing the search brings back Bravo's details pane.
    find<QLineEdit>(QStringLiteral("sidebar.search"))->clear();
    ASSERT_TRUE(m_view->detailsView());
    EXPECT_EQ(column->currentWidget(), m_view->detailsView());
    EXPECT_EQ(qobject_cast<QLabel *>(m_view->detailsView())->text(), bravo.id().toString());
}

TEST_F(LibraryWindowTest, QuitHasAKeyWhereThePlatformThemeBindsNone)
{
    const QKeySequence quit = find<QAction>(QStringLiteral("command.quit"))->shortcut();
    EXPECT_FALSE(quit.isEmpty());
    // The platform theme's Quit sequence, which may be empty. In that case Ctrl+Q is expected
    // instead.
    const QKeySequence standard(QKeySequence::Quit);
    EXPECT_EQ(quit, standard.isEmpty() ? QKeySequence(QStringLiteral("Ctrl+Q")) : standard);
}

TEST_F(LibraryWindowTest, TheBannerShowsMessagesAsPlainTextAndAFailedReload)
{
    ErrorBannerView *banner = m_view->banner();
    EXPECT_FALSE(banner->isVisibleTo(&m_window));
    // Markup in a message must be shown as the literal text.
    m_library->setBannerMessage(QStringLiteral("<img src=\"/dev/zero\"> & more"));
    EXPECT_TRUE(banner->isVisibleTo(&m_window));
    auto *message = find<QLabel>(QStringLiteral("banner.message"));
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->text(), QStringLiteral("<img src=\"/dev/zero\"> & more"));
    // A message set without a kind is shown as a failure.
    EXPECT_EQ(banner->kind(), MessageKind::failure);
    // News of something done takes the same place in the neutral style.
    m_library->setBannerMessage(QStringLiteral("Backed up Alpha"), MessageKind::information);
    EXPECT_EQ(banner->kind(), MessageKind::information);
    EXPECT_EQ(message->text(), QStringLiteral("Backed up Alpha"));
    m_library->setBannerMessage(QStringLiteral("The backup failed."));
    EXPECT_EQ(banner->kind(), MessageKind::failure);
    QSignalSpy dismissed(banner, &ErrorBannerView::dismissed);
    find<QPushButton>(QStringLiteral("banner.dismiss"))->click();
    EXPECT_EQ(dismissed.size(), 1);
    // Dismissing the banner clears the view model's message as well as hiding the view.
    EXPECT_FALSE(m_library->bannerMessage());
    EXPECT_FALSE(banner->isVisibleTo(&m_window));

    // The library folder cannot be made: the window says so rather than showing an empty library.
    vm(QStringLiteral("Alpha"), 1);
    // A file is written where the library folder was, so the reload cannot make the folder.
    ASSERT_TRUE(QDir(root()).removeRecursively());
    write(root(), "not a folder");
    reload();
    settle();
    ASSERT_TRUE(m_library->bannerMessage());
    EXPECT_TRUE(m_library->bannerMessage()->startsWith(QStringLiteral("The library could not be loaded: "))) << m_library->bannerMessage()->toStdString();
    EXPECT_TRUE(banner->isVisibleTo(&m_window));
    // The failed load leaves no rows behind.
    EXPECT_EQ(rowNames(), QStringList{});
}

TEST_F(LibraryWindowTest, ACardShowsItsStateSizesAndFooter)
{
    EXPECT_EQ(VMCardDelegate::badgeTitle(VMRuntimeState::restoring), QStringLiteral("Restoring State"));
    EXPECT_EQ(VMCardDelegate::badgeTitle(VMRuntimeState::saving), QStringLiteral("Saving State"));
    VMBundle bundle = installedBundle();
    // One CPU is written in the singular, and 0 in the plural, as the next assertion shows.
    bundle.metadata.cpuCount = 1;
    bundle.metadata.memorySizeBytes = 4 * gibibyte;
    bundle.metadata.diskSizeBytes = 64 * gibibyte;
    EXPECT_TRUE(VMCardDelegate::hardwareLine(bundle).startsWith(QStringLiteral("1 CPU • "))) << VMCardDelegate::hardwareLine(bundle).toStdString();
    bundle.metadata.cpuCount = 0;
    EXPECT_TRUE(VMCardDelegate::hardwareLine(bundle).startsWith(QStringLiteral("0 CPUs • ")));
    // Without a display name, the guest line falls back to the guest kind.
    bundle.metadata.guestOSDisplayName.reset();
    // Without a name of its own a guest is described by its kind; a bundle that names none is a macOS bundle.
    const std::pair<std::optional<VMGuestOSType>, QString> kinds[] = {
        {std::nullopt, QStringLiteral("macOS virtual machine")},
        {VMGuestOSType::macOS, QStringLiteral("macOS virtual machine")},
        {VMGuestOSType::linux, QStringLiteral("Linux virtual machine")},
        {VMGuestOSType::windows, QStringLiteral("Windows virtual machine")},
    };
    for (const auto &[kind, line] : kinds) {
        bundle.metadata.guestOSType = kind;
        EXPECT_EQ(VMCardDelegate::guestLine(bundle), line);
    }

    // The trash button deletes nothing: it asks first.
    const VMBundle shown = vm(QStringLiteral("Shown"), 2);
    settle();
    m_window.show();
    // The only VM, so it is row 0.
    const QModelIndex row = list().model()->index(0, 0);
    ASSERT_EQ(row.data().toString(), QStringLiteral("Shown"));
    const QRect trash = VMCardDelegate::trashRect(list().visualRect(row));
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, trash.center());
    ASSERT_TRUE(sidebar().deleteAlert());
    EXPECT_EQ(sidebar().bundleToDelete()->id(), shown.id());
    EXPECT_TRUE(store().bundle(shown.id()));
    // The alert is rejected, so no deletion is left open when the test ends.
    sidebar().deleteAlert()->reject();
}

TEST_F(LibraryWindowTest, AVMMadeInTheWizardReadsOnItsCardAsTheOthersOfItsKind)
{
    VMBundle bundle = installedBundle();
    // What the wizard stores as the system's name for an ISO of no known distribution.
    const QString fromLocalISO = LinuxVMCreation::distributionLabel(LinuxInstallSource::localISO(QUrl::fromLocalFile(QStringLiteral("/isos/own.iso"))));
    const struct {
        const char *what;
        VMGuestOSType guest;
        std::optional<QString> stored;
        const char *line;
    } cases[] = {
        {"a Linux VM made from a local ISO", VMGuestOSType::linux, fromLocalISO, "Linux virtual machine"},
        {"a name of blanks", VMGuestOSType::linux, QStringLiteral("  "), "Linux virtual machine"},
        {"a distribution's name", VMGuestOSType::linux, QStringLiteral("Debian 12 (arm64)"), "Debian 12 (arm64)"},
        {"a Windows VM made in the wizard", VMGuestOSType::windows, QStringLiteral("Windows 11 ARM"), "Windows 11 ARM"},
        {"a macOS VM named by its restore image", VMGuestOSType::macOS, QStringLiteral("macOS 15.2"), "macOS 15.2"},
    };
    // A blank name and the local-ISO label both fall back to the kind. Any other stored name is
    // shown as given.
    for (const auto &item : cases) {
        SCOPED_TRACE(item.what);
        bundle.metadata.guestOSType = item.guest;
        bundle.metadata.guestOSDisplayName = item.stored;
        EXPECT_EQ(VMCardDelegate::guestLine(bundle), QString::fromUtf8(item.line));
    }
}

TEST_F(LibraryWindowTest, RefreshLibraryAndNewFromTemplateRunTheToolbarsOwnCommands)
{
    // The menu command must trigger the toolbar's own refresh action, counted by this spy.
    QSignalSpy refreshed(m_view->refreshAction(), &QAction::triggered);
    // Reloading the store emits bundlesChanged, which proves the library was actually read again.
    QSignalSpy reloaded(&store(), &VMStore::bundlesChanged);
    m_commands->refreshLibrary()->trigger();
    EXPECT_EQ(refreshed.count(), 1);
    // The read may already be over when the command returns.
    EXPECT_TRUE(!reloaded.isEmpty() || reloaded.wait(EventLoopWait::hangGuardMs)) << "the library was read again";

    // Without a template library the toolbar's command is disabled, and so is the menu's.
    EXPECT_FALSE(m_view->templateAction()->isEnabled());
    EXPECT_FALSE(m_commands->newFromTemplate()->isEnabled());
}
