// SPDX-License-Identifier: MIT
#include "AppStateFixture.h"
#include "ConsoleWindow.h"
#include "ErrorBannerView.h"
#include "EventLoopWait.h"
#include "FromEventLoop.h"
#include "LibraryView.h"
#include "LibraryViewModel.h"
#include "LoggingService.h"
#include "MainWindow.h"
#include "MenuCommands.h"
#include "SidebarVMListView.h"
#include "StalledStandardStream.h"
#include "TaskOutcome.h"
#include "VMConsoleWindowManager.h"
#include "VMDetailsView.h"
#include "VMDetailsViewModel.h"
#include "VMExportRun.h"
#include "VMOperationLeases.h"
#include "VMStore.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

/// The whole main window over the application state, with machines that answer from a script.
class MainWindowTest : public AppStateFixture
{
protected:
    // Runs only when a test made a window, and waits up to 60 seconds for its launch to finish,
    // since the base teardown below removes the state that the launch works on.
    void TearDown() override
    {
        // The window's launch task runs to its end, so nothing of it is left waiting when the application state goes.
        if (m_window)
            EXPECT_TRUE(QTest::qWaitFor([&] { return !m_window->isLaunching(); }, 60000));
        // The base teardown comes last, so the window's launch has ended before the application
        // state it reads is torn down.
        AppStateFixture::TearDown();
    }

    /// An installed, stopped VM with a small disk.
    VMBundle addBundle(const QString &name, VMGuestOSType guest) { return AppStateFixture::addBundle(name, guest, Install::withDisk); }

    /// Shows the window and waits until its launch reload has put the VM's details in the pane.
    VMDetailsView &showWithSelected(const VMBundle &bundle)
    {
        // Assigning to the unique_ptr destroys any window the test held before, so each call
        // starts from a new window with its own launch.
        m_window = std::make_unique<MainWindow>(*m_state);
        // The size is asked for before the window is shown; the window may still fit it to the
        // screen, as the size tests below check.
        m_window->resize(1100, 720);
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        // The selection is set only after the launch reload has published at least one bundle, so
        // the ID names a VM the library already lists.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !m_state->libraryViewModel().bundles().isEmpty(); }, 60000));
        m_state->libraryViewModel().setSelectedBundleID(bundle.id());
        // The pane is read after the selection is set, so it is the view that shows the selected
        // VM.
        auto *details = qobject_cast<VMDetailsView *>(m_window->libraryView().detailsView());
        EXPECT_TRUE(details);
        // The pane fills in once its view model has the VM.
        EXPECT_TRUE(QTest::qWaitFor([&] { return details->viewModel().bundle().has_value(); }, 60000));
        // A short wait lets queued layout and paint events run after the pane has filled, before
        // the caller measures or clicks anything in it.
        QTest::qWait(50);
        return *details;
    }

    // Returns the first visible top-level widget with the given object name, cast to Widget; the
    // result is null when none is visible or when the match is not a Widget.
    template <typename Widget = QWidget>
    static Widget *shown(const QString &objectName)
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == objectName && widget->isVisible())
                return qobject_cast<Widget *>(widget);
        }
        return nullptr;
    }

    // Yields nullopt while the library shows no banner message, which lets the tests compare it
    // directly against std::nullopt.
    std::optional<QString> banner() const { return m_state->libraryViewModel().bannerMessage(); }

    /// Gives the VM a saved state, file and record, as a save leaves it.
    void giveSavedState(const VMBundle &bundle)
    {
        // The allowance lasts for the whole function, so the folder, file and store writes below
        // all happen while it is in scope.
        const GuiThreadDiskAllowance setUp("the test gives its VM a saved state");
        // Dereferences the store's optional, so the bundle must already be in the store; the copy
        // is edited and then written back.
        VMBundle saved = *m_state->vmStore().bundle(bundle.id());
        // QFile::open does not create folders, so the saved state's parent folder is made first.
        QDir().mkpath(QFileInfo(saved.layout().savedStateFileURL()).path());
        QFile state(saved.layout().savedStateFileURL());
        // Writing "saved" must return 5 bytes; an ASSERT in a void helper only returns from the
        // helper, which is why a caller wraps it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(state.open(QIODevice::WriteOnly) && state.write("saved") == 5);
        state.close();
        VMSavedState record;
        record.relativePath = QStringLiteral("SavedState/MachineState.bin");
        record.createdAt = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        // Both the record and the flag are set, and updateBundle writes the copy back, so the
        // store itself carries the saved state, not just this local copy.
        saved.metadata.savedState = record;
        saved.metadata.hasSavedState = true;
        m_state->vmStore().updateBundle(saved);
    }

    // Stays null until a test builds a window; TearDown waits only when it is set, and a test
    // resets it to close the window early.
    std::unique_ptr<MainWindow> m_window;
};

} // namespace

// Opens a window, resizes and closes it, then checks that the next window is built at the size
// read back before the close.
TEST_F(MainWindowTest, TheWindowOpensAtTheSizeItWasClosedAt)
{
    m_window = std::make_unique<MainWindow>(*m_state);
    // The first time: 1100×720 where the screen has room, else what its free area leaves below a title bar (the test screen is 800×600).
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    // Example: with a free height of 600, the first size is min(720, 600 - 32) = 568, with 32 left
    // for the title bar.
    EXPECT_EQ(m_window->height(), std::min(720, free.height() - 32)) << "the first time";
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    // The requested 930×610 may itself be fitted to the screen, so the size is read back after
    // settling instead of being assumed; it only has to differ from the default.
    m_window->resize(930, 610);
    settle();
    const QSize closedAt = m_window->size();
    ASSERT_NE(closedAt, QSize(1100, 720));
    // The window is closed and then destroyed, and settle() lets the events of both run before a
    // new window reads the size it should open at.
    m_window->close();
    m_window.reset();
    settle();

    m_window = std::make_unique<MainWindow>(*m_state);
    // Checked before show(), so the size comes from construction alone.
    EXPECT_EQ(m_window->size(), closedAt);
}

TEST_F(MainWindowTest, ANewWindowFitsTheScreensFreeArea)
{
    // The screen is 1600×1000 and the free area stops 30 pixels short of the bottom; the frame
    // adds 24 pixels on top and 1 on each other side.
    const QRect screen(0, 0, 1600, 1000);
    const QRect available(0, 0, 1600, 970); // a panel at the bottom
    const QMargins frame(1, 24, 1, 1);
    const struct {
        const char *what;
        QRect wanted;
        QRect placed;
    } cases[] = {
        {"fits as it is", QRect(100, 100, 1100, 720), QRect(100, 100, 1100, 720)},
        {"below the bottom edge", QRect(100, 300, 1100, 720), QRect(100, 249, 1100, 720)},
        {"past the right edge", QRect(900, 100, 1100, 720), QRect(499, 100, 1100, 720)},
        {"taller than the free area", QRect(0, 0, 1100, 1200), QRect(1, 24, 1100, 945)},
    };
    // Each case checks the exact rectangle, that the outer frame fits the free area, and that the
    // client area stays on the screen.
    for (const auto &[what, wanted, placed] : cases) {
        SCOPED_TRACE(what);
        // Example: wanted y 300 with height 720 puts the frame's bottom past the free area's last
        // row, 969, so the window moves up to y = 970 - 1 - 720 = 249; likewise x becomes 1600 - 1
        // - 1100 = 499, and a too-tall window is cut to 970 - 24 - 1 = 945 at (1, 24).
        const QRect result = MainWindow::placedWithin(wanted, available, frame);
        EXPECT_EQ(result, placed);
        // marginsAdded grows the rectangle by the frame on every side, so this checks the
        // decorated window and not just its client area.
        EXPECT_TRUE(available.contains(result.marginsAdded(frame))) << "frame and all";
        EXPECT_TRUE(screen.contains(result));
    }

    // File > New Window opens a window on the screen's free area, whatever the size the last one was closed at.
    m_window = std::make_unique<MainWindow>(*m_state);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    const QRect free = m_window->screen()->availableGeometry();
    // The first window is moved a quarter of the way down and given three quarters of the free
    // size; for a free area of 800×600 that is 600×450 at y 150, which leaves a new window no room
    // to open below it.
    m_window->setGeometry(QRect(free.topLeft() + QPoint(0, free.height() / 4), free.size() * 3 / 4));
    settle();
    // The new window is separate from m_window, so the QPointer reports whether it exists and the
    // test deletes it itself.
    const QPointer<MainWindow> second = m_window->openNewWindow();
    ASSERT_TRUE(second);
    // Its bottom edge stays on the screen (the test screen is narrower than the window's least width).
    EXPECT_GE(second->geometry().top(), free.top());
    EXPECT_LE(second->geometry().bottom(), free.bottom()) << second->geometry().bottom() << " of " << free.bottom();
    // Deleted by hand, because the fixture owns only m_window and TearDown would otherwise leave
    // this one open.
    delete second.data();
}

// Records the screen positions of three widgets, then checks that they stay the same both when a
// banner shows and when it goes.
TEST_F(MainWindowTest, ALibraryMessageMovesNothingUnderThePointer)
{
    const VMBundle bundle = addBundle(QStringLiteral("Dev"), VMGuestOSType::linux);
    VMDetailsView &details = showWithSelected(bundle);
    const auto places = [&] {
        QList<QPoint> points;
        // The static_cast gives the initializer list a single element type, QWidget *, since the
        // first entry is a QPushButton *.
        for (const QWidget *widget : {static_cast<QWidget *>(details.findChild<QPushButton *>(QStringLiteral("details.action.start"))),
                 details.findChild<QWidget *>(QStringLiteral("details.title")),
                 m_window->findChild<QWidget *>(QStringLiteral("sidebar.list"))})
            points << widget->mapToGlobal(QPoint(0, 0));
        return points;
    };
    const QList<QPoint> before = places();
    // settle() lets the layout react to the banner before the positions are read again.
    m_state->libraryViewModel().setBannerMessage(QStringLiteral("Backed up Dev"), MessageKind::information);
    settle();
    // Confirms that the banner is on screen; otherwise equal positions would prove nothing.
    ASSERT_TRUE(m_window->libraryView().banner()->isVisible());
    EXPECT_EQ(places(), before) << "the banner came";
    m_state->libraryViewModel().setBannerMessage(std::nullopt);
    settle();
    EXPECT_EQ(places(), before) << "the banner went";
}

TEST_F(MainWindowTest, TheExportSheetsFolderChooserOutlivesTheSheetAndTheExportIsWritten)
{
    const VMBundle bundle = addBundle(QStringLiteral("Dev"), VMGuestOSType::linux);
    VMDetailsView &details = showWithSelected(bundle);
    const QString folder = m_home.path() + QStringLiteral("/exports");
    QDir().mkpath(folder);

    details.findChild<QPushButton *>(QStringLiteral("details.action.exportVM"))->click();
    QDialog *sheet = nullptr;
    // The assignment inside the lambda both stores the sheet and serves as the wait's condition.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = shown<QDialog>(QStringLiteral("exportSheet"))); }, 60000));
    // As on a desktop, the sheet is the active window when its Export is pressed.
    sheet->activateWindow();
    // The activation is confirmed before any button is pressed, so Export is clicked from the
    // active sheet.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    sheet->findChild<QAbstractButton *>(QStringLiteral("export.format.vmBundle"))->click();
    sheet->findChild<QPushButton *>(QStringLiteral("export.export"))->click();

    QPointer<QFileDialog> chooser;
    // A QPointer, so the checks below can tell whether deleting the sheet took the chooser with
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (chooser = shown<QFileDialog>(QStringLiteral("fileChooser"))); }, 60000));
    // The closed sheet goes; the chooser that came after it stays.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown<QDialog>(QStringLiteral("exportSheet")));
    ASSERT_TRUE(chooser);
    // The chooser belongs to the main window rather than the sheet, which is why it survives the
    // sheet's deletion.
    EXPECT_EQ(chooser->parentWidget(), m_window.get());
    EXPECT_TRUE(chooser->isVisible());

    chooser->setDirectory(folder);
    // Accepting through the meta-object finishes the dialog with the folder set above, as a click
    // on its accept button would.
    QMetaObject::invokeMethod(chooser, "accept");
    // The export runs after the chooser closes, so the test waits for the run to end before
    // looking at its output.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !details.exportRun().isRunning(); }, 60000));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Dev.vm/Disk.img")).isFile());
    // The success text comes through the view model's errorMessage, and it names the folder the
    // export created.
    EXPECT_EQ(details.viewModel().errorMessage(), QStringLiteral("Exported to ") + folder + QStringLiteral("/Dev.vm"));
    // After the run, Export can be pressed again.
    EXPECT_TRUE(details.findChild<QPushButton *>(QStringLiteral("details.action.exportVM"))->isEnabled());
}

TEST_F(MainWindowTest, TheExportSheetOffersTheSavedStateOnlyForAVMThatHasOne)
{
    const VMBundle plain = addBundle(QStringLiteral("Plain"), VMGuestOSType::linux);
    const VMBundle saved = addBundle(QStringLiteral("Saved"), VMGuestOSType::linux);
    giveSavedState(saved);
    const struct {
        const VMBundle &bundle;
        bool offered;
    } cases[] = {{plain, false}, {saved, true}};
    for (const auto &[bundle, offered] : cases) {
        SCOPED_TRACE(bundle.metadata.name.toStdString());
        // Each case starts from a new window; on the first pass the pointer is still null, so the
        // reset does nothing.
        m_window.reset();
        VMDetailsView &details = showWithSelected(bundle);
        auto *exportButton = details.findChild<QPushButton *>(QStringLiteral("details.action.exportVM"));
        // The button is waited for, since it may not be enabled the moment the pane fills.
        ASSERT_TRUE(QTest::qWaitFor([&] { return exportButton->isEnabled(); }, 60000));
        exportButton->click();
        QDialog *sheet = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = shown<QDialog>(QStringLiteral("exportSheet"))); }, 60000));
        auto *savedState = sheet->findChild<QCheckBox *>(QStringLiteral("export.includeSavedState"));
        ASSERT_TRUE(savedState);
        EXPECT_EQ(savedState->isEnabled(), offered);
        EXPECT_EQ(savedState->isChecked(), offered);
        // An offered saved state has no tooltip; a missing one explains why the box is off.
        EXPECT_EQ(savedState->toolTip(), offered ? QString() : QStringLiteral("This VM has no saved state to include."));
        sheet->findChild<QPushButton *>(QStringLiteral("export.cancel"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown<QDialog>(QStringLiteral("exportSheet")); }, 60000));
        // The launch ends before the next pass resets the window, for the same reason TearDown
        // waits for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->isLaunching(); }, 60000));
    }
}

TEST_F(MainWindowTest, TheToolsCommandsBringTheSelectedVMsPanelIntoViewOrSayWhyNot)
{
    const VMBundle linux = addBundle(QStringLiteral("Linux"), VMGuestOSType::linux);
    const VMBundle windows = addBundle(QStringLiteral("Windows"), VMGuestOSType::windows);
    showWithSelected(windows);
    using Slot = VMDetailsView::FeaturePanelSlot;
    // A VM just chosen has its disk figures measured on a worker, which delivers them through the event loop: until then its
    // disk panel is on its way, not missing.
    m_state->libraryViewModel().setSelectedBundleID(linux.id());
    auto *chosen = qobject_cast<VMDetailsView *>(m_window->libraryView().detailsView());
    ASSERT_TRUE(chosen);
    VMDetailsView &details = *chosen;
    ASSERT_TRUE(details.featurePanel(Slot::diskAnalytics)->isHidden());
    // Triggered while the panel is still hidden, this command gives the on-its-way hint and not a
    // not-available message.
    m_window->findChild<QAction *>(QStringLiteral("command.diskAnalytics"))->trigger();
    EXPECT_EQ(banner(), QStringLiteral("Disk Analytics for Linux is on its way: its figures are still being measured, and the panel "
                                       "appears in the VM's details once they are in."));
    // Once the figures are in, the hint, no longer true, goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !details.featurePanel(Slot::diskAnalytics)->isHidden(); }, 60000));
    EXPECT_EQ(banner(), std::nullopt);
    const struct {
        const char *command;
        Slot slot;
    } commands[] = {
        {"command.performanceMonitor", Slot::performanceDashboard}, {"command.diskAnalytics", Slot::diskAnalytics},
        {"command.checkMacOSUpdates", Slot::macOSUpdate},           {"command.ciRunner", Slot::ciRunner},
        {"command.networkTopology", Slot::networkTopology},
    };
    const auto *scroll = details.findChild<QScrollArea *>(QStringLiteral("details.scroll"));
    // The disk panel shows once its figures, measured on a worker, have arrived: on a busy machine well after the pane.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // All five panels must be shown before scrolling is checked, since a hidden panel has
            // no place to scroll to.
            return std::all_of(std::begin(commands), std::end(commands), [&](const auto &item) { return !details.featurePanel(item.slot)->isHidden(); });
        },
        60000));
    for (const auto &item : commands) {
        SCOPED_TRACE(item.command);
        auto *command = m_window->findChild<QAction *>(QLatin1String(item.command));
        ASSERT_TRUE(command);
        EXPECT_TRUE(command->isEnabled());
        command->trigger();
        // The panel's top edge lies within the visible part of the column.
        const QWidget *panel = details.featurePanel(item.slot);
        // mapTo gives the panel's top edge in viewport coordinates; a value from 0 up to half the
        // viewport's height means the panel was scrolled into the upper part of the view.
        const int top = panel->mapTo(scroll->viewport(), QPoint()).y();
        EXPECT_GE(top, 0);
        EXPECT_LT(top, scroll->viewport()->height() / 2);
        EXPECT_EQ(banner(), std::nullopt);
    }
    // At least one command had to scroll the column down, so a view that never scrolls would fail
    // here.
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);

    // The update check names the selected VM's system; a Windows guest has no update panel to show.
    auto *checkUpdates = m_window->findChild<QAction *>(QStringLiteral("command.checkMacOSUpdates"));
    // The command's text follows the selected VM's guest system: it names Linux for a Linux guest
    // and uses the word Guest for a Windows one.
    EXPECT_EQ(checkUpdates->text(), QStringLiteral("Check for Linux Updates"));
    m_state->libraryViewModel().setSelectedBundleID(windows.id());
    EXPECT_EQ(checkUpdates->text(), QStringLiteral("Check for Guest Updates"));
    checkUpdates->trigger();
    EXPECT_EQ(banner(), QStringLiteral("Check for Guest Updates is not available for Windows."));

    // With nothing selected, a command answers with a hint that names itself instead of acting.
    m_state->libraryViewModel().setSelectedBundleID(std::nullopt);
    m_window->findChild<QAction *>(QStringLiteral("command.performanceMonitor"))->trigger();
    EXPECT_EQ(banner(), QStringLiteral("No VM is selected. Select a VM in the list to see its Performance Monitor."));
    EXPECT_TRUE(m_window->findChild<ErrorBannerView *>(QStringLiteral("library.banner"))->isVisible());
    EXPECT_EQ(m_window->findChild<ErrorBannerView *>(QStringLiteral("library.banner"))->kind(), MessageKind::information)
        << "a hint is no failure";
}

TEST_F(MainWindowTest, EveryStartOpensTheVMsConsoleWhereverItIsAskedFor)
{
    const VMBundle bundle = addBundle(QStringLiteral("Dev"), VMGuestOSType::linux);
    VMDetailsView &details = showWithSelected(bundle);
    auto *startButton = details.findChild<QPushButton *>(QStringLiteral("details.action.start"));
    ASSERT_TRUE(startButton);
    VMConsoleWindowManager &consoles = m_state->consoleWindowManager();
    const struct {
        const char *what;
        // A std::function lets lambdas of different types share one array.
        std::function<void()> start;
    } ways[] = {
        {"the VM menu's Start Selected VM", [&] { m_window->commands().startSelected()->trigger(); }},
        {"the card's menu",
         [&] {
             // The menu lives only until this lambda ends, after its Start has been triggered.
             const std::unique_ptr<QMenu> menu = m_window->libraryView().sidebar()->contextMenu(*m_state->vmStore().bundle(bundle.id()));
             menu->findChild<QAction *>(QStringLiteral("sidebar.menu.start"))->trigger();
         }},
        {"the details pane's Start", [&] { startButton->click(); }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        // Each way must begin with no console open; the cleanup at the end of the previous pass
        // ensures this.
        ASSERT_EQ(consoles.windowCount(), 0);
        way.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return consoles.window(bundle.id()) != nullptr; }, 60000));
        EXPECT_EQ(consoles.windowCount(), 1);
        EXPECT_EQ(banner(), std::nullopt);
        EXPECT_EQ(details.viewModel().errorMessage(), std::nullopt);
        EXPECT_EQ(m_state->coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::running);

        // The console is closed and the VM stopped, and the wait for Start to come back means the
        // next way begins from a stopped VM.
        consoles.closeWindow(bundle.id());
        ASSERT_FALSE(waitForOutcome(m_state->coordinator().stop(bundle.id())).failure);
        ASSERT_TRUE(QTest::qWaitFor([&] { return consoles.windowCount() == 0 && startButton->isEnabled(); }, 60000));
    }
}

TEST_F(MainWindowTest, EveryStartOfAVMWithASavedStateAsksBeforeItDiscardsIt)
{
    const VMBundle bundle = addBundle(QStringLiteral("Dev"), VMGuestOSType::linux);
    ASSERT_NO_FATAL_FAILURE(giveSavedState(bundle));
    VMDetailsView &details = showWithSelected(bundle);
    VMConsoleWindowManager &consoles = m_state->consoleWindowManager();
    const struct {
        const char *what;
        std::function<void()> start;
    } ways[] = {
        {"the VM menu's Start Selected VM", [&] { m_window->commands().startSelected()->trigger(); }},
        {"the card's menu",
         [&] {
             const std::unique_ptr<QMenu> menu = m_window->libraryView().sidebar()->contextMenu(*m_state->vmStore().bundle(bundle.id()));
             menu->findChild<QAction *>(QStringLiteral("sidebar.menu.start"))->trigger();
         }},
        {"the details pane's Start", [&] { details.findChild<QPushButton *>(QStringLiteral("details.action.start"))->click(); }},
    };
    // Fetched once to wait on; the lambda above looks the button up again each time it runs.
    auto *startButton = details.findChild<QPushButton *>(QStringLiteral("details.action.start"));
    ASSERT_TRUE(startButton);
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        // The window's launch prepares each VM under its lease first: Start is offered once that is done.
        ASSERT_TRUE(QTest::qWaitFor([&] { return startButton->isEnabled(); }, 60000));
        way.start();
        QMessageBox *question = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (question = shown<QMessageBox>(QStringLiteral("savedStateStart"))) != nullptr; }, 60000))
            << "the start went on without a word";
        EXPECT_EQ(question->text(), QStringLiteral("Start “Dev” afresh? Its saved state is discarded."));
        // Cancelling the question must leave the VM stopped with its saved state still in place,
        // as the next two checks confirm.
        question->findChild<QPushButton *>(QStringLiteral("savedStateStart.cancel"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown<QMessageBox>(QStringLiteral("savedStateStart")); }, 60000));
        EXPECT_EQ(m_state->coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
        EXPECT_TRUE(m_state->vmStore().bundle(bundle.id())->metadata.hasSavedState);
        // Any console for the VM is closed, so every way starts from the same state.
        consoles.closeWindow(bundle.id());
    }
}

TEST_F(MainWindowTest, QuitWhileAnExportRunsAsksFirstAndCancelKeepsTheWindow)
{
    const VMBundle bundle = addBundle(QStringLiteral("Dev"), VMGuestOSType::linux);
    showWithSelected(bundle);
    // Holding the VM's lease under the name An export is what lets the quit see an export in
    // progress; the lease lasts until the test ends.
    const VMOperationLeases::Lease exporting = m_state->coordinator().leases().acquire(bundle.id(), QStringLiteral("An export"));

    m_window->findChild<QAction *>(QStringLiteral("command.quit"))->trigger();
    // Read right after the trigger with no wait, so the question must already exist as a child of
    // the window.
    auto *question = m_window->findChild<QMessageBox *>(QStringLiteral("quit.confirmation"));
    ASSERT_TRUE(question) << "no VM runs, but quitting would end the export";
    EXPECT_TRUE(m_window->isVisible());
    // The text names the operation and the VM taken from the lease.
    EXPECT_EQ(question->text(), QStringLiteral("An export of Dev is in progress. Quitting Zovozu VM Lab stops it and removes what it has written so far."));
    EXPECT_EQ(question->findChild<QPushButton *>(QStringLiteral("quit.confirmation.stopAndQuit"))->text(), QStringLiteral("Stop and Quit"));

    question->findChild<QPushButton *>(QStringLiteral("quit.confirmation.cancel"))->click();
    settle();
    EXPECT_TRUE(m_window->isVisible());
    // After the cancel, the lease is still held, so the export was left running.
    EXPECT_TRUE(m_state->coordinator().leases().operation(bundle.id()));
}

TEST_F(MainWindowTest, QuitWhileVMsRunAsksBeforeAnyWindowClosesAndCancelKeepsThemAll)
{
    // Several consoles: closing every window in the application's own order would reach one of them before the library window.
    QList<VMBundle> vms;
    for (const QString &name : {QStringLiteral("Dev"), QStringLiteral("Build"), QStringLiteral("Web")})
        vms << addBundle(name, VMGuestOSType::linux);
    showWithSelected(vms.first());
    VMConsoleWindowManager &consoles = m_state->consoleWindowManager();
    QList<QPointer<QWidget>> windows;
    for (const VMBundle &vm : vms) {
        // Each VM starts through the coordinator, and its console opens through the window, before
        // the quit is triggered.
        ASSERT_FALSE(waitForOutcome(m_state->coordinator().start(vm.id(), false)).failure);
        m_window->openConsole(vm.id());
        ASSERT_TRUE(QTest::qWaitFor([&] { return consoles.window(vm.id()) != nullptr; }, 60000));
        // A QPointer becomes null if its console is destroyed, which the checks below rely on.
        windows << QPointer<QWidget>(consoles.window(vm.id()));
    }

    m_window->findChild<QAction *>(QStringLiteral("command.quit"))->trigger();
    QMessageBox *question = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (question = m_window->findChild<QMessageBox *>(QStringLiteral("quit.confirmation"))); }, 60000));
    for (const QPointer<QWidget> &console : windows)
        EXPECT_TRUE(console && console->isVisible()) << "the question comes before any window closes";

    question->findChild<QPushButton *>(QStringLiteral("quit.confirmation.cancel"))->click();
    // The short wait lets any close that the cancel might set off run before the windows are
    // counted.
    QTest::qWait(50);
    EXPECT_EQ(consoles.windowCount(), 3);
    for (const QPointer<QWidget> &console : windows)
        EXPECT_TRUE(console && console->isVisible());
    EXPECT_TRUE(m_window->isVisible());
    // Cleans up by closing and stopping each VM, after checking it still runs.
    for (const VMBundle &vm : vms) {
        EXPECT_EQ(m_state->coordinator().effectiveRuntimeState(vm.id()), VMRuntimeState::running);
        consoles.closeWindow(vm.id());
        ASSERT_FALSE(waitForOutcome(m_state->coordinator().stop(vm.id())).failure);
    }
}

// Standard output and error on a terminal paused with Ctrl+S (or `2>&1 | less` that nobody scrolls): the window takes
// its actions, their log lines and Qt's warnings included, and its Quit, as on a terminal that reads.
TEST_F(MainWindowTest, AWindowWhoseStandardOutputAndErrorNobodyReadsTakesItsActionsAndItsQuit)
{
    showWithSelected(addBundle(QStringLiteral("Dev"), VMGuestOSType::linux));
    // The launch's own reload has logged its line before the terminal stops.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return !m_window->isLaunching(); }));
    QAction *refresh = m_window->findChild<QAction *>(QStringLiteral("command.refreshLibrary"));
    QAction *quit = m_window->findChild<QAction *>(QStringLiteral("command.quit"));
    ASSERT_TRUE(refresh && quit);
    // Counts bundlesChanged emissions, one for each refresh that has been published.
    QSignalSpy published(&m_state->vmStore(), &VMStore::bundlesChanged);
    constexpr int refreshes = 12;

    bool refreshed = true;
    bool closed = false;
    bool releasedItself = false;
    QByteArray printed;
    {
        // The stall lasts only inside this block; the results are copied out before it ends.
        StalledStandardStream stall({STDOUT_FILENO, STDERR_FILENO});
        // Each refresh logs the library it loaded, on the GUI thread.
        for (int round = 1; round <= refreshes && refreshed; ++round) {
            refresh->trigger();
            // The round-th refresh has come through once the count reaches round, whatever the
            // order of emissions.
            refreshed = EventLoopWait::waitUntil([&] { return published.count() >= round; });
        }
        // A warning of Qt's, as a widget or the GUI thread's disk check gives one.
        runFromEventLoop([] { qWarning("A warning while nobody reads standard error"); });
        quit->trigger();
        closed = EventLoopWait::waitUntil([&] { return !m_window->isVisible(); });
        // Releasing the streams and then flushing the log, guarded against hanging, lets
        // everything held back be written before end() returns the bytes.
        stall.release();
        LoggingService::flush(EventLoopWait::hangGuard);
        printed = stall.end();
        // Read before the stall goes; the check below reads true as the window having waited on
        // the streams.
        releasedItself = stall.releasedItself();
    }

    EXPECT_FALSE(releasedItself) << "the window waited for standard output or error";
    EXPECT_TRUE(refreshed);
    EXPECT_TRUE(closed) << "the Quit did nothing";
    // Nothing was lost on the way: what waited is printed once the terminal reads again.
    const QString shown = QString::fromUtf8(printed);
    // Exactly twelve lines are expected: one for each refresh, none lost or repeated, while the
    // launch's line came before the stall.
    EXPECT_EQ(shown.count(QStringLiteral("] [Store] Loaded 1 VM bundle(s) from ")), refreshes) << shown.toStdString();
    EXPECT_TRUE(printed.contains("A warning while nobody reads standard error\n")) << printed.toStdString();
}

// A side note that comes after the news (a backup's, when no file manager opens) takes no width away: the banner keeps
// the column's width and the height its wrapped lines need.
TEST_F(MainWindowTest, ABannerThatGainsASideNoteKeepsTheColumnsWidthAndShowsEveryLine)
{
    showWithSelected(addBundle(QStringLiteral("Dev"), VMGuestOSType::linux));
    LibraryViewModel &library = m_state->libraryViewModel();
    auto *banner = m_window->findChild<ErrorBannerView *>(QStringLiteral("library.banner"));
    const QWidget *column = m_window->findChild<QWidget *>(QStringLiteral("library.rightColumn"));
    ASSERT_TRUE(banner && column);
    // The banner is laid out when it is visible, at most 32 pixels narrower than the column, and
    // at least as tall as its wrapped text needs at its width.
    const auto laidOut = [&] {
        return banner->isVisible() && banner->width() >= column->width() - 32 && banner->height() >= banner->heightForWidth(banner->width());
    };

    library.setBannerMessage(QStringLiteral("Backed up Dev"), MessageKind::information);
    ASSERT_TRUE(QTest::qWaitFor(laidOut, 60000));
    // The same message comes again, now with a side note that wraps to more lines.
    library.setBannerMessage(QStringLiteral("Backed up Dev"), MessageKind::information,
                             QStringLiteral("The backup is in \u201c/home/me/Backups/Dev.vm\u201d; no file manager could be opened to show it."));
    // Waits for the note to be shown and for the banner to still fill the column at its new
    // height.
    EXPECT_TRUE(QTest::qWaitFor([&] { return banner->detail().endsWith(QStringLiteral("to show it.")) && laidOut(); }, 60000))
        << "the banner is " << banner->width() << "x" << banner->height() << " in a column " << column->width() << " wide";
}
