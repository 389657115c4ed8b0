// SPDX-License-Identifier: MIT
#include "AbandonedMirrors.h"
#include "ConfinedFolder.h"
#include "DiskImageService.h"
#include "FileOperations.h"
#include "FromEventLoop.h"
#include "InterruptedWrite.h"
#include "JSONCoding.h"
#include "MachineIdentityService.h"
#include "OtherNamespaceRun.h"
#include "OwnTemporaryFiles.h"
#include "ProductStemFolder.h"
#include "ProcessRun.h"
#include "ProcessIdentity.h"
#include "ProtectionMirror.h"
#include "StagingMarker.h"
#include "SparseCopy.h"
#include "StoreTestFixture.h"
#include "TaskOutcome.h"
#include "TestFiles.h"
#include "VMBackupService.h"
#include "VMCloneService.h"
#include "VMExportService.h"
#include "VMCIRunnerService.h"
#include "VMFirstBootService.h"
#include "VMNetworkTopologyService.h"
#include "VMSnapshotService.h"
#include "VMTemplateService.h"
#include "WithoutAccessOverride.h"
#include "WorkerPool.h"
#include "WriteSteps.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSysInfo>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString markerName = StagingMarker::fileName.toString();

/// What crashes leave behind, and what a library load must remove or keep, wherever the application writes.
class LeftoverSweepTest : public StoreTest
{
protected:
    LeftoverSweepTest() { QDir().mkpath(backups()); }

    /// What a crash leaves is what the library's workers were writing: the test runs their blocking functions itself.
    const GuiThreadDiskAllowance m_worker{"the test cuts short the library's writes and copies, as its workers run them, and lays out what they leave"};

    /// The library loads as the window's start loads it: from the event loop, so the check sees what the load does here.
    void reload() { outcomeFromEventLoop([this] { return store().reload(); }).get(); }

    QString backups() const { return outside(QStringLiteral("Backups")); }
    /// Backs the VM up into backups() through the store as it is now (restart() replaces it).
    QString backUp(const QUuid &id) { return VMBackupService(store(), m_access, m_logging).backupBundle(id, backups()); }

    static void backdate(const QString &path)
    {
        const timespec anHourAgo{::time(nullptr) - 3600, 0};
        const timespec times[2] = {anHourAgo, anHourAgo};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
    }

    /// Makes every hidden item of `folder` look as if it had been left long before this store started.
    static void backdateHiddenEntries(const QString &folder)
    {
        for (const QString &name : hiddenEntries(folder))
            backdate(folder + QLatin1Char('/') + name);
    }

    static QStringList hiddenEntries(const QString &folder)
    {
        QStringList hidden;
        if (!FileOperations::isFolder(folder))
            return hidden;
        for (const QString &name : FileOperations::folderEntries(folder)) {
            if (name.startsWith(QLatin1Char('.')) && name != QStringLiteral(".DuvuzodOvevavProtection"))
                hidden << name;
        }
        hidden.sort();
        return hidden;
    }

    /// The marker a staging folder gets, written by a process that has ended since, as after a crash.
    static void markByEndedProcess(const QString &folder)
    {
        QDir().mkpath(folder);
        ASSERT_EQ(InterruptedWrite::runUntil(std::numeric_limits<int>::max(), [&] { StagingMarker::write(folder); }),
                  InterruptedWrite::Outcome::completed);
    }

    /// A marker as another machine that shares this host name writes it: its process cannot be asked.
    static void markByAnotherMachine(const QString &folder)
    {
        JSONObjectWriter writer;
        writer.set("hostName", QSysInfo::machineHostName());
        writer.set("machineID", QStringLiteral("0123456789abcdef0123456789abcdef"));
        writer.set("bootID", QStringLiteral("00000000-0000-0000-0000-000000000000"));
        writer.set("processID", qint64(1));
        writer.set("startTicks", quint64(1));
        writer.set("folderNames", QStringList{QFileInfo(folder).fileName()});
        write(folder + QLatin1Char('/') + markerName, sharedJSONEncoder().encodeJson(writer.take()));
    }

    /// A marker as versions that recorded no folder wrote it, for a process that has ended.
    static void markAsEarlierVersion(const QString &folder)
    {
        JSONObjectWriter writer;
        writer.set("hostName", QSysInfo::machineHostName());
        writer.set("bootID", QStringLiteral("00000000-0000-0000-0000-000000000000"));
        writer.set("processID", qint64(1));
        writer.set("startTicks", quint64(1));
        write(folder + QLatin1Char('/') + markerName, sharedJSONEncoder().encodeJson(writer.take()));
    }

    /**
     * Runs `work` in a child process that is killed, as the application is,
     * just before the first step of a write that `killHere` picks, and says
     * whether it was.
     */
    static bool killedAt(const std::function<bool(WriteSteps::Step, const QString &)> &killHere, const std::function<void()> &work)
    {
        return InterruptedWrite::runUntil(std::numeric_limits<int>::max(), [&] {
                   WriteSteps::setHook([&](WriteSteps::Step step, const QString &path) {
                       if (killHere(step, path))
                           ::_exit(int(InterruptedWrite::Outcome::stopped));
                   });
                   work();
               })
            == InterruptedWrite::Outcome::stopped;
    }

    /// The application starts again, as soon as it was killed: a new store over the same library, not loaded yet.
    void restart() { m_store = std::make_unique<VMStore>(VMStore::Services{m_logging, m_bookmarks, m_access, m_viewer}); }

    /// Makes the item look changed right now, in the second the new run started, as it is when the kill came a moment before.
    static void touchNow(const QString &path)
    {
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
    }

    /// A bundle with a little of everything a copy carries.
    VMBundle fullBundle(const QString &name)
    {
        const VMBundle bundle = savedBundle(name);
        write(bundle.layout().diskImageURL(), QByteArray(64 * 1024, 'd'));
        write(bundle.layout().snapshotsDirectoryURL() + QStringLiteral("/Timeline.json"), "{\"snapshots\":[]}");
        write(bundle.layout().logsDirectoryURL() + QStringLiteral("/duvuzodovevav.log"), "line\n");
        return bundle;
    }
};

using Setup = std::function<void(const QString &path)>;

struct LeftoverCase {
    const char *state;
    QString path;
    Setup leave;
};

} // namespace

TEST_F(LeftoverSweepTest, WhatEachCrashLeavesIsRemovedAndNothingElse)
{
    const VMBundle dev = fullBundle(QStringLiteral("Dev"));
    // A finished backup remembers its folder, where a later one may be cut short.
    backUp(dev.id());
    const QString savedState = dev.layout().savedStateDirectoryURL();
    QDir().mkpath(savedState);

    const auto withContent = [](const QString &path) { write(path + QStringLiteral("/Disk.img"), "half a copy"); };
    const QList<LeftoverCase> removed{
        {"a clone cut short while it copied", root() + QStringLiteral("/.Dev Copy.staging-1a"),
         [&](const QString &path) { markByEndedProcess(path); withContent(path); }},
        {"a clone cut short while its marker was written", root() + QStringLiteral("/.Dev Copy.staging-3a"),
         [](const QString &path) { write(path + QStringLiteral("/..DuvuzodOvevavStaging.json.k2j4h5g6"), "{\"host"); }},
        {"a marker the disk lost on a power cut", root() + QStringLiteral("/.Dev Copy.staging-4a"),
         [](const QString &path) { write(path + QLatin1Char('/') + markerName, QByteArray()); }},
        {"a clone of an earlier version", root() + QStringLiteral("/.Dev Copy.staging-5a"),
         [&](const QString &path) { QDir().mkpath(path); markAsEarlierVersion(path); withContent(path); }},
        {"a backup cut short while it copied", backups() + QStringLiteral("/.Dev 2.vm.staging-1b"),
         [&](const QString &path) { markByEndedProcess(path); withContent(path); }},
        {"an export cut short while it copied", backups() + QStringLiteral("/.Dev.vm.staging-2b"),
         [&](const QString &path) { markByEndedProcess(path); withContent(path + QStringLiteral("/Result")); }},
        {"an export cut short while it removed the result it replaced", backups() + QStringLiteral("/.Dev.vmarchive.staging-3b"),
         [&](const QString &path) { markByEndedProcess(path); write(path + QStringLiteral("/Replaced"), "old archive"); }},
        {"work cut short after its result was in place", backups() + QStringLiteral("/.Dev.vmarchive.staging-4b"),
         [&](const QString &path) { markByEndedProcess(path); }},
        {"a save cut short while QEMU wrote", savedState + QStringLiteral("/.MachineState.bin.staging-1c"),
         [&](const QString &path) { markByEndedProcess(path); write(path + QStringLiteral("/.MachineState.bin.Ab12Cd"), "memory"); }},
        {"a save of an earlier version cut short while QEMU wrote", savedState + QStringLiteral("/..MachineState.bin.saving.Ab12Cd"),
         [](const QString &path) { write(path, "memory"); }},
        {"a save of an earlier version cut short before it took its place", savedState + QStringLiteral("/.MachineState.bin.saving"),
         [](const QString &path) { write(path, "memory"); }},
        {"a saved state set aside by a resume of a run that ended", savedState + QStringLiteral("/.MachineState.bin.resumed-k2j4h5g6-r1a2b3c"),
         [](const QString &path) { write(path, "memory"); }},
        {"a list of the library cut short while it was written", m_home.applicationData() + QStringLiteral("/.RecentDestinations.json.k2j4h5g6f7d8"),
         [](const QString &path) { write(path, "[\"/ho"); }},
    };
    const QString appData = m_home.applicationData();
    const QString copiedFrom = root() + QStringLiteral("/.Dev Copy.staging-9f");
    const QList<LeftoverCase> kept{
        {"a user's file in the data folder", appData + QStringLiteral("/.notes.txt.k2j4h5g6f7d8"), [](const QString &path) { write(path, "notes"); }},
        {"a user's folder named like ours", root() + QStringLiteral("/.Photos.staging-abc1"),
         [](const QString &path) { write(path + QStringLiteral("/beach.jpg"), "a photo"); }},
        {"a user's folder holding a marker copied from a real leftover", root() + QStringLiteral("/.Photos.staging-abc2"),
         [&](const QString &path) {
             markByEndedProcess(copiedFrom);
             write(path + QStringLiteral("/beach.jpg"), "a photo");
             QFile::copy(copiedFrom + QLatin1Char('/') + markerName, path + QLatin1Char('/') + markerName);
             QDir(copiedFrom).removeRecursively();
         }},
        {"the work of another machine that shares this host name", backups() + QStringLiteral("/.Dev 3.vm.staging-5b"),
         [&](const QString &path) { markByAnotherMachine(path); withContent(path); }},
        {"the work of this process, which runs", backups() + QStringLiteral("/.Dev 4.vm.staging-6b"),
         [&](const QString &path) { QDir().mkpath(path); StagingMarker::write(path); withContent(path); }},
        {"a saved state set aside by a resume of this process, which may still put it back",
         savedState + QStringLiteral("/.MachineState.bin.resumed-") + QString::fromLatin1(ProcessRun::temporarySuffix().mid(1)),
         [](const QString &path) { write(path, "memory"); }},
    };
    for (const LeftoverCase &entry : removed + kept) {
        entry.leave(entry.path);
        backdate(entry.path);
    }
    // A backup that was put in place but cut short before its marker went: the copy is whole and stays, without the marker.
    const QString placed = backups() + QStringLiteral("/Dev 5.vm");
    withContent(placed);
    markByEndedProcess(placed);

    reload();

    for (const LeftoverCase &entry : removed)
        EXPECT_FALSE(FileOperations::itemExists(entry.path)) << entry.state;
    for (const LeftoverCase &entry : kept)
        EXPECT_TRUE(!FileOperations::isFolder(entry.path) || !FileOperations::folderEntries(entry.path).isEmpty()) << entry.state;
    for (const LeftoverCase &entry : kept)
        EXPECT_TRUE(FileOperations::itemExists(entry.path)) << entry.state;
    EXPECT_TRUE(FileOperations::itemExists(placed + QStringLiteral("/Disk.img")));
    EXPECT_FALSE(FileOperations::itemExists(placed + QLatin1Char('/') + markerName));
    EXPECT_EQ(store().bundles().size(), 1);
}

TEST_F(LeftoverSweepTest, ASweepRemovesTheMarkerOfAStagingFolderLast)
{
    savedBundle(QStringLiteral("Dev"));
    const QString staging = root() + QStringLiteral("/.Dev Copy.staging-1f");
    for (int part = 0; part < 8; ++part)
        write(staging + QStringLiteral("/part-%1").arg(part), "data");
    write(staging + QStringLiteral("/Logs/duvuzodovevav.log"), "line\n");
    markByEndedProcess(staging);
    // The removal goes in listing order; with the marker listed last, the order would prove nothing.
    for (int more = 0; FileOperations::folderEntries(staging).constLast() == markerName; ++more)
        write(staging + QStringLiteral("/more-%1").arg(more), "data");
    backdate(staging);

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(staging).constData(), IN_DELETE), 0);
    reload();

    QStringList removed;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            if ((event->mask & IN_DELETE) != 0 && event->len > 0)
                removed << QFile::decodeName(event->name);
            offset += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);

    EXPECT_FALSE(FileOperations::itemExists(staging));
    ASSERT_FALSE(removed.isEmpty());
    EXPECT_EQ(removed.constLast(), markerName) << removed.join(QLatin1Char(' ')).toStdString();
}

TEST_F(LeftoverSweepTest, ASweepCutShortAnywhereLeavesWhatTheNextOneRemoves)
{
    savedBundle(QStringLiteral("Dev"));
    const QString staging = root() + QStringLiteral("/.Dev Copy.staging-2f");
    int step = 1;
    for (;; ++step) {
        if (!FileOperations::itemExists(staging)) {
            markByEndedProcess(staging);
            for (int part = 0; part < 4; ++part)
                write(staging + QStringLiteral("/Snapshots/%1/Disk.img").arg(part), "data");
        }
        backdate(staging);
        const auto outcome = InterruptedWrite::runUntil(step, [&] { store().loadLibraryBundles(); });
        ASSERT_NE(outcome, InterruptedWrite::Outcome::failed) << step;
        if (FileOperations::itemExists(staging)) {
            backdate(staging);
            reload();
            EXPECT_FALSE(FileOperations::itemExists(staging)) << "stopped before step " << step;
        }
        if (outcome == InterruptedWrite::Outcome::completed)
            break;
    }
    EXPECT_GT(step, 4);
}

TEST_F(LeftoverSweepTest, ABackupCutShortAnywhereLeavesNothingAfterTheNextLoad)
{
    const VMBundle dev = fullBundle(QStringLiteral("Dev"));
    int step = 1;
    for (;; ++step) {
        const auto outcome = InterruptedWrite::runUntil(step, [&] { backUp(dev.id()); });
        ASSERT_NE(outcome, InterruptedWrite::Outcome::failed) << step;
        backdateHiddenEntries(backups());
        reload();
        EXPECT_EQ(hiddenEntries(backups()), QStringList()) << "stopped before step " << step;
        for (const QString &name : FileOperations::folderEntries(backups())) {
            const QString copy = backups() + QLatin1Char('/') + name;
            EXPECT_FALSE(FileOperations::itemExists(copy + QLatin1Char('/') + markerName)) << name.toStdString() << " before step " << step;
            EXPECT_TRUE(FileOperations::itemExists(copy + QStringLiteral("/Metadata.json"))) << name.toStdString() << " before step " << step;
            FileOperations::removeItem(copy);
        }
        if (outcome == InterruptedWrite::Outcome::completed)
            break;
    }
    EXPECT_GT(step, 4);
}

TEST_F(LeftoverSweepTest, ACloneCutShortAnywhereLeavesNothingAfterTheNextLoad)
{
    const VMBundle dev = fullBundle(QStringLiteral("Dev"));
    const MachineIdentityService identity;
    const VMCloneService clones(store(), identity, m_logging);
    int step = 1;
    for (;; ++step) {
        const auto outcome = InterruptedWrite::runUntil(step, [&] { clones.clone(dev, std::nullopt, true, false); });
        ASSERT_NE(outcome, InterruptedWrite::Outcome::failed) << step;
        backdateHiddenEntries(root());
        reload();
        EXPECT_EQ(hiddenEntries(root()), QStringList()) << "stopped before step " << step;
        // A clone that made it into place is a whole VM of the library.
        EXPECT_EQ(store().bundles().size(), QDir(root()).entryList({QStringLiteral("*.vm")}, QDir::Dirs).size()) << step;
        // A copy: deleting a bundle publishes a new list.
        const QList<VMBundle> bundles = store().bundles();
        for (const VMBundle &bundle : bundles) {
            EXPECT_FALSE(FileOperations::itemExists(bundle.bundleURL + QLatin1Char('/') + markerName)) << step;
            if (bundle.id() != dev.id())
                store().deleteBundle(bundle.id());
        }
        WorkerPool::instance()->waitForDone();
        if (outcome == InterruptedWrite::Outcome::completed)
            break;
    }
    EXPECT_GT(step, 4);
}

TEST_F(LeftoverSweepTest, AnExportCutShortIsFoundWhereItWasMade)
{
    const VMBundle dev = fullBundle(QStringLiteral("Dev"));
    VMExportService exports(m_logging, store());
    const QString folder = outside(QStringLiteral("Exports"));
    QDir().mkpath(folder);
    QCoro::waitFor(exports.exportAsArchive(dev, folder, QStringLiteral("Dev"), VMExportConfiguration{}));
    EXPECT_EQ(hiddenEntries(folder), QStringList());

    // What the next export there leaves when the application is killed while it writes.
    const QString staging = folder + QStringLiteral("/.Dev.vmarchive.staging-5e");
    markByEndedProcess(staging);
    write(staging + QStringLiteral("/Result"), "half an archive");
    backdate(staging);
    reload();

    EXPECT_EQ(hiddenEntries(folder), QStringList());
    EXPECT_TRUE(FileOperations::itemExists(folder + QStringLiteral("/Dev.vmarchive")));
}

TEST_F(LeftoverSweepTest, TheMirrorOfABundleDeletedByHandGoesOnceTheLibraryNoLongerListsIt)
{
    const VMBundle kept = fullBundle(QStringLiteral("Kept"));
    store().updateBundle(kept);
    const VMBundle gone = fullBundle(QStringLiteral("Gone"));
    store().updateBundle(gone);
    const QString mirrorRoot = ProtectionMirror::mirrorRootURL(kept.bundleURL);
    // What the user keeps in the hidden folder.
    write(mirrorRoot + QStringLiteral("/notes.txt"), "mine");

    // Outside the root: a tracked bundle whose folder went with the folder that held it (a disk unplugged) keeps its
    // mirror; one deleted by hand from a folder still there does not, nor one the library no longer tracks, unless
    // something, if only a dangling link, is at its place.
    const QString disk = outside(QStringLiteral("Disk"));
    const QString otherDisk = outside(QStringLiteral("Other Disk"));
    const QString unpluggedDisk = outside(QStringLiteral("Unplugged"));
    const VMBundle listed = savedBundle(QStringLiteral("Listed"), disk);
    const VMBundle deleted = savedBundle(QStringLiteral("Deleted"), disk);
    const VMBundle deletedAlone = savedBundle(QStringLiteral("Deleted Alone"), otherDisk);
    const VMBundle unplugged = savedBundle(QStringLiteral("Unplugged"), unpluggedDisk);
    const VMBundle dropped = savedBundle(QStringLiteral("Dropped"), disk);
    const VMBundle linked = savedBundle(QStringLiteral("Linked"), disk);
    for (const VMBundle &bundle : {dropped, linked})
        store().untrackBundle(bundle.bundleURL);
    FileOperations::removeItem(linked.bundleURL);
    ASSERT_EQ(::symlink("/nonexistent/zovozu", QFile::encodeName(linked.bundleURL).constData()), 0);
    for (const VMBundle &bundle : {gone, deleted, deletedAlone, dropped})
        FileOperations::removeItem(bundle.bundleURL);
    const QString unpluggedAway = outside(QStringLiteral("Unplugged, away"));
    ASSERT_TRUE(QDir().rename(unpluggedDisk, unpluggedAway));

    // The list still shows the VMs whose folders went: their mirrors stay until it no longer does.
    store().loadLibraryBundles();
    for (const VMBundle &bundle : {gone, deleted, deletedAlone, dropped})
        EXPECT_TRUE(FileOperations::isFolder(ProtectionMirror::mirrorURL(bundle.bundleURL))) << bundle.bundleURL.toStdString();

    reload();
    for (const VMBundle &bundle : {gone, deleted, deletedAlone, dropped})
        EXPECT_FALSE(FileOperations::itemExists(ProtectionMirror::mirrorURL(bundle.bundleURL))) << bundle.bundleURL.toStdString();
    EXPECT_TRUE(FileOperations::isFolder(ProtectionMirror::mirrorURL(listed.bundleURL)));
    EXPECT_TRUE(FileOperations::isSameFile(kept.layout().diskImageURL(), ProtectionMirror::mirrorURL(kept.bundleURL) + QStringLiteral("/Disk.img")));
    EXPECT_EQ(QDir(mirrorRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("Kept.vm"), QStringLiteral("notes.txt")}));
    EXPECT_EQ(QDir(ProtectionMirror::mirrorRootIn(disk)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("Linked.vm"), QStringLiteral("Listed.vm")}));
    EXPECT_TRUE(appLog().contains(QStringLiteral("Removed the protection mirror of %1: the bundle is gone and the library no longer lists it")
                                      .arg(gone.bundleURL)))
        << appLog().toStdString();
    EXPECT_EQ(store().bundles().size(), 2);

    // The disk comes back: its bundle, with its mirror, is there as it was.
    ASSERT_TRUE(QDir().rename(unpluggedAway, unpluggedDisk));
    EXPECT_TRUE(FileOperations::isFolder(ProtectionMirror::mirrorURL(unplugged.bundleURL)));
    reload();
    EXPECT_TRUE(FileOperations::isFolder(ProtectionMirror::mirrorURL(unplugged.bundleURL)));
    EXPECT_TRUE(store().bundle(unplugged.id()));
}

TEST_F(LeftoverSweepTest, AMirrorFoundAbandonedStaysWhenItsBundleIsSavedAgainBeforeItIsTaken)
{
    const VMBundle gone = fullBundle(QStringLiteral("Gone"));
    store().updateBundle(gone);
    FileOperations::removeItem(gone.bundleURL);
    const QList<QString> found = AbandonedMirrors::find(root(), {});
    ASSERT_EQ(found, QList<QString>{ProtectionMirror::mirrorURL(gone.bundleURL)});

    // A new VM under the same name, saved between the listing and the removal.
    const VMBundle again = fullBundle(QStringLiteral("Gone"));
    store().updateBundle(again);
    EXPECT_EQ(AbandonedMirrors::claim(found.constFirst(), {}, m_logging), std::nullopt);
    EXPECT_TRUE(FileOperations::isSameFile(again.layout().diskImageURL(), ProtectionMirror::mirrorURL(again.bundleURL) + QStringLiteral("/Disk.img")));

    // Gone again, but listed still.
    FileOperations::removeItem(again.bundleURL);
    EXPECT_EQ(AbandonedMirrors::claim(found.constFirst(), {again.bundleURL}, m_logging), std::nullopt);
    EXPECT_TRUE(FileOperations::isFolder(ProtectionMirror::mirrorURL(again.bundleURL)));
}

TEST_F(LeftoverSweepTest, AMirrorRemovalCutShortAnywhereLosesNothingAndTheNextLoadEndsIt)
{
    const VMBundle kept = fullBundle(QStringLiteral("Kept"));
    store().updateBundle(kept);
    const QString mirrorRoot = ProtectionMirror::mirrorRootURL(kept.bundleURL);
    int step = 1;
    for (;; ++step) {
        const VMBundle gone = fullBundle(QStringLiteral("Gone"));
        store().updateBundle(gone);
        FileOperations::removeItem(gone.bundleURL);
        waitForOutcome(store().forgetVanishedBundle(gone.id())).get();

        const auto outcome = InterruptedWrite::runUntil(step, [&] { store().loadLibraryBundles(); });
        ASSERT_NE(outcome, InterruptedWrite::Outcome::failed) << step;
        // Under the bundle's name, the whole mirror or none: a bundle made there later is never repaired from half of one.
        const QString mirror = ProtectionMirror::mirrorURL(gone.bundleURL);
        if (FileOperations::itemExists(mirror)) {
            EXPECT_TRUE(FileOperations::itemExists(mirror + QStringLiteral("/Metadata.json"))) << step;
            EXPECT_TRUE(FileOperations::itemExists(mirror + QStringLiteral("/Disk.img"))) << step;
        }
        EXPECT_TRUE(FileOperations::isSameFile(kept.layout().diskImageURL(), ProtectionMirror::mirrorURL(kept.bundleURL) + QStringLiteral("/Disk.img")))
            << step;

        backdateHiddenEntries(mirrorRoot);
        reload();
        EXPECT_EQ(QDir(mirrorRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Kept.vm")})
            << "stopped before step " << step;
        EXPECT_EQ(store().bundles().size(), 1);
        if (outcome == InterruptedWrite::Outcome::completed)
            break;
    }
    EXPECT_GT(step, 2);
}

// A run killed at these points, and the next one started in the very same second: what the killed run left is told
// by the run it names (ProcessRun, StagingMarker), never by the second it was changed in.
TEST_F(LeftoverSweepTest, WorkKilledAtItsLastStepsLeavesNothingHiddenAfterAStartInTheSameSecond)
{
    const VMBundle dev = fullBundle(QStringLiteral("Dev"));
    const QString savedState = dev.layout().savedStateDirectoryURL();
    QDir().mkpath(savedState);
    const QString installer = m_home.path() + QStringLiteral("/debian.iso");
    write(installer, QByteArray(256 * 1024, 'i'));

    // A save killed just before the record of its state's origin took its place.
    ASSERT_TRUE(killedAt([](WriteSteps::Step step, const QString &path) { return step == WriteSteps::Step::rename && path.endsWith(QStringLiteral("/Origin.json")); },
                         [&] { FileOperations::writeAtomically(savedState + QStringLiteral("/Origin.json"), "{}"); }));
    // A creation killed while it copied the installer into its new bundle.
    VMBundle made;
    made.bundleURL = root() + QStringLiteral("/Made.vm");
    made.metadata = sampleMetadata(QStringLiteral("Made"));
    made.metadata.installState = VMInstallState::preparingBundle;
    ASSERT_TRUE(killedAt([](WriteSteps::Step step, const QString &path) { return step == WriteSteps::Step::rename && path.endsWith(QStringLiteral("/LinuxInstall.iso")); },
                         [&] {
                             store().updateBundle(made);
                             SparseCopy::copyFile(installer, made.layout().linuxInstallISOURL());
                         }));
    ASSERT_EQ(hiddenEntries(savedState).size(), 1);
    ASSERT_EQ(hiddenEntries(made.bundleURL).size(), 1);

    restart();
    for (const QString &folder : {savedState, made.bundleURL}) {
        for (const QString &name : hiddenEntries(folder))
            touchNow(folder + QLatin1Char('/') + name);
    }
    touchNow(made.layout().metadataURL());
    reload();

    EXPECT_EQ(hiddenEntries(savedState), QStringList());
    EXPECT_EQ(hiddenEntries(made.bundleURL), QStringList()) << "the killed creation's partial installer is left";
    ASSERT_TRUE(store().bundle(made.id()).has_value());
    EXPECT_EQ(store().bundle(made.id())->metadata.installState, VMInstallState::failed) << "the killed creation is shown as still being made";
}

// A deleted VM's folder whose removal was cut short, holding folders its guest made read-only or closed.
TEST_F(LeftoverSweepTest, TheFolderOfADeletedVMWithFoldersTheGuestLockedIsSweptWhole)
{
    const QString leftover = root() + QStringLiteral("/.Shape.vm.staging-7c");
    markByEndedProcess(leftover);
    write(leftover + QStringLiteral("/Disk.img"), QByteArray(4096, 'd'));
    const QString locked = leftover + QStringLiteral("/Automation/locked");
    write(locked + QStringLiteral("/sub/answer.json"), "{}");
    ASSERT_EQ(::chmod(QFile::encodeName(locked + QStringLiteral("/sub")).constData(), 0000), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up its access override";

    reload();

    EXPECT_FALSE(FileOperations::itemExists(leftover));
    EXPECT_TRUE(appLog().contains(leftover + QStringLiteral(", left behind by interrupted work"))) << appLog().toStdString();
    EXPECT_FALSE(appLog().contains(QStringLiteral("Could not remove"))) << appLog().toStdString();
}

// A deleted VM's folder holding a folder of another user: the sweep of each later start removes all the rest and
// keeps the marker, so that the start after it tries again.
TEST_F(LeftoverSweepTest, TheFolderOfADeletedVMWithAnotherUsersFolderIsSweptOfAllTheRest)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another owner";
    const QString leftover = root() + QStringLiteral("/.Shape.vm.staging-7d");
    markByEndedProcess(leftover);
    for (const char *item : {"Disk.img", "Metadata.json", "Bootstrap/first-boot.json", "Logs/duvuzodovevav.log", "Automation/Requests/1.json"})
        write(leftover + QLatin1Char('/') + QLatin1String(item), QByteArray(4096, 'd'));
    const QString foreign = leftover + QStringLiteral("/Automation/foreign");
    write(foreign + QStringLiteral("/theirs"), "x");
    for (const QString &item : {foreign + QStringLiteral("/theirs"), foreign})
        ASSERT_EQ(::chown(QFile::encodeName(item).constData(), 1234, 1234), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0700), 0);
    backdate(leftover);
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up its access override";

    reload();

    QStringList left = FileOperations::folderEntries(leftover);
    left.sort();
    EXPECT_EQ(left, (QStringList{markerName, QStringLiteral("Automation")}));
    EXPECT_EQ(FileOperations::folderEntries(leftover + QStringLiteral("/Automation")), QStringList{QStringLiteral("foreign")});
    EXPECT_TRUE(appLog().contains(QStringLiteral("Could not remove ") + leftover + QStringLiteral(", left behind by interrupted work: ")))
        << appLog().toStdString();
}

// Every file the application writes through a temporary sibling, killed while that sibling is filled, the next start
// in the very same second: each half-written sibling goes, by whichever writer it was made.
TEST_F(LeftoverSweepTest, AWriteOfAnyOwnFileKilledWhileItIsFilledLeavesNothingAfterTheNextStart)
{
    const VMBundle dev = fullBundle(QStringLiteral("Dev"));
    const VMBundle::Layout layout = dev.layout();
    const QString registryFolder = QFileInfo(store().registryURL()).path();
    const auto folderOf = [&](QStringView name) {
        if (name == OwnTemporaryFiles::savedStateFileName || name == OwnTemporaryFiles::savedStateOriginFileName)
            return layout.savedStateDirectoryURL();
        if (name == OwnTemporaryFiles::snapshotTimelineFileName)
            return layout.snapshotsDirectoryURL();
        if (name == OwnTemporaryFiles::restoreImageInfoFileName)
            return layout.restoreImagesDirectoryURL();
        if (name == VMFirstBootService::manifestFileName || name == VMFirstBootService::scriptFileName || name == VMFirstBootService::readmeFileName)
            return layout.bootstrapDirectoryURL();
        if (name == OwnTemporaryFiles::trackedBundlesFileName || name == OwnTemporaryFiles::recentDestinationsFileName)
            return registryFolder;
        if (name == VMTemplateService::storeFileName || name == VMCIRunnerService::storeFileName || name == VMNetworkTopologyService::storeFileName)
            return productStemFolder();
        return dev.bundleURL;
    };
    const QString source = m_home.path() + QStringLiteral("/source");
    write(source, QByteArray(4096, 's'));
    const std::pair<const char *, std::function<void(const QString &, const QString &)>> writers[] = {
        {"atomic write", [](const QString &folder, const QString &name) { FileOperations::writeAtomically(folder + QLatin1Char('/') + name, "{}"); }},
        {"confined write", [](const QString &folder, const QString &name) { ConfinedFolder::open(folder).writeFileAtomically(name, "{}"); }},
        {"copy", [&](const QString &folder, const QString &name) { SparseCopy::copyFile(source, folder + QLatin1Char('/') + name); }},
    };
    for (const QStringView name : OwnTemporaryFiles::names) {
        const QString folder = folderOf(name);
        QDir().mkpath(folder);
        for (const auto &[writer, writeIt] : writers) {
            SCOPED_TRACE(name.toString().toStdString() + " by " + writer);
            ASSERT_TRUE(killedAt([](WriteSteps::Step step, const QString &) { return step == WriteSteps::Step::fillTemporary; },
                                 [&] { writeIt(folder, name.toString()); }));
            ASSERT_EQ(hiddenEntries(folder).filter(name.toString() + QLatin1Char('.')).size(), 1) << "no half-written file to find";
            restart();
            for (const QString &hidden : hiddenEntries(folder))
                touchNow(folder + QLatin1Char('/') + hidden);
            reload();
            EXPECT_EQ(hiddenEntries(folder).filter(name.toString() + QLatin1Char('.')), QStringList());
        }
    }
    EXPECT_EQ(store().bundles().size(), 1);
}

// What the writers make through a temporary sibling in a bundle is what a load knows to be theirs.
TEST_F(LeftoverSweepTest, EveryFileTheLibraryWritesThroughATemporarySiblingIsOneItKnows)
{
    QStringList unknown;
    QMutex lock;
    WriteSteps::setHook([&](WriteSteps::Step step, const QString &path) {
        const QString name = QFileInfo(path).fileName();
        const bool known = std::any_of(OwnTemporaryFiles::names.begin(), OwnTemporaryFiles::names.end(), [&](QStringView own) { return own == name; });
        // The guest's folder and the logs are never swept, and an export's or backup's staged copy goes whole.
        if (step == WriteSteps::Step::fillTemporary && !known && !path.contains(QStringLiteral("/Automation/")) && !path.contains(QStringLiteral("/Logs/"))
            && !path.contains(QStringLiteral(".staging-"))) {
            const QMutexLocker locker(&lock);
            unknown << path;
        }
    });
    VMBundle dev = fullBundle(QStringLiteral("Dev"));
    dev.metadata.restoreImageInfo = RestoreImageInfo{};
    dev.firstBootConfig = VMFirstBootConfig{};
    store().updateBundle(dev);
    const MachineIdentityService identity;
    const VMCloneService clones(store(), identity, m_logging);
    const VMBundle copy = clones.clone(dev, std::nullopt, true, false);
    const DiskImageService disks;
    const VMSnapshotService snapshots(disks, m_logging);
    snapshots.createSnapshot(dev, QStringLiteral("First"), {}, false);
    backUp(dev.id());
    store().deleteBundle(copy.id());
    store().waitForRemovals();
    // The first boot's folder, and the application-wide lists of the second data folder.
    FirstBootBootstrapRequest bootstrap;
    bootstrap.isEnabled = true;
    VMFirstBootService(m_logging, ApplicationResources(std::nullopt)).prepareBootstrapFolder(dev, bootstrap);
    {
        VMTemplateService templates(m_logging);
        waitForOutcome(templates.createTemplate(dev, QStringLiteral("Base"), {}, VMTemplateCategory::custom)).get();
    }
    waitForOutcome(VMNetworkTopologyService(m_logging).createNetwork(QStringLiteral("Lab"), QStringLiteral("10.0.9.0/24"))).get();
    VMCIRunnerService ci(m_logging, [](const QUuid &) { return VMRuntimeState::stopped; }, {});
    VMCIRunConfiguration configuration;
    configuration.id = QUuid::createUuid();
    configuration.name = QStringLiteral("Build");
    configuration.scriptContent = QStringLiteral("make");
    ci.setConfigurations({configuration});
    ci.saveConfigurations();
    WriteSteps::setHook({});

    EXPECT_EQ(unknown, QStringList()) << "written through a temporary sibling that no load would take away";
}

TEST_F(LeftoverSweepTest, ADeleteKilledAnywhereLeavesTheWholeVMOrNothingAfterTheNextStart)
{
    int step = 1;
    for (;; ++step) {
        const VMBundle dev = fullBundle(QStringLiteral("Dev"));
        const auto outcome = InterruptedWrite::runUntil(step, [&] { store().deleteBundle(dev.id()); });
        ASSERT_NE(outcome, InterruptedWrite::Outcome::failed) << step;
        restart();
        reload();
        EXPECT_EQ(hiddenEntries(root()), QStringList()) << "killed before step " << step;
        EXPECT_EQ(hiddenEntries(ProtectionMirror::mirrorRootURL(dev.bundleURL)), QStringList()) << "killed before step " << step;
        if (const std::optional<VMBundle> kept = store().bundle(dev.id())) {
            EXPECT_NE(outcome, InterruptedWrite::Outcome::completed);
            EXPECT_TRUE(FileOperations::itemExists(kept->layout().diskImageURL())) << "killed before step " << step;
            // Nor half of one: a temporary file left here would go into every copy of the VM.
            EXPECT_EQ(hiddenEntries(kept->bundleURL), QStringList()) << "killed before step " << step;
            store().deleteBundle(dev.id());
            WorkerPool::instance()->waitForDone();
        } else {
            EXPECT_FALSE(FileOperations::itemExists(dev.bundleURL)) << "killed before step " << step;
        }
        EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList()) << "killed before step " << step;
        if (outcome == InterruptedWrite::Outcome::completed)
            break;
    }
    // Set aside, and its mirror claimed; the removal on a worker may or may not begin before the child ends.
    EXPECT_GT(step, 2);
}

// Another instance of the application in a namespace of its own (a container, a sandbox) works on a bundle of this
// library: its process ID names another process here and its abstract socket is not seen from here, yet neither its
// half-written file nor its staging folder is taken for a leftover while it runs; what it left goes once it has ended.
TEST_F(LeftoverSweepTest, TheWorkOfARunInAnotherNamespaceStaysWhileItRunsAndGoesOnceItEnds)
{
    const VMBundle dev = fullBundle(QStringLiteral("Dev"));
    const QString metadata = dev.layout().metadataURL();
    const QByteArray stored = read(metadata).toUtf8();
    const struct {
        const char *name;
        OtherNamespaceRun::Kind kind;
    } namespaces[] = {{"network namespace", OtherNamespaceRun::Kind::network}, {"PID namespace", OtherNamespaceRun::Kind::processIDs}};
    for (const auto &other : namespaces) {
        SCOPED_TRACE(other.name);
        const QString staging = root() + QStringLiteral("/.Dev Copy.staging-5e");
        OtherNamespaceRun run(other.kind, [&](const std::function<void()> &pause) {
            QDir().mkpath(staging);
            StagingMarker::write(staging);
            write(staging + QStringLiteral("/Disk.img"), "half a copy");
            WriteSteps::setHook([&](WriteSteps::Step step, const QString &path) {
                if (step == WriteSteps::Step::fillTemporary && path == metadata)
                    pause();
            });
            FileOperations::writeAtomically(metadata, stored);
        });
        if (const std::optional<std::string> reason = run.waitUntilPaused())
            GTEST_SKIP() << *reason;
        ASSERT_EQ(hiddenEntries(dev.bundleURL).size(), 1);
        backdateHiddenEntries(dev.bundleURL);
        backdate(staging);

        restart();
        reload();

        EXPECT_EQ(hiddenEntries(dev.bundleURL).size(), 1) << "the file the other run is writing was taken for a leftover";
        EXPECT_TRUE(FileOperations::itemExists(staging + QStringLiteral("/Disk.img"))) << "the other run's copy was taken for a leftover";
        EXPECT_TRUE(run.finish()) << "the other run's write failed";

        reload();

        EXPECT_FALSE(FileOperations::itemExists(staging)) << "left by a run that has ended";
        EXPECT_EQ(hiddenEntries(dev.bundleURL), QStringList());
        EXPECT_EQ(read(metadata).toUtf8(), stored);
    }
}

// A folder named like a staging folder is ours only with our marker in it, or what the making of the marker leaves:
// an empty one, even named like a clone's, shows nothing of ours and may be the user's.
TEST_F(LeftoverSweepTest, AnEmptyFolderNamedLikeAStagingFolderIsNeverRemoved)
{
    const VMBundle dev = savedBundle(QStringLiteral("Dev"));
    backUp(dev.id());
    const QStringList folders{root() + QStringLiteral("/.Photos.staging-2b"), root() + QStringLiteral("/.Dev Copy.staging-2a"),
                              backups() + QStringLiteral("/.Dev.vm.staging-3d")};
    for (const QString &folder : folders) {
        QDir().mkpath(folder);
        backdate(folder);
    }

    restart();
    reload();

    for (const QString &folder : folders)
        EXPECT_TRUE(FileOperations::isFolder(folder)) << folder.toStdString();
}

// A hidden folder is ours only when what it holds was written by us: a file that merely carries the marker's name, or
// a name that starts like the marker's temporary file, is the user's, however old the folder.
TEST_F(LeftoverSweepTest, AFolderHoldingOnlyALookAlikeOfTheMarkerIsNeverRemoved)
{
    const VMBundle dev = savedBundle(QStringLiteral("Dev"));
    const QString endedMarkerFolder = outside(QStringLiteral("Real/.Dev Copy.staging-9e"));
    markByEndedProcess(endedMarkerFolder);
    const QList<LeftoverCase> kept{
        {"a note under the marker's name", root() + QStringLiteral("/.Trip.staging-ab"),
         [](const QString &path) { write(path + QLatin1Char('/') + markerName, "packing list"); }},
        {"a JSON file under the marker's name", root() + QStringLiteral("/.Trip.staging-ac"),
         [](const QString &path) { write(path + QLatin1Char('/') + markerName, "{\"trip\": \"Lisbon\"}"); }},
        {"a link under the marker's name to a real leftover's marker", root() + QStringLiteral("/.Trip.staging-ad"),
         [&](const QString &path) {
             QDir().mkpath(path);
             QFile::link(endedMarkerFolder + QLatin1Char('/') + markerName, path + QLatin1Char('/') + markerName);
         }},
        {"a name that starts like the marker's temporary file", root() + QStringLiteral("/.Notes.staging-3c"),
         [](const QString &path) { write(path + QStringLiteral("/..DuvuzodOvevavStaging.json.mine"), "{\"host"); }},
        {"the marker's temporary name holding a user's text", backups() + QStringLiteral("/.Notes.staging-3d"),
         [](const QString &path) { write(path + QStringLiteral("/..DuvuzodOvevavStaging.json.k2j4h5g6"), "my notes"); }},
    };
    for (const LeftoverCase &entry : kept) {
        entry.leave(entry.path);
        backdate(entry.path);
    }
    backUp(dev.id());

    restart();
    EXPECT_NO_THROW(outcomeFromEventLoop([&] { return store().reload(); }).get());

    for (const LeftoverCase &entry : kept)
        EXPECT_TRUE(FileOperations::isFolder(entry.path) && FileOperations::folderEntries(entry.path).size() == 1) << entry.state;
}

// Another library lists a bundle of this one (a folder both track), and its run lives in a network namespace of its
// own: its lock file is in its own data folder and its socket is not seen from here, so nothing but the work itself can
// tell that it goes on. The file it is writing in the bundle and the staging folder it fills beside it stay while it
// runs, its save succeeds, and what it left goes once it has ended.
TEST_F(LeftoverSweepTest, TheWorkOfARunOfAnotherLibraryStaysWhileItRunsAndGoesOnceItEnds)
{
    const VMBundle dev = fullBundle(QStringLiteral("Dev"));
    const QString metadata = dev.layout().metadataURL();
    const QByteArray changed = read(metadata).toUtf8() + '\n';
    const QString otherDataHome = outside(QStringLiteral("Other library"));
    const QString staging = root() + QStringLiteral("/.Dev Copy.staging-6e");
    OtherNamespaceRun run(OtherNamespaceRun::Kind::network, [&](const std::function<void()> &pause) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(otherDataHome));
        QDir().mkpath(staging);
        StagingMarker::write(staging);
        write(staging + QStringLiteral("/Disk.img"), "half a copy");
        WriteSteps::setHook([&](WriteSteps::Step step, const QString &path) {
            if (step == WriteSteps::Step::fillTemporary && path == metadata)
                pause();
        });
        FileOperations::writeAtomically(metadata, changed);
    });
    if (const std::optional<std::string> reason = run.waitUntilPaused())
        GTEST_SKIP() << *reason;
    ASSERT_EQ(hiddenEntries(dev.bundleURL).size(), 1);
    backdateHiddenEntries(dev.bundleURL);
    backdate(staging);

    restart();
    EXPECT_NO_THROW(outcomeFromEventLoop([&] { return store().reload(); }).get());

    EXPECT_EQ(hiddenEntries(dev.bundleURL).size(), 1) << "the file the other run is writing was taken for a leftover";
    EXPECT_TRUE(FileOperations::itemExists(staging + QStringLiteral("/Disk.img"))) << "the other run's copy was taken for a leftover";
    EXPECT_TRUE(run.finish()) << "the other run's save failed";

    EXPECT_NO_THROW(outcomeFromEventLoop([&] { return store().reload(); }).get());

    EXPECT_FALSE(FileOperations::itemExists(staging)) << "left by a run that has ended";
    EXPECT_EQ(hiddenEntries(dev.bundleURL), QStringList());
    EXPECT_EQ(read(metadata).toUtf8(), changed);
}
