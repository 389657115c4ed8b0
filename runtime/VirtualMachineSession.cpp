// SPDX-License-Identifier: MIT
#include "VirtualMachineSession.h"

#include "LoggingService.h"

// The initializer for m_runtimeState reads m_bundle after the bundle has been moved into it. That
// only works while m_bundle is declared before m_runtimeState, because members are initialized in
// declaration order.
VirtualMachineSession::VirtualMachineSession(VMBundle bundle, VirtualMachineConfiguration configuration, std::unique_ptr<VirtualMachine> virtualMachine,
                                             QStringList accessedSecurityScopedURLs, const VMSharedFolderService &sharedFolderService,
                                             const LoggingService &loggingService, QObject *parent)
    : QObject(parent)
    , m_bundle(std::move(bundle))
    , m_runtimeState(m_bundle.metadata.runtimeState)
    , m_configuration(std::move(configuration))
    , m_virtualMachine(std::move(virtualMachine))
    , m_accessedSecurityScopedURLs(std::move(accessedSecurityScopedURLs))
    , m_sharedFolderService(sharedFolderService)
    , m_loggingService(loggingService)
{
    // The machine must be non-null. Every connect below dereferences it, and so does the
    // destructor.
    Q_ASSERT(m_virtualMachine);
    connect(m_virtualMachine.get(), &VirtualMachine::guestDidStop, this, &VirtualMachineSession::guestDidStop);
    connect(m_virtualMachine.get(), &VirtualMachine::didStopWithError, this, &VirtualMachineSession::didStopWithError);
    // The lambdas drop the qsizetype index of the attachment or device, so every network
    // attachment and every sharing device reports through the same handler.
    connect(m_virtualMachine.get(), &VirtualMachine::networkAttachmentWasDisconnected, this,
            [this](qsizetype, const VirtualizationError &error) { networkAttachmentWasDisconnected(error); });
    connect(m_virtualMachine.get(), &VirtualMachine::directorySharingDeviceStopped, this,
            [this](qsizetype, const VirtualizationError &error) { directorySharingDeviceStopped(error); });
    // Machine state changes are followed only so that a new run can clear the shared-folders stop
    // message.
    connect(m_virtualMachine.get(), &VirtualMachine::stateChanged, this, &VirtualMachineSession::followMachineState);
}

// Members are destroyed after this body runs. Disconnecting first keeps any signal the machine
// emits while it is torn down from reaching a session that is half gone.
VirtualMachineSession::~VirtualMachineSession()
{
    // The machine goes with the session; its last words are nobody's business any more.
    m_virtualMachine->disconnect(this);
}

// Emits bundleChanged on every call, even when the bundle is equal to the old one.
void VirtualMachineSession::setBundle(const VMBundle &bundle)
{
    m_bundle = bundle;
    Q_EMIT bundleChanged();
}

// Emits runtimeStateChanged on every call, with no check for an unchanged state.
void VirtualMachineSession::setRuntimeState(VMRuntimeState state)
{
    m_runtimeState = state;
    Q_EMIT runtimeStateChanged();
}

// Passing std::nullopt clears the message, and the change signal still fires.
void VirtualMachineSession::setLastErrorMessage(const std::optional<QString> &message)
{
    m_lastErrorMessage = message;
    Q_EMIT lastErrorMessageChanged();
}

// The message is stored before the state turns to error. Listeners of runtimeStateChanged
// therefore already find the matching lastErrorMessage.
void VirtualMachineSession::recordStopError(const VirtualizationError &error)
{
    const QString description = error.localizedDescription();
    setLastErrorMessage(description);
    setRuntimeState(VMRuntimeState::error);
    m_loggingService.log(description, QStringLiteral("Runtime"), m_bundle);
}

// A clean stop sets the stopped state but leaves any earlier lastErrorMessage in place.
void VirtualMachineSession::guestDidStop()
{
    setRuntimeState(VMRuntimeState::stopped);
    m_loggingService.log(QStringLiteral("Guest stopped VM"), QStringLiteral("Runtime"), m_bundle);
    notify(GuestDidStop{});
}

// The session's state and message are updated before the event handler hears of the error.
void VirtualMachineSession::didStopWithError(const VirtualizationError &error)
{
    recordStopError(error);
    notify(DidStopWithError{error});
}

void VirtualMachineSession::networkAttachmentWasDisconnected(const VirtualizationError &error)
{
    m_loggingService.log(error.localizedDescription(), QStringLiteral("Network"), m_bundle);
    notify(NetworkDisconnected{error});
}

// Every device that stops is logged with its error, but only the first one in a run sets the
// message and raises SharedFoldersStopped.
void VirtualMachineSession::directorySharingDeviceStopped(const VirtualizationError &error)
{
    const QString message = QStringLiteral("The shared folders of “%1” stopped working: their file server ended, so the guest can no longer "
                                           "use them. Shut the guest down and start the VM again to get them back.")
                                .arg(m_bundle.metadata.name);
    m_loggingService.log(message + QLatin1Char(' ') + error.localizedDescription(), QStringLiteral("Runtime"), m_bundle);
    // One server that ends is news; the others of the same run add nothing the user can act on.
    if (m_sharedFoldersStopMessage)
        return;
    setSharedFoldersStopMessage(message);
    notify(SharedFoldersStopped{error});
}

// Only starting or restoring clears the message. Every other state leaves it, so later device
// stops in the same run stay silent.
void VirtualMachineSession::followMachineState(VirtualMachine::State state)
{
    // A new run serves the shared folders afresh.
    if ((state == VirtualMachine::State::starting || state == VirtualMachine::State::restoring) && m_sharedFoldersStopMessage)
        setSharedFoldersStopMessage(std::nullopt);
}

void VirtualMachineSession::setSharedFoldersStopMessage(const std::optional<QString> &message)
{
    m_sharedFoldersStopMessage = message;
    Q_EMIT sharedFoldersStopMessageChanged();
}

// Without an event handler, events are dropped and only the logging and property changes remain.
void VirtualMachineSession::notify(const Event &event) const
{
    if (m_eventHandler)
        m_eventHandler(event);
}
