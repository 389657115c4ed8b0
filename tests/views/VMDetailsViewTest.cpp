// SPDX-License-Identifier: MIT
#include "../viewmodels/ViewModelTestFixture.h"

#include "BusyThreadPool.h"
#include "DetailsActionsPanel.h"
#include "DiskExpansionSheet.h"
#include "ErrorBannerView.h"
#include "FromEventLoop.h"
#include "SnapshotTimelineView.h"
#include "StatePill.h"
#include "VMDetailsView.h"
#include "VMDetailsViewModel.h"
#include "VMExportRun.h"
#include "VMTemplateService.h"
#include "WriteSteps.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QMap>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSemaphore>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <QToolButton>

#include <atomic>
#include <functional>
#include <cmath>

namespace {

using namespace CoordinatorTesting;

/// The details pane over the real view model, store and coordinator, with scripted machines.
class VMDetailsViewTest : public ViewModelTest
{
protected:
    // Builds a fresh pane for the given id from the fixture's parts; 900 by 1400 is tall enough
    // that most checks see the whole column, and settle lets the layout finish.
    VMDetailsView &pane(const QUuid &id)
    {
        // The old pane is destroyed before the new one is built, so its teardown cannot run after
        // the new pane has set itself up.
        m_view.reset();
        m_view = std::make_unique<VMDetailsView>(makeDetailsPane(id));
        m_view->resize(900, 1400);
        m_view->show();
        settle();
        return *m_view;
    }

    template <typename Widget = QWidget>
    Widget *find(const QString &objectName) const
    {
        // findChild searches by object name through the whole tree; a missing widget records a
        // failure that names it, and null is returned.
        auto *widget = m_view->findChild<Widget *>(objectName);
        EXPECT_TRUE(widget) << objectName.toStdString();
        return widget;
    }

    QString text(const QString &objectName) const { return find<QLabel>(objectName)->text(); }

    /// The visible action buttons by key, enabled or not.
    QStringList actions(bool enabledOnly) const
    {
        QStringList keys;
        for (const VMDetailsActionState &state : VMDetailsActions::states(m_view->viewModel())) {
            QPushButton *button = find<QPushButton>(QStringLiteral("details.action.") + VMDetailsActions::key(state.action));
            EXPECT_EQ(button->text(), state.title);
            EXPECT_TRUE(button->isVisible());
            if (!enabledOnly || button->isEnabled())
                keys << VMDetailsActions::key(state.action);
        }
        return keys;
    }

    QPushButton *button(const QString &key) const { return find<QPushButton>(QStringLiteral("details.action.") + key); }

    /// Where each shown action button sits in the grid: column and row.
    QMap<QString, QPoint> gridPlaces() const
    {
        QMap<QString, QPoint> places;
        // The first grid layout under the actions panel is the one holding the buttons.
        auto *grid = find<QWidget>(QStringLiteral("details.actions"))->findChild<QGridLayout *>();
        EXPECT_TRUE(grid);
        for (int index = 0; grid && index < grid->count(); ++index) {
            QWidget *widget = grid->itemAt(index)->widget();
            // Items without a widget and hidden buttons are skipped, so the map records only where
            // visible buttons sit.
            if (!widget || !widget->isVisible())
                continue;
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(index, &row, &column, &rows, &columns);
            // The point's x holds the column and its y the row.
            places.insert(widget->objectName(), QPoint(column, row));
        }
        return places;
    }

    /// The open top-level dialog named `name`, if any.
    template <typename Dialog = QDialog>
    static Dialog *dialog(const QString &name)
    {
        // Searches the top-level windows, not the pane's children, for dialogs shown outside the
        // pane; qobject_cast yields null if the match is of another type.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == name && widget->isVisible())
                return qobject_cast<Dialog *>(widget);
        }
        return nullptr;
    }

    // Owns the pane built last; resetting it is how a test closes the pane.
    std::unique_ptr<VMDetailsView> m_view;
};

TEST_F(VMDetailsViewTest, APaneShowsTheVMsOverviewFoldersAndMetadata)
{
    // Markup in the name and OS name checks the title and subtitle show them literally; the build
    // version is emptied and two folders are added, the first read-only and the second read/write.
    const VMBundle bundle = storeChanged(withSavedState(installedBundle(QStringLiteral("Build <b>Agent</b>")).id()).id(), [](VMBundle &changed) {
        changed.metadata.guestOSDisplayName = QStringLiteral("Debian <i>12</i>");
        changed.metadata.guestBuildVersion = QString();
        changed.sharedFolders = {
            VMSharedFolder{QUuid::createUuid(), QStringLiteral("Sources"), QUrl::fromLocalFile(QStringLiteral("/src")), true, std::nullopt},
            VMSharedFolder{QUuid::createUuid(), QStringLiteral("Out"), QUrl::fromLocalFile(QStringLiteral("/out")), false, std::nullopt},
        };
    });
    pane(bundle.id());

    EXPECT_EQ(text(QStringLiteral("details.title")), QStringLiteral("Build <b>Agent</b>"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("details.title"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(text(QStringLiteral("details.subtitle")), QStringLiteral("Debian <i>12</i>"));
    EXPECT_EQ(text(QStringLiteral("details.overview.Saved State")), QStringLiteral("Available"));
    EXPECT_EQ(text(QStringLiteral("details.overview.Guest Build")), QString()) << "an empty build still has its row";
    EXPECT_EQ(text(QStringLiteral("details.overview.Camera")), QStringLiteral("Not available on this host"));
    // The bundle layout rows show file names relative to the bundle.
    EXPECT_EQ(text(QStringLiteral("details.bundleLayout.Disk Image")), QStringLiteral("Disk.img"));
    EXPECT_EQ(text(QStringLiteral("details.metadata.Bundle Path")), bundle.bundleURL);
    // The storage folder is the bundle's parent directory, derived from its path.
    EXPECT_EQ(text(QStringLiteral("details.metadata.Storage Folder")).toStdString(), QFileInfo(bundle.bundleURL).path().toStdString());
    EXPECT_EQ(text(QStringLiteral("details.metadata.Saved State File")), QStringLiteral("SavedState/MachineState.bin"));

    // Names and modes are compared in the order sharedFolders lists them, so the first read-only
    // flag shows as Read Only and the second as Read/Write.
    QStringList folders;
    for (const QLabel *name : m_view->findChildren<QLabel *>(QStringLiteral("details.sharedFolder.name")))
        folders << name->text();
    QStringList modes;
    for (const QLabel *mode : m_view->findChildren<QLabel *>(QStringLiteral("details.sharedFolder.mode")))
        modes << mode->text();
    EXPECT_EQ(folders, (QStringList{QStringLiteral("Sources"), QStringLiteral("Out")}));
    EXPECT_EQ(modes, (QStringList{QStringLiteral("Read Only"), QStringLiteral("Read/Write")}));
    // With folders present the empty-list label does not exist at all.
    EXPECT_FALSE(m_view->findChild<QLabel *>(QStringLiteral("details.sharedFolders.empty")));
}

TEST_F(VMDetailsViewTest, WithoutItsVMThePaneShowsPlaceholdersAndAllowsNothing)
{
    // A fresh id that no stored bundle has, so the pane has no VM behind it.
    pane(QUuid::createUuid());
    EXPECT_EQ(text(QStringLiteral("details.subtitle")), QStringLiteral("macOS VM"));
    // All 13 buttons are listed and visible, yet none is enabled.
    EXPECT_EQ(actions(true), QStringList());
    EXPECT_EQ(actions(false).size(), 13);
    EXPECT_FALSE(find<QAction>(QStringLiteral("details.openConsole"))->isEnabled());
    // Each says why it is off.
    EXPECT_EQ(find<QAction>(QStringLiteral("details.openConsole"))->toolTip(), QStringLiteral("The selected VM is unavailable."));
    int offered = 0;
    // Counted apart from actions(), by object-name prefix over every push button, so a stray
    // enabled action outside the state list would still be caught.
    for (const QPushButton *button : m_view->findChildren<QPushButton *>()) {
        if (button->objectName().startsWith(QStringLiteral("details.action.")) && !button->isHidden()) {
            SCOPED_TRACE(button->objectName().toStdString());
            ++offered;
            EXPECT_FALSE(button->isEnabled());
            EXPECT_EQ(button->toolTip(), QStringLiteral("The selected VM is unavailable."));
        }
    }
    EXPECT_EQ(offered, 13);
    EXPECT_EQ(text(QStringLiteral("details.sharedFolders.empty")), QStringLiteral("No shared folders configured yet."));
    EXPECT_EQ(text(QStringLiteral("details.metadata.Bundle Path")), QStringLiteral("Unavailable"));
    EXPECT_EQ(text(QStringLiteral("details.metadata.Created")), QStringLiteral("Unknown"));
    // Without a VM there is no saved state, so its row is missing rather than empty.
    EXPECT_FALSE(m_view->findChild<QLabel *>(QStringLiteral("details.metadata.Saved State File")));
    EXPECT_EQ(text(QStringLiteral("details.bundleLayout.Hardware Model")), QStringLiteral("HardwareModel.bin"));

    find<QAction>(QStringLiteral("details.reveal"))->trigger();
    // Reveal with no VM hands nothing to the file viewer.
    EXPECT_TRUE(m_viewer.revealed.isEmpty());
}

TEST_F(VMDetailsViewTest, TheButtonsFollowTheVMsRunStateAndSavedState)
{
    const VMBundle bundle = installedBundle();
    // The guest's system is on its disk: the actions of an installed system apply.
    QFile disk(bundle.layout().diskImageURL());
    ASSERT_TRUE(disk.open(QIODevice::ReadWrite));
    // Opening with ReadWrite keeps the file rather than truncating it; 64 KiB of data is written
    // over its start.
    ASSERT_EQ(disk.write(QByteArray(65536, 's')), 65536);
    disk.close();
    VMDetailsView &view = pane(bundle.id());
    const auto keys = [](std::initializer_list<const char *> names) {
        QStringList list;
        for (const char *name : names)
            list << QString::fromLatin1(name);
        return list;
    };
    // Stopped with no saved state, nine actions are on, listed in the order of the view model's
    // states.
    EXPECT_EQ(actions(true), keys({"start", "expandDisk", "settings", "diskGuide", "guestTools", "clone", "exportVM", "saveAsTemplate", "deleteVM"}));

    waitForOutcome(view.viewModel().start()).get();
    settle();
    // While running, settings, disk expansion, clone, export and delete go off, and the settings
    // tooltip says why.
    EXPECT_EQ(actions(true), keys({"pause", "saveState", "stop", "diskGuide", "guestTools", "saveAsTemplate"}));
    EXPECT_EQ(button(QStringLiteral("settings"))->toolTip(), QStringLiteral("Stop the VM before changing VM settings."));

    waitForOutcome(view.viewModel().pause()).get();
    settle();
    EXPECT_EQ(actions(true), keys({"resume", "saveState", "stop", "diskGuide", "guestTools", "saveAsTemplate"}));

    waitForOutcome(view.viewModel().stop()).get();
    settle();
    // The grid places are recorded with the VM stopped and no saved state.
    const QMap<QString, QPoint> placesBefore = gridPlaces();
    // withSavedState adds the saved-state file; settle lets the pane pick the change up.
    withSavedState(bundle.id());
    settle();
    // 15 is the earlier 13 plus Resume Saved State and Discard Saved State.
    EXPECT_EQ(actions(false).size(), 15);
    EXPECT_EQ(actions(true),
              keys({"start", "diskGuide", "guestTools", "clone", "exportVM", "saveAsTemplate", "deleteVM", "resumeSavedState", "discardSavedState"}));
    // The saved state's buttons take places of their own: a click where Stop was never lands on another action.
    const QMap<QString, QPoint> placesAfter = gridPlaces();
    // Every earlier button keeps its cell, so a user's habit of clicking a place still reaches the
    // same action.
    for (auto place = placesBefore.cbegin(); place != placesBefore.cend(); ++place)
        EXPECT_EQ(placesAfter.value(place.key()), place.value()) << place.key().toStdString();
    // Exactly two new cells, one for each saved-state button.
    EXPECT_EQ(placesAfter.size(), placesBefore.size() + 2);
    // The disk expansion tooltip gives the saved state as the reason it is off.
    EXPECT_EQ(button(QStringLiteral("expandDisk"))->toolTip(), QStringLiteral("Discard the saved state before changing disk capacity."));
}

TEST_F(VMDetailsViewTest, OpenConsoleAsksForTheConsoleEachTimeAndTheSheetsAreAskedFor)
{
    const VMBundle bundle = installedBundle();
    VMDetailsView &view = pane(bundle.id());
    waitForOutcome(view.viewModel().start()).get();
    settle();
    // The spy starts after the start has ended, so a zero count shows the start did not ask for a
    // console.
    QSignalSpy console(&view, &VMDetailsView::consoleRequested);
    EXPECT_EQ(console.count(), 0) << "the start's session goes to the console once";
    // With the session cleared, each trigger has to ask for the console again.
    view.viewModel().setActiveConsoleSession(nullptr);
    find<QAction>(QStringLiteral("details.openConsole"))->trigger();
    find<QAction>(QStringLiteral("details.openConsole"))->trigger();
    // Two triggers give two requests, each carrying the bundle's id.
    ASSERT_EQ(console.count(), 2);
    EXPECT_EQ(console.first().first().toUuid(), bundle.id());
    // The request alone does not set a session on the view model.
    EXPECT_EQ(view.viewModel().activeConsoleSession(), nullptr);

    find<QAction>(QStringLiteral("details.reveal"))->trigger();
    EXPECT_EQ(m_viewer.revealed, QStringList{bundle.bundleURL});

    waitForOutcome(view.viewModel().stop()).get();
    settle();
    // After the stop these actions are enabled, and each click emits its request once.
    QSignalSpy settings(&view, &VMDetailsView::settingsRequested);
    QSignalSpy exports(&view, &VMDetailsView::exportRequested);
    QSignalSpy templates(&view, &VMDetailsView::saveAsTemplateRequested);
    button(QStringLiteral("settings"))->click();
    button(QStringLiteral("exportVM"))->click();
    button(QStringLiteral("saveAsTemplate"))->click();
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(exports.count(), 1);
    EXPECT_EQ(templates.count(), 1);
}

TEST_F(VMDetailsViewTest, StartingMonitorsTheVMAndThePaneStopsItWhenItGoes)
{
    const VMBundle bundle = installedBundle();
    // The VM is started through the coordinator before any pane exists, so monitoring must begin
    // when the pane is built.
    waitForOutcome(coordinator().start(bundle.id(), false)).get();
    settle();
    pane(bundle.id());
    EXPECT_TRUE(m_performance.isMonitoring()) << "a pane for a running VM monitors it at once";
    // Destroying the pane ends the monitoring it began.
    m_view.reset();
    EXPECT_FALSE(m_performance.isMonitoring());
}

TEST_F(VMDetailsViewTest, DeleteAsksFirstAndTheBannerShowsAndDismissesFailures)
{
    const VMBundle bundle = installedBundle();
    VMDetailsView &view = pane(bundle.id());
    button(QStringLiteral("deleteVM"))->click();
    // The confirmation is a child of the view, found by its object name.
    QMessageBox *confirmation = view.findChild<QMessageBox *>(QStringLiteral("details.deleteConfirmation"));
    ASSERT_TRUE(confirmation);
    // The VM is named, with the folder that goes: two VMs may carry one name.
    EXPECT_EQ(confirmation->windowTitle(), QStringLiteral("Delete “%1”?").arg(bundle.metadata.name));
    EXPECT_EQ(confirmation->text(), QStringLiteral("This removes “%1” and its bundle from disk: %2").arg(bundle.metadata.name, bundle.bundleURL));
    // Cancel leaves the bundle in the store.
    confirmation->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_TRUE(store().bundle(bundle.id()));

    view.viewModel().setErrorMessage(QStringLiteral("Something <b>failed</b>"));
    EXPECT_TRUE(find<ErrorBannerView>(QStringLiteral("details.banner"))->isVisible());
    // Emitting dismissed directly clears the view model's message and hides the banner, as a click
    // would.
    Q_EMIT find<ErrorBannerView>(QStringLiteral("details.banner"))->dismissed();
    EXPECT_EQ(view.viewModel().errorMessage(), std::nullopt);
    EXPECT_FALSE(find<ErrorBannerView>(QStringLiteral("details.banner"))->isVisible());

    // The folder is set aside on a worker, held here at its rename: the VM stays listed until the delete has ended.
    QSemaphore reached;
    // reached tells the test the worker has got to the rename; release lets the worker carry on.
    QSemaphore release;
    // exchange(false) lets only the first rename off the GUI thread be held; later renames pass
    // straight through.
    std::atomic<bool> holding = true;
    // Declared after the semaphores and the flag, it is destroyed before them, so the hook is
    // cleared before the objects it captures go, even on an early return.
    const struct HookRemoval {
        ~HookRemoval() { WriteSteps::setHook({}); }
    } hookRemoval;
    WriteSteps::setHook([&](WriteSteps::Step step, const QString &) {
        // Only a rename on a worker thread is held; renames on the GUI thread pass.
        if (step == WriteSteps::Step::rename && QThread::currentThread() != qApp->thread() && holding.exchange(false)) {
            reached.release();
            release.acquire();
        }
    });
    button(QStringLiteral("deleteVM"))->click();
    confirmation = view.findChild<QMessageBox *>(QStringLiteral("details.deleteConfirmation"));
    find<QPushButton>(QStringLiteral("details.deleteConfirmation.confirm"))->click();
    // Polls the count instead of acquiring, so the event loop keeps running while the worker gets
    // to the rename.
    const bool held = EventLoopWait::waitUntil([&] { return reached.available() > 0; });
    settle();
    EXPECT_TRUE(held) << "the folder was never set aside on a worker";
    EXPECT_TRUE(store().bundle(bundle.id())) << "the VM left the list before its folder was set aside";
    EXPECT_TRUE(view.viewModel().isBusy());
    release.release();
    // Releasing the worker lets the delete end; waiting for the view model's actions then shows
    // the bundle gone from the store.
    waitForActions(view.viewModel());
    EXPECT_FALSE(store().bundle(bundle.id()));
}

TEST_F(VMDetailsViewTest, AMessageComingAndGoingMovesNothingInTheColumn)
{
    const VMBundle bundle = installedBundle();
    VMDetailsView &view = pane(bundle.id());
    // Once with the column fully shown and once short enough to scroll.
    for (const int height : {1400, 600}) {
        SCOPED_TRACE(height);
        view.resize(900, height);
        settle();
        auto *scroll = find<QScrollArea>(QStringLiteral("details.scroll"));
        // Scrolled to the bottom, so the buttons sit at a scrolled position that the banner must
        // not shift.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        // Where each button is, on the screen: the pointer that rests over Stop must still be over Stop.
        const auto places = [&] {
            QList<QPoint> points;
            for (const QString &key : {QStringLiteral("start"), QStringLiteral("settings"), QStringLiteral("deleteVM")})
                points << button(key)->mapToGlobal(QPoint(0, 0));
            return points;
        };
        const QList<QPoint> before = places();
        view.viewModel().setErrorMessage(QStringLiteral("The VM could not be started.\nA second line of the reason."));
        settle();
        ASSERT_TRUE(find<ErrorBannerView>(QStringLiteral("details.banner"))->isVisible());
        EXPECT_EQ(places(), before) << "the banner came";
        view.viewModel().setErrorMessage(std::nullopt);
        settle();
        EXPECT_EQ(places(), before) << "the banner went";
    }
}

TEST_F(VMDetailsViewTest, TabReachesTheActionsFirstInTheOrderTheyRead)
{
    const VMBundle bundle = installedBundle();
    VMDetailsView &view = pane(bundle.id());
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Focus on the pane itself with the Tab reason, as the start of the tab chain.
    view.setFocus(Qt::TabFocusReason);
    QList<QWidget *> stops;
    // Twelve presses, more than the enabled actions, to see where the chain goes after them.
    for (int stop = 0; stop < 12; ++stop) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stops << QApplication::focusWidget();
    }
    QList<QWidget *> enabledActions;
    for (const VMDetailsActionState &state : VMDetailsActions::states(view.viewModel())) {
        if (state.enabled)
            enabledActions << button(VMDetailsActions::key(state.action));
    }
    ASSERT_GE(enabledActions.size(), 4);
    QStringList names;
    // The stops' names and classes are gathered only for the failure message.
    for (const QWidget *stop : std::as_const(stops))
        names << (stop ? stop->objectName() + QLatin1Char(':') + QString::fromUtf8(stop->metaObject()->className()) : QStringLiteral("none"));
    // The first stops, one per enabled action, must be those buttons in the order the view model
    // lists them.
    EXPECT_EQ(stops.mid(0, enabledActions.size()), enabledActions) << "stops: " << names.join(QStringLiteral(", ")).toStdString();
    // Nothing takes the focus without showing it: a scrolling column has nothing to show it with.
    for (const QWidget *stop : std::as_const(stops))
        EXPECT_FALSE(qobject_cast<const QAbstractScrollArea *>(stop)) << stop->objectName().toStdString();
}

TEST_F(VMDetailsViewTest, AControlTheKeyboardReachesFromAnywhereIsScrolledIntoView)
{
    VMDetailsView &view = pane(installedBundle().id());
    view.resize(900, 500);
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    settle();
    auto *scroll = find<QScrollArea>(QStringLiteral("details.scroll"));
    QScrollBar *bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the pane scrolls";
    // Scrolled to the end, Tab comes round to the first action, from outside the column or from inside it.
    for (const Qt::FocusReason reason : {Qt::TabFocusReason, Qt::BacktabFocusReason}) {
        // Scrolled to the end, so Start starts out of view.
        bar->setValue(bar->maximum());
        view.setFocus(Qt::OtherFocusReason);
        QPushButton *start = button(QStringLiteral("start"));
        // Focus given with the Tab and then the Backtab reason; either way Start must end up
        // scrolled fully into the viewport.
        start->setFocus(reason);
        ASSERT_TRUE(start->hasFocus());
        // Start's rectangle in viewport coordinates, checked against the viewport's own rectangle.
        const QRect shown(start->mapTo(scroll->viewport(), QPoint(0, 0)), start->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << shown.y() << " of " << scroll->viewport()->height();
    }
}

// The banner's Dismiss, clicked or pressed from the keyboard, goes with the banner; the focus it hands on moves nothing.
TEST_F(VMDetailsViewTest, DismissingTheBannerLeavesThePaneWhereItWas)
{
    VMDetailsView &view = pane(installedBundle().id());
    view.resize(900, 500);
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto *scroll = find<QScrollArea>(QStringLiteral("details.scroll"));
    QScrollBar *bar = scroll->verticalScrollBar();
    for (const bool byKeyboard : {false, true}) {
        SCOPED_TRACE(byKeyboard ? "by the keyboard" : "by a click");
        view.viewModel().setErrorMessage(QStringLiteral("The VM could not be started."));
        settle();
        ASSERT_GT(bar->maximum(), 0) << "the pane scrolls";
        // Scrolled to the top each round, so any scroll the dismissal causes shows as a nonzero
        // value.
        bar->setValue(0);
        auto *dismiss = find<QPushButton>(QStringLiteral("banner.dismiss"));
        if (byKeyboard) {
            // The keyboard path puts focus on Dismiss first and presses Space, as a user tabbing
            // to it would.
            dismiss->setFocus(Qt::TabFocusReason);
            QTest::keyClick(dismiss, Qt::Key_Space);
        } else {
            QTest::mouseClick(dismiss, Qt::LeftButton);
        }
        settle();
        ASSERT_FALSE(view.viewModel().errorMessage());
        // The message names the widget that holds the focus, which is where the scroll would have
        // gone.
        EXPECT_EQ(bar->value(), 0) << "the pane scrolled to "
                                   << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    }
}

TEST_F(VMDetailsViewTest, AfterStopTheKeyboardStaysInTheActionsWhereThePaneShowsThem)
{
    // Nothing is installed on the disk yet: while the VM stops, no action of the grid is on.
    const VMBundle bundle = installedBundle();
    VMDetailsView &view = pane(bundle.id());
    view.resize(900, 500);
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Started from the event loop and waited for, so the pane shows a running VM.
    outcomeFromEventLoop([&] { return view.viewModel().start(); }).get();
    waitForActions(view.viewModel());
    auto *scroll = find<QScrollArea>(QStringLiteral("details.scroll"));
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the pane scrolls";
    // The pane starts at the top, so the later check can tell it did not move.
    ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);

    const auto *actions = find<QWidget>(QStringLiteral("details.actions"));
    QPushButton *stop = button(QStringLiteral("stop"));
    ASSERT_TRUE(stop->isEnabled());
    stop->setFocus(Qt::TabFocusReason);
    // Space on the focused Stop button starts the stop as a key press would.
    QTest::keyClick(stop, Qt::Key_Space);
    // While the VM stops, the keyboard stays in the grid, out of nothing's way.
    ASSERT_TRUE(view.viewModel().isBusy() || coordinator().effectiveRuntimeState(bundle.id()) == VMRuntimeState::stopped);
    EXPECT_TRUE(QApplication::focusWidget() == actions || actions->isAncestorOf(QApplication::focusWidget()))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    waitForActions(view.viewModel());
    ASSERT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);

    // Stopped, the keyboard is on Start, which took Stop's place as the action to take, and the pane has not moved.
    EXPECT_EQ(QApplication::focusWidget(), button(QStringLiteral("start")))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
}

TEST_F(VMDetailsViewTest, StartOfAVMWithASavedStateAsksOverThePaneBeforeItDiscardsIt)
{
    const VMBundle bundle = withSavedState(installedBundle().id());
    VMDetailsView &view = pane(bundle.id());
    // Start's tooltip warns that the saved state is discarded and that the user is asked first.
    EXPECT_EQ(button(QStringLiteral("start"))->toolTip(), QStringLiteral("Start with a cold boot. The saved state is discarded; you are asked first."));
    // Looked up at each call, so it gives null once the box has been deleted.
    const auto question = [&view] { return view.findChild<QMessageBox *>(QStringLiteral("savedStateStart")); };

    QTest::mouseClick(button(QStringLiteral("start")), Qt::LeftButton);
    settle();
    QMessageBox *box = question();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), QStringLiteral("Start “Dev” afresh? Its saved state is discarded."));
    // Cancel is the default button, so Return keeps the saved state.
    EXPECT_EQ(box->defaultButton(), find<QPushButton>(QStringLiteral("savedStateStart.cancel"))) << "Return loses nothing";
    EXPECT_EQ(find<QPushButton>(QStringLiteral("savedStateStart.startAfresh"))->text(), QStringLiteral("Start Afresh"));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("savedStateStart.resume"))->text(), QStringLiteral("Resume Saved State"));
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped) << "nothing starts before the answer";

    // Cancel starts nothing and leaves the saved-state file on disk.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("savedStateStart.cancel")), Qt::LeftButton);
    waitForActions(view.viewModel());
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
    EXPECT_TRUE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
    // The box is deleted later, not at the click, so its going is waited for.
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return !question(); })) << "the answered box is deleted";

    QTest::mouseClick(button(QStringLiteral("start")), Qt::LeftButton);
    settle();
    ASSERT_TRUE(question());
    // The question's resume choice resumes the saved state instead of a cold start.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("savedStateStart.resume")), Qt::LeftButton);
    // A resumed saved state leaves the VM paused, which is the sign it was resumed.
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return coordinator().effectiveRuntimeState(bundle.id()) == VMRuntimeState::paused; }))
        << "the saved state was resumed";
    waitForActions(view.viewModel());
}

TEST_F(VMDetailsViewTest, RestoreIsOffWithItsReasonWhileTheVMRuns)
{
    const VMBundle bundle = installedBundle();
    // A Base snapshot exists before the pane is built, so the timeline has a row with a restore
    // button.
    waitForOutcome(m_operations.createSnapshot(bundle.id(), QStringLiteral("Base"), QString(), false)).get();
    VMDetailsView &view = pane(bundle.id());
    // The row's restore button shows up once the timeline has loaded, so it is waited for.
    ASSERT_TRUE(EventLoopWait::waitUntil([this] { return m_view->findChild<QToolButton *>(QStringLiteral("snapshotRow.restore")); }));
    // Looked up at each call instead of holding one pointer.
    const auto restore = [this] { return find<QToolButton>(QStringLiteral("snapshotRow.restore")); };
    ASSERT_TRUE(restore());
    EXPECT_TRUE(restore()->isEnabled());
    EXPECT_EQ(restore()->toolTip(), QStringLiteral("Restore to this snapshot"));

    // While running, restore is off and its tooltip gives the reason.
    outcomeFromEventLoop([&] { return view.viewModel().start(); }).get();
    settle();
    EXPECT_FALSE(restore()->isEnabled()) << "offered while the VM runs, then refused";
    EXPECT_EQ(restore()->toolTip(), QStringLiteral("Stop the virtual machine before restoring a snapshot."));

    outcomeFromEventLoop([&] { return view.viewModel().stop(); }).get();
    settle();
    EXPECT_TRUE(restore()->isEnabled());
    EXPECT_EQ(restore()->toolTip(), QStringLiteral("Restore to this snapshot"));
}

TEST_F(VMDetailsViewTest, ASnapshotSaysItIsDoneAndLeavesThePaneWhereItWas)
{
    const VMBundle bundle = installedBundle();
    VMDetailsView &view = pane(bundle.id());
    view.resize(900, 700);
    settle();
    auto *scroll = find<QScrollArea>(QStringLiteral("details.scroll"));
    const QWidget *timeline = view.featurePanel(VMDetailsView::FeaturePanelSlot::snapshotTimeline);
    // Scrolled so the timeline's top sits 20 pixels below the viewport's top, a place the snapshot
    // must not disturb.
    scroll->verticalScrollBar()->setValue(timeline->mapTo(scroll->widget(), QPoint()).y() - 20);
    const int place = scroll->verticalScrollBar()->value();
    // A positive value shows the pane really scrolled.
    ASSERT_GT(place, 0);

    // The button that was clicked keeps the focus while the sheet is open, and is turned off while the snapshot is taken.
    auto *newSnapshot = find<QPushButton>(QStringLiteral("snapshots.newSnapshot"));
    QTest::mouseClick(newSnapshot, Qt::LeftButton);
    // The clicked button keeps the focus while the sheet is open.
    ASSERT_EQ(view.window()->focusWidget(), newSnapshot);
    // Records changes of the busy flag, so the end of the snapshot can be waited for.
    QSignalSpy busy(&view.viewModel(), &VMDetailsViewModel::isBusyChanged);
    // The copy waits for the pool, so a tiny one cannot end before the check.
    BusyThreadPool pool;
    // Create is clicked while the pool is held, so the view model is still busy at the next check.
    find<QPushButton>(QStringLiteral("createSheet.create"))->click();
    ASSERT_TRUE(view.viewModel().isBusy()) << "the copy runs on a worker";
    // Released, the copy runs, and the next busy change marks its end, waited for up to the hang
    // guard.
    pool.release();
    ASSERT_TRUE(busy.wait(EventLoopWait::hangGuardMs)) << "the snapshot is taken";
    settle();

    // The pane keeps the scroll value it had before the snapshot.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), place) << "the pane kept its place";
    auto *banner = find<ErrorBannerView>(QStringLiteral("details.banner"));
    EXPECT_TRUE(banner->isVisible());
    // A completion is shown as information, not as an error.
    EXPECT_EQ(banner->kind(), MessageKind::information);
    EXPECT_TRUE(banner->message().startsWith(QStringLiteral("Created snapshot “"))) << banner->message().toStdString();
    // The banner lies outside the scroll area, so it shows wherever the user has scrolled to.
    EXPECT_FALSE(scroll->isAncestorOf(banner)) << "shown wherever the user has scrolled to";
}

/// Whether `widget` shows whole within every scroll area that holds it.
bool shownWhole(const QWidget &widget)
{
    // Each scroll area among the ancestors must have its viewport contain the widget's whole
    // rectangle; nested areas are all checked.
    for (const QWidget *ancestor = widget.parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (const auto *area = qobject_cast<const QScrollArea *>(ancestor)) {
            const QRect place(widget.mapTo(area->viewport(), QPoint()), widget.size());
            if (!area->viewport()->rect().contains(place))
                return false;
        }
    }
    // A widget clipped by no scroll area still has to be visible.
    return widget.isVisible();
}

TEST_F(VMDetailsViewTest, AfterASnapshotActionTheKeyboardIsOnWhatItMadeOrDidAndItShows)
{
    const VMBundle bundle = installedBundle();
    // A Base snapshot is made first, so Restore has a row to act on.
    waitForOutcome(m_operations.createSnapshot(bundle.id(), QStringLiteral("Base"), QString(), false)).get();
    VMDetailsView &view = pane(bundle.id());
    // 560 pixels high, so the pane scrolls and the timeline is below the fold.
    view.resize(900, 560);
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    settle();
    auto *scroll = find<QScrollArea>(QStringLiteral("details.scroll"));
    const QWidget *timeline = view.featurePanel(VMDetailsView::FeaturePanelSlot::snapshotTimeline);
    // Names the focused widget for failure messages.
    const auto focused = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing"; };
    // The row of a control is its parent widget, named after the snapshot.
    const auto rowOf = [](const QWidget *control) {
        return control && control->parentWidget() ? control->parentWidget()->objectName() : QString();
    };
    // A row's object name is the prefix followed by the snapshot's id in capitals without braces.
    const auto rowName = [](const QUuid &id) { return QStringLiteral("snapshotRow:") + id.toString(QUuid::WithoutBraces).toUpper(); };
    // The ids are read from the timeline view in the order it lists them.
    const auto snapshotIDs = [&] {
        QList<QUuid> ids;
        for (const VMSnapshot &snapshot : static_cast<const SnapshotTimelineView *>(timeline)->timeline().snapshots)
            ids << snapshot.id;
        return ids;
    };

    // A step has its name, an action that returns the id it made or acted on, and the object name
    // the focus must land on, or null if any control in the row will do.
    struct Step {
        const char *name;
        std::function<QUuid()> act;
        const char *control;
    };
    const Step steps[] = {
        {"New Snapshot",
            [&] {
                // The new id is found as the one absent before; if none is, a null id is returned
                // and the assertion after the step fails.
                const QList<QUuid> before = snapshotIDs();
                auto *newSnapshot = find<QPushButton>(QStringLiteral("snapshots.newSnapshot"));
                newSnapshot->setFocus(Qt::TabFocusReason);
                QTest::keyClick(newSnapshot, Qt::Key_Space);
                QTest::mouseClick(find<QPushButton>(QStringLiteral("createSheet.create")), Qt::LeftButton);
                waitForActions(view.viewModel());
                for (const QUuid &id : snapshotIDs()) {
                    if (!before.contains(id))
                        return id;
                }
                return QUuid();
            },
            nullptr},
        {"Restore",
            [&] {
                // Restore acts on the first listed snapshot, Base, by keyboard, and then confirms
                // the alert with a click.
                const QUuid base = snapshotIDs().first();
                auto *restore = find<QWidget>(rowName(base))->findChild<QToolButton *>(QStringLiteral("snapshotRow.restore"));
                restore->setFocus(Qt::TabFocusReason);
                QTest::keyClick(restore, Qt::Key_Space);
                settle();
                QTest::mouseClick(find<QPushButton>(QStringLiteral("snapshots.restoreAlert.confirm")), Qt::LeftButton);
                waitForActions(view.viewModel());
                return base;
            },
            "snapshotRow.restore"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // The timeline's top at the foot of the pane, as a user scrolling down first meets it.
        scroll->verticalScrollBar()->setValue(timeline->mapTo(scroll->widget(), QPoint()).y() - scroll->viewport()->height() + 120);
        const QUuid acted = step.act();
        ASSERT_FALSE(acted.isNull()) << "the action made or named a snapshot";
        // The banner comes when the action ends, so it is waited for.
        ASSERT_TRUE(EventLoopWait::waitUntil([&] { return find<ErrorBannerView>(QStringLiteral("details.banner"))->isVisible(); }));
        // The sheet or question the action asked through has gone, and the pane's window has the keyboard again, as a window
        // manager gives it back (the offscreen platform gives it to no window).
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        settle();
        QWidget *now = QApplication::focusWidget();
        ASSERT_TRUE(now) << "the keyboard is somewhere";
        // The focus has to be in the row of the snapshot just made or restored.
        EXPECT_EQ(rowOf(now), rowName(acted)) << focused();
        if (step.control)
            EXPECT_EQ(now->objectName().toStdString(), step.control);
        // That row has to be fully in view, not under the banner or scrolled away.
        EXPECT_TRUE(shownWhole(*now->parentWidget())) << "the row of " << focused() << " is out of view, under the banner or scrolled away";
        // Tab goes on from there as the rows read: from New Snapshot through every row's buttons before anything under the panel.
        int rowStops = 0;
        // Walks the focus chain from New Snapshot for as long as it stays inside the timeline,
        // counting the visible tool buttons.
        for (QWidget *stop = find<QWidget>(QStringLiteral("snapshots.newSnapshot"))->nextInFocusChain(); timeline->isAncestorOf(stop);
             stop = stop->nextInFocusChain())
            rowStops += qobject_cast<QToolButton *>(stop) && stop->isVisible() ? 1 : 0;
        // Three tool buttons per row, so the chain covers every row before leaving the timeline.
        EXPECT_EQ(rowStops, 3 * snapshotIDs().size());
        // Clears the banner so the next step's banner can be told apart.
        view.viewModel().setErrorMessage(std::nullopt);
        settle();
    }
}

TEST_F(VMDetailsViewTest, TheHeaderPillsShowTheRunStateAndWhetherAnythingIsInstalled)
{
    const VMBundle bundle = installedBundle();
    VMDetailsView &view = pane(bundle.id());
    auto *run = find<StatePill>(QStringLiteral("details.runState"));
    auto *install = find<StatePill>(QStringLiteral("details.installState"));
    // The disk image holds nothing yet, so the install pill reads Ready to Install.
    EXPECT_EQ(install->text(), QStringLiteral("Ready to Install")) << "the Linux VM's disk holds nothing yet";
    EXPECT_EQ(run->text(), QStringLiteral("Stopped"));
    EXPECT_EQ(run->symbol(), QStringLiteral("stop.circle"));
    // Each action is waited for, so the run pill has already changed when it is read.
    waitForOutcome(view.viewModel().start()).get();
    EXPECT_EQ(run->text(), QStringLiteral("Running"));
    EXPECT_EQ(run->symbol(), QStringLiteral("play.circle.fill"));
    waitForOutcome(view.viewModel().pause()).get();
    EXPECT_EQ(run->text(), QStringLiteral("Paused"));
    EXPECT_EQ(run->symbol(), QStringLiteral("pause.circle.fill"));
    waitForOutcome(view.viewModel().stop()).get();

    // The installer wrote to the disk.
    QFile disk(bundle.layout().diskImageURL());
    ASSERT_TRUE(disk.open(QIODevice::ReadWrite));
    disk.write(QByteArray(65536, 'd'));
    disk.close();
    // Asking for a new disk usage reading lets the install pill update.
    view.viewModel().refreshDiskUsage();
    // Measured on a worker.
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return install->text() == QStringLiteral("Installed"); })) << install->text().toStdString();
}

TEST_F(VMDetailsViewTest, AnExportOverAnExistingOneAsksAndEndsWhateverTheAnswer)
{
    const VMBundle bundle = installedBundle();
    VMDetailsView &view = pane(bundle.id());
    // A folder outside the bundle; the export lands in Dev.vm inside it.
    const QString folder = outside(QStringLiteral("exports"));
    const QString result = folder + QStringLiteral("/Dev.vm");
    const struct {
        const char *answer;
        bool replaced;
    } cases[] = {{"Cancel", false}, {"Replace", true}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.answer);
        // A file is written into the target so it exists before every export.
        write(result + QStringLiteral("/keep.txt"), "mine");
        // The file chooser answers the folder when the export asks for one.
        m_chooser.answers << folder;
        view.exportVM(VMExportFormat::vmBundle, {});
        QMessageBox *confirmation = nullptr;
        // The question can take a while to show, so it is waited for up to 60 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (confirmation = dialog<QMessageBox>(QStringLiteral("details.replaceConfirmation"))); }, 60000));
        EXPECT_TRUE(confirmation->text().startsWith(QStringLiteral("“Dev.vm” already exists")));
        // Clicks the button whose text matches this case's answer.
        for (QAbstractButton *choice : confirmation->buttons()) {
            if (choice->text() == QString::fromUtf8(test.answer))
                choice->click();
        }
        // The run ends: the Export action comes back and nothing is left "running".
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.exportRun().isRunning(); }, 60000));
        EXPECT_TRUE(button(QStringLiteral("exportVM"))->isEnabled());
        // After Cancel the old file stays and no disk image is written; after Replace it is the
        // other way round.
        EXPECT_EQ(QFileInfo::exists(result + QStringLiteral("/keep.txt")), !test.replaced);
        EXPECT_EQ(QFileInfo(result + QStringLiteral("/Disk.img")).isFile(), test.replaced);
        if (test.replaced) {
            // A successful export reports its path through the same message channel errors use.
            EXPECT_EQ(view.viewModel().errorMessage(), QStringLiteral("Exported to ") + result);
        }
        // Running the deferred deletes removes a box that was scheduled for deletion, so findChild
        // can show it is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(view.findChild<QMessageBox *>(QStringLiteral("details.replaceConfirmation"))) << "the answered box is deleted";
    }
}

TEST_F(VMDetailsViewTest, TheDiskSheetGrowsTheDiskAndShowsTheNewCapacity)
{
    // Made a Linux guest, so the sheet shows the disk guide after the expansion.
    const VMBundle bundle = storeChanged(installedBundle().id(), [](VMBundle &changed) { changed.metadata.guestOSType = VMGuestOSType::linux; });
    VMDetailsView &view = pane(bundle.id());
    view.openDiskExpansion();
    auto *sheet = view.findChild<DiskExpansionSheet *>(QStringLiteral("diskExpansion"));
    ASSERT_TRUE(sheet);
    const DiskExpansionPlan &plan = sheet->plan();
    // The sheet opens on the plan's initial request.
    EXPECT_DOUBLE_EQ(sheet->requestedCapacityGB(), plan.initialRequestGB());
    const QString before = view.viewModel().virtualCapacityText();
    // Typing 101 requests 101, yet the new capacity shows 104 GB and the disk grows to 104 GiB, so
    // the shown figure is not the typed one.
    sheet->findChild<QSpinBox *>(QStringLiteral("diskExpansion.field"))->setValue(101);
    EXPECT_DOUBLE_EQ(sheet->requestedCapacityGB(), 101);
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("diskExpansion.newCapacity"))->text(), QStringLiteral("104 GB"));
    waitForOutcome(sheet->applyExpansion()).get();
    const QLabel *summary = sheet->findChild<QLabel *>(QStringLiteral("diskExpansion.summary"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(view.viewModel().bundle()->metadata.diskSizeBytes, 104 * gibibyte);
    EXPECT_TRUE(summary->text().startsWith(QStringLiteral("The VM disk is now ") + view.viewModel().virtualCapacityText() + QLatin1Char('.')));
    EXPECT_FALSE(summary->text().contains(before)) << "the completion names the new capacity, not the old";
    EXPECT_TRUE(sheet->findChild<QWidget *>(QStringLiteral("diskGuide"))) << "a Linux guest gets its guide";
}

TEST_F(VMDetailsViewTest, TheDiskSheetAndTheServiceKeepTheSameFloorForEveryGuest)
{
    // Each case gives a guest type and current size with the minimum the sheet must offer, whether
    // the guest's floor sets that minimum, and the size the disk ends at.
    const struct {
        const char *what;
        std::optional<VMGuestOSType> guest;
        quint64 currentGB;
        int minimumGB;
        /// The guest's own floor sets the minimum, not the 8 GB step above the current disk.
        bool floorSetsIt;
        quint64 appliedGB;
    } cases[] = {
        {"Linux, a small disk", VMGuestOSType::linux, 8, 16, false, 16},
        {"Linux, below the others' floor", VMGuestOSType::linux, 20, 28, false, 32},
        {"Linux, a large disk", VMGuestOSType::linux, 64, 72, false, 72},
        {"macOS, a small disk", VMGuestOSType::macOS, 8, 32, true, 32},
        {"macOS, a large disk", VMGuestOSType::macOS, 64, 72, false, 72},
        {"Windows", VMGuestOSType::windows, 16, 32, true, 32},
        {"a bundle from before the kind was stored", std::nullopt, 8, 32, true, 32},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.what);
        // The current size in bytes, used for both the metadata and the disk file.
        const quint64 current = item.currentGB * gibibyte;
        const VMBundle bundle = storeChanged(installedBundle().id(), [&](VMBundle &changed) {
            changed.metadata.guestOSType = item.guest;
            changed.metadata.hardwareProfile.diskSizeBytes = current;
            // The metadata is normalized after the change, as stored bundles are.
            changed.metadata.normalize();
        });
        {
            // The allowance covers only this block, where the test itself writes a disk on the GUI
            // thread.
            const GuiThreadDiskAllowance setUp("the test gives its VM a disk of the capacity the case starts from");
            m_disks.createDisk(bundle.layout().diskImageURL(), current, current);
        }
        VMDetailsView &view = pane(bundle.id());
        view.openDiskExpansion();
        auto *sheet = view.findChild<DiskExpansionSheet *>(QStringLiteral("diskExpansion"));
        ASSERT_TRUE(sheet);
        EXPECT_DOUBLE_EQ(sheet->plan().minimumCapacityGB(), item.minimumGB);
        EXPECT_EQ(sheet->findChild<QSlider *>(QStringLiteral("diskExpansion.slider"))->minimum(), item.minimumGB);
        EXPECT_TRUE(sheet->findChild<QLabel *>(QStringLiteral("diskExpansion.range"))->text().startsWith(
            QStringLiteral("Range %1-").arg(item.minimumGB)));

        // Below the guest's floor, where the sheet offers nothing, the service refuses too.
        if (item.floorSetsIt) {
            // One MiB below the floor, so 32 GB gives 32 GiB minus 1 MiB, a size the sheet never
            // offers.
            const quint64 belowFloor = quint64(item.minimumGB) * gibibyte - (quint64(1) << 20);
            // The refusal text is collected and must name the floor.
            const QString refusal = failureText([&] { waitForOutcome(coordinator().changeDiskCapacity(bundle.id(), belowFloor)).get(); });
            EXPECT_TRUE(refusal.contains(QStringLiteral("Disk size must be at least %1 GB").arg(item.minimumGB))) << refusal.toStdString();
        }

        // The lowest capacity the sheet offers, the service takes.
        auto *field = sheet->findChild<QSpinBox *>(QStringLiteral("diskExpansion.field"));
        // Typing 1 and finishing the edit brings the field up to the minimum the sheet offers.
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("1"));
        Q_EMIT field->editingFinished();
        EXPECT_EQ(field->value(), item.minimumGB);
        waitForOutcome(sheet->applyExpansion()).get();
        EXPECT_EQ(view.viewModel().errorMessage(), std::nullopt);
        // The file ends at appliedGB; for Linux at 20 GB the sheet offers 28, yet the file reaches
        // 32.
        EXPECT_EQ(QFileInfo(bundle.layout().diskImageURL()).size(), qint64(item.appliedGB * gibibyte));
        // The sheet is closed and the bundle deleted, so the next case starts from a fresh
        // installed bundle.
        sheet->close();
        const GuiThreadDiskAllowance tidy("the test clears its library for the next case");
        store().deleteBundle(bundle.id());
    }
}

TEST_F(VMDetailsViewTest, TheDiskSheetFollowsADiskGrownWhileItIsOpen)
{
    const VMBundle bundle = installedBundle();
    VMDetailsView &view = pane(bundle.id());
    view.openDiskExpansion();
    auto *sheet = view.findChild<DiskExpansionSheet *>(QStringLiteral("diskExpansion"));
    ASSERT_TRUE(sheet);

    // Another window grows the disk while this sheet is open: the range starts from the new capacity.
    ASSERT_EQ(failureText([&] { waitForOutcome(coordinator().changeDiskCapacity(bundle.id(), 200 * gibibyte)).get(); }), QString());
    settle();
    EXPECT_DOUBLE_EQ(sheet->plan().currentCapacityGB(), 200);
    // The request becomes 216, that is 200 plus the 16 GB the added label shows.
    EXPECT_DOUBLE_EQ(sheet->requestedCapacityGB(), 216) << "the old target lies below the grown disk";
    const auto *slider = sheet->findChild<QSlider *>(QStringLiteral("diskExpansion.slider"));
    // The minimum is 208, 8 GB above the grown disk.
    EXPECT_EQ(slider->minimum(), 208);
    EXPECT_EQ(slider->maximum(), 600);
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("diskExpansion.range"))->text(), QStringLiteral("Range 208-600 GB"));
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("diskExpansion.added"))->text(), QStringLiteral("16 GB"));

    waitForOutcome(sheet->applyExpansion()).get();
    EXPECT_EQ(view.viewModel().errorMessage(), std::nullopt);
    EXPECT_EQ(view.viewModel().bundle()->metadata.diskSizeBytes, 216 * gibibyte);
}

TEST_F(VMDetailsViewTest, ATypedCapacityOutsideTheRangeIsBroughtIntoItInTheField)
{
    const VMBundle bundle = installedBundle();
    VMDetailsView &view = pane(bundle.id());
    view.openDiskExpansion();
    auto *sheet = view.findChild<DiskExpansionSheet *>(QStringLiteral("diskExpansion"));
    ASSERT_TRUE(sheet);
    const DiskExpansionPlan &plan = sheet->plan();
    // The maximum is asserted, so the first case is known to clamp to it.
    ASSERT_EQ(plan.maximumCapacityGB(), 256);
    auto *field = sheet->findChild<QSpinBox *>(QStringLiteral("diskExpansion.field"));
    const struct {
        const char *typed;
        int shown;
    } cases[] = {{"999999", 256}, {"10", int(std::ceil(plan.minimumCapacityGB()))}, {"100", 100}};
    for (const auto &[typed, shown] : cases) {
        SCOPED_TRACE(typed);
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(typed));
        Q_EMIT field->editingFinished(); // Return or leaving the field
        EXPECT_EQ(field->value(), shown);
        EXPECT_EQ(field->text(), QString::number(shown));
        EXPECT_EQ(sheet->requestedCapacityGB(), shown);
    }
    // The last value typed, 100, shows a new capacity of 104 GB.
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("diskExpansion.newCapacity"))->text(), QStringLiteral("104 GB"));
}

TEST_F(VMDetailsViewTest, ADiskTooLargeToGrowHasItsControlsDisabled)
{
    const VMBundle bundle = storeChanged(installedBundle().id(), [](VMBundle &changed) {
        // 2044 GiB leaves no room for a step up, so the sheet disables the slider and Apply but
        // keeps Cancel.
        changed.metadata.hardwareProfile.diskSizeBytes = 2044 * gibibyte;
        changed.metadata.normalize();
    });
    VMDetailsView &view = pane(bundle.id());
    view.openDiskExpansion();
    auto *sheet = view.findChild<DiskExpansionSheet *>(QStringLiteral("diskExpansion"));
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->findChild<QSlider *>(QStringLiteral("diskExpansion.slider"))->isEnabled());
    EXPECT_FALSE(sheet->findChild<QPushButton *>(QStringLiteral("diskExpansion.apply"))->isEnabled());
    EXPECT_TRUE(sheet->findChild<QPushButton *>(QStringLiteral("diskExpansion.cancel"))->isEnabled());
    // Even disabled, the slider does not show more than 2048.
    EXPECT_LE(sheet->findChild<QSlider *>(QStringLiteral("diskExpansion.slider"))->value(), 2048);
}

TEST_F(VMDetailsViewTest, TheGuestToolsGuideShowsTheGuestsMessageAsTextAndReveals)
{
    const VMBundle bundle = installedBundle();
    VMDetailsView &view = pane(bundle.id());
    // A guest response whose message is markup, to show it is displayed as plain text.
    const VMGuestAutomationResponse response{QUuid::createUuid(), false, QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC), QStringLiteral("<img src=x>")};
    // Written as a JSON file under Responses, where the view model reads guest messages.
    write(bundle.layout().automationDirectoryURL() + QStringLiteral("/Responses/A.json"), sharedJSONEncoder().encode(response));
    view.viewModel().refreshGuestAutomationStatus();
    // Waits until the view model's figures have settled, so the sheet reads the new message.
    settleFigures(view.viewModel());

    view.openGuestToolsSetup();
    QDialog *sheet = view.findChild<QDialog *>(QStringLiteral("details.guestToolsSheet"));
    ASSERT_TRUE(sheet);
    const QLabel *message = sheet->findChild<QLabel *>(QStringLiteral("guestTools.latestMessage"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral("<img src=x>"));
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("guestTools.title"))->text(), QStringLiteral("Install Kestrum Tools"));
    // Reveal prepares the folder on a worker and only then hands it to the viewer.
    sheet->findChild<QPushButton *>(QStringLiteral("guestTools.reveal"))->click();
    // The folder is prepared on a worker before it is shown.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_viewer.revealed.size() == 1; }, 60000));
    // The sheet stays open after reveal.
    EXPECT_TRUE(sheet->isVisible());

    view.openDiskGuide();
    QDialog *guide = view.findChild<QDialog *>(QStringLiteral("details.diskGuideSheet"));
    ASSERT_TRUE(guide);
    QStringList commands;
    for (const QLabel *command : guide->findChildren<QLabel *>(QStringLiteral("guide.command")))
        commands << command->text();
    // The Linux guide lists the growpart command among its commands.
    EXPECT_TRUE(commands.contains(QStringLiteral("sudo growpart /dev/vda <partitionNumber>"))) << commands.join(QLatin1Char('|')).toStdString();
}

TEST_F(VMDetailsViewTest, FeaturePanelsTakeTheirSlotsInOrder)
{
    VMDetailsView &view = pane(installedBundle().id());
    using Slot = VMDetailsView::FeaturePanelSlot;
    // The pane builds each panel over its view model.
    const struct {
        Slot slot;
        const char *panel;
    } composed[] = {{Slot::snapshotTimeline, "snapshotTimeline"}, {Slot::performanceDashboard, "performanceDashboard"}, {Slot::diskAnalytics, "diskAnalytics"},
                    {Slot::macOSUpdate, "guestUpdates"},          {Slot::fileDrop, "drop"},                            {Slot::ciRunner, "ci"},
                    {Slot::networkTopology, "networkTopology"}};
    for (const auto &test : composed) {
        SCOPED_TRACE(test.panel);
        ASSERT_TRUE(view.featurePanel(test.slot));
        EXPECT_EQ(view.featurePanel(test.slot)->objectName(), QString::fromUtf8(test.panel));
    }

    // Plain labels stand in for panels, to show insertion and ordering.
    auto *network = new QLabel(QStringLiteral("network"));
    auto *timeline = new QLabel(QStringLiteral("timeline"));
    // The network panel is inserted before the timeline, yet the column orders them by slot.
    view.insertFeaturePanel(Slot::networkTopology, network);
    view.insertFeaturePanel(Slot::snapshotTimeline, timeline);
    // Inserting null empties the slot.
    view.insertFeaturePanel(Slot::ciRunner, nullptr);
    EXPECT_EQ(view.featurePanel(Slot::snapshotTimeline), timeline);
    EXPECT_EQ(view.featurePanel(Slot::ciRunner), nullptr);
    settle();
    const QWidget *column = find(QStringLiteral("details.column"));
    // The timeline sits above the network panel and below the overview box, whatever order they
    // were inserted in.
    EXPECT_LT(timeline->mapTo(column, QPoint()).y(), network->mapTo(column, QPoint()).y());
    EXPECT_LT(find(QStringLiteral("details.overviewBox"))->mapTo(column, QPoint()).y(), timeline->mapTo(column, QPoint()).y());
}

TEST_F(VMDetailsViewTest, EachPanelsFailuresReachThePanesBannerAndTheToolbarReveals)
{
    const VMBundle bundle = installedBundle();
    VMDetailsView &view = pane(bundle.id());
    // The private networks have a view model of their own; a network that cannot be stored is shown in the pane's one banner.
    const QString folder = QFileInfo(m_networks.storeURL()).absolutePath();
    // The networks folder is replaced by a file of the same path, so storing a network fails.
    QDir(folder).removeRecursively();
    write(folder, "a file where the folder should be");
    view.findChild<QPushButton *>(QStringLiteral("network.newNetwork"))->click();
    view.findChild<QPushButton *>(QStringLiteral("networkSheet.create"))->click();
    // The failure happens on a worker, so it is waited for up to 60 seconds, and it reaches the
    // pane's one banner.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.viewModel().errorMessage().has_value(); }, 60000)) << "the write fails on a worker";
    EXPECT_TRUE(find<ErrorBannerView>(QStringLiteral("details.banner"))->isVisible());
    // Removing the file restores the path for what follows.
    EXPECT_TRUE(QFile::remove(folder));

    // The toolbar's Reveal hands the bundle's path to the file viewer.
    find<QAction>(QStringLiteral("details.reveal"))->trigger();
    EXPECT_EQ(m_viewer.revealed, QStringList{bundle.bundleURL});
}

} // namespace

namespace {

TEST_F(VMDetailsViewTest, AWindowsGuestsConsoleIsAskedForWithoutASession)
{
    // A Windows guest, whose console is asked for without a session.
    const VMBundle windows =
        storeChanged(installedBundle(QStringLiteral("Windows")).id(), [](VMBundle &changed) { changed.metadata.guestOSType = VMGuestOSType::windows; });
    VMDetailsView &view = pane(windows.id());
    QSignalSpy console(&view, &VMDetailsView::consoleRequested);
    // One trigger gives one request and no error, even though no session is running.
    find<QAction>(QStringLiteral("details.openConsole"))->trigger();
    EXPECT_EQ(console.count(), 1);
    EXPECT_EQ(view.viewModel().errorMessage(), std::nullopt);
    // The disk guide and guest tools are off for a Windows guest.
    EXPECT_FALSE(button(QStringLiteral("diskGuide"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("guestTools"))->isEnabled());
}

} // namespace
