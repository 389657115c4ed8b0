// SPDX-License-Identifier: MIT
#include "BusyThreadPool.h"
#include "FileOperations.h"
#include "FromEventLoop.h"
#include "InterruptedWrite.h"
#include "JSONCoding.h"
#include "LoneThreadFork.h"
#include "ProtectionMirror.h"
#include "SparseCopy.h"
#include "StoreTestFixture.h"
#include "TestFiles.h"
#include "VMSnapshotTimeline.h"
#include "StagedBundleCopy.h"
#include "StagingMarker.h"
#include "VirtualMachineError.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>

#include <csignal>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TestFiles::makeLink;

/// The library as a crashing host or a hostile bundle leaves it: links, stray copies, leftovers.
class LibrarySafetyTest : public StoreTest
{
protected:
    QDateTime storedDate = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);

    // Sets both the access and modification times of a path to one hour before now.
    // AT_SYMLINK_NOFOLLOW ages a link itself rather than its target. The tests age leftovers this
    // way, and reload is expected to keep the same kinds of leftover when they are not aged.
    static void backdate(const QString &path)
    {
        // The seconds are the current time minus 3600 and the nanoseconds are zero; utimensat
        // takes the access time first and the modification time second.
        const timespec anHourAgo{::time(nullptr) - 3600, 0};
        const timespec times[2] = {anHourAgo, anHourAgo};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
    }

    // Returns the hard-link count of the path as lstat reports it, or 0 when the path cannot be
    // stat'ed. A count of 1 on a file outside the library shows that nothing gave it a second
    // name.
    static nlink_t linkCount(const QString &path)
    {
        struct stat status {
        };
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_nlink : 0;
    }

    // Decodes Metadata.json from any folder that holds one: a bundle folder or a mirror folder.
    static VMMetadata storedMetadata(const QString &bundleURL)
    {
        return sharedJSONDecoder().decode<VMMetadata>(TestFiles::read(bundleURL + QStringLiteral("/Metadata.json")));
    }

    /// Saves the bundle as the window does: from the event loop, the writing on a worker.
    void save(const VMBundle &bundle)
    {
        // get() passes on the outcome of the update, so an error thrown by the store reaches the
        // caller; the shared-folder test relies on this with EXPECT_THROW.
        outcomeFromEventLoop([&] { return store().updateBundleAsync(bundle); }).get();
    }

    void writeMetadata(const QString &bundleURL, const VMMetadata &metadata)
    {
        write(bundleURL + QStringLiteral("/Metadata.json"), sharedJSONEncoder().encode(metadata));
    }

    // Creates, if needed, a folder outside the library that links can point at, so a test can
    // check that nothing in it was touched.
    QString outsideFolder()
    {
        const QString folder = outside(QStringLiteral("victim"));
        QDir().mkpath(folder);
        return folder;
    }

    /// The marker a staging folder gets, written by a process that has ended since, as after a crash.
    static void markByEndedProcess(const QString &folder)
    {
        const GuiThreadDiskAllowance setUp("the test lays out what a crash leaves");
        QDir().mkpath(folder);
        // The step limit is the largest int, so the write is never stopped early, and it must
        // report completed. The doc comment above says the process that wrote the marker has ended
        // by the time reload looks at it.
        ASSERT_EQ(InterruptedWrite::runUntil(std::numeric_limits<int>::max(), [&] { StagingMarker::write(folder); }),
                  InterruptedWrite::Outcome::completed);
    }
};

/**
 * Another instance of the application, as a process of its own: it makes a
 * staging copy of a bundle and keeps it unfinished until it is ended, when
 * it dies without cleaning up, as a crash would.
 */
class ForeignStagingCopy
{
public:
    // Uses a pipe to hand the staging folder's path from the child to the parent. If the pipe
    // cannot be made, there is no child and url() stays empty.
    ForeignStagingCopy(const QString &folder, const QString &source)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        // As with fork, this is 0 in the child, the child's pid in the parent, and negative on
        // failure. The read below is skipped on failure.
        m_child = LoneThreadFork::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            try {
                // `staged` is never destroyed: the child pauses until it is killed. Its copy is
                // therefore left half-done, as after a crash.
                StagedBundleCopy staged(folder, QStringLiteral("Dev Copy"));
                staged.copyFrom(source);
                const QByteArray path = QFile::encodeName(staged.url());
                // A short write counts as failure. _exit leaves without running the parent's
                // destructors or atexit handlers in the child.
                if (::write(ready[1], path.constData(), size_t(path.size())) != path.size())
                    ::_exit(1);
                ::close(ready[1]);
                // Waits for the SIGKILL sent by end(); no signal handler is installed, so pause
                // only returns if some other signal arrives.
                for (;;)
                    ::pause();
            } catch (...) {
                ::_exit(1);
            }
        }
        ::close(ready[1]);
        // The parent closed its write end first, so the read returns 0 (EOF) if the child exits
        // without writing, rather than blocking forever. A path longer than 4096 bytes would be
        // cut short.
        char path[4096];
        const ssize_t length = m_child > 0 ? ::read(ready[0], path, sizeof path) : -1;
        ::close(ready[0]);
        // When length is 0 or -1 the url stays empty; the test checks for that before using it.
        if (length > 0)
            m_url = QFile::decodeName(QByteArray(path, int(length)));
    }
    // Copying is disabled because two copies would kill and reap the same child twice.
    ForeignStagingCopy(const ForeignStagingCopy &) = delete;
    ForeignStagingCopy &operator=(const ForeignStagingCopy &) = delete;
    ~ForeignStagingCopy() { end(); }

    /// Its staging folder; empty when it could not make one.
    const QString &url() const { return m_url; }

    // Kills the child and reaps it, so that no process still owns the staging folder when reload
    // runs next. Setting m_child to -1 makes any later call, including the destructor's, return at
    // once.
    void end()
    {
        if (m_child <= 0)
            return;
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
        m_child = -1;
    }

private:
    pid_t m_child = -1;
    QString m_url;
};

} // namespace

// A copy of a bundle folder has the same identifier as its original. After reload the store must
// list only the original and log that it skipped the copy.
TEST_F(LibrarySafetyTest, AStrayCopyOfABundleNeverHidesItsOriginal)
{
    const VMBundle dev = savedBundle(QStringLiteral("Dev"));
    // "Dev Copy.vm" sorts before "Dev.vm" and carries the same identifier.
    {
        const GuiThreadDiskAllowance setUp("the test copies the bundle by hand");
        SparseCopy::copyTree(dev.bundleURL, root() + QStringLiteral("/Dev Copy.vm"));
    }

    reload();

    ASSERT_EQ(store().bundles().size(), 1);
    EXPECT_EQ(store().bundles().front().bundleURL, dev.bundleURL);
    EXPECT_TRUE(appLog().contains(QStringLiteral("Skipping duplicate VM identifier for Dev at %1/Dev Copy.vm").arg(root())));
}

TEST_F(LibrarySafetyTest, LinkedBundleFoldersAreSkippedAndNothingIsWrittenThroughThem)
{
    // The bundle is saved outside the library; the only way into it from the library is the link
    // made below.
    const VMBundle away = savedBundle(QStringLiteral("Away"), outside(QStringLiteral("disk")));
    {
        const GuiThreadDiskAllowance setUp("the test lays out its library");
        store().untrackBundle(away.bundleURL);
        makeLink(away.bundleURL, root() + QStringLiteral("/Linked.vm"));
        // A mirror beside the link would otherwise repair the target.
        ProtectionMirror(m_logging).refreshProtection(VMBundle{root() + QStringLiteral("/Linked.vm"), away.metadata, {}, {}});
    }
    // Deleting Logs and Metadata.json makes the target look damaged. A store that followed the
    // link would recreate them there through logging or a repair, which the last two checks rule
    // out.
    QDir(away.bundleURL + QStringLiteral("/Logs")).removeRecursively();
    QFile::remove(away.bundleURL + QStringLiteral("/Metadata.json"));

    reload();

    EXPECT_TRUE(store().bundles().isEmpty());
    EXPECT_TRUE(appLog().contains(QStringLiteral("Skipping invalid bundle at Linked.vm: The VM bundle could not be read: The bundle folder is a symbolic link.")));
    EXPECT_FALSE(QFileInfo::exists(away.bundleURL + QStringLiteral("/Metadata.json")));
    EXPECT_FALSE(QFileInfo::exists(away.bundleURL + QStringLiteral("/Logs")));
}

// Covers three cases in turn: a mirror root that is a link, a save over that link, and a single
// mirror entry that is a link.
TEST_F(LibrarySafetyTest, TheMirrorIsReadAndWrittenWithoutFollowingLinks)
{
    const VMBundle dev = savedBundle(QStringLiteral("Dev"));
    const QString victims = outsideFolder();
    // Lays out the outside folder like a mirror holding Dev.vm, so a link to it offers a
    // convincing source to repair from.
    write(victims + QStringLiteral("/Dev.vm/Metadata.json"), sharedJSONEncoder().encode(dev.metadata));
    write(victims + QStringLiteral("/Dev.vm/Disk.img"), "the user's own file");
    const QString mirrorRoot = ProtectionMirror::mirrorRootURL(dev.bundleURL);

    // A mirror root that is a link repairs nothing from its target.
    QDir(mirrorRoot).removeRecursively();
    // The mirror root now points outside, and the bundle's own metadata is gone, so any repair
    // would have to read through the link.
    makeLink(victims, mirrorRoot);
    QFile::remove(dev.bundleURL + QStringLiteral("/Metadata.json"));
    reload();
    // Nothing was repaired, so the bundle is skipped. The outside metadata still has one name
    // only.
    EXPECT_TRUE(store().bundles().isEmpty());
    EXPECT_EQ(linkCount(victims + QStringLiteral("/Dev.vm/Metadata.json")), 1u);

    // Writing the bundle replaces the link with a mirror of its own and leaves the target alone.
    save(dev);
    // After the save the mirror root is a real folder again, and the outside files keep their
    // content and link count.
    EXPECT_FALSE(QFileInfo(mirrorRoot).isSymLink());
    EXPECT_EQ(TestFiles::read(victims + QStringLiteral("/Dev.vm/Disk.img")), "the user's own file");
    EXPECT_EQ(linkCount(victims + QStringLiteral("/Dev.vm/Metadata.json")), 1u);

    // An entry of the mirror that is a link is not restored.
    const QString mirroredDisk = ProtectionMirror::mirrorURL(dev.bundleURL) + QStringLiteral("/Disk.img");
    QFile::remove(mirroredDisk);
    // The mirrored disk becomes a link to the user's file, and the bundle's metadata is removed
    // again to force a repair on reload.
    makeLink(victims + QStringLiteral("/Dev.vm/Disk.img"), mirroredDisk);
    QFile::remove(dev.bundleURL + QStringLiteral("/Metadata.json"));
    reload();
    // The disk is not restored into the bundle, and the outside file gains no second name.
    EXPECT_FALSE(QFileInfo::exists(dev.bundleURL + QStringLiteral("/Disk.img")));
    EXPECT_EQ(linkCount(victims + QStringLiteral("/Dev.vm/Disk.img")), 1u);
}

// Stops the update after 1, 2, 3… steps and checks, after each stop, that the mirror still holds
// Metadata.json. If the update completes on step 4, the runs stopped at 1, 2 and 3 are the checks
// on intermediate states.
TEST_F(LibrarySafetyTest, AWriteCutShortNeverLeavesTheBundleUnprotected)
{
    const VMBundle dev = savedBundle(QStringLiteral("Dev"));
    const QString mirrored = ProtectionMirror::mirrorURL(dev.bundleURL) + QStringLiteral("/Metadata.json");
    VMBundle renamed = dev;
    renamed.metadata.name = QStringLiteral("Renamed");

    int step = 1;
    for (;; ++step) {
        const auto outcome = InterruptedWrite::runUntil(step, [&] { store().updateBundle(renamed); });
        ASSERT_NE(outcome, InterruptedWrite::Outcome::failed) << step;
        ASSERT_TRUE(QFileInfo(mirrored).isFile()) << "stopped before step " << step;
        if (outcome == InterruptedWrite::Outcome::completed)
            break;
    }
    // More than two steps shows that at least two cut-short states were actually checked.
    EXPECT_GT(step, 2);
    EXPECT_EQ(storedMetadata(ProtectionMirror::mirrorURL(dev.bundleURL)).name, QStringLiteral("Renamed"));
}

TEST_F(LibrarySafetyTest, ReloadRemovesOnlyOldLeftoversOfOurOwn)
{
    const VMBundle dev = savedBundle(QStringLiteral("Dev"));
    const VMBundle::Layout layout = dev.layout();
    // `orphan` and `named` are both snapshot folders, but only `named` appears in the timeline
    // written below.
    const QString orphan = layout.snapshotsDirectoryURL() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString named = layout.snapshotsDirectoryURL() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    VMSnapshotTimeline timeline;
    // The snapshot's identifier is parsed from `named`'s folder name, and its disk path is given
    // relative to the bundle, so the store can tie that folder to a listed snapshot.
    timeline.snapshots.append(VMSnapshot{QUuid::fromString(QFileInfo(named).fileName()), QStringLiteral("Kept"), {}, storedDate, {}, 0, 0, 1, {}, {},
                                         QStringLiteral("Snapshots/") + QFileInfo(named).fileName() + QStringLiteral("/Disk.img"), false});
    write(layout.snapshotTimelineURL(), sharedJSONEncoder().encode(timeline));

    // Each of these must be gone after reload: temporary and restoring files beside bundle files,
    // a mirror linking file, and the contents of a staging folder.
    const QStringList leftovers{
        dev.bundleURL + QStringLiteral("/.Metadata.json.k2j4h5g6f7d8"),
        dev.bundleURL + QStringLiteral("/.Disk.img.restoring"),
        dev.bundleURL + QStringLiteral("/..Disk.img.restoring.a1b2c3d4e5f6"),
        layout.savedStateDirectoryURL() + QStringLiteral("/.MachineState.bin.restoring"),
        orphan + QStringLiteral("/Disk.img"),
        ProtectionMirror::mirrorURL(dev.bundleURL) + QStringLiteral("/.Disk.img.linking-0a1b2c3d4e5f"),
        root() + QStringLiteral("/.Dev Copy.staging-3f2a1b0c9d8e7f60/Disk.img"),
    };
    // The marker ties the staging folder to an ended process; a later test shows that unmarked or
    // live-marked staging folders are kept.
    markByEndedProcess(root() + QStringLiteral("/.Dev Copy.staging-3f2a1b0c9d8e7f60"));
    // Each of these must survive reload, even though it is aged like the leftovers.
    const QStringList kept{
        dev.bundleURL + QStringLiteral("/.notes.txt"),
        dev.bundleURL + QStringLiteral("/.Metadata.json.backup"),
        dev.bundleURL + QStringLiteral("/Automation/.Metadata.json.k2j4h5g6f7d8"),
        named + QStringLiteral("/Disk.img"),
        root() + QStringLiteral("/.notes.staging-draft"),
    };
    for (const QString &path : leftovers + kept)
        write(path, "data");
    // Aging runs only after every write, because writing into a folder updates the folder's
    // modification time; both each file and its parent folder are aged.
    for (const QString &path : leftovers + kept) {
        backdate(path);
        backdate(QFileInfo(path).path());
    }
    // The same kinds of leftover, but from work that may still be running.
    const QString fresh = dev.bundleURL + QStringLiteral("/.SharedFolders.json.z9y8x7w6v5u4");
    const QString freshStaging = root() + QStringLiteral("/.Dev Copy 2.staging-00aa11bb22cc33dd");
    write(fresh, "in flight");
    QDir().mkpath(freshStaging);

    reload();

    ASSERT_EQ(store().bundles().size(), 1);
    for (const QString &path : leftovers)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    // The orphan's whole folder goes, not just the disk inside it.
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/.Dev Copy.staging-3f2a1b0c9d8e7f60")));
    for (const QString &path : kept + QStringList{fresh, freshStaging})
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    // Leftovers inside a bundle are reported in that bundle's log; a staging folder in the library
    // root is reported in the app log.
    EXPECT_TRUE(bundleLog(dev.bundleURL).contains(QStringLiteral("Removed %1/.Disk.img.restoring, left behind by interrupted work").arg(dev.bundleURL)));
    EXPECT_TRUE(appLog().contains(QStringLiteral("/.Dev Copy.staging-3f2a1b0c9d8e7f60, left behind by interrupted work")));
}

TEST_F(LibrarySafetyTest, HostileOrOddMetadataIsRefusedOrBroughtIntoRange)
{
    // Larger than any real record: refused without being parsed.
    const VMBundle big = savedBundle(QStringLiteral("Big"));
    QByteArray padded = TestFiles::read(big.bundleURL + QStringLiteral("/Metadata.json"));
    // Inserts 2 × 1024 × 1024 = 2,097,152 spaces after the first byte. The JSON stays valid, but
    // the file grows past the size the loader accepts.
    padded.insert(1, QByteArray(2 * 1024 * 1024, ' '));
    write(big.bundleURL + QStringLiteral("/Metadata.json"), padded);

    // Values no VM runs with.
    const VMBundle odd = savedBundle(QStringLiteral("Odd"));
    VMMetadata metadata = storedMetadata(odd.bundleURL);
    // Every value is out of range: the expected results are a CPU count of 1, memory of 128 << 20
    // = 134,217,728 bytes, and a width of 1920. The height of 1200 is kept, and the log reports
    // the original values.
    metadata.hardwareProfile.cpuCount = -3;
    metadata.hardwareProfile.memorySizeBytes = 0;
    metadata.hardwareProfile.displayWidth = -1920;
    metadata.cpuCount = -3;
    metadata.memorySizeBytes = 0;
    writeMetadata(odd.bundleURL, metadata);

    // A folder name that is not UTF-8 (Qt cannot name it to remove it later).
    const QByteArray badName = QFile::encodeName(root()) + "/Bad\xff.vm";
    ASSERT_EQ(::mkdir(badName.constData(), 0755), 0);
    const auto removeBadName = qScopeGuard([&] { ::rmdir(badName.constData()); });

    reload();

    // Only Odd loads: Big is refused for its size and Bad for its name.
    ASSERT_EQ(store().bundles().size(), 1);
    const VMMetadata &loaded = store().bundles().front().metadata;
    EXPECT_EQ(loaded.name, QStringLiteral("Odd"));
    EXPECT_EQ(loaded.cpuCount, 1);
    EXPECT_EQ(loaded.hardwareProfile.cpuCount, 1);
    EXPECT_EQ(loaded.memorySizeBytes, quint64(128) << 20);
    EXPECT_EQ(loaded.hardwareProfile.displayWidth, 1920);
    EXPECT_EQ(loaded.hardwareProfile.displayHeight, 1200);
    EXPECT_TRUE(bundleLog(odd.bundleURL).contains(QStringLiteral("Corrected values no VM can run with in the settings of Odd: CPU count -3, memory size 0, display -1920 x 1200")));
    EXPECT_TRUE(appLog().contains(QStringLiteral("Skipping invalid bundle at Big.vm: ")));
    EXPECT_TRUE(appLog().contains(QStringLiteral("Skipping invalid bundle at Bad\uFFFD.vm: The VM bundle could not be read: The folder name is not valid UTF-8.")));
}

TEST_F(LibrarySafetyTest, ReloadReadsTheBundlesWithoutBlockingItsCaller)
{
    savedBundle(QStringLiteral("Dev"));
    QSignalSpy published(&store(), &VMStore::bundlesChanged);
    // The read waits for the pool: the caller must get control back before anything is published.
    BusyThreadPool busy;
    QCoro::Task<> reloading = store().reload();
    // reload() has returned a task without finishing, and nothing has been published yet.
    EXPECT_EQ(published.count(), 0);
    busy.release();
    QCoro::waitFor(std::move(reloading));
    // Exactly one publish comes after the pool is released and the task is awaited.
    ASSERT_EQ(published.count(), 1);
    EXPECT_EQ(store().bundles().size(), 1);
}

TEST_F(LibrarySafetyTest, ASharedFolderListLongerThanAnyVMUsesIsRefusedAndNeverWritten)
{
    // Builds `count` shared folders, each with a new identifier and its own name and path.
    const auto folders = [](qsizetype count) {
        QList<VMSharedFolder> list;
        for (qsizetype index = 0; index < count; ++index)
            list.append(VMSharedFolder{QUuid::createUuid(), QStringLiteral("Folder %1").arg(index),
                                       QUrl::fromLocalFile(QStringLiteral("/home/user/Folder %1").arg(index)), false, std::nullopt});
        return list;
    };
    const VMBundle full = savedBundle(QStringLiteral("Full"));
    write(full.layout().sharedFoldersURL(), sharedJSONEncoder().encode(folders(maximumSharedFolderCount)));
    const VMBundle heavy = savedBundle(QStringLiteral("Heavy"));
    // Full has exactly the maximum and loads; Heavy has one more and is skipped.
    write(heavy.layout().sharedFoldersURL(), sharedJSONEncoder().encode(folders(maximumSharedFolderCount + 1)));

    reload();

    ASSERT_EQ(store().bundles().size(), 1);
    EXPECT_EQ(store().bundles().front().sharedFolders.size(), maximumSharedFolderCount);
    EXPECT_TRUE(appLog().contains(QStringLiteral("Skipping invalid bundle at Heavy.vm: The VM bundle could not be read: SharedFolders.json lists more "
                                                 "shared folders than a VM can have (at most %1).")
                                      .arg(maximumSharedFolderCount)))
        << appLog().toStdString();

    // The library never writes a list it would refuse to read back.
    VMBundle grown = store().bundles().front();
    grown.sharedFolders = folders(maximumSharedFolderCount + 1);
    // Both update paths must refuse the oversized list by throwing, and the loaded bundle keeps
    // its old list.
    EXPECT_THROW(save(grown), VirtualMachineError);
    EXPECT_THROW(outcomeFromEventLoop([&] { return store().updateMetadataAsync(grown); }).get(), VirtualMachineError);
    EXPECT_EQ(store().bundles().front().sharedFolders.size(), maximumSharedFolderCount);
    // Full still loads after reload, so neither refused update wrote the list to disk.
    reload();
    EXPECT_EQ(store().bundles().size(), 1);
}

// All five staging-like folders are aged, so age alone cannot explain why some are kept: only the
// folder marked by an ended process is removed.
TEST_F(LibrarySafetyTest, OnlyStagingFoldersMarkedByAnEndedProcessAreLeftovers)
{
    savedBundle(QStringLiteral("Dev"));
    const QString ended = root() + QStringLiteral("/.Dev Copy.staging-1f");
    markByEndedProcess(ended);
    write(ended + QStringLiteral("/Disk.img"), "half a copy");
    // A user's folder whose name merely looks like ours.
    const QString photos = root() + QStringLiteral("/.Holiday Photos.staging-abc123");
    write(photos + QStringLiteral("/beach.jpg"), "a photo");
    // Work of this process, which still runs.
    const QString running = root() + QStringLiteral("/.Dev Copy 2.staging-2f");
    QDir().mkpath(running);
    {
        const GuiThreadDiskAllowance setUp("the test marks a staging folder as this process's copy does on its worker");
        // A marker written by this process, which is still running.
        StagingMarker::write(running);
    }
    // A marker that is a link, or a staging folder that is one, proves nothing and is not followed.
    const QString linkedMarker = root() + QStringLiteral("/.Dev Copy 3.staging-3f");
    QDir().mkpath(linkedMarker);
    // The marker inside linkedMarker is a link to ended's marker. That marker is removed by the
    // reload, leaving the link dangling.
    makeLink(ended + QLatin1Char('/') + StagingMarker::fileName.toString(), linkedMarker + QLatin1Char('/') + StagingMarker::fileName.toString());
    const QString markedElsewhere = outside(QStringLiteral("Marked"));
    markByEndedProcess(markedElsewhere);
    const QString linkedFolder = root() + QStringLiteral("/.Dev Copy 4.staging-4f");
    makeLink(markedElsewhere, linkedFolder);
    // backdate does not follow links, so linkedFolder's link is aged while markedElsewhere itself
    // keeps its current time.
    for (const QString &path : {ended, photos, running, linkedMarker, linkedFolder})
        backdate(path);

    reload();

    EXPECT_FALSE(QFileInfo::exists(ended));
    EXPECT_EQ(TestFiles::read(photos + QStringLiteral("/beach.jpg")), "a photo");
    for (const QString &path : {running, linkedMarker, markedElsewhere})
        EXPECT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
    EXPECT_TRUE(QFileInfo(linkedFolder).isSymLink());
}

TEST_F(LibrarySafetyTest, TheWorkOfAnotherRunningInstanceIsNeverSwept)
{
    const VMBundle dev = savedBundle(QStringLiteral("Dev"));
    ForeignStagingCopy other(root(), dev.bundleURL);
    // An empty url means the child could not make or report its copy.
    ASSERT_FALSE(other.url().isEmpty());
    // Its copy has been running for an hour, since long before this instance started.
    backdate(other.url());

    reload();
    // The folder is aged yet kept, because its process still runs.
    ASSERT_TRUE(QFileInfo::exists(other.url() + QStringLiteral("/Metadata.json")));
    EXPECT_EQ(store().bundles().size(), 1);

    // Once it has ended without finishing, what it left is ours to remove.
    other.end();
    reload();
    EXPECT_FALSE(QFileInfo::exists(other.url()));
    EXPECT_TRUE(appLog().contains(other.url() + QStringLiteral(", left behind by interrupted work")));
}

// Two libraries that list one bundle: the other instance's write in progress is its own, however new this load is.
TEST_F(LibrarySafetyTest, ATemporaryFileThatAnotherRunningInstanceIsFillingIsNeverSwept)
{
    const VMBundle shared = savedBundle(QStringLiteral("Shared"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child starts an atomic write of Metadata.json and is frozen while its temporary file is
    // being filled.
    const pid_t other = LoneThreadFork::fork();
    if (other == 0) {
        ::close(ready[0]);
        // The hook only acts at the fillTemporary step: it signals the parent with one byte, then
        // pauses until killed, so the temporary file stays in the folder.
        WriteSteps::setHook([&](WriteSteps::Step step, const QString &) {
            if (step != WriteSteps::Step::fillTemporary)
                return;
            (void)::write(ready[1], "w", 1);
            for (;;)
                ::pause();
        });
        // This call never returns while the hook pauses; _exit(1) is reached only if the hook did
        // not fire, and then the parent's read sees EOF.
        FileOperations::writeAtomically(shared.layout().metadataURL(), "{}");
        ::_exit(1);
    }
    ::close(ready[1]);
    char signal = 0;
    // `writing` is false if the child ended before signalling; it is checked only after the child
    // has been reaped.
    const bool writing = ::read(ready[0], &signal, 1) == 1;
    ::close(ready[0]);
    // Lists the hidden temporary files named after Metadata.json in the bundle folder.
    const auto temporaryFiles = [&] { return QDir(shared.bundleURL).entryList({QStringLiteral(".Metadata.json.*")}, QDir::Files | QDir::Hidden); };
    const QStringList inProgress = temporaryFiles();

    reload();
    const QStringList afterLoad = temporaryFiles();
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ASSERT_TRUE(writing);
    ASSERT_EQ(inProgress.size(), 1);
    // Although the temporary file was not aged, the reload must keep it while its writer lives.
    EXPECT_EQ(afterLoad, inProgress) << "the other instance's file was removed while it wrote it";
    EXPECT_FALSE(appLog().contains(QStringLiteral("left behind by interrupted work")));

    // Once it has ended, what it left is a leftover like any other.
    reload();
    // The same file, still not aged, is removed once its writer is gone.
    EXPECT_EQ(temporaryFiles(), QStringList());
}
