// SPDX-License-Identifier: MIT
#include "FileOperations.h"
#include "StoreTestFixture.h"
#include "TrackedVMBundleRegistry.h"

#include <QFileInfo>

namespace {

// Gives each test short access to the tracked-bundle keeper of the fixture's store and to the
// registry file it keeps.
class TrackedBundlesTest : public StoreTest
{
protected:
    // Held as a field, the allowance lasts through the whole test body, so every registry read and
    // write the tests trigger runs as a store worker's would.
    const GuiThreadDiskAllowance m_worker{"the test reads and writes the registry as the store's workers do"};

    // A reference to the store's own keeper, so what it remembers in memory carries from one call
    // to the next within a test.
    const TrackedBundles &tracked() { return store().trackedBundles(); }

    QString makeFolder(const QString &path)
    {
        QDir().mkpath(path);
        return path;
    }

    // Reads the file anew on every call, so each check sees what is on disk at that moment.
    QList<TrackedVMBundleReference> registry() { return tracked().readTrackedRegistry(); }
};

} // namespace

TEST_F(TrackedBundlesTest, TheRegistryLivesBesideTheLibraryRoot)
{
    // The registry sits in application data beside the VirtualMachines root, not inside it.
    EXPECT_EQ(store().registryURL(), m_home.applicationData() + QStringLiteral("/TrackedBundles.json"));
    EXPECT_TRUE(registry().isEmpty());
    // The file appears only on the first write; until then, reading it gives an empty list.
    EXPECT_FALSE(QFileInfo::exists(store().registryURL()));
}

TEST_F(TrackedBundlesTest, OnlyBundlesOutsideTheRootAreTracked)
{
    const QString inside = makeFolder(root() + QStringLiteral("/Inside.vm"));
    const QString outsideBundle = makeFolder(outside(QStringLiteral("Outside.vm")));

    // A bundle under the root is never recorded, so nothing is written and the file stays absent.
    tracked().trackBundle(inside);
    EXPECT_FALSE(QFileInfo::exists(store().registryURL()));

    tracked().trackBundle(outsideBundle);
    ASSERT_EQ(registry().size(), 1);
    EXPECT_EQ(registry().first().lastKnownPath, outsideBundle);

    // A bundle moved into the library is forgotten when tracked at its old path from inside the root.
    tracked().writeTrackedRegistry({TrackedVMBundleReference{QUuid::createUuid(), m_bookmarks.makeBookmark(inside), inside, QDateTime::currentDateTimeUtc()},
                                    registry().first()});
    // With two entries, the stale one at the inside path and the outside one, tracking the inside
    // path drops the stale entry, so the count falls from 2 to 1.
    tracked().trackBundle(inside);
    ASSERT_EQ(registry().size(), 1);
    EXPECT_EQ(registry().first().lastKnownPath, outsideBundle);
}

TEST_F(TrackedBundlesTest, TrackingAgainKeepsTheEntryAndRenewsItsBookmark)
{
    const QString bundle = makeFolder(outside(QStringLiteral("Again.vm")));
    tracked().trackBundle(bundle);
    const TrackedVMBundleReference first = registry().first();

    // A link to the old file tells whether the registry was replaced (atomic writes make a new file).
    const QString previous = m_home.path() + QStringLiteral("/previous-registry");
    // The hard link keeps the old file reachable as previous; if the registry were rewritten in
    // place, both names would still be the same file.
    FileOperations::createHardLink(store().registryURL(), previous);
    // The "./" segment names the same folder, so this matches the existing entry: its id and
    // addedAt stay while the file is written anew.
    tracked().trackBundle(outside(QStringLiteral("./Again.vm")));
    ASSERT_EQ(registry().size(), 1);
    EXPECT_EQ(registry().first().id, first.id);
    EXPECT_EQ(registry().first().addedAt, first.addedAt);
    EXPECT_FALSE(FileOperations::isSameFile(store().registryURL(), previous));

    // Paths are compared as exact text: another letter case is another bundle.
    const QString otherCase = makeFolder(outside(QStringLiteral("AGAIN.vm")));
    tracked().trackBundle(otherCase);
    EXPECT_EQ(registry().size(), 2);
}

TEST_F(TrackedBundlesTest, UntrackingAnUnknownPathWritesNothing)
{
    // The registry is absent and the path is unknown, so untracking must not create the file.
    tracked().untrackBundle(outside(QStringLiteral("Never.vm")));
    EXPECT_FALSE(QFileInfo::exists(store().registryURL()));
}

TEST_F(TrackedBundlesTest, UnresolvableEntriesAreLoggedAndKept)
{
    const QString gone = makeFolder(outside(QStringLiteral("Gone.vm")));
    const QString kept = makeFolder(outside(QStringLiteral("Kept.vm")));
    tracked().trackBundle(gone);
    tracked().trackBundle(kept);
    // Removing the folder leaves the gone entry's bookmark unresolvable.
    QDir(gone).removeRecursively();

    // Only the resolvable bundle is returned, and the failure is logged exactly once, with the
    // path followed by ": " and a reason.
    EXPECT_EQ(tracked().trackedBundleURLs(), QList<QString>{kept});
    EXPECT_EQ(appLog().count(QStringLiteral("[Store] Tracked VM bookmark could not be resolved for ") + gone + QStringLiteral(": ")), 1);
    // Both entries stay in the file: an entry that cannot be resolved is not pruned.
    EXPECT_EQ(registry().size(), 2);
}

TEST_F(TrackedBundlesTest, AStaleBookmarkIsRenewedWithTheNewPath)
{
    // An external disk, mounted at "disk-a" when the bundle was tracked and at "disk-b" now.
    const QString diskA = outside(QStringLiteral("disk-a"));
    const QString diskB = outside(QStringLiteral("disk-b"));
    makeFolder(diskA + QStringLiteral("/VMs/Travel.vm"));
    // The bookmark is made while this mount entry is present, so it records the external volume's
    // id along with the folder.
    m_mounts.append({diskA, QStringLiteral("/"), QStringLiteral("uuid:EXTERNAL")});
    tracked().trackBundle(diskA + QStringLiteral("/VMs/Travel.vm"));

    ASSERT_TRUE(QDir().rename(diskA, diskB));
    // The rename stands in for a remount, and the mount table is updated to agree with it.
    m_mounts.last().mountPoint = diskB;
    const QString moved = diskB + QStringLiteral("/VMs/Travel.vm");

    // Resolving through the volume gives the new path, and the keeper rewrites the entry:
    // lastKnownPath becomes the moved path, and a fresh bookmark resolves straight to it with its
    // flag false.
    EXPECT_EQ(tracked().trackedBundleURLs(), QList<QString>{moved});
    ASSERT_EQ(registry().size(), 1);
    EXPECT_EQ(registry().first().lastKnownPath, moved);
    EXPECT_EQ(m_bookmarks.resolveBookmark(registry().first().bookmarkData), (ResolvedBookmark{moved, false}));
}

TEST_F(TrackedBundlesTest, WhereAccessIsHeldIsKnownFromTheLastLookOnAnyCopyWithoutReadingTheRegistry)
{
    const QString diskA = outside(QStringLiteral("disk-a"));
    const QString diskB = outside(QStringLiteral("disk-b"));
    const QString travel = diskA + QStringLiteral("/VMs/Travel.vm");
    makeFolder(travel);
    m_mounts.append({diskA, QStringLiteral("/"), QStringLiteral("uuid:EXTERNAL")});
    // Before anything is tracked or looked up, the known location is the path as given.
    EXPECT_EQ(tracked().knownScopedLocation(travel), travel) << "nothing said of it yet";
    tracked().trackBundle(travel);
    EXPECT_EQ(tracked().knownScopedLocation(travel), travel);

    ASSERT_TRUE(QDir().rename(diskA, diskB));
    m_mounts.last().mountPoint = diskB;
    const QString moved = diskB + QStringLiteral("/VMs/Travel.vm");
    // A load looks on a worker, through its own copy of the registry's keeper.
    const TrackedBundles copy = tracked();
    // The look on a copy also updates what the store's own keeper knows, so copies share their
    // memory of locations, and the moved path then maps to itself.
    EXPECT_EQ(copy.scopedLocation(travel), moved);
    EXPECT_EQ(tracked().knownScopedLocation(travel), moved);
    EXPECT_EQ(tracked().knownScopedLocation(moved), moved);

    // Known from memory: a registry that can no longer be read changes nothing of it.
    write(tracked().registryURL(), "{ not json");
    // Answered from memory, so the corrupt file does not affect it, while scopedLocation reads the
    // file and throws.
    EXPECT_EQ(tracked().knownScopedLocation(travel), moved);
    EXPECT_THROW(tracked().scopedLocation(travel), JSONDecodingError) << "only the look itself reads it";
}

TEST_F(TrackedBundlesTest, WorkRunsInsideAccessThatIsAlwaysStopped)
{
    const QString untracked = makeFolder(outside(QStringLiteral("Loose.vm")));
    // An untracked bundle still gets access started and stopped on its own path, and the work's
    // result is passed through unchanged.
    EXPECT_EQ(tracked().withTrackedSecurityScope(untracked, [] { return 42; }), 42);
    EXPECT_EQ(m_access.started, QStringList{untracked});
    EXPECT_EQ(m_access.stopped, QStringList{untracked});

    // Work that throws still has its access stopped, bringing both counts to 2, and the exception
    // reaches the caller.
    EXPECT_THROW(tracked().withTrackedSecurityScope(untracked, []() -> int { throw std::runtime_error("work failed"); }), std::runtime_error);
    EXPECT_EQ(m_access.started.size(), 2);
    EXPECT_EQ(m_access.stopped.size(), 2);
}

TEST_F(TrackedBundlesTest, ACorruptRegistryFailsEveryOperationAndIsNeverOverwritten)
{
    // "nope" is not a UUID, so decoding the registry fails.
    write(store().registryURL(), "{\"references\": [{\"id\": \"nope\"}]}");
    const QString bundle = makeFolder(outside(QStringLiteral("Blocked.vm")));
    bool ran = false;

    EXPECT_THROW(tracked().trackBundle(bundle), JSONDecodingError);
    EXPECT_THROW(tracked().untrackBundle(bundle), JSONDecodingError);
    EXPECT_THROW(tracked().trackedBundleURLs(), JSONDecodingError);
    // The scope fails on reading the registry before the work is ever called.
    EXPECT_THROW(tracked().withTrackedSecurityScope(bundle, [&] { ran = true; }), JSONDecodingError);
    EXPECT_FALSE(ran);
    // The file is byte-identical afterwards: no failing operation replaced it.
    EXPECT_EQ(read(store().registryURL()), QStringLiteral("{\"references\": [{\"id\": \"nope\"}]}"));
}
