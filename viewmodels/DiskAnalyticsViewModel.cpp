// SPDX-License-Identifier: MIT
#include "DiskAnalyticsViewModel.h"

#include "BackgroundWork.h"
#include "CountedOperation.h"
#include "LoggingService.h"
#include "SnapshotTimelineViewModel.h"
#include "VMBundleOperations.h"
#include "VMDetailsViewModel.h"
#include "VMDiskAnalyticsService.h"

#include <QPointer>

#include <utility>

namespace {

/// The same figures, whenever each was measured.
bool sameFigures(VMDiskAnalytics measured, const VMDiskAnalytics &shown)
{
    // The copy takes the shown figures' time of measure, so only the figures themselves are
    // compared: the same byte counts measured a minute apart count as equal.
    measured.analyzedAt = shown.analyzedAt;
    return measured == shown;
}

} // namespace

// The pane's Refresh measures with a growth sample, while a bundle or timeline change measures
// without one.
DiskAnalyticsViewModel::DiskAnalyticsViewModel(VMDetailsViewModel &pane, SnapshotTimelineViewModel &timeline,
    const VMDiskAnalyticsService &analytics, VMBundleOperations &operations, const LoggingService &logging, QObject *parent)
    : QObject(parent)
    , m_pane(pane)
    , m_timeline(timeline)
    , m_service(analytics)
    , m_operations(operations)
    , m_logging(logging)
{
    connect(&m_pane, &VMDetailsViewModel::reloaded, this, &DiskAnalyticsViewModel::refresh);
    // A bundle still being made gains its installer image and firmware files after the pane opened.
    connect(&m_pane, &VMDetailsViewModel::bundleChanged, this, &DiskAnalyticsViewModel::remeasure);
    connect(&m_timeline, &SnapshotTimelineViewModel::timelineChanged, this, &DiskAnalyticsViewModel::remeasure);
    // The first measure takes a growth sample, as a Refresh does.
    refresh();
}

void DiskAnalyticsViewModel::setReclaims(int count)
{
    // The count of reclaims now running; isReclaiming() is true while it stays above zero.
    m_reclaims = count;
    Q_EMIT isReclaimingChanged();
}

void DiskAnalyticsViewModel::refresh()
{
    // The flag is set before the request, so a measure already running takes the sample on its
    // next pass when request() starts nothing new.
    m_sampleDue = true;
    if (m_measuring.request())
        measureInBackground();
}

void DiskAnalyticsViewModel::remeasure()
{
    if (m_measuring.request())
        measureInBackground();
}

// Runs on a worker: it touches no member and gets the service by pointer. Only a sampled measure
// reads the growth history and records a new sample.
DiskAnalyticsViewModel::Measured DiskAnalyticsViewModel::measure(const VMDiskAnalyticsService *service, const VMBundle &bundle, bool sample)
{
    Measured measured {service->breakdown(bundle), std::nullopt, service->hostAvailableCapacityBytes(bundle.bundleURL)};
    if (sample) {
        // A checked read: the file lies in a bundle that may come from anywhere.
        measured.growthHistory = service->growthHistory(bundle.bundleURL);
        service->recordGrowth(bundle.bundleURL);
    }
    return measured;
}

QCoro::Task<> DiskAnalyticsViewModel::measureInBackground()
{
    // The view model may be destroyed while the worker runs; every resume checks this pointer
    // before any member is touched.
    const QPointer<DiskAnalyticsViewModel> self(this);
    do {
        const std::optional<VMBundle> bundle = m_pane.bundle();
        // Clearing the flag here lets a refresh that comes during this pass set it again for the
        // next one.
        const bool sample = std::exchange(m_sampleDue, false);
        std::optional<Measured> measured;
        if (bundle) {
            std::optional<QString> failure;
            try {
                measured = co_await BackgroundWork::run(&DiskAnalyticsViewModel::measure, &m_service, *bundle, sample);
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            } catch (...) {
                failure = QStringLiteral("The disk use could not be measured.");
            }
            if (!self)
                co_return;
            if (failure)
                report(*bundle, *failure);
        }
        const std::optional<VMBundle> &shown = m_pane.bundle();
        // Compares the bundle folders, where none equals none. When the pane moved to another VM
        // meanwhile, the result is dropped and one more pass is asked for, keeping a sample still
        // owed.
        if ((shown ? std::optional(shown->bundleURL) : std::nullopt) != (bundle ? std::optional(bundle->bundleURL) : std::nullopt)) {
            // Measured for a folder the pane no longer shows: dropped, and the one shown is measured.
            m_sampleDue = m_sampleDue || sample;
            m_measuring.request();
            continue;
        }
        // With no bundle shown, the figures and the room left are cleared and published as gone.
        if (!bundle) {
            m_analytics.reset();
            m_hostAvailable.reset();
            Q_EMIT analyticsChanged();
            continue;
        }
        // After a failed measure the figures stay as they were; the failure was already reported.
        if (!measured)
            continue;
        m_hostAvailable = measured->hostAvailable;
        // A sampled measure always publishes, so its new time of measure shows; otherwise equal
        // figures are not emitted again.
        const bool same = m_analytics && sameFigures(measured->analytics, *m_analytics);
        if (sample || !same) {
            m_analytics = measured->analytics;
            Q_EMIT analyticsChanged();
        }
        if (measured->growthHistory) {
            m_growthHistory = *measured->growthHistory;
            Q_EMIT growthHistoryChanged();
        }
    } while (m_measuring.finish());
}

QList<ReclaimRecommendation> DiskAnalyticsViewModel::recommendations() const
{
    return m_analytics ? m_analytics->recommendations() : QList<ReclaimRecommendation>();
}

// None without a bundle or before the first measure has found the room left.
std::optional<double> DiskAnalyticsViewModel::estimatedDaysUntilHostFull() const
{
    // From the published history, so the estimate agrees with the growth shown beside it.
    // The room left was measured on a worker with the figures: a look at the volume waits on a slow disk.
    return m_pane.bundle() && m_hostAvailable ? m_growthHistory.estimatedDaysUntilHostFull(*m_hostAvailable) : std::nullopt;
}

QCoro::Task<> DiskAnalyticsViewModel::reclaim(ReclaimAction action)
{
    // No ticket when a reclaim of this bundle is already in flight; this call then does nothing.
    const std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(m_pane.bundleID(), u"reclaim");
    if (!ticket)
        co_return;
    const CountedOperation reclaiming(*this, &DiskAnalyticsViewModel::m_reclaims, &DiskAnalyticsViewModel::setReclaims);
    const VMDetailsViewModel::BusyFrame frame(m_pane);
    if (!m_pane.bundle())
        co_return;
    const QPointer<DiskAnalyticsViewModel> self(this);
    // Kept in a local before the await, so the catch can still log after the view model is
    // destroyed.
    const LoggingService &logging = m_logging;
    try {
        co_await m_operations.reclaim(m_pane.bundleID(), action);
        if (!self || !frame.model())
            co_return;
        // Measures again with a growth sample, since the reclaim changed the bundle's size.
        refresh();
        m_pane.refreshDiskUsage();
        // Reclaiming the snapshot history removes the timeline with it.
        m_timeline.refresh();
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        logging.log(text, QStringLiteral("Details"));
        if (self)
            Q_EMIT failed(text);
    }
}

void DiskAnalyticsViewModel::report(const VMBundle &bundle, const QString &failure)
{
    // Names the VM in the log; the banner gets only the failure text.
    m_logging.log(QStringLiteral("Could not measure the disk use of %1: %2").arg(bundle.metadata.name, failure), QStringLiteral("Details"));
    Q_EMIT failed(failure);
}
