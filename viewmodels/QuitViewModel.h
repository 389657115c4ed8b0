// SPDX-License-Identifier: MIT
#pragma once

#include "VMBundle.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <chrono>

class LoggingService;
class VMStore;
class VirtualMachineCoordinator;

/**
 * What quitting the application does about the virtual machines that run
 * and the long work on their files: which VMs run (a session that is not
 * stopped, or a Windows guest that QEMU runs without one), which operations
 * hold a VM's files (an export, a backup, a clone: the leases), and stopping
 * them all. The VMs stop through the coordinator, as the Stop action does;
 * the operations are told that the application ends (ApplicationEnding) and
 * remove what they wrote. Everything is waited for at most stopLimit;
 * whatever did not stop by then (or failed to) is recorded as stopped, since
 * it ends with the application, and the VM's log says why. No VM is left
 * recorded as running. GUI thread only.
 *
 * @code
 * QuitViewModel quit(store, coordinator, logging);
 * if (quit.needsQuestion() && userAgrees())
 *     co_await quit.stopRunningVMs();
 * @endcode
 */
class QuitViewModel final : public QObject
{
    Q_OBJECT

public:
    /// Longer than a Windows guest gets to shut down after QEMU's power button and QEMU then gets to quit (75 s in all).
    static constexpr std::chrono::seconds defaultStopLimit {90};

    QuitViewModel(VMStore &store, VirtualMachineCoordinator &coordinator, const LoggingService &logging,
        std::chrono::milliseconds stopLimit = defaultStopLimit, QObject *parent = nullptr);
    /// The work it stopped has ended by now, or ends with the process: later work, in tests say, goes on.
    ~QuitViewModel() override;

    /// An operation on a VM's files under way: "An export" of "Dev".
    struct Work {
        QString operation;
        QString vmName;
        bool operator==(const Work &) const = default;
    };

    /// The VMs that run now, in the store's order, each with its live run state; a running VM the store no longer lists comes last.
    QList<VMBundle> runningVMs() const;
    /// The operations on VMs' files under way now, by VM name.
    QList<Work> runningWork() const;
    /// Whether quitting now stops anything, so that it asks first.
    bool needsQuestion() const { return !runningVMs().isEmpty() || !runningWork().isEmpty(); }
    /**
     * What quitting does to `running` (as runningVMs() gives them), as the
     * question before it says: a paused VM is said to be paused, and one
     * whose state is saved keeps it.
     */
    static QString question(const QList<VMBundle> &running, const QList<Work> &work = {});
    /// The button that quits after the question: it names what it stops.
    static QString confirmTitle(bool stopsVMs);
    /// What the window says while quitting stops them.
    static QString stoppingText(bool stopsVMs, bool stopsWork);
    bool isStopping() const { return m_isStopping; }

    /// Stops every running VM and operation and records each VM as stopped; never throws. A second call while one runs does nothing.
    QCoro::Task<> stopRunningVMs();

Q_SIGNALS:
    void isStoppingChanged();

private:
    /// What quitting does to the running VMs.
    static QString vmQuestion(const QList<VMBundle> &running);
    void setStopping(bool stopping);
    /// Records the VMs as stopped after the wait, saying which of them had not stopped in time.
    QCoro::Task<> recordStopped(QList<VMBundle> vms, QSet<QUuid> unfinished);

    VMStore &m_store;
    VirtualMachineCoordinator &m_coordinator;
    const LoggingService &m_logging;
    const std::chrono::milliseconds m_stopLimit;
    bool m_isStopping = false;
    bool m_endedWork = false;
};
