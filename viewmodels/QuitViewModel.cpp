// SPDX-License-Identifier: MIT
#include "QuitViewModel.h"

#include "ApplicationEnding.h"

#include "LoggingService.h"
#include "MachineOperationTimeout.h"
#include "VMStore.h"
#include "VirtualMachineCoordinator.h"
#include "VirtualMachineSessionTable.h"

#include "SignalEmission.h"

#include <QPointer>
#include <QSet>
#include <QStringList>

#include <algorithm>

#include <memory>
#include <vector>

namespace {

/// The VMs whose stop has not ended; the stops may end after quitting gave up waiting, so they share it.
using Unfinished = std::shared_ptr<QSet<QUuid>>;

/// Stops one VM as the Stop action does; a failure goes to the VM's log while the logging service still exists.
QCoro::Task<> stopForQuit(VirtualMachineCoordinator &coordinator, VMBundle vm, Unfinished unfinished, QPointer<QuitViewModel> owner,
    const LoggingService &logging)
{
    // The set entry is removed whether the stop succeeded or threw, and even after the view model
    // is gone, because the set is shared; an id left in it means its stop had not ended when
    // quitting stopped waiting.
    try {
        co_await coordinator.stop(vm.id());
    } catch (const std::exception &error) {
        if (owner)
            logging.log(
                QStringLiteral("Could not stop ") + vm.metadata.name + QStringLiteral(" on quitting: ") + QString::fromUtf8(error.what()),
                QStringLiteral("Runtime"), vm);
    }
    unfinished->remove(vm.id());
}

/// Awaits every stop; none of them throws.
QCoro::Task<> awaitEach(std::vector<QCoro::Task<>> stops)
{
    // QCoro tasks start when created, so the stops already run side by side; awaiting them in turn
    // only waits until all have ended.
    for (const QCoro::Task<> &stop : stops)
        co_await stop;
}

/// Resumes once no operation holds a VM's files: each removes what it wrote as it stops.
QCoro::Task<> leasesGiven(VMOperationLeases &leases)
{
    // leasesChanged may fire while other leases remain, so emptiness is checked again after each
    // emission.
    while (!leases.isEmpty()) {
        if (!co_await SignalEmission(&leases, &VMOperationLeases::leasesChanged))
            co_return; // the leases went with their coordinator
    }
}

} // namespace

QuitViewModel::QuitViewModel(VMStore &store, VirtualMachineCoordinator &coordinator, const LoggingService &logging,
    std::chrono::milliseconds stopLimit, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_coordinator(coordinator)
    , m_logging(logging)
    , m_stopLimit(stopLimit)
{
}

QuitViewModel::~QuitViewModel()
{
    // Only a view model that began the ending resets it, so one that never stopped anything leaves
    // the application-wide state alone.
    if (m_endedWork)
        ApplicationEnding::reset();
}

QList<VMBundle> QuitViewModel::runningVMs() const
{
    QList<VMBundle> running;
    // A VM counts from the press of its Start on, also while its start prepares and nothing runs yet.
    for (const VMBundle &bundle : m_store.bundles()) {
        if (m_coordinator.isMachineActive(bundle.id()) || m_coordinator.effectiveRuntimeState(bundle.id()) == VMRuntimeState::starting)
            running << bundle;
    }
    const VirtualMachineSessionTable &sessions = m_coordinator.sessions();
    for (const QUuid &id : sessions.ids()) {
        // A session whose VM is no longer in the store is listed from the session's own bundle;
        // ids still in the store were counted by the first loop, so none is listed twice.
        if (!m_store.bundle(id) && sessions.isActive(id))
            running << sessions.session(id)->bundle();
    }
    // The stored state is replaced with the coordinator's, so vmQuestion() sees which VMs are
    // paused or starting.
    for (VMBundle &bundle : running)
        bundle.metadata.runtimeState = m_coordinator.effectiveRuntimeState(bundle.id());
    return running;
}

QList<QuitViewModel::Work> QuitViewModel::runningWork() const
{
    QList<Work> work;
    const VMOperationLeases &leases = m_coordinator.leases();
    for (const QUuid &id : leases.ids()) {
        // A start is told with the VMs, as starting.
        if (m_coordinator.isStartInProgress(id)
            && (m_coordinator.isMachineActive(id) || m_coordinator.effectiveRuntimeState(id) == VMRuntimeState::starting))
            continue;
        // A lease whose VM was removed is named "a removed VM", and one without an operation gets
        // an empty operation text.
        const std::optional<VMBundle> bundle = m_store.bundle(id);
        work << Work {leases.operation(id).value_or(QString()), bundle ? bundle->metadata.name : tr("a removed VM")};
    }
    // Sorted by VM name ignoring case, as vmQuestion() sorts VMs.
    std::sort(work.begin(), work.end(), [](const Work &a, const Work &b) { return a.vmName.compare(b.vmName, Qt::CaseInsensitive) < 0; });
    return work;
}

QString QuitViewModel::confirmTitle(bool stopsVMs)
{
    return stopsVMs ? tr("Stop VMs and Quit") : tr("Stop and Quit");
}

QString QuitViewModel::stoppingText(bool stopsVMs, bool stopsWork)
{
    // With neither flag set, the VM text is returned, the same as for VMs alone.
    if (stopsVMs && stopsWork)
        return tr("Stopping virtual machines and the work in progress…");
    return stopsWork ? tr("Stopping the work in progress…") : tr("Stopping virtual machines…");
}

QString QuitViewModel::question(const QList<VMBundle> &running, const QList<Work> &work)
{
    QStringList paragraphs;
    if (!running.isEmpty())
        paragraphs << vmQuestion(running);
    // One operation gets a sentence, several a list; with no VMs and no work the question is an
    // empty string.
    if (work.size() == 1)
        paragraphs << tr("%1 of %2 is in progress. Quitting Zovozu VM Lab stops it and removes what it has written so far.")
                          .arg(work.first().operation, work.first().vmName);
    else if (!work.isEmpty()) {
        QStringList lines;
        for (const Work &item : work)
            lines << tr("%1 of %2").arg(item.operation, item.vmName);
        paragraphs << tr(
            "These operations are in progress:\n%1\n\nQuitting Zovozu VM Lab stops them and removes what they have written so far.")
                          .arg(lines.join(QLatin1Char('\n')));
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

QString QuitViewModel::vmQuestion(const QList<VMBundle> &running)
{
    const auto isPaused = [](const VMBundle &vm) { return vm.metadata.runtimeState == VMRuntimeState::paused; };
    const auto isStarting = [](const VMBundle &vm) {
        return vm.metadata.runtimeState == VMRuntimeState::starting || vm.metadata.runtimeState == VMRuntimeState::restoring;
    };
    const auto keepsState = [&](const VMBundle &vm) { return isPaused(vm) && vm.metadata.hasSavedState; };
    if (running.size() == 1) {
        const VMBundle &vm = running.first();
        // Checked in this order: a starting VM is told as starting even with a saved state, and
        // keepsState comes before isPaused because a VM that keeps its state is paused too.
        if (isStarting(vm))
            return tr("%1 is starting. Quitting Zovozu VM Lab stops it.").arg(vm.metadata.name);
        if (keepsState(vm))
            return tr("%1 is paused, and its state is saved. Quitting Zovozu VM Lab closes the paused machine and keeps the saved "
                      "state: Resume Saved State continues from it.")
                .arg(vm.metadata.name);
        if (isPaused(vm))
            return tr("%1 is paused. Quitting Zovozu VM Lab stops it.").arg(vm.metadata.name);
        return tr("%1 is running. Quitting Zovozu VM Lab stops it.").arg(vm.metadata.name);
    }
    // A copy is sorted so the caller's list keeps its order; restoring VMs are listed as starting.
    QList<VMBundle> sorted = running;
    std::sort(sorted.begin(), sorted.end(),
        [](const VMBundle &a, const VMBundle &b) { return a.metadata.name.compare(b.metadata.name, Qt::CaseInsensitive) < 0; });
    QStringList lines;
    for (const VMBundle &vm : sorted)
        lines << (keepsState(vm) ? tr("%1 (paused, state saved)")
                : isPaused(vm)   ? tr("%1 (paused)")
                : isStarting(vm) ? tr("%1 (starting)")
                                 : QStringLiteral("%1"))
                     .arg(vm.metadata.name);
    const bool anyPaused = std::any_of(running.cbegin(), running.cend(), isPaused);
    const bool anyStarting = std::any_of(running.cbegin(), running.cend(), isStarting);
    // For example, one paused and one starting VM among others give "running, starting or paused".
    const QString states = anyPaused && anyStarting ? tr("running, starting or paused")
        : anyPaused                                 ? tr("running or paused")
        : anyStarting                               ? tr("running or starting")
                                                    : tr("running");
    QString text
        = tr("These virtual machines are %1:\n%2\n\nQuitting Zovozu VM Lab stops them.").arg(states, lines.join(QLatin1Char('\n')));
    if (std::any_of(running.cbegin(), running.cend(), keepsState))
        text += tr(" A saved state is kept: Resume Saved State continues from it.");
    return text;
}

QCoro::Task<> QuitViewModel::stopRunningVMs()
{
    // A second call while stopping returns at once, so the VMs are not stopped twice.
    if (m_isStopping)
        co_return;
    // The VMs are taken before anything stops, so recordStopped() gets the ones that ran at the
    // press.
    const QList<VMBundle> running = runningVMs();
    setStopping(true);
    // The operations on VMs' files stop at their next step and remove what they wrote.
    ApplicationEnding::begin();
    // Marks that this view model began the ending, for the destructor's reset.
    m_endedWork = true;
    const QPointer<QuitViewModel> self(this);
    const auto unfinished = std::make_shared<QSet<QUuid>>();
    std::vector<QCoro::Task<>> stops;
    for (const VMBundle &vm : running) {
        unfinished->insert(vm.id());
        stops.push_back(stopForQuit(m_coordinator, vm, unfinished, self, m_logging));
    }
    // The wait for leases joins the stops, so the time limit bounds file operations as well as
    // VMs.
    stops.push_back(leasesGiven(m_coordinator.leases()));
    try {
        // When the limit runs out the bound throws and waiting ends; stops still running go on and
        // update the shared set later.
        co_await MachineOperationTimeout::bound(awaitEach(std::move(stops)), m_stopLimit);
    } catch (const std::exception &) {
        // Out of time: what has not stopped yet ends with the application.
    }
    if (!self)
        co_return;
    // A copy of the ids still unfinished at this moment is passed, so stops that end later do not
    // change which VMs are logged as late.
    co_await recordStopped(running, *unfinished);
    if (!self)
        co_return;
    setStopping(false);
}

QCoro::Task<> QuitViewModel::recordStopped(QList<VMBundle> vms, QSet<QUuid> unfinished)
{
    const QPointer<QuitViewModel> self(this);
    // Rounded up for the log: a limit of 1500 ms is told as 2 seconds.
    const qint64 seconds = std::chrono::ceil<std::chrono::seconds>(m_stopLimit).count();
    for (const VMBundle &vm : vms) {
        if (!self)
            co_return;
        // A VM whose stop had not ended is logged as late, and is recorded as stopped all the
        // same.
        if (unfinished.contains(vm.id()))
            m_logging.log(vm.metadata.name + QStringLiteral(" did not stop within %1 seconds of quitting").arg(seconds),
                QStringLiteral("Runtime"), vm);
        try {
            // Each VM is recorded in turn; a failure is logged and the loop goes on with the next
            // VM.
            co_await m_coordinator.recordStoppedAtQuit(vm.id());
        } catch (const std::exception &error) {
            if (self)
                m_logging.log(QStringLiteral("Could not record ") + vm.metadata.name + QStringLiteral(" as stopped: ")
                        + QString::fromUtf8(error.what()),
                    QStringLiteral("Runtime"), vm);
        }
    }
}

void QuitViewModel::setStopping(bool stopping)
{
    m_isStopping = stopping;
    // Emitted on every call, even when the value is unchanged.
    Q_EMIT isStoppingChanged();
}
