// SPDX-License-Identifier: MIT
#include "VMRuntimeService.h"

#include "FailureEvidence.h"
#include "FileBookmarkService.h"
#include "FileMeasurements.h"
#include "GuiThreadDiskAllowance.h"
#include "HostNetworkService.h"
#include "HostProfile.h"
#include "HostSecurityScopedAccess.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "QemuMonitorReport.h"
#include "QemuVirtualMachineFactory.h"
#include "QtPrinters.h"
#include "RuntimeIntegrationHelpers.h"
#include "TaskWaiter.h"
#include "TemporaryHome.h"
#include "TestBundle.h"
#include "VMConfigurationBuilder.h"
#include "VMLinuxService.h"
#include "VMSaveRestoreService.h"
#include "VMSharedFolderService.h"
#include "VirtualMachineError.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <exception>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

/*
 * Runs a Linux bundle on the real QEMU of this host through the runtime
 * service, with the AArch64 EFI firmware and an empty disk: the firmware
 * finds nothing to boot and waits, which is all it takes to start, pause,
 * save, stop and restore the machine. The sessions are members, so a failing
 * test still ends every QEMU it started.
 */
namespace {

// 2^20 bytes, so 512 * mebibyte is 536870912.
constexpr quint64 mebibyte = quint64(1) << 20;

// Gives the inode number of `path` itself, since lstat does not follow a final symbolic link, or 0
// when lstat fails. The test compares it across session plans to tell whether the variable store
// was kept or made anew.
ino_t inodeOf(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

using RuntimeIntegration::describe;

class VMRuntimeServiceIntegrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HostProfile profile = HostProfile::detect();
        // A host without the QEMU program or either firmware path skips the whole fixture instead
        // of failing.
        if (profile.qemuProgram.isEmpty() || profile.firmwareCodePath.isEmpty() || profile.firmwareVariablesTemplatePath.isEmpty())
            GTEST_SKIP() << "QEMU or its AArch64 firmware is not installed (qemu-system-arm, qemu-efi-aarch64)";
        // The factory's runtime files go under the temporary home, so the test's last check can
        // see that stopping leaves no per-machine folder there.
        profile.runtimeDirectory = m_home.path() + QStringLiteral("/run");
        m_machines = std::make_unique<QemuVirtualMachineFactory>(profile);
        m_runtime = std::make_unique<VMRuntimeService>(m_builder, m_sharedFolders, m_linux, m_logging, *m_machines);

        m_bundle = TestBundle(m_home.path() + QStringLiteral("/Debian.vm"))
                       .guest(VMGuestOSType::linux)
                       .installed()
                       .hardware({1, 512 * mebibyte, 1ull << 30, 1280, 800, 80})
                       .media({false, false});
        ASSERT_TRUE(QDir().mkpath(m_bundle.bundleURL));
        // A save looks that the folder holds the VM it saves.
        QFile metadata(m_bundle.layout().metadataURL());
        ASSERT_TRUE(metadata.open(QIODevice::WriteOnly));
        // Only the metadata as it stands at setup reaches the disk. The later change to
        // `savedState` in the test stays in memory and is handed to the runtime through
        // `m_bundle`.
        metadata.write(sharedJSONEncoder().encode(m_bundle.metadata));
        metadata.close();
        QFile disk(m_bundle.layout().diskImageURL());
        ASSERT_TRUE(disk.open(QIODevice::WriteOnly));
        // resize extends the new file with zeros without writing content, giving a 1 GiB disk
        // image with nothing on it to boot.
        ASSERT_TRUE(disk.resize(qint64(1) << 30));
    }

    void TearDown() override
    {
        // The Logs folder and one monitor report per session are gathered while the sessions still
        // exist. The reports ask a live machine, so `collect` has to run before `clear`.
        FailureEvidence evidence;
        evidence.keepFolder(m_bundle.bundleURL + QStringLiteral("/Logs"));
        for (const std::unique_ptr<VirtualMachineSession> &session : m_sessions) {
            VirtualMachine *machine = &session->virtualMachine();
            // The loop variable is a reference into the vector, so subtracting `data()` gives the
            // session's index. The reports are named monitor-0, monitor-1 and so on.
            evidence.addReport(QStringLiteral("monitor-%1").arg(&session - m_sessions.data()),
                               [machine] { return QemuMonitorReport::of(machine); });
        }
        evidence.collect();
        // Ends any QEMU a failed test left running before its folders go.
        m_sessions.clear();
    }

    VirtualMachineSession &makeSession()
    {
        // planSession reads the bundle's files, which this thread may do only while `worker`
        // allows disk access. The allowance ends with the lambda, before the session is made.
        VMRuntimeService::SessionPlan plan = [this] {
            const GuiThreadDiskAllowance worker("the test plans the session as the coordinator's worker does");
            return m_runtime->planSession(m_bundle);
        }();
        // The vector owns each session so TearDown can reach it. The returned reference points at
        // the session object, not at the vector slot, so it stays valid when the vector grows.
        m_sessions.push_back(m_runtime->makeSession(m_bundle, std::move(plan)));
        return *m_sessions.back();
    }

    QString consoleText() const
    {
        const GuiThreadDiskAllowance check("the test reads the guest's console");
        QFile file(m_bundle.bundleURL + QStringLiteral("/Logs/console.log"));
        // Gives an empty string until QEMU has created the console log.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    bool waitForConsole(const QString &text, std::chrono::milliseconds timeout) const
    {
        const QDeadlineTimer deadline(timeout);
        // Polls every 100 ms. qWait runs the event loop meanwhile, so the machine's signals are
        // handled. Returns false once the deadline passes without the text.
        while (!consoleText().contains(text)) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(100);
        }
        return true;
    }

    /// Runs the task `start` makes, started from the event loop as a click starts it.
    static void run(const std::function<QCoro::Task<>()> &start, std::chrono::milliseconds timeout = 120s)
    {
        // The task's exception, if any, is turned into text for the assertion. The default 120 s
        // covers start, pause, resume and stop, while the save and restore calls pass 180 s.
        const std::exception_ptr failure = TaskWaiter::failureOf(RuntimeIntegration::startedFromEventLoop(start), timeout);
        ASSERT_FALSE(failure) << describe(failure).toStdString();
    }

    // Awaits the save and stores its record in `saved`, so `run`, which takes a task without a
    // result, can still carry the record out.
    static QCoro::Task<> keep(QCoro::Task<VMSavedState> saving, std::optional<VMSavedState> &saved) { saved = co_await saving; }

    // Members are destroyed in reverse order. `m_sessions` goes first, before the runtime and
    // factory that made them, and `m_home` goes last, after everything that uses its folders.
    TemporaryHome m_home;
    const LoggingService m_logging{};
    FileBookmarkService m_bookmarks;
    HostSecurityScopedAccess m_access;
    const VMSharedFolderService m_sharedFolders{m_bookmarks, m_access};
    const HostNetworkService m_network;
    const VMConfigurationBuilder m_builder{m_sharedFolders, m_network, m_access};
    const VMLinuxService m_linux{m_logging, m_sharedFolders, m_network, m_access};
    const VMSaveRestoreService m_saveRestore{m_logging};
    std::unique_ptr<QemuVirtualMachineFactory> m_machines;
    std::unique_ptr<VMRuntimeService> m_runtime;
    VMBundle m_bundle;
    std::vector<std::unique_ptr<VirtualMachineSession>> m_sessions;
};

TEST_F(VMRuntimeServiceIntegrationTest, StartsPausesSavesStopsAndResumesFromTheSavedState)
{
    VirtualMachineSession &first = makeSession();
    const QString variableStore = m_bundle.layout().efiVariableStoreURL();
    ASSERT_TRUE(QFileInfo(variableStore).isFile());
    // Remembered so the second session's plan can be checked to reuse this store rather than write
    // a new one.
    const ino_t storeInode = inodeOf(variableStore);
    // The bundle has no shared folders, so its configuration has no directory sharing devices.
    EXPECT_TRUE(first.configuration().directorySharingDevices.isEmpty());

    run([&] { return m_runtime->start(first, false); });
    EXPECT_EQ(first.runtimeState(), VMRuntimeState::running);
    // The firmware's banner on the console shows QEMU really booted it. The console text is
    // printed if it never appears within 90 s.
    ASSERT_TRUE(waitForConsole(QStringLiteral("UEFI firmware"), 90s)) << consoleText().toStdString();

    run([&] { return m_runtime->pause(first); });
    EXPECT_EQ(first.runtimeState(), VMRuntimeState::paused);
    std::optional<VMSavedState> saved;
    // The save starts from a paused machine, and the machine is expected to still be paused after
    // it.
    run([&] { return keep(m_saveRestore.saveState(first), saved); }, 180s);
    ASSERT_TRUE(saved);
    EXPECT_EQ(first.runtimeState(), VMRuntimeState::paused);
    {
        const GuiThreadDiskAllowance check("the test measures the saved state");
        // `fileSizeBytes` is checked against the space the file takes on disk. The measurement
        // reads the disk, hence the allowance.
        EXPECT_EQ(saved->fileSizeBytes, FileMeasurements::allocatedSize(m_bundle.layout().savedStateFileURL()));
    }
    EXPECT_GT(saved->fileSizeBytes.value_or(0), 0u);

    run([&] { return m_runtime->resume(first); });
    EXPECT_EQ(first.runtimeState(), VMRuntimeState::running);
    run([&] { return m_runtime->stop(first); });
    EXPECT_EQ(first.runtimeState(), VMRuntimeState::stopped);

    // The coordinator records the saved state; a new session restores it and stays paused.
    m_bundle.metadata.savedState = saved;
    m_bundle.metadata.hasSavedState = true;
    // Planning a session for a bundle that records a saved state must keep the existing variable
    // store. A rewrite would give it a new inode.
    VirtualMachineSession &second = makeSession();
    EXPECT_EQ(inodeOf(variableStore), storeInode) << "the variable store was made again";
    // `true` asks to resume from the saved state. The restored machine ends paused in both the
    // session's and the machine's view.
    run([&] { return m_runtime->start(second, true); }, 180s);
    EXPECT_EQ(second.runtimeState(), VMRuntimeState::paused);
    EXPECT_EQ(second.virtualMachine().state(), VirtualMachine::State::paused);
    run([&] { return m_runtime->stop(second); });
    EXPECT_EQ(second.runtimeState(), VMRuntimeState::stopped);
    EXPECT_EQ(inodeOf(variableStore), storeInode);
    // After the stop, no subfolder is left in the runtime folder set in SetUp.
    EXPECT_TRUE(QDir(m_home.path() + QStringLiteral("/run")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
