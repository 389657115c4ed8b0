// SPDX-License-Identifier: MIT
#include "MeteredBundleCopy.h"

#include "BackgroundWork.h"
#include "CopyMeter.h"
#include "FileMeasurements.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

namespace MeteredBundleCopy {

namespace {

    /// What the worker has measured and copied; the GUI thread reads it on a timer.
    struct Count {
        // `total` stays 0 until measuring ends, so until then no fraction is reported.
        std::atomic<quint64> total {0};
        std::atomic<quint64> copied {0};

        std::optional<double> fraction() const
        {
            const quint64 all = total.load();
            if (all == 0)
                return std::nullopt;
            // The clamp keeps the fraction at 1.0 at most even when more is copied than was
            // measured: 12 copied of 10 gives 1.0.
            return std::clamp(double(copied.load()) / double(all), 0.0, 1.0);
        }
    };

    // On the worker thread: the meter adds what is copied to `count->copied` for as long as it
    // lives, which is the whole copy.
    LeftOutItems measureAndCopy(const CopiedBundleSource::VM &vm, const QString &staged, const std::shared_ptr<Count> &count)
    {
        const CopiedBundleSource source = CopiedBundleSource::open(vm);
        count->total = FileMeasurements::allocatedSizeOfTree(source.folder().descriptor(), vm.bundleURL);
        const CopyMeter meter(count->copied);
        return source.copyInto(staged);
    }

} // namespace

QCoro::Task<LeftOutItems> run(CopiedBundleSource::VM source, QString staged, BundleCopyStep::Kind kind, BundleCopyProgress progress)
{
    const auto count = std::make_shared<Count>();
    bool reportedAny = false;
    std::optional<double> reported;
    // A fraction equal to the last one sent is dropped, so a stalled copy sends nothing every 250
    // ms; `reportedAny` lets the first step through even when it has no fraction.
    const auto report = [&progress, &reportedAny, &reported, kind](std::optional<double> fraction) {
        if (!progress || (reportedAny && reported == fraction))
            return;
        reportedAny = true;
        reported = fraction;
        progress(BundleCopyStep {kind, BundleCopyStep::Phase::copying, fraction});
    };
    // The step with no fraction is sent while the worker is still measuring.
    report(std::nullopt);
    QTimer poll;
    poll.setInterval(std::chrono::milliseconds(250));
    // The lambda holds `report` by reference, which holds only while `poll` lives in this frame
    // and is stopped before returning.
    QObject::connect(&poll, &QTimer::timeout, [&report, count] {
        if (const std::optional<double> fraction = count->fraction())
            report(fraction);
    });
    poll.start();
    LeftOutItems leftOut = co_await BackgroundWork::runFor(source.bundleURL, &measureAndCopy, source, staged, count);
    poll.stop();
    // The final 1.0 is sent only when a nonzero size was measured.
    if (count->fraction())
        report(1.0);
    co_return leftOut;
}

} // namespace MeteredBundleCopy
