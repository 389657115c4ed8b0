// SPDX-License-Identifier: MIT
#pragma once

#include "AbandonableWaits.h"
#include "FolderWriteProgress.h"
#include "SharedOutcome.h"
#include "VirtualMachineError.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

/**
 * One start of a VM while it is under way, from the user's press until its
 * machine runs: a stop asks it to give up, and its one time limit counts
 * from the press. Until the machine takes the start over, the start's steps
 * run on workers, where a stalled disk would hold them; the start waits for
 * them through waits(), which a stop or the limit ends at once. Whoever
 * stopped the start waits for ended(). GUI thread only.
 *
 * Only time in which the start did not move counts toward the limit: it
 * looks every eighth of it whether a write step was reached in the VM's
 * folder since its last look, and a look that finds one counts nothing.
 * A disk that answers slowly, step after step, holds no start up; one that
 * stopped answering ends it at the limit.
 *
 * @code
 * auto start = std::make_shared<StartUnderWay>(30s, bundle.bundleURL);
 * std::optional<Prepared> prepared = co_await start->waits().await(prepare(start));
 * if (!prepared)
 *     start->requireGoesOn(); // throws why the start ended
 * @endcode
 */
class StartUnderWay final : public QObject
{
    Q_OBJECT

public:
    /// `folder` is the VM's bundle folder, whose write steps show that the start moves.
    StartUnderWay(std::chrono::milliseconds limit, const QString &folder);

    /// A stop asked the start to give up: the waits under way end.
    void stop();
    bool isStopRequested() const { return m_stopRequested; }
    /// Whether the start's limit passed before its machine took it over.
    bool hasPassedLimit() const { return m_limitPassed; }
    /// Throws why the start ends, once it was stopped or its limit passed.
    void requireGoesOn() const;
    /**
     * The failure of a start whose limit passed before its machine had taken
     * it over, naming what was under way: by default, its files being
     * prepared, which waits on the disk that holds its folder.
     */
    VirtualMachineError limitFailure(const QString &underWay = {}) const;

    /// Something other than the VM's disk that a start waits on, as its limit failure names it.
    struct Wait {
        /// "QEMU at /usr/bin/qemu-system-aarch64 did not answer when asked for its CPU models"
        QString underWay;
        /// "Check that QEMU runs (…)"; the sentence goes on ", then start the VM again."
        QString check;
    };
    /**
     * While the returned guard lives, the start waits on what `told` says:
     * a limit passing meanwhile asks it then, and requireGoesOn() names it.
     */
    [[nodiscard]] std::shared_ptr<void> waitingOn(std::function<Wait()> told);

    AbandonableWaits &waits() { return m_waits; }
    /// The machine has its own limit from now on, counted from the same press, less the time in which the start moved.
    void handOver() { m_looks.stop(); }
    /// The time so far in which nothing of the start moved.
    std::chrono::milliseconds stillTime() const { return m_stillTime; }

    const std::shared_ptr<SharedOutcome> &ended() const { return m_ended; }

    /// What a start that a stop ended fails with (runtimeError).
    static constexpr QStringView stoppedText = u"The VM was stopped before it finished starting.";

Q_SIGNALS:
    /// Once, when the limit passes before the start has let it go.
    void limitPassed();
    /// After each look at whether the start moved.
    void looked();

private:
    VirtualMachineError limitFailure(const Wait &wait) const;
    void look();
    void passLimit();

    std::chrono::milliseconds m_limitLength;
    /// As the machine's own watch, a fifth before the limit: the failure is told within the limit on a busy host too.
    std::chrono::milliseconds m_stillAllowed;
    std::chrono::milliseconds m_stillTime{0};
    FolderWriteProgress m_progress;
    quint64 m_stepsSeen = 0;
    QElapsedTimer m_sinceLook;
    std::function<Wait()> m_waitingOn;
    /// What the start waited on when its limit passed, when it was not its disk.
    std::optional<Wait> m_heldBy;
    bool m_stopRequested = false;
    bool m_limitPassed = false;
    AbandonableWaits m_waits;
    QTimer m_looks;
    std::shared_ptr<SharedOutcome> m_ended = std::make_shared<SharedOutcome>();
};
