// SPDX-License-Identifier: MIT
#pragma once

#include "ActionsInFlight.h"
#include "ConsoleDisplayLink.h"
#include "ConsoleFailureNews.h"
#include "MessageKind.h"
#include "VMBundle.h"
#include "VMDetailsActions.h"
#include "VMRuntimeState.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class LoggingService;
class QEMUEngine;
class VirtualMachineCoordinator;

/**
 * The state behind the console of a VM that the QEMU engine runs without a
 * runtime session (a Windows guest): its name, the live run state the
 * coordinator reports for it, the engine's display socket of the VM, and
 * the one action such a console has besides Close: Stop, through the
 * coordinator. Failures go to errorMessage and the application log
 * ("Console"); a second press while a stop runs is ignored. So does why
 * QEMU failed to start or run the VM, whoever started it, with what to do
 * next, as the main window tells it, until the VM leaves the error state
 * (ConsoleFailureNews). While a Stop waits for the guest to shut down, it
 * says so. GUI thread only.
 *
 * @code
 * QEMUConsoleViewModel console(bundle, coordinator, engine, logging, [&] { windows.closeWindow(bundle.id()); });
 * co_await console.stop();
 * @endcode
 */
class QEMUConsoleViewModel final : public QObject
{
    Q_OBJECT

public:
    QEMUConsoleViewModel(VMBundle bundle, VirtualMachineCoordinator &coordinator, const QEMUEngine &engine, const LoggingService &logging,
        std::function<void()> closeHandler, QObject *parent = nullptr);
    ~QEMUConsoleViewModel() override;

    const VMBundle &bundle() const { return m_bundle; }
    /// What the coordinator reports: starting until QEMU runs the guest, running while it does, stopping while a Stop ends it.
    VMRuntimeState runtimeState() const;
    ConsoleDisplayLink displayLink() const { return consoleDisplayLink(runtimeState()); }
    /// Whether the stop runs now.
    bool isBusy() const { return m_inFlight.count() > 0; }
    /// What decides whether Stop can be pressed: the bundle in the coordinator's run state, and whether the stop runs.
    VMDetailsActions::Inputs actionInputs() const;
    /// The VNC socket QEMU serves the VM's display on while it runs; empty otherwise.
    QString displaySocketPath() const;

    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    /// Whether the message tells of a failure or of what an action under way waits for.
    MessageKind messageKind() const { return m_messageKind; }
    void setErrorMessage(const std::optional<QString> &message, MessageKind kind = MessageKind::failure);
    /// Shows that the display stopped taking input (`notice`), or takes that message away again (`notice` empty).
    void setDisplayInputNotice(const QString &notice);
    /// Shows that the guest's display could not be reached or broke, while the VM runs (ConsoleFailureNews).
    void reportDisplayFailure(const QString &message);

    QCoro::Task<> stop();
    /// The console's Close button: closes the window; the VM goes on.
    void close() const;

Q_SIGNALS:
    void runtimeStateChanged();
    void errorMessageChanged();
    /// The stop began or ended.
    void busyChanged();
    /// A long operation on this VM's files began or ended, or its saved state was refused: what the actions allow changed.
    void operationInProgressChanged();

private:
    /// Tells of a change of the run state, with the failures that are true in it.
    void followRuntimeState();
    /// Shows what a Stop of the running guest waits for while the VM is stopping, and takes it away after.
    void followStopNotice(VMRuntimeState state);

    VMBundle m_bundle;
    VirtualMachineCoordinator &m_coordinator;
    const QEMUEngine &m_engine;
    const LoggingService &m_logging;
    std::function<void()> m_closeHandler;
    std::optional<QString> m_errorMessage;
    MessageKind m_messageKind = MessageKind::failure;
    /// The message that tells of input the display does not take, while it is shown.
    std::optional<QString> m_displayInputNotice;
    /// What the Stop under way waits for, while it is shown.
    std::optional<QString> m_stopNotice;
    /// QEMU's failure and a display's, each while it is true.
    ConsoleFailureNews m_failureNews;
    VMRuntimeState m_lastState;
    ActionsInFlight m_inFlight;
};
