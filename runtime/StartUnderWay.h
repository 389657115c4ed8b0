// SPDX-License-Identifier: MIT
#pragma once

#include "AbandonableWaits.h"
#include "SharedOutcome.h"
#include "VirtualMachineError.h"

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
 * @code
 * auto start = std::make_shared<StartUnderWay>(30s);
 * std::optional<Prepared> prepared = co_await start->waits().await(prepare(start));
 * if (!prepared)
 *     start->requireGoesOn(); // throws why the start ended
 * @endcode
 */
class StartUnderWay final
{
public:
    explicit StartUnderWay(std::chrono::milliseconds limit);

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
    /// Emits once when the limit passes before the start has let it go.
    const QTimer &limit() const { return m_limit; }
    /// The machine has its own limit from now on, counted from the same press.
    void handOver() { m_limit.stop(); }

    const std::shared_ptr<SharedOutcome> &ended() const { return m_ended; }

    /// What a start that a stop ended fails with (runtimeError).
    static constexpr QStringView stoppedText = u"The VM was stopped before it finished starting.";

private:
    VirtualMachineError limitFailure(const Wait &wait) const;

    std::chrono::milliseconds m_limitLength;
    std::function<Wait()> m_waitingOn;
    /// What the start waited on when its limit passed, when it was not its disk.
    std::optional<Wait> m_heldBy;
    bool m_stopRequested = false;
    bool m_limitPassed = false;
    AbandonableWaits m_waits;
    QTimer m_limit;
    std::shared_ptr<SharedOutcome> m_ended = std::make_shared<SharedOutcome>();
};
