// SPDX-License-Identifier: MIT
#pragma once

#include "../runtime/CoordinatorTestFixture.h"
#include "FileChooser.h"
#include "ApplicationResources.h"
#include "EventLoopWait.h"
#include "ExportsInProgress.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "QEMUConsoleViewModel.h"
#include "QEMUEngine.h"
#include "RestoreImageCatalogService.h"
#include "SavedStateStartQuestion.h"
#include "SettingsWriter.h"
#include "VMBackupService.h"
#include "VMBundleOperations.h"
#include "VMCIRunnerService.h"
#include "VMMacOSUpdateService.h"
#include "VMNetworkTopologyService.h"
#include "VMPerformanceMonitorService.h"
#include "VMDetailsPaneModels.h"
#include "VMDiskAnalyticsService.h"
#include "VMExportService.h"
#include "VMSnapshotService.h"
#include "VMConsoleViewModel.h"
#include "VMTemplateService.h"
#include "WorkerPool.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThreadPool>
#include <QTest>

/**
 * Answers every choice with the next scripted path (none: the user cancels)
 * and records what was asked. A choice of several items takes the next
 * scripted list when there is one, else the next path as a chooser of one
 * item would.
 */
class ScriptedFileChooser final : public FileChooser
{
public:
    QCoro::Task<std::optional<QString>> choose(FileChoiceRequest request) override
    {
        requests << request;
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }

    QCoro::Task<QStringList> chooseSeveral(FileChoiceRequest request) override
    {
        if (severalAnswers.isEmpty())
            co_return co_await FileChooser::chooseSeveral(std::move(request));
        requests << request;
        co_return severalAnswers.takeFirst();
    }

    QList<std::optional<QString>> answers;
    QList<QStringList> severalAnswers;
    QList<FileChoiceRequest> requests;
};

/**
 * What `make` builds, built under the test's own set-up allowance: a service that reads its stored file when it is made,
 * as the application makes it before its window shows. Nothing the service does later is covered.
 *
 *     VMNetworkTopologyService m_networks = setUpService([this] { return VMNetworkTopologyService(m_logging); });
 */
template <typename Make>
auto setUpService(Make &&make)
{
    const GuiThreadDiskAllowance setUp("the test makes the services it uses, which read their stored files");
    return make();
}

/// A user who answers the question before a start that discards a saved state with `answer`; what was asked goes into
/// `asked`.
inline SavedStateStartQuestion::Asker answering(SavedStateStartAnswer answer, QList<SavedStateStartQuestion> &asked)
{
    return [answer, &asked](SavedStateStartQuestion question) {
        asked << question;
        return [](SavedStateStartAnswer given) -> QCoro::Task<SavedStateStartAnswer> { co_return given; }(answer);
    };
}

/// The coordinator's world of the runtime tests, with the long bundle operations a view model needs.
class ViewModelTest : public CoordinatorTesting::VirtualMachineCoordinatorTest
{
protected:
    ViewModelTest()
    {
        // What a view model keeps in the settings stays in the temporary home, so no test sees another's.
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, m_home.path() + QStringLiteral("/config"));
        const GuiThreadDiskAllowance startUp("the application reads its settings before its window shows");
        SettingsWriter::load();
    }
    /// A read a details pane left running on a worker uses the services below: they go only once it has ended.
    ~ViewModelTest() override { WorkerPool::instance()->waitForDone(); }

    /// Another screen deletes the VM, as the library's Delete does: started from the event loop, its folder set aside on a worker.
    void deleteElsewhere(const QUuid &id)
    {
        outcomeFromEventLoop([&] { return store().deleteBundleAsync(id); }).get();
    }

    /// The VM's next start fails for `reason`, as its machine says: QEMU's for a Windows VM, the scripted machine's for any other.
    void failNextStart(const VMBundle &bundle, const QString &reason)
    {
        if (bundle.metadata.guestOSType == VMGuestOSType::windows)
            m_qemu.startFailure = reason;
        else
            m_machines.script().enqueue(CoordinatorTesting::Operation::start,
                                        ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::machineUnresponsive, reason)));
    }

    /// Presses Stop at the VM's console, of the kind the application opens for it, and waits for the stop's end.
    void stopAtConsole(const QUuid &id)
    {
        const VMBundle bundle = *store().bundle(id);
        if (bundle.metadata.guestOSType == VMGuestOSType::windows) {
            const QEMUEngine engine(m_logging, QEMUEngineProfile());
            QEMUConsoleViewModel console(bundle, coordinator(), engine, m_logging, {});
            outcomeFromEventLoop([&] { return console.stop(); }).get();
        } else {
            const std::shared_ptr<VirtualMachineSession> session = outcomeFromEventLoop([&] { return coordinator().sessionBuiltOnWorker(id); }).get();
            VMConsoleViewModel console(session, coordinator(), m_runtime, m_logging, {});
            outcomeFromEventLoop([&] { return console.stop(); }).get();
        }
        settle();
    }

    /// Lets queued deliveries (the store's list) arrive.
    static void settle() { QCoreApplication::processEvents(); QCoreApplication::processEvents(); }

    /// Lets the figures the details pane reads on workers (the bundle's space, the guest-tools status) arrive.
    static void settleFigures(const VMDetailsViewModel &details)
    {
        settle();
        EXPECT_TRUE(EventLoopWait::waitUntil([&details] { return !details.isRefreshing(); }));
    }

    /// Waits until the pane's long actions (those of its busy frame, which may end on a worker) have ended, and lets their
    /// news arrive. The limit only ends a test whose action never ends.
    static void waitForActions(const VMDetailsViewModel &details)
    {
        EXPECT_TRUE(EventLoopWait::waitUntil([&details] { return !details.isBusy(); })) << "an action of the pane never ended";
        settle();
    }

    /// Lets the disk panel's figures, measured on a worker, arrive.
    static void settleDiskAnalytics(const DiskAnalyticsViewModel &disk)
    {
        settle();
        EXPECT_TRUE(EventLoopWait::waitUntil([&disk] { return !disk.isMeasuring(); }));
    }

    /// A details view model for the VM on a host of 8 processors and 32 GiB, with its first list and figures delivered.
    std::unique_ptr<VMDetailsViewModel> makeDetails(const QUuid &id, QEMUSetupService *qemuSetup = nullptr)
    {
        const HostCapacity host{8, 32 * CoordinatorTesting::gibibyte};
        auto details = std::make_unique<VMDetailsViewModel>(
            id, VMDetailsViewModel::Services{store(), coordinator(), m_runtime, m_disks, m_automation, m_templates, m_viewer, m_logging, [host] { return host; },
                                             qemuSetup});
        settleFigures(*details);
        return details;
    }

    std::unique_ptr<SnapshotTimelineViewModel> makeTimeline(VMDetailsViewModel &details)
    {
        return std::make_unique<SnapshotTimelineViewModel>(details, SnapshotTimelineViewModel::Services{m_operations, m_snapshots, m_logging});
    }

    std::unique_ptr<DiskAnalyticsViewModel> makeDiskAnalytics(VMDetailsViewModel &details, SnapshotTimelineViewModel &timeline)
    {
        return std::make_unique<DiskAnalyticsViewModel>(details, timeline, m_analytics, m_operations, m_logging);
    }

    /// Every view model of a details pane for the VM, as the application builds them; the export asks `m_chooser`.
    VMDetailsPaneModels makeDetailsPane(const QUuid &id)
    {
        VMDetailsPaneModels models;
        models.details = makeDetails(id);
        models.exportRun = std::make_unique<VMExportRun>(*models.details, VMExportRun::Services{m_operations, store(), m_chooser, m_exportsInProgress}, nullptr);
        models.snapshotTimeline = makeTimeline(*models.details);
        models.performance = std::make_unique<PerformanceDashboardViewModel>(*models.details, m_performance);
        models.diskAnalytics = makeDiskAnalytics(*models.details, *models.snapshotTimeline);
        models.updates = std::make_unique<MacOSUpdateViewModel>(*models.details, *models.snapshotTimeline, m_updates);
        models.fileDrop = std::make_unique<FileDropTransferViewModel>(*models.details);
        models.ciRunner = std::make_unique<CIRunnerViewModel>(m_ciRunner, store(), id, m_logging);
        models.networkTopology = std::make_unique<NetworkTopologyViewModel>(m_networks, store(), m_logging);
        settleDiskAnalytics(*models.diskAnalytics);
        return models;
    }

    /// A new installed, stopped VM with this display and memory.
    VMBundle vmWithDisplay(qint64 width, qint64 height, qint64 pixelsPerInch, quint64 memoryBytes)
    {
        return storeChanged(installedBundle(QStringLiteral("VM %1").arg(++m_bundlesMade)).id(), [&](VMBundle &bundle) {
            VMHardwareProfile &profile = bundle.metadata.hardwareProfile;
            profile.displayWidth = width;
            profile.displayHeight = height;
            profile.displayPixelsPerInch = pixelsPerInch;
            profile.memorySizeBytes = memoryBytes;
            bundle.metadata.memorySizeBytes = memoryBytes;
        });
    }

    VMSnapshotService m_snapshots{m_disks, m_logging};
    VMBackupService m_backups{store(), m_access, m_logging};
    VMExportService m_exports{m_logging, store()};
    ExportsInProgress m_exportsInProgress{m_exports};
    const VMDiskAnalyticsService m_analytics{m_disks, m_logging};
    VMBundleOperations m_operations{{coordinator(), store(), m_runtime, m_snapshots, m_backups, m_exports, m_analytics}};
    /// The one path by which snapshots of a running VM are taken.
    VMMacOSUpdateService::SnapshotMaker m_snapshotMaker = [this](QUuid id, QString name, QString notes, bool isAuto) {
        return m_operations.createSnapshot(id, std::move(name), std::move(notes), isAuto);
    };
    // Nothing here has a QEMU process to measure, and no catalog is reachable.
    VMPerformanceMonitorService m_performance{[](const QUuid &) { return std::optional<qint64>(); }};
    RestoreImageCatalogService m_catalog{m_logging, QUrl(QStringLiteral("https://127.0.0.1:9/catalog.json")), ApplicationResources(std::nullopt)};
    VMMacOSUpdateService m_updates{m_catalog, m_snapshotMaker, m_logging};
    VMCIRunnerService m_ciRunner = setUpService(
        [this] { return VMCIRunnerService(m_logging, [this](const QUuid &id) { return coordinator().effectiveRuntimeState(id); }, m_snapshotMaker); });
    VMNetworkTopologyService m_networks = setUpService([this] { return VMNetworkTopologyService(m_logging); });
    VMTemplateService m_templates = setUpService([this] { return VMTemplateService(m_logging); });
    ScriptedFileChooser m_chooser;
    int m_bundlesMade = 0;
};
