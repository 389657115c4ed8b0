// SPDX-License-Identifier: MIT
#include "VirtualMachineCoordinator.h"

#include "../Services/FileSystemTraps.h"

#include "BusyThreadPool.h"
#include "CoordinatorTestFixture.h"
#include "FileOperations.h"
#include "FromEventLoop.h"
#include "HeldWriteStep.h"
#include "InterruptedWrite.h"
#include "JSONCoding.h"
#include "PlatformError.h"
#include "QEMUEngine.h"
#include "QEMUExecutor.h"
#include "QEMUExecutorRegistry.h"
#include "RegisteredQEMUMachines.h"
#include "RuntimeIntegrationHelpers.h"
#include "TaskWaiter.h"
#include "TestFiles.h"
#include "EventLoopWait.h"
#include "WriteSteps.h"
#include "WrittenLog.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QWaitCondition>
#include <QSet>
#include <QSignalSpy>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

using namespace CoordinatorTesting;

// ---------------------------------------------------------------------------
// Guards

/// One way a VM can be kept from an operation; the rows of each table are in the order the guards are checked.
struct Obstacles {
    // Each flag makes obstructed() put one obstacle on a fresh VM. The tables combine several to
    // show which guard speaks first when more than one applies.
    bool notInstalled = false;
    // The stored run state becomes running with no session or process behind it, as a crash can
    // leave Metadata.json.
    bool storedRunning = false;
    // Gives the VM a saved state file and record through withSavedState.
    bool savedState = false;
    // When set, a session in this state is added to the table. Nullopt adds none.
    std::optional<VMRuntimeState> session;
    bool qemuRunning = false;
};

// One row of a guard table. name traces the case, obstacles build its VM, and expected is the
// refusal sentence before refused() wraps it.
struct GuardCase {
    const char *name;
    Obstacles obstacles;
    const char *expected;
};

class CoordinatorGuardTest : public VirtualMachineCoordinatorTest
{
protected:
    // Builds a VM carrying the given obstacles and returns the bundle as the store holds it
    // afterwards.
    VMBundle obstructed(const Obstacles &obstacles)
    {
        // A folder of its own: a VM that a refusal kept holds the one before.
        VMBundle bundle = installedBundle(QStringLiteral("Dev %1").arg(++m_obstructed));
        // The saved state comes first, because withSavedState returns the bundle that the stored
        // changes below must start from.
        if (obstacles.savedState)
            bundle = withSavedState(bundle.id());
        // Changes go through the store, so the guards read them as Metadata.json would give them.
        bundle = storeChanged(bundle.id(), [&](VMBundle &changed) {
            // An install state short of installed, which the installation guard refuses.
            if (obstacles.notInstalled)
                changed.metadata.installState = VMInstallState::installingMacOS;
            if (obstacles.storedRunning)
                changed.metadata.runtimeState = VMRuntimeState::running;
        });
        if (obstacles.session)
            addSession(bundle, *obstacles.session);
        if (obstacles.qemuRunning)
            m_qemu.running.insert(bundle.id());
        return bundle;
    }

    // Numbers the VMs, so each row gets its own folder name.
    int m_obstructed = 0;

    // Runs `operation` on a VM made from each row and expects that row's refusal. It then checks
    // that an unknown id is refused as not found.
    void expectRefusals(const std::vector<GuardCase> &cases, const std::function<void(const QUuid &)> &operation)
    {
        for (const GuardCase &guard : cases) {
            SCOPED_TRACE(guard.name);
            const VMBundle bundle = obstructed(guard.obstacles);
            EXPECT_EQ(failureText([&] { operation(bundle.id()); }), refused(guard.expected));
            // A refusal leaves the stored bundle exactly as obstructed() made it.
            EXPECT_EQ(store().bundle(bundle.id()), bundle) << "a refusal changes nothing";
            // Clears what the row added by hand, so the deletion below and the next row start with
            // no session and no running QEMU.
            m_sessions.remove(bundle.id());
            m_qemu.running.clear();
            // The store's deletion does disk work on the GUI thread, which the fixture allows only
            // under a named allowance.
            const GuiThreadDiskAllowance cleanUp("the test clears its library for the next case");
            store().deleteBundle(bundle.id());
        }
        EXPECT_EQ(failureText([&] { operation(QUuid::createUuid()); }), notFound);
    }
};

TEST_F(CoordinatorGuardTest, SettingsAreRefusedInTheirGuardOrder)
{
    const char *const notStopped = "Stop the virtual machine before changing VM settings.";
    // Rows follow the guard order: installation, stored run state, saved state, then a session or
    // QEMU. Most rows also carry obstacles checked later, to show that the earlier guard's message
    // wins.
    expectRefusals(
        {
            {"not installed beats everything", {true, true, true, VMRuntimeState::running, true}, "Finish installing Linux before changing VM settings."},
            {"stored state beats saved state", {false, true, true, VMRuntimeState::running, false}, notStopped},
            {"saved state beats the session", {false, false, true, VMRuntimeState::paused, true}, "Discard the saved state before changing VM settings."},
            {"a paused session", {false, false, false, VMRuntimeState::paused, false}, notStopped},
            {"QEMU runs the VM", {false, false, false, std::nullopt, true}, notStopped},
        },
        [&](const QUuid &id) { outcomeFromEventLoop([&] { return coordinator().updateStoppedSettingsAsync(id, VMStoppedSettings()); }).get(); });
}

TEST_F(CoordinatorGuardTest, DiskGrowthIsRefusedInItsGuardOrderWithoutTouchingTheDisk)
{
    const char *const notStopped = "Stop the virtual machine before changing disk capacity.";
    expectRefusals(
        {
            {"not installed beats everything", {true, true, true, VMRuntimeState::running, true}, "Install Linux before changing disk capacity."},
            {"stored state beats saved state", {false, true, true, VMRuntimeState::running, false}, notStopped},
            {"saved state beats the session", {false, false, true, VMRuntimeState::running, false}, "Discard the saved state before changing disk capacity."},
            {"a running session", {false, false, false, VMRuntimeState::running, false}, notStopped},
            {"QEMU runs the VM", {false, false, false, VMRuntimeState::stopped, true}, notStopped},
        },
        [&](const QUuid &id) {
            // A free VM would grow to 64 GiB. A refusal throws before the next line, so reaching
            // ADD_FAILURE means a guard let the growth through.
            outcomeFromEventLoop([&] { return coordinator().changeDiskCapacity(id, 64 * gibibyte); }).get();
            ADD_FAILURE() << "grown";
        });
}

TEST_F(CoordinatorGuardTest, ClonesAreRefusedInTheirGuardOrder)
{
    const char *const notStopped = "Only fully stopped virtual machines can be cloned.";
    // No row sets a saved state. The rows show a clone refused for installation, a paused session,
    // a stored running state and QEMU.
    expectRefusals(
        {
            {"not installed beats everything", {true, true, false, VMRuntimeState::running, true}, "Only installed virtual machines can be cloned."},
            {"a paused session", {false, false, false, VMRuntimeState::paused, false}, notStopped},
            {"a stale stored state", {false, true, false, VMRuntimeState::stopped, false}, notStopped},
            {"QEMU runs the VM", {false, false, false, std::nullopt, true}, notStopped},
        },
        [&](const QUuid &id) { outcomeFromEventLoop([&] { return coordinator().cloneVMAsync(id, std::nullopt, true, false); }).get(); });
    // expectRefusals deleted every row's VM, so an empty library shows that no refused clone left
    // a copy behind.
    EXPECT_EQ(store().bundles().size(), 0);
}

TEST_F(CoordinatorGuardTest, DeletionLooksOnlyAtTheMachineAndIgnoresUnknownVMs)
{
    const char *const notStopped = "Stop the virtual machine before deleting it.";
    // Written out instead of using expectRefusals, because an unknown id is no refusal for a
    // deletion.
    for (const GuardCase &guard : std::vector<GuardCase>{
             {"a saving session", {false, false, false, VMRuntimeState::saving, false}, notStopped},
             {"a starting session", {false, false, false, VMRuntimeState::starting, false}, notStopped},
             {"QEMU runs the VM", {false, false, false, std::nullopt, true}, notStopped},
         }) {
        SCOPED_TRACE(guard.name);
        const VMBundle bundle = obstructed(guard.obstacles);
        EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(bundle.id()); }).get(); }), refused(guard.expected));
        // The bundle folder survives the refusal.
        EXPECT_TRUE(QFileInfo::exists(bundle.bundleURL));
        // A refused deletion leaves any session that was there in place.
        EXPECT_EQ(m_sessions.contains(bundle.id()), guard.obstacles.session.has_value());
        m_sessions.remove(bundle.id());
        m_qemu.running.clear();
    }

    // Not found is no error for a deletion; a stored state left "running" by a crash does not block it.
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(QUuid::createUuid()); }).get(); }), QString());
    // Not installed, stored as running and holding a saved state, yet nothing runs it, so the
    // deletion goes ahead.
    const VMBundle stale = obstructed({true, true, true, std::nullopt, false});
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(stale.id()); }).get(); }), QString());
    EXPECT_FALSE(store().bundle(stale.id()));
}

TEST_F(CoordinatorGuardTest, DiscardingSavedStateNeedsOnlyAStoppedSession)
{
    const VMBundle bundle = withSavedState(installedBundle().id());
    // A paused session refuses the discard, whatever else the VM holds.
    addSession(bundle, VMRuntimeState::paused);
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().discardSavedState(bundle.id()); }).get(); }), refused("Stop the virtual machine before discarding saved state."));
    EXPECT_TRUE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().discardSavedState(QUuid::createUuid()); }).get(); }), notFound);
}

// ---------------------------------------------------------------------------
// Operations on a stopped VM

TEST_F(VirtualMachineCoordinatorTest, AStartMakesTheVariableStoreAndTheLogsFolderOffTheGUIThread)
{
    // The start resumes from the event loop, so the check fails this test if the 64 MiB copy runs on the GUI thread.
    const VMBundle bundle = installedBundle();
    const VMBundle::Layout layout = bundle.layout();
    // The variable store does not exist before the start, so the start must create it.
    ASSERT_FALSE(QFileInfo::exists(layout.efiVariableStoreURL()));
    // The logs folder is removed, so the start must make it again.
    QDir(layout.logsDirectoryURL()).removeRecursively();

    ASSERT_EQ(startFailure(bundle.id(), false), QString());

    // The size is read only once the start has finished.
    EXPECT_EQ(QFileInfo(layout.efiVariableStoreURL()).size(), 4096);
    EXPECT_TRUE(QFileInfo(layout.logsDirectoryURL()).isDir());
}

TEST_F(VirtualMachineCoordinatorTest, SettingsChangeTheEditedValuesOnlyAndDropTheSession)
{
    // A bridged network is set first, so the test can show that stopped settings leave the network
    // as it was.
    VMBundle bundle = storeChanged(installedBundle().id(), [](VMBundle &changed) {
        VMNetworkConfiguration bridged;
        bridged.mode = VMNetworkConfiguration::Mode::bridged;
        bridged.bridgedInterfaceIdentifier = QStringLiteral("br0");
        changed.metadata.networkConfiguration = bridged;
    });
    // The stopped session has two access paths. The update must drop the session and stop both.
    addSession(bundle, VMRuntimeState::stopped, {QStringLiteral("/data/a"), QStringLiteral("/data/b")});
    // Made under the test's home, so the folder exists when the settings are stored.
    const QString shared = m_home.path() + QStringLiteral("/Projects");
    QDir().mkpath(shared);
    VMSharedFolder folder;
    folder.id = QUuid::createUuid();
    folder.displayName = QStringLiteral("Projects");
    folder.localURL = QUrl::fromLocalFile(shared);

    VMStoppedSettings settings;
    settings.cpuCount = 6;
    settings.memorySizeBytes = 12 * gibibyte;
    settings.displayWidth = 2560;
    settings.displayHeight = 1600;
    settings.displayPixelsPerInch = 144;
    settings.isMicrophoneEnabled = true;
    settings.isSpeakerEnabled = false;
    settings.sharedFolders = {folder};
    // The call returns the bundle it stored, compared with the store's copy below.
    const VMBundle updated = outcomeFromEventLoop([&] { return coordinator().updateStoppedSettingsAsync(bundle.id(), settings); }).get();

    EXPECT_EQ(updated, *store().bundle(bundle.id()));
    const VMMetadata &metadata = updated.metadata;
    // The hardware profile takes CPU count, memory and display from the settings, and keeps the
    // disk size from the bundle.
    EXPECT_EQ(metadata.hardwareProfile, (VMHardwareProfile{6, 12 * gibibyte, bundle.metadata.hardwareProfile.diskSizeBytes, 2560, 1600, 144}));
    EXPECT_EQ(metadata.cpuCount, 6);
    EXPECT_EQ(metadata.memorySizeBytes, 12 * gibibyte);
    // The media configuration holds microphone then speaker, as the settings had them.
    EXPECT_EQ(metadata.mediaConfiguration, (VMMediaConfiguration{true, false}));
    EXPECT_EQ(metadata.networkConfiguration, bundle.metadata.networkConfiguration);
    ASSERT_EQ(updated.sharedFolders.size(), 1);
    // Only folders resolved while storing have bookmarkData; the settings gave none.
    EXPECT_TRUE(updated.sharedFolders.front().bookmarkData) << "the folders are stored resolved";
    EXPECT_FALSE(m_sessions.contains(bundle.id()));
    // mid(indexOf(first), 2) shows the two paths were stopped one after the other, in the order
    // the session held them.
    EXPECT_EQ(m_access.stopped.mid(m_access.stopped.indexOf(QStringLiteral("/data/a")), 2), (QStringList{QStringLiteral("/data/a"), QStringLiteral("/data/b")}));
    EXPECT_TRUE(bundleLog(bundle.bundleURL).contains(QStringLiteral("] [Settings] Updated stopped settings for Dev\n")));
}

/// A shared folder of the settings sheet, at `path`, never bookmarked.
VMSharedFolder sharedFolderAt(const QString &path, const QString &name)
{
    VMSharedFolder folder;
    folder.id = QUuid::createUuid();
    folder.displayName = name;
    folder.localURL = QUrl::fromLocalFile(path);
    return folder;
}

TEST_F(VirtualMachineCoordinatorTest, ASharedFolderGoneWhenSettingsAreSavedIsRefusedAndNothingIsStored)
{
    const VMBundle bundle = installedBundle();
    VMStoppedSettings settings;
    settings.cpuCount = 6;
    settings.memorySizeBytes = 12 * gibibyte;
    // The path under the test's home is never created.
    settings.sharedFolders = {sharedFolderAt(m_home.path() + QStringLiteral("/Removed"), QStringLiteral("Projects"))};

    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().updateStoppedSettingsAsync(bundle.id(), settings); }).get(); }),
              QStringLiteral("Permission is required: The shared folder Projects no longer exists."));
    // Nothing of the refused change reaches the store.
    EXPECT_EQ(*store().bundle(bundle.id()), bundle);
    // The lease is given back after the refusal, so the VM is free for the next operation.
    EXPECT_EQ(coordinator().leases().operation(bundle.id()), std::nullopt);
    EXPECT_FALSE(bundleLog(bundle.bundleURL).contains(QStringLiteral("[Settings]")));
}

TEST_F(VirtualMachineCoordinatorTest, ASettingsChangeHoldsTheLeaseWhileItsFoldersAreLookedAtAndKeepsWhatWasStoredMeanwhile)
{
    const VMBundle bundle = installedBundle();
    const QString shared = m_home.path() + QStringLiteral("/Projects");
    QDir().mkpath(shared);
    VMStoppedSettings settings;
    settings.cpuCount = 6;
    settings.memorySizeBytes = 12 * gibibyte;
    settings.sharedFolders = {sharedFolderAt(shared, QStringLiteral("Projects"))};

    // The folders wait for the pool, so the change is surely still looking at them when its call returns.
    BusyThreadPool busy;
    // Started and not awaited: the change is left waiting for the busy pool while the test acts.
    QCoro::Task<VMBundle> changing =
        RuntimeIntegration::startedFromEventLoop([&] { return coordinator().updateStoppedSettingsAsync(bundle.id(), settings); });
    // The change holds its lease under the name that refusals give as their reason.
    EXPECT_EQ(coordinator().leases().operation(bundle.id()), QStringLiteral("A settings change"));
    EXPECT_EQ(startFailure(bundle.id(), false), refused("A settings change of this virtual machine is in progress."));
    // storeChanged takes no lease, so this colour lands while the settings change holds the VM.
    storeChanged(bundle.id(), [](VMBundle &changed) { changed.metadata.colorTag = VMColorTag::green; });
    busy.release();

    // The change applies its settings to the record current when it stores, not to the one it read
    // at its call, so both edits survive.
    const VMBundle updated = outcomeFromEventLoop([&] { return std::move(changing); }).get();
    EXPECT_EQ(updated, *store().bundle(bundle.id()));
    EXPECT_EQ(updated.metadata.cpuCount, 6);
    EXPECT_EQ(updated.metadata.colorTag, VMColorTag::green) << "the colour stored while the folders were looked at stays";
    ASSERT_EQ(updated.sharedFolders.size(), 1);
    EXPECT_TRUE(updated.sharedFolders.front().bookmarkData);
    // The lease is released once the change has stored.
    EXPECT_EQ(coordinator().leases().operation(bundle.id()), std::nullopt);
}

TEST_F(VirtualMachineCoordinatorTest, DiskGrowthStoresTheNewSizeAndQueuesTheResizeRequest)
{
    const VMBundle bundle = installedBundle();
    // A stopped session is added to show that disk growth drops it.
    addSession(bundle, VMRuntimeState::stopped);

    // One byte over 40 GiB is requested.
    const VMDiskExpansionResult grown = outcomeFromEventLoop([&] { return coordinator().changeDiskCapacity(bundle.id(), 40 * gibibyte + 1); }).get();
    // Sizes are rounded up to whole MiB. 40 GiB is already a multiple of 1 MiB, so 40 GiB plus 1
    // byte becomes 40 GiB plus 1 MiB.
    const quint64 expected = 40 * gibibyte + 1024 * 1024;
    EXPECT_EQ(QFileInfo(bundle.layout().diskImageURL()).size(), qint64(expected));
    EXPECT_EQ(grown.bundle, *store().bundle(bundle.id()));
    EXPECT_EQ(grown.bundle.metadata.hardwareProfile.diskSizeBytes, expected);
    EXPECT_EQ(grown.bundle.metadata.diskSizeBytes, expected);
    // queued(false): the resize request was queued, and no guest tools status file exists yet.
    EXPECT_EQ(grown.automationOutcome, VMDiskExpansionAutomationOutcome::queued(false));
    EXPECT_FALSE(m_sessions.contains(bundle.id()));
    // Exactly one request file is in the automation folder's Requests folder.
    const QStringList requests = QDir(bundle.layout().automationDirectoryURL() + QStringLiteral("/Requests")).entryList(QDir::Files);
    ASSERT_EQ(requests.size(), 1);
    // Reading the file on the GUI thread needs the fixture's named allowance.
    const GuiThreadDiskAllowance check("the test reads the queued request back");
    const auto request = sharedJSONDecoder().decode<VMGuestAutomationRequest>(
        FileOperations::readFile(bundle.layout().automationDirectoryURL() + QStringLiteral("/Requests/") + requests.front()));
    // The request carries the rounded size, not the one asked for.
    EXPECT_EQ(request.requestedDiskSizeBytes, expected);
    EXPECT_TRUE(bundleLog(bundle.bundleURL).contains(QStringLiteral("] [Disk] Expanded Dev disk to 40 GB\n"))) << bundleLog(bundle.bundleURL).toStdString();

    // With the guest tools reporting, the outcome says so.
    write(bundle.layout().automationDirectoryURL() + QStringLiteral("/GuestAgentStatus.json"),
          R"({"agentVersion":"3","lastSeenAt":"2026-01-01T00:00:00Z"})");
    // Grows again from 40 GiB plus 1 MiB to 48 GiB, now with the status present.
    EXPECT_EQ(outcomeFromEventLoop([&] { return coordinator().changeDiskCapacity(bundle.id(), 48 * gibibyte); }).get().automationOutcome, VMDiskExpansionAutomationOutcome::queued(true));
}

TEST_F(VirtualMachineCoordinatorTest, DiskGrowthKeepsTheFloorOfTheGuestsOwnKind)
{
    // Only a Linux guest gets the 8 GB floor. The cases show macOS, Windows and a bundle with no
    // stored kind all held to 32 GB.
    const QString macOSFloor = QStringLiteral("The VM disk could not be created: Disk size must be at least 32 GB for a macOS guest.");
    const QString linuxFloor = QStringLiteral("The VM disk could not be created: Disk size must be at least 8 GB for a Linux guest.");
    const struct {
        const char *what;
        std::optional<VMGuestOSType> guest;
        quint64 requested;
        QString failure;
    } cases[] = {
        {"Linux, above its floor", VMGuestOSType::linux, 16 * gibibyte, QString()},
        {"Linux, below its floor", VMGuestOSType::linux, 8 * gibibyte - 1, linuxFloor},
        {"macOS", VMGuestOSType::macOS, 16 * gibibyte, macOSFloor},
        {"Windows", VMGuestOSType::windows, 16 * gibibyte, macOSFloor},
        {"a bundle from before the kind was stored", std::nullopt, 16 * gibibyte, macOSFloor},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.what);
        const VMBundle bundle = storeChanged(installedBundle().id(), [&](VMBundle &changed) { changed.metadata.guestOSType = item.guest; });
        {
            const GuiThreadDiskAllowance setUp("the test lays out a smaller disk");
            // The disk is set to 4 GiB before each case, so every request is a growth and a
            // refused one leaves 4 GiB.
            m_disks.createDisk(bundle.layout().diskImageURL(), 4 * gibibyte, 4 * gibibyte);
        }

        EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().changeDiskCapacity(bundle.id(), item.requested); }).get(); }), item.failure);
        // The size is the request when accepted, and 4 GiB when refused.
        EXPECT_EQ(QFileInfo(bundle.layout().diskImageURL()).size(), qint64(item.failure.isEmpty() ? item.requested : 4 * gibibyte));
        const GuiThreadDiskAllowance cleanUp("the test clears its library for the next case");
        store().deleteBundle(bundle.id());
    }
}

TEST_F(VirtualMachineCoordinatorTest, DiskGrowthWithAnUnwritableAutomationFolderStandsWithAWarning)
{
    const VMBundle bundle = installedBundle();
    // A plain file where the automation folder belongs makes the resize request impossible to
    // queue, while the disk itself can still grow.
    QDir(bundle.layout().automationDirectoryURL()).removeRecursively();
    write(bundle.layout().automationDirectoryURL(), "a file where the folder belongs");

    // Needs a starting value because it is assigned inside the lambda. The call below overwrites
    // it.
    VMDiskExpansionResult grown{bundle, VMDiskExpansionAutomationOutcome::queued(false)};
    // The growth stands: no failure is thrown, only the warning in the outcome.
    ASSERT_EQ(failureText([&] { grown = outcomeFromEventLoop([&] { return coordinator().changeDiskCapacity(bundle.id(), 64 * gibibyte); }).get(); }), QString());
    EXPECT_EQ(grown.automationOutcome,
              VMDiskExpansionAutomationOutcome::warning(
                  QStringLiteral("The VM disk was expanded, but the automatic in-guest resize request could not be queued.")));
    EXPECT_EQ(QFileInfo(bundle.layout().diskImageURL()).size(), qint64(64 * gibibyte));
    EXPECT_EQ(store().bundle(bundle.id())->metadata.diskSizeBytes, 64 * gibibyte);
    const QString log = bundleLog(bundle.bundleURL);
    // The queueing failure is logged under GuestAutomation, beside the disk line.
    EXPECT_TRUE(log.contains(QStringLiteral("] [GuestAutomation] "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("] [Disk] Expanded Dev disk to 64 GB\n"))) << log.toStdString();
    // The access opened for the folder was closed again.
    EXPECT_EQ(m_access.started.count(bundle.bundleURL), m_access.stopped.count(bundle.bundleURL));
}

TEST_F(VirtualMachineCoordinatorTest, AnInstalledStoppedVMIsClonedByTheCloneService)
{
    const VMBundle bundle = installedBundle();
    // A stopped session on the source, to show that cloning leaves it alone.
    addSession(bundle, VMRuntimeState::stopped);
    const VMBundle clone = outcomeFromEventLoop([&] { return coordinator().cloneVMAsync(bundle.id(), QStringLiteral("Twin"), true, false); }).get();
    EXPECT_NE(clone.id(), bundle.id());
    // The clone takes the name given to the call.
    EXPECT_EQ(clone.metadata.name, QStringLiteral("Twin"));
    EXPECT_EQ(store().bundle(clone.id()), clone);
    EXPECT_TRUE(m_sessions.contains(bundle.id())) << "cloning leaves the source's session alone";
}

TEST_F(VirtualMachineCoordinatorTest, DeletionStopsTheSessionsAccessBeforeTheBundleGoes)
{
    const VMBundle bundle = installedBundle();
    addSession(bundle, VMRuntimeState::stopped, {QStringLiteral("/data/first"), QStringLiteral("/data/second")});
    // Counts table changes from here, so only the deletion's are seen.
    QSignalSpy changes(&m_sessions, &VirtualMachineSessionTable::sessionsChanged);
    // Earlier stops are cleared, so the first entries after the deletion are its own.
    m_access.stopped.clear();

    outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(bundle.id()); }).get();
    EXPECT_FALSE(store().bundle(bundle.id()));
    EXPECT_FALSE(QFileInfo::exists(bundle.bundleURL));
    EXPECT_FALSE(m_sessions.contains(bundle.id()));
    // One table change, the removal of the session.
    EXPECT_EQ(changes.count(), 1);
    ASSERT_GE(m_access.stopped.size(), 2);
    // The session's two paths are the first access stopped, in their order, so access ends before
    // the bundle goes.
    EXPECT_EQ(m_access.stopped.mid(0, 2), (QStringList{QStringLiteral("/data/first"), QStringLiteral("/data/second")}));
}

TEST_F(VirtualMachineCoordinatorTest, DiscardingSavedStateDeletesTheFileAndTheRecord)
{
    const VMBundle bundle = withSavedState(installedBundle().id());
    // A stopped session, whose bundle must follow the discard.
    const auto session = addSession(bundle, VMRuntimeState::stopped);

    outcomeFromEventLoop([&] { return coordinator().discardSavedState(bundle.id()); }).get();
    EXPECT_FALSE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
    // Only the state file goes; its folder stays.
    EXPECT_TRUE(QFileInfo(bundle.layout().savedStateDirectoryURL()).isDir());
    const VMBundle stored = *store().bundle(bundle.id());
    EXPECT_EQ(stored.metadata.savedState, std::nullopt);
    EXPECT_FALSE(stored.metadata.hasSavedState);
    // The session's copy of the bundle is updated to the stored one.
    EXPECT_EQ(session->bundle(), stored);

    // Without a file (or a record) there is nothing to delete and nothing fails.
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().discardSavedState(bundle.id()); }).get(); }), QString());
}

TEST_F(VirtualMachineCoordinatorTest, ADiscardWhoseRecordCannotBeWrittenShowsTheStateGoneAsTheDiskHasIt)
{
    const VMBundle bundle = withSavedState(installedBundle().id());
    const auto session = addSession(bundle, VMRuntimeState::stopped);

    {
        // While `full` lives, writes to Metadata.json fail as on a full disk.
        const FileSystemTraps::FullDiskAt full(bundle.layout().metadataURL());
        EXPECT_NE(failureText([&] { outcomeFromEventLoop([&] { return coordinator().discardSavedState(bundle.id()); }).get(); }), QString());
        // The trapped write was tried exactly once.
        EXPECT_EQ(full.count(), 1);
    }
    // The file went before the record failed: no state is left to resume, whatever Metadata.json still says.
    ASSERT_FALSE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
    const VMBundle shown = *store().bundle(bundle.id());
    // The store shows the state gone, following the disk rather than the record it failed to
    // write.
    EXPECT_FALSE(shown.metadata.hasSavedState);
    EXPECT_EQ(shown.metadata.savedState, std::nullopt);
    EXPECT_EQ(session->bundle(), shown);
    // A second store stands for the next launch, reading the library from disk.
    VMStore nextLaunch({m_logging, m_bookmarks, m_access, m_viewer});
    outcomeFromEventLoop([&] { return nextLaunch.reload(); }).get();
    // The next launch offers no state, because the state file is gone.
    EXPECT_FALSE(nextLaunch.bundle(bundle.id())->metadata.hasSavedState);
}

// ---------------------------------------------------------------------------
// Finalising a session

TEST_F(VirtualMachineCoordinatorTest, FinalisingCopiesTheSessionsStateIntoTheStoredMetadata)
{
    // Every state, including stopped and error, is copied as the session holds it.
    for (const VMRuntimeState state : {VMRuntimeState::stopped, VMRuntimeState::error, VMRuntimeState::paused, VMRuntimeState::running}) {
        SCOPED_TRACE(toRaw(state).toStdString());
        const VMBundle bundle = installedBundle(QStringLiteral("VM ") + toRaw(state));
        const auto session = addSession(bundle, state);
        // The session must be told once that its bundle changed.
        QSignalSpy bundleChanges(session.get(), &VirtualMachineSession::bundleChanged);

        // Finalising stores the session's state into Metadata.json.
        outcomeFromEventLoop([&] { return coordinator().finalizeStoppedSession(*session); }).get();
        const VMBundle stored = *store().bundle(bundle.id());
        EXPECT_EQ(stored.metadata.runtimeState, state);
        // The session holds the stored bundle afterwards.
        EXPECT_EQ(session->bundle(), stored);
        EXPECT_EQ(bundleChanges.count(), 1);
    }
}

TEST_F(VirtualMachineCoordinatorTest, FinalisingAPausedSessionKeepsItsSavedState)
{
    const VMBundle bundle = withSavedState(installedBundle().id());
    const auto session = addSession(bundle, VMRuntimeState::paused);
    // Finalising a paused session leaves its saved state on disk and in the record.
    outcomeFromEventLoop([&] { return coordinator().finalizeStoppedSession(*session); }).get();
    const VMBundle stored = *store().bundle(bundle.id());
    EXPECT_EQ(stored.metadata.savedState, bundle.metadata.savedState);
    EXPECT_TRUE(stored.metadata.hasSavedState);
    EXPECT_TRUE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
}

TEST_F(VirtualMachineCoordinatorTest, ASessionThatRanOnAfterSavingLosesTheStaleSavedState)
{
    const VMBundle bundle = withSavedState(installedBundle().id());
    const auto session = addSession(bundle, VMRuntimeState::running);
    // The session ran on after its save, so its saved state is stale: finalising removes the file
    // and the record and logs the discard.
    outcomeFromEventLoop([&] { return coordinator().finalizeStoppedSession(*session); }).get();

    const VMBundle stored = *store().bundle(bundle.id());
    EXPECT_EQ(stored.metadata.runtimeState, VMRuntimeState::running);
    EXPECT_EQ(stored.metadata.savedState, std::nullopt);
    EXPECT_FALSE(stored.metadata.hasSavedState);
    EXPECT_FALSE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
    EXPECT_TRUE(bundleLog(bundle.bundleURL).contains(QStringLiteral("] [SaveRestore] Discarded the saved state of Dev")));
}

TEST_F(VirtualMachineCoordinatorTest, FinalisingAVMTheStoreNoLongerKnowsIsNoError)
{
    const VMBundle bundle = installedBundle();
    const auto session = addSession(bundle, VMRuntimeState::stopped);
    {
        // The bundle is deleted behind the coordinator, as another part of the application might.
        const GuiThreadDiskAllowance setUp("the test deletes the VM behind the coordinator");
        store().deleteBundle(bundle.id());
    }
    // Finalising a VM the store no longer holds is not an error.
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().finalizeStoppedSession(*session); }).get(); }), QString());
    EXPECT_FALSE(QFileInfo::exists(bundle.bundleURL)) << "no bundle is brought back";
}

// ---------------------------------------------------------------------------
// A saved state and its record through interleaved writes

/// Runs `task` to its end, refusals included, and notes that it ended.
QCoro::Task<> noteEnd(QCoro::Task<> task, std::shared_ptr<bool> ended)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &) {
        // A refusal (a start of a VM that runs, a discard while it is paused) is one of the interleavings.
    }
    *ended = true;
}

// Drops the session the start returns, so a cold start fits the Task<> tables beside the other
// actions.
QCoro::Task<> startCold(VirtualMachineCoordinator *coordinator, QUuid id)
{
    co_await coordinator->start(id, false);
}

/// What quitting does to a VM: its stop, then its record as stopped.
QCoro::Task<> quit(VirtualMachineCoordinator *coordinator, QUuid id)
{
    try {
        // A refused or failed stop is swallowed, since quitting goes on to record the VM as
        // stopped regardless.
        co_await coordinator->stop(id);
    } catch (const std::exception &) {
        // Quitting records the VM as stopped all the same.
    }
    co_await coordinator->recordStoppedAtQuit(id);
}

// Reads Metadata.json straight from disk, bypassing the store, to check what a fresh read would
// find.
bool recordedInMetadataFile(const VMBundle &bundle)
{
    QFile file(bundle.layout().metadataURL());
    // A missing or unreadable file counts as no recorded state.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A missing key, or a file that is not a JSON object, also gives false.
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("hasSavedState")).toBool();
}

/// The action whose writes are held; each runs as a test of its own, so that each stays short.
class SavedStateInterleavingTest : public VirtualMachineCoordinatorTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(SavedStateInterleavingTest, ASavedStateAndItsRecordAgreeWhateverWriteIsHeldWhenTheNextActionComes)
{
    using Action = std::function<QCoro::Task<>(const QUuid &)>;
    // A raw pointer for the lambdas below, which capture it by reference.
    VirtualMachineCoordinator *const coordinator = &this->coordinator();
    // Actions that may come next. reload is among them, though it is never the held one.
    const struct {
        const char *name;
        Action run;
    } actions[] = {
        {"save", [&](const QUuid &id) { return coordinator->recordSavedState(id); }},
        {"stop", [&](const QUuid &id) { return coordinator->stop(id); }},
        {"quit", [&](const QUuid &id) { return quit(coordinator, id); }},
        {"start", [&](const QUuid &id) { return startCold(coordinator, id); }},
        {"discard", [&](const QUuid &id) { return coordinator->discardSavedState(id); }},
        {"reload", [&](const QUuid &) { return store().reload(); }},
    };
    // Each action whose writes are held, from the state it is offered in.
    const auto running = [&](const QUuid &id) { ASSERT_EQ(startFailure(id, false), QString()); };
    const auto pausedWithState = [&](const QUuid &id) {
        running(id);
        outcomeFromEventLoop([&] { return coordinator->recordSavedState(id); }).get();
    };
    const auto stoppedWithState = [&](const QUuid &id) {
        pausedWithState(id);
        outcomeFromEventLoop([&] { return coordinator->stop(id); }).get();
    };
    // Each held action starts from the state in which it is offered: a save from a running VM,
    // stop and quit from a paused VM with a state, start and discard from a stopped VM with a
    // state.
    const struct {
        const char *name;
        std::function<void(const QUuid &)> prepare;
    } heldActions[] = {
        {"save", running}, {"stop", pausedWithState}, {"quit", pausedWithState}, {"start", stoppedWithState}, {"discard", stoppedWithState},
    };
    // Looks up a row by name in either table. Every parameter and every held name appears in both
    // tables.
    const auto named = [](const auto &table, const char *name) {
        return *std::find_if(std::cbegin(table), std::cend(table), [&](const auto &entry) { return std::strcmp(entry.name, name) == 0; });
    };
    const auto held = named(heldActions, GetParam());

    // Numbers the VMs so each interleaving gets its own folder.
    int number = 0;
    for (const auto &next : actions) {
        // Step counts the held action's writes. The loop ends once the held action finishes
        // without reaching a write at this step, so each write gets its turn to be held.
        for (int step = 0;; ++step) {
            SCOPED_TRACE(std::string(held.name) + " held at write step " + std::to_string(step) + ", then " + next.name);
            // A new VM for every step, so no interleaving sees what an earlier one left.
            const QUuid id = installedBundle(QStringLiteral("VM %1").arg(++number)).id();
            held.prepare(id);

            auto heldEnded = std::make_shared<bool>(false);
            auto nextEnded = std::make_shared<bool>(false);
            std::optional<QCoro::Task<>> nextTask;
            {
                // Holds this bundle's write number `step` until released, so the next action can
                // begin while it waits.
                HeldWriteStep hold(*store().bundle(id), step);
                QCoro::Task<> heldTask = RuntimeIntegration::startedFromEventLoop([&] { return noteEnd(named(actions, held.name).run(id), heldEnded); });
                // Either the held write was reached, or the held action finished with fewer writes
                // than `step`.
                ASSERT_TRUE(EventLoopWait::waitUntil([&] { return hold.reached() || *heldEnded; }));
                if (!hold.reached()) {
                    // Every step of the held action has had its turn.
                    hold.release();
                    outcomeFromEventLoop([&] { return std::move(heldTask); }).get();
                    // An empty write is queued behind every earlier write of this bundle, so when
                    // it ends they have all ended.
                    outcomeFromEventLoop([&, current = *store().bundle(id)] { return store().writeInOrder(current, [] {}); }).get();
                    // An active VM would refuse the deletion below, so it is stopped first.
                    if (coordinator->isMachineActive(id))
                        outcomeFromEventLoop([&] { return coordinator->stop(id); }).get();
                    outcomeFromEventLoop([&] { return coordinator->deleteVMAsync(id); }).get();
                    break;
                }
                // The next action begins while the held write still waits.
                nextTask.emplace(RuntimeIntegration::startedFromEventLoop([&] { return noteEnd(next.run(id), nextEnded); }));
                hold.release();
                ASSERT_TRUE(EventLoopWait::waitUntil([&] { return *heldEnded && *nextEnded; }));
                // releasedItself would mean the hold gave up by itself, so the GUI thread had
                // blocked on the held write.
                EXPECT_FALSE(hold.releasedItself()) << "the GUI thread waited for the held write";
            }
            // Every write asked for has ended, and what it stored is published.
            outcomeFromEventLoop([&, current = *store().bundle(id)] { return store().writeInOrder(current, [] {}); }).get();
            // Delivers queued signals, so the store's published list is current before it is read.
            QCoreApplication::processEvents();

            const VMBundle newest = *store().bundle(id);
            const bool stateFile = QFileInfo::exists(newest.layout().savedStateFileURL());
            // The record the store holds must agree with the file on disk.
            EXPECT_EQ(newest.metadata.hasSavedState, stateFile) << "the record as the store holds it";
            const auto listed = std::find_if(store().bundles().cbegin(), store().bundles().cend(),
                                             [&](const VMBundle &bundle) { return bundle.id() == id; });
            ASSERT_NE(listed, store().bundles().cend());
            EXPECT_EQ(*listed, newest) << "the list shows what was stored last";
            // The record in Metadata.json must agree with the file too.
            EXPECT_EQ(recordedInMetadataFile(newest), stateFile) << "the record in Metadata.json";
            // A fresh store, as at the next launch, must offer a state only when the file exists.
            VMStore nextLaunch({m_logging, m_bookmarks, m_access, m_viewer});
            outcomeFromEventLoop([&] { return nextLaunch.reload(); }).get();
            ASSERT_TRUE(nextLaunch.bundle(id));
            EXPECT_EQ(nextLaunch.bundle(id)->metadata.hasSavedState, stateFile) << "at the next launch";

            // Whatever the VM was left as, a cold boot leaves no state to resume over the disk it changes.
            if (coordinator->isMachineActive(id))
                outcomeFromEventLoop([&] { return coordinator->stop(id); }).get();
            // Whatever state was left, a cold boot must discard it, since the boot changes the
            // disk the state was saved over.
            ASSERT_EQ(startFailure(id, false), QString());
            EXPECT_FALSE(QFileInfo::exists(newest.layout().savedStateFileURL()));
            EXPECT_FALSE(store().bundle(id)->metadata.hasSavedState);
            outcomeFromEventLoop([&] { return coordinator->stop(id); }).get();
            // Each load reads the whole library: it stays small.
            outcomeFromEventLoop([&] { return coordinator->deleteVMAsync(id); }).get();
        }
    }
}

// One test per held action, each running through all next actions and all write steps.
INSTANTIATE_TEST_SUITE_P(HeldActions, SavedStateInterleavingTest, ::testing::Values("save", "stop", "quit", "start", "discard"));

// ---------------------------------------------------------------------------
// A start owns its VM until its run state is stored

/// The start of a VM, held where it prepares the VM's automation folder on a worker, before it writes any record.
class HeldStart
{
public:
    // Members are initialised in declaration order: the hold is in place, and m_ended exists,
    // before m_task begins the start. The start therefore cannot pass the automation step before
    // it is held.
    HeldStart(VirtualMachineCoordinator &coordinator, const VMBundle &bundle)
        : m_hold(HeldWriteStep::under(bundle.layout().automationDirectoryURL()), 0)
        , m_task(noteEnd(startCold(&coordinator, bundle.id()), m_ended))
    {
        // The start either reaches the held step or ends without reaching it.
        EXPECT_TRUE(EventLoopWait::waitUntil([this] { return m_hold.reached() || *m_ended; }));
        EXPECT_TRUE(m_hold.reached()) << "the start never prepared the automation folder";
    }
    /// Lets the start go on, and waits for its end.
    void finish()
    {
        // Lets the held write go on, then waits for the start to end.
        m_hold.release();
        EXPECT_TRUE(EventLoopWait::waitUntil([this] { return *m_ended; }));
        EXPECT_FALSE(m_hold.releasedItself()) << "the GUI thread waited for the held start";
    }

private:
    HeldWriteStep m_hold;
    std::shared_ptr<bool> m_ended = std::make_shared<bool>(false);
    // Kept so the coroutine stays owned while it runs; it must be declared after m_ended, which
    // its initialiser uses.
    QCoro::Task<> m_task;
};

TEST_F(VirtualMachineCoordinatorTest, WhileAStartPreparesEveryOtherOperationOnTheVMIsRefusedWithTheReason)
{
    const VMBundle bundle = installedBundle();
    // The reason every refusal below must give while the start holds its lease.
    const QString startRefusal = refused("A start of this virtual machine is in progress.");
    const struct {
        const char *name;
        std::function<void()> run;
    } operations[] = {
        {"delete", [&] { outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(bundle.id()); }).get(); }},
        {"a second start", [&] { outcomeFromEventLoop([&] { return coordinator().start(bundle.id(), false); }).get(); }},
        {"settings", [&] { outcomeFromEventLoop([&] { return coordinator().updateStoppedSettingsAsync(bundle.id(), VMStoppedSettings()); }).get(); }},
        {"disk growth", [&] { outcomeFromEventLoop([&] { return coordinator().changeDiskCapacity(bundle.id(), 64 * gibibyte); }).get(); }},
        {"clone", [&] { outcomeFromEventLoop([&] { return coordinator().cloneVMAsync(bundle.id(), std::nullopt, true, false); }).get(); }},
        {"discard", [&] { outcomeFromEventLoop([&] { return coordinator().discardSavedState(bundle.id()); }).get(); }},
    };
    {
        HeldStart start(coordinator(), bundle);
        // The start takes its lease under the name the refusals give as their reason.
        EXPECT_EQ(coordinator().leases().operation(bundle.id()), QStringLiteral("A start"));
        for (const auto &operation : operations) {
            SCOPED_TRACE(operation.name);
            // Whatever guard would refuse the operation otherwise, the start's lease speaks first.
            EXPECT_EQ(failureText(operation.run), startRefusal);
        }
        // Lets the start go on now that every refusal has been checked.
        start.finish();
    }
    // The refusals did not stop the start; it went on to run the machine.
    EXPECT_TRUE(coordinator().isMachineActive(bundle.id())) << "the start itself went on";
    EXPECT_EQ(coordinator().leases().operation(bundle.id()), std::nullopt) << "given back once the run state is stored";
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::running);
    // Now the VM runs, so a deletion is refused for that reason instead of the lease.
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(bundle.id()); }).get(); }),
              refused("Stop the virtual machine before deleting it."));
    EXPECT_TRUE(QFileInfo::exists(bundle.layout().metadataURL()));
    EXPECT_EQ(store().bundles().size(), 1);
}

TEST_F(VirtualMachineCoordinatorTest, AStartThatFailsGivesTheVMBack)
{
    const VMBundle bundle = installedBundle();
    // A plain file where the automation folder belongs makes the start fail in its preparation.
    QDir(bundle.layout().automationDirectoryURL()).removeRecursively();
    write(bundle.layout().automationDirectoryURL(), "a file where the folder belongs");
    EXPECT_NE(startFailure(bundle.id(), false), QString());
    // A failed start gives its lease back.
    EXPECT_EQ(coordinator().leases().operation(bundle.id()), std::nullopt);
    // The VM can then be deleted.
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(bundle.id()); }).get(); }), QString());
    EXPECT_TRUE(store().bundles().isEmpty());
}

/// A start of the VM that runs on by itself, begun from the event loop as a click would; it records how it ended.
class StartUnderWay
{
public:
    StartUnderWay(VirtualMachineCoordinator &coordinator, const QUuid &id)
    {
        // Started from the event loop as a click would. m_task keeps the coroutine owned while it
        // runs on.
        runFromEventLoop([&] { m_task = watch(coordinator.start(id, false), m_outcome); });
    }
    bool ended() const { return m_outcome->ended; }
    /// What it threw, as the user reads it, once it ended; empty when it succeeded.
    QString failure() const
    {
        // Waits for the start to end before reading its outcome.
        EXPECT_TRUE(EventLoopWait::waitUntil([this] { return m_outcome->ended; }));
        // Rethrows the stored exception so failureText turns it into the user's message. An empty
        // exception_ptr gives an empty text.
        return failureText([&] {
            if (m_outcome->failure)
                std::rethrow_exception(m_outcome->failure);
        });
    }

private:
    // Shared between the object and the coroutine, so the coroutine can record its end even after
    // the object has gone.
    struct Outcome {
        bool ended = false;
        std::exception_ptr failure;
    };
    // Catches everything, not only std::exception, so any failure of the start is kept for
    // failure().
    static QCoro::Task<> watch(QCoro::Task<std::shared_ptr<VirtualMachineSession>> task, std::shared_ptr<Outcome> outcome)
    {
        try {
            co_await std::move(task);
        } catch (...) {
            outcome->failure = std::current_exception();
        }
        outcome->ended = true;
    }

    std::shared_ptr<Outcome> m_outcome = std::make_shared<Outcome>();
    QCoro::Task<> m_task;
};

TEST_F(VirtualMachineCoordinatorTest, AStopEndsAStartWhoseMachineNeverAnswersAndTheVMCanBeDeletedThen)
{
    const QUuid id = installedBundle().id();
    // The machine's start answers only after a day, which the test never waits for.
    m_machines.script().enqueue(VirtualMachineScript::Operation::start, ScriptedAnswer::success(24h));
    StartUnderWay start(coordinator(), id);
    // The start is now waiting on the machine.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return coordinator().effectiveRuntimeState(id) == VMRuntimeState::starting; }));

    // Everything but a stop is refused with the start as its reason, whichever guard would refuse it otherwise.
    const QString startRefusal = refused("A start of this virtual machine is in progress.");
    const struct {
        const char *name;
        std::function<void()> run;
    } operations[] = {
        {"pause", [&] { outcomeFromEventLoop([&] { return coordinator().pause(id); }).get(); }},
        {"resume", [&] { outcomeFromEventLoop([&] { return coordinator().resume(id); }).get(); }},
        {"save state", [&] { outcomeFromEventLoop([&] { return coordinator().recordSavedState(id); }).get(); }},
        {"discard", [&] { outcomeFromEventLoop([&] { return coordinator().discardSavedState(id); }).get(); }},
        {"settings", [&] { outcomeFromEventLoop([&] { return coordinator().updateStoppedSettingsAsync(id, VMStoppedSettings()); }).get(); }},
        {"disk growth", [&] { outcomeFromEventLoop([&] { return coordinator().changeDiskCapacity(id, 64 * gibibyte); }).get(); }},
        {"clone", [&] { outcomeFromEventLoop([&] { return coordinator().cloneVMAsync(id, std::nullopt, true, false); }).get(); }},
        {"delete", [&] { coordinator().requireDeletable(id); }},
    };
    for (const auto &operation : operations) {
        SCOPED_TRACE(operation.name);
        EXPECT_EQ(failureText(operation.run), startRefusal);
    }

    // A stop is the one operation not refused while the start is under way.
    ASSERT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().stop(id); }).get(); }), QString());
    // The stop waits until the start has let the VM go.
    EXPECT_TRUE(start.ended()) << "the stop returned before the start let the VM go";
    // The start that was stopped reports that the VM was stopped before it finished starting.
    EXPECT_EQ(start.failure(), QStringLiteral("The virtual machine encountered an error: The VM was stopped before it finished starting."));
    EXPECT_EQ(coordinator().effectiveRuntimeState(id), VMRuntimeState::stopped);
    EXPECT_EQ(storedState(id), VMRuntimeState::stopped);
    EXPECT_FALSE(coordinator().isMachineActive(id));
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(id); }).get(); }), QString());
    EXPECT_TRUE(store().bundles().isEmpty());
}

TEST_F(VirtualMachineCoordinatorTest, AStopWhileAStartPreparesEndsItBeforeItsMachineStarts)
{
    const VMBundle bundle = withSavedState(installedBundle().id());
    const QUuid id = bundle.id();
    // Holds the start at its preparation, before any machine is made.
    HeldWriteStep hold(HeldWriteStep::under(bundle.layout().automationDirectoryURL()), 0);
    StartUnderWay start(coordinator(), id);
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return hold.reached(); }));

    const auto stopped = std::make_shared<bool>(false);
    QCoro::Task<> stopping;
    // The stop begins while the start is still held.
    runFromEventLoop([&] { stopping = noteEnd(coordinator().stop(id), stopped); });
    // The stop must not return while the start still holds the VM.
    EXPECT_FALSE(*stopped) << "the stop returned while the start went on";
    hold.release();
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return *stopped; }));
    EXPECT_TRUE(start.ended());
    EXPECT_EQ(start.failure(), QStringLiteral("The virtual machine encountered an error: The VM was stopped before it finished starting."));
    // No machine made by the start received a start call.
    for (const ScriptedVirtualMachine *machine : m_machines.machines())
        EXPECT_FALSE(machine->calls().contains(VirtualMachineScript::Operation::start)) << "a machine was started after the stop";
    EXPECT_EQ(coordinator().effectiveRuntimeState(id), VMRuntimeState::stopped);
    EXPECT_EQ(storedState(id), VMRuntimeState::stopped);
    // The start's lease is gone once it has been stopped.
    EXPECT_EQ(coordinator().leases().operation(id), std::nullopt);
    // The start booted nothing, so the saved state is kept.
    EXPECT_TRUE(store().bundle(id)->metadata.hasSavedState) << "a start that booted nothing discarded the saved state";
    EXPECT_TRUE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
}

/**
 * A disk that answers every write step in `folder` slowly but surely: a step
 * taken off the GUI thread waits until the start under way has looked once
 * more at whether it moves (looked()), so every look finds one step done.
 * Once released it answers at once; should nothing release it, a step lets
 * go by itself after `guard` and says so.
 */
class SlowDisk
{
public:
    explicit SlowDisk(const QString &folder, std::chrono::milliseconds guard = std::chrono::seconds(5))
    {
        // Called on every write step anywhere. Only steps on worker threads under `folder` are
        // slowed.
        WriteSteps::setHook([this, folder, guard](WriteSteps::Step, const QString &path) {
            // Matching on folder plus '/' keeps a sibling such as "/x/Dev2" from matching the
            // folder "/x/Dev".
            if (QThread::currentThread() == QCoreApplication::instance()->thread() || !(path == folder || path.startsWith(folder + QLatin1Char('/'))))
                return;
            QMutexLocker lock(&m_lock);
            ++m_steps;
            // The look count when the step began; the step goes on once it moves.
            const quint64 seen = m_looks;
            const QDeadlineTimer deadline(guard);
            // The loop also covers spurious wake-ups of the wait condition.
            while (m_looks == seen && !m_released) {
                // wait returns false when the deadline passes, so the step lets go and records it.
                if (!m_changed.wait(&m_lock, deadline)) {
                    m_releasedItself = true;
                    break;
                }
            }
        });
    }
    // Not copyable, since the hook captures this object's address.
    SlowDisk(const SlowDisk &) = delete;
    SlowDisk &operator=(const SlowDisk &) = delete;
    // Releases first, so no step is left waiting, then removes the hook.
    ~SlowDisk()
    {
        release();
        WriteSteps::setHook({});
    }
    // One look lets every step waiting at that moment go on, so each look finds at least one step
    // done.
    void looked()
    {
        const QMutexLocker lock(&m_lock);
        ++m_looks;
        m_changed.wakeAll();
    }
    void release()
    {
        const QMutexLocker lock(&m_lock);
        m_released = true;
        m_changed.wakeAll();
    }
    int steps() const
    {
        const QMutexLocker lock(&m_lock);
        return m_steps;
    }
    bool releasedItself() const
    {
        const QMutexLocker lock(&m_lock);
        return m_releasedItself;
    }

private:
    // mutable so that the const getters can lock it.
    mutable QMutex m_lock;
    QWaitCondition m_changed;
    // Compared with each step's `seen` value to know whether a look happened since.
    quint64 m_looks = 0;
    int m_steps = 0;
    bool m_released = false;
    bool m_releasedItself = false;
};

TEST_F(VirtualMachineCoordinatorTest, AStartWhoseDiskAnswersEveryWriteSlowlyGoesOnPastItsLimitAndRuns)
{
    const VMBundle bundle = installedBundle();
    const QUuid id = bundle.id();
    // Looks every 300 ms: the preparation's steps, one per look, outlast the limit, while its reads between writes, slow
    // on a busy host, stay well within it.
    coordinator().setStartLimit(3s);
    {
        // Slows every worker write under the bundle folder.
        SlowDisk disk(bundle.bundleURL);
        // What the connections below reach goes with the disk.
        const QObject context;
        StartUnderWay start(coordinator(), id);
        // The coordinator's own record of the start, whose looked signal paces the disk.
        const std::shared_ptr<const ::StartUnderWay> underWay = coordinator().startUnderWay(id);
        ASSERT_TRUE(underWay);
        // Each look of the start wakes the waiting step.
        QObject::connect(underWay.get(), &::StartUnderWay::looked, &context, [&disk] { disk.looked(); });
        // Once the machine runs, what the start writes is no part of its preparation.
        QObject::connect(&coordinator(), &VirtualMachineCoordinator::runtimeStatesChanged, &context, [&] {
            if (coordinator().effectiveRuntimeState(id) != VMRuntimeState::starting)
                disk.release();
        });
        // The start succeeds past its limit, because each look found it moving.
        EXPECT_EQ(start.failure(), QString());
        // Looks come every 300 ms, so ten steps take about 3 s, the limit. More than ten steps
        // means the preparation outlasted the limit.
        EXPECT_GT(disk.steps(), 10) << "the preparation took fewer looks than its limit";
        // No step had to let go by itself: every step found a look.
        EXPECT_FALSE(disk.releasedItself()) << "a step waited for a look that never came";
    }
    EXPECT_EQ(coordinator().effectiveRuntimeState(id), VMRuntimeState::running);
    EXPECT_EQ(storedState(id), VMRuntimeState::running);
    // The default limit is set back for the stop below.
    coordinator().setStartLimit(VirtualMachineCoordinator::defaultStartLimit);
    outcomeFromEventLoop([&] { return coordinator().stop(id); }).get();
}

TEST_F(VirtualMachineCoordinatorTest, AChangeStoredWhileAStartPreparesIsNeverWrittenOverByTheStart)
{
    // A change that takes no lease (the store's own callers) lands while the start waits on its worker: each record the
    // start writes afterwards must carry it.
    const struct {
        const char *name;
        bool savedState;
        bool staleRunState;
    } cases[] = {
        {"a saved state the start discards", true, false},
        {"a saved state and a stale run state", true, true},
        {"neither", false, false},
    };
    int number = 0;
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        QUuid id = installedBundle(QStringLiteral("VM %1").arg(++number)).id();
        if (entry.savedState)
            withSavedState(id);
        if (entry.staleRunState)
            storeChanged(id, [](VMBundle &changed) { changed.metadata.runtimeState = VMRuntimeState::running; });
        // The bundle as it stood before the start, including any saved state or stale run state.
        const VMBundle before = *store().bundle(id);
        {
            // The start is held at its automation step, before it writes any record.
            HeldStart start(coordinator(), before);
            // The change is built from the current record, as the store's own callers build
            // theirs.
            VMBundle changed = *store().bundle(id);
            changed.metadata.name = QStringLiteral("Renamed %1").arg(number);
            changed.metadata.colorTag = VMColorTag::green;
            // Goes through the store without a lease, so the start's lease does not refuse it.
            QCoro::Task<VMBundle> change = RuntimeIntegration::startedFromEventLoop([&] { return store().updateBundleAsync(changed); });
            // The start goes on and writes its own records after the change.
            start.finish();
            outcomeFromEventLoop([&] { return std::move(change); }).get();
        }
        ASSERT_TRUE(coordinator().isMachineActive(id));
        // Waits until every write for this VM has ended.
        outcomeFromEventLoop([&, current = *store().bundle(id)] { return store().writeInOrder(current, [] {}); }).get();
        const VMBundle newest = *store().bundle(id);
        // The rename survived the start's later writes in memory.
        EXPECT_EQ(newest.metadata.name, QStringLiteral("Renamed %1").arg(number)) << "in memory";
        EXPECT_EQ(newest.metadata.colorTag, VMColorTag::green);
        EXPECT_EQ(newest.metadata.runtimeState, VMRuntimeState::running);
        // The start still did its own part, discarding the saved state.
        EXPECT_FALSE(newest.metadata.hasSavedState) << "the start did its own part too";
        EXPECT_FALSE(QFileInfo::exists(before.layout().savedStateFileURL()));
        // The rename also reached Metadata.json.
        EXPECT_TRUE(read(before.layout().metadataURL()).contains(QStringLiteral("Renamed"))) << "in Metadata.json";
        // A fresh store reads the rename as the next launch would.
        VMStore nextLaunch({m_logging, m_bookmarks, m_access, m_viewer});
        outcomeFromEventLoop([&] { return nextLaunch.reload(); }).get();
        ASSERT_TRUE(nextLaunch.bundle(id));
        EXPECT_EQ(nextLaunch.bundle(id)->metadata.name, QStringLiteral("Renamed %1").arg(number)) << "at the next launch";
        EXPECT_EQ(nextLaunch.bundle(id)->metadata.colorTag, VMColorTag::green);
        outcomeFromEventLoop([&] { return coordinator().stop(id); }).get();
        outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(id); }).get();
    }
}

// ---------------------------------------------------------------------------
// The session table and the QEMU processes

TEST_F(VirtualMachineCoordinatorTest, TheTableKeepsOneSessionPerVMAndStopsItsAccessInOrderWhenItGoes)
{
    const VMBundle bundle = installedBundle();
    m_access.stopped.clear();
    QSignalSpy changes(&m_sessions, &VirtualMachineSessionTable::sessionsChanged);
    // A stopped session is in the table but does not count as active.
    const auto first = addSession(bundle, VMRuntimeState::stopped, {QStringLiteral("/one")});
    EXPECT_FALSE(m_sessions.isActive(bundle.id()));
    // A second session for the same VM replaces the first, and the first's access is stopped.
    const auto second = addSession(bundle, VMRuntimeState::running, {QStringLiteral("/two"), QStringLiteral("/three")});
    EXPECT_EQ(m_sessions.session(bundle.id()), second);
    EXPECT_TRUE(m_sessions.isActive(bundle.id()));
    EXPECT_EQ(m_access.stopped, QStringList{QStringLiteral("/one")}) << "a replaced session's access is stopped";

    coordinator().removeSession(bundle.id());
    // A second removal finds no session for the VM.
    coordinator().removeSession(bundle.id());
    EXPECT_EQ(m_access.stopped, (QStringList{QStringLiteral("/one"), QStringLiteral("/two"), QStringLiteral("/three")}));
    EXPECT_FALSE(m_sessions.session(bundle.id()));
    EXPECT_EQ(changes.count(), 4);
    // Removing a session from the table leaves its machine running.
    EXPECT_EQ(second->runtimeState(), VMRuntimeState::running) << "removing a session does not stop its machine";
}

TEST_F(VirtualMachineCoordinatorTest, AVMWhoseQEMUTheRegistryHoldsIsRefused)
{
    const VMBundle bundle = installedBundle();
    QEMUExecutorRegistry registry;
    const QEMUEngine engine(m_logging);
    // Reports from the registry whether a QEMU process runs each VM.
    RegisteredQEMUMachines qemu(registry, engine);
    // A second coordinator built on this QEMU, used instead of the fixture's.
    VirtualMachineCoordinator guarded(services(qemu));
    const QString stopFile = bundle.bundleURL + QStringLiteral("/stop");
    // The script waits for a file named stop in its working folder. The test creates it in the
    // bundle folder below, which is where the loop must be running for it to end.
    ASSERT_FALSE(TaskWaiter::failureOf(registry.start(std::make_unique<QEMUExecutor>(
        QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QStringLiteral("while [ ! -e stop ]; do sleep 0.05; done")}, bundle, m_logging))));
    EXPECT_TRUE(qemu.isRunning(bundle.id()));
    EXPECT_FALSE(qemu.isRunning(QUuid::createUuid()));

    // The running process refuses the deletion.
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return guarded.deleteVMAsync(bundle.id()); }).get(); }), refused("Stop the virtual machine before deleting it."));
    EXPECT_TRUE(store().bundle(bundle.id()));

    // Creating the stop file ends the script's loop.
    QFile(stopFile).open(QIODevice::WriteOnly);
    // Waits up to 60 s for the process to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !qemu.isRunning(bundle.id()); }, 60000));
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return guarded.deleteVMAsync(bundle.id()); }).get(); }), QString());
}

// ---------------------------------------------------------------------------
// Sessions, starts and events

TEST_F(VirtualMachineCoordinatorTest, AColdStartMakesOneSessionAndStoresItsState)
{
    const VMBundle bundle = installedBundle();
    std::shared_ptr<VirtualMachineSession> session;
    ASSERT_EQ(startFailure(bundle.id(), false, &session), QString());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::running);
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::running);
    EXPECT_EQ(session->bundle(), *store().bundle(bundle.id()));
    EXPECT_EQ(m_sessions.session(bundle.id()), session);
    // A session asked for again after the start is the same object: one session per VM.
    EXPECT_EQ(outcomeFromEventLoop([&] { return coordinator().sessionBuiltOnWorker(bundle.id()); }).get(), session) << "one session per VM";
    // Exactly one machine was made.
    EXPECT_EQ(m_machines.configurations().size(), 1);
    // The automation folder and the Linux tools are ready before the machine is made.
    EXPECT_TRUE(QFileInfo::exists(bundle.layout().automationDirectoryURL() + QStringLiteral("/DuvuzodOvevavAutomationRoot.marker")));
    EXPECT_TRUE(QFileInfo::exists(bundle.layout().automationDirectoryURL() + QStringLiteral("/install-linux-tools.sh")));
}

TEST_F(VirtualMachineCoordinatorTest, AnActiveVMIsNotStartedAgainButASessionInErrorIsReplaced)
{
    const VMBundle bundle = installedBundle();
    // Each of these session states counts as active and refuses a start.
    for (const VMRuntimeState state : {VMRuntimeState::running, VMRuntimeState::paused, VMRuntimeState::restoring}) {
        SCOPED_TRACE(toRaw(state).toStdString());
        const auto session = addSession(bundle, state);
        EXPECT_EQ(startFailure(bundle.id(), false), refused("The virtual machine is already active."));
        EXPECT_EQ(m_sessions.session(bundle.id()), session);
    }
    m_sessions.remove(bundle.id());
    // QEMU running the VM, with no session at all, also refuses a start.
    m_qemu.running.insert(bundle.id());
    EXPECT_EQ(startFailure(bundle.id(), false), refused("The virtual machine is already active."));
    m_qemu.running.clear();
    // None of the refused starts made a machine.
    EXPECT_TRUE(m_machines.configurations().isEmpty());

    // A session in error is not active, so a start replaces it and stops its access.
    const auto failed = addSession(bundle, VMRuntimeState::error, {QStringLiteral("/data/old")});
    std::shared_ptr<VirtualMachineSession> started;
    ASSERT_EQ(startFailure(bundle.id(), false, &started), QString());
    EXPECT_NE(started, failed);
    EXPECT_EQ(m_sessions.session(bundle.id()), started);
    EXPECT_TRUE(m_access.stopped.contains(QStringLiteral("/data/old")));
    EXPECT_EQ(started->runtimeState(), VMRuntimeState::running);
}

TEST_F(VirtualMachineCoordinatorTest, AStaleStoredStateIsResetBeforeAnythingElseAndStaysResetWhenALaterStepFails)
{
    // Stored as running with nothing running it, as a crash leaves it.
    const VMBundle bundle = storeChanged(installedBundle().id(), [](VMBundle &changed) { changed.metadata.runtimeState = VMRuntimeState::running; });
    // A plain file where the automation folder belongs makes a later step of the start fail.
    QDir(bundle.layout().automationDirectoryURL()).removeRecursively();
    write(bundle.layout().automationDirectoryURL(), "a file where the folder belongs");

    EXPECT_NE(startFailure(bundle.id(), false), QString());
    // The stale run state was reset before the failing step, and that reset stays.
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::stopped);
    EXPECT_FALSE(m_sessions.contains(bundle.id()));
    // The access started for the automation folder was stopped again.
    EXPECT_EQ(m_access.started.count(bundle.bundleURL), m_access.stopped.count(bundle.bundleURL)) << "the access for the folder is balanced";

    // Removing the file lets the next start make the folder.
    QFile::remove(bundle.layout().automationDirectoryURL());
    EXPECT_EQ(startFailure(bundle.id(), false), QString());
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::running);
}

TEST_F(VirtualMachineCoordinatorTest, APlainStartDiscardsTheSavedStateAndBootsCold)
{
    const VMBundle bundle = withSavedState(installedBundle().id());
    std::shared_ptr<VirtualMachineSession> session;
    ASSERT_EQ(startFailure(bundle.id(), false, &session), QString());
    EXPECT_FALSE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
    EXPECT_EQ(store().bundle(bundle.id())->metadata.savedState, std::nullopt);
    EXPECT_FALSE(store().bundle(bundle.id())->metadata.hasSavedState);
    ASSERT_TRUE(m_machines.lastMachine());
    // The only call the machine got was a start: no restore.
    EXPECT_EQ(m_machines.lastMachine()->calls(), QList<Operation>{Operation::start});
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::running);
}

TEST_F(VirtualMachineCoordinatorTest, ARestoredStateIsKeptUntilItsGuestRunsAndOfferedAgainAfterAFailedResume)
{
    // An error a resume may meet after the restore, here the shared folders' server going away.
    const VirtualizationError shareHung(VirtualizationError::Code::machineUnresponsive,
                                        QStringLiteral("The shared folders' server stopped answering, so the VM was stopped."));
    // resumes chooses between resuming and stopping the restored VM. keeps tells whether the state
    // must still be offered afterwards.
    const struct {
        const char *what;
        std::optional<VirtualizationError> resumeFailure;
        bool resumes;
        bool keeps;
    } cases[] = {
        {"the guest runs", std::nullopt, true, false},
        {"the resume fails", shareHung, true, true},
        {"the restored VM is stopped before it runs", std::nullopt, false, true},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const VMBundle bundle = withSavedState(installedBundle(QString::fromUtf8(testCase.what)).id());
        // A fresh script each case, so a failure queued earlier cannot reach this VM.
        m_machines.script() = VirtualMachineScript();
        if (testCase.resumeFailure)
            m_machines.script().enqueue(Operation::resume, ScriptedAnswer::failure(*testCase.resumeFailure));
        std::shared_ptr<VirtualMachineSession> session;
        ASSERT_EQ(startFailure(bundle.id(), true, &session), QString());
        EXPECT_EQ(m_machines.lastMachine()->calls(), QList<Operation>{Operation::restoreMachineState});
        EXPECT_EQ(session->runtimeState(), VMRuntimeState::paused);
        VMBundle stored = *store().bundle(bundle.id());
        EXPECT_EQ(stored.metadata.runtimeState, VMRuntimeState::paused);
        // The restored guest has not run yet, so its state is still kept.
        EXPECT_EQ(stored.metadata.savedState, bundle.metadata.savedState) << "the restored guest has not run yet";
        EXPECT_TRUE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
        EXPECT_EQ(session->bundle(), stored);

        // The resume or the stop that decides whether the state is used.
        const QString failure = failureText([&] {
            if (testCase.resumes)
                outcomeFromEventLoop([&] { return coordinator().resume(bundle.id()); }).get();
            else
                outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
        });
        // A queued resume failure must surface; otherwise nothing fails.
        EXPECT_EQ(failure.isEmpty(), !testCase.resumeFailure.has_value()) << failure.toStdString();
        stored = *store().bundle(bundle.id());
        EXPECT_EQ(QFileInfo::exists(bundle.layout().savedStateFileURL()), testCase.keeps);
        EXPECT_EQ(stored.metadata.savedState.has_value(), testCase.keeps);
        EXPECT_EQ(stored.metadata.hasSavedState, testCase.keeps);
        EXPECT_EQ(session->bundle(), stored);
        // The guest ran, so the state is used up and the VM runs. It is stopped before the next
        // case.
        if (!testCase.keeps) {
            EXPECT_EQ(stored.metadata.runtimeState, VMRuntimeState::running);
            outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
            continue;
        }

        // The guest never ran after the save: the next start resumes the same state.
        m_machines.script() = VirtualMachineScript();
        std::shared_ptr<VirtualMachineSession> again;
        ASSERT_EQ(startFailure(bundle.id(), true, &again), QString());
        // A stopped session keeps its machine for the next start.
        EXPECT_EQ(again->virtualMachine().state(), VirtualMachine::State::paused);
        EXPECT_EQ(m_machines.lastMachine()->calls().constLast(), Operation::restoreMachineState);
        // The restore reads the same state file as before.
        EXPECT_EQ(m_machines.lastMachine()->restoredStateURLs().constLast(), bundle.layout().savedStateFileURL());
        outcomeFromEventLoop([&] { return coordinator().resume(bundle.id()); }).get();
        // Once the guest has run, the state file is removed.
        EXPECT_FALSE(QFileInfo::exists(bundle.layout().savedStateFileURL())) << "used once its guest ran";
        EXPECT_FALSE(store().bundle(bundle.id())->metadata.hasSavedState);
        outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
    }
}

/// The hidden items the SavedState folder holds: a state set aside, or anything else of ours, for a while only.
QStringList hiddenSavedStateItems(const VMBundle &bundle)
{
    // Hidden and System make dot entries listed at all. The filter then keeps names that start
    // with a dot.
    return QDir(bundle.layout().savedStateDirectoryURL()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).filter(QRegularExpression(QStringLiteral("^\\.")));
}

TEST_F(VirtualMachineCoordinatorTest, AKilledResumeNeverLeavesAStateItsGuestMayHaveRunOnFromForTheNextLoad)
{
    // The application is killed before each step of the Resume of a restored, paused VM (and once after all of them),
    // and the library is loaded again as the next launch would: whatever moment the kill came, a state is offered only
    // while its guest cannot have run on from it.
    enum class Cont { runs, refused, endsQEMU };
    const struct {
        const char *what;
        Cont cont;
        bool keptOnceDone;
    } cases[] = {
        {"the guest runs", Cont::runs, false},
        {"QEMU refuses the cont and the guest stays paused", Cont::refused, true},
        {"QEMU ends during the cont, so the guest may have run", Cont::endsQEMU, false},
    };
    // A mark outside the bundle, written only once the guest may run, so the check below knows
    // whether the continue was sent.
    const QString contSent = m_home.path() + QStringLiteral("/cont-sent");
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const VMBundle bundle = withSavedState(installedBundle(QString::fromUtf8(testCase.what)).id());
        // A fresh script each case; only the refused case queues a resume failure.
        m_machines.script() = VirtualMachineScript();
        if (testCase.cont == Cont::refused)
            m_machines.script().enqueue(Operation::resume, ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::internalError,
                                                                                                       QStringLiteral("QEMU refused."))));
        std::shared_ptr<VirtualMachineSession> session;
        ASSERT_EQ(startFailure(bundle.id(), true, &session), QString());
        ASSERT_EQ(session->runtimeState(), VMRuntimeState::paused);

        // Each kill is made in a child process: this one keeps the restored, paused VM for the next, and the files are
        // put back as they were.
        for (int step = 1;; ++step) {
            SCOPED_TRACE(step);
            // The previous step's mark is removed first.
            QFile::remove(contSent);
            // Runs the resume in a child process killed at `step`, and reports whether it was
            // killed or completed.
            const InterruptedWrite::Outcome outcome = InterruptedWrite::runUntil(step, [&] {
                auto &machine = static_cast<ScriptedVirtualMachine &>(session->virtualMachine());
                // The machine reaches resuming just before the continue, the moment from which the
                // guest may run.
                QObject::connect(&machine, &VirtualMachine::stateChanged, [&](VirtualMachine::State state) {
                    if (state != VirtualMachine::State::resuming)
                        return;
                    // From here on the guest may run; this mark is no write of the application's.
                    QFile mark(contSent);
                    mark.open(QIODevice::WriteOnly);
                    if (testCase.cont == Cont::endsQEMU)
                        machine.raiseDidStopWithError(VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("QEMU ended.")));
                });
                // The resume's failure, if any, is ignored here; the load below is what is
                // checked.
                failureText([&] { outcomeFromEventLoop([&] { return coordinator().resume(bundle.id()); }).get(); });
            });
            // A child that failed to run would say nothing about the kill.
            ASSERT_NE(outcome, InterruptedWrite::Outcome::failed);
            const bool contWasSent = QFileInfo::exists(contSent);

            // The next launch.
            VMStore next(VMStore::Services{m_logging, m_bookmarks, m_access, m_viewer});
            QCoro::waitFor(next.reload());
            const std::optional<VMBundle> loaded = next.bundle(bundle.id());
            ASSERT_TRUE(loaded.has_value());
            const bool offered = loaded->metadata.hasSavedState;
            // Before the continue was sent, the guest never ran, so its state must still be
            // offered.
            if (!contWasSent)
                EXPECT_TRUE(offered) << "the guest never ran: its state stays";
            else if (testCase.cont != Cont::refused)
                EXPECT_FALSE(offered) << "the guest may have run on from the state";
            // A run that completed must end as the case says.
            if (outcome == InterruptedWrite::Outcome::completed)
                EXPECT_EQ(offered, testCase.keptOnceDone);
            // An offered state must be the one saved, not something rewritten.
            if (offered)
                EXPECT_EQ(TestFiles::read(bundle.layout().savedStateFileURL()), ScriptedVirtualMachine::savedStateContent());
            EXPECT_EQ(hiddenSavedStateItems(bundle), QStringList()) << "the load leaves no state set aside";
            if (outcome == InterruptedWrite::Outcome::completed)
                break;
            // Puts the state file back for the next step, since the child may have set it aside or
            // removed it.
            write(bundle.layout().savedStateFileURL(), ScriptedVirtualMachine::savedStateContent());
        }
        outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
    }
}

TEST_F(VirtualMachineCoordinatorTest, AStateFileWithoutItsRecordGoesToo)
{
    // A load offers whatever state file it finds: one the record no longer names (a reload read the folder while the
    // state was set aside) is set aside before the guest runs, and removed once it has.
    const VMBundle bundle = installedBundle();
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    // The VM is paused with no state saved.
    outcomeFromEventLoop([&] { return coordinator().pause(bundle.id()); }).get();
    // A state file written by hand, with no record naming it.
    write(bundle.layout().savedStateFileURL(), ScriptedVirtualMachine::savedStateContent());
    ASSERT_FALSE(store().bundle(bundle.id())->metadata.hasSavedState);

    outcomeFromEventLoop([&] { return coordinator().resume(bundle.id()); }).get();
    // No file is left in the folder, hidden or not: the file without a record was removed as well.
    EXPECT_EQ(QDir(bundle.layout().savedStateDirectoryURL()).entryList(QDir::Files | QDir::Hidden), QStringList());
    VMStore next(VMStore::Services{m_logging, m_bookmarks, m_access, m_viewer});
    QCoro::waitFor(next.reload());
    // The next launch finds no state to offer.
    EXPECT_FALSE(next.bundle(bundle.id())->metadata.hasSavedState);
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
}

TEST_F(VirtualMachineCoordinatorTest, AGuestWhoseSavedStateCannotBeSetAsideIsNotResumed)
{
    const VMBundle bundle = withSavedState(installedBundle().id());
    std::shared_ptr<VirtualMachineSession> session;
    ASSERT_EQ(startFailure(bundle.id(), true, &session), QString());
    // The disk fails the rename that sets the state aside, once.
    bool failed = false;
    WriteSteps::setHook([&failed](WriteSteps::Step step, const QString &path) {
        // Matches the rename into the hidden name that sets the state aside before the guest runs.
        if (!failed && step == WriteSteps::Step::rename && QFileInfo(path).fileName().startsWith(QStringLiteral(".MachineState.bin.resumed-"))) {
            failed = true;
            // Thrown as an I/O error on that path.
            throw PlatformError::posix(EIO, path);
        }
    });
    const QString failure = failureText([&] { outcomeFromEventLoop([&] { return coordinator().resume(bundle.id()); }).get(); });
    // The hook is removed before the checks and the second resume.
    WriteSteps::setHook({});
    EXPECT_EQ(failure,
              VirtualMachineError(VirtualMachineError::Case::runtimeError, VirtualMachineCoordinator::stateNotSetAside.toString()).errorDescription());
    EXPECT_TRUE(bundleLog(bundle.bundleURL).contains(QStringLiteral("Could not set the saved state of Dev aside before resuming it")));
    // The guest was not let run: the machine got no resume call.
    EXPECT_EQ(m_machines.lastMachine()->calls(), QList<Operation>{Operation::restoreMachineState}) << "the guest was not let run";
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::paused);
    // The state file is still in place, with its content intact.
    EXPECT_EQ(TestFiles::read(bundle.layout().savedStateFileURL()), ScriptedVirtualMachine::savedStateContent());
    EXPECT_TRUE(store().bundle(bundle.id())->metadata.hasSavedState);

    // Once it can be set aside, the resume goes on and the state is used up.
    outcomeFromEventLoop([&] { return coordinator().resume(bundle.id()); }).get();
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::running);
    EXPECT_FALSE(store().bundle(bundle.id())->metadata.hasSavedState);
    EXPECT_EQ(QDir(bundle.layout().savedStateDirectoryURL()).entryList(QDir::Files | QDir::Hidden), QStringList());
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
}

TEST_F(VirtualMachineCoordinatorTest, APausedGuestWhoseStateIsSavedIsNotSavedAgainSoItNeverRunsForIt)
{
    // QEMU saves a machine it saved before only after letting it run for an instant, while the earlier state stays on
    // disk until the new one replaces it. A paused guest whose state is saved has not run since: that state stands.
    const struct {
        const char *what;
        bool restored;
        // The machine's calls once the second save is asked for. For a restored VM, the restore is
        // its only call.
        QList<Operation> calls;
    } cases[] = {
        {"saved", false, {Operation::start, Operation::pause, Operation::saveMachineState}},
        {"restored", true, {Operation::restoreMachineState}},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        VMBundle bundle = installedBundle(QString::fromUtf8(testCase.what));
        if (testCase.restored)
            bundle = withSavedState(bundle.id());
        m_machines.script() = VirtualMachineScript();
        std::shared_ptr<VirtualMachineSession> session;
        ASSERT_EQ(startFailure(bundle.id(), testCase.restored, &session), QString());
        // A VM that was not restored saves once through the coordinator first.
        if (!testCase.restored)
            outcomeFromEventLoop([&] { return coordinator().recordSavedState(bundle.id()); }).get();
        const std::optional<VMSavedState> saved = store().bundle(bundle.id())->metadata.savedState;
        ASSERT_TRUE(saved.has_value());

        // A second save while still paused, which must be answered from the state already saved.
        outcomeFromEventLoop([&] { return coordinator().recordSavedState(bundle.id()); }).get();
        // The machine got no further save.
        EXPECT_EQ(m_machines.lastMachine()->calls(), testCase.calls) << "the machine was not saved again";
        EXPECT_EQ(store().bundle(bundle.id())->metadata.savedState, saved);
        EXPECT_EQ(session->runtimeState(), VMRuntimeState::paused);
        EXPECT_EQ(TestFiles::read(bundle.layout().savedStateFileURL()), ScriptedVirtualMachine::savedStateContent());

        // Once the guest has run on, its next save writes a new state.
        outcomeFromEventLoop([&] { return coordinator().resume(bundle.id()); }).get();
        outcomeFromEventLoop([&] { return coordinator().pause(bundle.id()); }).get();
        EXPECT_FALSE(store().bundle(bundle.id())->metadata.hasSavedState);
        outcomeFromEventLoop([&] { return coordinator().recordSavedState(bundle.id()); }).get();
        // Now that the guest has run, the save reaches the machine.
        EXPECT_EQ(m_machines.lastMachine()->calls().constLast(), Operation::saveMachineState);
        EXPECT_TRUE(store().bundle(bundle.id())->metadata.hasSavedState);
        outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
    }
}

TEST_F(VirtualMachineCoordinatorTest, AFailedRestoreDiscardsTheStateOnlyWhenQEMURejectsItAndKeepsItForAnotherTryOtherwise)
{
    using Code = VirtualizationError::Code;
    // The suffix shown when a failure leaves the state for another try.
    const QString kept = QStringLiteral(" The saved state has been kept: resume it again once that is resolved.");
    // discards tells whether the state must be gone afterwards. retryCanMend tells whether a
    // second try with a working QEMU is run.
    const struct {
        const char *what;
        Code code;
        QString description;
        bool discards;
        QString message;
        bool retryCanMend;
    } cases[] = {
        // A state cut short, or whose end was overwritten, reaches QEMU without the memory it left out: it finds the stream unusable.
        {"QEMU rejects the state", Code::savedStateRejected,
         QStringLiteral("QEMU could not read the saved state: Capability x-ignore-shared is off, but received capability is on\nload of migration "
                        "failed: Invalid argument"),
         true,
         QStringLiteral("The saved state file is damaged or incomplete, so the VM cannot go on from it. It has been discarded: Start boots the VM "
                        "afresh."),
         false},
        {"the share server refuses the guest's files", Code::sharedFilesRefused,
         QStringLiteral("QEMU could not read the saved state: Error loading back-end state of virtio-user-fs device: Back-end failed to process its "
                        "internal state\nload of migration failed: Input/output error"),
         false,
         QStringLiteral("The files the guest had open in its shared folders when its state was saved are not the ones found now: the bundle or a "
                        "shared folder was copied, moved or changed since. Trying again cannot help unless they are put back as they were. The "
                        "saved state has been kept; Start boots the VM afresh and discards it."),
         false},
        {"a full disk", Code::restoreFailed, QStringLiteral("No space left on device: /run/zovozu"), false,
         QStringLiteral("No space left on device: /run/zovozu.") + kept, true},
        {"QEMU's load fails for the host", Code::restoreFailed,
         QStringLiteral("QEMU could not read the saved state: load of migration failed: No space left on device"), false,
         QStringLiteral("QEMU could not read the saved state: load of migration failed: No space left on device.") + kept, true},
        {"a share daemon that does not start", Code::internalError, QStringLiteral("The shared-folder server did not start: cannot bind."), false,
         QStringLiteral("The shared-folder server did not start: cannot bind.") + kept, true},
        {"a TPM emulator that does not start", Code::internalError, QStringLiteral("swtpm could not be started: No such file or directory"), false,
         QStringLiteral("swtpm could not be started: No such file or directory.") + kept, true},
        {"QEMU missing", Code::notSupported, QStringLiteral("QEMU is not installed."), false, QStringLiteral("QEMU is not installed.") + kept, true},
        {"QEMU crashing while it reads", Code::restoreFailed, QStringLiteral("QEMU could not read the saved state."), false,
         QStringLiteral("QEMU could not read the saved state.") + kept, true},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const VMBundle bundle = withSavedState(installedBundle(QString::fromUtf8(testCase.what)).id());
        m_machines.script() = VirtualMachineScript();
        // Only the next restore fails, with the case's code and QEMU's text.
        m_machines.script().enqueue(Operation::restoreMachineState, ScriptedAnswer::failure(VirtualizationError(testCase.code, testCase.description)));

        // The message comes from the code: a rejected state is called damaged, refused shared
        // files get their own text, and the others repeat QEMU's text with the kept suffix.
        EXPECT_EQ(startFailure(bundle.id(), true), QStringLiteral("The saved VM state could not be restored: ") + testCase.message);
        const VMBundle stored = *store().bundle(bundle.id());
        EXPECT_EQ(QFileInfo::exists(bundle.layout().savedStateFileURL()), !testCase.discards);
        EXPECT_EQ(stored.metadata.savedState.has_value(), !testCase.discards);
        EXPECT_EQ(stored.metadata.hasSavedState, !testCase.discards);
        EXPECT_EQ(stored.metadata.runtimeState, VMRuntimeState::stopped);
        // The failed machine's session is removed, whether the state is kept or not.
        EXPECT_FALSE(m_sessions.contains(bundle.id())) << "the failed machine is gone either way";
        EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
        EXPECT_TRUE(bundleLog(bundle.bundleURL).contains(testCase.discards ? QStringLiteral("] [SaveRestore] Discarded the saved state of ")
                                                                            : QStringLiteral("] [SaveRestore] Kept the saved state of ")));
        // The log writes each line break as a backslash and an n; the last line carries QEMU's reason.
        EXPECT_TRUE(bundleLog(bundle.bundleURL).contains(testCase.description.split(QLatin1Char('\n')).constLast()))
            << "the machine's own words are kept in the log";
        // Cases whose cause a retry cannot fix end here.
        if (!testCase.retryCanMend)
            continue;

        // Once the cause is gone, Resume Saved State resumes the state that was kept.
        m_machines.script() = VirtualMachineScript();
        std::shared_ptr<VirtualMachineSession> resumed;
        ASSERT_EQ(startFailure(bundle.id(), true, &resumed), QString());
        EXPECT_EQ(m_machines.lastMachine()->calls(), QList<Operation>{Operation::restoreMachineState});
        EXPECT_EQ(resumed->runtimeState(), VMRuntimeState::paused);
        outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
    }
}

TEST_F(VirtualMachineCoordinatorTest, ACopyOfABundleDoesNotResumeTheStateSavedInTheOriginalAndKeepsIt)
{
    // The refusal a copy's resume gets.
    const QString refusal = QStringLiteral("The saved VM state could not be restored: This VM's bundle is not the folder its state was saved in: it "
                                           "was copied, or moved to another disk, since. A saved state can only be resumed in the folder it was "
                                           "saved in, so this VM must start afresh: Start boots it and discards the saved state.");
    // Saved through the coordinator, as the user saves, in the original.
    const auto saved = [&](const QString &name) {
        const VMBundle bundle = installedBundle(name);
        EXPECT_EQ(startFailure(bundle.id(), false), QString());
        outcomeFromEventLoop([&] { return coordinator().recordSavedState(bundle.id()); }).get();
        outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
        EXPECT_TRUE(store().bundle(bundle.id())->metadata.hasSavedState);
        return *store().bundle(bundle.id());
    };
    // Copies the bundle outside the library with cp -a, as a user might in a file manager.
    const auto copiedByHand = [&](const VMBundle &bundle, const QString &name) {
        const QString copy = outside(name + QStringLiteral(".vm"));
        EXPECT_TRUE(QDir().mkpath(outside(QString())));
        EXPECT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), bundle.bundleURL, copy}), 0);
        return copy;
    };
    const struct {
        const char *what;
        std::function<VMBundle(const VMBundle &original)> copy;
    } cases[] = {
        {"copied by hand and imported beside the original",
         [&](const VMBundle &original) {
             const QString copy = copiedByHand(original, QStringLiteral("Beside"));
             const GuiThreadDiskAllowance setUp("the test imports the copy into its library");
             // takeNewIdentity gives the copy its own id beside the original.
             return store().registerExistingBundle(copy, VMStore::IdentityClash::takeNewIdentity);
         }},
        {"copied by hand and imported once the original was deleted",
         [&](const VMBundle &original) {
             const QString copy = copiedByHand(original, QStringLiteral("Alone"));
             // The original is deleted before the copy is imported.
             outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(original.id()); }).get();
             const GuiThreadDiskAllowance setUp("the test imports the copy into its library");
             return store().registerExistingBundle(copy, VMStore::IdentityClash::takeNewIdentity);
         }},
        {"cloned with its saved state", [&](const VMBundle &original) { return outcomeFromEventLoop([&] { return coordinator().cloneVMAsync(original.id(), QStringLiteral("Twin"), true, true); }).get(); }},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const VMBundle original = saved(QString::fromUtf8(testCase.what));
        const VMBundle copy = testCase.copy(original);
        ASSERT_TRUE(copy.metadata.hasSavedState);
        // Machines made so far; the refused resume must not make one.
        const qsizetype machines = m_machines.configurations().size();

        // Before any try the copy is not marked refused: the folder check runs at the start.
        EXPECT_FALSE(coordinator().wasSavedStateRefused(copy));
        QSignalSpy refused(&coordinator(), &VirtualMachineCoordinator::savedStateRefused);
        // The start is refused for the copied state.
        EXPECT_EQ(startFailure(copy.id(), true), refusal);
        EXPECT_EQ(refused.count(), 1);
        EXPECT_TRUE(coordinator().wasSavedStateRefused(*store().bundle(copy.id()))) << "its Resume is no longer offered";
        // In these cases the copy always has a new id, so the original's standing is checked
        // separately.
        if (copy.id() != original.id())
            EXPECT_FALSE(coordinator().wasSavedStateRefused(original)) << "the original's is not judged by its copy's";
        EXPECT_EQ(m_machines.configurations().size(), machines) << "no machine was made for the copy";
        // The check deletes nothing.
        EXPECT_TRUE(QFileInfo::exists(copy.layout().savedStateFileURL())) << "nothing is deleted on the strength of the check";
        EXPECT_TRUE(store().bundle(copy.id())->metadata.hasSavedState);
        EXPECT_EQ(coordinator().effectiveRuntimeState(copy.id()), VMRuntimeState::stopped);

        // A plain start boots the copy cold, as the refusal says, and discards the copied state.
        ASSERT_EQ(startFailure(copy.id(), false), QString());
        EXPECT_FALSE(QFileInfo::exists(copy.layout().savedStateFileURL()));
        // A state the copy saves itself is its own, and offered again.
        outcomeFromEventLoop([&] { return coordinator().recordSavedState(copy.id()); }).get();
        EXPECT_FALSE(coordinator().wasSavedStateRefused(*store().bundle(copy.id())));
        outcomeFromEventLoop([&] { return coordinator().stop(copy.id()); }).get();

        // The original still exists at its own folder in every case except the one where it was
        // deleted.
        if (store().bundle(original.id()) && store().bundle(original.id())->bundleURL == original.bundleURL) {
            std::shared_ptr<VirtualMachineSession> resumed;
            ASSERT_EQ(startFailure(original.id(), true, &resumed), QString()) << "the original resumes its own state";
            EXPECT_EQ(resumed->runtimeState(), VMRuntimeState::paused);
            outcomeFromEventLoop([&] { return coordinator().stop(original.id()); }).get();
        }
    }
}

TEST_F(VirtualMachineCoordinatorTest, AFailedColdStartKeepsTheSessionInErrorForTheNextStartToReplace)
{
    const VMBundle bundle = installedBundle();
    // The machine's start fails with this error.
    m_machines.script().enqueue(Operation::start, ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("no KVM"))));
    EXPECT_EQ(startFailure(bundle.id(), false), QStringLiteral("The virtual machine encountered an error: no KVM"));
    const auto failed = m_sessions.session(bundle.id());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->runtimeState(), VMRuntimeState::error);
    // The failed start stores nothing: the stored state stays stopped.
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::stopped) << "only a successful start stores the state";
    // A fresh script lets the next machine start.
    m_machines.script() = VirtualMachineScript(); // the next machine starts

    std::shared_ptr<VirtualMachineSession> started;
    ASSERT_EQ(startFailure(bundle.id(), false, &started), QString());
    // The next start replaces the failed session.
    EXPECT_NE(started, failed);
}

TEST_F(VirtualMachineCoordinatorTest, AStartOfAVanishedBundleFailsMakesNothingAndTheVMLeavesTheList)
{
    const struct {
        const char *what;
        VMGuestOSType guest;
        VMRuntimeState stored;
        bool withQEMU;
    } cases[] = {
        {"linux", VMGuestOSType::linux, VMRuntimeState::stopped, false},
        {"macOS", VMGuestOSType::macOS, VMRuntimeState::stopped, false},
        {"recorded as running", VMGuestOSType::linux, VMRuntimeState::running, false},
        {"windows on QEMU", VMGuestOSType::windows, VMRuntimeState::stopped, true},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Spaces in the case name become dashes, and the expected message uses the resulting name.
        const QString name = QString::fromLatin1(testCase.what).replace(QLatin1Char(' '), QLatin1Char('-'));
        const VMBundle bundle = storeChanged(installedBundle(name).id(), [&](VMBundle &changed) {
            changed.metadata.guestOSType = testCase.guest;
            changed.metadata.runtimeState = testCase.stored;
        });
        // The bundle folder is removed behind the store.
        ASSERT_TRUE(QDir(bundle.bundleURL).removeRecursively());
        QSignalSpy vanished(&coordinator(), &VirtualMachineCoordinator::bundleVanished);

        const QString failure = testCase.withQEMU ? failureText([&] { outcomeFromEventLoop([&] { return coordinator().startWithQEMU(bundle.id()); }).get(); })
                                                  : startFailure(bundle.id(), false);
        EXPECT_EQ(failure, QStringLiteral("The VM bundle could not be read: The bundle folder of \"%1\" no longer exists at %2, so the VM was "
                                          "removed from the list. Reconnect its disk or import it again to bring it back.")
                               .arg(name, bundle.bundleURL));
        // No empty shell of the VM was made.
        EXPECT_FALSE(QFileInfo::exists(bundle.bundleURL)) << "an empty shell of the VM was made";
        EXPECT_FALSE(store().bundle(bundle.id()));
        EXPECT_FALSE(m_sessions.contains(bundle.id()));
        EXPECT_FALSE(m_qemu.isRunning(bundle.id()));
        ASSERT_EQ(vanished.size(), 1);
        // The vanished signal carries the same text that the failure gave.
        EXPECT_EQ(vanished.first().first().toString(), failure);
    }
    // None of the starts made a machine.
    EXPECT_TRUE(m_machines.configurations().isEmpty());
}

TEST_F(VirtualMachineCoordinatorTest, AnInstalledWindowsVMIsPreparedAndThenRefusedWithoutASession)
{
    // A Windows VM with a saved state and a stale running record.
    const VMBundle bundle = storeChanged(withSavedState(installedBundle(QStringLiteral("Windows")).id()).id(), [](VMBundle &changed) {
        changed.metadata.guestOSType = VMGuestOSType::windows;
        changed.metadata.runtimeState = VMRuntimeState::running;
    });
    // The start prepares the VM first, then refuses it, since Windows VMs start with QEMU.
    EXPECT_EQ(startFailure(bundle.id(), false),
              refused("Windows VMs use the QEMU engine. Use the \"Start with QEMU\" action to launch this VM."));
    const VMBundle stored = *store().bundle(bundle.id());
    // The preparation reset the stale running state and discarded the saved state.
    EXPECT_EQ(stored.metadata.runtimeState, VMRuntimeState::stopped);
    EXPECT_EQ(stored.metadata.savedState, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
    // The automation folder has a README and no Linux tools script.
    EXPECT_TRUE(QFileInfo::exists(bundle.layout().automationDirectoryURL() + QStringLiteral("/README.txt")));
    EXPECT_FALSE(QFileInfo::exists(bundle.layout().automationDirectoryURL() + QStringLiteral("/install-linux-tools.sh")));
    // No session was made for the refused start.
    EXPECT_FALSE(m_sessions.contains(bundle.id()));
}

TEST_F(VirtualMachineCoordinatorTest, SessionEventsAreStoredWhileTheCoordinatorLives)
{
    const VMBundle bundle = installedBundle();
    std::shared_ptr<VirtualMachineSession> session;
    ASSERT_EQ(startFailure(bundle.id(), false, &session), QString());
    ScriptedVirtualMachine *machine = m_machines.lastMachine();
    ASSERT_TRUE(machine);

    // A network disconnect is logged once, by the session, and changes nothing stored.
    machine->raiseNetworkAttachmentDisconnected(0, VirtualizationError(VirtualizationError::Code::networkError, QStringLiteral("br0 went away")));
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::running);
    EXPECT_EQ(bundleLog(bundle.bundleURL).count(QStringLiteral("] [Network] br0 went away\n")), 1) << "the session's line, not a second one";

    // Stopped shared folders leave the machine running and are told to whoever shows the library.
    QSignalSpy sharesStopped(&coordinator(), &VirtualMachineCoordinator::sharedFoldersStopped);
    machine->raiseDirectorySharingDeviceStopped(0, VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("virtiofsd ended")));
    ASSERT_EQ(sharesStopped.count(), 1);
    EXPECT_EQ(sharesStopped.first().at(0).toUuid(), bundle.id());
    // The message is the session's own text for stopped shared folders.
    EXPECT_EQ(sharesStopped.first().at(1).toString(), session->sharedFoldersStopMessage());
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::running);
    EXPECT_EQ(bundleLog(bundle.bundleURL).count(QStringLiteral("virtiofsd ended")), 1);

    // A stop from the guest stores the VM as stopped.
    machine->raiseGuestDidStop();
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::stopped);
    EXPECT_EQ(session->bundle(), *store().bundle(bundle.id()));

    // The session and the machine are put back in running, so the crash below is a change from
    // running.
    session->setRuntimeState(VMRuntimeState::running);
    machine->forceState(VirtualMachine::State::running);
    machine->raiseDidStopWithError(VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("QEMU crashed")));
    // The crash is stored as an error.
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::error);
    EXPECT_EQ(bundleLog(bundle.bundleURL).count(QStringLiteral("] [Runtime] QEMU crashed\n")), 1) << "logged once, by the session";

    // Once the coordinator is gone, the session's events write nothing.
    m_coordinator.reset();
    machine->forceState(VirtualMachine::State::running);
    machine->raiseGuestDidStop();
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::stopped);
    // The stored state stays the error recorded before.
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::error);
}

TEST_F(VirtualMachineCoordinatorTest, AFailedSaveRecordsNothing)
{
    const VMBundle bundle = installedBundle();
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    const VMBundle before = *store().bundle(bundle.id());

    // The next save is refused with this error.
    m_machines.lastMachine()->setSaveRefusal(
        VirtualizationError(VirtualizationError::Code::notSupported, QStringLiteral("QEMU cannot save this virtual machine's state: blocked")));
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().recordSavedState(bundle.id()); }).get(); }),
              VirtualMachineError(VirtualMachineError::Case::saveStateFailed, QStringLiteral("QEMU cannot save this virtual machine's state: blocked"))
                  .errorDescription());
    // The failed save records no saved state and leaves the run state as it was.
    EXPECT_EQ(store().bundle(bundle.id())->metadata.savedState, std::nullopt);
    EXPECT_EQ(store().bundle(bundle.id())->metadata.runtimeState, before.metadata.runtimeState);
}

TEST_F(VirtualMachineCoordinatorTest, AMachineThatDiesDuringASaveIsShownAndStoredInErrorNotPaused)
{
    const VMBundle bundle = installedBundle();
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    ScriptedVirtualMachine *machine = m_machines.lastMachine();
    // The machine dies as soon as it begins to save.
    QObject::connect(machine, &VirtualMachine::stateChanged, machine, [machine](VirtualMachine::State state) {
        if (state == VirtualMachine::State::saving)
            machine->raiseDidStopWithError(VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("QEMU stopped unexpectedly")));
    });

    const QString failure = failureText([&] { outcomeFromEventLoop([&] { return coordinator().recordSavedState(bundle.id()); }).get(); });
    EXPECT_TRUE(failure.startsWith(QStringLiteral("The VM state could not be saved: "))) << failure.toStdString();
    // The live state shows an error, not paused.
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::error) << "what the screens show";
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::error) << "what Metadata.json says";
    EXPECT_EQ(store().bundle(bundle.id())->metadata.savedState, std::nullopt);
    // Nothing offers to resume a machine that is gone; a new start replaces the failed session.
    EXPECT_EQ(startFailure(bundle.id(), false), QString());
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::running);
}

TEST_F(VirtualMachineCoordinatorTest, AWindowsVMRunByQEMUIsRefusedASaveWithTheReason)
{
    const VMBundle windows = storeChanged(installedBundle(QStringLiteral("Windows")).id(),
                                          [](VMBundle &changed) { changed.metadata.guestOSType = VMGuestOSType::windows; });
    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().startWithQEMU(windows.id()); }).failure);
    // A Windows VM run by QEMU is refused a save; the reason names the TPM emulator.
    const QString failure = failureText([&] { outcomeFromEventLoop([&] { return coordinator().recordSavedState(windows.id()); }).get(); });
    EXPECT_TRUE(failure.contains(QStringLiteral("TPM emulator"))) << failure.toStdString();
    EXPECT_FALSE(failure.contains(QStringLiteral("Start with QEMU"))) << failure.toStdString();
    // The refusal makes no session.
    EXPECT_FALSE(m_sessions.contains(windows.id()));
    EXPECT_EQ(store().bundle(windows.id())->metadata.savedState, std::nullopt);
    // The VM stays stored as running under QEMU.
    EXPECT_EQ(storedState(windows.id()), VMRuntimeState::running);
}

// ---------------------------------------------------------------------------
// The live state, refusals that must not wedge a VM, leases

TEST_F(VirtualMachineCoordinatorTest, TheEffectiveStateIsTheSessionsThenQEMUsThenTheStoredOne)
{
    const VMBundle bundle = installedBundle();
    QSignalSpy changes(&coordinator(), &VirtualMachineCoordinator::runtimeStatesChanged);
    // An unknown VM also counts as stopped.
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
    EXPECT_EQ(coordinator().effectiveRuntimeState(QUuid::createUuid()), VMRuntimeState::stopped);

    const auto session = addSession(bundle, VMRuntimeState::paused);
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::paused);
    // Inserting the session is announced at least once.
    const int afterInsert = changes.count();
    EXPECT_GE(afterInsert, 1);
    session->setRuntimeState(VMRuntimeState::running);
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::running);
    EXPECT_EQ(changes.count(), afterInsert + 1) << "a session's state change is announced";
    // The removed session's later state change must not be announced.
    m_sessions.remove(bundle.id());
    session->setRuntimeState(VMRuntimeState::stopped);
    const int afterRemoval = changes.count();

    ASSERT_FALSE(outcomeFromEventLoop([&] { return m_qemu.start(bundle); }).failure);
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::running);
    // A QEMU start is stored like a session's.
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::running) << "QEMU's start is stored like a session's";
    // Only QEMU's start added an announcement, not the removed session's change.
    EXPECT_EQ(changes.count(), afterRemoval + 1) << "a removed session is no longer followed";
    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).failure);
    // The stop ends the QEMU process as well.
    EXPECT_FALSE(m_qemu.isRunning(bundle.id()));
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::stopped);
}

TEST_F(VirtualMachineCoordinatorTest, AReloadKeepsTheStateOfEveryVMThatRuns)
{
    const VMBundle linux = installedBundle(QStringLiteral("Linux"));
    const VMBundle windows = storeChanged(installedBundle(QStringLiteral("Windows")).id(),
                                          [](VMBundle &changed) { changed.metadata.guestOSType = VMGuestOSType::windows; });
    const VMBundle idle = installedBundle(QStringLiteral("Idle"));
    ASSERT_EQ(startFailure(linux.id(), false), QString());
    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().startWithQEMU(windows.id()); }).failure);
    // What a crash leaves behind: a stored state that nothing runs.
    storeChanged(idle.id(), [](VMBundle &changed) { changed.metadata.runtimeState = VMRuntimeState::paused; });

    // The reload resets only states that nothing runs.
    outcomeFromEventLoop([&] { return store().reload(); }).get();
    EXPECT_EQ(storedState(linux.id()), VMRuntimeState::running);
    EXPECT_EQ(storedState(windows.id()), VMRuntimeState::running);
    EXPECT_EQ(storedState(idle.id()), VMRuntimeState::stopped);
    // Only the left-over state is reported as reset.
    const auto resetLines = [](const VMBundle &bundle) {
        return WrittenLog::read(bundle.bundleURL + QStringLiteral("/Logs/duvuzodovevav.log")).count(QStringLiteral("Reset transient runtime state"));
    };
    EXPECT_EQ(resetLines(linux), 0);
    EXPECT_EQ(resetLines(windows), 0);
    EXPECT_EQ(resetLines(idle), 1);
    // Nor when a running VM's bundle is registered again, or the library is read in one go.
    {
        const GuiThreadDiskAllowance setUp("the test registers and reads its library itself, as the store's worker does");
        // Registering a running VM's bundle again keeps its running state.
        EXPECT_EQ(store().registerExistingBundle(linux.bundleURL).metadata.runtimeState, VMRuntimeState::running);
        store().loadLibraryBundles();
    }
    EXPECT_EQ(resetLines(linux), 0);
    EXPECT_EQ(resetLines(windows), 0);
    // Nor after a reload that failed and listed nothing (a damaged registry of tracked bundles) while they ran.
    {
        const GuiThreadDiskAllowance setUp("the test damages its registry of tracked bundles");
        // A registry that is not JSON makes the next reload list nothing.
        FileOperations::createFolders(QFileInfo(store().registryURL()).path());
        FileOperations::writeAtomically(store().registryURL(), "not JSON");
    }
    outcomeFromEventLoop([&] { return store().reload(); }).get();
    // The failed reload lists nothing, yet must reset no running VM.
    ASSERT_TRUE(store().bundles().isEmpty());
    // With the registry gone, the next reload lists the library again.
    QFile::remove(store().registryURL());
    outcomeFromEventLoop([&] { return store().reload(); }).get();
    EXPECT_EQ(storedState(linux.id()), VMRuntimeState::running);
    EXPECT_EQ(resetLines(linux), 0);
    EXPECT_EQ(resetLines(windows), 0);

    // Nor for a VM that starts while the library is read on the worker.
    const VMBundle late = installedBundle(QStringLiteral("Late"));
    {
        // The pool is busy, so the reload's read waits and the start begins while it waits.
        BusyThreadPool busy;
        QCoro::Task<> reloading = RuntimeIntegration::startedFromEventLoop([&] { return store().reload(); });
        // The start's own writes run on workers too: they queue behind the read.
        QCoro::Task<std::shared_ptr<VirtualMachineSession>> starting = RuntimeIntegration::startedFromEventLoop([&] { return coordinator().start(late.id(), false); });
        busy.release();
        ASSERT_EQ(failureText([&] { outcomeFromEventLoop([&] { return std::move(starting); }).get(); }), QString());
        outcomeFromEventLoop([&] { return std::move(reloading); }).get();
    }
    // The VM started during the read is kept as running.
    EXPECT_EQ(storedState(late.id()), VMRuntimeState::running);
    EXPECT_EQ(resetLines(late), 0);

    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().stop(linux.id()); }).failure);
    // Once the VM is stopped, a reload stores it as stopped.
    outcomeFromEventLoop([&] { return store().reload(); }).get();
    EXPECT_EQ(storedState(linux.id()), VMRuntimeState::stopped);
}

TEST_F(VirtualMachineCoordinatorTest, ARefusedOperationLeavesAVMThatDoesNotRunFreeToDeleteOrChange)
{
    const VMBundle bundle = installedBundle();
    // Stop of a VM nothing runs is done at once; pause, resume and save are refused without touching the session.
    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).failure);
    EXPECT_FALSE(m_sessions.contains(bundle.id()));
    // A session built without starting the machine, for the refusals below.
    const std::shared_ptr<VirtualMachineSession> session = outcomeFromEventLoop([&] { return coordinator().sessionBuiltOnWorker(bundle.id()); }).get();
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return m_runtime.pause(*session); }).get(); }),
              refused("The virtual machine cannot pause while it is stopped."));
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return m_runtime.resume(*session); }).get(); }),
              refused("The virtual machine cannot resume while it is stopped."));
    // Saving a stopped VM is refused.
    EXPECT_NE(failureText([&] { outcomeFromEventLoop([&] { return coordinator().recordSavedState(bundle.id()); }).get(); }), QString());
    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).failure);
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::stopped);
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::stopped);
    // After these refusals the VM is still free for a settings change.
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().updateStoppedSettingsAsync(bundle.id(), VMStoppedSettings()); }).get(); }), QString());

    // A failed cold start leaves the error to read, and the VM deletable.
    const VMBundle failing = installedBundle(QStringLiteral("Failing"));
    // The next machine start fails.
    m_machines.script().enqueue(Operation::start, ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("no KVM"))));
    EXPECT_EQ(startFailure(failing.id(), false), QStringLiteral("The virtual machine encountered an error: no KVM"));
    EXPECT_EQ(coordinator().effectiveRuntimeState(failing.id()), VMRuntimeState::error);
    // A session in error is not active, so the VM can be deleted.
    EXPECT_FALSE(coordinator().isMachineActive(failing.id()));
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(failing.id()); }).get(); }), QString());
    EXPECT_FALSE(store().bundle(failing.id()));
}

TEST_F(VirtualMachineCoordinatorTest, ASessionInErrorWhoseMachineStillRunsStaysActiveUntilStopped)
{
    const VMBundle bundle = installedBundle();
    std::shared_ptr<VirtualMachineSession> session;
    ASSERT_EQ(startFailure(bundle.id(), false, &session), QString());
    // The machine's next pause fails.
    static_cast<ScriptedVirtualMachine &>(session->virtualMachine())
        .script()
        .enqueue(Operation::pause, ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("busy"))));
    EXPECT_NE(failureText([&] { outcomeFromEventLoop([&] { return m_runtime.pause(*session); }).get(); }), QString());
    // The failed pause puts the session in error.
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::error);
    // The machine still runs, so deletion is refused.
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(bundle.id()); }).get(); }), refused("Stop the virtual machine before deleting it."));

    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).failure);
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::stopped);
    // The stop ends the machine too.
    EXPECT_EQ(session->virtualMachine().state(), VirtualMachine::State::stopped);
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::stopped);
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(bundle.id()); }).get(); }), QString());
}

TEST_F(VirtualMachineCoordinatorTest, AStopAskedForWhileOneIsUnderWayJoinsItAndSharesItsOutcome)
{
    const VirtualizationError stuck(VirtualizationError::Code::internalError, QStringLiteral("stuck"));
    const struct {
        const char *what;
        std::optional<VirtualizationError> machineAnswer;
        VMRuntimeState reached;
    } cases[] = {
        {"the stop succeeds", std::nullopt, VMRuntimeState::stopped},
        {"the stop fails", stuck, VMRuntimeState::error},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const VMBundle bundle = installedBundle(QString::fromUtf8(testCase.what));
        std::shared_ptr<VirtualMachineSession> session;
        ASSERT_EQ(startFailure(bundle.id(), false, &session), QString());
        auto &machine = static_cast<ScriptedVirtualMachine &>(session->virtualMachine());
        // The machine answers later, so both requests are made while it is stopping.
        machine.script().enqueue(Operation::stop, ScriptedAnswer{testCase.machineAnswer, 20ms});

        QCoro::Task<> first = RuntimeIntegration::startedFromEventLoop([&] { return coordinator().stop(bundle.id()); });
        // The first request put the session in stopping.
        ASSERT_EQ(session->runtimeState(), VMRuntimeState::stopping);
        QCoro::Task<> second = RuntimeIntegration::startedFromEventLoop([&] { return coordinator().stop(bundle.id()); });
        const QString firstFailure = failureText([&] { outcomeFromEventLoop([&] { return std::move(first); }).get(); });
        const QString secondFailure = failureText([&] { outcomeFromEventLoop([&] { return std::move(second); }).get(); });

        // The second request awaited the first stop and got its outcome.
        EXPECT_EQ(secondFailure, firstFailure) << "the second request has the first one's outcome";
        EXPECT_EQ(firstFailure.isEmpty(), !testCase.machineAnswer);
        // Only one stop reached the machine.
        EXPECT_EQ(machine.calls().count(Operation::stop), 1) << "only one stop reached the machine";
        EXPECT_EQ(session->runtimeState(), testCase.reached);
        EXPECT_EQ(storedState(bundle.id()), testCase.reached);
    }

    // Once it has ended, a stop is a stop of its own again.
    const VMBundle again = installedBundle(QStringLiteral("Again"));
    ASSERT_EQ(startFailure(again.id(), false), QString());
    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().stop(again.id()); }).failure);
    ASSERT_EQ(startFailure(again.id(), false), QString());
    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().stop(again.id()); }).failure);
    EXPECT_EQ(storedState(again.id()), VMRuntimeState::stopped);
}

/// Start pressed, then Stop pressed while that start is under way; ends once both have.
QCoro::Task<> startThenStop(VirtualMachineCoordinator *coordinator, QUuid id)
{
    // The start begins at once and is not awaited until after the stop, so the stop is pressed
    // while it is under way.
    QCoro::Task<> starting = noteEnd(startCold(coordinator, id), std::make_shared<bool>(false));
    // The user's last request, the stop, is awaited first.
    co_await coordinator->stop(id);
    // Ended by the stop, or refused while the VM still stopped: either way the stop is what the user asked for last.
    co_await std::move(starting);
}

TEST_F(VirtualMachineCoordinatorTest, AStopAfterAStartBegunWhileAnEarlierStopStillWritesStopsThatStart)
{
    VirtualMachineCoordinator *const coordinator = &this->coordinator();
    const VMBundle bundle = installedBundle();
    ASSERT_EQ(startFailure(bundle.id(), false), QString());

    auto firstEnded = std::make_shared<bool>(false);
    auto lastEnded = std::make_shared<bool>(false);
    {
        // The first stop's record waits on a slow disk while the user starts the VM again and stops it.
        HeldWriteStep hold(bundle, 0);
        QCoro::Task<> first = RuntimeIntegration::startedFromEventLoop([&] { return noteEnd(coordinator->stop(bundle.id()), firstEnded); });
        ASSERT_TRUE(EventLoopWait::waitUntil([&] { return hold.reached() || *firstEnded; }));
        // The first stop must have written a record for the hold to have been reached.
        ASSERT_TRUE(hold.reached()) << "the stop wrote no record";
        // The start and the stop are pressed while the first stop's record waits.
        QCoro::Task<> last = RuntimeIntegration::startedFromEventLoop([&] { return noteEnd(startThenStop(coordinator, bundle.id()), lastEnded); });
        hold.release();
        ASSERT_TRUE(EventLoopWait::waitUntil([&] { return *firstEnded && *lastEnded; }));
        EXPECT_FALSE(hold.releasedItself()) << "the GUI thread waited for the held write";
    }
    // Waits until every write for the VM has ended.
    outcomeFromEventLoop([&, current = *store().bundle(bundle.id())] { return store().writeInOrder(current, [] {}); }).get();
    EXPECT_FALSE(coordinator->isMachineActive(bundle.id())) << "the last stop pressed stopped the VM";
    EXPECT_EQ(coordinator->effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::stopped);
}

TEST_F(VirtualMachineCoordinatorTest, WhateverWriteOfOneStopIsHeldWhenTheNextIsPressedTheVMEndsStopped)
{
    using Action = std::function<QCoro::Task<>(const QUuid &)>;
    VirtualMachineCoordinator *const coordinator = &this->coordinator();
    const struct {
        const char *name;
        Action run;
    } actions[] = {
        {"stop", [&](const QUuid &id) { return coordinator->stop(id); }},
        {"quit", [&](const QUuid &id) { return quit(coordinator, id); }},
        {"start then stop", [&](const QUuid &id) { return startThenStop(coordinator, id); }},
    };
    int number = 0;
    // Every pair of actions is run, each over every write step of the held one.
    for (const auto &held : actions) {
        for (const auto &next : actions) {
            for (int step = 0;; ++step) {
                SCOPED_TRACE(std::string(held.name) + " held at write step " + std::to_string(step) + ", then " + next.name);
                const QUuid id = installedBundle(QStringLiteral("VM %1").arg(++number)).id();
                ASSERT_EQ(startFailure(id, false), QString());
                auto heldEnded = std::make_shared<bool>(false);
                auto nextEnded = std::make_shared<bool>(false);
                // Whether the held write was reached at this step.
                bool reached = false;
                {
                    HeldWriteStep hold(*store().bundle(id), step);
                    QCoro::Task<> heldTask = RuntimeIntegration::startedFromEventLoop([&] { return noteEnd(held.run(id), heldEnded); });
                    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return hold.reached() || *heldEnded; }));
                    reached = hold.reached();
                    std::optional<QCoro::Task<>> nextTask;
                    // The next action is pressed only while the held write waits.
                    if (reached)
                        nextTask.emplace(RuntimeIntegration::startedFromEventLoop([&] { return noteEnd(next.run(id), nextEnded); }));
                    hold.release();
                    // With no held write reached, only the held action is waited for.
                    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return *heldEnded && (!reached || *nextEnded); }));
                    EXPECT_FALSE(hold.releasedItself()) << "the GUI thread waited for the held write";
                }
                outcomeFromEventLoop([&, current = *store().bundle(id)] { return store().writeInOrder(current, [] {}); }).get();
                QCoreApplication::processEvents();
                // Checked only when the next action was pressed while the write was held.
                if (reached) {
                    EXPECT_FALSE(coordinator->isMachineActive(id)) << "the last stop pressed stopped the VM";
                    EXPECT_EQ(coordinator->effectiveRuntimeState(id), VMRuntimeState::stopped);
                    EXPECT_EQ(storedState(id), VMRuntimeState::stopped);
                }
                if (coordinator->isMachineActive(id))
                    outcomeFromEventLoop([&] { return coordinator->stop(id); }).get();
                // Each load reads the whole library: it stays small.
                outcomeFromEventLoop([&] { return coordinator->deleteVMAsync(id); }).get();
                // The held action had no write at this step, so every step has had its turn.
                if (!reached)
                    break; // every write step of the held action has had its turn
            }
        }
    }
}

TEST_F(VirtualMachineCoordinatorTest, APauseOrResumeStoresTheStateTheMachineReachedAFailureIncluded)
{
    const VMBundle bundle = installedBundle();
    std::shared_ptr<VirtualMachineSession> session;
    ASSERT_EQ(startFailure(bundle.id(), false, &session), QString());
    outcomeFromEventLoop([&] { return coordinator().pause(bundle.id()); }).get();
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::paused);
    outcomeFromEventLoop([&] { return coordinator().resume(bundle.id()); }).get();
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::running);

    // Resuming a running VM is refused, and the refusal stores nothing.
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().resume(bundle.id()); }).get(); }),
              refused("The virtual machine cannot resume while it is running."));
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::running) << "a refusal stores nothing";

    // The machine's next pause fails.
    static_cast<ScriptedVirtualMachine &>(session->virtualMachine())
        .script()
        .enqueue(Operation::pause, ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("busy"))));
    EXPECT_NE(failureText([&] { outcomeFromEventLoop([&] { return coordinator().pause(bundle.id()); }).get(); }), QString());
    // The failed pause is stored as an error, so the VM is not left recorded as running.
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::error) << "a failed machine is not left recorded as running";
}

TEST_F(VirtualMachineCoordinatorTest, AHeldLeaseRefusesWhatWouldTouchTheVMUntilItIsReleased)
{
    const VMBundle bundle = installedBundle();
    const QString inProgress = refused("An export of this virtual machine is in progress.");
    const std::vector<std::pair<const char *, std::function<void()>>> operations{
        {"start", [&] { outcomeFromEventLoop([&] { return coordinator().start(bundle.id(), false); }).get(); }},
        {"delete", [&] { outcomeFromEventLoop([&] { return coordinator().deleteVMAsync(bundle.id()); }).get(); }},
        {"settings", [&] { outcomeFromEventLoop([&] { return coordinator().updateStoppedSettingsAsync(bundle.id(), VMStoppedSettings()); }).get(); }},
        {"disk growth", [&] { outcomeFromEventLoop([&] { return coordinator().changeDiskCapacity(bundle.id(), 64 * gibibyte); }).get(); }},
        {"clone", [&] { outcomeFromEventLoop([&] { return coordinator().cloneVMAsync(bundle.id(), QStringLiteral("Copy"), true, false); }).get(); }},
        {"saved-state discard", [&] { outcomeFromEventLoop([&] { return coordinator().discardSavedState(bundle.id()); }).get(); }},
        {"second lease", [&] { coordinator().leases().acquire(bundle.id(), QStringLiteral("A backup")); }},
    };
    {
        // The lease is held until the end of this block.
        const VMOperationLeases::Lease lease = coordinator().leases().acquire(bundle.id(), QStringLiteral("An export"));
        for (const auto &[name, operation] : operations) {
            SCOPED_TRACE(name);
            // Each operation is refused, naming the export as its reason.
            EXPECT_EQ(failureText(operation), inProgress);
        }
        // Nothing reached the store while the lease was held.
        EXPECT_EQ(*store().bundle(bundle.id()), bundle);
    }
    // The lease is released at the end of the block.
    EXPECT_EQ(coordinator().leases().operation(bundle.id()), std::nullopt);
    EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().updateStoppedSettingsAsync(bundle.id(), VMStoppedSettings()); }).get(); }), QString());
}

TEST_F(VirtualMachineCoordinatorTest, AnAsynchronousCloneHoldsTheLeaseWhileItCopies)
{
    const VMBundle bundle = installedBundle();
    // The copy waits for the pool, so the clone is surely still under way when its call returns.
    BusyThreadPool busy;
    // The copy waits for the pool, so the clone is still under way when this returns.
    QCoro::Task<VMBundle> cloning = RuntimeIntegration::startedFromEventLoop([&] { return coordinator().cloneVMAsync(bundle.id(), QStringLiteral("Dev Copy"), true, false); });
    // The clone holds its lease under the name the refusal gives.
    EXPECT_EQ(coordinator().leases().operation(bundle.id()), QStringLiteral("A clone"));
    EXPECT_EQ(startFailure(bundle.id(), false), refused("A clone of this virtual machine is in progress."));
    busy.release();
    // The clone finishes once the pool is free.
    const VMBundle clone = outcomeFromEventLoop([&] { return std::move(cloning); }).get();
    EXPECT_EQ(clone.metadata.name, QStringLiteral("Dev Copy"));
    EXPECT_NE(clone.id(), bundle.id());
    // The lease is released once the clone has stored.
    EXPECT_EQ(coordinator().leases().operation(bundle.id()), std::nullopt);
    EXPECT_EQ(startFailure(bundle.id(), false), QString());
}

} // namespace
