// SPDX-License-Identifier: MIT
#include "QEMUConsoleViewModel.h"

#include "EventLoopWait.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskFailure.h"
#include "JSONCoding.h"
#include "LibraryViewModel.h"
#include "QEMUEngine.h"
#include "QEMUExecutor.h"
#include "QEMUExecutorRegistry.h"
#include "RegisteredQEMUMachines.h"
#include "StrayDescriptor.h"
#include "VMDetailsViewModel.h"
#include "VMWindowsConfiguration.h"

#include "ViewModelTestFixture.h"

#include <QFile>

namespace {

using namespace CoordinatorTesting;
using EventLoopWait::waitUntil;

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
    outcomeFromEventLoop([&] { return coordinator().startWithQEMU(m_windows.id()); }).get();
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

} // namespace
