// SPDX-License-Identifier: MIT
#include "DownloadProgressSampler.h"

DownloadProgressSampler::Report DownloadProgressSampler::sample(qint64 written, qint64 received, qint64 expected, qint64 now)
{
    m_speed.sample(written, now);
    Report report{received, expected, m_speed.bytesPerSecond(), std::nullopt};
    // A remaining time needs a known length, an unfinished file, a positive speed and no stall;
    // for example, 600 bytes left at 200 bytes per second gives 3 seconds.
    if (expected >= 1 && received < expected && report.bytesPerSecond && *report.bytesPerSecond > 0 && !m_speed.isStalled())
        report.secondsRemaining = double(expected - received) / *report.bytesPerSecond;
    return report;
}
