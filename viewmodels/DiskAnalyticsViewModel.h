// SPDX-License-Identifier: MIT
#pragma once

#include "ActionsInFlight.h"
#include "CoalescedRefresh.h"
#include "ReclaimAction.h"
#include "ReclaimRecommendation.h"
#include "VMDiskAnalytics.h"
#include "VMDiskGrowthHistory.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <exception>
#include <optional>

class LoggingService;
class SnapshotTimelineViewModel;
class VMBundleOperations;
class VMDetailsViewModel;
class VMDiskAnalyticsService;
struct VMBundle;

/**
 * The state and actions behind the details pane's disk panel: where the
 * pane's VM keeps its bytes, how its disk grew, the clean-ups worth
 * offering and when the host's volume fills at this pace. The figures are
 * measured at construction, after the pane's Refresh and after a reclaim,
 * each of which records a growth sample; they are measured again, without
 * a sample, whenever the pane's bundle or the snapshot timeline changes,
 * and published only when they differ. Measuring walks the whole bundle,
 * what the guest wrote included: it runs on a worker, one measure at a
 * time, the requests made meanwhile folded into one more (CoalescedRefresh);
 * a failure (std::bad_alloc included) leaves the figures as they were, and is
 * logged and emitted through failed(). A reclaim runs in the pane's busy
 * frame, one at a time; its failure is logged ("Details") and emitted
 * through failed() for the pane's banner. Reclaiming the snapshot history
 * has the timeline read again. GUI thread only.
 *
 * @code
 * DiskAnalyticsViewModel disk(details, timeline, analytics, operations);
 * co_await disk.reclaim(ReclaimAction::clearLogs);
 * @endcode
 */
class DiskAnalyticsViewModel final : public QObject
{
    Q_OBJECT

public:
    DiskAnalyticsViewModel(VMDetailsViewModel &pane, SnapshotTimelineViewModel &timeline, const VMDiskAnalyticsService &analytics,
        VMBundleOperations &operations, const LoggingService &logging, QObject *parent = nullptr);

    const std::optional<VMDiskAnalytics> &analytics() const { return m_analytics; }
    const VMDiskGrowthHistory &growthHistory() const { return m_growthHistory; }
    /// The clean-ups worth offering, from the figures shown.
    QList<ReclaimRecommendation> recommendations() const;
    /// Days until the growth seen so far fills the volume that holds the VM; none without growth or a readable volume.
    std::optional<double> estimatedDaysUntilHostFull() const;
    /// Disk space of this VM is being reclaimed.
    bool isReclaiming() const { return m_reclaims > 0; }

    /// Measures the VM's bundle again and records a growth sample, on a worker.
    void refresh();
    /// Whether a measure runs on a worker.
    bool isMeasuring() const { return m_measuring.isRunning(); }
    /// No figures yet, and a measure that brings them runs: the panel, hidden without figures, shows once it ends.
    bool areFiguresPending() const { return !m_analytics && isMeasuring(); }
    QCoro::Task<> reclaim(ReclaimAction action);

Q_SIGNALS:
    void analyticsChanged();
    void growthHistoryChanged();
    void isReclaimingChanged();
    /// A reclaim or a measure failed; `message` is the banner's text.
    void failed(const QString &message);

private:
    void setReclaims(int count);
    /// Measures the bundle again and publishes the figures when they changed.
    void remeasure();
    /// What a worker measured of a bundle, and the growth history when it took a sample.
    struct Measured {
        VMDiskAnalytics analytics;
        std::optional<VMDiskGrowthHistory> growthHistory;
        /// The room left on the bundle's volume.
        quint64 hostAvailable = 0;
    };
    static Measured measure(const VMDiskAnalyticsService *service, const VMBundle &bundle, bool sample);
    /// Measures on a worker until no request is left (m_measuring); figures of another folder than the pane's are dropped.
    QCoro::Task<> measureInBackground();
    /// Logs a failure of the measure ("Details") and emits it through failed() for the pane's banner.
    void report(const VMBundle &bundle, const QString &failure);

    VMDetailsViewModel &m_pane;
    SnapshotTimelineViewModel &m_timeline;
    const VMDiskAnalyticsService &m_service;
    VMBundleOperations &m_operations;
    const LoggingService &m_logging;
    std::optional<VMDiskAnalytics> m_analytics;
    VMDiskGrowthHistory m_growthHistory;
    /// The room left on the volume of the bundle shown, as the last measure found it; none before the first.
    std::optional<quint64> m_hostAvailable;
    int m_reclaims = 0;
    ActionsInFlight m_inFlight;
    CoalescedRefresh m_measuring;
    /// A refresh asked for a growth sample: the next measure takes one and publishes whatever it finds.
    bool m_sampleDue = false;
};
