// SPDX-License-Identifier: MIT
#include "VMDetailsViewModel.h"

#include "../Services/FileSystemTraps.h"
#include "GuiThreadDiskFailure.h"
#include "BusyThreadPool.h"
#include "DiskExpansionPlan.h"
#include "DisplayFormatters.h"
#include "FromEventLoop.h"
#include "JSONCoding.h"
#include "ProtectionMirror.h"
#include "QEMUSetupService.h"
#include "SizeText.h"
#include "TestFiles.h"
#include "VMDetailsActions.h"
#include "ViewModelTestFixture.h"
#include "WithoutAccessOverride.h"
#include "WorkerPool.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThreadPool>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace CoordinatorTesting;

// Tests VMDetailsViewModel, the details pane of one VM, against the fixture's store, coordinator
// and scripted machines. details() builds a fresh pane for a bundle, and each test drives its
// actions (start, stop, resume, save, disk expansion, stopped settings) and checks what the pane
// then shows: message and kind, runtime and install text, busy flag, enabled actions and disk
// figures. Pane actions run as coroutines that the tests wait on, sometimes from inside the event
// loop so they run as a click would. m_readsChecked covers every test, so where a test itself
// touches the disk it opens a GuiThreadDiskAllowance.
class VMDetailsViewModelTest : public ViewModelTest
{
protected:
    /// What these tests drive reads the disk on workers only.
    const GuiThreadDiskFailure::ReadsChecked m_readsChecked;

protected:
    // Builds a new pane for the given bundle, with an optional QEMU setup service, and keeps it in
    // m_details. The reference stays valid until the next call or the end of the test.
    VMDetailsViewModel &details(const QUuid &id, QEMUSetupService *qemuSetup = nullptr)
    {
        // Assigning to the unique_ptr destroys the previous pane first, so a loop that calls
        // details() once per case never has two panes watching at the same time.
        m_details = makeDetails(id, qemuSetup);
        return *m_details;
    }

    // Counts every "[Details] " entry in the app log, so a test can check that one refusal adds
    // exactly one line.
    int detailsLines() const { return int(appLog().count(QStringLiteral("[Details] "))); }

    /// A setup service that counts QEMU as installed once `m_qemuProgram` exists, and downloads from nowhere.
    std::unique_ptr<QEMUSetupService> qemuSetup()
    {
        // The source is built only to satisfy the constructor; its three values are not checked by
        // any test here.
        QEMUSetupService::Source source{QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("none/qemu"), QStringLiteral("00")};
        // m_qemuProgram is the one program listed, so writing that file is what turns QEMU from
        // missing to installed in AWindowsVMStartsOnQEMUOnceTheHostHasIt.
        QEMUSetupService::Places places{m_home.path() + QStringLiteral("/QEMU"), m_home.path(), {m_qemuProgram}};
        return std::make_unique<QEMUSetupService>(m_logging, source, places);
    }

    // Base classes are built before members, so m_home already has its path when this initializer
    // runs.
    const QString m_qemuProgram = m_home.path() + QStringLiteral("/bin/qemu-system-aarch64");
    // Owned by the fixture so tests can reset it early, as the worker test does to close a pane
    // while its figures are still being read.
    std::unique_ptr<VMDetailsViewModel> m_details;
};

// One pane drives a start, a refused second start, and two stops, checking the published session,
// the messages and the log between each step.
TEST_F(VMDetailsViewModelTest, AStartPublishesTheSessionAndARefusalIsShownAndLogged)
{
    const VMBundle bundle = installedBundle();
    VMDetailsViewModel &model = details(bundle.id());
    QSignalSpy busy(&model, &VMDetailsViewModel::isBusyChanged);
    waitForOutcome(model.start()).get();
    ASSERT_TRUE(model.activeConsoleSession());
    EXPECT_EQ(model.activeConsoleSession()->runtimeState(), VMRuntimeState::running);
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    EXPECT_FALSE(model.isBusy());
    // Exactly two busy changes: on when the start begins and off when it ends.
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(model.runtimeStateText(), QStringLiteral("Running"));

    // Recorded so the next check can show that the refused start adds exactly one "[Details] "
    // line.
    const int lines = detailsLines();
    waitForOutcome(model.start()).get();
    EXPECT_EQ(model.errorMessage(), refused("The virtual machine is already active."));
    EXPECT_EQ(detailsLines(), lines + 1);

    waitForOutcome(model.stop()).get();
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    EXPECT_EQ(model.runtimeStateText(), QStringLiteral("Stopped"));
    // The second stop meets a stopped VM and must leave the message empty.
    waitForOutcome(model.stop()).get();
    EXPECT_EQ(model.errorMessage(), std::nullopt) << "stopping a stopped VM is no error";
}

// Resuming from a saved state leaves the VM paused, so the pane gives information-kind news on how
// to continue rather than a failure.
TEST_F(VMDetailsViewModelTest, AResumedSavedStateSaysThatTheVMIsPausedAndHowToGoOn)
{
    const VMBundle bundle = withSavedState(installedBundle().id());
    VMDetailsViewModel &model = details(bundle.id());
    waitForOutcome(model.resumeSavedState()).get();
    ASSERT_TRUE(model.activeConsoleSession());
    ASSERT_EQ(model.activeConsoleSession()->runtimeState(), VMRuntimeState::paused);
    EXPECT_EQ(model.errorMessage(), QStringLiteral("Dev is back from its saved state and paused. Press Resume to go on from where it was saved."));
    // The news is information, not a failure, even though it comes through errorMessage().
    EXPECT_EQ(model.messageKind(), MessageKind::information);

    // Once the VM is no longer paused (stopped here, from its console say), the news is no longer true.
    waitForOutcome(coordinator().stop(bundle.id())).get();
    // The stop goes through the coordinator, not the pane, so the pane has to catch up before its
    // message is checked.
    settle();
    EXPECT_EQ(model.errorMessage(), std::nullopt);
}

// Each case gives a different answer to the question a start asks when a saved state exists, then
// checks the runtime state reached and whether the saved state survived.
TEST_F(VMDetailsViewModelTest, AStartThatWouldDiscardASavedStateAsksFirstAndDoesAsAnswered)
{
    const struct {
        const char *name;
        SavedStateStartAnswer answer;
        VMRuntimeState reached;
        // Left empty for the resume case, so the checks on the metadata flag and the state file
        // are skipped there.
        std::optional<bool> stateKept;
    } cases[] = {
        {"Cancelled", SavedStateStartAnswer::cancel, VMRuntimeState::stopped, true},
        {"Afresh", SavedStateStartAnswer::startAfresh, VMRuntimeState::running, false},
        // Only a resume of the saved state reaches paused.
        {"Resumed", SavedStateStartAnswer::resumeSavedState, VMRuntimeState::paused, std::nullopt},
    };
    for (const auto &[name, answer, reached, stateKept] : cases) {
        SCOPED_TRACE(name);
        // Each case uses its own bundle, named after the case, so the name recorded in the
        // question can be compared with the case name.
        const VMBundle bundle = withSavedState(installedBundle(QString::fromLatin1(name)).id());
        VMDetailsViewModel &model = details(bundle.id());
        QList<SavedStateStartQuestion> asked;
        // answering() returns the given answer and appends each question to asked, so the test
        // sees both what was asked and how many times.
        model.setSavedStateStartQuestion(answering(answer, asked));
        outcomeFromEventLoop([&] { return model.start(); }).get();
        settle();
        // Exactly one question, carrying the VM's name and true; a state that cannot be resumed
        // carries false and a reason, as the next test shows.
        EXPECT_EQ(asked, (QList<SavedStateStartQuestion> {{QString::fromLatin1(name), true}}));
        EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), reached);
        if (stateKept) {
            EXPECT_EQ(store().bundle(bundle.id())->metadata.hasSavedState, *stateKept);
            EXPECT_EQ(QFileInfo::exists(bundle.layout().savedStateFileURL()), *stateKept);
        }
        // Only the resumed case ends paused, and only a paused VM gets news, so the message exists
        // exactly when the answer was a resume.
        EXPECT_EQ(model.errorMessage().has_value(), answer == SavedStateStartAnswer::resumeSavedState) << "only the paused VM has news";
        // Stops this case's VM before the next case builds its pane.
        waitForOutcome(coordinator().stop(bundle.id())).get();
    }

    // Without a saved state there is nothing to lose: a start asks nothing.
    const VMBundle plain = installedBundle(QStringLiteral("Plain"));
    // The same cancel answer is installed here, so a start that asked would have stayed stopped;
    // the check for running proves nothing was asked.
    VMDetailsViewModel &model = details(plain.id());
    QList<SavedStateStartQuestion> asked;
    model.setSavedStateStartQuestion(answering(SavedStateStartAnswer::cancel, asked));
    outcomeFromEventLoop([&] { return model.start(); }).get();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(coordinator().effectiveRuntimeState(plain.id()), VMRuntimeState::running);
}

// A saved state taken on a machine type missing from the installed QEMU's catalog leaves Resume
// disabled with its reason, and Start asks with that same reason.
TEST_F(VMDetailsViewModelTest, AStateWhoseMachineTheInstalledQEMULacksIsOfferedOffWithWhyInThePaneAndTheStartQuestion)
{
    // The scripted factory reports the catalog of a QEMU 10 install, which the saved state's
    // machine type will not be part of.
    m_machines.setMachineCatalog(ScriptedVirtualMachineFactory::qemu10Catalog());
    // Rewrites the saved state's machine model in the store so it names virt-9.1.
    const VMBundle bundle = storeChanged(withSavedState(installedBundle(QStringLiteral("Old")).id()).id(), [](VMBundle &changed) {
        changed.metadata.savedState->machineModel = VMMachineModel{QStringLiteral("virt-9.1"), QStringLiteral("neoverse-n1")};
    });
    VMDetailsViewModel &model = details(bundle.id());
    QSignalSpy told(&model, &VMDetailsViewModel::operationInProgressChanged);
    // Refreshing the catalog is what makes the pane notice; at least one
    // operationInProgressChanged shows it was told.
    outcomeFromEventLoop([&] { return coordinator().refreshMachineCatalog(); }).get();
    settle();
    EXPECT_GE(told.count(), 1) << "the pane hears of it";
    const QString refusal = QStringLiteral("This VM's state was saved on the machine type \u201cvirt-9.1\u201d, which the installed QEMU 10.0.2 does "
                                           "not offer, so it cannot be resumed here. The saved state is kept: a QEMU that offers it can resume it; "
                                           "Start asks whether to discard it and boots the VM afresh.");
    // Finds the resume action among the pane's action states; the test fails at once if it is
    // missing.
    const QList<VMDetailsActionState> states = VMDetailsActions::states(model);
    const auto resume = std::find_if(states.cbegin(), states.cend(),
                                     [](const VMDetailsActionState &state) { return state.action == VMDetailsAction::resumeSavedState; });
    ASSERT_NE(resume, states.cend());
    EXPECT_FALSE(resume->enabled);
    EXPECT_EQ(resume->help, refusal);

    QList<SavedStateStartQuestion> asked;
    model.setSavedStateStartQuestion(answering(SavedStateStartAnswer::cancel, asked));
    outcomeFromEventLoop([&] { return model.start(); }).get();
    // Unlike the resumable case earlier, the question carries false and the refusal text, so the
    // dialog can say why resuming is not offered.
    EXPECT_EQ(asked, (QList<SavedStateStartQuestion> {{QStringLiteral("Old"), false, refusal}}));
    // Cancel was answered, so the factory built no machine configuration.
    EXPECT_EQ(m_machines.configurations().size(), 0) << "nothing ran";
}

// The start and the resume are issued from inside the event loop, as a click would be;
// m_readsChecked fails the test if the bundle is read on the GUI thread on the way.
TEST_F(VMDetailsViewModelTest, AStartOrAResumeClickedInThePaneReadsTheBundleOnWorkersOnly)
{
    const struct {
        const char *action;
        bool fromSavedState;
        VMRuntimeState reached;
    } cases[] = {
        {"Started", false, VMRuntimeState::running},
        {"Resumed", true, VMRuntimeState::paused},
    };
    for (const auto &[action, fromSavedState, reached] : cases) {
        SCOPED_TRACE(action);
        const QUuid id = installedBundle(QString::fromLatin1(action)).id();
        if (fromSavedState)
            withSavedState(id);
        VMDetailsViewModel &model = details(id);
        // The task is made inside the lambda, so it is stored in an optional that is filled there
        // and then moved out to be waited on.
        std::optional<QCoro::Task<>> clicked;
        // The resume case's bundle was given a saved state just above; the start case uses a plain
        // bundle.
        runFromEventLoop([&] { clicked.emplace(fromSavedState ? model.resumeSavedState() : model.start()); });
        waitForOutcome(std::move(*clicked)).get();
        ASSERT_TRUE(model.activeConsoleSession());
        EXPECT_EQ(model.activeConsoleSession()->runtimeState(), reached);
    }
}

// The machine fails while its state is being saved; the pane must show the failure, show Error,
// and offer only actions that still make sense.
TEST_F(VMDetailsViewModelTest, AMachineThatDiesWhileSavingIsShownInErrorWithNothingToResume)
{
    const VMBundle bundle = installedBundle();
    VMDetailsViewModel &model = details(bundle.id());
    waitForOutcome(model.start()).get();
    ScriptedVirtualMachine *machine = m_machines.lastMachine();
    // The handler runs on the machine's own state changes and raises the failure as soon as the
    // machine enters saving.
    QObject::connect(machine, &VirtualMachine::stateChanged, machine, [machine](VirtualMachine::State state) {
        if (state == VirtualMachine::State::saving)
            machine->raiseDidStopWithError(
                VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("QEMU stopped unexpectedly (killed by a signal).")));
    });

    // The failure comes from the scripted machine after the save has begun.
    waitForOutcome(model.saveState()).get();
    settle();
    ASSERT_TRUE(model.errorMessage());
    EXPECT_TRUE(model.errorMessage()->startsWith(QStringLiteral("The VM state could not be saved: "))) << model.errorMessage()->toStdString();
    EXPECT_EQ(model.runtimeStateText(), QStringLiteral("Error"));
    EXPECT_FALSE(model.isPaused());
    // Collects the keys of all enabled actions, which are also printed if a check fails.
    QStringList enabled;
    for (const VMDetailsActionState &state : VMDetailsActions::states(model))
        if (state.enabled)
            enabled << VMDetailsActions::key(state.action);
    EXPECT_FALSE(enabled.contains(QStringLiteral("resume"))) << enabled.join(u' ').toStdString();
    EXPECT_FALSE(enabled.contains(QStringLiteral("saveState"))) << enabled.join(u' ').toStdString();
    EXPECT_TRUE(enabled.contains(QStringLiteral("stop"))) << "a failed machine can still be cleared away";
}

// A failed start's message stays until the VM actually runs; other news the pane holds survives a
// later successful start.
TEST_F(VMDetailsViewModelTest, WhyAStartFailedGoesOnceTheVMRunsAfterAll)
{
    const VMBundle bundle = installedBundle();
    VMDetailsViewModel &model = details(bundle.id());
    settle();
    // Queues one failure for the next start, so only this start fails.
    m_machines.script().enqueue(
        Operation::start, ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("no KVM"))));
    waitForOutcome(model.start()).get();
    ASSERT_EQ(model.errorMessage(), QStringLiteral("The virtual machine encountered an error: no KVM"));
    m_machines.script() = VirtualMachineScript(); // the next machine starts

    // The console's retry starts it: the pane no longer tells of the failure.
    EXPECT_EQ(startFailure(bundle.id(), false), QString());
    // The VM is started outside the pane, so the pane has to catch up before its running text and
    // cleared message are checked.
    settle();
    EXPECT_EQ(model.runtimeStateText(), QStringLiteral("Running"));
    EXPECT_EQ(model.errorMessage(), std::nullopt);

    // Other news stays while the VM runs on, and through its next start.
    waitForOutcome(model.stop()).get();
    // Set by hand as information-kind news, so the later start can be shown to leave it alone.
    model.setErrorMessage(QStringLiteral("Saved the state of Dev"), MessageKind::information);
    EXPECT_EQ(startFailure(bundle.id(), false), QString());
    settle();
    EXPECT_EQ(model.errorMessage(), QStringLiteral("Saved the state of Dev"));
}

// A failure whose words ask for Stop is no news once the VM is stopped at its console; the pane's other news stays.
TEST_F(VMDetailsViewModelTest, WhyAStartFailedGoesOnceTheVMIsStoppedAtItsConsole)
{
    // Two failures whose text asks the user to press Stop, one for a Linux VM and one for a
    // Windows VM that needs the TPM emulator.
    const struct {
        const char *name;
        VMBundle bundle;
        QString reason;
    } cases[] = {
        {"a Linux VM whose QEMU stopped answering", installedBundle(QStringLiteral("Dev")),
         QStringLiteral("QEMU stopped answering, so it is ended. Press Stop, then start the VM again.")},
        {"a Windows VM whose swtpm never served",
         storeChanged(installedBundle(QStringLiteral("Win")).id(), [](VMBundle &changed) { changed.metadata.guestOSType = VMGuestOSType::windows; }),
         QStringLiteral("Failed to start the TPM emulator: swtpm did not serve tpm.sock within 10 seconds. Press Stop, then start the VM again.")},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QUuid id = testCase.bundle.id();
        VMDetailsViewModel &model = details(id);
        settle();
        // Makes the bundle's next start fail with exactly this reason; the pane then prefixes it
        // with "The virtual machine encountered an error: ".
        failNextStart(testCase.bundle, testCase.reason);
        outcomeFromEventLoop([&] { return model.start(); }).get();
        ASSERT_EQ(model.errorMessage(), QStringLiteral("The virtual machine encountered an error: ") + testCase.reason);
        EXPECT_EQ(model.runtimeStateText(), QStringLiteral("Error"));

        // Stops the VM outside the pane; once stopped, the failure that asked for Stop is cleared.
        stopAtConsole(id);
        EXPECT_EQ(model.runtimeStateText(), QStringLiteral("Stopped"));
        EXPECT_EQ(model.errorMessage(), std::nullopt) << "the failure outlived the Stop it asked for";

        // News that is still true stays when the VM stops.
        outcomeFromEventLoop([&] { return model.start(); }).get();
        ASSERT_EQ(model.runtimeStateText(), QStringLiteral("Running")) << "the VM starts again";
        // Information-kind news set while the VM runs; it must survive the next console stop
        // because it is still true.
        model.setErrorMessage(QStringLiteral("Created Dev copy"), MessageKind::information);
        stopAtConsole(id);
        EXPECT_EQ(model.errorMessage(), QStringLiteral("Created Dev copy"));
    }
}

// A Windows VM needs QEMU; with none installed and the download unreachable the start fails with
// the manual install command, and once the program file appears the next start runs.
TEST_F(VMDetailsViewModelTest, AWindowsVMStartsOnQEMUOnceTheHostHasIt)
{
    const VMBundle windows =
        storeChanged(installedBundle(QStringLiteral("Windows")).id(), [](VMBundle &changed) { changed.metadata.guestOSType = VMGuestOSType::windows; });
    // The service is owned by the test and passed as a raw pointer, so it must outlive the pane,
    // which it does as a local declared earlier.
    const std::unique_ptr<QEMUSetupService> setup = qemuSetup();
    VMDetailsViewModel &model = details(windows.id(), setup.get());

    QSignalSpy console(&model, &VMDetailsViewModel::consoleRequested);
    // Nothing installed, and the download cannot reach its server: the apt command is the way. A start looks for QEMU
    // on workers, as it is pressed and after the failed download.
    outcomeFromEventLoop([&] { return model.start(); }).get();
    // The message names the apt packages to install by hand, since the automatic install cannot
    // reach its server.
    EXPECT_EQ(model.errorMessage(),
              QStringLiteral("The virtual machine encountered an error: QEMU could not be installed automatically. Install manually with: sudo apt install "
                             "qemu-system-arm qemu-efi-aarch64 swtpm"));
    EXPECT_FALSE(model.isQEMURunning());

    // Installed with apt meanwhile: the start re-checks and goes ahead.
    write(m_qemuProgram, QByteArray("#!/bin/sh\n"));
    QSignalSpy running(&model, &VMDetailsViewModel::isQEMURunningChanged);
    // The start checks again for the program file, now present, and goes on.
    outcomeFromEventLoop([&] { return model.start(); }).get();
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    EXPECT_TRUE(model.isQEMURunning());
    // Exactly one change of isQEMURunning, for the start that ran.
    EXPECT_EQ(running.count(), 1);
    EXPECT_EQ(model.runtimeStateText(), QStringLiteral("Running")) << "a Windows VM under QEMU shows running";
    // A VM running under QEMU publishes no console session, although the pane still shows it
    // running.
    EXPECT_FALSE(model.activeConsoleSession());
    EXPECT_EQ(console.count(), 1) << "only the start that ran asks for the console, which has no session to publish";

    // Stopping clears both the QEMU flag and the running text.
    waitForOutcome(model.stop()).get();
    EXPECT_FALSE(model.isQEMURunning());
    EXPECT_EQ(model.runtimeStateText(), QStringLiteral("Stopped"));
}

// With no setup service passed, details() gets nullptr and the Windows start still runs on QEMU.
TEST_F(VMDetailsViewModelTest, AWindowsVMStartsOnQEMUWithoutASetupServiceToo)
{
    const VMBundle windows =
        storeChanged(installedBundle(QStringLiteral("Windows")).id(), [](VMBundle &changed) { changed.metadata.guestOSType = VMGuestOSType::windows; });
    VMDetailsViewModel &model = details(windows.id());
    QSignalSpy console(&model, &VMDetailsViewModel::consoleRequested);
    // Nothing here is counted as missing, so the start runs at once and asks for the console once.
    waitForOutcome(model.start()).get();
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    EXPECT_TRUE(model.isQEMURunning());
    EXPECT_EQ(console.count(), 1);
}

// A second press of Start while one is running does nothing, and a quick action that ends
// meanwhile must not turn busy off under the slow one.
TEST_F(VMDetailsViewModelTest, BusyStaysOnWhileAnyActionRunsAndASecondPressIsIgnored)
{
    const VMBundle bundle = installedBundle();
    VMDetailsViewModel &model = details(bundle.id());
    // The start takes 300 ms, long enough for the second press and the quick action to happen
    // while it runs.
    m_machines.script().enqueue(Operation::start, ScriptedAnswer::success(std::chrono::milliseconds(300)));
    QCoro::Task<> starting = model.start();
    // Busy is on as soon as the start coroutine is created, before it is awaited.
    ASSERT_TRUE(model.isBusy());
    waitForOutcome(model.start()).get();
    EXPECT_EQ(model.errorMessage(), std::nullopt) << "the second press was not sent";
    waitForOutcome(model.discardSavedState()).get(); // a quick action ends while the start still runs
    // Busy stays on because the first start is still running.
    EXPECT_TRUE(model.isBusy());
    waitForOutcome(std::move(starting)).get();
    EXPECT_FALSE(model.isBusy());
    // Only one machine configuration was built, so the second press never reached the coordinator.
    EXPECT_EQ(m_machines.configurations().size(), 1);
}

// A start the user stops ends as asked: the VM is shown stopped, and nothing reads as a failure.
TEST_F(VMDetailsViewModelTest, AStartStoppedFromThePaneEndsStoppedWithNoFailureShown)
{
    // Stopping a start from the pane while the start is still pending.
    const VMBundle bundle = installedBundle();
    VMDetailsViewModel &model = details(bundle.id());
    // A start that would take 24 hours never ends by itself, so only the stop can end it.
    m_machines.script().enqueue(Operation::start, ScriptedAnswer::success(std::chrono::hours(24)));
    QCoro::Task<> starting;
    // Started from inside the event loop and kept as a task, so the stop can be pressed while it
    // is pending.
    runFromEventLoop([&] { starting = model.start(); });
    // Waits until the coordinator reports starting, so the stop really lands in the middle of the
    // start.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return coordinator().effectiveRuntimeState(bundle.id()) == VMRuntimeState::starting; }));
    outcomeFromEventLoop([&] { return model.stop(); }).get();
    // The start's task must still finish once the stop has ended it.
    waitForOutcome(std::move(starting)).get();
    settle();
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    // The log is printed if the check fails, to show which line read as a failure.
    EXPECT_FALSE(appLog().contains(QStringLiteral("encountered an error"))) << appLog().toStdString();
}

// Sizes that cannot be used are refused without touching the store, and a valid size shows the new
// capacity before the store's list arrives.
TEST_F(VMDetailsViewModelTest, DiskExpansionRefusesImpossibleSizesAndShowsTheNewCapacityAtOnce)
{
    const VMBundle bundle = installedBundle();
    VMDetailsViewModel &model = details(bundle.id());
    const quint64 before = store().bundle(bundle.id())->metadata.diskSizeBytes;
    // NaN, infinity and an enormous finite value get the "sensible number" refusal; zero and
    // negative sizes get the "larger than current" refusal.
    const struct {
        double gigabytes;
        const char *refusal;
    } refusals[] = {
        {std::nan(""), "Choose a disk size of a sensible number of GB."},
        {std::numeric_limits<double>::infinity(), "Choose a disk size of a sensible number of GB."},
        {17179869184.0, "Choose a disk size of a sensible number of GB."},
        {0, "Choose a disk size larger than the current virtual capacity."},
        {-3, "Choose a disk size larger than the current virtual capacity."},
    };
    // Each refusal leaves diskSizeBytes at its earlier value.
    for (const auto &[gigabytes, refusal] : refusals) {
        SCOPED_TRACE(gigabytes);
        waitForOutcome(model.expandDisk(gigabytes)).get();
        EXPECT_EQ(model.errorMessage(), refused(refusal));
        EXPECT_EQ(store().bundle(bundle.id())->metadata.diskSizeBytes, before);
    }
    // 64.2 GB is stored as 65 * gibibyte, so a fractional size is rounded up to the next whole
    // GiB.
    waitForOutcome(model.expandDisk(64.2)).get();
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    // The store holds the rounded size, not 64.2 GB.
    EXPECT_EQ(store().bundle(bundle.id())->metadata.diskSizeBytes, 65 * gibibyte);
    EXPECT_EQ(model.virtualCapacityText(), DisplayFormatters::byteCountText(65 * gibibyte)) << "before the store's list arrives";
    // The disk usage figures are updated too, not just the capacity text.
    EXPECT_EQ(model.diskUsage()->logicalSizeBytes, 65 * gibibyte);
    EXPECT_TRUE(model.lastDiskExpansionAutomationMessage()->startsWith(QStringLiteral("The VM disk was expanded")));
}

// The install text goes from Ready to Install to Installer Running while the VM runs, and to
// Installed once the stopped VM's disk has data written to it.
TEST_F(VMDetailsViewModelTest, TheInstallStateFollowsTheInstallerRunAndWhatItLeftOnTheDisk)
{
    const VMBundle bundle = storeChanged(installedBundle().id(), [](VMBundle &changed) { changed.metadata.guestOSType = VMGuestOSType::linux; });
    VMDetailsViewModel &model = details(bundle.id());
    settle();
    // Returns false for an action missing from the list, so a missing action counts as disabled.
    const auto enabled = [&model](VMDetailsAction action) {
        for (const VMDetailsActionState &state : VMDetailsActions::states(model))
            if (state.action == action)
                return state.enabled;
        return false;
    };
    // A fresh disk with nothing written keeps the disk and guest tool actions disabled.
    EXPECT_EQ(model.installStateText(), QStringLiteral("Ready to Install"));
    EXPECT_FALSE(enabled(VMDetailsAction::expandDisk)) << "no system on the disk to grow yet";
    EXPECT_FALSE(enabled(VMDetailsAction::diskGuide));
    EXPECT_FALSE(enabled(VMDetailsAction::guestTools));

    // Adds a running session for the bundle, which the pane shows as the installer running.
    addSession(bundle, VMRuntimeState::running);
    settle();
    EXPECT_EQ(model.installStateText(), QStringLiteral("Installer Running"));

    // The installer writes the system, and the VM stops.
    QFile disk(bundle.layout().diskImageURL());
    ASSERT_TRUE(disk.open(QIODevice::ReadWrite));
    // 1 << 20 is 1,048,576 bytes of 's', written straight into the disk image to stand for the
    // installed system.
    ASSERT_EQ(disk.write(QByteArray(1 << 20, 's')), 1 << 20);
    disk.close();
    waitForOutcome(model.stop()).get();
    // The stopped VM's disk is measured again on a worker, however busy the machine.
    EXPECT_TRUE(EventLoopWait::waitUntil([&model] { return model.installStateText() == QStringLiteral("Installed"); }))
        << model.installStateText().toStdString();
    // The disk actions are checked only once the pane's figures have settled after the new
    // measurement.
    settleFigures(model);
    EXPECT_TRUE(enabled(VMDetailsAction::expandDisk));
    EXPECT_TRUE(enabled(VMDetailsAction::diskGuide));
    EXPECT_TRUE(enabled(VMDetailsAction::guestTools));
}

// A capacity typed as a whole GB number shows back as that same number everywhere the pane shows
// capacity.
TEST_F(VMDetailsViewModelTest, ATypedDiskCapacityReadsBackAsTyped)
{
    const VMBundle bundle = installedBundle();
    VMDetailsViewModel &model = details(bundle.id());
    // Built from the current disk size; the plan's maximum for this bundle is 256 GB.
    const DiskExpansionPlan plan(model.bundle()->metadata.diskSizeBytes);
    ASSERT_EQ(plan.maximumCapacityGB(), 256);
    // normalized(256) turns the typed 256 into the value expandDisk accepts, and the store then
    // holds 256 * gibibyte.
    waitForOutcome(model.expandDisk(plan.normalized(256))).get();
    ASSERT_EQ(model.errorMessage(), std::nullopt);
    EXPECT_EQ(store().bundle(bundle.id())->metadata.diskSizeBytes, 256 * gibibyte);
    EXPECT_EQ(model.virtualCapacityText(), QStringLiteral("256 GB"));
    // The hardware summary ends with the capacity, joined by a bullet.
    EXPECT_TRUE(model.hardwareSummary().endsWith(QStringLiteral(" • 256 GB"))) << model.hardwareSummary().toStdString();
    EXPECT_TRUE(model.diskCapacitySummary().startsWith(QStringLiteral("Virtual capacity is 256 GB"))) << model.diskCapacitySummary().toStdString();
    EXPECT_FALSE(model.hostAllocationText().contains(QStringLiteral("Zero"))) << "a disk the guest never wrote to holds no bytes on the host";
}

// A reload logs the bundle's id and signals the panels; a bundle deleted elsewhere leaves the pane
// with no bundle, the default title and no disk usage.
TEST_F(VMDetailsViewModelTest, ARemovedVMLeavesNoDiskUsageAndTheLogKnowsOfEachRefresh)
{
    const VMBundle bundle = installedBundle();
    VMDetailsViewModel &model = details(bundle.id());
    QSignalSpy reloaded(&model, &VMDetailsViewModel::reloaded);
    // One refresh writes one log line and emits reloaded once.
    waitForOutcome(model.reload()).get();
    // The id is logged uppercase and without braces.
    EXPECT_TRUE(appLog().contains(QStringLiteral("[Details] Refreshed details for ") + bundle.id().toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_EQ(reloaded.count(), 1) << "the panels measure again";

    settle(); // the reload's list
    // The bundle goes away outside this pane; only the store tells the pane.
    deleteElsewhere(bundle.id());
    settle();
    EXPECT_FALSE(model.bundle());
    // With no bundle the title falls back to the generic "Virtual Machine".
    EXPECT_EQ(model.displayTitle(), QStringLiteral("Virtual Machine"));
    EXPECT_FALSE(model.diskUsage());
}

// Guest responses and the bundle's size are read on workers, and a burst of refresh requests
// collapses instead of queueing one read per request.
TEST_F(VMDetailsViewModelTest, WhatTheGuestWroteIsReadAndCountedOnAWorkerAndRefreshesDoNotPileUp)
{
    const VMBundle bundle = installedBundle();
    VMDetailsViewModel &model = details(bundle.id());
    const QString spaceBefore = model.hostAllocationText();
    ASSERT_EQ(model.latestGuestMessage(), std::nullopt);

    // The guest answers, and fills its folder.
    const VMGuestAutomationResponse response{QUuid::createUuid(), true, QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC), QStringLiteral("done")};
    // A JSON response in the automation Responses folder, which the pane should read as the latest
    // guest message "done".
    write(bundle.layout().automationDirectoryURL() + QStringLiteral("/Responses/A.json"), sharedJSONEncoder().encode(response));
    write(bundle.layout().automationDirectoryURL() + QStringLiteral("/Shared/output.bin"), QByteArray(4 << 20, 'o'));

    QSignalSpy measured(&model, &VMDetailsViewModel::diskUsageChanged);
    QSignalSpy read(&model, &VMDetailsViewModel::guestAutomationStatusChanged);
    // The workers wait until every request is made: one that ended at once would be taken up before the next request.
    BusyThreadPool busy;
    // 50 requests of each refresh kind are made while the workers are held busy.
    constexpr int requests = 50;
    for (int request = 0; request < requests; ++request) {
        // Neither call reads the disk on the GUI thread; both only ask a worker.
        model.refreshDiskUsage();
        model.refreshGuestAutomationStatus();
    }
    // Nothing of the folder was read on the way: the figures are the old ones until the workers' arrive.
    EXPECT_EQ(model.latestGuestMessage(), std::nullopt);
    EXPECT_EQ(model.hostAllocationText(), spaceBefore);
    // isRefreshing is true while the requested work is still pending.
    EXPECT_TRUE(model.isRefreshing());

    // Lets the held workers go, so the pending reads and measurements run.
    busy.release();
    settleFigures(model);
    EXPECT_EQ(model.latestGuestMessage(), QStringLiteral("done"));
    // The test measures the bundle itself, under an allowance, to get the figure the pane should
    // show.
    const quint64 bundleBytes = [&] {
        const GuiThreadDiskAllowance check("the test measures the bundle itself");
        return VMDiskAnalyticsService::allocatedSize(bundle.bundleURL);
    }();
    EXPECT_EQ(model.hostAllocationText(), SizeText::bytes(bundleBytes));
    EXPECT_NE(model.hostAllocationText(), spaceBefore);
    // The read and the measure that ran, and one more of each for every request made meanwhile; each says so once it is in.
    EXPECT_EQ(read.count(), 2);
    EXPECT_EQ(measured.count(), 2);

    // A pane closed while its figures are read drops them.
    model.refreshDiskUsage();
    model.refreshGuestAutomationStatus();
    // Destroys the pane while its two refreshes are still on the workers.
    m_details.reset();
    // Waits for those workers, then lets the event loop run, so any late results arrive after the
    // pane is gone; the test passes if nothing reaches the destroyed pane.
    WorkerPool::instance()->waitForDone();
    settle();
}

// Before its first measurements arrive, the pane shows placeholders instead of empty or zero
// figures.
TEST_F(VMDetailsViewModelTest, APaneSaysItIsCountingUntilItsFirstFiguresArrive)
{
    const VMBundle bundle = installedBundle();
    // Handed to the pane through the lambda below, so the pane needs no real host query.
    const HostCapacity host{8, 32 * gibibyte};
    // The workers wait until the pane is looked at: one that ended at once would be taken up in the constructor.
    BusyThreadPool busy;
    // Built directly, not through details(), so the pane's constructor runs while the workers are
    // held.
    VMDetailsViewModel model(bundle.id(), VMDetailsViewModel::Services{store(), coordinator(), m_runtime, m_disks, m_automation, m_templates, m_viewer,
                                                                       m_logging, [host] { return host; }});
    // The held workers have not measured yet, so the placeholder is shown.
    EXPECT_EQ(model.hostAllocationText(), QStringLiteral("Counting…"));
    EXPECT_EQ(model.guestToolsStatusSummary(), QStringLiteral("Checking…"));
    // Releasing the workers lets the first figures arrive; the small bundle then reads in KB and
    // no guest tools are found.
    busy.release();
    settleFigures(model);
    EXPECT_TRUE(model.hostAllocationText().endsWith(QStringLiteral(" KB"))) << model.hostAllocationText().toStdString();
    EXPECT_EQ(model.guestToolsStatusSummary(), QStringLiteral("Not installed"));
}

/**
 * Save Settings changes several files of the VM: its record, its shared folders, its first-boot manifest and its
 * restore-image record, all in the bundle, and the protection mirror beside it. Whichever of them cannot be written
 * (a folder in its place, made immutable, no room left, a folder the user may not write), the pane, the list and the
 * next launch all show the settings as they were, and the failure is told; or, where only the mirror that helps repair
 * the bundle could not be refreshed, all show the new settings and no failure is told.
 */
TEST_F(VMDetailsViewModelTest, SavedSettingsAreAllOrNothingWhicheverOfTheirFilesCannotBeWritten)
{
    // Each trap is a way a file can fail to be written; trapNames is indexed by the same values,
    // so the two must stay in the same order.
    enum class Trap { folderInPlace, immutable, noRoomLeft, readOnlyToAUser };
    const char *const trapNames[] = {"a folder in its place", "immutable", "no room left", "read-only to a user who is not root"};
    // saved is false for the bundle's own files and true for the mirror files, where the new
    // settings stay and no failure is told.
    const struct {
        const char *file;
        Trap trap;
        bool saved;
    } cases[] = {
        {"Metadata.json", Trap::immutable, false},
        {"Metadata.json", Trap::noRoomLeft, false},
        {"SharedFolders.json", Trap::folderInPlace, false},
        {"SharedFolders.json", Trap::immutable, false},
        {"SharedFolders.json", Trap::noRoomLeft, false},
        {"Bootstrap/manifest.json", Trap::folderInPlace, false},
        {"Bootstrap/manifest.json", Trap::immutable, false},
        {"Bootstrap/manifest.json", Trap::noRoomLeft, false},
        {"RestoreImages/RestoreImage.json", Trap::immutable, false},
        {"RestoreImages/RestoreImage.json", Trap::noRoomLeft, false},
        {"mirror/Metadata.json", Trap::immutable, true},
        {"mirror/Metadata.json", Trap::noRoomLeft, true},
        {"mirror/SharedFolders.json", Trap::noRoomLeft, true},
        {"mirror", Trap::readOnlyToAUser, true},
    };
    // The shared folder must exist before the settings name it, and the test creates it under an
    // allowance.
    const QString shared = m_home.path() + QStringLiteral("/Projects");
    {
        const GuiThreadDiskAllowance setUp("the test makes the folder it shares");
        QDir().mkpath(shared);
    }
    // Lists dot-named entries in the bundle root, the Bootstrap folder and the RestoreImages
    // folder, so anything a failed write leaves hidden can be caught.
    const auto hiddenItems = [](const VMBundle &bundle) {
        const GuiThreadDiskAllowance check("the test looks for what a write left hidden in the bundle");
        QStringList found;
        const VMBundle::Layout layout = bundle.layout();
        for (const QString &folder : {bundle.bundleURL, layout.bootstrapDirectoryURL(), layout.restoreImagesDirectoryURL()})
            for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                if (name.startsWith(QLatin1Char('.')))
                    found << folder + QLatin1Char('/') + name;
        return found;
    };
    // Cases whose trap cannot be set on this host are collected here and reported as a skip at the
    // end.
    QStringList notSet;
    int number = 0;
    for (const auto &testCase : cases) {
        const QString file = QString::fromUtf8(testCase.file);
        SCOPED_TRACE(std::string(testCase.file) + ", " + trapNames[int(testCase.trap)]);
        // Each case gets its own bundle, numbered, with a first-boot script and a restore image
        // record, so the manifest and restore image files exist to be trapped.
        const VMBundle bundle = storeChanged(installedBundle(QStringLiteral("Settings %1").arg(++number)).id(), [](VMBundle &changed) {
            changed.firstBootConfig = VMFirstBootConfig{true, QStringLiteral("Bootstrap/firstboot.sh"), {}, true, {}};
            RestoreImageInfo image{QStringLiteral("macOS 15"), QStringLiteral("15.1"), QStringLiteral("24B83"), {}, {}, {}};
            image.downloadState = RestoreImageInfo::DownloadState::availableRemotely;
            changed.metadata.restoreImageInfo = image;
        });
        // Settings raise cpuCount from 2 to 3 and add one shared folder, so each result can be
        // read as old (2, none) or new (3, one).
        ASSERT_EQ(bundle.metadata.hardwareProfile.cpuCount, 2);
        ASSERT_TRUE(bundle.sharedFolders.isEmpty());
        const QStringList hiddenBefore = hiddenItems(bundle);
        VMDetailsViewModel &model = details(bundle.id());

        // Every other field keeps the bundle's current values, so only the CPU count and the
        // shared folder change.
        VMStoppedSettings settings;
        const VMHardwareProfile &profile = bundle.metadata.hardwareProfile;
        settings.cpuCount = 3;
        settings.memorySizeBytes = profile.memorySizeBytes;
        settings.displayWidth = profile.displayWidth;
        settings.displayHeight = profile.displayHeight;
        settings.displayPixelsPerInch = profile.displayPixelsPerInch;
        VMSharedFolder projects;
        projects.id = QUuid::createUuid();
        projects.displayName = QStringLiteral("Projects");
        projects.localURL = QUrl::fromLocalFile(shared);
        settings.sharedFolders = {projects};

        // For example, "mirror/Metadata.json" becomes the mirror folder plus "/Metadata.json", and
        // "mirror" alone becomes the mirror folder itself.
        const QString path = file.startsWith(QStringLiteral("mirror"))
            ? ProtectionMirror::mirrorURL(bundle.bundleURL) + file.mid(int(std::strlen("mirror")))
            : bundle.bundleURL + QLatin1Char('/') + file;
        // Each trap lives in an optional so that resetting it after the save lifts it, in the
        // order the test chooses.
        std::optional<FileSystemTraps::ImmutableFile> immutable;
        std::optional<FileSystemTraps::FullDiskAt> full;
        std::optional<WithoutAccessOverride> asAUser;
        // Keeps the original bytes of the file that is replaced by a folder, so the file can be
        // restored afterwards.
        QByteArray replaced;
        {
            const GuiThreadDiskAllowance setUp("the test sets a trap on one of the files");
            switch (testCase.trap) {
            // The file is read, removed, and replaced by a folder holding a subfolder, so writing
            // the file fails.
            case Trap::folderInPlace: {
                QFile original(path);
                ASSERT_TRUE(original.open(QIODevice::ReadOnly));
                replaced = original.readAll();
                original.close();
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
                break;
            }
            case Trap::immutable:
                immutable.emplace(path);
                break;
            case Trap::noRoomLeft:
                full.emplace(path);
                break;
            case Trap::readOnlyToAUser:
                // 0555 removes every write bit from the mirror folder; the override is then
                // dropped so the check is made as a user who is not root.
                ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0555), 0);
                asAUser.emplace();
                break;
            }
        }
        // If the immutable flag or the dropped override did not take effect, the case is recorded
        // and skipped instead of being counted as a pass or failure.
        if ((immutable && !immutable->isSet()) || (asAUser && !asAUser->isActive())) {
            notSet << QStringLiteral("%1 (%2)").arg(file, QString::fromUtf8(trapNames[int(testCase.trap)]));
            continue;
        }
        // The number of [Settings] lines in the bundle's log before the save; exactly one more is
        // expected only if the save succeeds.
        const qsizetype settingsLines = bundleLog(bundle.bundleURL).count(QStringLiteral("[Settings]"));

        // Run from the event loop like a click; the returned bool is whether the settings were
        // saved.
        const bool saved = outcomeFromEventLoop([&] { return model.updateStoppedSettings(settings); }).get();
        settle();
        // Only a failure-kind message counts as telling the user, so information news would not
        // satisfy the check.
        const bool told = model.errorMessage() && model.messageKind() == MessageKind::failure;
        EXPECT_EQ(saved, testCase.saved) << model.errorMessage().value_or(QString()).toStdString();
        EXPECT_EQ(told, !saved) << model.errorMessage().value_or(QString()).toStdString();
        // The expected values for pane, store and next launch alike: 3 CPUs and one share if
        // saved, 2 and none if not.
        const qint64 cpus = saved ? 3 : 2;
        const qsizetype shares = saved ? 1 : 0;
        ASSERT_TRUE(model.bundle() && store().bundle(bundle.id()));
        EXPECT_EQ(model.bundle()->metadata.hardwareProfile.cpuCount, cpus) << "the pane";
        EXPECT_EQ(model.bundle()->sharedFolders.size(), shares) << "the pane";
        EXPECT_EQ(store().bundle(bundle.id())->metadata.hardwareProfile.cpuCount, cpus) << "the list";
        EXPECT_EQ(store().bundle(bundle.id())->sharedFolders.size(), shares) << "the list";
        // A failed save adds no [Settings] line to the bundle log.
        EXPECT_EQ(bundleLog(bundle.bundleURL).count(QStringLiteral("[Settings]")), settingsLines + (saved ? 1 : 0));

        // The traps are lifted before the hidden-item check and the reload, so those see the
        // bundle as it would be once the problem is gone.
        immutable.reset();
        full.reset();
        asAUser.reset();
        {
            const GuiThreadDiskAllowance lift("the test lifts its trap");
            // Restores the original file in place of the folder, and write access to the mirror
            // folder.
            if (testCase.trap == Trap::folderInPlace) {
                ASSERT_TRUE(QDir(path).removeRecursively());
                write(path, replaced);
            } else if (testCase.trap == Trap::readOnlyToAUser) {
                ::chmod(QFile::encodeName(path).constData(), 0755);
            }
        }
        // Whatever temporary dot-named item the write made must be gone, whether the save
        // succeeded or not.
        EXPECT_EQ(hiddenItems(bundle), hiddenBefore) << "nothing of the write is left hidden in the bundle";
        // A new store reloads from disk, showing what the next launch of the app would find.
        VMStore nextLaunch({m_logging, m_bookmarks, m_access, m_viewer});
        outcomeFromEventLoop([&] { return nextLaunch.reload(); }).get();
        ASSERT_TRUE(nextLaunch.bundle(bundle.id()));
        EXPECT_EQ(nextLaunch.bundle(bundle.id())->metadata.hardwareProfile.cpuCount, cpus) << "the next launch";
        EXPECT_EQ(nextLaunch.bundle(bundle.id())->sharedFolders.size(), shares) << "the next launch";
    }
    // The skip comes after every case that could run has run, so those results still count.
    if (!notSet.isEmpty())
        GTEST_SKIP() << "these traps cannot be set here: " << notSet.join(QStringLiteral(", ")).toStdString();
}

} // namespace
