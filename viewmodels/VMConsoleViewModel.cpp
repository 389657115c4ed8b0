// SPDX-License-Identifier: MIT
#include "VMConsoleViewModel.h"

#include "LoggingService.h"
#include "VMDetailsTexts.h"
#include "VMRuntimeService.h"
#include "VirtualMachineCoordinator.h"
#include "VirtualMachineError.h"
#include "VirtualMachineSession.h"
#include "VirtualMachineSessionTable.h"

#include <QPointer>

VMConsoleViewModel::VMConsoleViewModel(std::shared_ptr<VirtualMachineSession> session, VirtualMachineCoordinator &coordinator,
    const VMRuntimeService &runtime, const LoggingService &logging, std::function<void()> closeHandler, QObject *parent)
    : QObject(parent)
    , m_session(std::move(session))
    , m_coordinator(coordinator)
    , m_runtime(runtime)
    , m_logging(logging)
    , m_closeHandler(std::move(closeHandler))
    , m_failureNews([this](const std::optional<QString> &message) { setErrorMessage(message); })
{
    Q_ASSERT(m_session);
    m_inFlight.setChangeHandler([this] { Q_EMIT busyChanged(); });
    listenToSession();
    connect(&m_coordinator.sessions(), &VirtualMachineSessionTable::sessionsChanged, this, &VMConsoleViewModel::followCoordinator);
    const auto announceHold = [this](const QUuid &id) {
        if (id == m_session->id())
            Q_EMIT operationInProgressChanged();
    };
    connect(&m_coordinator.leases(), &VMOperationLeases::leasesChanged, this, announceHold);
    connect(&m_coordinator, &VirtualMachineCoordinator::savedStateRefused, this, announceHold);
    // A console opened on a failed VM says why it failed and what to do, as the main window does.
    showSessionFailure();
    // A console opened on a paused VM (a saved state resumed elsewhere, say) says so and how to go on.
    if (m_session->runtimeState() == VMRuntimeState::paused)
        setErrorMessage(VMDetailsTexts::pausedNews(m_session->bundle().metadata.name), MessageKind::information);
}

VMConsoleViewModel::~VMConsoleViewModel() = default;

void VMConsoleViewModel::setErrorMessage(const std::optional<QString> &message, MessageKind kind)
{
    m_errorMessage = message;
    m_messageKind = kind;
    m_newsState = message && kind == MessageKind::information ? std::optional(m_session->runtimeState()) : std::nullopt;
    Q_EMIT errorMessageChanged();
}

void VMConsoleViewModel::reportDisplayFailure(const QString &message)
{
    m_failureNews.reportDisplayFailure(m_session->runtimeState(), message);
}

void VMConsoleViewModel::setDisplayInputNotice(const QString &notice)
{
    if (!notice.isEmpty()) {
        setErrorMessage(notice);
        m_displayInputNotice = notice;
    } else if (std::exchange(m_displayInputNotice, std::nullopt) == m_errorMessage && m_errorMessage) {
        // Only the notice itself goes: a message that replaced it stays.
        setErrorMessage(std::nullopt);
    }
}

const VMBundle &VMConsoleViewModel::bundle() const
{
    return m_session->bundle();
}

VMRuntimeState VMConsoleViewModel::runtimeState() const
{
    return m_session->runtimeState();
}

VMDetailsActions::Inputs VMConsoleViewModel::actionInputs() const
{
    VMBundle shown = m_session->bundle();
    shown.metadata.runtimeState = m_session->runtimeState();
    const std::optional<QString> held = m_coordinator.leases().refusal(shown.id());
    const std::optional<QString> refusal = m_coordinator.savedStateRefusal(shown);
    const bool starting = m_coordinator.isStartInProgress(shown.id());
    return {std::move(shown), isBusy(), {}, {}, {}, held, refusal.has_value(), starting, refusal};
}

ConsoleDisplayLink VMConsoleViewModel::displayLink() const
{
    return consoleDisplayLink(m_session->runtimeState());
}

QString VMConsoleViewModel::displaySocketPath() const
{
    return m_session->virtualMachine().displaySocketPath();
}

QCoro::Task<> VMConsoleViewModel::start()
{
    const QPointer<VMConsoleViewModel> self(this);
    const VMBundle shown = bundle();
    const std::optional<bool> resume = co_await SavedStateStartQuestion::decide(
        false, SavedStateStartQuestion::before(shown, false, m_coordinator.savedStateRefusal(shown)), m_askBeforeDiscardingState);
    if (!self || !resume)
        co_return;
    co_await startVM(*resume, *resume ? u"resumeSavedState" : u"start");
}

QCoro::Task<> VMConsoleViewModel::resumeSavedState()
{
    co_await startVM(true, u"resumeSavedState");
}

QCoro::Task<> VMConsoleViewModel::pause()
{
    co_await runCoordinatorAction(u"pause", &VirtualMachineCoordinator::pause);
}

QCoro::Task<> VMConsoleViewModel::resume()
{
    co_await runCoordinatorAction(u"resume", &VirtualMachineCoordinator::resume);
}

QCoro::Task<> VMConsoleViewModel::stop()
{
    co_await runCoordinatorAction(u"stop", &VirtualMachineCoordinator::stop);
}

QCoro::Task<> VMConsoleViewModel::saveState()
{
    const QPointer<VMConsoleViewModel> self(this);
    const QString name = bundle().metadata.name;
    // Told where it was asked for, as the details pane does.
    if (co_await runCoordinatorAction(u"saveState", &VirtualMachineCoordinator::recordSavedState) && self)
        self->setErrorMessage(QStringLiteral("Saved the state of ") + name, MessageKind::information);
}

QCoro::Task<bool> VMConsoleViewModel::runCoordinatorAction(QStringView action, QCoro::Task<> (VirtualMachineCoordinator::*operation)(QUuid))
{
    const QUuid id = vmID();
    const std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(id, action);
    if (!ticket)
        co_return false;
    setErrorMessage(std::nullopt);
    const QPointer<VMConsoleViewModel> self(this);
    try {
        co_await (m_coordinator.*operation)(id);
    } catch (const std::exception &error) {
        if (self)
            report(error);
        co_return false;
    }
    co_return true;
}

QCoro::Task<> VMConsoleViewModel::discardSavedState()
{
    setErrorMessage(std::nullopt);
    const QPointer<VMConsoleViewModel> self(this);
    try {
        co_await m_coordinator.discardSavedState(vmID());
    } catch (const std::exception &error) {
        if (self)
            report(error);
    }
}

void VMConsoleViewModel::close() const
{
    if (m_closeHandler)
        m_closeHandler();
}

QCoro::Task<> VMConsoleViewModel::startVM(bool resumeSavedState, QStringView action)
{
    const QUuid id = vmID();
    const std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(id, action);
    if (!ticket)
        co_return;
    setErrorMessage(std::nullopt);
    const QPointer<VMConsoleViewModel> self(this);
    bool failed = false;
    try {
        std::shared_ptr<VirtualMachineSession> started = co_await m_coordinator.start(id, resumeSavedState);
        if (!self)
            co_return;
        adopt(std::move(started));
        // A restored state waits, paused: the console says so and how to go on.
        if (resumeSavedState && m_session->runtimeState() == VMRuntimeState::paused)
            setErrorMessage(VMDetailsTexts::restoredPausedNews(m_session->bundle().metadata.name), MessageKind::information);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // A start the user stopped ended as asked: nothing failed.
        if (!VirtualMachineCoordinator::isStartEndedByStop(error))
            report(error);
        failed = true;
    }
    // A failed restore leaves the coordinator without a session of the VM: the console shows the VM as it is now.
    if (failed)
        co_await renewDroppedSession();
}

QUuid VMConsoleViewModel::vmID() const
{
    return m_session->id();
}

void VMConsoleViewModel::adopt(std::shared_ptr<VirtualMachineSession> session)
{
    if (!session || session == m_session)
        return;
    m_session = std::move(session);
    listenToSession();
    dropOutdatedNews();
    showSessionFailure();
    Q_EMIT sessionChanged();
}

void VMConsoleViewModel::listenToSession()
{
    disconnect(m_stateConnection);
    disconnect(m_bundleConnection);
    disconnect(m_sharingConnection);
    disconnect(m_failureConnection);
    m_stateConnection = connect(m_session.get(), &VirtualMachineSession::runtimeStateChanged, this, [this] {
        dropOutdatedNews();
        showSessionFailure();
        Q_EMIT stateChanged();
    });
    m_bundleConnection = connect(m_session.get(), &VirtualMachineSession::bundleChanged, this, &VMConsoleViewModel::stateChanged);
    // The guest's shared folders hang from now on: the user at its console is the one to tell.
    m_sharingConnection = connect(m_session.get(), &VirtualMachineSession::sharedFoldersStopMessageChanged, this, [this] {
        if (const std::optional<QString> &message = m_session->sharedFoldersStopMessage())
            setErrorMessage(message);
    });
    // Whoever started the VM, the user at its console is told why its machine failed.
    m_failureConnection
        = connect(m_session.get(), &VirtualMachineSession::lastErrorMessageChanged, this, &VMConsoleViewModel::showSessionFailure);
}

void VMConsoleViewModel::showSessionFailure()
{
    const std::optional<QString> &failure = m_session->lastErrorMessage();
    // The words the main window shows for the same failure.
    m_failureNews.follow(m_session->runtimeState(),
        failure ? std::optional(VirtualMachineError(VirtualMachineError::Case::runtimeError, *failure).errorDescription()) : std::nullopt,
        m_errorMessage);
}

void VMConsoleViewModel::dropOutdatedNews()
{
    // "Saved the state of …" says nothing true once another screen has started or stopped the VM.
    if (m_newsState && m_inFlight.count() == 0 && m_session->runtimeState() != *m_newsState)
        setErrorMessage(std::nullopt);
}

void VMConsoleViewModel::followCoordinator()
{
    if (std::shared_ptr<VirtualMachineSession> current = m_coordinator.sessions().session(vmID())) {
        adopt(std::move(current));
        return;
    }
    // Dropped with none in its place. The session is made once the change that dropped it is over, never inside it.
    QMetaObject::invokeMethod(
        this, [this] { QCoro::connect(renewDroppedSession(), this, [] {}); }, Qt::QueuedConnection);
}

QCoro::Task<> VMConsoleViewModel::renewDroppedSession()
{
    if (m_coordinator.sessions().session(vmID()))
        co_return;
    const QPointer<VMConsoleViewModel> self(this);
    // A dropped session goes on showing how its machine ended (after a failed restore: an error, with a Stop that has
    // nothing left to stop). The VM is as its bundle says, which a session the coordinator makes afresh shows, with
    // the actions that fit: reopening the console would show the same.
    try {
        std::shared_ptr<VirtualMachineSession> renewed = co_await m_coordinator.sessionBuiltOnWorker(vmID());
        if (self)
            adopt(std::move(renewed));
    } catch (const std::exception &) {
        // The VM was deleted (its window goes with it) or cannot run here (its start says why): the console keeps what it had.
    }
}

void VMConsoleViewModel::report(const std::exception &error)
{
    const QString text = QString::fromUtf8(error.what());
    setErrorMessage(text);
    m_logging.log(text, QStringLiteral("Console"));
}
