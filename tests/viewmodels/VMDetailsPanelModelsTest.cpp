// SPDX-License-Identifier: MIT
// The view models of the details pane's snapshot, disk and update panels, over the pane's view model as the
// application builds them together: what each action refreshes, one snapshot operation at a time, and
// failures reported for the pane's banner.
#include "VMDetailsPaneModels.h"
#include "GuiThreadDiskFailure.h"
#include "BusyThreadPool.h"
#include "FromEventLoop.h"
#include "SizeText.h"
#include "TestFiles.h"
#include "VMSettingsForm.h"
#include "ViewModelTestFixture.h"
#include "WorkerPool.h"
#include "WriteStepThreads.h"

#include <QSignalSpy>

#include <sys/stat.h>

namespace {

using namespace CoordinatorTesting;

// Fixture that opens one details pane at a time and gathers the failed signals of its snapshot,
// disk and update panels. m_readsChecked is declared before m_pane, so it is destroyed after the
// pane and the pane's teardown also runs under its check.
class VMDetailsPanelModelsTest : public ViewModelTest
{
protected:
    /// What these tests drive reads the disk on workers only.
    const GuiThreadDiskFailure::ReadsChecked m_readsChecked;

protected:
    /// A new pane's view models for the VM; the panels' failures are collected in `m_failures`.
    VMDetailsPaneModels &pane(const QUuid &id)
    {
        // The old pane goes before the new one is made, so two panes never live together and the
        // old panels' connections to the collector vanish with their senders.
        m_pane.reset();
        m_pane = makeDetailsPane(id);
        // Failures from an earlier pane are dropped, so each pane's list starts empty.
        m_failures.clear();
        // The lambda captures the fixture, not the pane, so the three panels append to the same
        // list in the order they emit.
        const auto collect = [this](const QString &message) { m_failures << message; };
        QObject::connect(m_pane->snapshotTimeline.get(), &SnapshotTimelineViewModel::failed, collect);
        QObject::connect(m_pane->diskAnalytics.get(), &DiskAnalyticsViewModel::failed, collect);
        QObject::connect(m_pane->updates.get(), &MacOSUpdateViewModel::failed, collect);
        return *m_pane;
    }

    // Messages of the panels' failed signals in emission order, cleared by pane() and by tests
    // between steps.
    QStringList m_failures;
    // Empty until pane() is first called; optional so that a pane can be destroyed and rebuilt in
    // place.
    std::optional<VMDetailsPaneModels> m_pane;
};

// The snapshot made here is the one renamed, restored and finally reclaimed below, so every later
// step depends on it.
TEST_F(VMDetailsPanelModelsTest, SnapshotsAndReclaimRefreshWhatTheyChanged)
{
    const VMBundle bundle = installedBundle();
    VMDetailsPaneModels &models = pane(bundle.id());
    SnapshotTimelineViewModel &timeline = *models.snapshotTimeline;
    DiskAnalyticsViewModel &disk = *models.diskAnalytics;
    waitForOutcome(timeline.createSnapshot(QStringLiteral("Base"), QString())).get();
    ASSERT_EQ(timeline.timeline().snapshots.size(), 1);
    const QUuid base = timeline.timeline().snapshots.first().id;
    // The rename is started from inside the event loop, as a press would start it, and only its
    // outcome is awaited here.
    outcomeFromEventLoop([&] { return timeline.renameSnapshot(base, QStringLiteral("Clean install")); }).get();
    // The timeline is read again on a worker.
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return timeline.timeline().snapshots.first().name == QStringLiteral("Clean install"); }));

    // A stale banner is planted first, so the test can see that starting the restore clears it.
    models.details->setErrorMessage(QStringLiteral("an old failure"));
    // A fresh random id matches no snapshot, so the restore is refused and exactly one failure is
    // reported.
    waitForOutcome(timeline.restoreSnapshot(QUuid::createUuid())).get();
    EXPECT_EQ(m_failures, QStringList { refused("The selected snapshot could not be found.") });
    EXPECT_EQ(models.details->errorMessage(), std::nullopt) << "the busy frame cleared the banner when the restore began";
    // The refusal is also written to the application log under the pane's tag.
    EXPECT_TRUE(appLog().contains(QStringLiteral("[Details] ") + refused("The selected snapshot could not be found.")));
    // Cleared so that the checks after the real restore see only its own failures.
    m_failures.clear();
    QSignalSpy republished(models.details.get(), &VMDetailsViewModel::bundleChanged);
    QSignalSpy measured(models.details.get(), &VMDetailsViewModel::diskUsageChanged);
    waitForOutcome(timeline.restoreSnapshot(base)).get();
    EXPECT_TRUE(m_failures.isEmpty());
    // Shown by the restore itself, and again once the store's list arrives while the timeline is read.
    EXPECT_GE(republished.count(), 1) << "the restored bundle is shown at once";
    // Disk usage is measured after the restore, so the measured spy is read only once the figures
    // have settled.
    settleFigures(*models.details);
    EXPECT_GE(measured.count(), 1);

    // Recommendations need finished analytics, so they are settled before the reclaim is pressed.
    settleDiskAnalytics(disk);
    EXPECT_FALSE(disk.recommendations().isEmpty());
    QSignalSpy reclaiming(&disk, &DiskAnalyticsViewModel::isReclaimingChanged);
    QSignalSpy busy(models.details.get(), &VMDetailsViewModel::isBusyChanged);
    // Deleting snapshots as a reclaim takes the whole snapshot history, so both the snapshot usage
    // and the timeline must end empty.
    waitForOutcome(disk.reclaim(ReclaimAction::deleteSnapshots)).get();
    settleDiskAnalytics(disk);
    EXPECT_TRUE(m_failures.isEmpty());
    EXPECT_EQ(disk.analytics()->snapshotUsageBytes, 0u);
    EXPECT_TRUE(timeline.timeline().snapshots.isEmpty()) << "the timeline went with the history";
    // Two emissions each: the flag turned on when the reclaim began and off when it ended.
    EXPECT_EQ(reclaiming.count(), 2);
    EXPECT_FALSE(disk.isReclaiming());
    EXPECT_EQ(busy.count(), 2) << "the pane was busy while it ran";
}

TEST_F(VMDetailsPanelModelsTest, FinishedActionsSayWhatTheyDidInTheNeutralBanner)
{
    const VMBundle bundle = installedBundle(QStringLiteral("Debian"));
    VMDetailsPaneModels &models = pane(bundle.id());
    VMDetailsViewModel &details = *models.details;
    SnapshotTimelineViewModel &timeline = *models.snapshotTimeline;
    // Turns the banner into one string, "(nothing)" when empty, else prefixed by "news: " for
    // information or "failure: " otherwise, so one EXPECT_EQ checks text and kind together.
    const auto said = [&details]() -> std::string {
        if (!details.errorMessage())
            return "(nothing)";
        return (details.messageKind() == MessageKind::information ? "news: " : "failure: ") + details.errorMessage()->toStdString();
    };

    // Create, restore and delete run in this order because restore and delete need the snapshot
    // created first; each replaces the banner of the one before.
    waitForOutcome(timeline.createSnapshot(QStringLiteral("Base"), QString())).get();
    EXPECT_EQ(said(), "news: Created snapshot “Base”");
    const QUuid base = timeline.timeline().snapshots.first().id;
    waitForOutcome(timeline.restoreSnapshot(base)).get();
    EXPECT_EQ(said(), "news: Restored snapshot “Base”");
    waitForOutcome(timeline.deleteSnapshot(base)).get();
    EXPECT_EQ(said(), "news: Deleted snapshot “Base”");

    // The clone is named after the VM with " Copy" appended, as "Debian Copy" shows.
    waitForOutcome(details.cloneVM()).get();
    EXPECT_EQ(said(), "news: Created Debian Copy");

    // The settings sheet closes on success: the pane tells what was done, and that it counts from the next start.
    VMSettingsForm form(details, m_chooser);
    ASSERT_TRUE(outcomeFromEventLoop([&] { return form.save(); }).get());
    EXPECT_EQ(said(), "news: Saved the settings of Debian. They take effect the next time it starts.");

    // Saving the state needs a running VM, so the VM is started first and the assert stops the
    // test if it did not start.
    waitForOutcome(details.start()).get();
    ASSERT_TRUE(details.isRunning());
    waitForOutcome(details.saveState()).get();
    EXPECT_EQ(said(), "news: Saved the state of Debian");
    // All of these succeeded: none of the panels emitted failed.
    EXPECT_TRUE(m_failures.isEmpty());
}

TEST_F(VMDetailsPanelModelsTest, WhatTheBundleGainsAfterThePaneOpenedIsCountedAsHostSpace)
{
    // The pane of a Linux VM still being made: its installer image arrives before the creation's last write.
    const VMBundle bundle = installedBundle(QStringLiteral("Debian"));
    VMDetailsPaneModels &models = pane(bundle.id());
    // The first measure must finish so that otherBefore is read from real figures.
    settle();
    ASSERT_TRUE(models.diskAnalytics->analytics());
    const quint64 otherBefore = models.diskAnalytics->analytics()->otherBytes;
    // 3 MiB, that is 3 × 1,048,576 = 3,145,728 bytes.
    constexpr quint64 isoBytes = 3 * 1'048'576;
    // The installer image is written inside the bundle directory after the pane opened.
    write(bundle.layout().linuxInstallISOURL(), QByteArray(qsizetype(isoBytes), 'i'));
    // An unrelated edit to the store makes the pane read the bundle again; the image was written
    // before it, so the new measure counts it.
    storeChanged(bundle.id(), [](VMBundle &changed) { changed.metadata.guestOSDisplayName = QStringLiteral("Debian 12"); });
    settleFigures(*models.details);
    settleDiskAnalytics(*models.diskAnalytics);

    // At least the image's size is added; GE because other files of the bundle may have grown too.
    EXPECT_GE(models.diskAnalytics->analytics()->otherBytes, otherBefore + isoBytes);
    const quint64 bundleBytes = [&] {
        // The allowance lets the test read the disk on the GUI thread for this scope only.
        const GuiThreadDiskAllowance check("the test measures the bundle itself");
        return VMDiskAnalyticsService::allocatedSize(bundle.bundleURL);
    }();
    EXPECT_GE(bundleBytes, isoBytes);
    // The text must match the allocated size of the whole bundle, which includes the 3 MiB image.
    EXPECT_EQ(models.details->hostAllocationText(), SizeText::bytes(bundleBytes)) << "the whole bundle, not only its blank disk";
}

TEST_F(VMDetailsPanelModelsTest, SettingsSnapshotsAndSavedStatesAreWrittenOffTheGUIThread)
{
    const VMBundle bundle = installedBundle(QStringLiteral("Debian"));
    VMDetailsPaneModels &models = pane(bundle.id());
    VMDetailsViewModel &details = *models.details;
    SnapshotTimelineViewModel &timeline = *models.snapshotTimeline;
    VMSettingsForm form(details, m_chooser);
    const auto nothing = [] {};
    // Each row has a before step, run outside the recording scope so its writes are not counted,
    // and the run step whose writes are checked.
    const struct {
        const char *action;
        std::function<void()> before;
        std::function<void()> run;
    } actions[] = {
        {"save settings", nothing, [&] { EXPECT_TRUE(waitForOutcome(form.save()).get()); }},
        {"take a snapshot", nothing, [&] { waitForOutcome(timeline.createSnapshot(QStringLiteral("Base"), QString())).get(); }},
        {"restore a snapshot", nothing, [&] { waitForOutcome(timeline.restoreSnapshot(timeline.timeline().snapshots.first().id)).get(); }},
        {"save the state", [&] { waitForOutcome(details.start()).get(); }, [&] { waitForOutcome(details.saveState()).get(); }},
    };
    // Row order matters: restore reads the snapshot taken by the row before, and save the state
    // needs the start done in its own before step.
    for (const auto &[action, before, run] : actions) {
        SCOPED_TRACE(action);
        before();
        // Settled before the scope opens, so writes left pending by earlier steps are not
        // attributed to this action.
        settleFigures(details);
        {
            // While in scope, it records the thread of every write step: at least one step must
            // happen and none may be on the GUI thread.
            const WriteStepThreads steps;
            run();
            settleFigures(details);
            EXPECT_GT(steps.count(), 0);
            EXPECT_EQ(steps.onGUIThread(), QStringList());
        }
        // A banner is allowed only if it is information; a failure banner fails the row.
        EXPECT_TRUE(!details.errorMessage() || details.messageKind() == MessageKind::information) << details.errorMessage()->toStdString();
        EXPECT_TRUE(m_failures.isEmpty()) << m_failures.join(u'\n').toStdString();
    }
    // The last row left a saved state in the store's record of the VM.
    EXPECT_TRUE(store().bundle(bundle.id())->metadata.hasSavedState);
}

TEST_F(VMDetailsPanelModelsTest, RestoreIsOfferedOffWithItsReasonWhileTheVMRunsAndOnAgainOnceItStops)
{
    const VMBundle bundle = installedBundle();
    VMDetailsPaneModels &models = pane(bundle.id());
    SnapshotTimelineViewModel &timeline = *models.snapshotTimeline;
    waitForOutcome(timeline.createSnapshot(QStringLiteral("Base"), QString())).get();
    ASSERT_EQ(timeline.restoreOffReason(), std::nullopt) << "a stopped VM restores";
    // Cleared at each step so that every step must notify the panel again.
    QSignalSpy told(&timeline, &SnapshotTimelineViewModel::restoreOffReasonChanged);

    const QString stopFirst = QStringLiteral("Stop the virtual machine before restoring a snapshot.");
    // For each run state the reason expected afterwards: stop-first while started or paused, none
    // once stopped.
    const struct {
        const char *step;
        std::function<QCoro::Task<>()> action;
        std::optional<QString> reason;
    } steps[] = {
        {"started", [&] { return models.details->start(); }, stopFirst},
        {"paused", [&] { return models.details->pause(); }, stopFirst},
        {"stopped", [&] { return models.details->stop(); }, std::nullopt},
    };
    for (const auto &[step, action, reason] : steps) {
        SCOPED_TRACE(step);
        told.clear();
        outcomeFromEventLoop(action).get();
        // The state change reaches the panel through the event loop, so it is settled before the
        // reason is read.
        settle();
        EXPECT_GT(told.count(), 0) << "the panel was not told that the reason may have changed";
        EXPECT_EQ(timeline.restoreOffReason(), reason);
        // What is offered is what a press gets: an offered restore is carried out, one offered off is refused alike.
        EXPECT_EQ(timeline.mayRestore(), !reason);
    }
    // Started and paused are the two steps that carry a reason, and the expected list holds the
    // same refusal once for each.
    EXPECT_EQ(m_failures, QStringList(2, refused("Stop the virtual machine before restoring a snapshot.")));
}

TEST_F(VMDetailsPanelModelsTest, OneSnapshotOperationAtATimeAndTheFlagSaysSo)
{
    const VMBundle bundle = installedBundle();
    VMDetailsPaneModels &models = pane(bundle.id());
    SnapshotTimelineViewModel &timeline = *models.snapshotTimeline;
    // Both spies count changes of the operation flag, one on the timeline and one as the update
    // panel sees it.
    QSignalSpy flag(&timeline, &SnapshotTimelineViewModel::isOperationRunningChanged);
    QSignalSpy updateFlag(models.updates.get(), &MacOSUpdateViewModel::isSnapshotOperationRunningChanged);
    // The first copy is held back until the other presses are in: a free worker could finish it before createSnapshot() returns.
    BusyThreadPool pool;
    // The task is kept and not awaited, so the first create stays running while the other presses
    // arrive.
    QCoro::Task<> first = timeline.createSnapshot(QStringLiteral("First"), QString());
    ASSERT_TRUE(timeline.isOperationRunning());
    EXPECT_TRUE(models.updates->isSnapshotOperationRunning()) << "the update panel waits for it too";
    EXPECT_TRUE(models.details->isBusy());
    // Each of these three presses arrives while First runs; none may start, so the pre-update
    // snapshot gives no guidance.
    waitForOutcome(timeline.createSnapshot(QStringLiteral("Second"), QString())).get();
    waitForOutcome(timeline.deleteSnapshot(QUuid::createUuid())).get();
    EXPECT_EQ(waitForOutcome(models.updates->createPreUpdateSnapshot(VMMacOSUpdateStrategy::snapshotThenUpdate)).get(), std::nullopt);
    EXPECT_TRUE(timeline.isOperationRunning()) << "the ignored presses leave the running one flagged";
    // Releasing the pool lets the held copy of First proceed to its end.
    pool.release();
    waitForOutcome(std::move(first)).get();
    EXPECT_FALSE(timeline.isOperationRunning());
    EXPECT_FALSE(models.details->isBusy());
    // Exactly two changes per flag, on when First began and off when it ended; an ignored press
    // that toggled the flag would add more.
    EXPECT_EQ(flag.count(), 2);
    EXPECT_EQ(updateFlag.count(), 2);
    // Only First was made; the second create was ignored.
    ASSERT_EQ(timeline.timeline().snapshots.size(), 1);
    EXPECT_EQ(timeline.timeline().snapshots.first().name, QStringLiteral("First"));
    EXPECT_TRUE(m_failures.isEmpty());
}

TEST_F(VMDetailsPanelModelsTest, AGrowthHistoryThatIsAFIFONeverHangsThePane)
{
    const VMBundle bundle = installedBundle();
    // The growth history file lives directly inside the bundle directory.
    const QString history = bundle.bundleURL + QStringLiteral("/DiskGrowthHistory.json");
    // Opening a FIFO for reading blocks until a writer opens it, so pane() returning at all shows
    // the history was not opened that way.
    ASSERT_EQ(::mkfifo(QFile::encodeName(history).constData(), 0600), 0);
    DiskAnalyticsViewModel &disk = *pane(bundle.id()).diskAnalytics;
    // The unreadable history yields no samples, yet the analytics are still measured.
    EXPECT_TRUE(disk.growthHistory().samples.isEmpty());
    EXPECT_TRUE(disk.analytics());
}

TEST_F(VMDetailsPanelModelsTest, RefreshMeasuresTheDiskAnalyticsAgain)
{
    const VMBundle bundle = installedBundle();
    VMDetailsPaneModels &models = pane(bundle.id());
    DiskAnalyticsViewModel &disk = *models.diskAnalytics;
    ASSERT_TRUE(disk.analytics());
    // The log figure before the new file is written is the base the later check adds 1 MiB to.
    const quint64 logsBefore = disk.analytics()->logBytes;
    EXPECT_TRUE(disk.growthHistory().samples.isEmpty());

    // 1 << 20 is 1,048,576 bytes of log written after the first measure.
    write(bundle.layout().logsDirectoryURL() + QStringLiteral("/big.log"), QByteArray(1 << 20, 'l'));
    QSignalSpy analytics(&disk, &DiskAnalyticsViewModel::analyticsChanged);
    // Reloading the details view model is what makes the disk analytics measure again.
    waitForOutcome(models.details->reload()).get();
    settleDiskAnalytics(disk);
    EXPECT_GE(analytics.count(), 1);
    ASSERT_TRUE(disk.analytics());
    EXPECT_GE(disk.analytics()->logBytes, logsBefore + (1 << 20));
    // Empty right after opening, the history holds one sample once measures settle, and the reload
    // did not add a second.
    EXPECT_EQ(disk.growthHistory().samples.size(), 1) << "the sample taken when the pane opened";
}

TEST_F(VMDetailsPanelModelsTest, TheDiskFiguresArePendingOnlyUntilTheFirstMeasureBringsThem)
{
    const VMBundle bundle = installedBundle();
    VMDetailsPaneModels &models = pane(bundle.id());
    // The measure runs on a worker and reports through the event loop: a new model has no figures yet, and they are on their way.
    const std::unique_ptr<DiskAnalyticsViewModel> disk = makeDiskAnalytics(*models.details, *models.snapshotTimeline);
    EXPECT_FALSE(disk->analytics());
    EXPECT_TRUE(disk->areFiguresPending());
    settleDiskAnalytics(*disk);
    ASSERT_TRUE(disk->analytics());
    EXPECT_FALSE(disk->areFiguresPending());

    // Measured again, the figures shown stay until the new ones arrive.
    disk->refresh();
    EXPECT_TRUE(disk->isMeasuring());
    EXPECT_FALSE(disk->areFiguresPending());
    // Settled so that the measure ends before the model is destroyed.
    settleDiskAnalytics(*disk);
}

TEST_F(VMDetailsPanelModelsTest, WhatThePaneShowsIsReadOnWorkersWhenItOpensWhenTheStoreChangesAndOnRefresh)
{
    const VMBundle bundle = installedBundle();
    // The snapshot is made through the operations directly, before the pane exists, so the pane's
    // first read must find it.
    waitForOutcome(m_operations.createSnapshot(bundle.id(), QStringLiteral("Base"), QString(), false)).get();
    // Opened by a click, told of each change of the store by the event loop, refreshed by a click: every read is a worker's.
    runFromEventLoop([&] { pane(bundle.id()); });
    VMDetailsPaneModels &models = *m_pane;
    storeChanged(bundle.id(), [](VMBundle &changed) { changed.metadata.guestOSDisplayName = QStringLiteral("Debian 12"); });
    // Both refreshes are pressed from the event loop, as clicks would press them.
    runFromEventLoop([&] {
        models.details->refreshDiskUsage();
        models.snapshotTimeline->refresh();
    });
    settleFigures(*models.details);
    // The timeline is read on a worker, so the test waits for its list to arrive.
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return models.snapshotTimeline->timeline().snapshots.size() == 1; }));
    EXPECT_EQ(models.details->bundle()->metadata.guestOSDisplayName, QStringLiteral("Debian 12"));
    ASSERT_TRUE(models.details->diskUsage());
    // The logical size is the 32 GiB disk the installed bundle was given.
    EXPECT_EQ(models.details->diskUsage()->logicalSizeBytes, 32 * gibibyte);
    ASSERT_EQ(models.snapshotTimeline->timeline().snapshots.size(), 1);
    EXPECT_EQ(models.snapshotTimeline->timeline().snapshots.first().name, QStringLiteral("Base"));
    EXPECT_TRUE(m_failures.isEmpty()) << m_failures.join(u'\n').toStdString();
}

TEST_F(VMDetailsPanelModelsTest, ARemovedVMLeavesItsTimeline)
{
    const VMBundle bundle = installedBundle();
    VMDetailsPaneModels &models = pane(bundle.id());
    waitForOutcome(models.snapshotTimeline->createSnapshot(QStringLiteral("Kept"), QString())).get();
    ASSERT_TRUE(m_failures.isEmpty());
    ASSERT_EQ(models.snapshotTimeline->timeline().snapshots.size(), 1);

    // The VM is removed from the store behind the pane's back.
    deleteElsewhere(bundle.id());
    settle();
    EXPECT_FALSE(models.details->bundle());
    // The timeline keeps the list it last read instead of clearing it.
    EXPECT_EQ(models.snapshotTimeline->timeline().snapshots.size(), 1);
}

TEST_F(VMDetailsPanelModelsTest, APreUpdateSnapshotOfARunningVMPausesItAndAFailedCheckSaysWhy)
{
    const VMBundle bundle = installedBundle();
    VMDetailsPaneModels &models = pane(bundle.id());
    VMDetailsViewModel &details = *models.details;
    MacOSUpdateViewModel &updates = *models.updates;
    waitForOutcome(details.start()).get();
    EXPECT_EQ(updates.guestOSType(), bundle.metadata.guestOSType);
    EXPECT_TRUE(updates.isVMActive());
    // A pre-update snapshot of an active VM returns guidance to show the user.
    const std::optional<QString> guidance
        = waitForOutcome(updates.createPreUpdateSnapshot(VMMacOSUpdateStrategy::snapshotThenUpdate)).get();
    ASSERT_TRUE(guidance);
    const VMSnapshotTimeline &timeline = models.snapshotTimeline->timeline();
    EXPECT_EQ(timeline.snapshots.size(), 1);
    EXPECT_TRUE(timeline.snapshots.first().name.startsWith(QStringLiteral("Pre-Update Snapshot (")));
    // The session's machine is the scripted one, whose recorded calls show the order of
    // operations.
    const auto &calls = static_cast<const ScriptedVirtualMachine &>(details.activeConsoleSession()->virtualMachine()).calls();
    // Pause before the copy and resume after it: the snapshot was taken while paused and the VM is
    // running again.
    EXPECT_EQ(calls, (QList<Operation> { Operation::start, Operation::pause, Operation::resume })) << "the copy was made while paused";
    EXPECT_EQ(details.runtimeStateText(), QStringLiteral("Running"));

    // The panel's Prepare hands the same guidance to whoever shows the alert.
    QSignalSpy prepared(&updates, &MacOSUpdateViewModel::updatePrepared);
    waitForOutcome(updates.prepareUpdate(VMMacOSUpdateStrategy::snapshotThenUpdate)).get();
    ASSERT_EQ(prepared.count(), 1);
    EXPECT_EQ(prepared.first().first().toString(), *guidance);
    // Prepare made a second pre-update snapshot.
    EXPECT_EQ(models.snapshotTimeline->timeline().snapshots.size(), 2);

    // A Linux guest whose distribution nothing matches cannot be checked: that is said, never "up to date".
    QSignalSpy answered(&updates, &MacOSUpdateViewModel::updateInfoChanged);
    // The bundle is a Linux guest with no distribution that matches, so the check cannot compare
    // and must fail with its reason.
    waitForOutcome(updates.checkForUpdates()).get();
    // Exactly one update-info change is emitted, even though the check failed.
    EXPECT_EQ(answered.count(), 1);
    EXPECT_EQ(
        updates.updateCheckFailure(), QStringLiteral("No known Linux distribution matches this VM, so there is nothing to compare with."));
    EXPECT_FALSE(updates.isChecking());
    EXPECT_TRUE(m_failures.isEmpty());
}

} // namespace

TEST_F(VMDetailsPanelModelsTest, TheFileDropFollowsTheFirstSharedFolderAndTheNameOfItsVM)
{
    const VMBundle bundle = installedBundle(QStringLiteral("Builder"));
    VMDetailsPaneModels &models = pane(bundle.id());
    FileDropTransferViewModel &drop = *models.fileDrop;
    // Lets the drop model take in the pane's first state before it is read.
    QCoreApplication::processEvents();
    EXPECT_FALSE(drop.acceptsDrops());
    EXPECT_EQ(drop.vmName(), QStringLiteral("Builder"));

    const QString first = root() + QStringLiteral("/First");
    const QString second = root() + QStringLiteral("/Second");
    // One store change renames the VM and adds two shared folders, so both of the drop's inputs
    // change at once.
    storeChanged(bundle.id(), [&](VMBundle &changed) {
        changed.metadata.name = QStringLiteral("Builder 2");
        changed.sharedFolders = {VMSharedFolder{QUuid::createUuid(), QStringLiteral("First"), QUrl::fromLocalFile(first), false, std::nullopt},
                                 VMSharedFolder{QUuid::createUuid(), QStringLiteral("Second"), QUrl::fromLocalFile(second), true, std::nullopt}};
    });
    QCoreApplication::processEvents();
    // The drop follows the first folder in the list.
    EXPECT_EQ(drop.sharedFolder(), std::optional<QString>(first));
    EXPECT_EQ(drop.vmName(), QStringLiteral("Builder 2"));
}

namespace {

TEST_F(VMDetailsPanelModelsTest, AMeasureThatRunsOutOfMemoryBecomesTheBannersMessage)
{
    // A walk of a huge tree that exhausts memory ends as std::bad_alloc; here the measure's clock stands in for it.
    const VMDiskAnalyticsService exhausted(m_disks, m_logging, []() -> QDateTime { throw std::bad_alloc(); });
    const VMBundle bundle = installedBundle();
    VMDetailsPaneModels &models = pane(bundle.id());
    std::unique_ptr<DiskAnalyticsViewModel> disk;
    // Neither building the model nor asking it to refresh may throw on the GUI thread.
    ASSERT_NO_THROW(disk = std::make_unique<DiskAnalyticsViewModel>(*models.details, *models.snapshotTimeline, exhausted, m_operations, m_logging));
    QSignalSpy failed(disk.get(), &DiskAnalyticsViewModel::failed);
    ASSERT_NO_THROW(disk->refresh());
    // The measure runs on a worker: its failure arrives through the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 60000));
    // The banner text is exactly the what() text of std::bad_alloc.
    EXPECT_EQ(failed.first().first().toString(), QString::fromUtf8(std::bad_alloc().what()));
    EXPECT_FALSE(disk->analytics());
    settleDiskAnalytics(*disk);
    EXPECT_FALSE(disk->areFiguresPending()) << "no measure left to bring them";
    // A measure asked for meanwhile may still run on a worker with the service of this test.
    disk.reset();
    // Blocks until the pool's queued work is done, so no worker still uses `exhausted` when it
    // leaves scope.
    WorkerPool::instance()->waitForDone();
}

} // namespace
