// SPDX-License-Identifier: MIT
#include "QEMUEngine.h"

#include "FailureEvidence.h"
#include "GuiThreadDiskAllowance.h"
#include "HostProfile.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "QEMUExecutor.h"
#include "QEMUExecutorRegistry.h"
#include "QtPrinters.h"
#include "RuntimeIntegrationHelpers.h"
#include "TaskWaiter.h"
#include "TemporaryHome.h"
#include "TestBundle.h"
#include "VMWindowsConfiguration.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

using namespace std::chrono_literals;

/*
 * Runs the real QEMU of this host through the engine, with swtpm and the
 * AArch64 EFI firmware and no guest system: the firmware finds nothing to
 * boot on the empty disk and waits, which is all a Windows machine needs to
 * show that it runs. The registry is a member, so a failing test still ends
 * QEMU and swtpm.
 */
namespace {

constexpr quint64 gibibyte = quint64(1) << 30;

// Signal 0 sends nothing; kill only checks that the process exists and may be signalled, and
// returns 0 when it does.
bool processExists(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

// lstat does not follow links, so a symbolic link to a socket does not count as a socket here.
bool isSocket(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

class QEMUEngineIntegrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The host's real profile is detected, but its runtime folder is moved into the temporary
        // home so that the display socket and its folder stay inside the test's own tree.
        m_profile = QEMUEngineProfile::forHost(HostProfile::detect());
        m_profile.runtimeDirectory = m_home.path() + QStringLiteral("/run");
        // A comma in the folder's name goes through every option that names a path.
        m_bundle = TestBundle(m_home.path() + QStringLiteral("/Windows, 11.vm"))
                       .named(QStringLiteral("Windows 11"))
                       .guest(VMGuestOSType::windows)
                       .cpus(2)
                       .memory(2 * gibibyte)
                       .disk(32 * gibibyte);
        const QEMUEngine engine(m_logging, m_profile);
        const GuiThreadDiskAllowance setUp("the test looks for QEMU, swtpm and the firmware before it lays out its bundle");
        // All three lookups must succeed. If any fails, the test is skipped before any bundle file
        // is written, rather than failed.
        if (!engine.locateQEMUBinary() || !engine.locateTPMEmulator() || !engine.locateFirmware(m_bundle))
            GTEST_SKIP() << "QEMU, swtpm or the AArch64 firmware is not installed (qemu-system-arm, swtpm, qemu-efi-aarch64)";
        ASSERT_TRUE(QDir().mkpath(m_bundle.layout().logsDirectoryURL()));
        QFile disk(m_bundle.layout().diskImageURL());
        ASSERT_TRUE(disk.open(QIODevice::WriteOnly));
        // The empty file is extended to the same 32 GiB the bundle records, with no content the
        // firmware could boot from.
        ASSERT_TRUE(disk.resize(qint64(32 * gibibyte)));
        disk.close();
        VMWindowsConfiguration configuration;
        configuration.isoPath = QStringLiteral("WindowsInstall.iso");
        configuration.enableTPM = true;
        configuration.enableSecureBoot = true;
        configuration.useHypervisorAcceleration = true;
        QFile windowsConfig(m_bundle.layout().windowsConfigURL());
        ASSERT_TRUE(windowsConfig.open(QIODevice::WriteOnly));
        // The configuration switches the TPM on, which is what brings swtpm and the tpm-tis-device
        // into the launch checked below.
        windowsConfig.write(sharedJSONEncoder().encode(configuration));
    }

    void TearDown() override
    {
        // Runs after each test, passed or failed, and hands the bundle's logs folder to the
        // evidence collector.
        FailureEvidence evidence;
        evidence.keepFolder(m_bundle.layout().logsDirectoryURL());
        evidence.collect();
    }

    // An empty string stands for a log that cannot be opened, so failure messages still build
    // before QEMU has written anything.
    QString qemuLog() const
    {
        const GuiThreadDiskAllowance check("the test reads QEMU's log");
        QFile log(m_bundle.layout().logsDirectoryURL() + QStringLiteral("/qemu.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    TemporaryHome m_home;
    LoggingService m_logging;
    QEMUEngineProfile m_profile;
    VMBundle m_bundle;
    QEMUExecutorRegistry m_registry;
};

TEST_F(QEMUEngineIntegrationTest, AWindowsBundleRunsWithItsTPMUntilQEMUEnds)
{
    const QEMUEngine engine(m_logging, m_profile);
    // The lambda runs at once. The allowance exists only while the launch is prepared, as on a
    // start's worker thread.
    QEMUEngine::Launch launch = [&] {
        const GuiThreadDiskAllowance worker("the test prepares the launch as a start's worker does");
        return engine.prepareLaunch(m_bundle);
    }();
    std::unique_ptr<QEMUExecutor> made = engine.makeExecutor(m_bundle, std::move(launch));
    ASSERT_TRUE(made->arguments().contains(QStringLiteral("tpm-tis-device,tpmdev=tpm0")));
    // QPointer turns null if the executor is deleted after the registry takes ownership, which the
    // polling loop checks on each pass.
    const QPointer<QEMUExecutor> executor = made.get();
    QSignalSpy changes(&m_registry, &QEMUExecutorRegistry::runningChanged);

    // The start is begun from inside the event loop and waited on for up to 60 seconds. Any
    // failure is reported with its message followed by QEMU's log.
    const std::exception_ptr failure
        = TaskWaiter::failureOf(RuntimeIntegration::startedFromEventLoop([&] { return m_registry.start(std::move(made)); }), 60s);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            FAIL() << error.what() << "\n" << qemuLog().toStdString();
        }
    }
    ASSERT_TRUE(m_registry.isRunning(m_bundle.id()));
    ASSERT_TRUE(executor);
    const qint64 qemu = executor->processIdentifier().value_or(0);
    const qint64 swtpm = executor->tpmEmulatorProcessIdentifier().value_or(0);
    ASSERT_GT(qemu, 0);
    ASSERT_GT(swtpm, 0);

    // For ten seconds, polled every 250 ms, the executor must still exist and be running, and both
    // QEMU and swtpm must still be alive. qWait keeps the event loop turning between checks.
    const QDeadlineTimer tenSeconds(10s);
    while (!tenSeconds.hasExpired()) {
        ASSERT_TRUE(executor && executor->runtimeState() == VMRuntimeState::running) << qemuLog().toStdString();
        ASSERT_TRUE(processExists(qemu) && processExists(swtpm)) << qemuLog().toStdString();
        QTest::qWait(250);
    }
    EXPECT_TRUE(m_registry.isRunning(m_bundle.id()));
    // QEMU has initialised the TPM through swtpm, which keeps its state in the bundle.
    EXPECT_TRUE(QFileInfo(m_bundle.bundleURL + QStringLiteral("/TPM/tpm2-00.permall")).isFile());
    EXPECT_TRUE(isSocket(m_bundle.layout().tpmSocketURL()));
    EXPECT_TRUE(isSocket(m_bundle.layout().qemuMonitorSocketURL()));
    // The display socket lies in the engine's runtime folder, not in the bundle.
    const QString displaySocket = engine.runtimeFolder(m_bundle) + QStringLiteral("/vnc.sock");
    EXPECT_TRUE(isSocket(displaySocket));

    // The firmware has no OS to obey the power button, so Stop goes on to ask QEMU to quit through its monitor.
    ASSERT_FALSE(TaskWaiter::failureOf(RuntimeIntegration::startedFromEventLoop([&] { return executor->stop(2s); }), 600s));
    // The stop only asks QEMU to end; the registry sees the exit later, so the test waits up to
    // 600000 ms for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_registry.isRunning(m_bundle.id()); }, 600000));
    // A QEMU ended by a signal writes this phrase to its log, so its absence shows QEMU left by
    // the monitor's quit.
    EXPECT_FALSE(qemuLog().contains(QStringLiteral("terminating on signal"))) << "QEMU quit on its own: " << qemuLog().toStdString();
    // Exactly two changes are expected. The second argument of each is the running flag: true when
    // the machine starts, then false when it stops.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes[0][1].toBool(), true);
    EXPECT_EQ(changes[1][1].toBool(), false);
    // swtpm may outlive QEMU for a moment, so its end is awaited for up to a minute; after that
    // the runtime folder must be gone too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !processExists(swtpm); }, 60000));
    EXPECT_FALSE(QFileInfo::exists(engine.runtimeFolder(m_bundle)));
    // The log's lines begin with a UTC date, so the log's first characters must be today's date in
    // yyyy-MM-dd form.
    EXPECT_TRUE(qemuLog().startsWith(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd"))));
}

} // namespace
