// SPDX-License-Identifier: MIT
#include "VMBundleOperations.h"

#include "BusyThreadPool.h"
#include "CoordinatorTestFixture.h"
#include "FileOperations.h"
#include "FromEventLoop.h"
#include "PlatformError.h"
#include "VMBackupService.h"
#include "VMDiskAnalyticsService.h"
#include "VMExportService.h"
#include "VMSnapshotService.h"
#include "WriteSteps.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace CoordinatorTesting;

// The services are declared before m_operations, so C++ builds them first and they already exist
// when VMBundleOperations is built from them.
class VMBundleOperationsTest : public VirtualMachineCoordinatorTest
{
protected:
    /// Starts the VM on the scripted backend; the session runs.
    std::shared_ptr<VirtualMachineSession> started(const VMBundle &bundle)
    {
        // Stays as startFailure leaves it when the start is refused, and the expectation below
        // then fails the test.
        std::shared_ptr<VirtualMachineSession> session;
        // An empty text from startFailure means the start went through.
        EXPECT_EQ(startFailure(bundle.id(), false, &session), QString());
        return session;
    }

    static QList<Operation> callsOf(const VirtualMachineSession &session)
    {
        // The cast holds because sessions in this fixture run on the scripted backend. calls()
        // lists the operations the machine received in order, which lets a test see each pause and
        // resume a snapshot made.
        return static_cast<const ScriptedVirtualMachine &>(session.virtualMachine()).calls();
    }

    QByteArray diskContent(const VMBundle &bundle, qint64 length = 4096) const
    {
        QFile disk(bundle.layout().diskImageURL());
        // Only the first `length` bytes are compared. A disk that cannot be opened gives an empty
        // array, so the comparison fails instead of crashing.
        return disk.open(QIODevice::ReadOnly) ? disk.read(length) : QByteArray();
    }

    void writeDisk(const VMBundle &bundle, const QByteArray &content) const
    {
        QFile disk(bundle.layout().diskImageURL());
        // ReadWrite does not truncate, so the write replaces only the first bytes and the disk
        // keeps its length. The ASSERT ends only this helper, not the test.
        ASSERT_TRUE(disk.open(QIODevice::ReadWrite));
        disk.write(content);
    }

    VMSnapshotService m_snapshots{m_disks, m_logging};
    VMBackupService m_backups{store(), m_access, m_logging};
    VMExportService m_exports{m_logging, store()};
    const VMDiskAnalyticsService m_analytics{m_disks, m_logging};
    // The braced list hands the coordinator, store, runtime and the four services to
    // VMBundleOperations as one set of dependencies.
    VMBundleOperations m_operations{{coordinator(), store(), m_runtime, m_snapshots, m_backups, m_exports, m_analytics}};
};

TEST_F(VMBundleOperationsTest, ASnapshotOfARunningVMIsTakenWhileItIsPausedAndItRunsOnAfterwards)
{
    const VMBundle bundle = installedBundle();
    writeDisk(bundle, QByteArray(4096, 'A'));
    const auto session = started(bundle);

    // The copy waits for the pool, so the snapshot is surely still being taken when its call returns.
    BusyThreadPool busy;
    // An optional, because the task must be made inside the event-loop lambda and awaited later.
    std::optional<QCoro::Task<VMSnapshot>> taking;
    // The call returns with the copy held up by the busy pool, so the snapshot's lease is still
    // taken.
    runFromEventLoop([&] { taking.emplace(m_operations.createSnapshot(bundle.id(), QStringLiteral("Before upgrade"), QString(), false)); });
    // A start tried now must meet the snapshot's lease and be refused with its text.
    EXPECT_EQ(startFailure(bundle.id(), false), refused("A snapshot of this virtual machine is in progress."));
    // Freeing the pool lets the copy run, so the awaited task can end.
    busy.release();
    const VMSnapshot snapshot = outcomeFromEventLoop([&] { return std::move(*taking); }).get();

    // Exactly one pause and one resume wrap the copy, so the VM ran on after the snapshot.
    EXPECT_EQ(callsOf(*session), (QList<Operation>{Operation::start, Operation::pause, Operation::resume}));
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::running);
    EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::running);
    // No operation is left on the VM once the snapshot ends: the lease was given back.
    EXPECT_EQ(coordinator().leases().operation(bundle.id()), std::nullopt);
    // diskRelativePath is resolved against the bundle folder, and the copy must hold the 'A' bytes
    // written before the snapshot.
    QFile copy(bundle.bundleURL + QLatin1Char('/') + snapshot.diskRelativePath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.read(4096), QByteArray(4096, 'A'));
}

TEST_F(VMBundleOperationsTest, APausedVMStaysPausedAndAFailedCopyStillResumesARunningOne)
{
    const VMBundle bundle = installedBundle();
    const auto session = started(bundle);
    // The VM is paused by hand before the snapshot, so the snapshot finds it paused.
    ASSERT_FALSE(outcomeFromEventLoop([&] { return m_runtime.pause(*session); }).failure);
    ASSERT_FALSE(outcomeFromEventLoop([&] { return m_operations.createSnapshot(bundle.id(), QStringLiteral("Paused"), QString(), false); }).failure);
    // No resume follows: the snapshot does not resume a VM it found paused.
    EXPECT_EQ(callsOf(*session), (QList<Operation>{Operation::start, Operation::pause}));
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::paused);

    // Resumed again, so the failing snapshot below finds a running VM.
    ASSERT_FALSE(outcomeFromEventLoop([&] { return m_runtime.resume(*session); }).failure);
    // A file where the snapshots folder belongs makes the copy fail.
    {
        const GuiThreadDiskAllowance setUp("the test puts a file where the snapshots folder belongs");
        // The allowance only spans this scope, and the real folder must be gone before a file can
        // take its name.
        FileOperations::removeItem(bundle.layout().snapshotsDirectoryURL());
    }
    write(bundle.layout().snapshotsDirectoryURL(), QByteArray("not a folder"));
    // The copy cannot go into a plain file, so the snapshot fails.
    EXPECT_TRUE(outcomeFromEventLoop([&] { return m_operations.createSnapshot(bundle.id(), QStringLiteral("Doomed"), QString(), false); }).failure);
    // mid(3) skips start, the manual pause and the manual resume. Even the failed copy paused the
    // VM and then resumed it.
    EXPECT_EQ(callsOf(*session).mid(3), (QList<Operation>{Operation::pause, Operation::resume}));
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::running);
    EXPECT_EQ(coordinator().leases().operation(bundle.id()), std::nullopt);
}

TEST_F(VMBundleOperationsTest, WhatMustNotTouchARunningDiskIsRefusedWhateverTheStoredStateSays)
{
    const VMBundle bundle = installedBundle();
    // Taken while the VM is stopped, so a restore has something to go back to.
    const VMSnapshot snapshot = outcomeFromEventLoop([&] { return m_operations.createSnapshot(bundle.id(), QStringLiteral("Base"), QString(), false); }).get();
    // Later bytes differ from the snapshot's, so a restore that ran would show on the disk.
    writeDisk(bundle, QByteArray(4096, 'B'));
    const QString destination = m_home.path() + QStringLiteral("/Backups");

    // Each refusal text is paired with the operation that must produce it, so one loop checks all
    // five.
    const std::vector<std::pair<const char *, std::function<void()>>> operations{
        {"Stop the virtual machine before restoring a snapshot.",
         [&] { outcomeFromEventLoop([&] { return m_operations.restoreSnapshot(bundle.id(), snapshot.id); }).get(); }},
        {"Stop the virtual machine before creating a bundle backup.", [&] { outcomeFromEventLoop([&] { return m_operations.backup(bundle.id(), destination); }).get(); }},
        {"Stop the VM before exporting.",
         [&] { outcomeFromEventLoop([&] { return m_operations.exportVM(bundle.id(), destination, VMExportFormat::vmBundle, VMExportConfiguration()); }).get(); }},
        {"Stop the virtual machine before reclaiming disk space.", [&] { outcomeFromEventLoop([&] { return m_operations.reclaim(bundle.id(), ReclaimAction::deleteSnapshots); }).get(); }},
        {"Stop the virtual machine before taking a snapshot.",
         [&] { outcomeFromEventLoop([&] { return m_operations.createSnapshot(bundle.id(), QStringLiteral("Live"), QString(), false); }).get(); }},
    };
    // A Windows VM under QEMU has no session, and its stored state is whatever was last written.
    ASSERT_FALSE(outcomeFromEventLoop([&] { return m_qemu.start(bundle); }).failure);
    // The record says stopped while the QEMU machine runs, so a refusal can only come from the
    // machine's own state, not from the stored one.
    storeChanged(bundle.id(), [](VMBundle &changed) { changed.metadata.runtimeState = VMRuntimeState::stopped; });
    for (const auto &[sentence, operation] : operations) {
        SCOPED_TRACE(sentence);
        // failureText gives the text the operation threw, compared with the refusal built from the
        // sentence.
        EXPECT_EQ(failureText(operation), refused(sentence));
    }
    // Still 'B', so no restore or snapshot wrote to the running disk.
    EXPECT_EQ(diskContent(bundle), QByteArray(4096, 'B')) << "the running disk is untouched";
    EXPECT_FALSE(QFileInfo::exists(destination));
    const GuiThreadDiskAllowance check("the test reads the snapshot timeline back");
    // Only the "Base" snapshot remains: the refused snapshot added none.
    EXPECT_EQ(m_snapshots.loadTimeline(bundle).snapshots.size(), 1);
    // A refused operation leaves no lease behind.
    EXPECT_EQ(coordinator().leases().operation(bundle.id()), std::nullopt);
}

TEST_F(VMBundleOperationsTest, ARestoreRecordsTheSavedStateAndDiskSizeItBrought)
{
    const VMBundle bundle = installedBundle();
    const VMSnapshot snapshot = outcomeFromEventLoop([&] { return m_operations.createSnapshot(bundle.id(), QStringLiteral("Base"), QString(), false); }).get();
    // Later the disk grew and a state was saved; both belong to the disk the restore replaces.
    {
        const GuiThreadDiskAllowance setUp("the test grows the disk behind the coordinator");
        // Grows the real file to 48 GiB after the snapshot, so disk and records differ from the
        // snapshot's.
        m_disks.resizeDisk(bundle.layout().diskImageURL(), 48 * gibibyte);
    }
    // The record says 48 GiB and has a saved state, both tied to the disk the restore will
    // replace.
    const VMBundle grown = withSavedState(storeChanged(bundle.id(), [](VMBundle &changed) {
                                              changed.metadata.hardwareProfile.diskSizeBytes = 48 * gibibyte;
                                              changed.metadata.diskSizeBytes = 48 * gibibyte;
                                          }).id());

    ASSERT_FALSE(outcomeFromEventLoop([&] { return m_operations.restoreSnapshot(bundle.id(), snapshot.id); }).failure);
    const VMBundle restored = *store().bundle(bundle.id());
    // The saved state belonged to the replaced disk, so the record drops it, its flag and its
    // file.
    EXPECT_EQ(restored.metadata.savedState, std::nullopt);
    EXPECT_FALSE(restored.metadata.hasSavedState);
    EXPECT_FALSE(QFileInfo::exists(grown.layout().savedStateFileURL()));
    // Both sizes go back to 32 GiB, the size the disk had when the snapshot was taken.
    EXPECT_EQ(restored.metadata.hardwareProfile.diskSizeBytes, 32 * gibibyte);
    EXPECT_EQ(restored.metadata.diskSizeBytes, 32 * gibibyte);
}

TEST_F(VMBundleOperationsTest, AVMWhoseLastRunFailedIsRestoredFromASnapshotOnlyOnceItsMachineHasStopped)
{
    const auto recordFailure = [this](const VMBundle &bundle) {
        storeChanged(bundle.id(), [](VMBundle &changed) { changed.metadata.runtimeState = VMRuntimeState::error; });
    };
    // An empty refusal means the restore must succeed; otherwise it must fail with that text.
    const struct {
        const char *what;
        std::function<void(const VMBundle &)> fail;
        QString refusal;
    } cases[] = {
        {"recorded as failed, no session", recordFailure, {}},
        {"its session failed and the machine stopped",
         [&](const VMBundle &bundle) {
             // A session in error and a failure record, with no machine left running.
             addSession(bundle, VMRuntimeState::error);
             recordFailure(bundle);
         },
         {}},
        {"its session failed while the machine runs on",
         [&](const VMBundle &bundle) {
             // Here the machine starts for real, and the pause below fails while it goes on
             // running.
             const auto session = started(bundle);
             static_cast<ScriptedVirtualMachine &>(session->virtualMachine())
                 .script()
                 .enqueue(Operation::pause, ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("hung"))));
             // The scripted pause failure makes the coordinator's pause fail, which puts the VM in
             // error with its machine still up.
             EXPECT_TRUE(outcomeFromEventLoop([&] { return coordinator().pause(bundle.id()); }).failure);
         },
         refused("Stop the virtual machine before restoring a snapshot.")},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Each case gets a bundle of its own name, so the cases do not share a disk or snapshots.
        const VMBundle bundle = installedBundle(QString::fromUtf8(testCase.what));
        writeDisk(bundle, QByteArray(4096, 'A'));
        const VMSnapshot snapshot = outcomeFromEventLoop([&] { return m_operations.createSnapshot(bundle.id(), QStringLiteral("Good"), QString(), false); }).get();
        // 'A' is in the snapshot and 'B' on the disk, so a restore shows as 'A' again.
        writeDisk(bundle, QByteArray(4096, 'B'));
        testCase.fail(bundle);
        // Every case must reach the error state before the restore is tried.
        ASSERT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::error);

        EXPECT_EQ(failureText([&] { outcomeFromEventLoop([&] { return m_operations.restoreSnapshot(bundle.id(), snapshot.id); }).get(); }), testCase.refusal);
        // A refused restore must leave the running machine's disk as it was.
        if (!testCase.refusal.isEmpty()) {
            EXPECT_EQ(diskContent(bundle), QByteArray(4096, 'B')) << "the disk under the machine is untouched";
            continue;
        }
        // The restore went through: the snapshot's 'A' is back.
        EXPECT_EQ(diskContent(bundle), QByteArray(4096, 'A'));
        // After the restore the error state is cleared, both in effect and in the record, so the
        // VM starts again.
        EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped) << "the restored VM can be started";
        EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::stopped);
        EXPECT_EQ(startFailure(bundle.id(), false), QString());
    }
}

TEST_F(VMBundleOperationsTest, BackupExportAndReclaimOfAStoppedVMHoldTheLeaseUntilTheyEnd)
{
    const VMBundle bundle = installedBundle();
    const QString destination = m_home.path() + QStringLiteral("/Backups");

    // The copy waits for the pool, so the backup is still running when the start is tried.
    BusyThreadPool busy;
    std::optional<QCoro::Task<QString>> backingUp;
    // Started from the event loop while the pool is busy, so the backup holds its lease when the
    // start is tried.
    runFromEventLoop([&] { backingUp.emplace(m_operations.backup(bundle.id(), destination)); });
    // The backup's lease refuses the start with its own text.
    EXPECT_EQ(startFailure(bundle.id(), false), refused("A backup of this virtual machine is in progress."));
    busy.release();
    const QString backup = outcomeFromEventLoop([&] { return std::move(*backingUp); }).get();
    // The returned path is the backup folder, which holds a copy of the disk.
    EXPECT_TRUE(QFileInfo(backup + QStringLiteral("/Disk.img")).isFile());

    VMExportConfiguration configuration;
    // The archive name decides the exported bundle's name, e.g. "Shared" gives ".../Shared.vm".
    configuration.archiveName = QStringLiteral("Shared");
    const QString exported =
        outcomeFromEventLoop([&] { return m_operations.exportVM(bundle.id(), destination, VMExportFormat::vmBundle, configuration); }).get();
    EXPECT_TRUE(exported.endsWith(QStringLiteral("/Shared.vm")));

    // An old log file gives clearLogs something to remove.
    write(bundle.layout().logsDirectoryURL() + QStringLiteral("/old.log"), QByteArray("old"));
    outcomeFromEventLoop([&] { return m_operations.reclaim(bundle.id(), ReclaimAction::clearLogs); }).get();
    EXPECT_FALSE(QFileInfo::exists(bundle.layout().logsDirectoryURL() + QStringLiteral("/old.log")));
    // After the three operations no lease is held and the VM starts.
    EXPECT_EQ(coordinator().leases().operation(bundle.id()), std::nullopt);
    EXPECT_EQ(startFailure(bundle.id(), false), QString());
}

} // namespace

namespace {

/// What a folder holds, at any depth, hidden items included: each item's path, with a digest of a small file's content and a
/// large one's length. The log is left out: the log's writer is not part of the work looked at.
QStringList folderContent(const QString &folder)
{
    // The allowance lets the test read the disk itself for the length of the walk.
    const GuiThreadDiskAllowance check("the test looks at what a folder holds");
    QStringList content;
    // Hidden and system items are included, so staged items whose names start with '.' are seen.
    QDirIterator items(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (items.hasNext()) {
        const QFileInfo item(items.next());
        const QString relative = QDir(folder).relativeFilePath(item.filePath());
        // Entries under Logs/ are skipped, since log writing is not part of the work being
        // checked.
        if (relative.startsWith(QStringLiteral("Logs/")))
            continue;
        QString entry = relative;
        // Small regular files are compared by SHA-256 of their content. Large ones, such as a 32
        // GiB disk, and links to files are compared by length only, e.g. "Disk.img\t34359738368".
        // Folders give a bare path.
        if (item.isFile() && !item.isSymLink() && item.size() < 1024 * 1024) {
            QFile file(item.filePath());
            if (file.open(QIODevice::ReadOnly))
                entry += QLatin1Char('\t') + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        } else if (item.isFile()) {
            entry += QLatin1Char('\t') + QString::number(item.size());
        }
        content << entry;
    }
    // Sorting makes the list independent of the order the iterator walks in.
    content.sort();
    return content;
}

/// The hidden items of such a content: what a write that did not end leaves behind.
QStringList hiddenItems(const QStringList &content)
{
    QStringList hidden;
    for (const QString &entry : content) {
        // The part before the tab is the path. Its components are checked one by one, so "a/.b/c"
        // counts as hidden through ".b".
        const QStringList components = entry.section(QLatin1Char('\t'), 0, 0).split(QLatin1Char('/'));
        const auto isHidden = [](const QString &component) { return component.startsWith(QLatin1Char('.')); };
        if (std::any_of(components.cbegin(), components.cend(), isHidden))
            hidden << entry;
    }
    return hidden;
}

qint64 fileLength(const QString &path)
{
    const GuiThreadDiskAllowance check("the test measures a file");
    // QFileInfo gives 0 for a missing file, so a vanished disk shows as a size mismatch.
    return QFileInfo(path).size();
}

/// What another program does to two VMs' folders while the application works in the first.
enum class FolderChange {
    /// The two folders change places.
    swap,
    /// The first folder is moved away, and a link to the second put in its place.
    linkInPlace,
};

/// Makes the change; answers whether every rename and link took. Any thread.
bool changeFolders(FolderChange change, const QString &first, const QString &second, const QString &firstMoved)
{
    const QByteArray a = QFile::encodeName(first);
    const QByteArray b = QFile::encodeName(second);
    const QByteArray moved = QFile::encodeName(firstMoved);
    if (change == FolderChange::swap)
        return ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0;
    // The first folder is moved to firstMoved, then a symlink to the second takes its old path. &&
    // skips the link if the rename failed.
    return ::rename(a.constData(), moved.constData()) == 0 && ::symlink(b.constData(), a.constData()) == 0;
}

/// Grows the VM's disk as the details pane's Expand does.
QCoro::Task<> grow(VirtualMachineCoordinator &coordinator, QUuid id, quint64 size)
{
    // co_await drops whatever changeDiskCapacity gives, so the action fits the actions'
    // QCoro::Task<> shape.
    co_await coordinator.changeDiskCapacity(id, size);
}

/// Undoes changeFolders().
void undoFolderChange(FolderChange change, const QString &first, const QString &second, const QString &firstMoved)
{
    const GuiThreadDiskAllowance user("the user puts the folders back as they were");
    if (change == FolderChange::swap) {
        // A second exchange swaps the folders back.
        ASSERT_TRUE(changeFolders(change, first, second, firstMoved));
        return;
    }
    // The link goes first, so the moved folder can be renamed back to its own path.
    ASSERT_EQ(::unlink(QFile::encodeName(first).constData()), 0);
    ASSERT_EQ(::rename(QFile::encodeName(firstMoved).constData(), QFile::encodeName(first).constData()), 0);
}

} // namespace

// Another program swaps two VMs' folders, or puts a link to the other's in place of this one's, at each step of the work in
// turn. Whatever the moment, the other VM's folder receives nothing, nothing half done stays behind, the words never say
// that nothing was written when something was, the library is reloaded, and the VM's record of its disk stays true.
TEST_F(VMBundleOperationsTest, AFolderSwappedOrLinkedAtAnyStepOfASnapshotDiskGrowthOrReclaimGetsNothingOfTheOtherVM)
{
    const VMBundle bravo = installedBundle(QStringLiteral("Bravo"));
    const VMBundle charlie = installedBundle(QStringLiteral("Charlie"));
    // Both records start at 32 GiB, so a disk size copied from the wrong VM would show.
    for (const VMBundle &bundle : {bravo, charlie}) {
        storeChanged(bundle.id(), [](VMBundle &changed) {
            changed.metadata.hardwareProfile.diskSizeBytes = 32 * gibibyte;
            changed.metadata.diskSizeBytes = 32 * gibibyte;
        });
    }
    const auto take = [&](const QUuid &id, const QString &name) {
        return outcomeFromEventLoop([&] { return m_operations.createSnapshot(id, name, QString(), false); }).get();
    };
    // Charlie has snapshots too: a write or a removal that went astray would find something of Charlie's to change.
    take(charlie.id(), QStringLiteral("Charlie's"));
    writeDisk(bravo, QByteArray(4096, 'B'));

    // Holds the snapshot the current action's prepare took, since restore, delete and rename each
    // need a fresh one.
    std::optional<VMSnapshot> chosen;
    // Each growth asks for one GiB more than the last one recorded, e.g. 33 GiB on the first run.
    quint64 requested = 32 * gibibyte;
    const struct {
        const char *name;
        std::function<void()> prepare;
        std::function<QCoro::Task<>()> run;
    } actions[] = {
        {"snapshot", [] {},
         [&]() -> QCoro::Task<> { co_await m_operations.createSnapshot(bravo.id(), QStringLiteral("Taken"), QString(), false); }},
        {"restore", [&] { chosen = take(bravo.id(), QStringLiteral("Restored")); },
         [&] { return m_operations.restoreSnapshot(bravo.id(), chosen->id); }},
        {"delete", [&] { chosen = take(bravo.id(), QStringLiteral("Deleted")); },
         [&] { return m_operations.deleteSnapshot(bravo.id(), chosen->id); }},
        {"rename", [&] { chosen = take(bravo.id(), QStringLiteral("Renamed")); },
         [&] { return m_operations.renameSnapshot(bravo.id(), chosen->id, QStringLiteral("Named again")); }},
        {"disk growth", [] {},
         [&] {
             requested += gibibyte;
             return grow(coordinator(), bravo.id(), requested);
         }},
        {"reclaim", [&] { take(bravo.id(), QStringLiteral("Reclaimed")); },
         [&] { return m_operations.reclaim(bravo.id(), ReclaimAction::deleteSnapshots); }},
    };
    for (const FolderChange change : {FolderChange::swap, FolderChange::linkInPlace}) {
        for (const auto &action : actions) {
            // step N makes the change happen at the Nth write step. Steps grow until the work
            // finishes without reaching one.
            int step = 1;
            for (;; ++step) {
                SCOPED_TRACE(testing::Message() << (change == FolderChange::swap ? "swapped" : "linked") << " at step " << step << " of the "
                                                << action.name);
                // Runs on every pass, so each step gets a fresh snapshot to act on.
                action.prepare();
                // Read again each pass, since the reload after an undo may list the folder at a
                // changed path.
                const QString bravoFolder = store().bundle(bravo.id())->bundleURL;
                const QString charlieFolder = store().bundle(charlie.id())->bundleURL;
                // Where each VM's folder is once the change is made.
                const QString bravoNow = change == FolderChange::swap ? charlieFolder : root() + QStringLiteral("/Bravo moved.vm");
                const QString charlieNow = change == FolderChange::swap ? bravoFolder : charlieFolder;
                const QStringList bravoBefore = folderContent(bravoFolder);
                const QStringList charlieBefore = folderContent(charlieFolder);

                // Atomics, because the hook may fire on another thread than the test.
                std::atomic<int> reached = 0;
                std::atomic<bool> changed = false;
                std::atomic<bool> changeTook = false;
                // Every write step counts, and only the step-th one makes the change, once.
                WriteSteps::setHook([&](WriteSteps::Step, const QString &) {
                    if (++reached != step)
                        return;
                    changeTook = changeFolders(change, bravoFolder, charlieFolder, bravoNow);
                    changed = true;
                });
                const TaskOutcome<void> outcome = outcomeFromEventLoop([&] { return action.run(); });
                // Cleared before prepare's own snapshots run, so their steps are not counted as
                // the next pass's.
                WriteSteps::setHook({});
                const QString failure = failureText([&] { outcome.get(); });
                // Fewer write steps than `step`: the work ran whole, which ends the search for
                // this action.
                if (!changed) {
                    // The work has no such step: it ran whole, and the next action is looked at.
                    EXPECT_EQ(failure, QString());
                    break;
                }
                // Every rename and link must have worked, or the checks below would test nothing.
                ASSERT_TRUE(changeTook);

                EXPECT_EQ(folderContent(charlieNow), charlieBefore) << "something of Bravo's went into Charlie's folder";
                const QStringList bravoAfter = folderContent(bravoNow);
                // The hidden items must match what was there before, so anything the work staged
                // is gone.
                EXPECT_EQ(hiddenItems(bravoAfter), hiddenItems(bravoBefore)) << "what the work staged was left behind";
                // A change from outside must be reported with the outside-change text.
                EXPECT_TRUE(failure.contains(QStringLiteral("was changed outside Zovozu VM Lab"))) << failure.toStdString();
                // If Bravo's content changed, the failure text must not also claim that nothing
                // was written.
                if (bravoAfter != bravoBefore)
                    EXPECT_FALSE(failure.contains(QStringLiteral("nothing was written"))) << failure.toStdString();
                // The library was reloaded: Bravo is listed where its folder is now, with a record that tells its disk.
                ASSERT_TRUE(store().bundle(bravo.id()));
                // The reloaded library finds Bravo at its new path, and its record matches the
                // disk file there.
                EXPECT_EQ(store().bundle(bravo.id())->bundleURL, bravoNow);
                EXPECT_EQ(store().bundle(bravo.id())->metadata.diskSizeBytes, quint64(fileLength(bravoNow + QStringLiteral("/Disk.img"))));

                undoFolderChange(change, bravoFolder, charlieFolder, bravoNow);
                reload();
                // After the undo and reload, the next growth starts from the size now recorded.
                requested = store().bundle(bravo.id())->metadata.diskSizeBytes;
            }
            // step > 1 means at least one write step was reached and interrupted.
            EXPECT_GT(step, 1) << action.name << " took no step";
        }
    }
}

// A restore or a disk growth fails at each of its steps in turn, as on a full disk. Whatever the step, the VM is left
// whole, as it was or as the work makes it: its disk with the saved state of that disk or none, the snapshot timeline
// naming as active the snapshot that disk came from, and the VM's record giving the disk's own size, in the list and on
// the disk alike; nothing half written stays behind.
TEST_F(VMBundleOperationsTest, ARestoreOrADiskGrowthThatFailsAtAnyStepLeavesTheDiskAndEveryRecordOfItAgreeing)
{
    const VMBundle bundle = installedBundle();
    const QString disk = bundle.layout().diskImageURL();
    const QString state = bundle.layout().savedStateFileURL();
    // Read from the store each time, since a reload replaces the bundle.
    const auto recordedSize = [&] { return store().bundle(bundle.id())->metadata.diskSizeBytes; };
    const auto take = [&](const QString &name) {
        return outcomeFromEventLoop([&] { return m_operations.createSnapshot(bundle.id(), name, QString(), false); }).get();
    };
    // The snapshot the timeline names as active, read from the bundle as the store now lists it.
    const auto activeSnapshot = [&] {
        const GuiThreadDiskAllowance check("the test reads the timeline back");
        return m_snapshots.loadTimeline(*store().bundle(bundle.id())).activeSnapshotID;
    };
    // The snapshot restored holds the first disk, of 32 GiB, and a state saved with it.
    writeDisk(bundle, QByteArray(4096, '1'));
    withSavedState(storeChanged(bundle.id(), [](VMBundle &changed) {
                       changed.metadata.hardwareProfile.diskSizeBytes = 32 * gibibyte;
                       changed.metadata.diskSizeBytes = 32 * gibibyte;
                   }).id());
    write(state, "state of the first disk");
    // "First" holds the '1' disk of 32 GiB and the state saved with it.
    const VMSnapshot first = take(QStringLiteral("First"));

    // Set on the first restore pass only; later passes reuse that snapshot.
    std::optional<VMSnapshot> current;
    const struct {
        const char *name;
        std::function<void()> prepare;
        std::function<QCoro::Task<>()> run;
    } actions[] = {
        // Since then the disk changed and grew to 40 GiB, a state was saved with it and a snapshot of it taken.
        {"restore",
         [&] {
             // Each pass puts back the second disk, '2' at 40 GiB with its own saved state, so
             // every failed restore starts from the same point.
             writeDisk(bundle, QByteArray(4096, '2'));
             {
                 const GuiThreadDiskAllowance setUp("the test grows the disk behind the coordinator");
                 ASSERT_TRUE(QFile::resize(disk, 40 * gibibyte));
             }
             withSavedState(storeChanged(bundle.id(), [](VMBundle &changed) {
                                changed.metadata.hardwareProfile.diskSizeBytes = 40 * gibibyte;
                                changed.metadata.diskSizeBytes = 40 * gibibyte;
                            }).id());
             write(state, "state of the second disk");
             if (!current) {
                 current = take(QStringLiteral("Second"));
                 return;
             }
             // A restore from the last pass may have made "First" active, so the timeline is
             // pointed at "Second" again.
             const GuiThreadDiskAllowance setUp("the test makes the second snapshot active again");
             VMSnapshotTimeline timeline = m_snapshots.loadTimeline(bundle);
             timeline.activeSnapshotID = current->id;
             m_snapshots.saveTimeline(timeline, bundle);
         },
         [&] { return m_operations.restoreSnapshot(bundle.id(), first.id); }},
        {"disk growth",
         [&] {
             // Each growth pass starts with the saved state discarded.
             outcomeFromEventLoop([&] { return coordinator().discardSavedState(bundle.id()); }).get();
         },
         [&] { return grow(coordinator(), bundle.id(), quint64(fileLength(disk)) + gibibyte); }},
    };
    for (const auto &action : actions) {
        int step = 1;
        for (;; ++step) {
            SCOPED_TRACE(testing::Message() << "failed at step " << step << " of the " << action.name);
            action.prepare();
            const qint64 lengthBefore = fileLength(disk);
            std::atomic<int> reached = 0;
            // Every write step counts, and the step-th one throws ENOSPC as a full disk would.
            WriteSteps::setHook([&](WriteSteps::Step, const QString &path) {
                if (++reached == step)
                    throw PlatformError::posix(ENOSPC, path);
            });
            const TaskOutcome<void> outcome = outcomeFromEventLoop([&] { return action.run(); });
            WriteSteps::setHook({});
            const bool failed = bool(outcome.failure);

            // The first byte tells which disk is in place: '1' is the restored one, '2' the one
            // before.
            const QByteArray content = diskContent(bundle, 1);
            const std::optional<QString> stateNow = QFileInfo::exists(state) ? std::optional(read(state)) : std::nullopt;
            if (std::string_view(action.name) == "restore") {
                // Only one of the two whole disks may be there, never a mix.
                ASSERT_TRUE(content == "1" || content == "2") << content.toStdString();
                const bool restored = content == "1";
                // The size must belong to the same disk: 32 GiB for '1', 40 GiB for '2'.
                EXPECT_EQ(fileLength(disk), qint64((restored ? 32 : 40) * gibibyte));
                EXPECT_EQ(activeSnapshot(), restored ? first.id : current->id) << "the timeline names the snapshot of the other disk";
                // A saved state may be gone, but if it is there it must belong to the disk that is
                // in place.
                if (stateNow)
                    EXPECT_EQ(*stateNow, restored ? QStringLiteral("state of the first disk") : QStringLiteral("state of the second disk"));
                // The record claims a saved state only while its file exists.
                EXPECT_EQ(store().bundle(bundle.id())->metadata.hasSavedState, stateNow.has_value());
            } else {
                // The growth either fully happened or not at all: the old length or one GiB more.
                EXPECT_TRUE(fileLength(disk) == lengthBefore || fileLength(disk) == lengthBefore + qint64(gibibyte)) << fileLength(disk);
            }
            EXPECT_EQ(recordedSize(), quint64(fileLength(disk))) << "the list gives the disk another size";
            // A failed step leaves no hidden staging item in the folder.
            EXPECT_EQ(hiddenItems(folderContent(bundle.bundleURL)), QStringList());
            // What the VM's folder records, read again.
            reload();
            EXPECT_EQ(recordedSize(), quint64(fileLength(disk))) << "the record gives the disk another size";
            // The run succeeded and never reached step `step`, so every step has been made to fail
            // once. E.g. with five steps, step 6 reaches 5 and ends the loop.
            if (!failed && reached < step)
                break;
        }
        // step > 2 means the loop ran past steps 1 and 2, so the work has at least two write
        // steps.
        EXPECT_GT(step, 2) << action.name << " took fewer steps than expected";
    }
}
