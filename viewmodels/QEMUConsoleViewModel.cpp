// SPDX-License-Identifier: MIT
#include "QEMUConsoleViewModel.h"

#include "LoggingService.h"
#include "QEMUEngine.h"
#include "VirtualMachineCoordinator.h"

#include <QPointer>

// m_lastState is seeded from the coordinator here, so the first followRuntimeState() emits
// runtimeStateChanged only on a real change.
QEMUConsoleViewModel::QEMUConsoleViewModel(VMBundle bundle, VirtualMachineCoordinator &coordinator, const QEMUEngine &engine,
    const LoggingService &logging, std::function<void()> closeHandler, QObject *parent)
    : QObject(parent)
    , m_bundle(std::move(bundle))
    , m_coordinator(coordinator)
    , m_engine(engine)
    , m_logging(logging)
    , m_closeHandler(std::move(closeHandler))
    , m_failureNews([this](const std::optional<QString> &message) { setErrorMessage(message); })
    , m_lastState(runtimeState())
{
    // Every change of the actions under way, begun or ended, is passed on as busyChanged for
    // isBusy().
    m_inFlight.setChangeHandler([this] { Q_EMIT busyChanged(); });
    const auto announceHold = [this](const QUuid &id) {
        // Both signals carry a VM's id; those of other VMs are ignored.
        if (id != m_bundle.id())
            return;
        // A start holds the VM while it is under way: the state the console shows follows it.
        followRuntimeState();
        Q_EMIT operationInProgressChanged();
    };
    connect(&m_coordinator.leases(), &VMOperationLeases::leasesChanged, this, announceHold);
    connect(&m_coordinator, &VirtualMachineCoordinator::savedStateRefused, this, announceHold);
    // The coordinator announces that some VM may have changed; pass on only changes of this one.
    connect(&m_coordinator, &VirtualMachineCoordinator::runtimeStatesChanged, this, &QEMUConsoleViewModel::followRuntimeState);
    // A console opened on a VM whose QEMU failed says why and what to do, as the main window does.
    m_failureNews.follow(m_lastState, m_coordinator.qemuFailure(m_bundle.id()), m_errorMessage);
}

QEMUConsoleViewModel::~QEMUConsoleViewModel() = default;

VMRuntimeState QEMUConsoleViewModel::runtimeState() const
{
    return m_coordinator.effectiveRuntimeState(m_bundle.id());
}

void QEMUConsoleViewModel::followRuntimeState()
{
    const VMRuntimeState state = runtimeState();
    // The failure and the stop notice are followed on every call, even when the state is
    // unchanged, since either can change while the state stays the same; only runtimeStateChanged
    // waits for a new state.
    m_failureNews.follow(state, m_coordinator.qemuFailure(m_bundle.id()), m_errorMessage);
    followStopNotice(state);
    if (state == m_lastState)
        return;
    m_lastState = state;
    Q_EMIT runtimeStateChanged();
}

void QEMUConsoleViewModel::followStopNotice(VMRuntimeState state)
{
    // Any state but stopping gives no notice, which takes a shown one away: going from stopping to
    // stopped leaves notice empty and clears m_stopNotice.
    const std::optional<QString> notice = state == VMRuntimeState::stopping ? m_coordinator.qemuStopNotice(m_bundle.id()) : std::nullopt;
    if (notice == m_stopNotice)
        return;
    // Only the notice itself goes: a message that replaced it stays.
    if (std::exchange(m_stopNotice, notice) == m_errorMessage && m_errorMessage)
        setErrorMessage(std::nullopt);
    // A stop notice is shown as information, not as a failure.
    if (notice)
        setErrorMessage(notice, MessageKind::information);
}

VMDetailsActions::Inputs QEMUConsoleViewModel::actionInputs() const
{
    // A copy with the coordinator's live state, so the actions are judged on what runs now rather
    // than on the stored metadata.
    VMBundle shown = m_bundle;
    shown.metadata.runtimeState = runtimeState();
    const std::optional<QString> held = m_coordinator.leases().refusal(shown.id());
    const std::optional<QString> refusal = m_coordinator.savedStateRefusal(shown);
    const bool starting = m_coordinator.isStartInProgress(shown.id());
    return {std::move(shown), isBusy(), {}, {}, {}, held, refusal.has_value(), starting, refusal};
}

QString QEMUConsoleViewModel::displaySocketPath() const
{
    // Only while the display link is attach is there a socket to connect to; otherwise the path is
    // empty.
    if (displayLink() != ConsoleDisplayLink::attach)
        return {};
    return m_engine.runtimeFolder(m_bundle) + QLatin1Char('/') + QEMUEngine::displaySocketName.toString();
}

void QEMUConsoleViewModel::setErrorMessage(const std::optional<QString> &message, MessageKind kind)
{
    m_errorMessage = message;
    m_messageKind = kind;
    Q_EMIT errorMessageChanged();
}

void QEMUConsoleViewModel::reportDisplayFailure(const QString &message)
{
    m_failureNews.reportDisplayFailure(runtimeState(), message);
}

void QEMUConsoleViewModel::setDisplayInputNotice(const QString &notice)
{
    // A notice is shown as a failure and remembered, so an empty notice later clears the message
    // only while it is still this one.
    if (!notice.isEmpty()) {
        setErrorMessage(notice);
        m_displayInputNotice = notice;
    } else if (std::exchange(m_displayInputNotice, std::nullopt) == m_errorMessage && m_errorMessage) {
        // Only the notice itself goes: a message that replaced it stays.
        setErrorMessage(std::nullopt);
    }
}

QCoro::Task<> QEMUConsoleViewModel::stop()
{
    const QUuid id = m_bundle.id();
    // No ticket means a stop of this VM is already under way, so a second press returns at once;
    // the ticket is held until the coroutine ends.
    const std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(id, u"stop");
    if (!ticket)
        co_return;
    const QPointer<QEMUConsoleViewModel> self(this);
    try {
        co_await m_coordinator.stop(id);
    } catch (const std::exception &error) {
        // Once the view model is gone, the failure is neither shown nor logged.
        if (self) {
            const QString text = QString::fromUtf8(error.what());
            setErrorMessage(text);
            m_logging.log(text, QStringLiteral("Console"));
        }
    }
}

void QEMUConsoleViewModel::close() const
{
    // Without a close handler, Close does nothing.
    if (m_closeHandler)
        m_closeHandler();
}
