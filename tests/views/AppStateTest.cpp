// SPDX-License-Identifier: MIT
#include "AppStateFixture.h"
#include "BackgroundWork.h"
#include "BusyThreadPool.h"
#include "ConsoleWindow.h"
#include "CreateVMWizardViewModel.h"
#include "DetailsPanelWiring.h"
#include "FileDropTransferView.h"
#include "FileDropTransferViewModel.h"
#include "LibraryView.h"
#include "LibraryViewModel.h"
#include "MainWindow.h"
#include "QEMUConsoleView.h"
#include "SnapshotTimelineView.h"
#include "VMConsoleView.h"
#include "VMConsoleWindowManager.h"
#include "VMDetailsView.h"
#include "VMNetworkTopologyService.h"
#include "VMNetworkTopologyView.h"

#include "TaskOutcome.h"
#include "EventLoopWait.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "ScriptedVirtualMachine.h"
#include "VMConsoleViewModel.h"
#include "VMDetailsPaneModels.h"
#include "VirtualMachineSession.h"
#include "VirtualMachineSessionTable.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Adds a way to give a VM a running session without going through a start.
class AppStateTest : public AppStateFixture
{
protected:
    /// Puts a new session of the VM into the coordinator's table (as a start does), its machine running; the table keeps it.
    VirtualMachineSession *insertRunningSession(const VMBundle &bundle)
    {
        // A default configuration is given to both the machine and the session, so the two agree
        // on it.
        VirtualMachineConfiguration configuration;
        auto machine = std::make_unique<ScriptedVirtualMachine>(configuration);
        // Sets the scripted machine to running directly, so no scripted answer for a start is
        // needed.
        machine->forceState(VirtualMachine::State::running);
        // Prefers the store's current copy of the bundle, so fields stored after addBundle, such
        // as a running runtime state, reach the session. It falls back to the given bundle if the
        // store does not know the VM.
        auto session = std::make_shared<VirtualMachineSession>(m_state->vmStore().bundle(bundle.id()).value_or(bundle), configuration, std::move(machine),
                                                               QStringList(), m_state->sharedFolderService(), m_state->loggingService());
        session->setRuntimeState(VMRuntimeState::running);
        // From here on the coordinator's table holds the only shared_ptr. The raw pointer returned
        // stays valid while the table keeps the session, for example until a later insert for the
        // same VM replaces it.
        m_state->coordinator().sessions().insert(session);
        return session.get();
    }
};

/**
 * A disk that stops answering: as many looks as the application could hand its workers, each handed as the
 * application hands its disk work, all waiting until answer(). Should the test itself wait for the looks, nothing
 * would answer: a guard answers after the hang guard and says so (answeredByGuard()).
 */
class UnansweringDisk
{
public:
    // Starts `looks` tasks through BackgroundWork, each blocked in look() until the answer
    // semaphore gets a permit. The guard thread waits up to hangGuardMs for answer() to be called.
    // If it is not, the guard flags answeredByGuard and releases a permit itself, so the workers
    // are never stuck beyond the hang guard.
    explicit UnansweringDisk(int looks)
    {
        for (int index = 0; index < looks; ++index)
            m_looks.push_back(BackgroundWork::run(&UnansweringDisk::look, m_state));
        // The guard captures its own copy of the shared state, so the semaphores stay alive while
        // it waits.
        m_guard = std::thread([state = m_state] {
            if (!state->answeredByTest.tryAcquire(1, EventLoopWait::hangGuardMs)) {
                state->answeredByGuard = true;
                state->answer.release();
            }
        });
    }
    UnansweringDisk(const UnansweringDisk &) = delete;
    UnansweringDisk &operator=(const UnansweringDisk &) = delete;
    // Order matters here. answer() first frees the guard's wait, so the join returns at once
    // rather than after the hang guard. Only then is each look awaited, and every look ends
    // because the permit is passed along the chain.
    ~UnansweringDisk()
    {
        answer();
        m_guard.join();
        for (QCoro::Task<> &look : m_looks)
            waitForOutcome(std::move(look)).get();
    }

    // std::exchange makes every call after the first a no-op, so the destructor's call after the
    // test's own adds no second permit. Releasing answeredByTest first lets the guard's tryAcquire
    // succeed, so the guard does not report itself.
    void answer()
    {
        if (std::exchange(m_answered, true))
            return;
        m_state->answeredByTest.release();
        m_state->answer.release();
    }
    // True only when the hang guard ran out before answer() was called. In that case something on
    // the test's own thread waited for the looks.
    bool answeredByGuard() const { return m_state->answeredByGuard; }

private:
    // Shared by the looks, the guard thread and this object.
    struct State {
        QSemaphore answer;
        QSemaphore answeredByTest;
        // Atomic because the guard thread writes it and the test's thread reads it.
        std::atomic<bool> answeredByGuard = false;
    };
    /// Waits for the disk's answer, then passes it on to the next look.
    static void look(std::shared_ptr<State> state)
    {
        state->answer.acquire();
        state->answer.release();
    }

    // Shared ownership lets the worker tasks and the guard thread hold the state independently of
    // this object's lifetime.
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::vector<QCoro::Task<>> m_looks;
    // Joined in the destructor after answer(), never left running.
    std::thread m_guard;
    bool m_answered = false;
};

} // namespace

// With the library's disk not answering, every worker the application handed a look or a write to waits on it. The
// window still paints: Qt's raster engine spreads its large fills over a pool of its own and waits for them, and
// that pool must not be the one the disk holds.
TEST_F(AppStateTest, TheWindowPaintsWhileEveryDiskWorkerWaitsOnADiskThatDoesNotAnswer)
{
    addBundle(QStringLiteral("Dev"), VMGuestOSType::linux);
    MainWindow window(*m_state);
    window.resize(1920, 1080);
    window.show();
    settle();

    // At least 32 looks, or four per ideal thread when that is more, so the workers are meant to
    // be filled. For example, 6 ideal threads give max(32, 24) = 32, and 16 give 64.
    UnansweringDisk disk(std::max(32, QThread::idealThreadCount() * 4));
    // repaint() paints at once and grab() renders the window again. If either waited on the held
    // workers, it would resume only after the guard had released them, and answeredByGuard would
    // be true.
    window.repaint();
    const QImage shown = window.grab().toImage();
    EXPECT_FALSE(disk.answeredByGuard()) << "the window's painting waited for the workers that wait on the disk";
    // The grabbed image is in device pixels, so the expected size is scaled by the image's own
    // ratio.
    EXPECT_EQ(shown.size(), QSize(1920, 1080) * shown.devicePixelRatio());
    // The test answers before the destructor does, so the guard sees the test's answer rather than
    // timing out.
    disk.answer();
}

TEST_F(AppStateTest, GuestFoldersArePreparedForEveryVMAndToolsStagedOnlyForLinux)
{
    const VMBundle mac = addBundle(QStringLiteral("Mac"), VMGuestOSType::macOS);
    const VMBundle linux = addBundle(QStringLiteral("Linux"), VMGuestOSType::linux);
    const VMBundle windows = addBundle(QStringLiteral("Windows"), VMGuestOSType::windows);
    // A VM whose automation folder is a file cannot be prepared; the others still are.
    const VMBundle blocked = addBundle(QStringLiteral("Blocked"), VMGuestOSType::linux);
    {
        // Creates an empty file where the Automation folder would go. The preparation can then not
        // make that folder for this VM.
        QFile file(blocked.bundleURL + QStringLiteral("/Automation"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Reloads the library from disk before the preparation walks it.
    waitForOutcome(m_state->vmStore().reload()).get();
    waitForOutcome(m_state->prepareGuestFoldersForAllBundles()).get();

    for (const VMBundle &bundle : {mac, linux, windows})
        EXPECT_TRUE(QFileInfo(bundle.bundleURL + QStringLiteral("/Automation")).isDir()) << bundle.metadata.name.toStdString();
    // A VM counts as staged when its Automation folder holds any file with "linux" in its name.
    const auto staged = [](const VMBundle &bundle) {
        return !QDir(bundle.bundleURL + QStringLiteral("/Automation")).entryList({QStringLiteral("*linux*")}, QDir::Files).isEmpty();
    };
    EXPECT_TRUE(staged(linux));
    EXPECT_FALSE(staged(mac));
    EXPECT_FALSE(staged(windows));
    // The blocking file is left in place; the preparation neither removes nor replaces it.
    EXPECT_TRUE(QFileInfo(blocked.bundleURL + QStringLiteral("/Automation")).isFile());
}

TEST_F(AppStateTest, AVMDeletedWhileThePreparationYieldsIsNotMadeAgain)
{
    addBundle(QStringLiteral("First"), VMGuestOSType::linux);
    addBundle(QStringLiteral("Second"), VMGuestOSType::linux);
    waitForOutcome(m_state->vmStore().reload()).get();
    ASSERT_EQ(m_state->vmStore().bundles().size(), 2);
    // The VM the preparation has not reached when it yields. The comment below has it finish the
    // first VM before yielding.
    const VMBundle later = m_state->vmStore().bundles().last();

    // The preparation has done the first VM and yields; the user deletes the other one meanwhile.
    QCoro::Task<> preparation = m_state->prepareGuestFoldersForAllBundles();
    {
        const GuiThreadDiskAllowance setUp("the test deletes the VM at once, between two steps of the preparation");
        // deleteVM removes the folder before this block ends, as the assertion after it checks. It
        // therefore runs while the preparation task is suspended.
        m_state->coordinator().deleteVM(later.id());
    }
    ASSERT_FALSE(QFileInfo::exists(later.bundleURL));
    waitForOutcome(std::move(preparation)).get();

    EXPECT_FALSE(QFileInfo::exists(later.bundleURL)) << "an empty bundle folder was made again";
    // The VM prepared before the deletion keeps its folder.
    EXPECT_TRUE(QFileInfo(m_state->vmStore().bundles().first().layout().automationDirectoryURL()).isDir());
}

TEST_F(AppStateTest, ViewModelsShareTheStateServices)
{
    const VMBundle bundle = addBundle(QStringLiteral("Mac"), VMGuestOSType::macOS);
    EXPECT_EQ(&m_state->libraryViewModel().store(), &m_state->vmStore());
    // Two calls give two separate details view models. The only difference the test looks for is
    // identity; both use the state's services.
    const std::unique_ptr<VMDetailsViewModel> first = m_state->makeDetailsViewModels(bundle.id(), m_state->fileChooser()).details;
    const std::unique_ptr<VMDetailsViewModel> second = m_state->makeDetailsViewModels(bundle.id(), m_state->fileChooser()).details;
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->bundleID(), bundle.id());
    // Lets the store's first delivery reach the second model before its bundle is read.
    QCoreApplication::processEvents();
    ASSERT_TRUE(second->bundle());
    EXPECT_EQ(second->bundle()->metadata.name, QStringLiteral("Mac"));
    // The coordinator is the state's: it knows the VM from the state's store.
    EXPECT_EQ(m_state->coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
}

TEST_F(AppStateTest, AConsoleClosesOnlyItsOwnWindowAndLeavesTheVMRunning)
{
    QList<std::shared_ptr<VirtualMachineSession>> sessions;
    for (const QString &name : {QStringLiteral("First"), QStringLiteral("Second")}) {
        const VMBundle bundle = addBundle(name, VMGuestOSType::linux);
        VirtualMachineConfiguration configuration;
        // Each VM gets a session in the coordinator's table and a console window whose content is
        // a bare QWidget. The test holds its own reference to each session.
        auto session = std::make_shared<VirtualMachineSession>(bundle, configuration, std::make_unique<ScriptedVirtualMachine>(configuration),
                                                               QStringList(), m_state->sharedFolderService(), m_state->loggingService());
        session->setRuntimeState(VMRuntimeState::running);
        m_state->coordinator().sessions().insert(session);
        m_state->consoleWindowManager().openConsole(*session, new QWidget);
        sessions << session;
    }
    ASSERT_EQ(m_state->consoleWindowManager().windowCount(), 2);
    const std::unique_ptr<VMConsoleViewModel> console = m_state->makeConsoleViewModel(sessions.first());
    // Closing from the first console's view model must affect that window only. The VM still
    // counts as running afterwards, because a close is not a stop.
    console->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_state->consoleWindowManager().windowCount(), 1);
    EXPECT_FALSE(m_state->consoleWindowManager().window(sessions.first()->bundle().metadata.id));
    EXPECT_TRUE(m_state->consoleWindowManager().window(sessions.last()->bundle().metadata.id));
    EXPECT_EQ(m_state->coordinator().effectiveRuntimeState(sessions.first()->bundle().metadata.id), VMRuntimeState::running);
}

TEST_F(AppStateTest, OpenConsoleShowsTheLiveConsoleOfASessionOrOfAWindowsVMsQEMU)
{
    const VMBundle linux = addBundle(QStringLiteral("Linux"), VMGuestOSType::linux);
    VirtualMachineConfiguration configuration;
    m_state->coordinator().sessions().insert(std::make_shared<VirtualMachineSession>(
        linux, configuration, std::make_unique<ScriptedVirtualMachine>(configuration), QStringList(), m_state->sharedFolderService(),
        m_state->loggingService()));
    const VMBundle windows = addBundle(QStringLiteral("Windows"), VMGuestOSType::windows, Install::withDisk);
    MainWindow window(*m_state);

    window.openConsole(linux.id());
    window.openConsole(windows.id());
    // Opening a VM that already has a console does not add a window, as the count of two below
    // shows.
    window.openConsole(linux.id()); // raises the one window again
    VMConsoleWindowManager &consoles = m_state->consoleWindowManager();
    ASSERT_EQ(consoles.windowCount(), 2);
    EXPECT_TRUE(qobject_cast<VMConsoleView *>(consoles.window(linux.id())->content()));
    EXPECT_TRUE(qobject_cast<QEMUConsoleView *>(consoles.window(windows.id())->content()));
    EXPECT_EQ(consoles.window(windows.id())->windowTitle(), QStringLiteral("Windows Console"));
    // The Windows console is opened without any session.
    EXPECT_FALSE(consoles.window(windows.id())->session());

    window.openConsole(QUuid::createUuid()); // a VM the library does not hold opens nothing
    EXPECT_EQ(consoles.windowCount(), 2);
}

TEST_F(AppStateTest, AConsoleAskedForAVMWithoutASessionOpensOnceTheSessionIsBuiltOnAWorker)
{
    VMBundle linux = addBundle(QStringLiteral("Linux"), VMGuestOSType::linux, Install::withDisk);
    // Gives the VM a complete hardware profile and stores it before anything builds a
    // configuration from it.
    linux.metadata.hardwareProfile = VMHardwareProfile{2, 4ULL << 30, 64ULL << 30, 1280, 800, 80};
    storeBundle(linux);
    MainWindow window(*m_state);
    VMConsoleWindowManager &consoles = m_state->consoleWindowManager();

    // As the library's menu asks for it: the new session's configuration reads and writes the bundle's files.
    runFromEventLoop([&] { window.openConsole(linux.id()); });
    // The console appears only after the session has been built on a worker, so the test polls.
    // The hang guard ends the wait if it never appears.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return consoles.window(linux.id()) != nullptr; })) << "no console opened";
    EXPECT_TRUE(qobject_cast<VMConsoleView *>(consoles.window(linux.id())->content()));
    EXPECT_TRUE(m_state->coordinator().sessions().session(linux.id()));
}

TEST_F(AppStateTest, ConsolesOpenClearOfEachOtherAndCloseWhenTheirVMLeavesTheLibraryUnlessItRuns)
{
    VirtualMachineConfiguration configuration;
    QList<VMBundle> bundles;
    for (const QString &name : {QStringLiteral("Deleted"), QStringLiteral("Running"), QStringLiteral("Kept")}) {
        bundles << addBundle(name, VMGuestOSType::linux);
        m_state->coordinator().sessions().insert(std::make_shared<VirtualMachineSession>(
            bundles.last(), configuration, std::make_unique<ScriptedVirtualMachine>(configuration), QStringList(),
            m_state->sharedFolderService(), m_state->loggingService()));
    }
    // Only "Running" is put into the running state. The other two sessions keep their initial
    // state.
    const VMBundle &deleted = bundles[0], &running = bundles[1], &kept = bundles[2];
    m_state->coordinator().sessions().session(running.id())->setRuntimeState(VMRuntimeState::running);
    MainWindow window(*m_state);
    VMConsoleWindowManager &consoles = m_state->consoleWindowManager();
    for (const VMBundle &bundle : bundles)
        window.openConsole(bundle.id());
    ASSERT_EQ(consoles.windowCount(), 3);
    // A set of the three top-left corners has three members only if no two windows opened at the
    // same place.
    const QSet<QPoint> corners{consoles.window(deleted.id())->pos(), consoles.window(running.id())->pos(), consoles.window(kept.id())->pos()};
    EXPECT_EQ(corners.size(), 3) << "a console opened over another";

    // Deletes from the event loop as the library's Delete does, and waits for the deletion to end.
    outcomeFromEventLoop([&] { return m_state->coordinator().deleteVMAsync(deleted.id()); }).get();
    // A VM that still runs keeps its console even when its bundle leaves the list, as an unplugged disk makes it.
    QDir(running.bundleURL).removeRecursively();
    waitForOutcome(m_state->vmStore().forgetVanishedBundle(running.id())).get();
    ASSERT_FALSE(m_state->vmStore().bundle(running.id()));
    // Lets the store's changed list reach the console manager before the windows are checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(consoles.window(deleted.id())) << "the console of a deleted VM stayed open";
    EXPECT_TRUE(consoles.window(running.id()));
    EXPECT_TRUE(consoles.window(kept.id()));
}

TEST_F(AppStateTest, RestoringASnapshotOfARunningVMIsRefusedBeforeTheQuestion)
{
    const VMBundle bundle = addBundle(QStringLiteral("Linux"), VMGuestOSType::linux);
    // The VM was added without a disk, so a 1 MiB image is written first for the snapshot to be
    // taken from. It is taken while no session exists.
    QFile disk(bundle.layout().diskImageURL());
    ASSERT_TRUE(disk.open(QIODevice::WriteOnly) && disk.resize(qint64(1) << 20));
    disk.close();
    waitForOutcome(m_state->bundleOperations().createSnapshot(bundle.id(), QStringLiteral("Base"), QString(), false)).get();
    VirtualMachineConfiguration configuration;
    auto session = std::make_shared<VirtualMachineSession>(bundle, configuration, std::make_unique<ScriptedVirtualMachine>(configuration),
                                                           QStringList(), m_state->sharedFolderService(), m_state->loggingService());
    session->setRuntimeState(VMRuntimeState::running);
    m_state->coordinator().sessions().insert(session);
    VMDetailsPaneModels models = m_state->makeDetailsViewModels(bundle.id(), m_state->fileChooser());
    QCoreApplication::processEvents();
    SnapshotTimelineView timeline;
    DetailsPanelWiring::bind(timeline, *models.snapshotTimeline);
    timeline.show();
    // The pane's timeline is read on a worker.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return timeline.timeline().snapshots.size() == 1; }));
    QSignalSpy failures(models.snapshotTimeline.get(), &SnapshotTimelineViewModel::failed);

    // Each row's object name is "snapshotRow:" followed by the snapshot's UUID, without braces and
    // in upper case.
    const QString row = QStringLiteral("snapshotRow:") + timeline.timeline().snapshots.first().id.toString(QUuid::WithoutBraces).toUpper();
    // Offered off with the refusal as its reason; a press that comes through anyway is refused before the question.
    QToolButton *restore = timeline.findChild<QWidget *>(row)->findChild<QToolButton *>(QStringLiteral("snapshotRow.restore"));
    EXPECT_FALSE(restore->isEnabled());
    EXPECT_EQ(restore->toolTip(), QStringLiteral("Stop the virtual machine before restoring a snapshot."));
    // click() on a disabled button does nothing. Emitting clicked directly stands in for a press
    // that gets through anyway, so the refusal in the view model is what gets checked.
    Q_EMIT restore->clicked();
    EXPECT_FALSE(timeline.findChild<QMessageBox *>(QStringLiteral("snapshots.restoreAlert"))) << "it asked before it refused";
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.first().first().toString(), QStringLiteral("This action cannot be completed: Stop the virtual machine before restoring a snapshot."));
}

TEST_F(AppStateTest, EachWizardIsANewOneBoundToTheHost)
{
    const std::shared_ptr<CreateVMWizardViewModel> first = m_state->makeCreateWizardViewModel();
    const std::shared_ptr<CreateVMWizardViewModel> second = m_state->makeCreateWizardViewModel();
    ASSERT_TRUE(first && second);
    // Distinct pointers and distinct ids: the factory never hands back an earlier wizard.
    EXPECT_NE(first, second);
    EXPECT_NE(first->id(), second->id());
}

TEST_F(AppStateTest, TheWizardLooksAtTheHostOnWorkersAsTheWindowOpensIt)
{
    // Creates the library folder so the wizard's storage folder check can find it.
    ASSERT_TRUE(QDir().mkpath(m_state->vmStore().rootURL()));
    std::shared_ptr<CreateVMWizardViewModel> wizard;
    runFromEventLoop([&] { wizard = m_state->makeCreateWizardViewModel(); }); // as New VM does
    // Waits until the storage check has ended and the missing host packages are known. The
    // optional counts as true only once the worker has filled it.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return !wizard->isCheckingStorageFolder() && wizard->missingWindowsHostPackages(); }));
    QStringList missing;
    {
        const GuiThreadDiskAllowance worker("the test asks the QEMU engine itself, as the wizard's worker does");
        // Asks the engine the same question on the test's own thread, so that answer serves as the
        // reference for the wizard's.
        missing = m_state->qemuEngine().missingHostPackages();
    }
    EXPECT_EQ(wizard->missingWindowsHostPackages(), missing);
    EXPECT_TRUE(wizard->canAdvance()) << wizard->advanceBlockReason().value_or(QString()).toStdString();
}

TEST_F(AppStateTest, FeaturePanelsDriveTheDetailsViewModelAndShowItsAnswers)
{
    const VMBundle bundle = addBundle(QStringLiteral("Linux"), VMGuestOSType::linux);
    QFile disk(bundle.layout().diskImageURL());
    // A 1 GiB disk gives the snapshot copy something to copy while the pool is held.
    ASSERT_TRUE(disk.open(QIODevice::WriteOnly) && disk.resize(qint64(1) << 30));
    disk.close();
    VMDetailsPaneModels models = m_state->makeDetailsViewModels(bundle.id(), m_state->fileChooser());
    const std::unique_ptr<VMDetailsViewModel> &model = models.details;
    QCoreApplication::processEvents();

    SnapshotTimelineView timeline;
    DetailsPanelWiring::bind(timeline, *models.snapshotTimeline);
    QSignalSpy timelineFailures(models.snapshotTimeline.get(), &SnapshotTimelineViewModel::failed);
    QSignalSpy running(models.snapshotTimeline.get(), &SnapshotTimelineViewModel::isOperationRunningChanged);
    {
        // The copy waits for the pool, so the button is seen while the snapshot is surely being taken.
        BusyThreadPool busy;
        timeline.findChild<QPushButton *>(QStringLiteral("snapshots.newSnapshot"))->click();
        timeline.findChild<QPushButton *>(QStringLiteral("createSheet.create"))->click();
        EXPECT_TRUE(models.snapshotTimeline->isOperationRunning());
        EXPECT_FALSE(timeline.findChild<QPushButton *>(QStringLiteral("snapshots.newSnapshot"))->isEnabled()) << "off while the copy runs";
    }
    // Each wait returns on one change of the running flag, and the loop checks again. A flag that
    // changes more than once is followed to its end, and each wait is bounded by the hang guard.
    while (models.snapshotTimeline->isOperationRunning())
        ASSERT_TRUE(running.wait(EventLoopWait::hangGuardMs)) << "the snapshot ends";
    ASSERT_EQ(model->errorMessage(), QStringLiteral("Created snapshot “Snapshot 1”"));
    EXPECT_EQ(model->messageKind(), MessageKind::information);
    ASSERT_EQ(timelineFailures.count(), 0);
    ASSERT_EQ(timeline.timeline().snapshots.size(), 1);
    EXPECT_EQ(timeline.timeline().snapshots.first().name, QStringLiteral("Snapshot 1"));
    EXPECT_TRUE(timeline.findChild<QPushButton *>(QStringLiteral("snapshots.newSnapshot"))->isEnabled());

    VMNetworkTopologyView network;
    DetailsPanelWiring::bind(network, *models.networkTopology);
    network.findChild<QPushButton *>(QStringLiteral("network.newNetwork"))->click();
    network.findChild<QPushButton *>(QStringLiteral("networkSheet.create"))->click();
    ASSERT_EQ(m_state->networkTopologyService().privateNetworks().size(), 1);
    const QUuid id = m_state->networkTopologyService().privateNetworks().first().id;
    // A card's object name is "networkCard:" followed by the network's UUID, without braces and in
    // upper case.
    const QString card = QStringLiteral("networkCard:") + id.toString(QUuid::WithoutBraces).toUpper();
    ASSERT_NE(network.findChild<QWidget *>(card), nullptr);
    network.findChild<QWidget *>(card)->findChild<QToolButton *>(QStringLiteral("networkCard.delete"))->click();
    // The network leaves the panel once its removal is stored, on a worker.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !models.networkTopology->isSaving(); }, 60000));
    EXPECT_EQ(network.findChild<QWidget *>(card), nullptr);
    EXPECT_TRUE(m_state->networkTopologyService().privateNetworks().isEmpty());
}

TEST_F(AppStateTest, ADroppedItemThatCannotBeCopiedSaysWhyInThePanesBanner)
{
    VMBundle bundle = addBundle(QStringLiteral("Linux"), VMGuestOSType::linux);
    const QString share = m_home.path() + QStringLiteral("/Share");
    ASSERT_TRUE(QDir().mkpath(share));
    // The shared folder points at a real directory in the home, so the drop gets as far as
    // copying.
    bundle.sharedFolders = {VMSharedFolder{QUuid::createUuid(), QStringLiteral("Share"), QUrl::fromLocalFile(share), false, std::nullopt}};
    storeBundle(bundle);
    MainWindow window(*m_state);
    m_state->libraryViewModel().setSelectedBundleID(bundle.id());
    // Lets the selection reach the library view, which puts this VM's details pane in place.
    QCoreApplication::processEvents();
    auto *details = qobject_cast<VMDetailsView *>(window.libraryView().detailsView());
    ASSERT_NE(details, nullptr);
    auto *drop = details->findChild<FileDropTransferView *>(QStringLiteral("drop"));
    ASSERT_NE(drop, nullptr);

    // The dropped file does not exist, so the copy fails. The failure must then reach the details
    // view model as its message.
    EXPECT_TRUE(waitForOutcome(drop->viewModel().drop({m_home.path() + QStringLiteral("/gone.txt")})).get());
    ASSERT_TRUE(details->viewModel().errorMessage());
    EXPECT_TRUE(details->viewModel().errorMessage()->startsWith(QStringLiteral("“gone.txt” could not be copied to the shared folder.")))
        << details->viewModel().errorMessage()->toStdString();
    const auto *banner = details->findChild<QWidget *>(QStringLiteral("details.banner"));
    ASSERT_NE(banner, nullptr);
    // The banner shows the model's message word for word.
    EXPECT_EQ(banner->findChild<QLabel *>(QStringLiteral("banner.message"))->text(), *details->viewModel().errorMessage());
}

TEST_F(AppStateTest, AConsoleWindowMovesWithItsConsoleToTheSessionThatReplacedTheOldOne)
{
    const VMBundle bundle = addBundle(QStringLiteral("Linux"), VMGuestOSType::linux);
    insertRunningSession(bundle);
    MainWindow window(*m_state);
    window.openConsole(bundle.id());
    ConsoleWindow *console = m_state->consoleWindowManager().window(bundle.id());
    ASSERT_TRUE(console);
    // Activating the console hands its session to the clipboard sync. settle() lets that handover
    // run before it is checked.
    QApplication::setActiveWindow(console);
    settle();
    const VMClipboardSyncService &sync = m_state->clipboardSyncService();
    ASSERT_TRUE(sync.activeSession());
    ASSERT_EQ(sync.activeSession(), console->session());

    // After an error stop or a settings change the coordinator drops the session, and Start in this console runs a new one.
    VirtualMachineSession *replacement = insertRunningSession(bundle);
    auto *view = qobject_cast<VMConsoleView *>(console->content());
    ASSERT_TRUE(view);
    ASSERT_EQ(view->viewModel().session().get(), replacement);
    EXPECT_EQ(console->session(), replacement);
    EXPECT_EQ(sync.activeSession(), replacement) << "the clipboard follows the VM that runs now";
    // Clearing the active window first makes the next call a real change of activation rather than
    // a repeat.
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(console);
    settle();
    EXPECT_EQ(sync.activeSession(), replacement) << "activating the window hands over the running session";

    VMBundle renamed = replacement->bundle();
    renamed.metadata.name = QStringLiteral("Renamed");
    // The window title follows a rename made through the session's bundle.
    replacement->setBundle(renamed);
    EXPECT_EQ(console->windowTitle(), QStringLiteral("Renamed Console"));
}

TEST_F(AppStateTest, TheQuittingDialogIsWideEnoughForItsWholeTitle)
{
    VMBundle bundle = addBundle(QStringLiteral("Dev"), VMGuestOSType::linux);
    bundle.metadata.runtimeState = VMRuntimeState::running;
    storeBundle(bundle);
    insertRunningSession(bundle);
    MainWindow window(*m_state);
    window.openConsole(bundle.id());

    // The dialog lives only while the VM stops: what it shows is taken as it appears.
    struct ShownDialog : QObject {
        int width = 0;
        QString title;
        QFont font;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("quit.stopping")) {
                const auto *dialog = static_cast<QWidget *>(watched);
                width = dialog->width();
                title = dialog->windowTitle();
                font = dialog->font();
            }
            // Returning false lets every event, the Show included, still reach its object.
            return false;
        }
    } shown;
    // The filter is installed on the application so it sees the dialog's Show without the dialog
    // being known beforehand.
    qApp->installEventFilter(&shown);
    // close() is refused because VMs are running; the confirmation question takes its place.
    EXPECT_FALSE(window.close());
    auto *question = window.findChild<QMessageBox *>(QStringLiteral("quit.confirmation"));
    ASSERT_TRUE(question);
    question->findChild<QPushButton *>(QStringLiteral("quit.confirmation.stopAndQuit"))->click();
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return m_state->consoleWindowManager().windowCount() == 0; }));
    qApp->removeEventFilter(&shown);

    ASSERT_EQ(shown.title, QStringLiteral("Quitting"));
    // The title bar reads the title with the application's name, beside its three buttons.
    const int titleBar = QFontMetrics(shown.font).horizontalAdvance(QStringLiteral("Quitting — Zovozu VM Lab")) + 3 * 32;
    EXPECT_GE(shown.width, titleBar);
}

TEST_F(AppStateTest, QuittingWhileVMsRunAsksFirstAndStopsThemOnlyWhenTold)
{
    QList<VMBundle> vms;
    // A name with markup in it shows whether the question renders names as plain text.
    for (const QString &name : {QStringLiteral("Build <b>Agent</b>"), QStringLiteral("Other")}) {
        VMBundle bundle = addBundle(name, VMGuestOSType::linux);
        bundle.metadata.runtimeState = VMRuntimeState::running;
        storeBundle(bundle);
        insertRunningSession(bundle);
        vms << bundle;
    }
    // The library window stays unshown: showing it would reload the library from disk.
    MainWindow window(*m_state);
    for (const VMBundle &vm : vms)
        window.openConsole(vm.id());
    VMConsoleWindowManager &consoles = m_state->consoleWindowManager();
    const auto question = [](const QWidget *asker) { return asker->findChild<QMessageBox *>(QStringLiteral("quit.confirmation")); };
    const auto answer = [&](const QWidget *asker, const char *button) {
        question(asker)->findChild<QPushButton *>(QString::fromUtf8(button))->click();
        settle();
    };

    // Closing one console while another window stays open is no quit.
    EXPECT_TRUE(consoles.window(vms.last().id())->close());
    settle();
    ASSERT_EQ(consoles.windowCount(), 1);
    ConsoleWindow *console = consoles.window(vms.first().id());

    // Closing the last window of all is, and so is closing the last library window: nothing would bring one back.
    for (QWidget *asker : {static_cast<QWidget *>(console), static_cast<QWidget *>(&window)}) {
        SCOPED_TRACE(asker->objectName().toStdString());
        EXPECT_FALSE(asker->close());
        ASSERT_TRUE(question(asker));
        EXPECT_TRUE(question(asker)->isVisible());
        EXPECT_EQ(question(asker)->textFormat(), Qt::PlainText);
        EXPECT_EQ(question(asker)->text().toStdString(), "These virtual machines are running:\nBuild <b>Agent</b>\nOther\n\nQuitting Zovozu VM Lab stops them.");
        // A second close while the question is open is refused and adds no second box.
        EXPECT_FALSE(asker->close()) << "asked once at a time";
        EXPECT_EQ(asker->findChildren<QMessageBox *>(QStringLiteral("quit.confirmation")).size(), 1);
        // Cancel removes the question and leaves the console count and both VMs' running state as
        // they were.
        answer(asker, "quit.confirmation.cancel");
        EXPECT_FALSE(question(asker));
        EXPECT_EQ(consoles.windowCount(), 1);
        for (const VMBundle &vm : vms)
            EXPECT_EQ(m_state->coordinator().effectiveRuntimeState(vm.id()), VMRuntimeState::running) << "Cancel leaves the VMs running";
    }

    EXPECT_FALSE(window.close());
    answer(&window, "quit.confirmation.stopAndQuit");
    // Stop and Quit ends with every console closed. Both VMs are then stopped in the coordinator
    // and stored as stopped.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return consoles.windowCount() == 0; })) << "every window closes once the VMs are stopped";
    for (const VMBundle &vm : vms) {
        EXPECT_EQ(m_state->coordinator().effectiveRuntimeState(vm.id()), VMRuntimeState::stopped);
        EXPECT_EQ(m_state->vmStore().bundle(vm.id())->metadata.runtimeState, VMRuntimeState::stopped);
    }
}

TEST_F(AppStateTest, AnActionAtAConsoleTakesTheLibrarysEarlierMessageAway)
{
    VMBundle bundle = addBundle(QStringLiteral("Dev"), VMGuestOSType::linux);
    bundle.metadata.runtimeState = VMRuntimeState::running;
    storeBundle(bundle);
    insertRunningSession(bundle);
    const std::unique_ptr<VMConsoleViewModel> console = m_state->makeConsoleViewModel(m_state->coordinator().sessions().session(bundle.id()));
    LibraryViewModel &library = m_state->libraryViewModel();

    // A banner the library already shows is cleared by an action taken at a console, here a pause.
    library.setBannerMessage(QStringLiteral("Imported Dev"), MessageKind::information);
    waitForOutcome(console->pause()).get();
    EXPECT_EQ(library.bannerMessage(), std::nullopt);
}
