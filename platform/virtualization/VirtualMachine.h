// SPDX-License-Identifier: MIT
#pragma once

#include "VirtualizationError.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

/**
 * One virtual machine made from a validated configuration. Each operation is
 * a task that completes once, on the GUI thread, and throws
 * VirtualizationError when it fails; an operation the current state does not
 * allow fails at once with invalidState. A machine whose state was saved
 * stays paused; a restored machine comes back paused.
 *
 * Besides the outcome of its operations the machine reports four events:
 * the guest stopped it, it stopped because of an error, a network
 * attachment was lost, or the server of a shared folder ended. The state
 * has changed before an event is emitted, and the machine touches nothing
 * after emitting one, so a receiver may release it (with deleteLater()).
 *
 * Backends: QemuVirtualMachine runs QEMU; ScriptedVirtualMachine answers from
 * a script in tests.
 */
class VirtualMachine : public QObject
{
    Q_OBJECT

public:
    enum class State { stopped, running, paused, error, starting, pausing, resuming, stopping, saving, restoring };
    Q_ENUM(State)

    State state() const { return m_state; }

    bool canStart() const { return m_state == State::stopped || m_state == State::error; }
    /// Whether stop() is allowed: the machine runs, is paused, or is on its way up.
    bool canStop() const { return runsOrIsPaused() || isStarting(); }
    /// Whether the machine is on its way up: starting, or restoring a saved state.
    bool isStarting() const { return m_state == State::starting || m_state == State::restoring; }
    bool runsOrIsPaused() const { return m_state == State::running || m_state == State::paused; }
    bool canPause() const { return m_state == State::running; }
    bool canResume() const { return m_state == State::paused; }
    bool canSaveMachineState() const { return m_state == State::paused; }
    bool canRestoreMachineState() const { return canStart(); }

    /// Boots the machine; it runs when the task completes.
    virtual QCoro::Task<> start() = 0;
    /**
     * When the user asked for the start or restore that comes next, which
     * its time limit counts from: the work before it (reading the bundle)
     * is part of the wait. Without it, the limit counts from the operation.
     */
    void setStartAskedAt(std::chrono::steady_clock::time_point asked) { m_startAskedAt = asked; }
    /**
     * Stops the machine at once, as pulling its plug would; the guest is not
     * asked. A machine that is starting or restoring is stopped too: that
     * operation ends at once, everything it started is ended, and it fails
     * with stoppedWhileStarting(); the stop completes once the machine is
     * stopped.
     */
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> resume() = 0;
    /**
     * Refuses, with a sentence naming the cause, a running or paused machine
     * whose state cannot be saved now; writes nothing and leaves the machine
     * as it is. Throws VirtualizationError (notSupported; invalidState when
     * the machine neither runs nor is paused).
     */
    virtual QCoro::Task<> validateSaveMachineStateSupport() = 0;
    /**
     * How a save may begin. A guest paused only so that it can be saved may
     * run on while the save begins, as in a live migration, naming its free
     * pages so that the save neither reads nor writes them; a guest its user
     * paused stays paused.
     */
    enum class SaveStart { keepPaused, mayRunBriefly };
    /**
     * Writes the paused machine's whole state to `url` (replacing a file
     * there); the machine ends paused. The file's data is synced to the disk
     * before it gets its name; the caller syncs the folder it ends up in.
     */
    virtual QCoro::Task<> saveMachineStateTo(QString url, SaveStart start) = 0;
    /**
     * Starts the machine from a state saved by saveMachineStateTo(); it comes
     * back paused. A state the machine itself finds unusable fails with
     * savedStateRejected; any other failure (the host's, a helper that does
     * not start) says nothing about the state.
     */
    virtual QCoro::Task<> restoreMachineStateFrom(QString url) = 0;

    /// The unix socket of the machine's display (a VNC server) while it runs; empty when it has none now.
    virtual QString displaySocketPath() const = 0;
    /// The process that runs the machine, for measuring it; 0 when none runs or the machine has no process of its own.
    virtual qint64 processId() const { return 0; }
    /// The version of the QEMU that runs the machine, or ran it last ("10.0.2"); empty when none said.
    virtual QString qemuVersion() const { return {}; }

    static QString stateName(State state);
    /// What a start or restore that stop() ended fails with (operationCancelled).
    static VirtualizationError stoppedWhileStarting();

Q_SIGNALS:
    void stateChanged(VirtualMachine::State state);
    /// The guest shut the machine down; the state is stopped.
    void guestDidStop();
    /// The machine stopped because of `error`; the state is error.
    void didStopWithError(const VirtualizationError &error);
    /// The network device at `networkDeviceIndex` lost its attachment; the machine runs on.
    void networkAttachmentWasDisconnected(qsizetype networkDeviceIndex, const VirtualizationError &error);
    /**
     * The server of the directory-sharing device at `deviceIndex` ended while
     * the machine ran: the guest's calls into that share no longer complete
     * and the machine's state can no longer be saved. The machine runs on;
     * only a new start brings the share back.
     */
    void directorySharingDeviceStopped(qsizetype deviceIndex, const VirtualizationError &error);

protected:
    explicit VirtualMachine(QObject *parent = nullptr);

    void setState(State state);
    /// Throws VirtualizationError (invalidState) naming `operation` unless `allowed`.
    void requireState(bool allowed, const QString &operation) const;
    /// How long ago the start under way was asked for (setStartAskedAt()), once: zero when that is not known.
    std::chrono::milliseconds takeStartWait();

private:
    State m_state = State::stopped;
    std::optional<std::chrono::steady_clock::time_point> m_startAskedAt;
};
