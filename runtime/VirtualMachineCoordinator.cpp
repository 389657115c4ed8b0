// SPDX-License-Identifier: MIT
#include "VirtualMachineCoordinator.h"

#include "BackgroundWork.h"
#include "ConfirmedBundleFolder.h"
#include "DiskImageService.h"
#include "DisplayFormatters.h"
#include "FileOperations.h"
#include "LoggingService.h"
#include "MachineOperationFailure.h"
#include "QEMUExecutor.h"
#include "QEMUMachines.h"
#include "SavedStateOrigin.h"
#include "SecurityScope.h"
#include "VMCloneService.h"
#include "VMGuestAutomationService.h"
#include "VMLinuxGuestToolsService.h"
#include "VMRuntimeService.h"
#include "VMSaveRestoreService.h"
#include "VMSharedFolderService.h"
#include "VMStore.h"
#include "VirtualMachineError.h"
#include "VirtualMachineSessionTable.h"

#include <QPointer>
#include <QScopeGuard>

namespace {

VirtualMachineError refusal(const char *detail)
{
    return VirtualMachineError::invalidOperation(QString::fromUtf8(detail));
}

/// Bundles from before the guest kind was stored are macOS bundles.
VMGuestOSType guestOS(const VMMetadata &metadata)
{
    return metadata.guestOSType.value_or(VMGuestOSType::macOS);
}

/// The guest's operating system as refusals name it.
QString systemName(const VMMetadata &metadata)
{
    return displayName(guestOS(metadata));
}

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

/// `sentence`, about a machine that failed, ending with what to do next unless it says so already.
QString withNextStep(QString sentence)
{
    constexpr QStringView nextStep = u"Press Stop, then start the VM again.";
    if (sentence.endsWith(nextStep))
        return sentence;
    if (!sentence.endsWith(u'.'))
        sentence += u'.';
    return sentence + u' ' + nextStep.toString();
}

/// While the guard lives, `start` waits on QEMU's listings (a worker asks them): a limit passing meanwhile names them, not the VM's disk.
std::shared_ptr<void> waitingOnListings(StartUnderWay &start, const VMRuntimeService &runtime)
{
    return start.waitingOn([&runtime] {
        const QemuMachineCatalog::Unanswered words = runtime.unansweredMachineCatalog();
        return StartUnderWay::Wait{words.what, words.check};
    });
}

} // namespace

VirtualMachineCoordinator::VirtualMachineCoordinator(Services services, QObject *parent)
    : QObject(parent)
    , m_store(services.store)
    , m_sessions(services.sessions)
    , m_runtime(services.runtime)
    , m_diskImages(services.diskImages)
    , m_sharedFolders(services.sharedFolders)
    , m_guestAutomation(services.guestAutomation)
    , m_linuxGuestTools(services.linuxGuestTools)
    , m_saveRestore(services.saveRestore)
    , m_clones(services.clones)
    , m_logging(services.logging)
    , m_access(services.access)
    , m_qemuMachines(services.qemuMachines)
{
    connect(&m_sessions, &VirtualMachineSessionTable::sessionsChanged, this, &VirtualMachineCoordinator::watchSessions);
    connect(&m_qemuMachines, &QEMUMachines::runningChanged, this, &VirtualMachineCoordinator::recordQEMURunState);
    connect(&m_qemuMachines, &QEMUMachines::runFailed, this, &VirtualMachineCoordinator::recordQEMUFailure);
    watchSessions();
    const QPointer<VirtualMachineCoordinator> self(this);
    m_store.setLiveRuntimeStates([self](const QUuid &id) { return self ? self->liveRuntimeState(id) : std::nullopt; });
}

VirtualMachineCoordinator::~VirtualMachineCoordinator()
{
    m_store.setLiveRuntimeStates({});
}

VMRuntimeState VirtualMachineCoordinator::effectiveRuntimeState(const QUuid &id) const
{
    const std::shared_ptr<VirtualMachineSession> session = m_sessions.session(id);
    if (m_qemuMachines.isRunning(id))
        return qemuRuntimeState(id);
    // From the press on a start reads as one, also while it prepares and nothing runs yet.
    if (m_starts.contains(id) && (!session || session->virtualMachine().canStart()))
        return VMRuntimeState::starting;
    if (session)
        return session->runtimeState();
    if (m_qemuFailures.contains(id))
        return VMRuntimeState::error;
    const std::optional<VMBundle> bundle = m_store.bundle(id);
    return bundle ? bundle->metadata.runtimeState : VMRuntimeState::stopped;
}

VMRuntimeState VirtualMachineCoordinator::qemuRuntimeState(const QUuid &id) const
{
    // QEMU's start lasts until it runs the guest; its helpers may hold it long before QEMU itself launches.
    if (m_qemuStops.contains(id))
        return VMRuntimeState::stopping;
    return m_starts.contains(id) ? VMRuntimeState::starting : VMRuntimeState::running;
}

std::optional<QString> VirtualMachineCoordinator::qemuStopNotice(const QUuid &id) const
{
    const QString notice = m_qemuStops.value(id);
    return notice.isEmpty() ? std::nullopt : std::optional(notice);
}

std::optional<QString> VirtualMachineCoordinator::qemuFailure(const QUuid &id) const
{
    const auto failure = m_qemuFailures.constFind(id);
    return failure != m_qemuFailures.cend() ? std::optional(*failure) : std::nullopt;
}

bool VirtualMachineCoordinator::isStartEndedByStop(const std::exception &error)
{
    const auto *machineError = dynamic_cast<const VirtualMachineError *>(&error);
    return machineError && machineError->errorCase() == VirtualMachineError::Case::runtimeError && machineError->detail() == startStopped;
}

QString VirtualMachineCoordinator::startRefusal()
{
    return VMOperationLeases::refusalFor(startOperation.toString());
}

bool VirtualMachineCoordinator::isStartInProgress(const QUuid &id) const
{
    return m_leases.operation(id) == startOperation;
}

void VirtualMachineCoordinator::refuseWhileStarting(const QUuid &id) const
{
    if (isStartInProgress(id))
        throw VirtualMachineError::invalidOperation(startRefusal());
}

std::shared_ptr<void> VirtualMachineCoordinator::registerStart(const QUuid &id, const std::shared_ptr<StartUnderWay> &start)
{
    ++m_startCounts[id];
    m_starts.insert(id, start);
    Q_EMIT runtimeStatesChanged();
    const QPointer<VirtualMachineCoordinator> self(this);
    return std::shared_ptr<void>(nullptr, [self, id, start](void *) {
        if (self && self->m_starts.value(id) == start) {
            self->m_starts.remove(id);
            Q_EMIT self->runtimeStatesChanged();
        }
        start->ended()->settle(nullptr);
    });
}

bool VirtualMachineCoordinator::isMachineActive(const QUuid &id) const
{
    return m_sessions.isActive(id) || m_qemuMachines.isRunning(id);
}

std::optional<QString> VirtualMachineCoordinator::savedStateRefusal(const VMBundle &bundle) const
{
    if (!bundle.metadata.hasSavedState)
        return std::nullopt;
    const auto refused = m_refusedSavedStates.constFind(bundle.id());
    if (refused != m_refusedSavedStates.cend() && *refused == bundle.metadata.savedState)
        return copiedStateRefusal.toString();
    if (std::optional<QString> unreadable = unreadableStateRefusal(bundle))
        return unreadable;
    return m_machineCatalog ? missingMachineRefusal(bundle, *m_machineCatalog) : std::nullopt;
}

std::optional<QString> VirtualMachineCoordinator::unreadableStateRefusal(const VMBundle &bundle) const
{
    const auto refused = m_unreadableSavedStates.constFind(bundle.id());
    if (refused == m_unreadableSavedStates.cend() || refused->state != bundle.metadata.savedState)
        return std::nullopt;
    // Another QEMU, or another machine, may read what these could not: the state is offered again then.
    const bool qemuChanged = m_machineCatalog && !m_machineCatalog->qemuVersion.isEmpty() && m_machineCatalog->qemuVersion != refused->qemuVersion;
    if (qemuChanged || VMRuntimeService::machineModelFor(bundle) != refused->machine)
        return std::nullopt;
    return refused->sentence;
}

std::optional<QString> VirtualMachineCoordinator::missingMachineRefusal(const VMBundle &bundle, const QemuMachineCatalog &catalog)
{
    // A state saved as QEMU's plain "virt" (before machines were recorded) is loaded as it always was.
    const std::optional<VMMachineModel> resumedOn = bundle.metadata.savedState ? VMRuntimeService::machineModelFor(bundle) : std::nullopt;
    if (!resumedOn)
        return std::nullopt;
    const VMMachineModel &needed = *resumedOn;
    QStringList missing;
    if (!catalog.hasMachineType(needed.machineType))
        missing << QStringLiteral("the machine type \u201c%1\u201d").arg(needed.machineType);
    if (!catalog.hasCpuModel(needed.cpuModel))
        missing << QStringLiteral("the CPU model \u201c%1\u201d").arg(needed.cpuModel);
    if (missing.isEmpty())
        return std::nullopt;
    const QString qemu = catalog.qemuVersion.isEmpty() ? QStringLiteral("QEMU") : QStringLiteral("QEMU ") + catalog.qemuVersion;
    return QStringLiteral("This VM's state was saved on %1, which the installed %2 does not offer, so it cannot be resumed here. The saved "
                          "state is kept: a QEMU that offers it can resume it; Start asks whether to discard it and boots the VM afresh.")
        .arg(missing.join(QStringLiteral(" and ")), qemu);
}

std::optional<QemuMachineCatalog> VirtualMachineCoordinator::askMachineCatalog(const VMRuntimeService *runtime)
{
    try {
        return runtime->machineCatalog();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<> VirtualMachineCoordinator::refreshMachineCatalog()
{
    const QPointer<VirtualMachineCoordinator> self(this);
    std::optional<QemuMachineCatalog> catalog = co_await BackgroundWork::run(&VirtualMachineCoordinator::askMachineCatalog, &m_runtime);
    if (self)
        adoptMachineCatalog(std::move(catalog));
}

void VirtualMachineCoordinator::adoptMachineCatalog(std::optional<QemuMachineCatalog> catalog)
{
    if (catalog == m_machineCatalog)
        return;
    const QList<VMBundle> bundles = m_store.bundles();
    QList<std::optional<QString>> before;
    for (const VMBundle &bundle : bundles)
        before << savedStateRefusal(bundle);
    m_machineCatalog = std::move(catalog);
    for (qsizetype index = 0; index < bundles.size(); ++index) {
        if (savedStateRefusal(bundles[index]) != before[index])
            Q_EMIT savedStateRefused(bundles[index].id());
    }
}

std::optional<VMMachineModel> VirtualMachineCoordinator::machineToRecord(const VMRuntimeService *runtime, const LoggingService *logging,
                                                                         const VMBundle &bundle)
{
    try {
        const QemuMachineCatalog catalog = runtime->machineCatalog();
        if (catalog.newMachine)
            logging->log(QStringLiteral("Recorded the machine of %1: %2 with the CPU model %3, from QEMU %4")
                             .arg(bundle.metadata.name, catalog.newMachine->machineType, catalog.newMachine->cpuModel, catalog.qemuVersion),
                         QStringLiteral("Runtime"), bundle);
        return catalog.newMachine;
    } catch (const std::exception &error) {
        // The start goes on as before; the machine is recorded at a later cold start.
        logging->log(QStringLiteral("Could not ask QEMU which machine to record for %1: %2").arg(bundle.metadata.name, describe(error)),
                     QStringLiteral("Runtime"), bundle);
        return std::nullopt;
    }
}

std::shared_ptr<VirtualMachineSession> VirtualMachineCoordinator::session(const QUuid &id)
{
    if (const std::shared_ptr<VirtualMachineSession> existing = m_sessions.session(id)) {
        if (const std::optional<VMBundle> bundle = m_store.bundle(id))
            existing->setBundle(*bundle);
        return existing;
    }
    return adoptSession(m_runtime.makeSession(requireBundle(id)));
}

QCoro::Task<std::shared_ptr<VirtualMachineSession>> VirtualMachineCoordinator::sessionBuiltOnWorker(QUuid id)
{
    if (m_sessions.session(id))
        co_return session(id);
    const VMBundle bundle = requireBundle(id);
    const QPointer<VirtualMachineCoordinator> self(this);
    VMRuntimeService::SessionPlan plan = co_await BackgroundWork::runFor(bundle.bundleURL, &VMRuntimeService::planSession, &m_runtime, bundle);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    if (m_sessions.session(id)) {
        // Made meanwhile: the plan is not used, nor the access it started.
        for (const QString &url : plan.built.accessedSecurityScopedURLs)
            m_access.stopAccessing(url);
        co_return session(id);
    }
    co_return adoptSession(m_runtime.makeSession(bundle, std::move(plan)));
}

std::shared_ptr<VirtualMachineSession> VirtualMachineCoordinator::adoptSession(std::shared_ptr<VirtualMachineSession> made)
{
    // The handler lives inside the session, so the session outlives every call of it; the coordinator may not.
    VirtualMachineSession *const session = made.get();
    const QPointer<VirtualMachineCoordinator> coordinator(this);
    made->setEventHandler([coordinator, session](const VirtualMachineSession::Event &event) {
        if (coordinator)
            coordinator->handleSessionEvent(event, *session);
    });
    m_sessions.insert(made);
    return made;
}

QCoro::Task<std::shared_ptr<VirtualMachineSession>> VirtualMachineCoordinator::start(QUuid id, bool resumeSavedState)
{
    const QString folder = requireBundle(id).bundleURL;
    // The start owns the VM until its run state is stored: a delete, a rename or a settings change asked meanwhile is
    // refused with the reason, instead of landing between the start's writes or being written over by them.
    VMOperationLeases::Lease lease = m_leases.acquire(id, startOperation.toString());
    const QPointer<VirtualMachineCoordinator> self(this);
    // A stop asked meanwhile finds the start here, and waits until it has ended and let the VM go.
    const auto underWay = std::make_shared<StartUnderWay>(m_startLimit, folder);
    const std::shared_ptr<void> registered = registerStart(id, underWay);
    const auto ended = qScopeGuard([&lease] { lease = VMOperationLeases::Lease(); });
    // The steps before the machine run on workers, where a stalled disk would hold them: they are waited for only within
    // the start's limit, and a stop ends the wait at once. Left behind, they give up at their next step.
    const std::optional<PreparedStart> prepared = co_await underWay->waits().await(prepareLaunch(id, resumeSavedState, underWay));
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    if (!prepared) {
        if (underWay->hasPassedLimit())
            log(QStringLiteral("Gave up the start of %1: its preparation did not end within the start's limit").arg(requireBundle(id).metadata.name),
                QStringLiteral("Runtime"), requireBundle(id));
        underWay->requireGoesOn();
    }
    const std::shared_ptr<VirtualMachineSession> session = prepared->session;
    const bool restoring = prepared->restoring;
    // The machine counts what is left of the limit: the time in which the preparation did not move counts as spent.
    underWay->handOver();
    session->virtualMachine().setStartAskedAt(std::chrono::steady_clock::now() - underWay->stillTime());
    std::exception_ptr failure;
    try {
        co_await m_runtime.launch(*session, restoring);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // Nothing is left to record the outcome in.
        if (failure)
            std::rethrow_exception(failure);
        co_return session;
    }
    // Ended by a stop, whose outcome the stop stores: a saved state it was restoring stays as it was.
    if (failure && underWay->isStopRequested())
        throw VirtualMachineError(VirtualMachineError::Case::runtimeError, startStopped.toString());
    if (failure && restoring)
        co_await rethrowRestoreFailure(failure, id);
    if (failure)
        std::rethrow_exception(failure);
    co_await completeStart(*session);
    co_return session;
}

QCoro::Task<> VirtualMachineCoordinator::startWithQEMU(QUuid id)
{
    const VMBundle bundle = requireBundle(id);
    if (bundle.metadata.guestOSType != VMGuestOSType::windows)
        throw refusal("Only Windows virtual machines run on the QEMU engine.");
    VMOperationLeases::Lease lease = m_leases.acquire(id, startOperation.toString());
    if (isMachineActive(id))
        throw refusal("The virtual machine is already active.");
    const QPointer<VirtualMachineCoordinator> self(this);
    // As a start of a session: a stop finds it, and the steps before QEMU are waited for within the start's limit.
    const auto underWay = std::make_shared<StartUnderWay>(m_startLimit, bundle.bundleURL);
    // A new start forgets why the last one failed, whichever way this one ends.
    m_qemuFailures.remove(id);
    const std::shared_ptr<void> registered = registerStart(id, underWay);
    const auto ended = qScopeGuard([&lease] { lease = VMOperationLeases::Lease(); });
    if (!co_await underWay->waits().await(prepareQEMUStart(id, underWay))) {
        if (self && underWay->hasPassedLimit())
            log(QStringLiteral("Gave up the start of %1 on QEMU: its preparation did not end within the start's limit").arg(bundle.metadata.name),
                QStringLiteral("Runtime"), bundle);
        underWay->requireGoesOn();
    }
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    // QEMU's own start (its folders, its TPM emulator, its process, until QEMU runs the guest) ends within the same
    // limit: at the limit it is stopped, and what it waited on then is what the user is told.
    const auto heldBy = std::make_shared<std::optional<QString>>();
    const QMetaObject::Connection atLimit = connect(underWay.get(), &StartUnderWay::limitPassed, this, [this, id, heldBy] {
        if (m_qemuMachines.isRunning(id)) {
            *heldBy = m_qemuMachines.startWait(id);
            QCoro::connect(m_qemuMachines.stop(id), this, [] {});
        }
    });
    // A limit that passed while QEMU's start was still being prepared on a worker stops QEMU as soon as it begins.
    const QMetaObject::Connection pastLimit = connect(
        &m_qemuMachines, &QEMUMachines::runningChanged, this,
        [this, id, heldBy, start = std::weak_ptr<StartUnderWay>(underWay)](const QUuid &which, bool running) {
            // Queued, the call may come after this start has ended.
            const std::shared_ptr<StartUnderWay> thisStart = start.lock();
            if (which == id && running && thisStart && thisStart->hasPassedLimit() && m_qemuMachines.isRunning(id)) {
                *heldBy = m_qemuMachines.startWait(id);
                QCoro::connect(m_qemuMachines.stop(id), this, [] {});
            }
        },
        Qt::QueuedConnection);
    const auto disconnect = qScopeGuard([atLimit, pastLimit] {
        QObject::disconnect(atLimit);
        QObject::disconnect(pastLimit);
    });
    std::exception_ptr failure;
    try {
        co_await launchQEMU(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && underWay->hasPassedLimit() && !underWay->isStopRequested() && *heldBy) {
        // Nothing of the start is left; the VM reads Error with the words until it is stopped or started again.
        const VirtualMachineError told(VirtualMachineError::Case::runtimeError,
                                       withNextStep(QStringLiteral("The VM did not finish starting within %1 seconds: %2")
                                                        .arg(std::chrono::ceil<std::chrono::seconds>(m_startLimit).count())
                                                        .arg(**heldBy)));
        recordQEMUFailure(id, told.errorDescription());
        throw told;
    }
    if (failure && underWay->hasPassedLimit() && !underWay->isStopRequested())
        throw underWay->limitFailure(QStringLiteral("the start of QEMU, which waits on the disk that holds the VM's folder, was stopped"));
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> VirtualMachineCoordinator::prepareQEMUStart(QUuid id, std::shared_ptr<StartUnderWay> start)
{
    const std::shared_ptr<void> counted = countPreparation();
    const VMBundle bundle = requireBundle(id);
    const QPointer<VirtualMachineCoordinator> self(this);
    co_await refuseVanishedBundle(bundle);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    start->requireGoesOn();
    // A Windows VM from before machines were recorded keeps, from this start on, the machine the installed QEMU gives it now.
    if (!bundle.metadata.machineModel) {
        std::shared_ptr<void> waiting = waitingOnListings(*start, m_runtime);
        const std::optional<VMMachineModel> machine =
            co_await BackgroundWork::run(&VirtualMachineCoordinator::machineToRecord, &m_runtime, &m_logging, bundle);
        waiting.reset();
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        start->requireGoesOn();
        if (VMBundle current = requireBundle(id); machine && !current.metadata.machineModel) {
            current.metadata.machineModel = machine;
            co_await m_store.updateBundleAsync(current);
            if (!self)
                throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        }
    }
    start->requireGoesOn();
    co_return true;
}

QCoro::Task<> VirtualMachineCoordinator::launchQEMU(QUuid id)
{
    const QPointer<VirtualMachineCoordinator> self(this);
    try {
        co_await m_qemuMachines.start(requireBundle(id));
    } catch (const VirtualMachineError &error) {
        // Refusals (QEMU runs the VM already, the VM has gone) and a start the user stopped failed nothing of the machine.
        if (!self || error.errorCase() != VirtualMachineError::Case::runtimeError || isStartEndedByStop(error))
            throw;
        // The VM is left in the error state, where Start is offered only after Stop: the words say so, wherever they are read.
        const VirtualMachineError told(error.errorCase(), withNextStep(error.detail()));
        recordQEMUFailure(id, told.errorDescription());
        throw told;
    } catch (const std::exception &error) {
        // The files of the launch could not be opened, say.
        if (self)
            recordQEMUFailure(id, describe(error));
        throw;
    }
}

QCoro::Task<> VirtualMachineCoordinator::stop(QUuid id)
{
    // The console, the details pane and the VM menu may each ask while the machine is stopping; a second stop would
    // only be refused by the machine ("cannot stop while it is stopping") although the first one succeeds. A start
    // begun since the stop under way (while its last write was still on the disk, say) is what the user stops now:
    // the earlier stop's outcome says nothing of it.
    const quint64 starts = m_startCounts.value(id);
    if (const auto underWay = m_stops.constFind(id); underWay != m_stops.cend() && underWay->startsBefore == starts) {
        co_await SharedOutcome::join(underWay->outcome);
        co_return;
    }
    const auto outcome = std::make_shared<SharedOutcome>();
    m_stops.insert(id, StopUnderWay{outcome, starts});
    const QPointer<VirtualMachineCoordinator> self(this);
    std::exception_ptr failure;
    try {
        co_await stopMachine(id);
    } catch (...) {
        failure = std::current_exception();
    }
    // A later stop may have taken the VM's place meanwhile; it removes itself.
    if (self && m_stops.value(id).outcome == outcome)
        m_stops.remove(id);
    outcome->settle(failure);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> VirtualMachineCoordinator::stopMachine(QUuid id)
{
    if (m_qemuMachines.isRunning(id)) {
        // Shown at once: a guest that ignores the power button holds the Stop for the whole grace.
        const bool ran = !m_starts.contains(id);
        m_qemuStops.insert(id, ran ? QStringLiteral("Windows was asked to shut down. If it has not within %1 seconds, QEMU is ended.")
                                         .arg(std::chrono::seconds(QEMUExecutor::powerdownGrace).count())
                                   : QString());
        Q_EMIT runtimeStatesChanged();
        const QPointer<VirtualMachineCoordinator> self(this);
        const auto ended = qScopeGuard([self, id] {
            if (self && self->m_qemuStops.remove(id) > 0)
                Q_EMIT self->runtimeStatesChanged();
        });
        co_await m_qemuMachines.stop(id);
        co_return;
    }
    // Nothing is left of a QEMU that failed: the VM is stopped once its failure is forgotten.
    if (m_qemuFailures.remove(id) > 0)
        Q_EMIT runtimeStatesChanged();
    const QPointer<VirtualMachineCoordinator> self(this);
    // A start under way stops waiting for its steps at once, or ends with its machine, which the stop below ends.
    const std::shared_ptr<StartUnderWay> start = m_starts.value(id);
    if (start)
        start->stop();
    std::shared_ptr<VirtualMachineSession> session = m_sessions.session(id);
    if (start && (!session || session->virtualMachine().canStart())) {
        co_await SharedOutcome::join(start->ended());
        if (!self)
            co_return;
        session = m_sessions.session(id);
    }
    if (!session) {
        // Nothing runs it; a stored state that says otherwise is stale.
        std::optional<VMBundle> bundle = m_store.bundle(id);
        if (bundle && bundle->metadata.runtimeState != VMRuntimeState::stopped) {
            bundle->metadata.runtimeState = VMRuntimeState::stopped;
            co_await m_store.updateBundleAsync(*bundle);
        }
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await m_runtime.stop(*session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        co_await finalizeStoppedSession(*session);
    // The start its machine was on has failed by now; it has let the VM go once it ends, which the caller waits for.
    if (start && self)
        co_await SharedOutcome::join(start->ended());
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> VirtualMachineCoordinator::pause(QUuid id)
{
    refuseWhileStarting(id);
    co_await transition(id, &VMRuntimeService::pause);
}

QCoro::Task<> VirtualMachineCoordinator::resume(QUuid id)
{
    refuseWhileStarting(id);
    const std::shared_ptr<VirtualMachineSession> session = co_await sessionBuiltOnWorker(id);
    const std::optional<VMBundle> bundle = m_store.bundle(id);
    // A machine that cannot resume is refused by the runtime service before anything changes.
    if (!bundle || !session->virtualMachine().canResume()) {
        co_await transition(id, &VMRuntimeService::resume);
        co_return;
    }

    // The guest is about to run on from any saved state the bundle holds, recorded or not (a load offers the file): the
    // state is set aside for good first, so that no later launch offers it over a disk that the guest has changed,
    // whatever ends this run meanwhile.
    const QPointer<VirtualMachineCoordinator> self(this);
    const auto setAsideName = std::make_shared<std::optional<QString>>();
    try {
        co_await m_store.writeInOrder(*bundle, savedStateSettingAside(*bundle, setAsideName));
    } catch (const std::exception &error) {
        if (self)
            log(QStringLiteral("Could not set the saved state of %1 aside before resuming it: %2").arg(bundle->metadata.name, describe(error)),
                QStringLiteral("SaveRestore"), *bundle);
        throw VirtualMachineError(VirtualMachineError::Case::runtimeError, stateNotSetAside.toString());
    }
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    const bool setAside = setAsideName->has_value();
    if (setAside)
        m_statesSetAside.insert(id, SetAsideState{*bundle, **setAsideName});
    // The machine may have changed while the state was set aside; one that cannot resume now never ran.
    if (setAside && !session->virtualMachine().canResume()) {
        co_await putSavedStateBack(id);
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    }

    std::exception_ptr failure;
    try {
        co_await m_runtime.resume(*session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // The state stays set aside: the next load removes it, as its guest may have run.
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    // A machine still paused refused to resume: its guest did not run, and the state is offered again. One that ended
    // or did not answer may have let it run, and its state goes (finalizeStoppedSession).
    if (failure && session->virtualMachine().state() == VirtualMachine::State::paused)
        co_await putSavedStateBack(id);
    if (self && (!failure || session->runtimeState() == VMRuntimeState::error))
        co_await finalizeStoppedSession(*session);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> VirtualMachineCoordinator::putSavedStateBack(QUuid id)
{
    // A state that finalizeStoppedSession() discarded meanwhile (the machine ended) is no longer set aside.
    const std::optional<SetAsideState> setAside = m_statesSetAside.take(id);
    if (!setAside)
        co_return;
    const QPointer<VirtualMachineCoordinator> self(this);
    const VMSaveRestoreService *const saveRestore = &m_saveRestore;
    BundleWriteQueue::Write putBack = [saveRestore, setAside] { saveRestore->putStateBack(setAside->bundle.bundleURL, setAside->name); };
    try {
        co_await m_store.writeInOrder(setAside->bundle, std::move(putBack));
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // Without its file the state cannot be resumed: the next finalisation discards its record, and what is left.
        m_statesSetAside.insert(id, *setAside);
        log(QStringLiteral("Could not put the saved state of %1 back after its resume failed: %2").arg(setAside->bundle.metadata.name, describe(error)),
            QStringLiteral("SaveRestore"), setAside->bundle);
    }
}

BundleWriteQueue::Write VirtualMachineCoordinator::savedStateSettingAside(const VMBundle &bundle,
                                                                          std::shared_ptr<std::optional<QString>> setAsideName) const
{
    const VMSaveRestoreService *const saveRestore = &m_saveRestore;
    return [saveRestore, setAsideName, url = bundle.bundleURL] { *setAsideName = saveRestore->setStateAside(url); };
}

QCoro::Task<> VirtualMachineCoordinator::transition(QUuid id, QCoro::Task<> (VMRuntimeService::*operation)(VirtualMachineSession &) const)
{
    const std::shared_ptr<VirtualMachineSession> session = co_await sessionBuiltOnWorker(id);
    const QPointer<VirtualMachineCoordinator> self(this);
    std::exception_ptr failure;
    try {
        co_await (m_runtime.*operation)(*session);
    } catch (...) {
        failure = std::current_exception();
    }
    // A refusal leaves the session as it was; a machine that failed on the way has recorded its error there.
    if (self && (!failure || session->runtimeState() == VMRuntimeState::error))
        co_await finalizeStoppedSession(*session);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> VirtualMachineCoordinator::recordSavedState(QUuid id)
{
    refuseSavingWindows(id);
    refuseWhileStarting(id);
    const std::shared_ptr<VirtualMachineSession> session = co_await sessionBuiltOnWorker(id);
    const QPointer<VirtualMachineCoordinator> self(this);
    // A paused guest whose state is saved has not run since (a resume sets that state aside first): the state is the
    // machine as it is. Saving it again would have QEMU let the guest run for an instant, while that state stays on disk.
    const VMBundle bundle = session->bundle();
    if (session->virtualMachine().state() == VirtualMachine::State::paused && bundle.metadata.savedState) {
        const bool stateOnDisk = co_await BackgroundWork::runFor(bundle.bundleURL, &FileOperations::itemExists, bundle.layout().savedStateFileURL());
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        if (stateOnDisk && session->virtualMachine().state() == VirtualMachine::State::paused) {
            log(QStringLiteral("Kept the saved state of %1: the VM has not run since it was saved").arg(bundle.metadata.name), QStringLiteral("SaveRestore"),
                bundle);
            co_return;
        }
    }
    std::optional<VMSavedState> saved;
    std::exception_ptr failure;
    try {
        saved = co_await m_saveRestore.saveState(*session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A save that found the VM's folder changed outside the application wrote nothing: the list shows where each VM is now.
        if (self)
            co_await m_store.reloadAfterFolderChange(failure);
        std::rethrow_exception(failure);
    }
    if (self)
        co_await recordSaved(session, *saved);
}

QCoro::Task<> VirtualMachineCoordinator::recordStoppedAtQuit(QUuid id)
{
    std::optional<VMBundle> bundle = m_store.bundle(id);
    if (!bundle || bundle->metadata.runtimeState == VMRuntimeState::stopped)
        co_return;
    const VMRuntimeState was = bundle->metadata.runtimeState;
    bundle->metadata.runtimeState = VMRuntimeState::stopped;
    const QPointer<VirtualMachineCoordinator> self(this);
    const VMBundle saved = co_await m_store.updateBundleAsync(*bundle);
    if (!self)
        co_return;
    if (const std::shared_ptr<VirtualMachineSession> session = m_sessions.session(id))
        session->setBundle(storedOr(saved));
    log(QStringLiteral("Recorded ") + bundle->metadata.name + QStringLiteral(" as stopped on quitting; it was ") + toRaw(was)
            + QStringLiteral(" and ends with the application"),
        QStringLiteral("Runtime"), *bundle);
}

void VirtualMachineCoordinator::refuseSavingWindows(const QUuid &id) const
{
    const std::optional<VMBundle> bundle = m_store.bundle(id);
    if (bundle && bundle->metadata.guestOSType == VMGuestOSType::windows)
        throw VirtualMachineError(VirtualMachineError::Case::saveStateFailed, windowsSaveStateRefusal.toString());
}

void VirtualMachineCoordinator::removeSession(const QUuid &id)
{
    m_sessions.remove(id);
}

QCoro::Task<> VirtualMachineCoordinator::finalizeStoppedSession(VirtualMachineSession &session)
{
    // The session is reached only up to the first suspension: it may be gone once the write has ended.
    const QUuid id = session.id();
    const VirtualMachineSession *const asked = &session;
    std::optional<VMBundle> bundle = m_store.bundle(id);
    if (!bundle)
        co_return;
    BundleWriteQueue::Write before;
    // A state set aside for a resume that was not put back belongs to a guest that ran, or may have.
    const bool setAside = m_statesSetAside.remove(id) > 0;
    if ((session.runtimeState() == VMRuntimeState::running && bundle->metadata.savedState) || setAside) {
        // The machine ran on after its state was saved: restoring that state now would put old memory over a changed disk.
        before = staleStateRemoval(*bundle);
        if (bundle->metadata.savedState)
            log(QStringLiteral("Discarded the saved state of ") + bundle->metadata.name
                    + (session.runtimeState() == VMRuntimeState::running ? QStringLiteral(" because the VM ran on after it was saved")
                                                                          : QStringLiteral(" because the VM may have run on from it before it failed")),
                QStringLiteral("SaveRestore"), *bundle);
        bundle->metadata.savedState.reset();
    }
    bundle->metadata.runtimeState = session.runtimeState();
    bundle->metadata.hasSavedState = bundle->metadata.savedState.has_value();
    QCoro::Task<VMBundle> written = m_store.updateBundleAsync(*bundle, std::move(before));
    // The write is queued: the store answers with the bundle it will hold.
    session.setBundle(storedOr(*bundle));
    const QPointer<VirtualMachineCoordinator> self(this);
    const VMBundle saved = co_await std::move(written);
    if (!self)
        co_return;
    if (const std::shared_ptr<VirtualMachineSession> current = m_sessions.session(id); current.get() == asked && current->bundle() != storedOr(saved))
        current->setBundle(storedOr(saved));
}

BundleWriteQueue::Write VirtualMachineCoordinator::staleStateRemoval(const VMBundle &bundle) const
{
    const VMSaveRestoreService *const saveRestore = &m_saveRestore;
    const LoggingService *const logging = &m_logging;
    return [saveRestore, logging, url = bundle.bundleURL, name = bundle.metadata.name] {
        try {
            saveRestore->discardSavedState(url);
        } catch (const std::exception &error) {
            logging->log(QStringLiteral("Could not delete the stale saved state of ") + name + QStringLiteral(": ") + describe(error),
                         QStringLiteral("SaveRestore"), url);
        }
    };
}

QCoro::Task<> VirtualMachineCoordinator::finalizeAfterEvent(VirtualMachineSession &session)
{
    try {
        co_await finalizeStoppedSession(session);
    } catch (const std::exception &) {
        // The stored state is corrected at the next start or finalisation; an event has nobody to report to.
    }
}

void VirtualMachineCoordinator::handleSessionEvent(const VirtualMachineSession::Event &event, VirtualMachineSession &session)
{
    // The session has logged what happened; the run state is all that is left to store.
    if (std::holds_alternative<VirtualMachineSession::NetworkDisconnected>(event))
        return;
    if (std::holds_alternative<VirtualMachineSession::SharedFoldersStopped>(event)) {
        if (const std::optional<QString> &message = session.sharedFoldersStopMessage())
            Q_EMIT sharedFoldersStopped(session.id(), *message);
        return;
    }
    finalizeAfterEvent(session);
}

std::shared_ptr<void> VirtualMachineCoordinator::countPreparation()
{
    ++m_preparationsUnderWay;
    return std::shared_ptr<void>(nullptr, [self = QPointer<VirtualMachineCoordinator>(this)](void *) {
        if (self)
            --self->m_preparationsUnderWay;
    });
}

QCoro::Task<VirtualMachineCoordinator::PreparedStart> VirtualMachineCoordinator::prepareLaunch(QUuid id, bool resumeSavedState,
                                                                                             std::shared_ptr<StartUnderWay> start)
{
    const std::shared_ptr<void> counted = countPreparation();
    const QPointer<VirtualMachineCoordinator> self(this);
    co_await prepareStart(id, resumeSavedState, start);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    start->requireGoesOn();
    PreparedStart prepared;
    prepared.session = co_await sessionBuiltOnWorker(id);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    prepared.restoring = co_await BackgroundWork::runFor(prepared.session->bundle().bundleURL, &VMRuntimeService::restores,
                                                                  prepared.session->bundle(), resumeSavedState);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    // A stop asked while the session was read finds no machine to stop yet: the start ends here.
    start->requireGoesOn();
    co_return prepared;
}

QCoro::Task<> VirtualMachineCoordinator::prepareStart(QUuid id, bool resumeSavedState, std::shared_ptr<StartUnderWay> start)
{
    const VMBundle bundle = requireBundle(id);
    if (m_qemuMachines.isRunning(id))
        throw refusal("The virtual machine is already active.");
    if (const std::shared_ptr<VirtualMachineSession> existing = m_sessions.session(id)) {
        if (existing->runtimeState() == VMRuntimeState::error)
            removeSession(id);
        else if (existing->runtimeState() != VMRuntimeState::stopped)
            throw refusal("The virtual machine is already active.");
    }
    const QPointer<VirtualMachineCoordinator> self(this);
    co_await refuseVanishedBundle(bundle);
    const bool copiedState = co_await BackgroundWork::runFor(bundle.bundleURL, &VirtualMachineCoordinator::restoresCopiedState, bundle, resumeSavedState);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    if (copiedState) {
        // Refused before anything changes. Nothing is deleted on a guess: a plain start discards the copied state.
        log(QStringLiteral("Refused to resume the saved state of %1: it was saved in another bundle folder (this one is a copy, or was moved "
                           "to another file system)")
                .arg(bundle.metadata.name),
            QStringLiteral("SaveRestore"), bundle);
        m_refusedSavedStates.insert(id, bundle.metadata.savedState);
        Q_EMIT savedStateRefused(id);
        throw VirtualMachineError(VirtualMachineError::Case::savedStateRestoreFailed, copiedStateRefusal.toString());
    }
    if (resumeSavedState && bundle.metadata.savedState) {
        // A QEMU that lacks the state's machine would fail only once it is started and has read the state: asked now. A QEMU
        // that does not answer refuses nothing: the state is then resumed as if it had.
        std::shared_ptr<void> waiting = waitingOnListings(*start, m_runtime);
        std::optional<QemuMachineCatalog> catalog = co_await BackgroundWork::run(&VirtualMachineCoordinator::askMachineCatalog, &m_runtime);
        waiting.reset();
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        adoptMachineCatalog(std::move(catalog));
        const VMBundle current = requireBundle(id);
        if (const std::optional<QString> missing = m_machineCatalog ? missingMachineRefusal(current, *m_machineCatalog) : std::nullopt) {
            log(QStringLiteral("Refused to resume the saved state of %1: %2").arg(current.metadata.name, *missing), QStringLiteral("SaveRestore"), current);
            Q_EMIT savedStateRefused(id);
            throw VirtualMachineError(VirtualMachineError::Case::savedStateRestoreFailed, *missing);
        }
        // What the QEMU and the machine that saved the state could not read, they cannot read the next time either.
        if (const std::optional<QString> unreadable = unreadableStateRefusal(current))
            throw VirtualMachineError(VirtualMachineError::Case::savedStateRestoreFailed, *unreadable);
    }

    // Each change below starts from the store's newest bundle, read after the last wait: a copy taken before it would
    // write back whatever another change stored meanwhile.
    if (bundle.metadata.runtimeState != VMRuntimeState::stopped) {
        VMBundle reset = bundle;
        reset.metadata.runtimeState = VMRuntimeState::stopped;
        co_await m_store.updateBundleAsync(reset);
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    }
    {
        const VMBundle current = requireBundle(id);
        const SecurityScope scope(m_access, current.bundleURL);
        // In the order of the bundle's writes, once its folder is confirmed to hold the VM.
        co_await m_store.writeInOrder(current, [automation = &m_guestAutomation, linuxTools = &m_linuxGuestTools, current] {
            automation->ensureAutomationRoot(current);
            if (current.metadata.guestOSType == VMGuestOSType::linux)
                linuxTools->stageLinuxGuestTools(current);
        });
        // The firmware's variable store (64 MiB) and the Logs folder are made in the bundle's order, off the GUI thread.
        if (BundleWriteQueue::Write preparation = m_runtime.filesPreparation(current))
            co_await m_store.writeInOrder(current, std::move(preparation));
    }
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    // Stopped meanwhile, or left behind at the limit, the start boots nothing, so a saved state stays as it was.
    start->requireGoesOn();
    if (!resumeSavedState) {
        // A VM made before machines were recorded keeps, from this cold boot on, the machine the installed QEMU gives it now.
        std::optional<VMMachineModel> machine;
        if (const VMBundle current = requireBundle(id); !current.metadata.machineModel) {
            std::shared_ptr<void> waiting = waitingOnListings(*start, m_runtime);
            machine = co_await BackgroundWork::run(&VirtualMachineCoordinator::machineToRecord, &m_runtime, &m_logging, current);
            waiting.reset();
            if (!self)
                throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
            start->requireGoesOn();
        }
        // A cold boot changes the disk under any saved state: its file goes first, also one whose record was lost, and a
        // file that cannot be removed keeps the VM from starting, as a later load would offer it again.
        VMBundle current = requireBundle(id);
        const bool recorded = current.metadata.savedState.has_value() || current.metadata.hasSavedState;
        current.metadata.savedState.reset();
        current.metadata.hasSavedState = false;
        if (machine && !current.metadata.machineModel)
            current.metadata.machineModel = machine;
        if (recorded || machine)
            co_await m_store.updateBundleAsync(current, savedStateRemoval(current));
        else
            co_await m_store.writeInOrder(current, savedStateRemoval(current));
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    }
    // A session made while the VM had another machine (before it was recorded, or for a state since discarded) is made anew.
    if (const std::shared_ptr<VirtualMachineSession> existing = m_sessions.session(id);
        existing && existing->configuration().machineModel != VMRuntimeService::machineModelFor(requireBundle(id)))
        removeSession(id);
}

QCoro::Task<> VirtualMachineCoordinator::completeStart(VirtualMachineSession &session)
{
    // A restored machine is paused, and its state stays until its guest may run: resume() sets it aside first. A resume
    // that QEMU refuses, or a stop before it, leaves the state for the next start, since the guest never moved on from it.
    co_await finalizeStoppedSession(session);
}

QCoro::Task<> VirtualMachineCoordinator::rethrowRestoreFailure(std::exception_ptr failure, QUuid id)
{
    QString cause;
    RestoreFailureKind kind = RestoreFailureKind::host;
    try {
        std::rethrow_exception(failure);
    } catch (const MachineOperationFailure &error) {
        cause = error.detail();
        if (error.machineCode() == VirtualizationError::Code::savedStateRejected)
            kind = RestoreFailureKind::stateUnreadable;
        else if (error.machineCode() == VirtualizationError::Code::sharedFilesRefused)
            kind = RestoreFailureKind::sharedFilesChanged;
        else if (error.machineCode() == VirtualizationError::Code::savedStateMismatch)
            kind = RestoreFailureKind::otherMachine;
        else if (error.machineCode() == VirtualizationError::Code::savedStateUnexplained)
            kind = RestoreFailureKind::unexplained;
    } catch (const VirtualMachineError &error) {
        if (error.errorCase() == VirtualMachineError::Case::savedStateRestoreFailed)
            kind = RestoreFailureKind::stateUnreadable;
        cause = error.detail();
    } catch (const std::exception &error) {
        cause = describe(error);
    }
    const std::optional<VMBundle> bundle = m_store.bundle(id);
    // The QEMU that refused the state said its version as it started; the machine goes with its session below.
    const std::shared_ptr<VirtualMachineSession> failed = m_sessions.session(id);
    const QString installedVersion = failed ? failed->virtualMachine().qemuVersion() : QString();
    const std::optional<VMMachineModel> resumedOn = failed ? failed->configuration().machineModel : std::nullopt;
    // The machine is gone either way; without its session the VM shows as stopped, with or without its state.
    removeSession(id);
    const QString reason = cause;
    if (!cause.endsWith(QLatin1Char('.')))
        cause += QLatin1Char('.');
    const std::optional<VMSavedState> state = bundle ? bundle->metadata.savedState : std::nullopt;
    const std::optional<QString> savedVersion = state ? state->qemuVersion : std::nullopt;
    // The QEMUs are named only when both are known, and so known to differ. The QEMU that refuses its own state, on the
    // machine it saved it from (a restore gives the state that machine), without naming what it lacks, says that the
    // state is at fault; naming a device it lacks, it says that this application gave the machine other devices since.
    const bool bothKnown = savedVersion && !savedVersion->isEmpty() && !installedVersion.isEmpty();
    const bool sameQemu = bothKnown && *savedVersion == installedVersion;
    const bool kept = kind == RestoreFailureKind::otherMachine || kind == RestoreFailureKind::unexplained;
    const bool unreadable = kind == RestoreFailureKind::unexplained && sameQemu;
    QString sentence;
    if (!kept)
        sentence = restoreFailureSentence(kind, cause);
    else if (unreadable)
        sentence = unreadableStateSentence(reason);
    else if (bothKnown && !sameQemu)
        sentence = otherMachineSentence(reason, installedVersion, savedVersion);
    else
        sentence = otherMachineSentence(reason, QString(), std::nullopt);
    if (unreadable && state) {
        m_unreadableSavedStates.insert(id, UnreadableState{state, installedVersion, resumedOn, sentence});
        Q_EMIT savedStateRefused(id);
    }
    if (kind == RestoreFailureKind::stateUnreadable) {
        const QPointer<VirtualMachineCoordinator> self(this);
        try {
            co_await discardInvalidSavedState(id);
        } catch (const std::exception &) {
            // The next plain start discards what is left.
        }
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::savedStateRestoreFailed, sentence);
        // QEMU's own words go to the log; the user is told what they mean.
        if (bundle)
            log(QStringLiteral("Discarded the saved state of %1: QEMU cannot read it. %2").arg(bundle->metadata.name, cause), QStringLiteral("SaveRestore"),
                *bundle);
    } else if (bundle) {
        log(QStringLiteral("Kept the saved state of %1 after its restore failed: %2").arg(bundle->metadata.name, cause), QStringLiteral("SaveRestore"),
            *bundle);
    }
    throw VirtualMachineError(VirtualMachineError::Case::savedStateRestoreFailed, sentence);
}

QString VirtualMachineCoordinator::restoreFailureSentence(RestoreFailureKind kind, const QString &cause)
{
    switch (kind) {
    case RestoreFailureKind::host:
        // A full disk, a helper that did not start, a missing program: the state is as good as before, and may be resumed again.
        return cause + QStringLiteral(" The saved state has been kept: resume it again once that is resolved.");
    case RestoreFailureKind::stateUnreadable:
        return QStringLiteral("The saved state file is damaged or incomplete, so the VM cannot go on from it. It has been discarded: Start boots the "
                              "VM afresh.");
    case RestoreFailureKind::otherMachine:
    case RestoreFailureKind::unexplained:
        return otherMachineSentence(cause, QString(), std::nullopt);
    case RestoreFailureKind::sharedFilesChanged:
        return QStringLiteral("The files the guest had open in its shared folders when its state was saved are not the ones found now: the bundle "
                              "or a shared folder was copied, moved or changed since. Trying again cannot help unless they are put back as they "
                              "were. The saved state has been kept; Start boots the VM afresh and discards it.");
    }
    Q_UNREACHABLE();
}

QString VirtualMachineCoordinator::otherMachineSentence(const QString &reason, const QString &installedVersion, const std::optional<QString> &savedVersion)
{
    QString cause = reason.trimmed();
    while (cause.endsWith(QLatin1Char('.')))
        cause.chop(1);
    const QString installed = installedVersion.isEmpty() ? QStringLiteral("QEMU") : QStringLiteral("QEMU ") + installedVersion;
    const QString state = savedVersion && !savedVersion->isEmpty() ? QStringLiteral("the state that QEMU %1 saved").arg(*savedVersion)
                                                                   : QStringLiteral("the saved state");
    return QStringLiteral("%1 could not resume %2: %3. The saved state is kept; Start asks whether to discard it and boots the VM afresh.")
        .arg(installed, state, cause);
}

QString VirtualMachineCoordinator::unreadableStateSentence(const QString &reason)
{
    QString cause = reason.trimmed();
    while (cause.endsWith(QLatin1Char('.')))
        cause.chop(1);
    return QStringLiteral("This VM's saved state could not be read: %1. The QEMU and the machine that saved it refused it, so it may be damaged. It "
                          "is kept, but Resume stays off until QEMU changes; Start asks whether to discard it and boots the VM afresh.")
        .arg(cause);
}

QCoro::Task<> VirtualMachineCoordinator::discardInvalidSavedState(QUuid id)
{
    std::optional<VMBundle> bundle = m_store.bundle(id);
    if (!bundle)
        co_return;
    bundle->metadata.savedState.reset();
    bundle->metadata.hasSavedState = false;
    bundle->metadata.runtimeState = VMRuntimeState::stopped;
    co_await m_store.updateBundleAsync(*bundle, savedStateRemovalIgnoringFailure(*bundle));
}

QCoro::Task<> VirtualMachineCoordinator::recordSaved(std::shared_ptr<VirtualMachineSession> session, VMSavedState saved)
{
    std::optional<VMBundle> bundle = m_store.bundle(session->id());
    if (!bundle)
        co_return;
    bundle->metadata.savedState = saved;
    bundle->metadata.hasSavedState = true;
    bundle->metadata.runtimeState = session->runtimeState();
    // Saved here, the state is this bundle's own, even if it is recorded alike to the second.
    m_refusedSavedStates.remove(session->id());
    m_unreadableSavedStates.remove(session->id());
    session->setBundle(co_await m_store.updateBundleAsync(*bundle));
}

QCoro::Task<> VirtualMachineCoordinator::discardSavedState(QUuid id)
{
    VMBundle bundle = requireBundle(id);
    refuseWhileStarting(id);
    if (m_sessions.isActive(id))
        throw refusal("Stop the virtual machine before discarding saved state.");
    m_leases.requireNone(id);
    bundle.metadata.savedState.reset();
    bundle.metadata.hasSavedState = false;
    // The file goes first, on the worker, in the order of the bundle's writes; a failure there keeps the record.
    QCoro::Task<VMBundle> written = m_store.updateBundleAsync(bundle, savedStateRemoval(bundle));
    if (const auto session = m_sessions.session(id))
        session->setBundle(storedOr(bundle));
    const QPointer<VirtualMachineCoordinator> self(this);
    std::exception_ptr failure;
    VMBundle saved = bundle;
    try {
        saved = co_await std::move(written);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    // A failed write leaves the VM as the disk holds it, which the store now lists: the state file may be gone all the same.
    if (const auto session = m_sessions.session(id); session && session->bundle() != storedOr(saved))
        session->setBundle(storedOr(saved));
    if (failure)
        std::rethrow_exception(failure);
}

void VirtualMachineCoordinator::requireSettingsChangeable(const QUuid &id) const
{
    const VMBundle bundle = requireBundle(id);
    refuseWhileStarting(id);
    const VMMetadata &metadata = bundle.metadata;
    if (metadata.installState != VMInstallState::installed)
        throw VirtualMachineError::invalidOperation(
            QStringLiteral("Finish installing %1 before changing VM settings.").arg(systemName(metadata)));
    if (metadata.runtimeState != VMRuntimeState::stopped)
        throw refusal("Stop the virtual machine before changing VM settings.");
    if (metadata.hasSavedState)
        throw refusal("Discard the saved state before changing VM settings.");
    if (isMachineActive(id))
        throw refusal("Stop the virtual machine before changing VM settings.");
    m_leases.requireNone(id);
}

VMBundle VirtualMachineCoordinator::withStoppedSettings(VMBundle bundle, const VMStoppedSettings &settings, const QList<VMSharedFolder> &sharedFolders)
{
    VMMetadata &metadata = bundle.metadata;
    metadata.hardwareProfile.cpuCount = settings.cpuCount;
    metadata.hardwareProfile.memorySizeBytes = settings.memorySizeBytes;
    metadata.hardwareProfile.displayWidth = settings.displayWidth;
    metadata.hardwareProfile.displayHeight = settings.displayHeight;
    metadata.hardwareProfile.displayPixelsPerInch = settings.displayPixelsPerInch;
    metadata.cpuCount = settings.cpuCount;
    metadata.memorySizeBytes = settings.memorySizeBytes;
    VMMediaConfiguration media;
    media.isMicrophoneEnabled = settings.isMicrophoneEnabled;
    media.isSpeakerEnabled = settings.isSpeakerEnabled;
    metadata.mediaConfiguration = media;
    bundle.sharedFolders = sharedFolders;
    return bundle;
}

VMBundle VirtualMachineCoordinator::completeSettingsChange(const VMBundle &bundle)
{
    removeSession(bundle.id());
    log(QStringLiteral("Updated stopped settings for ") + bundle.metadata.name, QStringLiteral("Settings"), bundle);
    return storedOr(bundle);
}

QCoro::Task<VMBundle> VirtualMachineCoordinator::updateStoppedSettingsAsync(QUuid id, VMStoppedSettings settings)
{
    requireSettingsChangeable(id);
    // Taken before the folders are looked at: a start, a delete or another change waits for the bundle on disk rather than
    // landing between the look and the write.
    const VMOperationLeases::Lease lease = m_leases.acquire(id, QStringLiteral("A settings change"));
    const QPointer<VirtualMachineCoordinator> self(this);
    const QList<VMSharedFolder> sharedFolders =
        co_await BackgroundWork::run(&VMSharedFolderService::resolveSharedFolders, &m_sharedFolders, settings.sharedFolders);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    // The newest bundle: a rename or a colour tag stored meanwhile stays.
    const VMBundle saved = co_await m_store.updateBundleAsync(withStoppedSettings(requireBundle(id), settings, sharedFolders));
    if (!self)
        co_return saved;
    co_return completeSettingsChange(saved);
}

QCoro::Task<VMDiskExpansionResult> VirtualMachineCoordinator::changeDiskCapacity(QUuid id, quint64 requestedSizeBytes)
{
    VMBundle bundle = requireBundle(id);
    refuseWhileStarting(id);
    VMMetadata &metadata = bundle.metadata;
    if (metadata.installState != VMInstallState::installed)
        throw VirtualMachineError::invalidOperation(
            QStringLiteral("Install %1 before changing disk capacity.").arg(systemName(metadata)));
    if (metadata.runtimeState != VMRuntimeState::stopped)
        throw refusal("Stop the virtual machine before changing disk capacity.");
    if (metadata.hasSavedState)
        throw refusal("Discard the saved state before changing disk capacity.");
    if (isMachineActive(id))
        throw refusal("Stop the virtual machine before changing disk capacity.");
    // A start, a delete or another change waits for the grown disk and its record rather than landing in the middle.
    const VMOperationLeases::Lease lease = m_leases.acquire(id, QStringLiteral("A disk growth"));
    const QPointer<VirtualMachineCoordinator> self(this);
    // The disk is opened and judged through the folder confirmed to hold the VM; nothing is written yet. Held open, it is
    // the very disk that grows later, wherever its folder has gone meanwhile.
    const auto growth = std::make_shared<std::optional<DiskImageService::Growth>>();
    const quint64 floor = DiskImageService::minimumDiskSizeBytesFor(guestOS(metadata));
    VMStore::FolderWrite judge = [disks = &m_diskImages, growth, requestedSizeBytes, floor](const ConfirmedBundleFolder &folder) {
        growth->emplace(disks->prepareGrowth(folder.folder(), requestedSizeBytes, floor));
    };
    co_await m_store.writeInFolder(bundle, std::move(judge));
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);

    // The record first, the disk after: no failure leaves a grown disk that the VM's record does not name.
    const quint64 newSize = (*growth)->newSize();
    const quint64 recordedSize = metadata.diskSizeBytes;
    const quint64 recordedProfileSize = metadata.hardwareProfile.diskSizeBytes;
    metadata.hardwareProfile.diskSizeBytes = newSize;
    metadata.diskSizeBytes = newSize;
    std::optional<VMBundle> saved;
    std::exception_ptr recordFailure;
    try {
        saved = co_await m_store.updateBundleAsync(bundle);
    } catch (...) {
        recordFailure = std::current_exception();
    }
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    // A write that failed part way may have left the new size in the record all the same: the store then lists what the
    // VM's folder holds (reloaded from where the folder is now when it has moved), and the disk follows that.
    if (recordFailure) {
        const std::optional<VMBundle> listed = m_store.bundle(id);
        if (!listed || listed->metadata.diskSizeBytes != newSize)
            std::rethrow_exception(recordFailure);
    }
    std::exception_ptr growthFailure;
    try {
        const auto growDisk = [disks = &m_diskImages, growth] { disks->grow(**growth); };
        co_await BackgroundWork::runFor(bundle.bundleURL, growDisk);
    } catch (...) {
        growthFailure = std::current_exception();
    }
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    if (growthFailure) {
        // The disk kept its size: so does its record again, as far as it can be written.
        if (std::optional<VMBundle> back = m_store.bundle(id)) {
            back->metadata.diskSizeBytes = recordedSize;
            back->metadata.hardwareProfile.diskSizeBytes = recordedProfileSize;
            try {
                co_await m_store.updateBundleAsync(*back);
            } catch (const std::exception &error) {
                log(QStringLiteral("Could not record the disk size of ") + metadata.name + QStringLiteral(" again after a failed growth: ")
                        + QString::fromUtf8(error.what()),
                    QStringLiteral("Disk"), bundle);
            }
        }
        std::rethrow_exception(growthFailure);
    }
    if (recordFailure)
        std::rethrow_exception(recordFailure);
    removeSession(id);

    // The guest is asked to use the new space through the folder confirmed to hold the VM, which is looked at once more:
    // one that has moved since the disk was judged is told, and the library reloaded.
    const VMBundle current = m_store.bundle(id).value_or(*saved);
    const QString done
        = QStringLiteral("Its disk was grown to %1 all the same, in the VM's own folder.").arg(DisplayFormatters::byteCountText(newSize));
    const auto outcome = std::make_shared<std::optional<VMDiskExpansionAutomationOutcome>>();
    VMStore::FolderWrite request = [automation = &m_guestAutomation, logging = &m_logging, growth, current, outcome,
                                    done](const ConfirmedBundleFolder &folder) {
        if (!(*growth)->isDiskOf(folder.folder()))
            throw BundleFolderChanged(current.metadata.name, current.bundleURL, done);
        *outcome = queueDiskGrowthRequest(automation, logging, current, folder.folder());
        folder.confirmStillAt(current.bundleURL, current.metadata.name, done);
    };
    std::exception_ptr moved;
    try {
        co_await m_store.writeInFolder(current, std::move(request));
    } catch (...) {
        moved = std::current_exception();
    }
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    if (moved) {
        if (!isFolderChange(moved))
            std::rethrow_exception(moved);
        throw BundleFolderChanged(current.metadata.name, current.bundleURL, done);
    }
    log(QStringLiteral("Expanded ") + metadata.name + QStringLiteral(" disk to ") + DisplayFormatters::byteCountText(newSize), QStringLiteral("Disk"),
        bundle);
    co_return VMDiskExpansionResult{storedOr(current), **outcome};
}

VMBundle VirtualMachineCoordinator::cloneVM(const QUuid &id, const std::optional<QString> &name, bool regenerateMachineIdentifier,
                                            bool preserveSavedState)
{
    const VMBundle bundle = requireClonable(id);
    const VMOperationLeases::Lease lease = m_leases.acquire(id, QStringLiteral("A clone"));
    return m_clones.clone(bundle, name, regenerateMachineIdentifier, preserveSavedState);
}

QCoro::Task<VMBundle> VirtualMachineCoordinator::cloneVMAsync(QUuid id, std::optional<QString> name, bool regenerateMachineIdentifier,
                                                              bool preserveSavedState, LeftOutItems *leftOut)
{
    const VMBundle bundle = requireClonable(id);
    const VMOperationLeases::Lease lease = m_leases.acquire(id, QStringLiteral("A clone"));
    co_return co_await m_clones.cloneAsync(
        bundle, std::move(name), regenerateMachineIdentifier, preserveSavedState, leftOut, m_leases.progressReport(id));
}

VMBundle VirtualMachineCoordinator::requireClonable(const QUuid &id) const
{
    const VMBundle bundle = requireBundle(id);
    refuseWhileStarting(id);
    if (bundle.metadata.installState != VMInstallState::installed)
        throw refusal("Only installed virtual machines can be cloned.");
    if (isMachineActive(id))
        throw refusal("Only fully stopped virtual machines can be cloned.");
    if (bundle.metadata.runtimeState != VMRuntimeState::stopped)
        throw refusal("Only fully stopped virtual machines can be cloned.");
    m_leases.requireNone(id);
    return bundle;
}

void VirtualMachineCoordinator::deleteVM(const QUuid &id)
{
    requireDeletable(id);
    removeSession(id);
    m_qemuFailures.remove(id);
    m_store.deleteBundle(id);
}

QCoro::Task<> VirtualMachineCoordinator::deleteVMAsync(QUuid id)
{
    requireDeletable(id);
    // Nothing starts the VM or changes its files while its folder is set aside.
    const VMOperationLeases::Lease lease = m_leases.acquire(id, QStringLiteral("A deletion"));
    removeSession(id);
    m_qemuFailures.remove(id);
    co_await m_store.deleteBundleAsync(id);
}

void VirtualMachineCoordinator::requireDeletable(const QUuid &id) const
{
    refuseWhileStarting(id);
    if (isMachineActive(id))
        throw refusal("Stop the virtual machine before deleting it.");
    m_leases.requireNone(id);
}

bool VirtualMachineCoordinator::restoresCopiedState(const VMBundle &bundle, bool resumeSavedState)
{
    return VMRuntimeService::restores(bundle, resumeSavedState) && SavedStateOrigin::isFromAnotherBundle(bundle);
}

QCoro::Task<> VirtualMachineCoordinator::refuseVanishedBundle(VMBundle bundle)
{
    const QPointer<VirtualMachineCoordinator> self(this);
    const bool present = co_await BackgroundWork::runFor(bundle.bundleURL, &FileOperations::isFolder, bundle.bundleURL);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    if (present)
        co_return;
    // Starting would make an empty shell of the VM in its place; the VM leaves the list instead, while nothing of
    // it is touched: a bundle on a disk that was unplugged is listed again once the disk is back.
    co_await m_store.forgetVanishedBundle(bundle.id());
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    const VirtualMachineError error = VirtualMachineError::invalidBundle(
        QStringLiteral("The bundle folder of \"%1\" no longer exists at %2, so the VM was removed from the list. Reconnect its disk or "
                       "import it again to bring it back.")
            .arg(bundle.metadata.name, bundle.bundleURL));
    // The screen that asked may go with the VM; the library says what became of it.
    Q_EMIT bundleVanished(error.errorDescription());
    throw error;
}

VMBundle VirtualMachineCoordinator::requireBundle(const QUuid &id) const
{
    std::optional<VMBundle> bundle = m_store.bundle(id);
    if (!bundle)
        throw VirtualMachineError::invalidBundle(QStringLiteral("The selected VM could not be found."));
    return std::move(*bundle);
}

std::optional<VMRuntimeState> VirtualMachineCoordinator::liveRuntimeState(const QUuid &id) const
{
    if (m_sessions.isActive(id))
        return m_sessions.session(id)->runtimeState();
    if (m_qemuMachines.isRunning(id))
        return qemuRuntimeState(id);
    return std::nullopt;
}

void VirtualMachineCoordinator::watchSessions()
{
    for (const QUuid &id : m_sessions.ids()) {
        connect(m_sessions.session(id).get(), &VirtualMachineSession::runtimeStateChanged, this,
                &VirtualMachineCoordinator::runtimeStatesChanged, Qt::UniqueConnection);
    }
    Q_EMIT runtimeStatesChanged();
}

void VirtualMachineCoordinator::recordQEMURunState(const QUuid &id, bool running)
{
    if (running)
        m_qemuFailures.remove(id);
    if (std::optional<VMBundle> bundle = m_store.bundle(id)) {
        const VMRuntimeState state = running ? VMRuntimeState::running : VMRuntimeState::stopped;
        if (bundle->metadata.runtimeState != state) {
            bundle->metadata.runtimeState = state;
            storeQEMURunState(*bundle);
        }
    }
    Q_EMIT runtimeStatesChanged();
}

void VirtualMachineCoordinator::recordQEMUFailure(const QUuid &id, const QString &message)
{
    m_qemuFailures.insert(id, withNextStep(message));
    Q_EMIT runtimeStatesChanged();
}

QCoro::Task<> VirtualMachineCoordinator::storeQEMURunState(VMBundle bundle)
{
    const LoggingService &logging = m_logging;
    try {
        co_await m_store.updateBundleAsync(bundle);
    } catch (const std::exception &error) {
        // The logging service outlives the coordinator.
        logging.log(QStringLiteral("Could not record the run state of ") + bundle.metadata.name + QStringLiteral(": ") + describe(error),
                    QStringLiteral("QEMU"), bundle);
    }
}

VMBundle VirtualMachineCoordinator::save(const VMBundle &bundle)
{
    m_store.updateBundle(bundle);
    return storedOr(bundle);
}

VMBundle VirtualMachineCoordinator::storedOr(const VMBundle &fallback) const
{
    return m_store.bundle(fallback.id()).value_or(fallback);
}

BundleWriteQueue::Write VirtualMachineCoordinator::savedStateRemoval(const VMBundle &bundle) const
{
    const VMSaveRestoreService *const saveRestore = &m_saveRestore;
    return [saveRestore, url = bundle.bundleURL] { saveRestore->discardSavedState(url); };
}

BundleWriteQueue::Write VirtualMachineCoordinator::savedStateRemovalIgnoringFailure(const VMBundle &bundle) const
{
    const VMSaveRestoreService *const saveRestore = &m_saveRestore;
    return [saveRestore, url = bundle.bundleURL] {
        try {
            saveRestore->discardSavedState(url);
        } catch (const std::exception &) {
            // The record goes regardless, and without it the file is never restored.
        }
    };
}

VMDiskExpansionAutomationOutcome VirtualMachineCoordinator::queueDiskGrowthRequest(const VMGuestAutomationService *automation,
                                                                                  const LoggingService *logging, const VMBundle &bundle,
                                                                                  const ConfinedFolder &bundleFolder)
{
    try {
        const VMGuestAutomationQueueResult queued = automation->enqueueRequest(bundle, bundleFolder);
        return VMDiskExpansionAutomationOutcome::queued(queued.availability == VMGuestAutomationAvailability::installed);
    } catch (const std::exception &error) {
        logging->log(describe(error), QStringLiteral("GuestAutomation"), bundle);
        return VMDiskExpansionAutomationOutcome::warning(
            QStringLiteral("The VM disk was expanded, but the automatic in-guest resize request could not be queued."));
    }
}

bool VirtualMachineCoordinator::isFolderChange(const std::exception_ptr &failure)
{
    return VMStore::isFolderChange(failure);
}

void VirtualMachineCoordinator::log(const QString &message, const QString &category, const VMBundle &bundle) const
{
    m_logging.log(message, category, bundle);
}
