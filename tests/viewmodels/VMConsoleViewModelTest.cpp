// SPDX-License-Identifier: MIT
#include "VMConsoleViewModel.h"

#include "GuiThreadDiskFailure.h"
#include "ConsoleTexts.h"
#include "EventLoopWait.h"
#include "FromEventLoop.h"
#include "VirtualMachineSession.h"

#include "ViewModelTestFixture.h"

#include <QFileInfo>
#include <QSignalSpy>

namespace {

using namespace CoordinatorTesting;
using namespace std::chrono_literals;

// Gives each test a console view model on a coordinator-built session, and counts console log
// lines and close callbacks.
class VMConsoleViewModelTest : public ViewModelTest
{
protected:
    /// What these tests drive reads the disk on workers only.
    const GuiThreadDiskFailure::ReadsChecked m_readsChecked;

protected:
    // Each call replaces m_console, which destroys any console built before.
    VMConsoleViewModel &console(const QUuid &id)
    {
        // The console opens on the session the coordinator builds on a worker, as the window that opens it asks for.
        const std::shared_ptr<VirtualMachineSession> session = outcomeFromEventLoop([&] { return coordinator().sessionBuiltOnWorker(id); }).get();
        // The close callback increments m_closes, so a test can count how often close() reached
        // it.
        m_console = std::make_unique<VMConsoleViewModel>(session, coordinator(), m_runtime, m_logging, [this] { ++m_closes; });
        return *m_console;
    }

    // Counts the "[Console] " tags in the app log; tests compare the count before and after an
    // action to see that exactly one line was added.
    int consoleLines() const { return int(appLog().count(QStringLiteral("[Console] "))); }

    std::unique_ptr<VMConsoleViewModel> m_console;
    int m_closes = 0;
};

TEST_F(VMConsoleViewModelTest, AFailedActionShowsItsSentenceAndLogsItOnce)
{
    const VMBundle bundle = installedBundle();
    VMConsoleViewModel &model = console(bundle.id());
    const struct {
        const char *name;
        bool running;
        std::function<QCoro::Task<>()> action;
        const char *expected;
    } cases[] = {
        {"pause a stopped VM", false, [&] { return model.pause(); }, "The virtual machine cannot pause while it is stopped."},
        {"resume a stopped VM", false, [&] { return model.resume(); }, "The virtual machine cannot resume while it is stopped."},
        {"start a running VM", true, [&] { return model.start(); }, "The virtual machine is already active."},
        {"discard while running", true, [&] { return model.discardSavedState(); }, "Stop the virtual machine before discarding saved state."},
    };
    // The starting count lets each refusal be checked as adding exactly one log line.
    int lines = consoleLines();
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.running) {
            // The "running" rows start the VM first, so their action is refused because the VM is
            // active.
            ASSERT_EQ(startFailure(bundle.id(), false), QString());
        }
        const VMRuntimeState before = storedState(bundle.id());
        waitForOutcome(testCase.action()).get();
        EXPECT_EQ(model.errorMessage(), refused(testCase.expected));
        EXPECT_EQ(consoleLines(), ++lines);
        EXPECT_EQ(storedState(bundle.id()), before) << "nothing is finalised after a refusal";
        // Each row ends with a stop, so the next row begins from a stopped VM.
        ASSERT_FALSE(waitForOutcome(coordinator().stop(bundle.id())).failure);
    }
    EXPECT_FALSE(coordinator().isMachineActive(bundle.id())) << "no refusal wedged the VM";

    // The message belongs to the action that caused it: the next action replaces it.
    waitForOutcome(model.start()).get();
    // The successful start clears the refusal left by the last row.
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    waitForOutcome(model.pause()).get();
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::paused) << "a pause is stored at once";
}

TEST_F(VMConsoleViewModelTest, ADisplayThatTakesNoInputIsToldUntilItTakesItAgain)
{
    const VMBundle bundle = installedBundle();
    VMConsoleViewModel &model = console(bundle.id());
    // The notice text is set from outside; the console stores it as a failure message.
    const QString notice = QStringLiteral("The guest display has taken none of the keys and pointer moves sent to it for 3 seconds.");
    model.setDisplayInputNotice(notice);
    EXPECT_EQ(model.errorMessage(), notice);
    EXPECT_EQ(model.messageKind(), MessageKind::failure);
    // An empty string withdraws the notice and clears the message it set.
    model.setDisplayInputNotice(QString());
    EXPECT_EQ(model.errorMessage(), std::nullopt) << "taken again: the notice goes";

    // A message that came after the notice stays when the display takes its input again.
    model.setDisplayInputNotice(notice);
    // A message set after the notice replaces it, so withdrawing the notice must leave this
    // message in place.
    model.setErrorMessage(QStringLiteral("The guest display closed the connection."));
    model.setDisplayInputNotice(QString());
    EXPECT_EQ(model.errorMessage(), QStringLiteral("The guest display closed the connection."));
}

// The console says why its VM failed to start, whoever started it, and never speaks of a display that is no more.
TEST_F(VMConsoleViewModelTest, TheConsoleTellsWhyAStartFailedAndNoDisplayFailureOfARunThatEnded)
{
    const VMBundle bundle = installedBundle();
    // A start asked for elsewhere (the library's Start) fails: the console says why and what to do, as the window does.
    const QString reason = QStringLiteral("The VM did not finish starting within 30 seconds. QEMU stopped answering, so it is ended. "
                                          "Press Stop, then start the VM again.");
    // The start is scripted to fail as unresponsive with this reason; the console then shows the
    // coordinator's prefixed text.
    m_machines.script().enqueue(Operation::start, ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::machineUnresponsive, reason)));
    VMConsoleViewModel &model = console(bundle.id());
    const QString unreachable = QStringLiteral("The guest display could not be reached: No such file or directory");
    // The start is begun through the coordinator, not the console, after the console exists.
    const QString failure = startFailure(bundle.id(), false);
    EXPECT_EQ(failure, QStringLiteral("The virtual machine encountered an error: ") + reason);
    // settle lets queued updates reach the view model before its state is read.
    settle();
    EXPECT_EQ(model.runtimeState(), VMRuntimeState::error);
    EXPECT_EQ(model.errorMessage(), failure);
    EXPECT_EQ(model.messageKind(), MessageKind::failure);
    // Stopped elsewhere, as the words ask: the failure is no longer true.
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
    settle();
    EXPECT_EQ(model.runtimeState(), VMRuntimeState::stopped);
    // A stop made elsewhere moves the VM to stopped, and that clears the start failure.
    EXPECT_EQ(model.errorMessage(), std::nullopt) << "the failure outlived the Stop it asked for";

    // A display that fails while the VM runs is told, and goes with the run it belonged to.
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    settle();
    ASSERT_EQ(model.runtimeState(), VMRuntimeState::running);
    // A display failure reported while the VM runs is shown, and the next stop clears it.
    model.reportDisplayFailure(unreachable);
    EXPECT_EQ(model.errorMessage(), unreachable);
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
    settle();
    EXPECT_EQ(model.runtimeState(), VMRuntimeState::stopped);
    EXPECT_EQ(model.errorMessage(), std::nullopt) << "a display failure outlived the run";
}

TEST_F(VMConsoleViewModelTest, StoppedSharedFoldersAreToldAtTheConsoleAndSaveStateIsRefusedAtOnce)
{
    const VMBundle bundle = installedBundle();
    VMConsoleViewModel &model = console(bundle.id());
    waitForOutcome(model.start()).get();
    ScriptedVirtualMachine *machine = m_machines.lastMachine();
    // The stopped-sharing event is raised on device 0 with an internal error; the console words it
    // for the user and does not show the daemon's raw text.
    machine->raiseDirectorySharingDeviceStopped(
        0, VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("virtiofsd ended (killed by a signal).")));
    const QString told = QStringLiteral("The shared folders of “Dev” stopped working: their file server ended, so the guest can no longer use them. "
                                        "Shut the guest down and start the VM again to get them back.");
    // The message names "Dev", the default bundle name from installedBundle().
    EXPECT_EQ(model.errorMessage(), told);

    // The message is cleared first, so the one seen after saveState comes from the save alone.
    model.setErrorMessage(std::nullopt);
    waitForOutcome(model.saveState()).get();
    // The save is refused with the shared-folder text as its reason, under the save-failure
    // prefix.
    EXPECT_EQ(model.errorMessage(), QStringLiteral("The VM state could not be saved: ") + told);
    EXPECT_FALSE(machine->calls().contains(Operation::pause)) << "the machine was not paused for a save that cannot succeed";
    EXPECT_EQ(model.runtimeState(), VMRuntimeState::running);
}

// A successful save is shown as information and is cleared by the next action.
TEST_F(VMConsoleViewModelTest, ASavedStateIsToldAtTheConsoleUntilTheNextAction)
{
    const VMBundle bundle = installedBundle();
    VMConsoleViewModel &model = console(bundle.id());
    waitForOutcome(model.start()).get();
    waitForOutcome(model.saveState()).get();
    EXPECT_EQ(model.errorMessage(), QStringLiteral("Saved the state of Dev"));
    EXPECT_EQ(model.messageKind(), MessageKind::information);
    EXPECT_TRUE(store().bundle(bundle.id())->metadata.hasSavedState);

    // The stop clears the save news.
    waitForOutcome(model.stop()).get();
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    // Resuming a stopped VM fails, and the kind goes back to failure.
    waitForOutcome(model.resume()).get();
    EXPECT_EQ(model.messageKind(), MessageKind::failure) << "a failure after news is told as a failure";
}

TEST_F(VMConsoleViewModelTest, StartAtTheConsoleAsksBeforeItDiscardsASavedState)
{
    const struct {
        const char *name;
        SavedStateStartAnswer answer;
        VMRuntimeState reached;
        bool stateKept;
    } cases[] = {
        {"Cancelled", SavedStateStartAnswer::cancel, VMRuntimeState::stopped, true},
        {"Afresh", SavedStateStartAnswer::startAfresh, VMRuntimeState::running, false},
    };
    for (const auto &[name, answer, reached, stateKept] : cases) {
        SCOPED_TRACE(name);
        // withSavedState gives the bundle a saved state, so start has to ask what to do with it.
        const VMBundle bundle = withSavedState(installedBundle(QString::fromLatin1(name)).id());
        VMConsoleViewModel &model = console(bundle.id());
        QList<SavedStateStartQuestion> asked;
        // answering(answer, asked) records each question in asked and replies with the row's
        // answer.
        model.setSavedStateStartQuestion(answering(answer, asked));
        outcomeFromEventLoop([&] { return model.start(); }).get();
        settle();
        // The question is asked exactly once, with the VM's name and true.
        EXPECT_EQ(asked, (QList<SavedStateStartQuestion> {{QString::fromLatin1(name), true}}));
        EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), reached);
        // Cancel keeps both the saved-state flag and the file; starting afresh removes both.
        EXPECT_EQ(store().bundle(bundle.id())->metadata.hasSavedState, stateKept);
        EXPECT_EQ(QFileInfo::exists(bundle.layout().savedStateFileURL()), stateKept);
    }
}

TEST_F(VMConsoleViewModelTest, AVMBackFromItsSavedStateOrPausedElsewhereSaysHowToGoOn)
{
    const VMBundle bundle = withSavedState(installedBundle().id());
    VMConsoleViewModel &model = console(bundle.id());
    // Resuming the saved state leaves the VM paused and shows an information message that tells
    // the user to press Resume.
    waitForOutcome(model.resumeSavedState()).get();
    ASSERT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::paused);
    EXPECT_EQ(model.errorMessage(), QStringLiteral("Dev is back from its saved state and paused. Press Resume to go on from where it was saved."));
    EXPECT_EQ(model.messageKind(), MessageKind::information);

    // A console opened on the paused VM, as after a resume from the details pane, says so too.
    VMConsoleViewModel &later = console(bundle.id());
    // A second console, opened on the already paused VM, gives the shorter hint; console() has
    // replaced the first one.
    EXPECT_EQ(later.errorMessage(), QStringLiteral("Dev is paused. Press Resume to go on."));
    waitForOutcome(later.resume()).get();
    // The resume clears the hint.
    EXPECT_EQ(later.errorMessage(), std::nullopt);
}

TEST_F(VMConsoleViewModelTest, ASavedStatesNewsGoesOnceAnotherScreenMovesTheVMOn)
{
    const VMBundle bundle = installedBundle();
    VMConsoleViewModel &model = console(bundle.id());
    waitForOutcome(model.start()).get();
    waitForOutcome(model.saveState()).get();
    ASSERT_EQ(model.errorMessage(), QStringLiteral("Saved the state of Dev"));

    // The details pane stops the VM: the console's news is no longer true.
    waitForOutcome(coordinator().stop(bundle.id())).get();
    // A stop through the coordinator clears the save news from the console.
    EXPECT_EQ(model.errorMessage(), std::nullopt);
}

TEST_F(VMConsoleViewModelTest, TheConsoleFollowsTheSessionThatReplacedItsOwn)
{
    const VMBundle bundle = installedBundle();
    VMConsoleViewModel &model = console(bundle.id());
    const std::shared_ptr<VirtualMachineSession> original = model.session();
    QSignalSpy changes(&model, &VMConsoleViewModel::sessionChanged);

    // Saving settings drops the session; Start in the open console then runs a new one, which it shows.
    VMStoppedSettings settings;
    settings.cpuCount = 2;
    settings.memorySizeBytes = gibibyte;
    settings.displayWidth = 1280;
    settings.displayHeight = 800;
    settings.displayPixelsPerInch = 80;
    // An empty failureText means the settings update succeeded, and that drops the VM's session.
    ASSERT_EQ(failureText([&] { outcomeFromEventLoop([&] { return coordinator().updateStoppedSettingsAsync(bundle.id(), settings); }).get(); }), QString());
    waitForOutcome(model.start()).get();
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    // Start through the console ran on a new session, and the console now holds the coordinator's
    // current one.
    EXPECT_NE(model.session(), original);
    EXPECT_EQ(model.session(), coordinator().sessions().session(bundle.id()));
    EXPECT_EQ(model.session()->runtimeState(), VMRuntimeState::running);
    // At least one sessionChanged must have been sent for the switch.
    EXPECT_GE(changes.count(), 1);

    // A start from elsewhere after a stop and a session drop is followed too.
    ASSERT_FALSE(waitForOutcome(coordinator().stop(bundle.id())).failure);
    // The session is removed, then the VM is started elsewhere; the console must pick up the
    // session that start creates.
    coordinator().removeSession(bundle.id());
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    EXPECT_EQ(model.session(), coordinator().sessions().session(bundle.id()));

    waitForOutcome(model.stop()).get();
    EXPECT_EQ(model.session()->runtimeState(), VMRuntimeState::stopped);
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::stopped);
    // close() reaches the callback passed in console(), once.
    model.close();
    EXPECT_EQ(m_closes, 1);
}

TEST_F(VMConsoleViewModelTest, AfterAFailedRestoreTheConsoleOffersWhatTheDetailsPaneOffersAndTheRetryWorksThere)
{
    using Code = VirtualizationError::Code;
    // Keeps only the start, resumeSavedState and stop actions and returns the keys of the enabled
    // ones, in the order states() lists them.
    const auto enabled = [](const QList<VMDetailsActionState> &states) {
        QStringList keys;
        for (const VMDetailsActionState &state : states) {
            if (state.enabled && (state.action == VMDetailsAction::start || state.action == VMDetailsAction::resumeSavedState
                                  || state.action == VMDetailsAction::stop))
                keys << VMDetailsActions::key(state.action);
        }
        return keys;
    };
    // With savedStateRejected only start is offered afterwards; with restoreFailed or
    // internalError resumeSavedState is offered as well.
    const struct {
        const char *what;
        Code code;
        bool fromConsole;
        QStringList offered;
    } cases[] = {
        {"a full run folder, at the console", Code::restoreFailed, true, {QStringLiteral("start"), QStringLiteral("resumeSavedState")}},
        {"a share daemon that fails, at the console", Code::internalError, true, {QStringLiteral("start"), QStringLiteral("resumeSavedState")}},
        {"a damaged state, at the console", Code::savedStateRejected, true, {QStringLiteral("start")}},
        {"a full run folder, from the library while the console is open", Code::restoreFailed, false,
         {QStringLiteral("start"), QStringLiteral("resumeSavedState")}},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const VMBundle bundle = withSavedState(installedBundle(QString::fromUtf8(testCase.what)).id());
        VMConsoleViewModel &model = console(bundle.id());
        const std::unique_ptr<VMDetailsViewModel> details = makeDetails(bundle.id());
        // The machine of the console's session fails its restore; a session made after it restores.
        auto &machine = dynamic_cast<ScriptedVirtualMachine &>(model.session()->virtualMachine());
        machine.script().enqueue(Operation::restoreMachineState, ScriptedAnswer::failure(VirtualizationError(testCase.code, QStringLiteral("It failed."))));

        if (testCase.fromConsole) {
            waitForOutcome(model.resumeSavedState()).get();
            ASSERT_TRUE(model.errorMessage());
            EXPECT_TRUE(model.errorMessage()->startsWith(QStringLiteral("The saved VM state could not be restored: "))) << model.errorMessage()->toStdString();
        } else {
            QSignalSpy renewed(&model, &VMConsoleViewModel::sessionChanged);
            // A start with true as its second argument is begun outside the console and must fail.
            // The spy count is checked before waiting because the signal may already have been
            // sent.
            EXPECT_NE(startFailure(bundle.id(), true), QString());
            ASSERT_TRUE(renewed.count() > 0 || renewed.wait(EventLoopWait::hangGuardMs));
        }
        settle();
        // After the failure the console follows the coordinator's current session, not the one
        // that failed.
        EXPECT_EQ(model.session(), coordinator().sessions().session(bundle.id())) << "the console drives the VM's session, not the failed one";
        EXPECT_EQ(model.runtimeState(), VMRuntimeState::stopped);
        EXPECT_EQ(model.runtimeState(), coordinator().effectiveRuntimeState(bundle.id()));
        // The console and the details pane must offer the same actions.
        EXPECT_EQ(enabled(VMDetailsActions::states(model.actionInputs())), testCase.offered);
        EXPECT_EQ(enabled(VMDetailsActions::states(*details)), testCase.offered) << "the details pane offers the same";
        // Rows that offer no resumeSavedState end here.
        if (!testCase.offered.contains(QStringLiteral("resumeSavedState")))
            continue;

        // The retry the message offers works in the window where it was offered.
        waitForOutcome(model.resumeSavedState()).get();
        // The retry from the console restores on the new session and shows the paused-and-saved
        // information message.
        EXPECT_EQ(model.errorMessage(), QString::fromUtf8(testCase.what) + QStringLiteral(" is back from its saved state and paused. Press Resume to go on from where it was saved."));
        EXPECT_EQ(model.messageKind(), MessageKind::information);
        EXPECT_EQ(model.runtimeState(), VMRuntimeState::paused);
        EXPECT_EQ(model.session(), coordinator().sessions().session(bundle.id()));
        waitForOutcome(model.stop()).get();
        EXPECT_EQ(model.runtimeState(), VMRuntimeState::stopped);
    }
}

TEST_F(VMConsoleViewModelTest, ItRelaysOnlyTheSessionItDrivesAndSaysWhileAnActionRuns)
{
    const VMBundle bundle = installedBundle();
    VMConsoleViewModel &model = console(bundle.id());
    const std::shared_ptr<VirtualMachineSession> original = model.session();
    QSignalSpy state(&model, &VMConsoleViewModel::stateChanged);
    QSignalSpy busy(&model, &VMConsoleViewModel::busyChanged);
    // A state change on the session is relayed as one stateChanged.
    original->setRuntimeState(VMRuntimeState::error);
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(model.runtimeState(), VMRuntimeState::error);
    // The action inputs take their state from the session, not from the stored bundle.
    EXPECT_EQ(model.actionInputs().bundle->metadata.runtimeState, VMRuntimeState::error) << "the actions follow the session, not the stored bundle";
    // The session is set back to stopped, so the start below is allowed.
    original->setRuntimeState(VMRuntimeState::stopped);

    // A start drops the stale session: the console drives the new one and no longer hears the old.
    // Its stop answers a turn of the event loop later, so it is seen running.
    m_machines.script().enqueue(VirtualMachineScript::Operation::stop, ScriptedAnswer::success(1ms));
    // Removing the session makes the next start build a new one.
    coordinator().removeSession(bundle.id());
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    ASSERT_NE(model.session(), original);
    state.clear();
    // A change on the old session is no longer relayed after the console has switched.
    original->setRuntimeState(VMRuntimeState::paused);
    EXPECT_EQ(state.count(), 0);
    EXPECT_EQ(model.runtimeState(), VMRuntimeState::running);

    EXPECT_FALSE(model.isBusy());
    // isBusy is true as soon as stop() returns its task, while the task has not yet been awaited.
    QCoro::Task<> stopping = model.stop();
    EXPECT_TRUE(model.isBusy());
    waitForOutcome(std::move(stopping)).get();
    EXPECT_FALSE(model.isBusy());
    // busyChanged is sent twice, once when the action starts and once when it ends.
    EXPECT_EQ(busy.count(), 2);
    EXPECT_GE(state.count(), 1) << "the new session's stop was relayed";
}

TEST_F(VMConsoleViewModelTest, APauseOrResumeIsStoredEvenWhenTheConsoleClosesWhileTheMachineIsBusy)
{
    const VMBundle bundle = installedBundle();
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    const struct {
        const char *name;
        Operation operation;
        QCoro::Task<> (VMConsoleViewModel::*action)();
        VMRuntimeState reached;
    } cases[] = {
        {"pause", Operation::pause, &VMConsoleViewModel::pause, VMRuntimeState::paused},
        {"resume", Operation::resume, &VMConsoleViewModel::resume, VMRuntimeState::running},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The pause and resume answers are scripted to arrive after 50 ms, so the console can
        // close first.
        m_machines.lastMachine()->script().enqueue(testCase.operation, ScriptedAnswer::success(50ms));
        // console() builds a new console for each row.
        QCoro::Task<> waiting = (console(bundle.id()).*testCase.action)();
        m_console.reset(); // the console window closes before the machine answers
        waitForOutcome(std::move(waiting)).get();
        // The session and the store both reach the state even though the console that asked for it
        // has closed.
        EXPECT_EQ(coordinator().sessions().session(bundle.id())->runtimeState(), testCase.reached);
        EXPECT_EQ(storedState(bundle.id()), testCase.reached) << "the stored state follows the machine";
    }
}

// No guest type gives the same macOS hint as an explicit macOS guest.
TEST(ConsoleTextsTest, TheStoppedHintNamesTheGuestsSystem)
{
    const struct {
        std::optional<VMGuestOSType> guest;
        const char *hint;
    } cases[] = {
        {std::nullopt, "Start the virtual machine to attach the live macOS display here."},
        {VMGuestOSType::macOS, "Start the virtual machine to attach the live macOS display here."},
        {VMGuestOSType::linux, "Start the virtual machine to attach the live Linux display here."},
        {VMGuestOSType::windows, "Start the virtual machine to attach the live Windows display here."},
    };
    for (const auto &test : cases)
        EXPECT_EQ(ConsoleTexts::startHint(test.guest), QString::fromUtf8(test.hint));
}

} // namespace
