// SPDX-License-Identifier: MIT
#include "ScriptedVirtualMachine.h"

#include "SignalWaiter.h"
#include "WorkerPool.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

ScriptedVirtualMachine::ScriptedVirtualMachine(VirtualMachineConfiguration configuration, VirtualMachineScript script, QObject *parent)
    : VirtualMachine(parent)
    , m_configuration(std::move(configuration))
    , m_script(std::move(script))
{
}

// Each delay still running is fired at once, so its perform() resumes on the next turn of the
// event loop, finds the machine gone and throws operationCancelled instead of waiting out the rest
// of its delay.
ScriptedVirtualMachine::~ScriptedVirtualMachine()
{
    // An operation given up on would otherwise wait its whole delay, with its coroutines, past the machine.
    for (const QPointer<QTimer> &delay : std::as_const(m_delays)) {
        // A delay whose perform() already finished was destroyed with its coroutine frame, so its
        // QPointer reads null and it is skipped.
        if (delay)
            delay->start(0);
    }
}

QCoro::Task<> ScriptedVirtualMachine::start()
{
    // The call is recorded before the state check, so a call that requireState() refuses still
    // shows in calls().
    m_calls << Operation::start;
    requireState(canStart(), QStringLiteral("start"));
    co_await perform(Operation::start, State::starting, State::running, State::stopped);
}

QCoro::Task<> ScriptedVirtualMachine::stop()
{
    m_calls << Operation::stop;
    requireState(canStop(), QStringLiteral("stop"));
    // The start or restore under way is suspended in perform() on its delay; m_startStopped makes
    // it end as stopped rather than follow its script.
    if (isStarting()) {
        // The start or restore under way ends now, whatever its answer's delay, and fails as stopped.
        const QPointer<ScriptedVirtualMachine> self(this);
        m_startStopped = true;
        setState(State::stopping);
        // Timers started at 0 fire only once control returns to the event loop, which happens at
        // the wait below, so the watches set up next are already in place when the state changes.
        for (const QPointer<QTimer> &delay : std::as_const(m_delays)) {
            if (delay)
                delay->start(0);
        }
        SignalWaiter ended;
        ended.watch(this, &VirtualMachine::stateChanged, 0, [](State state) { return state == State::stopped; });
        ended.watchDestruction(this, 0);
        // The waiting start or restore sets the state to stopped, which settles this wait; a
        // destruction of the machine settles it too. If the hour runs out, the stop still returns
        // normally.
        co_await ended.wait(std::chrono::hours(1));
        if (!self)
            throw VirtualizationError(VirtualizationError::Code::operationCancelled, QStringLiteral("The virtual machine was released."));
        co_return;
    }
    // A stop that fails goes back to the state it began in, such as running or paused.
    co_await perform(Operation::stop, State::stopping, State::stopped, state());
}

QCoro::Task<> ScriptedVirtualMachine::pause()
{
    m_calls << Operation::pause;
    requireState(canPause(), QStringLiteral("pause"));
    // A pause that fails leaves the machine running.
    co_await perform(Operation::pause, State::pausing, State::paused, State::running);
}

QCoro::Task<> ScriptedVirtualMachine::resume()
{
    m_calls << Operation::resume;
    requireState(canResume(), QStringLiteral("resume"));
    co_await perform(Operation::resume, State::resuming, State::running, State::paused);
}

QCoro::Task<> ScriptedVirtualMachine::validateSaveMachineStateSupport()
{
    requireState(runsOrIsPaused(), QStringLiteral("save its state"));
    // Nothing is recorded in calls() here: the check is neither an operation nor a save.
    if (m_saveRefusal)
        throw *m_saveRefusal;
    co_return;
}

QCoro::Task<> ScriptedVirtualMachine::saveMachineStateTo(QString url, SaveStart start)
{
    m_calls << Operation::saveMachineState;
    requireState(canSaveMachineState(), QStringLiteral("save its state"));
    // Recorded only after the state check, so savedStateURLs() and saveStarts() list only saves
    // that got past it, failed ones included.
    m_savedStateURLs << url;
    m_saveStarts << start;
    const QPointer<ScriptedVirtualMachine> self(this);
    // Both `during` and `after` are saving, so the machine stays in saving until the file below
    // has been written; a scripted failure moves it to paused.
    co_await perform(Operation::saveMachineState, State::saving, State::saving, State::paused);
    if (!self)
        co_return;
    // As QEMU writes it in a process of its own, the state file is written off the caller's thread.
    QFuture<bool> writing = QtConcurrent::run(WorkerPool::instance(), [url] {
        // QSaveFile writes to a temporary file and puts it at `url` only on commit(), so a failed
        // write leaves no partial file there.
        QSaveFile file(url);
        // Short-circuits: commit() runs only after every byte was written, and the size comparison
        // catches a short write.
        return file.open(QIODevice::WriteOnly) && file.write(savedStateContent()) == savedStateContent().size() && file.commit();
    });
    const bool written = co_await writing;
    if (!self)
        co_return;
    // The machine moves to paused before a failed write is reported, so it ends paused either way.
    setState(State::paused);
    if (!written)
        throw VirtualizationError(VirtualizationError::Code::saveFailed, QStringLiteral("The state file cannot be written: %1").arg(url));
}

QCoro::Task<> ScriptedVirtualMachine::restoreMachineStateFrom(QString url)
{
    m_calls << Operation::restoreMachineState;
    requireState(canRestoreMachineState(), QStringLiteral("restore its state"));
    m_restoredStateURLs << url;
    // A restored machine ends paused; a failed restore leaves it stopped.
    co_await perform(Operation::restoreMachineState, State::restoring, State::paused, State::stopped);
}

void ScriptedVirtualMachine::raiseGuestDidStop()
{
    // The state is set first, so a slot on guestDidStop() already sees stopped. An operation
    // waiting on its delay then finds the state moved and fails.
    setState(State::stopped);
    Q_EMIT guestDidStop();
}

void ScriptedVirtualMachine::raiseDidStopWithError(const VirtualizationError &error)
{
    // The same order as raiseGuestDidStop(): slots on didStopWithError() see the error state.
    setState(State::error);
    Q_EMIT didStopWithError(error);
}

void ScriptedVirtualMachine::raiseNetworkAttachmentDisconnected(qsizetype networkDeviceIndex, const VirtualizationError &error)
{
    Q_EMIT networkAttachmentWasDisconnected(networkDeviceIndex, error);
}

void ScriptedVirtualMachine::raiseDirectorySharingDeviceStopped(qsizetype deviceIndex, const VirtualizationError &error)
{
    Q_EMIT directorySharingDeviceStopped(deviceIndex, error);
}

QByteArray ScriptedVirtualMachine::savedStateContent()
{
    return QByteArrayLiteral("scripted machine state\n");
}

QCoro::Task<> ScriptedVirtualMachine::perform(Operation operation, State during, State after, State afterFailure)
{
    // The coroutine may resume after the machine is gone, so `self` is checked after every
    // suspension.
    const QPointer<ScriptedVirtualMachine> self(this);
    // The answer is taken from the script before anything else, so it is used up even when the
    // operation ends another way.
    const ScriptedAnswer answer = m_script.next(operation);
    setState(during);
    // With no delay the operation runs to its end without suspending.
    if (answer.delay.count() > 0) {
        QTimer delay;
        delay.setSingleShot(true);
        // The QTimer lives in the coroutine frame; m_delays holds only a QPointer, which becomes
        // null once the frame ends.
        m_delays.append(QPointer<QTimer>(&delay));
        delay.start(answer.delay);
        co_await qCoro(delay).waitForTimeout();
        if (!self)
            throw VirtualizationError(VirtualizationError::Code::operationCancelled, QStringLiteral("The virtual machine was released."));
        m_delays.removeAll(QPointer<QTimer>(&delay));
    }
    // Clears the flag as it reads it, so a later operation is not failed by the same stop.
    if (std::exchange(m_startStopped, false)) {
        setState(State::stopped);
        throw stoppedWhileStarting();
    }
    // Example: raiseGuestDidStop() during a pause's delay leaves the state at stopped, neither
    // pausing nor paused, so the pause throws its scripted error or internalError.
    if (state() != during) {
        // An event meanwhile moved the machine: where it got to decides, not the script.
        if (state() == after)
            co_return;
        throw answer.error.value_or(VirtualizationError(VirtualizationError::Code::internalError,
                                                        QStringLiteral("The virtual machine stopped during the operation.")));
    }
    if (answer.error) {
        setState(afterFailure);
        throw *answer.error;
    }
    // When both are set, `error` wins and `hostError` is never thrown.
    if (answer.hostError) {
        setState(afterFailure);
        throw *answer.hostError;
    }
    setState(after);
}
