// SPDX-License-Identifier: MIT
#include "DetailsPanelWiring.h"

#include "DiskAnalyticsViewModel.h"
#include "MacOSUpdateView.h"
#include "MacOSUpdateViewModel.h"
#include "NetworkTopologyViewModel.h"
#include "PerformanceDashboardView.h"
#include "PerformanceDashboardViewModel.h"
#include "SmartDiskAnalyticsView.h"
#include "SnapshotTimelineView.h"
#include "SnapshotTimelineViewModel.h"

#include "VMNetworkTopologyView.h"
#include "ViewCommand.h"
#include <QPointer>

namespace {

/// The report of a command started from a panel: what escapes it leaves through the model's failed(), for the pane's banner.
template <typename Model> ViewCommand::FailureReport failedOf(Model &model)
{
    // The returned report holds `model` by reference, so it must not be called after the model is
    // gone; a failure is emitted as the model's own failed() signal.
    return [&model](const QString &message) { Q_EMIT model.failed(message); };
}

} // namespace

// Each refresh lambda answers one change signal. All three run once straight away, so the panel
// shows the current state before any signal fires.
void DetailsPanelWiring::bind(SnapshotTimelineView &panel, SnapshotTimelineViewModel &model)
{
    auto refresh = [&panel, &model] { panel.setTimeline(model.timeline()); };
    auto refreshRunning = [&panel, &model] { panel.setOperationRunning(model.isOperationRunning()); };
    auto refreshRestore = [&panel, &model] { panel.setRestoreOffReason(model.restoreOffReason()); };
    // The panel is the connection context, so these connections end when the panel is destroyed.
    QObject::connect(&model, &SnapshotTimelineViewModel::timelineChanged, &panel, refresh);
    QObject::connect(&model, &SnapshotTimelineViewModel::isOperationRunningChanged, &panel, refreshRunning);
    QObject::connect(&model, &SnapshotTimelineViewModel::restoreOffReasonChanged, &panel, refreshRestore);
    refresh();
    refreshRunning();
    refreshRestore();
    // The guard holds a QPointer rather than a reference, so if the view model is destroyed the
    // guard returns false instead of touching a dead object.
    panel.setRestoreGuard([model = QPointer<SnapshotTimelineViewModel>(&model)] { return model && model->mayRestore(); });
    // Each request runs the model's command through ViewCommand::start with the model as context,
    // and failures come back through the model's failed().
    QObject::connect(&panel, &SnapshotTimelineView::restoreRequested, &model,
        [&model](const QUuid &id) { ViewCommand::start(model, model.restoreSnapshot(id), failedOf(model)); });
    QObject::connect(&panel, &SnapshotTimelineView::deleteRequested, &model,
        [&model](const QUuid &id) { ViewCommand::start(model, model.deleteSnapshot(id), failedOf(model)); });
    QObject::connect(&panel, &SnapshotTimelineView::createRequested, &model, [&model](const QString &name, const QString &notes) {
        ViewCommand::start(model, model.createSnapshot(name, notes), failedOf(model));
    });
    QObject::connect(&panel, &SnapshotTimelineView::renameRequested, &model,
        [&model](const QUuid &id, const QString &name) { ViewCommand::start(model, model.renameSnapshot(id, name), failedOf(model)); });
}

// A single refresh pushes the name, history and last-run note together, so any of the three
// signals below resends all three.
void DetailsPanelWiring::bind(PerformanceDashboardView &panel, PerformanceDashboardViewModel &model)
{
    auto refresh = [&panel, &model] {
        panel.setVMName(model.vmName());
        panel.setHistory(model.history());
        panel.setLastRunNote(model.lastRunNote());
    };
    QObject::connect(&model, &PerformanceDashboardViewModel::historyChanged, &panel, refresh);
    QObject::connect(&model, &PerformanceDashboardViewModel::vmNameChanged, &panel, refresh);
    QObject::connect(&model, &PerformanceDashboardViewModel::isMonitoringChanged, &panel, refresh);
    refresh();
}

// The panel is hidden while there are no analytics. Recommendations and growth are still pushed
// while it is hidden, so they are current when it reappears.
void DetailsPanelWiring::bind(SmartDiskAnalyticsView &panel, DiskAnalyticsViewModel &model)
{
    auto refresh = [&panel, &model] {
        panel.setVisible(model.analytics().has_value());
        if (model.analytics())
            panel.setAnalytics(*model.analytics());
        panel.setReclaimableItems(model.recommendations());
        panel.setGrowth(model.growthHistory(), model.estimatedDaysUntilHostFull());
    };
    QObject::connect(&model, &DiskAnalyticsViewModel::analyticsChanged, &panel, refresh);
    QObject::connect(&model, &DiskAnalyticsViewModel::growthHistoryChanged, &panel, refresh);
    // The reclaiming state has its own connection, so reclaim progress does not resend the
    // analytics.
    QObject::connect(
        &model, &DiskAnalyticsViewModel::isReclaimingChanged, &panel, [&panel, &model] { panel.setReclaiming(model.isReclaiming()); });
    refresh();
    // refresh() does not set the reclaiming state, so it is pushed here once for the starting
    // state.
    panel.setReclaiming(model.isReclaiming());
    QObject::connect(&panel, &SmartDiskAnalyticsView::reclaimRequested, &model,
        [&model](ReclaimAction action) { ViewCommand::start(model, model.reclaim(action), failedOf(model)); });
}

// Four refreshers, each tied to one model signal, then all run once. For a result, the check
// failure is set before the update info.
void DetailsPanelWiring::bind(MacOSUpdateView &panel, MacOSUpdateViewModel &model)
{
    auto refreshVM = [&panel, &model] {
        panel.setGuestOSType(model.guestOSType());
        panel.setVMRunning(model.isVMActive());
    };
    // Both parts of a result are pushed on updateInfoChanged alone.
    auto refreshResult = [&panel, &model] {
        panel.setCheckFailure(model.updateCheckFailure());
        panel.setUpdateInfo(model.updateInfo());
    };
    auto refreshChecking = [&panel, &model] { panel.setChecking(model.isChecking()); };
    auto refreshRunning = [&panel, &model] { panel.setSnapshotOperationRunning(model.isSnapshotOperationRunning()); };
    QObject::connect(&model, &MacOSUpdateViewModel::vmChanged, &panel, refreshVM);
    QObject::connect(&model, &MacOSUpdateViewModel::updateInfoChanged, &panel, refreshResult);
    QObject::connect(&model, &MacOSUpdateViewModel::isCheckingChanged, &panel, refreshChecking);
    QObject::connect(&model, &MacOSUpdateViewModel::isSnapshotOperationRunningChanged, &panel, refreshRunning);
    refreshVM();
    refreshResult();
    refreshChecking();
    refreshRunning();
    QObject::connect(&panel, &MacOSUpdateView::checkRequested, &model,
        [&model] { ViewCommand::start(model, model.checkForUpdates(), failedOf(model)); });
    QObject::connect(&panel, &MacOSUpdateView::prepareRequested, &model,
        [&model](VMMacOSUpdateStrategy strategy) { ViewCommand::start(model, model.prepareUpdate(strategy), failedOf(model)); });
}

// These signals carry the new lists as arguments, so they connect straight to the panel's setters.
// The initial push sends the VMs before the networks.
void DetailsPanelWiring::bind(VMNetworkTopologyView &panel, NetworkTopologyViewModel &model)
{
    QObject::connect(&model, &NetworkTopologyViewModel::privateNetworksChanged, &panel, &VMNetworkTopologyView::setPrivateNetworks);
    QObject::connect(&model, &NetworkTopologyViewModel::availableVMsChanged, &panel, &VMNetworkTopologyView::setAvailableVMs);
    panel.setAvailableVMs(model.availableVMs());
    panel.setPrivateNetworks(model.privateNetworks());
    // Requests call the model's slots directly rather than through ViewCommand, so no failure
    // report is routed to a banner here.
    QObject::connect(&panel, &VMNetworkTopologyView::createNetworkRequested, &model, &NetworkTopologyViewModel::createNetwork);
    QObject::connect(&panel, &VMNetworkTopologyView::deleteNetworkRequested, &model, &NetworkTopologyViewModel::deleteNetwork);
    QObject::connect(&panel, &VMNetworkTopologyView::addMemberRequested, &model, &NetworkTopologyViewModel::addMember);
    QObject::connect(&panel, &VMNetworkTopologyView::removeMemberRequested, &model, &NetworkTopologyViewModel::removeMember);
}
