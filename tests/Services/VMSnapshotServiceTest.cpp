// SPDX-License-Identifier: MIT
#include "TestFiles.h"
#include "TestBundle.h"
#include "VMSnapshotService.h"

#include "DiskImageService.h"
#include "FileMeasurements.h"
#include "FileOperations.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "InterruptedWrite.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "ProtectionMirror.h"
#include "QtPrinters.h"
#include "TaskOutcome.h"
#include "TemporaryHome.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"
#include "WithoutAccessOverride.h"
#include "WrittenLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

using TestFiles::read;
using TestFiles::write;

// The disk is 16 MiB (16,777,216 bytes) long. Only its first few bytes and last three bytes are
// ever written.
constexpr qint64 diskLength = 16 * 1024 * 1024;

class VMSnapshotServiceTest : public ::testing::Test
{
protected:
    VMSnapshotServiceTest()
    {
        // The memory of 8,000,000,000 bytes and the disk of 68,719,476,736 bytes (64 × 2^30) are
        // what the snapshot's hardware summary later reports as 7.45 GB and 64 GB.
        m_bundle = TestBundle(m_home.path() + QStringLiteral("/Dev.vm"))
                       .cpus(4)
                       .memory(8'000'000'000ULL)
                       .disk(68'719'476'736ULL)
                       .guestVersion(QStringLiteral("Debian 12"));
        // The logs folder exists before any service call, because `bundleLog` reads the log file
        // from it.
        QDir().mkpath(layout().logsDirectoryURL());
        writeDisk("disk one");
    }

    VMBundle::Layout layout() const { return m_bundle.layout(); }
    QString inBundle(const QString &relative) const { return m_bundle.bundleURL + QLatin1Char('/') + relative; }
    QString bundleLog() const { return WrittenLog::read(layout().logsDirectoryURL() + QStringLiteral("/duvuzodovevav.log")); }

    /// A sparse disk: `marker` at the start, a hole, and "end" at the end.
    void writeDisk(const QByteArray &marker)
    {
        QFile file(layout().diskImageURL());
        // Truncate drops the previous disk first, so no bytes of an earlier marker survive into
        // the new one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(marker);
        // Seeking to three bytes before `diskLength` and writing "end" sets the file's length to
        // exactly 16 MiB. The range between the marker and the end is never written, so it can
        // stay a hole.
        file.seek(diskLength - 3);
        file.write("end");
    }
    // Every marker the tests write is exactly 8 bytes, so the first 8 bytes tell which disk is in
    // place.
    QByteArray diskMarker() const { return read(layout().diskImageURL()).left(8); }

    QStringList hiddenLeftovers() const
    {
        QStringList found;
        // The bundle folder and the SavedState folder are where the tests expect a restore to
        // leave nothing. Any dot-named file or folder found there counts as a leftover.
        for (const QString &folder : {m_bundle.bundleURL, layout().savedStateDirectoryURL()})
            found += QDir(folder).entryList(QDir::Hidden | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).filter(QRegularExpression(QStringLiteral("^\\.")));
        return found;
    }

    QString snapshotFolder(const VMSnapshot &snapshot) const
    {
        // A snapshot's folder is named by its id in upper case, without braces.
        return layout().snapshotsDirectoryURL() + QLatin1Char('/') + snapshot.id.toString(QUuid::WithoutBraces).toUpper();
    }

    /// Deletes the snapshot as the timeline's Delete does.
    void deleteFromTheTimeline(const QUuid &snapshotID)
    {
        // `get()` gives the task's result. The tests rely on it throwing when the task failed.
        outcomeFromEventLoop([&] { return m_snapshots.deleteSnapshotAsync(snapshotID, m_bundle); }).get();
    }

    /// Renames the snapshot as the timeline's Rename does.
    void renameInTheTimeline(const QUuid &snapshotID, const QString &name)
    {
        outcomeFromEventLoop([&] { return m_snapshots.updateSnapshotAsync(snapshotID, name, m_bundle); }).get();
    }

    // As the first member, the allowance is built before and destroyed after everything else, so
    // it covers the constructor's disk writes and every blocking call in the tests.
    const GuiThreadDiskAllowance m_worker{"the test takes, restores and reads snapshots through the service's blocking calls, as its worker does"};
    TemporaryHome m_home;
    LoggingService m_logging;
    DiskImageService m_disks;
    // Declared after `m_disks` and `m_logging`, so both exist when the service takes them.
    VMSnapshotService m_snapshots{m_disks, m_logging};
    VMBundle m_bundle;
};

} // namespace

TEST_F(VMSnapshotServiceTest, TheFirstSnapshotCopiesTheDiskSparselyAndBecomesActive)
{
    EXPECT_EQ(m_snapshots.snapshotsSize(m_bundle.bundleURL), 0U);
    EXPECT_EQ(m_snapshots.loadTimeline(m_bundle), VMSnapshotTimeline{});

    // The fourth argument is passed straight through and becomes `isAutoSnapshot`, as the
    // asynchronous test below shows with `true`.
    const VMSnapshot first = m_snapshots.createSnapshot(m_bundle, QStringLiteral("  First "), QStringLiteral("notes"), false);
    const QString id = first.id.toString(QUuid::WithoutBraces).toUpper();
    // The name is stored exactly as given, spaces included.
    EXPECT_EQ(first.name, QStringLiteral("  First "));
    EXPECT_EQ(first.notes, QStringLiteral("notes"));
    EXPECT_FALSE(first.parentSnapshotID.has_value());
    EXPECT_EQ(first.diskRelativePath, QStringLiteral("Snapshots/") + id + QStringLiteral("/Disk.img"));
    // No saved-state file exists, so the snapshot records no state path and its folder holds no
    // machine state.
    EXPECT_EQ(first.stateRelativePath, QString());
    // 8,000,000,000 / 2^30 ≈ 7.45, and 68,719,476,736 / 2^30 = 64. The guest version shown is the
    // bundle's guest version.
    EXPECT_EQ(first.hardwareSummary(), QStringLiteral("4 CPUs \u2022 7.45 GB \u2022 64 GB"));
    EXPECT_EQ(first.guestOSDisplayName, QStringLiteral("Debian 12"));
    EXPECT_FALSE(first.isAutoSnapshot);

    const QString copy = inBundle(first.diskRelativePath);
    EXPECT_EQ(read(copy), read(layout().diskImageURL()));
    // Fully allocated, the copy would take 16 MiB. Taking under a quarter of that shows the copy
    // kept the disk's holes.
    EXPECT_LT(FileMeasurements::allocatedSize(copy), quint64(diskLength) / 4);
    EXPECT_FALSE(QFileInfo::exists(snapshotFolder(first) + QStringLiteral("/MachineState.bin")));

    const VMSnapshotTimeline timeline = m_snapshots.loadTimeline(m_bundle);
    EXPECT_EQ(timeline.snapshots, QList<VMSnapshot>{first});
    EXPECT_EQ(timeline.activeSnapshotID, first.id);
    EXPECT_TRUE(bundleLog().contains(QStringLiteral("[Snapshot] Created snapshot '  First ' for Dev")));
    // The reported size is the space allocated to the Snapshots tree, not the sum of the files'
    // logical lengths.
    EXPECT_EQ(m_snapshots.snapshotsSize(m_bundle.bundleURL), FileMeasurements::allocatedSizeOfTree(layout().snapshotsDirectoryURL()));
    EXPECT_GT(m_snapshots.snapshotsSize(m_bundle.bundleURL), 0U);
}

TEST_F(VMSnapshotServiceTest, RestoringAnOlderSnapshotAndTakingANewOneStartsABranch)
{
    const VMSnapshot first = m_snapshots.createSnapshot(m_bundle, QStringLiteral("First"), QString(), false);
    writeDisk("disk two");
    // Each new snapshot's parent is the active one, and the first snapshot became active when it
    // was taken.
    const VMSnapshot second = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Second"), QString(), true);
    EXPECT_EQ(second.parentSnapshotID, first.id);
    EXPECT_NE(snapshotFolder(first), snapshotFolder(second));

    m_snapshots.restoreSnapshot(first.id, m_bundle);
    EXPECT_EQ(diskMarker(), QByteArray("disk one"));
    EXPECT_EQ(read(layout().diskImageURL()), read(inBundle(first.diskRelativePath)));
    EXPECT_TRUE(bundleLog().contains(QStringLiteral("[Snapshot] Restored snapshot 'First' for Dev")));
    EXPECT_TRUE(hiddenLeftovers().isEmpty()) << hiddenLeftovers().join(u' ').toStdString();

    // Restoring "First" made it active, so "Third" branches from it next to "Second".
    const VMSnapshot third = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Third"), QString(), false);
    EXPECT_EQ(third.parentSnapshotID, first.id);
    const VMSnapshotTimeline timeline = m_snapshots.loadTimeline(m_bundle);
    EXPECT_EQ(timeline.snapshots, (QList<VMSnapshot>{first, second, third}));
    // Children are listed in the order they were created.
    EXPECT_EQ(timeline.children(first.id), (QList<VMSnapshot>{second, third}));

    // The snapshot's own copy stays, so the same snapshot restores again.
    writeDisk("disk six");
    m_snapshots.restoreSnapshot(second.id, m_bundle);
    EXPECT_EQ(diskMarker(), QByteArray("disk two"));
    EXPECT_EQ(m_snapshots.loadTimeline(m_bundle).activeSnapshotID, second.id);

    // A VM whose last run failed is recorded as error: a snapshot is what brings it back.
    VMBundle failed = m_bundle;
    failed.metadata.runtimeState = VMRuntimeState::error;
    // Only running and paused states are refused, as the refused-restore test shows, so a bundle
    // recorded as `error` restores.
    m_snapshots.restoreSnapshot(first.id, failed);
    EXPECT_EQ(diskMarker(), QByteArray("disk one"));
}

TEST_F(VMSnapshotServiceTest, SavedStateTravelsWithItsSnapshotAndNeverOutlivesItsDisk)
{
    // A saved-state file present when the snapshot is taken is copied into the snapshot's folder
    // next to its disk.
    write(layout().savedStateFileURL(), "state one");
    const VMSnapshot withState = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Suspended"), QString(), false);
    EXPECT_EQ(withState.stateRelativePath, QStringLiteral("Snapshots/") + withState.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("/MachineState.bin"));
    EXPECT_EQ(read(inBundle(withState.stateRelativePath)), QByteArray("state one"));

    QFile::remove(layout().savedStateFileURL());
    const VMSnapshot cold = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Cold"), QString(), false);
    EXPECT_EQ(cold.stateRelativePath, QString());

    // Restoring brings back both files, creating SavedState when it is missing.
    QDir(layout().savedStateDirectoryURL()).removeRecursively();
    writeDisk("disk two");
    m_snapshots.restoreSnapshot(withState.id, m_bundle);
    EXPECT_EQ(diskMarker(), QByteArray("disk one"));
    EXPECT_EQ(read(layout().savedStateFileURL()), QByteArray("state one"));
    EXPECT_TRUE(hiddenLeftovers().isEmpty()) << hiddenLeftovers().join(u' ').toStdString();

    // A snapshot taken without saved state removes the state of the disk it replaces.
    m_snapshots.restoreSnapshot(cold.id, m_bundle);
    EXPECT_FALSE(QFileInfo::exists(layout().savedStateFileURL()));

    // So does one whose state copy has gone: that state belonged to another disk.
    write(layout().savedStateFileURL(), "state of another disk");
    // The timeline still names a state copy, but the file is gone. The restore then goes ahead
    // with the disk and drops the current state.
    ASSERT_TRUE(QFile::remove(inBundle(withState.stateRelativePath)));
    m_snapshots.restoreSnapshot(withState.id, m_bundle);
    EXPECT_EQ(diskMarker(), QByteArray("disk one"));
    EXPECT_FALSE(QFileInfo::exists(layout().savedStateFileURL()));
}

TEST_F(VMSnapshotServiceTest, RefusedRestoresChangeNothing)
{
    write(layout().savedStateFileURL(), "state one");
    const VMSnapshot kept = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Kept"), QString(), false);
    const VMSnapshot lost = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Lost"), QString(), false);
    // The timeline still lists "Lost", but its disk copy is gone.
    ASSERT_TRUE(QFile::remove(inBundle(lost.diskRelativePath)));
    writeDisk("disk two");
    write(layout().savedStateFileURL(), "state two");
    // The timeline's bytes are kept so each refusal can be checked to have left the file
    // untouched.
    const QByteArray timeline = read(layout().snapshotTimelineURL());

    struct Row {
        const char *what;
        std::function<void()> restore;
        VirtualMachineError::Case errorCase;
        QString detail;
    };
    VMBundle running = m_bundle;
    running.metadata.runtimeState = VMRuntimeState::running;
    VMBundle paused = m_bundle;
    paused.metadata.runtimeState = VMRuntimeState::paused;
    const Row table[] = {
        {"unknown", [&] { m_snapshots.restoreSnapshot(QUuid::createUuid(), m_bundle); }, VirtualMachineError::Case::invalidOperation,
         QStringLiteral("The selected snapshot could not be found.")},
        {"missing disk", [&] { m_snapshots.restoreSnapshot(lost.id, m_bundle); }, VirtualMachineError::Case::missingBundleFile,
         QStringLiteral("Snapshot disk image is missing.")},
        {"running", [&] { m_snapshots.restoreSnapshot(kept.id, running); }, VirtualMachineError::Case::invalidOperation,
         QStringLiteral("Stop the virtual machine before restoring a snapshot.")},
        {"paused", [&] { m_snapshots.restoreSnapshot(kept.id, paused); }, VirtualMachineError::Case::invalidOperation,
         QStringLiteral("Stop the virtual machine before restoring a snapshot.")},
    };
    // Each refusal must leave the disk, the saved state and the timeline exactly as they were
    // before the call.
    for (const Row &row : table) {
        const VirtualMachineError error = thrownVirtualMachineError(row.restore);
        EXPECT_EQ(error.errorCase(), row.errorCase) << row.what;
        EXPECT_EQ(error.detail(), row.detail) << row.what;
        EXPECT_EQ(diskMarker(), QByteArray("disk two")) << row.what;
        EXPECT_EQ(read(layout().savedStateFileURL()), QByteArray("state two")) << row.what;
        EXPECT_EQ(read(layout().snapshotTimelineURL()), timeline) << row.what;
    }
    // No refused restore writes a "Restored" line to the log.
    EXPECT_FALSE(bundleLog().contains(QStringLiteral("Restored")));
}

TEST_F(VMSnapshotServiceTest, PathsFromTheTimelineMayNotLeaveTheBundle)
{
    // Files outside the bundle that a timeline path could point to: another bundle's disk, and a
    // file posing as a machine state.
    write(m_home.path() + QStringLiteral("/Other.vm/Disk.img"), "someone else's disk");
    write(m_home.path() + QStringLiteral("/secret"), "not a machine state");
    const VMSnapshot taken = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Taken"), QString(), false);

    const struct {
        QString disk;
        QString state;
    } table[] = {
        {QStringLiteral("../Other.vm/Disk.img"), QString()},
        {m_home.path() + QStringLiteral("/Other.vm/Disk.img"), QString()},
        {taken.diskRelativePath, QStringLiteral("../secret")},
        {taken.diskRelativePath, m_home.path() + QStringLiteral("/secret")},
    };
    for (const auto &row : table) {
        // Each row starts from the timeline last saved and sets both fields, so no earlier row's
        // edit carries over.
        VMSnapshotTimeline timeline = m_snapshots.loadTimeline(m_bundle);
        timeline.snapshots[0].diskRelativePath = row.disk;
        timeline.snapshots[0].stateRelativePath = row.state;
        m_snapshots.saveTimeline(timeline, m_bundle);

        const VirtualMachineError error = thrownVirtualMachineError([&] { m_snapshots.restoreSnapshot(taken.id, m_bundle); });
        EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::invalidBundle) << row.disk.toStdString() << row.state.toStdString();
        // The disk is still "disk one", since nothing here rewrote it. No saved state appears,
        // because none was written before the refusal.
        EXPECT_EQ(diskMarker(), QByteArray("disk one"));
        EXPECT_FALSE(QFileInfo::exists(layout().savedStateFileURL()));
    }
}

TEST_F(VMSnapshotServiceTest, AFailedRestoreCopyLeavesTheOldDiskAndState)
{
    write(layout().savedStateFileURL(), "state one");
    const VMSnapshot broken = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Broken"), QString(), false);
    const QByteArray timeline = read(layout().snapshotTimelineURL());
    // A folder where the disk copy belongs: it exists, so the restore starts, but cannot be copied.
    ASSERT_TRUE(QFile::remove(inBundle(broken.diskRelativePath)));
    // The path checks see something there, but copying from a folder fails partway, with a
    // `PlatformError`.
    ASSERT_TRUE(QDir().mkpath(inBundle(broken.diskRelativePath)));
    writeDisk("disk two");
    write(layout().savedStateFileURL(), "state two");

    EXPECT_THROW(m_snapshots.restoreSnapshot(broken.id, m_bundle), PlatformError);
    // The failed copy leaves the old disk, the old state and the timeline in place, and nothing
    // dot-named remains.
    EXPECT_EQ(diskMarker(), QByteArray("disk two"));
    EXPECT_EQ(read(layout().savedStateFileURL()), QByteArray("state two"));
    EXPECT_EQ(read(layout().snapshotTimelineURL()), timeline);
    EXPECT_TRUE(hiddenLeftovers().isEmpty()) << hiddenLeftovers().join(u' ').toStdString();
}

TEST_F(VMSnapshotServiceTest, DeletingASnapshotRemovesItsSubtreeWithTheirFolders)
{
    // A, B (child of A), C (child of B), D (child of A)
    const VMSnapshot a = m_snapshots.createSnapshot(m_bundle, QStringLiteral("A"), QString(), false);
    const VMSnapshot b = m_snapshots.createSnapshot(m_bundle, QStringLiteral("B"), QString(), false);
    const VMSnapshot c = m_snapshots.createSnapshot(m_bundle, QStringLiteral("C"), QString(), false);
    // Restoring "A" makes it active, so "D" becomes A's child. Restoring "C" makes C the active
    // snapshot.
    m_snapshots.restoreSnapshot(a.id, m_bundle);
    const VMSnapshot d = m_snapshots.createSnapshot(m_bundle, QStringLiteral("D"), QString(), false);
    m_snapshots.restoreSnapshot(c.id, m_bundle);

    const QByteArray before = read(layout().snapshotTimelineURL());
    const QString logBefore = bundleLog();
    // Deleting an id that is not in the timeline leaves the file and the log unchanged.
    deleteFromTheTimeline(QUuid::createUuid());
    EXPECT_EQ(read(layout().snapshotTimelineURL()), before);
    EXPECT_EQ(bundleLog(), logBefore);

    // Deleting "B" also removes its descendant "C" and both snapshot folders. "A" and "D" and
    // their disks stay.
    deleteFromTheTimeline(b.id);
    const VMSnapshotTimeline timeline = m_snapshots.loadTimeline(m_bundle);
    EXPECT_EQ(timeline.snapshots, (QList<VMSnapshot>{a, d}));
    EXPECT_FALSE(timeline.activeSnapshotID.has_value()); // C was active and went with B
    EXPECT_FALSE(QFileInfo::exists(snapshotFolder(b)));
    EXPECT_FALSE(QFileInfo::exists(snapshotFolder(c)));
    EXPECT_TRUE(QFileInfo::exists(inBundle(a.diskRelativePath)));
    EXPECT_TRUE(QFileInfo::exists(inBundle(d.diskRelativePath)));
    EXPECT_TRUE(bundleLog().contains(QStringLiteral("[Snapshot] Deleted snapshot 'B' for Dev")));

    const VMSnapshot next = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Next"), QString(), false);
    // With no active snapshot left, the next snapshot has no parent.
    EXPECT_FALSE(next.parentSnapshotID.has_value());
}

// A delete the bundle's folder does not let through changes nothing: the timeline is written first, so a folder the
// user cannot write refuses the delete before any copy goes, and the snapshot stays listed with its disk.
TEST_F(VMSnapshotServiceTest, ADeleteInAFolderTheUserCannotWriteKeepsTheSnapshotWhole)
{
    const VMSnapshot kept = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Kept"), QString(), false);
    const QStringList folders{layout().snapshotsDirectoryURL(), snapshotFolder(kept)};
    // 0555 removes write permission from the Snapshots folder and from the snapshot's own folder.
    for (const QString &folder : folders)
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    // The guard gives write permission back on every way out of the test, including the skip
    // below.
    const auto writable = qScopeGuard([&folders] {
        for (const QString &folder : folders)
            ::chmod(QFile::encodeName(folder).constData(), 0755);
    });
    // A root process can write folders regardless of their mode, so the test only runs once that
    // override is given up.
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up the capabilities by which it writes any folder";

    // Any `std::exception` counts, since the test only cares that the delete was refused.
    EXPECT_THROW(deleteFromTheTimeline(kept.id), std::exception);
    EXPECT_EQ(m_snapshots.loadTimeline(m_bundle).snapshots, QList<VMSnapshot>{kept});
    EXPECT_TRUE(QFileInfo::exists(inBundle(kept.diskRelativePath))) << "the snapshot's disk went before the timeline was written";
}

TEST_F(VMSnapshotServiceTest, RenamingChangesOnlyTheName)
{
    const VMSnapshot taken = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Taken"), QStringLiteral("notes"), false);
    const QByteArray before = read(layout().snapshotTimelineURL());
    // Renaming an id that is not in the timeline leaves the file byte for byte as it was.
    renameInTheTimeline(QUuid::createUuid(), QStringLiteral("Nobody"));
    EXPECT_EQ(read(layout().snapshotTimelineURL()), before);

    // An empty name is accepted, and the notes and every other field stay as they were.
    renameInTheTimeline(taken.id, QString());
    VMSnapshot expected = taken;
    expected.name = QString();
    EXPECT_EQ(m_snapshots.loadTimeline(m_bundle).snapshots, QList<VMSnapshot>{expected});
    EXPECT_FALSE(bundleLog().contains(QStringLiteral("Nobody")));
}

TEST_F(VMSnapshotServiceTest, AnUnreadableTimelineIsSetAsideNeverOverwritten)
{
    const VMSnapshot earlier = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Earlier"), QString(), false);
    QByteArray damaged = read(layout().snapshotTimelineURL());
    // Renaming one key is enough to make the saved timeline fail to load.
    damaged.replace("isAutoSnapshot", "isAutomatic");
    write(layout().snapshotTimelineURL(), damaged);

    // An unreadable timeline loads as empty. Restoring through it fails, and a rename does not
    // rewrite the file.
    EXPECT_EQ(m_snapshots.loadTimeline(m_bundle), VMSnapshotTimeline{});
    EXPECT_THROW(m_snapshots.restoreSnapshot(earlier.id, m_bundle), VirtualMachineError);
    renameInTheTimeline(earlier.id, QStringLiteral("Renamed"));
    EXPECT_EQ(read(layout().snapshotTimelineURL()), damaged);

    // Creating a snapshot moves the unreadable file aside before writing a new timeline, which
    // lists only the new snapshot.
    const VMSnapshot later = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Later"), QString(), false);
    EXPECT_EQ(m_snapshots.loadTimeline(m_bundle).snapshots, QList<VMSnapshot>{later});
    const QStringList aside = QDir(layout().snapshotsDirectoryURL()).entryList({QStringLiteral("Timeline.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    // The suffix is a UTC stamp of the form YYYYMMDDTHHMMSSZ, 8 digits, "T", 6 digits and "Z", so
    // earlier copies set aside are not overwritten.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Timeline\\.json\\.unreadable-\\d{8}T\\d{6}Z$")).match(aside.first()).hasMatch()) << aside.first().toStdString();
    EXPECT_EQ(read(layout().snapshotsDirectoryURL() + QLatin1Char('/') + aside.first()), damaged);
    EXPECT_TRUE(bundleLog().contains(QStringLiteral("[Snapshot] Moved the unreadable snapshot timeline aside as ") + aside.first()));
}

TEST_F(VMSnapshotServiceTest, TheTasksDoTheSameWorkAndReportFailuresAsThemselves)
{
    const VMSnapshot taken = outcomeFromEventLoop([&] { return m_snapshots.createSnapshotAsync(m_bundle, QStringLiteral("Async"), QString(), true); }).get();
    EXPECT_TRUE(taken.isAutoSnapshot);
    EXPECT_EQ(read(inBundle(taken.diskRelativePath)), read(layout().diskImageURL()));
    EXPECT_EQ(m_snapshots.loadTimeline(m_bundle).snapshots, QList<VMSnapshot>{taken});

    writeDisk("disk two");
    outcomeFromEventLoop([&] { return m_snapshots.restoreSnapshotAsync(taken.id, m_bundle); }).get();
    EXPECT_EQ(diskMarker(), QByteArray("disk one"));

    writeDisk("disk two");
    ASSERT_TRUE(QFile::remove(inBundle(taken.diskRelativePath)));
    // A folder in place of the disk copy makes the asynchronous restore fail the same way the
    // blocking one does.
    ASSERT_TRUE(QDir().mkpath(inBundle(taken.diskRelativePath)));
    EXPECT_THROW(outcomeFromEventLoop([&] { return m_snapshots.restoreSnapshotAsync(taken.id, m_bundle); }).get(), PlatformError);
    // An unknown id fails as a `VirtualMachineError` through the task as well.
    EXPECT_THROW(outcomeFromEventLoop([&] { return m_snapshots.restoreSnapshotAsync(QUuid::createUuid(), m_bundle); }).get(), VirtualMachineError);
    EXPECT_EQ(diskMarker(), QByteArray("disk two"));
}

TEST_F(VMSnapshotServiceTest, ARestoreCutShortNeverPairsADiskWithAnotherDisksState)
{
    write(layout().savedStateFileURL(), "state one");
    const VMSnapshot withState = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Suspended"), QString(), false);
    QFile::remove(layout().savedStateFileURL());
    const VMSnapshot cold = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Cold"), QString(), false);

    for (const VMSnapshot &snapshot : {withState, cold}) {
        // Steps count up from 1. Each pass lets the restore run until the given step, then checks
        // which disk and state were left.
        int step = 1;
        for (;; ++step) {
            // Every pass starts from the same old pair, so what each interrupted restore leaves
            // can be judged the same way.
            writeDisk("disk two");
            write(layout().savedStateFileURL(), "state two");
            const auto outcome = InterruptedWrite::runUntil(step, [&] { m_snapshots.restoreSnapshot(snapshot.id, m_bundle); });
            ASSERT_NE(outcome, InterruptedWrite::Outcome::failed) << snapshot.name.toStdString() << step;
            const QByteArray disk = diskMarker();
            const QByteArray state = QFileInfo::exists(layout().savedStateFileURL()) ? read(layout().savedStateFileURL()) : QByteArray("none");
            const QByteArray expectedState = snapshot.id == withState.id ? "state one" : "none";
            // "Old" means the old disk with the old or no state, and "new" means the snapshot's
            // disk with the snapshot's state or no state. A disk is never left beside another
            // disk's state.
            const bool oldPair = disk == "disk two" && (state == "state two" || state == "none");
            const bool newPair = disk == "disk one" && (state == expectedState || state == "none");
            EXPECT_TRUE(oldPair || newPair) << snapshot.name.toStdString() << " stopped before step " << step << ": " << disk.toStdString() << " with "
                                            << state.toStdString();
            if (outcome == InterruptedWrite::Outcome::completed) {
                EXPECT_EQ(disk, QByteArray("disk one"));
                EXPECT_EQ(state, expectedState);
                break;
            }
        }
        // The loop stopped only at step 3 or later, so at least two interrupted restores were
        // checked for each snapshot.
        EXPECT_GT(step, 2);
    }
}

TEST_F(VMSnapshotServiceTest, ARestoreMovesTheProtectionMirrorToTheNewDisk)
{
    const VMSnapshot first = m_snapshots.createSnapshot(m_bundle, QStringLiteral("First"), QString(), false);
    writeDisk("disk two");
    const ProtectionMirror mirror(m_logging);
    mirror.refreshProtection(m_bundle);
    const QString mirroredDisk = ProtectionMirror::mirrorURL(m_bundle.bundleURL) + QStringLiteral("/Disk.img");
    // Before the restore, the mirror's disk and the bundle's disk are the same file.
    ASSERT_TRUE(FileOperations::isSameFile(layout().diskImageURL(), mirroredDisk));

    m_snapshots.restoreSnapshot(first.id, m_bundle);

    // After the restore they are the same file again, and it holds the restored disk's marker.
    EXPECT_TRUE(FileOperations::isSameFile(layout().diskImageURL(), mirroredDisk));
    EXPECT_EQ(read(mirroredDisk).left(8), QByteArray("disk one"));
}

TEST_F(VMSnapshotServiceTest, LinkedSnapshotFoldersNeverLeadOutOfTheBundle)
{
    const QString outside = m_home.path() + QStringLiteral("/outside");
    const VMSnapshot taken = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Taken"), QString(), false);
    const QString id = taken.id.toString(QUuid::WithoutBraces).toUpper();
    // Outside the bundle, a folder named like the snapshot holds a decoy disk and a user file,
    // next to a copy of the timeline.
    write(outside + QStringLiteral("/") + id + QStringLiteral("/Disk.img"), "outside disk");
    write(outside + QStringLiteral("/") + id + QStringLiteral("/user file"), "keep me");
    write(outside + QStringLiteral("/Timeline.json"), read(layout().snapshotTimelineURL()));

    // The snapshot's own folder is a link: restoring refuses to read through it.
    QDir(snapshotFolder(taken)).removeRecursively();
    // The snapshot's folder is now a link to that outside folder. Restoring refuses with
    // `invalidBundle` and leaves the disk untouched.
    TestFiles::makeLink(outside + QStringLiteral("/") + id, snapshotFolder(taken));
    EXPECT_TRUE(
        throwsVirtualMachineError([&] { m_snapshots.restoreSnapshot(taken.id, m_bundle); }, VirtualMachineError::Case::invalidBundle));
    EXPECT_EQ(diskMarker(), QByteArray("disk one"));

    // Deleting it unlinks the link and leaves what it pointed to.
    deleteFromTheTimeline(taken.id);
    EXPECT_EQ(read(outside + QStringLiteral("/") + id + QStringLiteral("/user file")), QByteArray("keep me"));

    // The whole Snapshots folder is a link: it names no snapshot, and a new one is made in a folder of the bundle's own.
    QDir(layout().snapshotsDirectoryURL()).removeRecursively();
    // The outside folder holds a copy of the timeline, but through the link no snapshot is listed,
    // and deleting `taken` again does not touch the outside folder.
    TestFiles::makeLink(outside, layout().snapshotsDirectoryURL());
    EXPECT_TRUE(m_snapshots.loadTimeline(m_bundle).snapshots.isEmpty());
    deleteFromTheTimeline(taken.id);
    EXPECT_EQ(read(outside + QStringLiteral("/") + id + QStringLiteral("/user file")), QByteArray("keep me"));
    // A new snapshot replaces the link with a real Snapshots folder inside the bundle.
    const VMSnapshot fresh = m_snapshots.createSnapshot(m_bundle, QStringLiteral("Fresh"), QString(), false);
    EXPECT_FALSE(QFileInfo(layout().snapshotsDirectoryURL()).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(inBundle(fresh.diskRelativePath)));
    // The outside folder still holds only what the test put there: no new snapshot folder appeared
    // in it, and its timeline copy was not moved aside.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), (QStringList{id, QStringLiteral("Timeline.json")}));
}
