// SPDX-License-Identifier: MIT
#include "QEMUConsoleViewModel.h"

#include "../runtime/FakeHumanMonitor.h"
#include "EventLoopWait.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskFailure.h"
#include "JSONCoding.h"
#include "LibraryViewModel.h"
#include "../platform/virtualization/ProcessLiveness.h"
#include "QEMUEngine.h"
#include "QEMUExecutor.h"
#include "QEMUExecutorRegistry.h"
#include "RegisteredQEMUMachines.h"
#include "QuitViewModel.h"
#include "StrayDescriptor.h"
#include "VMDetailsViewModel.h"
#include "VMWindowsConfiguration.h"

#include "ViewModelTestFixture.h"

#include <QFile>

#include <csignal>

namespace {

using namespace CoordinatorTesting;
using EventLoopWait::waitUntil;

QString readAll(const QString &path)
{
    const GuiThreadDiskAllowance test("the test reads what its stand-ins wrote");
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/**
 * A Windows VM whose QEMU and swtpm are shell scripts, run by the application's own QEMU machines: the engine, its
 * executors and their registry, under a coordinator of their own.
 */
class QEMUConsoleViewModelTest : public ViewModelTest
{
protected:
    /// What these tests drive reads the disk on workers only.
    const GuiThreadDiskFailure::ReadsChecked m_readsChecked;

    QEMUConsoleViewModelTest()
    {
        // The old coordinator goes first: it takes its hold on the store's live states with it.
        m_coordinator.reset();
        m_coordinator = std::make_unique<VirtualMachineCoordinator>(services(m_machinesOfQEMU));
        m_ownOperations = std::make_unique<VMBundleOperations>(
            VMBundleOperations::Services{coordinator(), store(), m_runtime, m_snapshots, m_backups, m_exports, m_analytics});
        m_windows = storeChanged(installedBundle(QStringLiteral("Win")).id(),
                                 [](VMBundle &changed) { changed.metadata.guestOSType = VMGuestOSType::windows; });
        // The guest shuts down when asked, unless the test says it ignores the power button; QEMU quits when told to.
        m_monitor.emplace(m_windows.layout().qemuMonitorSocketURL(), [this](const QByteArray &command) {
            const QEMUExecutor *const executor = m_registry.executor(m_windows.id());
            if (executor && executor->processIdentifier() && (command == "quit" || (command == "system_powerdown" && !m_guestIgnoresPowerButton)))
                ::kill(pid_t(*executor->processIdentifier()), SIGTERM);
        });
    }
    ~QEMUConsoleViewModelTest() override
    {
        m_library.reset();
        m_ownOperations.reset();
        m_coordinator.reset();
    }

    /// From now on QEMU runs `qemu`, and swtpm `swtpm` (the machine has no TPM when it is null).
    void standIns(const char *qemu, const char *swtpm)
    {
        const GuiThreadDiskAllowance setUp("the test writes its stand-in programs");
        StrayDescriptor::writeScript(m_qemuProgram, qemu);
        if (swtpm)
            StrayDescriptor::writeScript(m_swtpmProgram, swtpm);
        VMWindowsConfiguration configuration;
        configuration.enableTPM = swtpm != nullptr;
        QFile file(m_windows.layout().windowsConfigURL());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(sharedJSONEncoder().encode(configuration));
    }

    std::unique_ptr<QEMUConsoleViewModel> console()
    {
        return std::make_unique<QEMUConsoleViewModel>(m_windows, coordinator(), m_engine, m_logging, [] {});
    }

    LibraryViewModel &library()
    {
        if (!m_library) {
            m_library = std::make_unique<LibraryViewModel>(LibraryViewModel::Services{store(), coordinator(), *m_ownOperations, m_chooser, m_viewer, m_logging});
            settle();
        }
        return *m_library;
    }

    /// The VM as its card in the library shows it.
    VMRuntimeState cardState()
    {
        for (const VMBundle &bundle : library().bundles())
            if (bundle.id() == m_windows.id())
                return bundle.metadata.runtimeState;
        return VMRuntimeState::error;
    }

    static bool stopOffered(const QEMUConsoleViewModel &console)
    {
        return VMDetailsActions::isEnabled(console.actionInputs(), VMDetailsAction::stop);
    }

    const QString m_qemuProgram = m_home.path() + QStringLiteral("/qemu-system-aarch64");
    const QString m_swtpmProgram = m_home.path() + QStringLiteral("/swtpm");
    const QEMUEngineProfile m_profile = [this] {
        QEMUEngineProfile profile;
        profile.extraProgramPlaces = {m_qemuProgram};
        profile.tpmEmulatorPlaces = {m_swtpmProgram};
        profile.runtimeDirectory = m_home.path() + QStringLiteral("/run");
        return profile;
    }();
    const QEMUEngine m_engine{m_logging, m_profile};
    QEMUExecutorRegistry m_registry;
    RegisteredQEMUMachines m_machinesOfQEMU{m_registry, m_engine};
    /// The bundle operations of this coordinator, for the library.
    std::unique_ptr<VMBundleOperations> m_ownOperations;
    VMBundle m_windows;
    std::unique_ptr<LibraryViewModel> m_library;
    /// QEMU's monitor, in the VM's folder; it says the guest runs unless a test says otherwise.
    std::optional<FakeHumanMonitor> m_monitor;
    bool m_guestIgnoresPowerButton = false;
};

// Whoever started the VM, its console says why QEMU failed and what to do, and says it no more once the VM is stopped.
TEST_F(QEMUConsoleViewModelTest, TheConsoleTellsWhyQEMUFailedWhoeverStartedItUntilTheVMIsStopped)
{
    const struct {
        const char *name;
        const char *qemu;
        const char *swtpm;
        bool fromLibrary;
        const char *told;
    } cases[] = {
        {"swtpm ends before it serves, started from the details pane", "exec sleep 30", "exit 1", false,
         "The virtual machine encountered an error: Failed to start the TPM emulator: swtpm exited before it served tpm.sock (see "
         "Logs/swtpm.log). Press Stop, then start the VM again."},
        {"QEMU exits with an error after its start, started from the library", "exit 1", nullptr, true,
         "The virtual machine encountered an error: QEMU exited with code 1. Press Stop, then start the VM again."},
    };
    const std::unique_ptr<VMDetailsViewModel> details = makeDetails(m_windows.id());
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        standIns(testCase.qemu, testCase.swtpm);
        const std::unique_ptr<QEMUConsoleViewModel> watched = console();
        if (testCase.fromLibrary)
            outcomeFromEventLoop([&] { return library().start(m_windows.id(), false); }).get();
        else
            outcomeFromEventLoop([&] { return details->start(); }).get();
        ASSERT_TRUE(waitUntil([&] { return watched->runtimeState() == VMRuntimeState::error; })) << toRaw(watched->runtimeState()).toStdString();
        EXPECT_EQ(watched->errorMessage(), QString::fromUtf8(testCase.told));
        EXPECT_TRUE(stopOffered(*watched)) << "the words ask for Stop";
        EXPECT_EQ(console()->errorMessage(), QString::fromUtf8(testCase.told)) << "a console opened after the failure tells it too";

        outcomeFromEventLoop([&] { return watched->stop(); }).get();
        settle();
        EXPECT_EQ(watched->runtimeState(), VMRuntimeState::stopped);
        EXPECT_EQ(watched->errorMessage(), std::nullopt) << "the failure outlived the Stop it asked for";
        EXPECT_EQ(console()->errorMessage(), std::nullopt);
        EXPECT_FALSE(m_registry.isRunning(m_windows.id()));
    }
}

// A start asked for without Stop (from the command line, say) forgets the failure once QEMU runs the VM again.
TEST_F(QEMUConsoleViewModelTest, AFailureIsForgottenOnceQEMUStartsTheVMAgain)
{
    standIns("exit 1", nullptr);
    const std::unique_ptr<QEMUConsoleViewModel> watched = console();
    // QEMU may end before or after it runs the guest: the VM fails either way.
    (void)outcomeFromEventLoop([&] { return coordinator().startWithQEMU(m_windows.id()); });
    ASSERT_TRUE(waitUntil([&] { return watched->runtimeState() == VMRuntimeState::error; }));
    ASSERT_TRUE(watched->errorMessage());

    standIns("exec sleep 30", nullptr);
    outcomeFromEventLoop([&] { return coordinator().startWithQEMU(m_windows.id()); }).get();
    EXPECT_EQ(watched->runtimeState(), VMRuntimeState::running);
    EXPECT_EQ(watched->errorMessage(), std::nullopt);
    EXPECT_EQ(coordinator().qemuFailure(m_windows.id()), std::nullopt);
    outcomeFromEventLoop([&] { return watched->stop(); }).get();
}

// During a start the console shows the VM starting, with Stop, and no display that is not there yet.
TEST_F(QEMUConsoleViewModelTest, AStartUnderWayShowsStartingAndNoDisplayFailure)
{
    standIns("exec sleep 30", "exec sleep 30");
    const std::unique_ptr<QEMUConsoleViewModel> watched = console();
    const std::unique_ptr<VMDetailsViewModel> details = makeDetails(m_windows.id());
    QCoro::Task<> starting;
    runFromEventLoop([&] { starting = details->start(); });
    // The start waits for swtpm, which never serves.
    ASSERT_TRUE(waitUntil([&] {
        const QEMUExecutor *executor = m_registry.executor(m_windows.id());
        return executor && executor->tpmEmulatorProcessIdentifier();
    }));
    EXPECT_EQ(watched->runtimeState(), VMRuntimeState::starting) << "QEMU's start shows as " << toRaw(watched->runtimeState()).toStdString();
    EXPECT_EQ(watched->displayLink(), ConsoleDisplayLink::attach) << "the display is looked for as it comes";
    EXPECT_TRUE(stopOffered(*watched));
    watched->reportDisplayFailure(QStringLiteral("The guest display could not be reached: No such file or directory"));
    EXPECT_EQ(watched->errorMessage(), std::nullopt) << "a display that is not there yet is no failure";

    outcomeFromEventLoop([&] { return watched->stop(); }).get();
    waitForOutcome(std::move(starting)).get();
    settle();
    EXPECT_EQ(watched->runtimeState(), VMRuntimeState::stopped);
    EXPECT_EQ(watched->errorMessage(), std::nullopt) << "a start the user stopped failed nothing";
    EXPECT_EQ(details->errorMessage(), std::nullopt);
}

// A Windows VM reads Starting wherever it is shown until QEMU runs the guest; a swtpm that never serves, or stops
// serving before QEMU runs the guest, ends the start by itself, with QEMU and swtpm, and words that say what happened.
TEST_F(QEMUConsoleViewModelTest, AStartHeldByItsTPMEmulatorReadsStartingAndEndsByItselfWithWhatHappened)
{
    using namespace std::chrono_literals;
    // Each stand-in swtpm notes its process id; once it has served, QEMU waits on it, its monitor silent.
    const struct {
        const char *name;
        const char *swtpm;
        std::chrono::milliseconds limit;
        const char *told;
    } cases[] = {
        {"swtpm never serves", "echo $$ > swtpm.pid\nexec sleep 600", 2s,
         "The virtual machine encountered an error: The VM did not finish starting within 2 seconds: swtpm, its TPM emulator, did "
         "not serve tpm.sock (see Logs/swtpm.log). Press Stop, then start the VM again."},
        {"swtpm exits after serving", "echo $$ > swtpm.pid\nexec python3 -c 'import socket\ns = socket.socket(socket.AF_UNIX)\n"
         "s.bind(\"tpm.sock\")\ns.listen()\nimport time\ntime.sleep(0.5)'\n", VirtualMachineCoordinator::defaultStartLimit,
         "The virtual machine encountered an error: QEMU could not run the guest: swtpm, its TPM emulator, exited after it served "
         "tpm.sock (see Logs/swtpm.log). Press Stop, then start the VM again."},
        {"swtpm stops after serving", "echo $$ > swtpm.pid\nexec python3 -c 'import os, signal, socket\ns = socket.socket(socket.AF_UNIX)\n"
         "s.bind(\"tpm.sock\")\ns.listen()\nimport time\ntime.sleep(0.5)\nos.kill(os.getpid(), signal.SIGSTOP)\nsignal.pause()'\n",
         VirtualMachineCoordinator::defaultStartLimit,
         "The virtual machine encountered an error: QEMU could not run the guest: swtpm, its TPM emulator, was stopped after it "
         "served tpm.sock and answers no more. Press Stop, then start the VM again."},
    };
    m_monitor->status.reset();
    const std::unique_ptr<VMDetailsViewModel> details = makeDetails(m_windows.id());
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        coordinator().setStartLimit(testCase.limit);
        QFile::remove(m_windows.bundleURL + QStringLiteral("/swtpm.pid"));
        standIns("echo $$ > qemu.pid\nexec sleep 600", testCase.swtpm);
        const std::unique_ptr<QEMUConsoleViewModel> watched = console();
        // Every state the card and the console show from the press on, each change once.
        QStringList shown;
        const auto note = [&](const QString &place, VMRuntimeState state) {
            const QString seen = place + QLatin1Char(' ') + toRaw(state);
            if (!shown.contains(seen))
                shown << seen;
        };
        const QMetaObject::Connection cards = QObject::connect(&library(), &LibraryViewModel::bundlesChanged, [&] { note(QStringLiteral("card"), cardState()); });
        const QMetaObject::Connection consoles =
            QObject::connect(watched.get(), &QEMUConsoleViewModel::runtimeStateChanged, [&] { note(QStringLiteral("console"), watched->runtimeState()); });
        QCoro::Task<> starting;
        runFromEventLoop([&] { starting = details->start(); });
        waitForOutcome(std::move(starting)).get();
        settle();
        QObject::disconnect(cards);
        QObject::disconnect(consoles);
        EXPECT_FALSE(shown.contains(QStringLiteral("card running")) || shown.contains(QStringLiteral("console running"))) << shown.join(u',').toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("card starting"))) << shown.join(u',').toStdString();
        EXPECT_EQ(watched->runtimeState(), VMRuntimeState::error) << toRaw(watched->runtimeState()).toStdString();
        EXPECT_EQ(cardState(), VMRuntimeState::error);
        EXPECT_EQ(details->errorMessage(), QString::fromUtf8(testCase.told));
        EXPECT_EQ(watched->errorMessage(), QString::fromUtf8(testCase.told));
        EXPECT_TRUE(stopOffered(*watched));
        EXPECT_FALSE(m_registry.isRunning(m_windows.id())) << "QEMU or swtpm outlived the start";
        for (const char *pidFile : {"/qemu.pid", "/swtpm.pid"}) {
            const qint64 pid = readAll(m_windows.bundleURL + QString::fromUtf8(pidFile)).trimmed().toLongLong();
            EXPECT_TRUE(pid <= 0 || waitUntil([&] { return !processLives(pid); })) << pidFile << " outlived the start";
        }
        outcomeFromEventLoop([&] { return watched->stop(); }).get();
        settle();
        EXPECT_EQ(watched->runtimeState(), VMRuntimeState::stopped);
    }
}

// A second start that fails shows its own failure only, wherever it is read, and none while it is under way.
TEST_F(QEMUConsoleViewModelTest, ASecondFailedStartShowsOnlyItsOwnFailure)
{
    const std::unique_ptr<VMDetailsViewModel> details = makeDetails(m_windows.id());
    const std::unique_ptr<QEMUConsoleViewModel> watched = console();
    standIns("exec sleep 30", "exit 1");
    outcomeFromEventLoop([&] { return details->start(); }).get();
    ASSERT_TRUE(waitUntil([&] { return watched->runtimeState() == VMRuntimeState::error; }));
    ASSERT_TRUE(watched->errorMessage());
    ASSERT_TRUE(watched->errorMessage()->contains(QStringLiteral("swtpm exited before it served tpm.sock")));

    // Started again without a Stop, from the library; swtpm never serves now, and the start's limit ends it.
    coordinator().setStartLimit(std::chrono::seconds(2));
    standIns("exec sleep 30", "exec sleep 600");
    QCoro::Task<> starting;
    runFromEventLoop([&] { starting = library().start(m_windows.id(), false); });
    EXPECT_EQ(watched->runtimeState(), VMRuntimeState::starting);
    EXPECT_EQ(watched->errorMessage(), std::nullopt) << "a new start forgets the last failure";
    waitForOutcome(std::move(starting)).get();
    ASSERT_TRUE(waitUntil([&] { return watched->runtimeState() == VMRuntimeState::error; })) << toRaw(watched->runtimeState()).toStdString();
    const QString told = QStringLiteral("The virtual machine encountered an error: The VM did not finish starting within 2 seconds: swtpm, its TPM "
                                        "emulator, did not serve tpm.sock (see Logs/swtpm.log). Press Stop, then start the VM again.");
    EXPECT_EQ(watched->errorMessage(), told);
    EXPECT_EQ(console()->errorMessage(), told);
    EXPECT_EQ(library().bannerMessage(), told) << "the banner tells the start it reports";
    outcomeFromEventLoop([&] { return watched->stop(); }).get();
}

// A Stop of a running Windows guest that does not power down shows Stopping at once wherever the VM is shown, with what
// the Stop waits for, and Stop is not offered again meanwhile.
TEST_F(QEMUConsoleViewModelTest, AStopOfAGuestThatDoesNotPowerDownShowsStoppingAtOnceWithWhatItWaitsFor)
{
    // The guest ignores the power button; the stand-in QEMU ends once the test lets it.
    m_guestIgnoresPowerButton = true;
    standIns("while [ ! -e ended ]; do sleep 0.05; done", nullptr);
    const std::unique_ptr<VMDetailsViewModel> details = makeDetails(m_windows.id());
    const std::unique_ptr<QEMUConsoleViewModel> watched = console();
    outcomeFromEventLoop([&] { return details->start(); }).get();
    ASSERT_EQ(watched->runtimeState(), VMRuntimeState::running);
    ASSERT_EQ(cardState(), VMRuntimeState::running);

    QCoro::Task<> stopping;
    runFromEventLoop([&] { stopping = watched->stop(); });
    ASSERT_TRUE(waitUntil([&] { return m_monitor->commands.contains(QStringLiteral("system_powerdown")); }));
    EXPECT_EQ(watched->runtimeState(), VMRuntimeState::stopping);
    EXPECT_EQ(cardState(), VMRuntimeState::stopping);
    EXPECT_EQ(details->bundle()->metadata.runtimeState, VMRuntimeState::stopping);
    EXPECT_FALSE(stopOffered(*watched)) << "Stop is offered while the VM stops";
    const QString waitsFor = QStringLiteral("Windows was asked to shut down. If it has not within 60 seconds, QEMU is ended.");
    EXPECT_EQ(watched->errorMessage(), waitsFor);
    EXPECT_EQ(watched->messageKind(), MessageKind::information) << "what the Stop waits for is shown as a failure";
    EXPECT_EQ(details->errorMessage(), waitsFor) << "the pane does not say what the Stop waits for";
    EXPECT_EQ(details->messageKind(), MessageKind::information);

    {
        const GuiThreadDiskAllowance guest("the stand-in guest shuts down at last");
        QFile(m_windows.bundleURL + QStringLiteral("/ended")).open(QIODevice::WriteOnly);
    }
    waitForOutcome(std::move(stopping)).get();
    settle();
    EXPECT_EQ(watched->runtimeState(), VMRuntimeState::stopped);
    EXPECT_EQ(cardState(), VMRuntimeState::stopped);
    EXPECT_EQ(watched->errorMessage(), std::nullopt) << "the words outlived the Stop";
    EXPECT_EQ(details->errorMessage(), std::nullopt) << "the pane's words outlived the Stop";
}

} // namespace
