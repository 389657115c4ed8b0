// SPDX-License-Identifier: MIT
#pragma once

#include "TransferSpeed.h"

#include <QtGlobal>

#include <optional>

/**
 * The figures of a download's progress reports, from samples taken on a
 * timer: how much the file holds, of how much, the speed (TransferSpeed:
 * it falls while nothing arrives) and the time remaining, which is promised
 * only while bytes arrive. Times are milliseconds of any steady clock, so a
 * test drives it without one.
 *
 * @code
 * DownloadProgressSampler sampler(3000);
 * const DownloadProgressSampler::Report report = sampler.sample(transfer.written(), transfer.received(), expected, clock.elapsed());
 * @endcode
 */
class DownloadProgressSampler
{
public:
    struct Report {
        qint64 received = 0;
        /// Below 1 when the server announced no length.
        qint64 expected = -1;
        /// None until the first bytes arrived.
        std::optional<double> bytesPerSecond;
        /// Seconds; none while the length is unknown or the transfer is stalled.
        std::optional<double> secondsRemaining;
    };

    /// A transfer that received nothing for `stallTime` ms promises no time remaining.
    explicit DownloadProgressSampler(qint64 stallTime)
        : m_speed(stallTime)
    {
    }

    /// `written`: bytes this transfer wrote (its speed); `received`: what the file holds of the whole, a resumed part included.
    Report sample(qint64 written, qint64 received, qint64 expected, qint64 now);

private:
    TransferSpeed m_speed;
};
