// SPDX-License-Identifier: MIT
#include "VirtualMachineCoordinator.h"

#include "CoordinatorIntegrationFixture.h"
#include "DiskImageService.h"
#include "FileMeasurements.h"
#include "FileOperations.h"
#include "GuiThreadDiskAllowance.h"
#include "HostNetworkService.h"
#include "HostProfile.h"
#include "MachineIdentityService.h"
#include "PowerCutDisk.h"
#include "QemuVirtualMachineFactory.h"
#include "RuntimeIntegrationHelpers.h"
#include "SparseCopy.h"
#include "TaskOutcome.h"
#include "TaskWaiter.h"
#include "VirtualMachineError.h"
#include "VirtualMachineSessionTable.h"
#include "VMBackupService.h"
#include "VMBundleOperations.h"
#include "VMCloneService.h"
#include "VMConfigurationBuilder.h"
#include "VMDiskAnalyticsService.h"
#include "VMExportService.h"
#include "VMGuestAutomationService.h"
#include "VMLinuxGuestToolsService.h"
#include "VMLinuxService.h"
#include "VMRuntimeService.h"
#include "VMSaveRestoreService.h"
#include "VMSharedFolderService.h"
#include "VMSnapshotService.h"
#include "WriteSteps.h"
#include "WrittenLog.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <exception>
#include <memory>

using namespace std::chrono_literals;

/*
 * Starts a Linux bundle on the real QEMU of this host through the
 * coordinator, which shares the VM's automation folder through virtiofsd,
 * and stops it the way the views do: the runtime service stops the machine,
 * the coordinator stores its state. The firmware finds nothing on the empty
 * disk and waits, which is all a start and a stop need.
 */
namespace {

// Binary units: 1 << 20 is 1,048,576 bytes and 1 << 30 is 1,073,741,824 bytes, so 512 * mebibyte
// is 536,870,912 and 32 * gibibyte is 34,359,738,368.
constexpr quint64 mebibyte = quint64(1) << 20;
constexpr quint64 gibibyte = quint64(1) << 30;

using RuntimeIntegration::describe;
using RuntimeIntegration::keep;

// The base class CoordinatorIntegrationTest supplies m_coordinator, m_runtime, m_disks, m_bundle,
// m_sessions, m_home and store(). This fixture only adds host checks, one Linux bundle and two
// helpers that read the stored state and drive a coroutine to its end.
class VirtualMachineCoordinatorIntegrationTest : public CoordinatorIntegrationTest
{
protected:
    // Each check skips the test instead of failing it, so hosts without the tools report skipped.
    // Services start only after every check passes.
    void SetUp() override
    {
        HostProfile profile = HostProfile::detect();
        if (profile.qemuProgram.isEmpty() || profile.firmwareCodePath.isEmpty() || profile.firmwareVariablesTemplatePath.isEmpty())
            GTEST_SKIP() << "QEMU or its AArch64 firmware is not installed (qemu-system-arm, qemu-efi-aarch64)";
        if (profile.virtiofsdProgram.isEmpty() || profile.unshareProgram.isEmpty())
            GTEST_SKIP() << "virtiofsd (built by scripts/dev.sh) or unshare (util-linux) is not installed, so the automation folder cannot be shared";
        // A trial run of `unshare -Urm true` must exit with 0. A failure to start or a crash also
        // gives a non-zero result, which skips the test as well.
        if (QProcess::execute(profile.unshareProgram, {QStringLiteral("-Urm"), QStringLiteral("true")}) != 0)
            GTEST_SKIP() << "this host does not permit `unshare -Urm`, so the automation folder every started VM shares cannot be served";
        startServices(profile);

        // The lambda makes the bundle's disk image 32 GiB long. Later tests rely on that size,
        // writing at 16 GiB and expecting a state file of at least 512 MiB.
        addLinuxBundle(QStringLiteral("Debian"), VMHardwareProfile{1, 512 * mebibyte, 32 * gibibyte, 1280, 800, 80},
                       [this](const QString &disk) { m_disks.createDisk(disk, 32 * gibibyte); });
    }

    /// The run state as Metadata.json on disk holds it.
    QString storedRuntimeState() const
    {
        // If the file is missing or not JSON, the document is null and the chain yields an empty
        // string. A comparison then fails instead of crashing.
        return QJsonDocument::fromJson(read(m_bundle.layout().metadataURL()).toUtf8()).object().value(QStringLiteral("runtimeState")).toString();
    }

    /// Runs the task `start` makes, started from the event loop as a click starts it.
    static void run(const std::function<QCoro::Task<>()> &start)
    {
        // Waits at most 120 s. A failed ASSERT here returns only from run, not from the calling
        // test, so the caller goes on past a failed step.
        const std::exception_ptr failure = TaskWaiter::failureOf(RuntimeIntegration::startedFromEventLoop(start), 120s);
        ASSERT_FALSE(failure) << describe(failure).toStdString();
    }

};

TEST_F(VirtualMachineCoordinatorIntegrationTest, StoresRunningAfterAStartAndStoppedAfterAStop)
{
    // A freshly added bundle must already be stored as stopped.
    ASSERT_EQ(storedRuntimeState(), QStringLiteral("stopped"));

    std::shared_ptr<VirtualMachineSession> session;
    // keep hands the session the start yields to `session`, which the next line requires to be
    // set.
    run([&] { return keep(m_coordinator->start(m_bundle.id(), false), session); });
    ASSERT_TRUE(session);
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::running);
    EXPECT_FALSE(session->configuration().directorySharingDevices.isEmpty()) << "the automation folder is shared";
    EXPECT_EQ(storedRuntimeState(), QStringLiteral("running"));

    // Stopping takes two steps. The runtime stops QEMU, and then finalizeStoppedSession writes the
    // stopped state. Without the second step, Metadata.json would still say running.
    run([&] { return m_runtime->stop(*session); });
    outcomeFromEventLoop([&] { return m_coordinator->finalizeStoppedSession(*session); }).get();
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::stopped);
    EXPECT_EQ(storedRuntimeState(), QStringLiteral("stopped"));
    EXPECT_EQ(session->bundle(), *store().bundle(m_bundle.id()));
    // Both QEMU and virtiofsd must have removed whatever they made under the home's run folder.
    EXPECT_TRUE(QDir(m_home.path() + QStringLiteral("/run")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
        << "QEMU and virtiofsd left their runtime folder behind";
}

TEST_F(VirtualMachineCoordinatorIntegrationTest, AReloadKeepsARunningVMRunningAndItsSnapshotIsTakenWhilePaused)
{
    // Writes 1 MiB of 'Z' at offset 0 and again at 16 GiB (17,179,869,184). Everything between
    // stays unwritten, so the 32 GiB image holds about 2 MiB of data.
    const QByteArray pattern(1 << 20, 'Z');
    const qint64 farOffset = qint64(16 * gibibyte);
    {
        QFile disk(m_bundle.layout().diskImageURL());
        ASSERT_TRUE(disk.open(QIODevice::ReadWrite));
        disk.write(pattern);
        ASSERT_TRUE(disk.seek(farOffset));
        disk.write(pattern);
    }
    std::shared_ptr<VirtualMachineSession> session;
    run([&] { return keep(m_coordinator->start(m_bundle.id(), false), session); });
    ASSERT_TRUE(session);

    // A reload of the library while QEMU runs must not reset the bundle to stopped. Both the store
    // and the coordinator must still report running.
    run([&] { return store().reload(); });
    EXPECT_EQ(store().bundle(m_bundle.id())->metadata.runtimeState, VMRuntimeState::running);
    EXPECT_EQ(m_coordinator->effectiveRuntimeState(m_bundle.id()), VMRuntimeState::running);

    VMSnapshotService snapshots(m_disks, m_logging);
    const VMBackupService backups(store(), m_access, m_logging);
    VMExportService exports(m_logging, store());
    const VMDiskAnalyticsService analytics(m_disks, m_logging);
    VMBundleOperations operations({*m_coordinator, store(), *m_runtime, snapshots, backups, exports, analytics});
    // The snapshot is requested while the VM runs. The assertions after it show the operation
    // pauses the VM only for the copy and lets it run again.
    const TaskOutcome<VMSnapshot> taken = outcomeFromEventLoop([&] { return operations.createSnapshot(m_bundle.id(), QStringLiteral("Live"), QString(), false); });
    ASSERT_FALSE(taken.failure) << describe(taken.failure).toStdString();
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::running) << "the VM runs on after the copy";
    EXPECT_EQ(session->virtualMachine().state(), VirtualMachine::State::running);

    // Pausing stops guest writes, so the disk compared below cannot change while it is read.
    run([&] { return m_runtime->pause(*session); });
    const GuiThreadDiskAllowance check("the test compares the snapshot with the disk it copied");
    QFile source(m_bundle.layout().diskImageURL());
    QFile copy(m_bundle.bundleURL + QLatin1Char('/') + taken.get().diskRelativePath);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.size(), source.size());
    // The offsets are 0 and 16 GiB, where the patterns lie, and 16 GiB minus 1 MiB, a range never
    // written. Checking the third one proves the copy's holes read back the same as the source's.
    for (const qint64 offset : {qint64(0), farOffset, farOffset - qint64(pattern.size())}) {
        ASSERT_TRUE(source.seek(offset));
        ASSERT_TRUE(copy.seek(offset));
        EXPECT_EQ(copy.read(pattern.size()), source.read(pattern.size())) << offset;
    }
    // The copy has the full 32 GiB length but must occupy under 64 MiB (67,108,864 bytes), so
    // holes were not filled in.
    EXPECT_LT(FileMeasurements::allocatedSize(copy.fileName()), quint64(64) << 20) << "the snapshot stays sparse";
}

TEST_F(VirtualMachineCoordinatorIntegrationTest, AVMThatSharesItsAutomationFolderSavesAndResumesPausedThenRuns)
{
    std::shared_ptr<VirtualMachineSession> session;
    run([&] { return keep(m_coordinator->start(m_bundle.id(), false), session); });
    ASSERT_TRUE(session);
    ASSERT_FALSE(session->configuration().directorySharingDevices.isEmpty()) << "the automation folder is shared";

    // Recording the saved state leaves the session paused. Both the savedState record and the
    // hasSavedState flag must be set.
    run([&] { return m_coordinator->recordSavedState(m_bundle.id()); });
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::paused);
    const VMBundle saved = *store().bundle(m_bundle.id());
    ASSERT_TRUE(saved.metadata.savedState);
    EXPECT_TRUE(saved.metadata.hasSavedState);
    EXPECT_EQ(storedRuntimeState(), QStringLiteral("paused"));
    const QString stateFile = m_bundle.layout().savedStateFileURL();
    {
        const GuiThreadDiskAllowance check("the test measures the saved state");
        // The file is as long as the guest's memory, but only what the guest used takes space; that is the size recorded.
        EXPECT_GE(FileMeasurements::fileSize(stateFile), 512 * mebibyte);
        // What the file system counts may still grow by a block or so of its own bookkeeping while the data is written back.
        const double recorded = double(saved.metadata.savedState->fileSizeBytes.value_or(0));
        // The allowed gap is 256 KiB (262,144 bytes), room for the file system's own growth after
        // the write.
        EXPECT_NEAR(recorded, double(FileMeasurements::allocatedSize(stateFile)), 256 * 1024);
        // With a file length of at least 512 MiB, the recorded size must be below half that
        // length, at least under 256 MiB. This shows that the unused guest memory was left as
        // holes.
        EXPECT_LT(saved.metadata.savedState->fileSizeBytes.value_or(0), FileMeasurements::fileSize(stateFile) / 2);
    }

    run([&] { return m_runtime->stop(*session); });
    outcomeFromEventLoop([&] { return m_coordinator->finalizeStoppedSession(*session); }).get();
    // A stop after a save must not discard the state. Only a guest that runs again uses it up.
    EXPECT_TRUE(store().bundle(m_bundle.id())->metadata.hasSavedState) << "stopping a saved VM keeps its state";

    std::shared_ptr<VirtualMachineSession> resumed;
    // Passing true starts the VM from the saved state, so it comes up paused rather than booting.
    run([&] { return keep(m_coordinator->start(m_bundle.id(), true), resumed); });
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->runtimeState(), VMRuntimeState::paused);
    EXPECT_EQ(resumed->virtualMachine().state(), VirtualMachine::State::paused);
    EXPECT_TRUE(store().bundle(m_bundle.id())->metadata.hasSavedState) << "the state stays until the restored guest runs";
    EXPECT_TRUE(QFileInfo::exists(stateFile));

    // The state is set aside before QEMU is asked to let the guest run: no later launch can offer it once the guest runs.
    std::atomic<bool> setAside = false;
    // The hook marks when the state file is renamed to a name starting with
    // ".MachineState.bin.resumed-". That rename is how the state is set aside.
    WriteSteps::setHook([&setAside](WriteSteps::Step step, const QString &path) {
        if (step == WriteSteps::Step::rename && QFileInfo(path).fileName().startsWith(QStringLiteral(".MachineState.bin.resumed-")))
            setAside = true;
    });
    std::optional<bool> setAsideAtCont;
    const QMetaObject::Connection watching
        = QObject::connect(&resumed->virtualMachine(), &VirtualMachine::stateChanged, [&](VirtualMachine::State state) {
              // Only the first switch to resuming is recorded. The test checks that the rename had
              // already happened at that moment.
              if (state == VirtualMachine::State::resuming && !setAsideAtCont)
                  setAsideAtCont = setAside.load();
          });
    run([&] { return m_coordinator->resume(m_bundle.id()); });
    // The connection and the hook capture locals by reference, so both are removed before those
    // locals go out of scope.
    QObject::disconnect(watching);
    WriteSteps::setHook({});
    // If the machine never passed through resuming, the optional stays empty and does not compare
    // equal to true.
    EXPECT_EQ(setAsideAtCont, true);
    EXPECT_EQ(resumed->runtimeState(), VMRuntimeState::running);
    EXPECT_FALSE(store().bundle(m_bundle.id())->metadata.hasSavedState) << "a saved state is used once its guest has run";
    EXPECT_FALSE(QFileInfo::exists(stateFile));
    // QDir::Hidden is needed here because the set-aside name starts with a dot. The listing would
    // otherwise miss it.
    EXPECT_EQ(QDir(m_bundle.layout().savedStateDirectoryURL()).entryList(QDir::Files | QDir::Hidden), QStringList()) << "nothing is left set aside";
    EXPECT_EQ(storedRuntimeState(), QStringLiteral("running"));
    // Waits a second so that a restored guest which stops again right away is caught.
    QTest::qWait(1000);
    EXPECT_EQ(resumed->virtualMachine().state(), VirtualMachine::State::running) << "the restored machine runs on";
    run([&] { return m_runtime->stop(*resumed); });
    EXPECT_EQ(resumed->runtimeState(), VMRuntimeState::stopped);
}

// The save reports its state only once the state, its folder and the metadata that offers it are on the disk: a power
// cut right after loses none of them, and the state offered for Resume is the whole one that was saved.
TEST_F(VirtualMachineCoordinatorIntegrationTest, AReportedSaveSurvivesAPowerCutAndItsStateResumes)
{
    QTemporaryDir work;
    PowerCutDisk disk(work.path());
    // The test is skipped on hosts where no folder with a cuttable power supply can be made.
    SKIP_WITHOUT_POWER_CUT_FOLDER(disk);
    // The VM moves onto the disk whose power is cut, everything on it durable.
    const QString onDisk = disk.path() + QStringLiteral("/Debian.vm");
    {
        const GuiThreadDiskAllowance setUp("the test moves its VM onto the disk whose power it cuts");
        // The bundle is copied with its holes kept and then removed. After this, only the copy on
        // the power-cut disk exists.
        SparseCopy::copyTree(m_bundle.bundleURL, onDisk);
        FileOperations::removeItem(m_bundle.bundleURL);
    }
    // The reload drops the removed bundle before the moved one is registered. Replacing m_bundle
    // makes every layout path below point onto the power-cut disk.
    outcomeFromEventLoop([&] { return store().reload(); }).get();
    {
        const GuiThreadDiskAllowance setUp("the test registers the moved VM in its library");
        m_bundle = store().registerExistingBundle(onDisk);
    }
    // All pending log writes must finish, and the disk must settle, before the VM starts.
    // Otherwise the cut could hit set-up writes instead of the save.
    ASSERT_TRUE(WrittenLog::waitForAll());
    ASSERT_TRUE(disk.settle()) << disk.unavailable().value_or(QString()).toStdString();

    std::shared_ptr<VirtualMachineSession> session;
    run([&] { return keep(m_coordinator->start(m_bundle.id(), false), session); });
    ASSERT_TRUE(session);
    ASSERT_FALSE(session->configuration().directorySharingDevices.isEmpty()) << "the automation folder is shared";
    run([&] { return m_coordinator->recordSavedState(m_bundle.id()); });
    const QString stateFile = m_bundle.layout().savedStateFileURL();
    // The digest of the saved data is taken before the cut so the state found afterwards can be
    // compared with it.
    const QByteArray saved = PowerCutDisk::dataDigest(stateFile);
    run([&] { return m_runtime->stop(*session); });
    outcomeFromEventLoop([&] { return m_coordinator->finalizeStoppedSession(*session); }).get();
    // Nothing may hold a file of the disk open when its power is cut: the session goes with its QEMU and server.
    session.reset();
    // Dropping the local pointer and the table entry releases the last references to the session.
    // This closes its files before the power is cut.
    m_sessions.remove(m_bundle.id());
    ASSERT_TRUE(WrittenLog::waitForAll());

    // The reload after the cut reads only what reached the disk. The saved state must then be
    // offered, and its data must match the digest taken before the cut.
    ASSERT_TRUE(disk.cutPower()) << disk.unavailable().value_or(QString()).toStdString();
    outcomeFromEventLoop([&] { return store().reload(); }).get();
    const std::optional<VMBundle> survived = store().bundle(m_bundle.id());
    ASSERT_TRUE(survived.has_value());
    EXPECT_TRUE(survived->metadata.savedState.has_value()) << "the save that was reported is offered";
    // Comparing in hex turns a mismatch into a readable failure message.
    EXPECT_EQ(PowerCutDisk::dataDigest(stateFile).toHex(), saved.toHex()) << "the state offered is not the whole one saved";

    std::shared_ptr<VirtualMachineSession> resumed;
    run([&] { return keep(m_coordinator->start(m_bundle.id(), true), resumed); });
    ASSERT_TRUE(resumed);
    // Coming up paused shows that the start used the saved state rather than booting fresh.
    EXPECT_EQ(resumed->runtimeState(), VMRuntimeState::paused) << "the machine resumed from its state";
    run([&] { return m_runtime->stop(*resumed); });
}

} // namespace
