// SPDX-License-Identifier: MIT
#include "BundleLoader.h"
#include "BusyThreadPool.h"
#include "DeepTree.h"
#include "EventLoopWait.h"
#include "FileOperations.h"
#include "FileSystemTraps.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskFailure.h"
#include "HeldWriteStep.h"
#include "PlatformError.h"
#include "ProtectionMirror.h"
#include "SparseCopy.h"
#include "StoreTestFixture.h"
#include "TaskOutcome.h"
#include "UnansweringFolder.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"
#include "WithoutAccessOverride.h"
#include "WorkerPool.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThreadPool>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Fixture for the store tests, built on StoreTest. Its helpers turn common checks into one call:
// copying a bundle folder, listing names in the store's order, and reading the detail of a refused
// registration.
class VMStoreTest : public StoreTest
{
protected:
    /// The store's reloads and queued writes run from the event loop and count; its blocking calls are what its callers' workers run.
    const GuiThreadDiskAllowance m_worker{"the test calls the store's blocking saves, registrations and deletions, as a worker does"};

    /// A copy of a saved bundle's folder, as a user's backup of it would be.
    QString copyOf(const VMBundle &bundle, const QString &destination)
    {
        // The parent of the destination is made first so the tree copy has a folder to land in.
        // The same path is returned so a call can be used inline, as in the registration test.
        QDir().mkpath(QFileInfo(destination).path());
        SparseCopy::copyTree(bundle.bundleURL, destination);
        return destination;
    }

    // Names are collected in the order bundles() holds them, so comparing this list also checks
    // the store's ordering, such as newest first after a save.
    QStringList names()
    {
        QStringList list;
        for (const VMBundle &bundle : store().bundles())
            list << bundle.metadata.name;
        return list;
    }

    // A registration here is expected to throw. The case is checked once in this helper, and only
    // the detail text goes back so callers can compare whole messages.
    QString registrationFailure(const QString &url)
    {
        const VirtualMachineError error = thrownVirtualMachineError([&] { store().registerExistingBundle(url); });
        EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::libraryRegistrationFailed);
        return error.detail();
    }
};

} // namespace

// A lookup by an identifier the store does not hold gives an empty optional, not an error.
// Revealing such an identifier opens nothing.
TEST_F(VMStoreTest, LookupAndRevealFindBundlesByIdentifier)
{
    const VMBundle saved = savedBundle(QStringLiteral("Finder"));
    EXPECT_EQ(store().bundle(saved.id())->bundleURL, saved.bundleURL);
    EXPECT_FALSE(store().bundle(QUuid::createUuid()).has_value());

    // The unknown identifier goes first so the empty check cannot be hidden by an earlier real
    // reveal of the saved bundle.
    store().showInFileManager(QUuid::createUuid(), {});
    EXPECT_TRUE(m_viewer.revealed.isEmpty());
    store().showInFileManager(saved.id(), {});
    EXPECT_EQ(m_viewer.revealed, QStringList{saved.bundleURL});
}

// Each row pairs a path with whether the store should treat it as outside the library root.
// "/nested/../Dev.vm" resolves to a direct entry, so it is inside. "Extra/Dev.vm" has no slash
// after the root, so it is a sibling folder that only shares the root's spelling, and it counts as
// outside.
TEST_F(VMStoreTest, OnlyTheRootAndItsOwnEntriesAreInsideIt)
{
    // Reloading lists the root's own entries; anything deeper is found again only through the registry.
    const struct {
        QString path;
        bool outside;
    } table[] = {
        {root(), false},
        {root() + QStringLiteral("/"), false},
        {root() + QStringLiteral("/Dev.vm"), false},
        {root() + QStringLiteral("/nested/../Dev.vm"), false},
        {root() + QStringLiteral("/Team/Dev.vm"), true},
        {root() + QStringLiteral("/Team/Work/Dev.vm"), true},
        {root() + QStringLiteral("Extra/Dev.vm"), true},
        {m_home.path() + QStringLiteral("/Dev.vm"), true},
    };
    // The path goes into each failure message so a failing row can be told apart from the others.
    for (const auto &row : table)
        EXPECT_EQ(store().isOutsideLibraryRoot(row.path), row.outside) << row.path.toStdString();
}

// This test checks the fields the store derives when it saves, the order in which new bundles are
// listed, and that an update keeps its place in the list.
TEST_F(VMStoreTest, SavingDerivesTheStoredFieldsAndPublishesNewBundlesFirst)
{
    // The spy counts the bundlesChanged signals; each save is expected to publish once.
    QSignalSpy published(&store(), &VMStore::bundlesChanged);
    const VMBundle first = savedBundle(QStringLiteral("First"));

    VMBundle second;
    second.bundleURL = root() + QStringLiteral("/Second.vm");
    second.metadata = sampleMetadata(QStringLiteral("Second"));
    // The stored bundle name and folder count are set wrong on purpose. The store must replace
    // them with values derived from the bundle: "Second.vm" from its URL, and 1 from its single
    // shared folder.
    second.metadata.bundleName = QStringLiteral("Stale.vm");
    second.metadata.sharedFolderCount = 9;
    second.sharedFolders = {VMSharedFolder{QUuid::createUuid(), QStringLiteral("Projects"), QUrl::fromLocalFile(m_home.path()), false, std::nullopt}};
    store().updateBundle(second);

    // Two publishes, one for each saved bundle.
    EXPECT_EQ(published.count(), 2);
    // The bundle saved last comes first: "Second" is ahead of "First".
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Second"), QStringLiteral("First")}));
    // The metadata is decoded from the file on disk, so the check covers what was written, not
    // only the copy held in memory.
    const VMMetadata stored = sharedJSONDecoder().decode<VMMetadata>(read(second.layout().metadataURL()).toUtf8());
    EXPECT_EQ(stored.bundleName, QStringLiteral("Second.vm"));
    EXPECT_EQ(stored.sharedFolderCount, 1);
    // The written record and the listed entry must be equal field by field. The list therefore
    // shows the derived values too.
    EXPECT_EQ(stored, store().bundles().first().metadata);

    // Access to the bundle is opened around each write and always closed.
    EXPECT_EQ(m_access.started, m_access.stopped);
    EXPECT_TRUE(m_access.started.contains(second.bundleURL));

    // An update replaces the entry in place.
    VMBundle renamed = *store().bundle(first.id());
    // Renaming an existing bundle must leave it in its place, second in the list. It does not jump
    // to the front the way a new bundle does.
    renamed.metadata.name = QStringLiteral("First, renamed");
    store().updateBundle(renamed);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Second"), QStringLiteral("First, renamed")}));
}

// The bundle lives outside the library root, so this checks that a metadata-only save writes only
// the bundle's own record files.
TEST_F(VMStoreTest, MetadataOnlySavesTouchNothingElse)
{
    VMBundle bundle;
    bundle.bundleURL = m_home.path() + QStringLiteral("/Light.vm");
    bundle.metadata = sampleMetadata(QStringLiteral("Light"));
    // The folder is created by hand first; the store will not create a folder that is missing, as
    // the next test shows.
    QDir().mkpath(bundle.bundleURL);
    store().updateMetadata(bundle);

    EXPECT_TRUE(QFileInfo(bundle.layout().metadataURL()).isFile());
    // The shared-folders file is written even for a metadata-only save, as an empty JSON array
    // when there are no folders.
    EXPECT_EQ(read(bundle.layout().sharedFoldersURL()), QStringLiteral("[]"));
    // The three checks that follow expect no logs folder, no protection mirror and no registry
    // file. A metadata save neither prepares the bundle nor tracks it.
    EXPECT_FALSE(QFileInfo::exists(bundle.layout().logsDirectoryURL()));
    EXPECT_FALSE(QFileInfo::exists(ProtectionMirror::mirrorRootURL(bundle.bundleURL)));
    EXPECT_FALSE(QFileInfo::exists(store().registryURL()));
    // The bundle still enters the list even though it is not tracked in the registry.
    EXPECT_EQ(names(), QStringList{QStringLiteral("Light")});
}

// Once a bundle's folder is gone, no kind of save may bring it back.
TEST_F(VMStoreTest, AVanishedBundleIsNeverRecreated)
{
    const VMBundle saved = savedBundle(QStringLiteral("Unplugged"));
    // The folder is removed behind the store's back, the way an unplugged disk would remove it.
    QDir(saved.bundleURL).removeRecursively();
    VMBundle changed = saved;
    changed.metadata.name = QStringLiteral("Changed");

    // Both save paths are wrapped as std::function so one loop runs the same checks on each of
    // them.
    for (const auto &save : {std::function<void()>([&] { store().updateBundle(changed); }), std::function<void()>([&] { store().updateMetadata(changed); })}) {
        // Each save must fail as an invalid bundle, and the error names the missing folder.
        EXPECT_TRUE(throwsVirtualMachineError(save, VirtualMachineError::Case::invalidBundle, saved.bundleURL));
    }
    // The failed saves must leave no folder at the old path.
    EXPECT_FALSE(QFileInfo::exists(saved.bundleURL));
    // The list keeps the last good name, "Unplugged", and not "Changed".
    EXPECT_EQ(names(), QStringList{QStringLiteral("Unplugged")});
}

// A write that fails partway must leave the list unchanged and must still close the access it
// opened.
TEST_F(VMStoreTest, AFailedWriteLeavesTheListUnchanged)
{
    const VMBundle saved = savedBundle(QStringLiteral("Blocked"));
    // The shared-folders file is replaced by a directory of the same name, so the store's write to
    // that path fails.
    QFile::remove(saved.layout().sharedFoldersURL());
    QDir().mkpath(saved.layout().sharedFoldersURL()); // a folder where the file belongs
    VMBundle changed = saved;
    changed.metadata.name = QStringLiteral("Never stored");

    // The disk failure reaches the caller as a PlatformError.
    EXPECT_THROW(store().updateBundle(changed), PlatformError);
    // The list still shows the name that was stored before, not "Never stored".
    EXPECT_EQ(names(), QStringList{QStringLiteral("Blocked")});
    // Every access that was started is stopped, even on the failure path.
    EXPECT_EQ(m_access.started, m_access.stopped);
}

// This test checks that a reload sorts by creation time, newest first, and skips entries it cannot
// use.
TEST_F(VMStoreTest, ReloadSortsNewestFirstAndSkipsWhatItCannotUse)
{
    VMBundle older = savedBundle(QStringLiteral("Older"));
    VMBundle newer = savedBundle(QStringLiteral("Newer"));
    // The newer bundle's creation time is moved one day later than the older one's. The change is
    // saved so the reload reads the new time from disk.
    newer.metadata.createdAt = older.metadata.createdAt.addDays(1);
    store().updateBundle(newer);

    // A .vm folder with no metadata is skipped, and the reload logs the file that is missing.
    QDir().mkpath(root() + QStringLiteral("/Empty.vm"));
    // A bundle copy with an upper-case extension is not picked up, and nothing about it is logged.
    copyOf(older, root() + QStringLiteral("/Shouting.VM"));
    // This copy has the same identifier as "Older.vm" but sorts after it by name. The original is
    // loaded first, and the copy is logged as a duplicate.
    copyOf(older, root() + QStringLiteral("/Zz older copy.vm")); // listed after "Older.vm": the original wins
    // A folder whose name starts with a dot is ignored without any log entry.
    copyOf(older, root() + QStringLiteral("/.Hidden.vm"));

    reload();
    // Only the two real bundles remain, with the newer one first.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Newer"), QStringLiteral("Older")}));
    // The identifier resolves to the original folder, not to one of the copies that share it.
    EXPECT_EQ(store().bundle(older.id())->bundleURL, older.bundleURL);

    const QString log = appLog();
    EXPECT_TRUE(log.contains(QStringLiteral("[Store] Skipping invalid bundle at Empty.vm: A required VM file is missing: Metadata.json")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Store] Skipping duplicate VM identifier for Older at ") + root() + QStringLiteral("/Zz older copy.vm")));
    EXPECT_FALSE(log.contains(QStringLiteral("Shouting")));
    EXPECT_FALSE(log.contains(QStringLiteral("Hidden")));
    // The summary line counts the two bundles that were loaded, and it is the last line of the
    // log.
    EXPECT_TRUE(log.trimmed().endsWith(QStringLiteral("[Store] Loaded 2 VM bundle(s) from ") + root()));
}

// A bundle reached both from the folder listing and from a registry entry must load only once. A
// tracked bundle outside the root must load as well.
TEST_F(VMStoreTest, ABundleReachedTwiceLoadsOnceAndTrackedBundlesLoad)
{
    const VMBundle inside = savedBundle(QStringLiteral("Inside"));
    // A bundle saved outside the root is tracked, so only the registry leads to it.
    const VMBundle away = savedBundle(QStringLiteral("Away"), outside(QStringLiteral("disk")));
    // A stray registry entry for a bundle in the root reaches it a second time.
    auto references = store().trackedBundles().readTrackedRegistry();
    // An extra registry entry with a new identifier points at the bundle that is already in the
    // root.
    references.append(TrackedVMBundleReference{QUuid::createUuid(), m_bookmarks.makeBookmark(inside.bundleURL), inside.bundleURL, QDateTime::currentDateTimeUtc()});
    store().trackedBundles().writeTrackedRegistry(references);

    reload();
    // Two bundles, not three: the bundle reached twice is listed once.
    EXPECT_EQ(store().bundles().size(), 2);
    EXPECT_EQ(store().bundle(away.id())->bundleURL, away.bundleURL);
    // Reaching the same folder twice is not reported as skipped. This differs from a copy at
    // another path that has the same identifier.
    EXPECT_FALSE(appLog().contains(QStringLiteral("Skipping")));
}

// A reload started from the event loop must do all of its disk work on a worker, including the
// folder listing and the registry read.
TEST_F(VMStoreTest, AReloadStartedFromTheEventLoopListsTheLibraryAndReadsItsRegistryOnAWorker)
{
    // On a slow disk the listing of the library's folder and the reading of its registry freeze the window as long
    // as the reading of the bundles would: the suite fails on any read of the GUI thread while this holds.
    const VMBundle inside = savedBundle(QStringLiteral("Inside"));
    const VMBundle away = savedBundle(QStringLiteral("Away"), outside(QStringLiteral("disk")));
    // While this object exists, any disk read made on the GUI thread fails the suite.
    const GuiThreadDiskFailure::ReadsChecked readsChecked;
    // A false failure flag means the reload finished without throwing, so no read happened on the
    // GUI thread.
    EXPECT_FALSE(outcomeFromEventLoop([&] { return store().reload(); }).failure);
    EXPECT_EQ(store().bundles().size(), 2);
    EXPECT_EQ(store().bundle(inside.id())->bundleURL, inside.bundleURL);
    EXPECT_EQ(store().bundle(away.id())->bundleURL, away.bundleURL);
}

// A library folder whose disk stopped answering holds up only what is in it: the reload says so at its limit (shortened
// here), lists the VMs kept on other disks meanwhile, and lists the whole library once the folder answers.
TEST_F(VMStoreTest, ALibraryFolderThatDoesNotAnswerListsTheVMsOnOtherDisksUntilItDoes)
{
    const VMBundle inside = savedBundle(QStringLiteral("Inside"));
    const VMBundle away = savedBundle(QStringLiteral("Away"), outside(QStringLiteral("disk")));
    // The usual limit is saved, and the limit is shortened to 100 ms. A folder that does not
    // answer is then reported quickly.
    const std::chrono::milliseconds usualLimit = VMStore::libraryFolderAnswerLimit();
    VMStore::setLibraryFolderAnswerLimit(std::chrono::milliseconds(100));
    // The scope guard puts the usual limit back even if an assertion below ends the test early, so
    // later tests do not run with 100 ms.
    const auto restoreLimit = qScopeGuard([usualLimit] { VMStore::setLibraryFolderAnswerLimit(usualLimit); });
    QSignalSpy notAnswering(&store(), &VMStore::libraryFolderNotAnswering);
    QSignalSpy answered(&store(), &VMStore::libraryFolderAnswered);

    // From here on, the root folder does not answer until disk.answer() is called.
    UnansweringFolder disk(root());
    QCoro::Task<> reloading;
    // The reload is started from the event loop and kept as a task, so it can be awaited after the
    // folder answers.
    runFromEventLoop([&] { reloading = store().reload(); });
    // The test waits for both things at once: the not-answering signal, and a list that already
    // holds the VM from the other disk.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return notAnswering.count() == 1 && store().bundles().size() == 1; }));
    // The signal carries the path of the folder that does not answer, which is the root ending in
    // "/VirtualMachines".
    EXPECT_TRUE(notAnswering.first().first().toString().endsWith(QStringLiteral("/VirtualMachines")));
    // The only entry listed so far is the bundle kept outside the root.
    EXPECT_EQ(store().bundles().first().id(), away.id());
    // The folder has not answered yet, so the answered signal must not have fired.
    EXPECT_EQ(answered.count(), 0);

    disk.answer();
    // The finished reload is awaited; get() rethrows any failure it ended with.
    waitForOutcome(std::move(reloading)).get();
    EXPECT_FALSE(disk.answeredByGuard());
    // One answered signal, after which both bundles are listed.
    EXPECT_EQ(answered.count(), 1);
    EXPECT_EQ(store().bundles().size(), 2);
    EXPECT_TRUE(store().bundle(inside.id()).has_value());
}

// A registry that cannot be parsed makes the whole load fail, even though a valid bundle sits in
// the root.
TEST_F(VMStoreTest, AnUnreadableRootGivesAnEmptyLibrary)
{
    savedBundle(QStringLiteral("Hidden by failure"));
    // The registry file is overwritten with text that is not JSON.
    write(store().registryURL(), "not json");
    QSignalSpy published(&store(), &VMStore::bundlesChanged);

    reload();
    // The list is empty; the bundle in the root is not listed either.
    EXPECT_TRUE(store().bundles().isEmpty());
    // The empty list is still published once, so views clear what they showed.
    EXPECT_EQ(published.count(), 1);
    // No summary line is logged for the failed load.
    EXPECT_FALSE(appLog().contains(QStringLiteral("Loaded")));
}

TEST_F(VMStoreTest, RegistrationChecksTheExtensionAndTheIdentity)
{
    // A path without the .vm extension is refused with the generic message.
    EXPECT_EQ(registrationFailure(outside(QStringLiteral("Folder"))), QStringLiteral("Choose a valid .vm bundle."));
    // An exported archive is told apart: it has to be extracted first, by a tool that keeps its disk image sparse, and the
    // command given can be pasted as it is whatever the name holds.
    const struct {
        // Each row holds an archive's file name and its form quoted for a POSIX shell.
        QString name;
        // For "Bob's $HOME.vmarchive", the whole name goes in single quotes so $HOME is not
        // expanded, and the apostrophe becomes '\'' to close the quote, escape the apostrophe and
        // open the quote again.
        QString word;
    } archives[] = {
        {QStringLiteral("My Debian.vmarchive"), QStringLiteral("'My Debian.vmarchive'")},
        {QStringLiteral("Bob's $HOME.vmarchive"), QStringLiteral("'Bob'\\''s $HOME.vmarchive'")},
    };
    for (const auto &archive : archives) {
        const QString path = outside(archive.name);
        write(path, "PK\x05\x06");
        // The message quotes the file name as %1 and the shell-ready word as %2, so the command it
        // shows can be pasted unchanged.
        EXPECT_EQ(registrationFailure(path),
                  QStringLiteral("\u201c%1\u201d is a compressed archive of a VM. Extract it with \u201cbsdtar -xSf %2\u201d (sudo apt install "
                                 "libarchive-tools), which keeps its disk image sparse, then import the .vm bundle it holds. Other tools such as "
                                 "unzip write the disk image out in full, which can fill the disk.")
                      .arg(archive.name, archive.word));
    }

    const VMBundle original = savedBundle(QStringLiteral("Original"));
    // The backup holds the same identifier as the original, at another path.
    const QString backup = copyOf(original, outside(QStringLiteral("Backup.vm")));
    // A second bundle with an identifier already registered is refused. The message names the VM
    // and the path it is registered from.
    EXPECT_EQ(registrationFailure(backup),
              QStringLiteral("A VM named \"Original\" is already registered from %1.").arg(original.bundleURL));
    // The refused backup adds nothing to the list.
    EXPECT_EQ(store().bundles().size(), 1);

    // The same bundle from its own place is accepted again.
    EXPECT_EQ(store().registerExistingBundle(original.bundleURL).id(), original.id());
    // Registering it again does not add a second entry.
    EXPECT_EQ(store().bundles().size(), 1);
}

// The async registration must refuse a folder or an archive without reading the disk on the GUI
// thread.
TEST_F(VMStoreTest, AnImportOfWhatIsNoBundleIsRefusedWithoutTheClickLookingAtIt)
{
    // Any disk read on the GUI thread during the loop fails the suite.
    const GuiThreadDiskFailure::ReadsChecked readsChecked;
    QDir().mkpath(outside(QStringLiteral("Folder")));
    write(outside(QStringLiteral("Exported.vmarchive")), "PK\x05\x06");
    const struct {
        QString name;
        QString failure;
    } cases[] = {
        {QStringLiteral("Folder"), QStringLiteral("Choose a valid .vm bundle.")},
        {QStringLiteral("Exported.vmarchive"), QStringLiteral("\u201cExported.vmarchive\u201d is a compressed archive of a VM.")},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name.toStdString());
        // The async registration is started from the event loop, as a click would start it, and
        // its outcome is collected.
        const TaskOutcome<VMBundle> outcome = outcomeFromEventLoop([&] { return store().registerExistingBundleAsync(outside(testCase.name)); });
        // get() rethrows the stored failure so its case and detail can be checked.
        const VirtualMachineError error = thrownVirtualMachineError([&] { outcome.get(); });
        EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::libraryRegistrationFailed);
        // Only the start of the message is compared, because the archive message goes on with
        // extraction advice.
        EXPECT_TRUE(error.detail().startsWith(testCase.failure)) << error.detail().toStdString();
    }
    // Neither refused path added a bundle.
    EXPECT_TRUE(store().bundles().isEmpty());
}

TEST_F(VMStoreTest, RegisteringABundleOutsideTheRootTracksIt)
{
    // A bundle saved outside the root is tracked in the registry.
    const VMBundle original = savedBundle(QStringLiteral("Traveller"), outside(QStringLiteral("a")));
    reload();
    const QString moved = outside(QStringLiteral("b/Traveller.vm"));
    QDir().mkpath(outside(QStringLiteral("b")));
    // The folder is moved to a new place. The registry still holds its old path.
    ASSERT_TRUE(QDir().rename(original.bundleURL, moved));
    // The old path is untracked, so the registry no longer leads to the bundle.
    store().untrackBundle(original.bundleURL);

    StoreTest::reload();
    // With no root entry and no registry entry, the moved bundle is not found.
    EXPECT_TRUE(store().bundles().isEmpty());

    // Registering from the new path must start tracking it there.
    const VMBundle registered = store().registerExistingBundle(moved);
    EXPECT_EQ(registered.bundleURL, moved);
    // The registry's entry records the new path as the last one known.
    EXPECT_EQ(store().trackedBundles().readTrackedRegistry().first().lastKnownPath, moved);
    // The registration is logged in the bundle's own log, with its path.
    EXPECT_TRUE(bundleLog(moved).contains(QStringLiteral("[Store] Registered existing VM bundle at ") + moved));
    reload();
    // A fresh reload finds the bundle again through the registry.
    EXPECT_EQ(store().bundles().size(), 1);
}

TEST_F(VMStoreTest, AWriteToAVMKeptOutsideTheLibraryHoldsItsAccessWithoutReadingTheRegistryOnTheGUIThread)
{
    // The bundle is kept outside the root, so writing to it needs the access that was recorded at
    // load time.
    const VMBundle kept = savedBundle(QStringLiteral("Traveller"), outside(QStringLiteral("a")));
    reload();
    ASSERT_TRUE(store().bundle(kept.id()));

    // Queued as a click queues it: where access is held is known from the load, not read again here.
    VMBundle renamed = *store().bundle(kept.id());
    renamed.metadata.name = QStringLiteral("Wanderer");
    // The save is queued from the event loop, as a click would queue it, and it must succeed.
    const TaskOutcome<VMBundle> saved = outcomeFromEventLoop([&] { return store().updateBundleAsync(renamed); });
    ASSERT_FALSE(saved.failure);
    // A no-op write is queued through writeInOrder on a copy of the current entry. It must also
    // get through without reading the registry on the GUI thread.
    EXPECT_FALSE(outcomeFromEventLoop([&, current = *store().bundle(kept.id())] { return store().writeInOrder(current, [] {}); }).failure);

    reload();
    ASSERT_TRUE(store().bundle(kept.id()));
    // After a fresh reload the new name comes back from disk.
    EXPECT_EQ(store().bundle(kept.id())->metadata.name, QStringLiteral("Wanderer"));
}

TEST_F(VMStoreTest, ABundleInAFolderInsideTheRootIsListedAgainAfterAReload)
{
    // A bundle saved into root/Team sits below the root's own entries, so it counts as outside and
    // is tracked.
    const VMBundle created = savedBundle(QStringLiteral("Nested"), root() + QStringLiteral("/Team"));

    // A bundle the library does not know yet, moved into a folder of the library and imported from there.
    const VMBundle staged = savedBundle(QStringLiteral("Imported"), outside(QStringLiteral("staging")));
    const QString imported = root() + QStringLiteral("/Work/Imported.vm");
    QDir().mkpath(root() + QStringLiteral("/Work"));
    // The staged bundle is moved into root/Work, a folder below the root that the listing does not
    // scan.
    ASSERT_TRUE(QDir().rename(staged.bundleURL, imported));
    // The staging path is untracked, so the moved bundle is unknown to the store.
    store().untrackBundle(staged.bundleURL);
    reload();
    // Only the nested bundle, which is tracked, is listed. The moved one is not seen.
    ASSERT_EQ(names(), QStringList{QStringLiteral("Nested")});
    // Registering the moved bundle tracks it, even though its path starts inside the root.
    store().registerExistingBundle(imported);

    reload();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Nested"), QStringLiteral("Imported")}));
    EXPECT_EQ(store().bundle(created.id())->bundleURL, created.bundleURL);
    // The imported bundle is found at its new path under root/Work.
    EXPECT_EQ(store().bundle(staged.id())->bundleURL, imported);

    // Deleting it forgets it.
    store().deleteBundle(created.id());
    // After both deletions no tracked entry is left.
    store().deleteBundle(staged.id());
    EXPECT_TRUE(store().trackedBundles().readTrackedRegistry().isEmpty());
    // Every access opened for the deletions was closed.
    EXPECT_EQ(m_access.started, m_access.stopped);
}

// forgetVanishedBundle must drop only a VM whose folder is gone, and it must not read the disk on
// the GUI thread.
TEST_F(VMStoreTest, OnlyAVMWhoseFolderIsGoneLeavesTheListAndTheClickDoesNotLookForIt)
{
    // Any disk read on the GUI thread while the cases run fails the suite.
    const GuiThreadDiskFailure::ReadsChecked readsChecked;
    const VMBundle present = savedBundle(QStringLiteral("Present"));
    const VMBundle gone = savedBundle(QStringLiteral("Gone"));
    // Only the folder of "Gone" is removed; its entry is still listed.
    ASSERT_TRUE(QDir(gone.bundleURL).removeRecursively());
    const struct {
        const char *what;
        QUuid id;
        bool listedAfter;
    } cases[] = {
        {"a VM whose folder is there", present.id(), true},
        {"a VM whose folder is gone", gone.id(), false},
        {"an unknown VM", QUuid::createUuid(), false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // None of the cases throws, including an identifier the store never held.
        EXPECT_NO_THROW(outcomeFromEventLoop([&] { return store().forgetVanishedBundle(testCase.id); }).get());
        // After the call the VM is listed only when its folder still exists.
        EXPECT_EQ(store().bundle(testCase.id).has_value(), testCase.listedAfter);
    }
    EXPECT_EQ(names(), QStringList{QStringLiteral("Present")});
}

// Changes made after a reload's worker has read the disk must survive when that reload publishes
// its older result.
TEST_F(VMStoreTest, ChangesMadeWhileAReloadReadsTheDiskOutliveIt)
{
    const VMBundle renamed = savedBundle(QStringLiteral("Before"));
    const VMBundle deleted = savedBundle(QStringLiteral("Deleted"));
    savedBundle(QStringLiteral("Kept"));
    const VMBundle imported = savedBundle(QStringLiteral("Imported"), outside(QStringLiteral("import")));
    // The imported bundle is untracked, so the reloads leave it out until it is registered again.
    store().untrackBundle(imported.bundleURL);
    reload();
    ASSERT_EQ(store().bundles().size(), 3);

    QCoro::Task<> reloading;
    {
        BusyThreadPool busy;
        reloading = store().reload();
        busy.release();
    } // the worker has read the library; what it read is published only once this thread runs its events

    // This rename, the deletion and the registration below all come after the worker's read. The
    // reload's result cannot contain any of them.
    VMBundle changed = *store().bundle(renamed.id());
    changed.metadata.name = QStringLiteral("After");
    store().updateBundle(changed);
    store().deleteBundle(deleted.id());
    store().registerExistingBundle(imported.bundleURL);
    // The reload publishes only now, while this thread processes its events.
    QCoro::waitFor(std::move(reloading));

    const QStringList expected{QStringLiteral("After"), QStringLiteral("Imported"), QStringLiteral("Kept")};
    QStringList listed = names();
    // The list is sorted because this test is about content, not the store's order.
    listed.sort();
    EXPECT_EQ(listed, expected);
    // The deleted bundle's folder must not come back through the late publish.
    EXPECT_FALSE(QFileInfo::exists(deleted.bundleURL));

    // The disk says the same.
    reload();
    // A fresh reload from disk gives the same three names, so memory and disk agree.
    listed = names();
    listed.sort();
    EXPECT_EQ(listed, expected);
}

// Each row pairs a typed name with the folder name expected for it. Outer blanks are trimmed.
// Empty or all-blank input gives "Virtual Mac.vm". "/" and ":" become "-". A leading dot becomes
// "-", so ".." gives "--.vm". Two blanks in a row come out as one, and four as two. Non-ASCII
// letters and symbols are kept.
TEST_F(VMStoreTest, NewBundleFoldersGetSafeFreeNames)
{
    const struct {
        const char *typed;
        const char *folder;
    } table[] = {
        {"  Dev Box  ", "Dev Box.vm"},
        {"", "Virtual Mac.vm"},
        {"   ", "Virtual Mac.vm"},
        {"a/b:c", "a-b-c.vm"},
        {"<tag>", "-tag-.vm"},
        {"two  blanks", "two blanks.vm"},
        {"four    blanks", "four  blanks.vm"},
        {".hidden", "-hidden.vm"},
        {"..", "--.vm"},
        {"Ünïcödé 🦊", "Ünïcödé 🦊.vm"},
    };
    const QString destination = outside(QStringLiteral("new"));
    ASSERT_TRUE(QDir().mkpath(destination));
    for (const auto &row : table) {
        // Each folder is created in a destination outside the root that already exists.
        const QString created = store().createBundleDirectory(destination, QString::fromUtf8(row.typed));
        EXPECT_EQ(created, destination + QLatin1Char('/') + QString::fromUtf8(row.folder)) << row.typed;
        // Every new bundle gets these four subfolders.
        for (const char *folder : {"SavedState", "Bootstrap", "RestoreImages", "Logs"})
            EXPECT_TRUE(QFileInfo(created + QLatin1Char('/') + QLatin1String(folder)).isDir());
        // The folder is removed, so the next row can get its name without a number added.
        QDir(created).removeRecursively();
    }

    // The first "Twin" takes the plain name.
    EXPECT_EQ(store().createBundleDirectory(destination, QStringLiteral("Twin")), destination + QStringLiteral("/Twin.vm"));
    // The name is taken, so " 2" is added before the extension.
    EXPECT_EQ(store().createBundleDirectory(destination, QStringLiteral("Twin")), destination + QStringLiteral("/Twin 2.vm"));
    // " 3" comes next, since "Twin.vm" and "Twin 2.vm" both exist.
    EXPECT_EQ(store().createBundleDirectory(destination, QStringLiteral("Twin")), destination + QStringLiteral("/Twin 3.vm"));
}

TEST_F(VMStoreTest, ANewBundleGoesOnlyIntoAFolderThatIsThereSaveTheLibrarysOwn)
{
    // A folder the user chose that has gone (its disk unplugged) is not made again: the VM would land wherever its path leads now.
    const QString gone = outside(QStringLiteral("External/VMs"));
    // The flag makes the test fail if no exception is thrown at all.
    bool refused = false;
    try {
        store().createBundleDirectory(gone, QStringLiteral("Wiz"));
    } catch (const PlatformError &error) {
        refused = true;
        // The error carries ENOENT for the missing folder.
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_TRUE(refused);
    // Not even the top folder of the missing path is created.
    EXPECT_FALSE(QFileInfo::exists(outside(QStringLiteral("External"))));

    // The library's own folder is made when missing.
    ASSERT_TRUE(QDir(root()).removeRecursively());
    // The library root was removed above, and here it is created again together with the new
    // bundle.
    EXPECT_EQ(store().createBundleDirectory(root(), QStringLiteral("Wiz")), root() + QStringLiteral("/Wiz.vm"));
    // The new bundle in the recreated root has its subfolders too.
    EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/Wiz.vm/Logs")).isDir());
}

namespace {

/// One change of a VM that the store writes on a worker, as an action of the window makes it.
struct WriteAction {
    // The name is used both to look an action up and in trace messages.
    const char *name;
    /// Readies the VM for the change (a saved state to discard); may be empty.
    std::function<void(VMStore &store, const QUuid &id)> prepare;
    // The change is applied to a copy of the bundle that is about to be saved.
    std::function<void(VMBundle &changed)> change;
    /// What the action does on the worker before the record is written; may be empty.
    std::function<BundleWriteQueue::Write(const VMBundle &bundle)> before;
};

// The table is built once and kept static, so every test and every lookup sees the same actions.
const std::vector<WriteAction> &writeActions()
{
    // This prepare step writes a state file, builds its record with
    // BundleLoader::savedStateRecord, and saves the bundle. Store and disk then agree that a saved
    // state exists.
    static const auto withSavedState = [](VMStore &store, const QUuid &id) {
        VMBundle bundle = *store.bundle(id);
        QFile file(bundle.layout().savedStateFileURL());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("machine state");
        file.close();
        bundle.metadata.savedState = BundleLoader::savedStateRecord(bundle.layout());
        store.updateBundle(bundle);
    };
    static const std::vector<WriteAction> actions{
        {"Rename", {}, [](VMBundle &changed) { changed.metadata.name = QStringLiteral("Renamed"); }, {}},
        {"Colour tag", {}, [](VMBundle &changed) { changed.metadata.colorTag = VMColorTag::green; }, {}},
        {"Save Settings", {},
         [](VMBundle &changed) {
             changed.metadata.hardwareProfile.cpuCount = 4;
             changed.metadata.hardwareProfile.memorySizeBytes = 8'000'000'000ULL;
         },
         {}},
        {"disk growth", {}, [](VMBundle &changed) { changed.metadata.hardwareProfile.diskSizeBytes = 128'000'000'000ULL; }, {}},
        {"Discard Saved State", withSavedState, [](VMBundle &changed) { changed.metadata.savedState.reset(); },
         [](const VMBundle &bundle) -> BundleWriteQueue::Write {
             // The state file is removed on the worker before the cleared record is written.
             return [file = bundle.layout().savedStateFileURL()] { FileOperations::removeItem(file); };
         }},
        {"Save State's record", {},
         [](VMBundle &changed) {
             // The record's 13 matches the byte length of "machine state", which this action's
             // before step writes.
             changed.metadata.savedState = VMSavedState{VMBundle::Layout::savedStateFileRelativePath.toString(), changed.metadata.createdAt, 13, std::nullopt, std::nullopt};
         },
         [](const VMBundle &bundle) -> BundleWriteQueue::Write {
             // The state file is in place before its record, as a save leaves it.
             return [file = bundle.layout().savedStateFileURL()] {
                 QFile state(file);
                 // The write happens only if the file opened; a failed open is left to the checks
                 // that follow.
                 if (state.open(QIODevice::WriteOnly))
                     state.write("machine state");
             };
         }},
    };
    return actions;
}

// The action is looked up by exact name. The name must be in the table.
const WriteAction &writeAction(const char *name)
{
    const std::vector<WriteAction> &actions = writeActions();
    return *std::find_if(actions.cbegin(), actions.cend(), [&](const WriteAction &action) { return std::strcmp(action.name, name) == 0; });
}

// This fixture compares the VM as held in memory, as listed and as reread from disk, after a write
// fails.
class VMStoreFailedWriteTest : public VMStoreTest
{
protected:
    /// The VM as the next launch of the application lists it.
    VMBundle atNextLaunch(const QUuid &id)
    {
        // A second store built on the same services reads the disk fresh. What it lists is what
        // the files hold, not the first store's memory.
        VMStore nextLaunch({m_logging, m_bookmarks, m_access, m_viewer});
        waitForOutcome(nextLaunch.reload()).get();
        const std::optional<VMBundle> found = nextLaunch.bundle(id);
        EXPECT_TRUE(found);
        // A default bundle is returned when the VM is missing, so the comparisons that follow fail
        // instead of crashing.
        return found.value_or(VMBundle());
    }

    /// What the list shows of the VM.
    VMBundle listed(const QUuid &id)
    {
        // This search goes through bundles() rather than bundle(id), so the published list is
        // checked apart from the lookup.
        const auto found = std::find_if(store().bundles().cbegin(), store().bundles().cend(), [&](const VMBundle &bundle) { return bundle.id() == id; });
        EXPECT_NE(found, store().bundles().cend());
        return found == store().bundles().cend() ? VMBundle() : *found;
    }

    /// Asks for `action`'s change of the VM as it stands now; the write is queued.
    QCoro::Task<VMBundle> ask(const WriteAction &action, const QUuid &id)
    {
        // The change starts from the store's current entry. A change asked for while another write
        // is queued therefore builds on that write.
        VMBundle changed = *store().bundle(id);
        action.change(changed);
        // The before step is built from the changed bundle. An empty Write is passed when the
        // action has none.
        return store().updateBundleAsync(changed, action.before ? action.before(changed) : BundleWriteQueue::Write());
    }
};

} // namespace

TEST_F(VMStoreFailedWriteTest, AFailedWriteLeavesTheVMShownAsTheDiskHoldsIt)
{
    // The two files whose write is made to fail.
    const struct {
        const char *name;
        QString (*path)(const VMBundle &bundle);
    } failingFiles[] = {
        {"the record", [](const VMBundle &bundle) { return bundle.layout().metadataURL(); }},
        {"the list of shared folders", [](const VMBundle &bundle) { return bundle.layout().sharedFoldersURL(); }},
    };
    // The save goes either through the queue on a worker or through the blocking call on this
    // thread.
    const struct {
        const char *name;
        std::function<void(const WriteAction &action, const QUuid &id)> save;
    } ways[] = {
        {"on a worker", [&](const WriteAction &action, const QUuid &id) { waitForOutcome(ask(action, id)).get(); }},
        {"on this thread",
         [&](const WriteAction &action, const QUuid &id) {
             // On this thread the before step runs directly, then the blocking save, in the same
             // order the worker keeps.
             VMBundle changed = *store().bundle(id);
             action.change(changed);
             if (action.before)
                 action.before(changed)();
             store().updateBundle(changed);
         }},
    };
    // Each run gets a fresh VM with its own name, "VM 1" and onward.
    int number = 0;
    for (const WriteAction &action : writeActions()) {
        for (const auto &failing : failingFiles) {
            for (const auto &way : ways) {
                // Six actions, two failing files and two ways give 24 runs. The trace names the
                // combination that failed.
                SCOPED_TRACE(std::string(action.name) + " saved " + way.name + ", the disk full when " + failing.name + " is written");
                const VMBundle saved = savedBundle(QStringLiteral("VM %1").arg(++number));
                if (action.prepare)
                    action.prepare(store(), saved.id());
                {
                    // Writes to the chosen file fail as they would on a full disk. The scope ends
                    // before the disk is read again.
                    const FileSystemTraps::FullDiskAt full(failing.path(saved));
                    EXPECT_THROW(way.save(action, saved.id()), PlatformError);
                    // Exactly one write hit the full disk.
                    EXPECT_EQ(full.count(), 1);
                }
                // The VM as a fresh store reads it from disk is the reference for both checks
                // below.
                const VMBundle onDisk = atNextLaunch(saved.id());
                EXPECT_EQ(store().bundle(saved.id()), onDisk) << "the VM as the store holds it";
                EXPECT_EQ(listed(saved.id()), onDisk) << "the VM as the list shows it";
                // The saved-state flag must agree with whether the state file is there, however
                // the failure left them.
                EXPECT_EQ(onDisk.metadata.hasSavedState, QFileInfo::exists(saved.layout().savedStateFileURL()));
            }
        }
    }
}

// When a write fails, changes queued behind it must start from what the disk holds and not from
// the failed change.
TEST_F(VMStoreFailedWriteTest, AChangeQueuedBehindAFailedOneStartsFromWhatTheDiskHolds)
{
    // Each entry lists the actions queued behind a rename that fails.
    const std::vector<std::vector<const char *>> queuedBehind{
        {"Colour tag"},
        {"Discard Saved State"},
        {"Save Settings", "Colour tag"},
    };
    for (const std::vector<const char *> &queued : queuedBehind) {
        SCOPED_TRACE(std::string("a failed rename, then ") + queued.front() + (queued.size() > 1 ? " and more" : ""));
        const VMBundle saved = savedBundle(QStringLiteral("Original"));
        for (const char *name : queued) {
            // Prepare steps run before the rename. Discarding a saved state, for example, first
            // needs one to exist.
            if (const WriteAction &action = writeAction(name); action.prepare)
                action.prepare(store(), saved.id());
        }
        // The expected VM starts from the current entry and receives each queued change, but never
        // the rename.
        VMBundle expected = *store().bundle(saved.id());
        {
            // Only the metadata file's write fails; full.count() below checks that it was hit
            // once.
            const FileSystemTraps::FullDiskAt full(saved.layout().metadataURL(), 1);
            // Queuing the rename already shows the new name in the store, as the assertion below
            // requires.
            QCoro::Task<VMBundle> rename = ask(writeAction("Rename"), saved.id());
            // The changes asked for meanwhile are made from the rename, which is still queued.
            ASSERT_EQ(store().bundle(saved.id())->metadata.name, QStringLiteral("Renamed"));
            std::vector<QCoro::Task<VMBundle>> changes;
            for (const char *name : queued) {
                // Each queued change is asked for and also applied to the expected copy.
                changes.push_back(ask(writeAction(name), saved.id()));
                writeAction(name).change(expected);
            }
            // The rename's failure reaches its own caller.
            EXPECT_THROW(waitForOutcome(std::move(rename)).get(), PlatformError);
            for (QCoro::Task<VMBundle> &change : changes) {
                const VMBundle written = waitForOutcome(std::move(change)).get();
                // Each queued write comes back with the original name. It was rebuilt from the
                // disk once the rename failed.
                EXPECT_EQ(written.metadata.name, QStringLiteral("Original"));
            }
            EXPECT_EQ(full.count(), 1);
        }
        const VMBundle shown = *store().bundle(saved.id());
        EXPECT_EQ(shown.metadata.name, QStringLiteral("Original"));
        // The queued changes are kept even though the rename was dropped.
        EXPECT_EQ(shown.metadata.colorTag, expected.metadata.colorTag);
        EXPECT_EQ(shown.metadata.hardwareProfile, expected.metadata.hardwareProfile);
        EXPECT_EQ(shown.metadata.hasSavedState, expected.metadata.savedState.has_value());
        EXPECT_EQ(listed(saved.id()), shown);
        // The raw JSON is read to check the name in the file itself, not only in the decoded
        // record.
        EXPECT_EQ(QJsonDocument::fromJson(read(saved.layout().metadataURL()).toUtf8()).object().value(QStringLiteral("name")).toString(),
                  QStringLiteral("Original"))
            << "Metadata.json";
        EXPECT_EQ(atNextLaunch(saved.id()), shown);
        // The VM is deleted so each round starts with one "Original" VM.
        store().deleteBundle(saved.id());
    }
}

namespace {

// This fixture adds helpers for checking the folders that deletions leave behind.
class VMStoreDeletionTest : public VMStoreTest
{
protected:
    // Hidden entries are included and sorted by name, so staging and protection folders show up in
    // comparisons. The "." and ".." entries are left out.
    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // The deletion is expected to throw, and the thrown error is returned for checks.
    VirtualMachineError deletionFailure(const QUuid &id)
    {
        return thrownVirtualMachineError([&] { store().deleteBundle(id); });
    }

    /// Deletes the VM and waits until what it set aside has been removed on the worker, and the outcome logged.
    void deleteAndWait(const QUuid &id)
    {
        // The blocking deletion sets the folder aside.
        store().deleteBundle(id);
        // The removal of what was set aside runs on the worker pool, so the pool is waited for.
        WorkerPool::instance()->waitForDone();
        // Queued events are processed so results sent back from the workers, such as log lines and
        // signals, are delivered.
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST_F(VMStoreDeletionTest, ABundleInTheRootGoesWithItsMirrorWhileTheHiddenFolderStays)
{
    const VMBundle gone = savedBundle(QStringLiteral("Gone"));
    const VMBundle stays = savedBundle(QStringLiteral("Stays"));
    const QString appLogBefore = appLog();
    QSignalSpy published(&store(), &VMStore::bundlesChanged);

    // Deleting an unknown identifier neither publishes nor logs anything.
    store().deleteBundle(QUuid::createUuid());
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(appLog(), appLogBefore);

    deleteAndWait(gone.id());
    EXPECT_FALSE(QFileInfo::exists(gone.bundleURL));
    // Only the protection folder and the other bundle stay in the root. No staging folder is left.
    EXPECT_EQ(entries(root()), (QStringList{QStringLiteral(".DuvuzodOvevavProtection"), QStringLiteral("Stays.vm")}));
    EXPECT_FALSE(QFileInfo::exists(ProtectionMirror::mirrorURL(gone.bundleURL)));
    // The other bundle keeps its protection mirror.
    EXPECT_EQ(entries(ProtectionMirror::mirrorRootURL(gone.bundleURL)), QStringList{QStringLiteral("Stays.vm")});
    EXPECT_EQ(names(), QStringList{QStringLiteral("Stays")});
    EXPECT_EQ(published.count(), 1);
    // Bundles in the root are never tracked, so no registry file is written.
    EXPECT_FALSE(QFileInfo::exists(store().registryURL()));
    EXPECT_TRUE(appLog().contains(QStringLiteral("[Store] Deleted VM bundle Gone")));
    EXPECT_EQ(m_access.started, m_access.stopped);

    // Once the root's last VM is deleted, its mirror folder stays as an empty folder.
    deleteAndWait(stays.id());
    EXPECT_TRUE(QFileInfo(ProtectionMirror::mirrorRootURL(stays.bundleURL)).isDir());
    EXPECT_TRUE(entries(ProtectionMirror::mirrorRootURL(stays.bundleURL)).isEmpty());
}

TEST_F(VMStoreDeletionTest, NothingOfTheApplicationStaysInAUsersFolderOnceItsLastVMIsDeleted)
{
    const QString folder = outside(QStringLiteral("VMs"));
    const VMBundle first = savedBundle(QStringLiteral("First"), folder);
    const VMBundle second = savedBundle(QStringLiteral("Second"), folder);
    write(folder + QStringLiteral("/notes.txt"), "the user's");
    const QString mirrors = ProtectionMirror::mirrorRootURL(first.bundleURL);
    // Both VMs have a protection mirror under the same mirror root.
    ASSERT_EQ(entries(mirrors), (QStringList{QStringLiteral("First.vm"), QStringLiteral("Second.vm")}));

    deleteAndWait(first.id());
    // The protection folder stays while a VM remains, and the user's notes are left alone.
    EXPECT_EQ(entries(folder), (QStringList{QStringLiteral(".DuvuzodOvevavProtection"), QStringLiteral("Second.vm"), QStringLiteral("notes.txt")}));
    EXPECT_EQ(entries(mirrors), QStringList{QStringLiteral("Second.vm")}) << "the other VM keeps its protection";

    // Deleted as the window does, through the store's queue of the bundle's writes.
    EXPECT_NO_THROW(waitForOutcome(store().deleteBundleAsync(second.id())).get());
    // The test waits until the folder set aside has been removed.
    store().waitForRemovals();
    EXPECT_TRUE(store().bundles().isEmpty());
    // With the last VM gone, the application's protection folder goes too, and only the user's
    // file remains.
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("notes.txt")});

    // A folder the user keeps something of theirs in stays.
    const VMBundle third = savedBundle(QStringLiteral("Third"), folder);
    // A file of the user's is placed in the mirror root.
    write(ProtectionMirror::mirrorRootURL(third.bundleURL) + QStringLiteral("/kept.txt"), "the user's");
    deleteAndWait(third.id());
    // The mirror root is kept for the user's file, and the VM's own mirror is removed.
    EXPECT_EQ(entries(mirrors), QStringList{QStringLiteral("kept.txt")});
}

TEST_F(VMStoreDeletionTest, ATrackedBundleLeavesTheRegistryTooEvenWhenItsFolderIsGone)
{
    const VMBundle away = savedBundle(QStringLiteral("Away"), outside(QStringLiteral("a")));
    const VMBundle lost = savedBundle(QStringLiteral("Lost"), outside(QStringLiteral("b")));
    // Both bundles outside the root are tracked.
    ASSERT_EQ(store().trackedBundles().readTrackedRegistry().size(), 2);

    deleteAndWait(away.id());
    EXPECT_FALSE(QFileInfo::exists(away.bundleURL));
    // Nothing stays in the bundle's parent folder.
    EXPECT_EQ(entries(QFileInfo(away.bundleURL).path()), QStringList()) << "the folder set aside and the empty mirror folder are removed too";
    ASSERT_EQ(store().trackedBundles().readTrackedRegistry().size(), 1);
    // The remaining entry belongs to the other bundle.
    EXPECT_EQ(store().trackedBundles().readTrackedRegistry().first().lastKnownPath, lost.bundleURL);

    // Its disk was wiped behind our back: the bookmark no longer resolves, and nothing may bring the folder back.
    QDir(lost.bundleURL).removeRecursively();
    // Deleting a VM whose folder is gone succeeds without throwing.
    store().deleteBundle(lost.id());
    EXPECT_TRUE(store().bundles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(lost.bundleURL));
    // The gone bundle's entry still leaves the registry.
    EXPECT_TRUE(store().trackedBundles().readTrackedRegistry().isEmpty());
    const QString log = appLog();
    EXPECT_TRUE(log.contains(QStringLiteral("[Store] Deleted VM bundle Lost")));
    // Access stays balanced on this path too.
    EXPECT_EQ(m_access.started, m_access.stopped);
}

TEST_F(VMStoreDeletionTest, AFolderThatCannotBeSetAsideKeepsItsVMInTheLibrary)
{
    const VMBundle stuck = savedBundle(QStringLiteral("Stuck"));
    // The bundle folder is made immutable, so renaming it aside fails.
    const FileSystemTraps::ImmutableFile pinned(stuck.bundleURL);
    // The test is skipped where the file system cannot set the flag.
    if (!pinned.isSet())
        GTEST_SKIP() << "folders cannot be made immutable here";
    QSignalSpy published(&store(), &VMStore::bundlesChanged);

    const VirtualMachineError error = deletionFailure(stuck.id());
    // The failure is reported as an invalid operation, and the message says the VM stays.
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::invalidOperation);
    EXPECT_TRUE(error.detail().startsWith(QStringLiteral("\"Stuck\" could not be deleted, so it stays in the library: "))) << error.what();
    EXPECT_EQ(names(), QStringList{QStringLiteral("Stuck")});
    // Nothing is published, because the list did not change.
    EXPECT_EQ(published.count(), 0);
    EXPECT_TRUE(QFileInfo::exists(stuck.layout().metadataURL()));
    // The protection mirror is kept while the VM stays.
    EXPECT_TRUE(QFileInfo::exists(ProtectionMirror::mirrorURL(stuck.bundleURL)));
    // No staging folder was created.
    EXPECT_EQ(entries(root()), (QStringList{QStringLiteral(".DuvuzodOvevavProtection"), QStringLiteral("Stuck.vm")}));
    // The failure is logged in the bundle's own log, with its path.
    EXPECT_TRUE(bundleLog(stuck.bundleURL).contains(QStringLiteral("[Store] Could not delete Stuck at ") + stuck.bundleURL));
}

TEST_F(VMStoreDeletionTest, WhatCannotBeRemovedOnceSetAsideStaysHiddenAndMarkedForTheNextStart)
{
    const VMBundle stuck = savedBundle(QStringLiteral("Stuck"));
    // Only the metadata file is pinned. The folder can still be renamed aside, but the file cannot
    // be removed.
    const FileSystemTraps::ImmutableFile pinned(stuck.layout().metadataURL());
    if (!pinned.isSet())
        GTEST_SKIP() << "files cannot be made immutable here";

    QSignalSpy leftBehind(&store(), &VMStore::deletedFolderLeftBehind);

    // The deletion itself succeeds; only the removal of what was set aside falls short.
    deleteAndWait(stuck.id());
    EXPECT_TRUE(store().bundles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(stuck.bundleURL));
    // The folder set aside is hidden under a name made from a dot, the bundle name and
    // ".staging-".
    const QStringList left = entries(root()).filter(QStringLiteral(".Stuck.vm.staging-"));
    ASSERT_EQ(left.size(), 1) << entries(root()).join(QLatin1Char(' ')).toStdString();
    // The user hears what is left and where, not only the log.
    ASSERT_EQ(leftBehind.count(), 1);
    const QString message = leftBehind.front().front().toString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("\u201cStuck\u201d left the library, but its folder could not be removed completely: ")))
        << message.toStdString();
    // Everything else went; what stays is named.
    EXPECT_EQ(entries(root() + QLatin1Char('/') + left.front()), (QStringList{QStringLiteral(".DuvuzodOvevavStaging.json"), QStringLiteral("Metadata.json")}));
    EXPECT_TRUE(message.contains(QStringLiteral("\u201cMetadata.json\u201d (")));
    EXPECT_TRUE(message.contains(QStringLiteral(") stays in the hidden folder \u201c") + root() + QLatin1Char('/') + left.front() + QStringLiteral("\u201d")))
        << message.toStdString();
    // The message includes the system's error text for the pinned file.
    EXPECT_TRUE(message.contains(QStringLiteral("Operation not permitted"))) << message.toStdString();
    EXPECT_TRUE(QFileInfo::exists(root() + QLatin1Char('/') + left.front() + QStringLiteral("/.DuvuzodOvevavStaging.json")));
    // The deletion counts as done, and so does its log line.
    EXPECT_TRUE(appLog().contains(QStringLiteral("[Store] Deleted VM bundle Stuck")));
    EXPECT_TRUE(appLog().contains(QStringLiteral("[Store] Could not remove ") + root() + QLatin1Char('/') + left.front())) << appLog().toStdString();
    // The pinned file moved with its folder: it is let go where it lies now.
    const FileSystemTraps::ImmutableFile movedPin(root() + QLatin1Char('/') + left.front() + QStringLiteral("/Metadata.json"));
}

TEST_F(VMStoreDeletionTest, AFolderOfAnotherUserStaysAloneAndTheBannerNamesIt)
{
    // Only root can change a file's owner.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another owner";
    const VMBundle shape = savedBundle(QStringLiteral("Shape"));
    // A 1 MiB disk image is written so its removal can be checked against the message.
    write(shape.layout().diskImageURL(), QByteArray(1 << 20, 'd'));
    write(shape.bundleURL + QStringLiteral("/Bootstrap/first-boot.json"), "{}");
    write(shape.bundleURL + QStringLiteral("/Logs/duvuzodovevav.log"), "line");
    const QString automation = shape.layout().automationDirectoryURL();
    for (const char *item : {"foreign/theirs", "foreign/closed/theirs", "zz-after/file"})
        write(automation + QLatin1Char('/') + QLatin1String(item), "x");
    // Items inside the automation folder are given to another owner. The list names the deeper
    // items before their parents.
    for (const char *item : {"foreign/closed/theirs", "foreign/closed", "foreign/theirs", "foreign"})
        ASSERT_EQ(::chown(QFile::encodeName(automation + QLatin1Char('/') + QLatin1String(item)).constData(), 1234, 1234), 0);
    // Mode 0700 on a folder of another owner shuts this process out of it.
    ASSERT_EQ(::chmod(QFile::encodeName(automation + QStringLiteral("/foreign/closed")).constData(), 0700), 0);
    // Root normally passes every permission check; this gives that up, so the modes apply.
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up its access override";
    QSignalSpy leftBehind(&store(), &VMStore::deletedFolderLeftBehind);

    deleteAndWait(shape.id());

    EXPECT_TRUE(store().bundles().isEmpty());
    const QStringList left = entries(root()).filter(QStringLiteral(".Shape.vm.staging-"));
    ASSERT_EQ(left.size(), 1) << entries(root()).join(QLatin1Char(' ')).toStdString();
    const QString hidden = root() + QLatin1Char('/') + left.front();
    // The disk image, the settings, the logs and the rest of the guest's folder are freed; the marker stays for the next start.
    EXPECT_EQ(entries(hidden), (QStringList{QStringLiteral(".DuvuzodOvevavStaging.json"), QStringLiteral("Automation")}));
    // Within Automation only the foreign folder is left; "zz-after" is removed.
    EXPECT_EQ(entries(hidden + QStringLiteral("/Automation")), QStringList{QStringLiteral("foreign")});
    EXPECT_EQ(entries(hidden + QStringLiteral("/Automation/foreign")), (QStringList{QStringLiteral("closed"), QStringLiteral("theirs")}));
    ASSERT_EQ(leftBehind.count(), 1);
    const QString message = leftBehind.front().front().toString();
    // The message names one remaining item under "Automation/foreign/" and says one other item
    // stays too.
    EXPECT_TRUE(message.contains(QStringLiteral(": \u201cAutomation/foreign/")) && message.contains(QStringLiteral("\u201d and 1 other item (")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral(") stay in the hidden folder \u201c") + hidden + QStringLiteral("\u201d"))) << message.toStdString();
    // No size in megabytes is mentioned, because the disk image was freed.
    EXPECT_FALSE(message.contains(QStringLiteral(" MB"))) << "the disk image was freed: " << message.toStdString();
    // The message includes the system's error text for denied access.
    EXPECT_TRUE(message.contains(QStringLiteral("Permission denied"))) << message.toStdString();
}

TEST_F(VMStoreDeletionTest, FoldersTheGuestMadeReadOnlyOrClosedGoWithTheDeletedVM)
{
    // The helper saves a VM whose automation tree has a read-only folder (0555) and a closed
    // folder (0000), each holding files.
    const auto lockedBy = [this](const QString &name) {
        const VMBundle bundle = savedBundle(name);
        const QString automation = bundle.layout().automationDirectoryURL();
        // One answer file is written in each nested folder.
        for (const char *folder : {"locked/sub", "closed/sub", "closed/open"})
            write(automation + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral("/answer.json"), "{}");
        // Deepest first: a folder without write permission takes no change of what it holds.
        for (const auto &[folder, mode] : {std::pair("locked/sub", 0555), std::pair("locked", 0555), std::pair("closed/sub", 0000), std::pair("closed", 0000)})
            EXPECT_EQ(::chmod(QFile::encodeName(automation + QLatin1Char('/') + QLatin1String(folder)).constData(), mode_t(mode)), 0);
        // The locked bundle is returned for deletion.
        return bundle;
    };
    const VMBundle shape = lockedBy(QStringLiteral("Shape"));
    // As a clone of it is: the modes come along with a copy.
    const VMBundle clone = lockedBy(QStringLiteral("Shape Copy"));
    // Root's access override is given up, so the modes apply during the deletion.
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up its access override";
    QSignalSpy leftBehind(&store(), &VMStore::deletedFolderLeftBehind);

    // Both VMs are deleted, each with its own locked folders.
    deleteAndWait(shape.id());
    deleteAndWait(clone.id());

    EXPECT_TRUE(store().bundles().isEmpty());
    // Only the protection folder stays in the root; nothing is left in a staging folder.
    EXPECT_EQ(entries(root()), QStringList{QStringLiteral(".DuvuzodOvevavProtection")});
    // No leftover signal is sent for either deletion.
    EXPECT_EQ(leftBehind.count(), 0);
    EXPECT_FALSE(appLog().contains(QStringLiteral("Could not remove"))) << appLog().toStdString();
}

TEST_F(VMStoreDeletionTest, AnAutomationTreeDeeperThanTheDescriptorsLeftIsDeletedWithItsVM)
{
    const VMBundle deep = savedBundle(QStringLiteral("Deep"));
    ASSERT_TRUE(QDir().mkpath(deep.bundleURL + QStringLiteral("/Automation")));
    // A chain of 300 nested folders is made under Automation.
    DeepTree::makeChain(deep.bundleURL + QStringLiteral("/Automation"), 300, "a", "x");
    {
        // The process may hold only 48 descriptors, fewer than the chain is deep.
        const DeepTree::DescriptorLimit limit(48);
        ASSERT_TRUE(limit.isSet());
        // The deletion must finish under this limit.
        store().deleteBundle(deep.id());
        // The folder set aside is removed on a worker, under the same shortage of descriptors.
        store().waitForRemovals();
    }
    // The bundle's folder is gone.
    EXPECT_FALSE(QFileInfo::exists(deep.bundleURL));
    EXPECT_TRUE(store().bundles().isEmpty());
    // No staging folder remains either.
    EXPECT_TRUE(entries(root()).filter(QStringLiteral(".Deep.vm.staging-")).isEmpty()) << entries(root()).join(QLatin1Char(' ')).toStdString();
}

TEST_F(VMStoreDeletionTest, ARemovalTheHostCannotDoLeavesTheVMListed)
{
    // The runtime's own need for descriptors would break a limit of zero.
    if (DeepTree::sanitizersNeedDescriptors())
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own, and this test leaves the process none";
    const VMBundle kept = savedBundle(QStringLiteral("Kept"));
    std::optional<VirtualMachineError> error;
    {
        // The process can open no descriptors at all.
        const DeepTree::DescriptorLimit limit(0);
        ASSERT_TRUE(limit.isSet());
        // The deletion is expected to throw. The error is kept so it can be checked after the
        // limit is lifted.
        try {
            store().deleteBundle(kept.id());
        } catch (const VirtualMachineError &thrown) {
            error = thrown;
        }
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), VirtualMachineError::Case::invalidOperation);
    EXPECT_TRUE(error->detail().startsWith(QStringLiteral("\"Kept\" could not be deleted, so it stays in the library: "))) << error->what();
    // The detail carries the system's error text for having no descriptors left.
    EXPECT_TRUE(error->detail().contains(QStringLiteral("Too many open files"))) << error->what();
    EXPECT_TRUE(QFileInfo::exists(kept.layout().metadataURL()));
    // The VM is still listed, alone.
    ASSERT_EQ(store().bundles().size(), 1);
    EXPECT_EQ(store().bundles().first().id(), kept.id());
}

TEST_F(VMStoreDeletionTest, AMirrorThatCannotBeRemovedDoesNotFailTheDeletion)
{
    const VMBundle kept = savedBundle(QStringLiteral("Mirrored"));
    // A file inside the VM's mirror is pinned, so the mirror cannot be removed.
    const FileSystemTraps::ImmutableFile pinned(ProtectionMirror::mirrorURL(kept.bundleURL) + QStringLiteral("/Metadata.json"));
    if (!pinned.isSet())
        GTEST_SKIP() << "files cannot be made immutable here";
    QSignalSpy leftBehind(&store(), &VMStore::deletedFolderLeftBehind);

    deleteAndWait(kept.id());
    // The bundle's folder itself is gone.
    EXPECT_FALSE(QFileInfo::exists(kept.bundleURL));
    EXPECT_TRUE(store().bundles().isEmpty());
    // Out of the bundle's name, for the next load to try again.
    EXPECT_FALSE(QFileInfo::exists(ProtectionMirror::mirrorURL(kept.bundleURL)));
    // The mirror is renamed with ".abandoned-" after the bundle name, which frees the bundle's
    // mirror name.
    const QStringList claimed = entries(ProtectionMirror::mirrorRootURL(kept.bundleURL)).filter(QStringLiteral(".Mirrored.vm.abandoned-"));
    ASSERT_EQ(claimed.size(), 1);
    ASSERT_EQ(leftBehind.count(), 1);
    // The user is told that the protection copy stays.
    EXPECT_TRUE(leftBehind.front().front().toString().startsWith(
        QStringLiteral("\u201cMirrored\u201d left the library, but its protection copy could not be removed completely: ")))
        << leftBehind.front().front().toString().toStdString();
    // The pin is released at the mirror's new path.
    const FileSystemTraps::ImmutableFile movedPin(ProtectionMirror::mirrorRootURL(kept.bundleURL) + QLatin1Char('/') + claimed.front() + QStringLiteral("/Metadata.json"));
}

TEST_F(VMStoreDeletionTest, AReloadAskedForWhileADeletionWritesNeverBringsTheVMBack)
{
    // The pool's thread count is saved so it can be restored after each round.
    const int threads = WorkerPool::instance()->maxThreadCount();
    // Each round holds the deletion at a later write step, starting at 0, until a round ends with
    // nothing held.
    for (int step = 0;; ++step) {
        SCOPED_TRACE("deletion held at write step " + std::to_string(step));
        const QString name = QStringLiteral("Gone%1").arg(step);
        VMBundle gone = savedBundle(name);
        // A disk image is written so the bundle's protection includes it.
        write(gone.layout().diskImageURL(), QByteArray(4096, 'D'));
        // The save makes the protection cover the disk, which is what a recovery at the next
        // launch would find.
        store().updateBundle(gone); // its disk is protected too, as a recovery would find it
        bool deletionHeld = false;
        {
            // The deletion's steps: its marker in the folder, the folder's rename to its hidden name, and their removal.
            HeldWriteStep hold([name](WriteSteps::Step, const QString &path) { return path.contains(name + QStringLiteral(".vm")); }, step);
            // The flag is shared so it outlives the wrapper coroutine and can be read here.
            auto deleted = std::make_shared<bool>(false);
            // The wrapper sets the flag once the deletion completes.
            QCoro::Task<> deletion = [](QCoro::Task<> task, std::shared_ptr<bool> ended) -> QCoro::Task<> {
                co_await std::move(task);
                *ended = true;
            }(store().deleteBundleAsync(gone.id()), deleted);
            // The test waits until the held step is reached or the deletion has already finished.
            ASSERT_TRUE(EventLoopWait::waitUntil([&] { return hold.reached() || *deleted; }));
            // If the deletion finished without being held, every step has had a turn and this is
            // the last round.
            deletionHeld = hold.reached() && !*deleted;
            // One worker for all, the held one: a reload that read the library now would read it right after the held step.
            WorkerPool::instance()->setMaxThreadCount(1);
            // The reload is started while the deletion is held.
            QCoro::Task<> reload = store().reload();
            // The held step is released, and both tasks are awaited.
            hold.release();
            waitForOutcome(std::move(deletion)).get();
            waitForOutcome(std::move(reload)).get();
            // The saved thread count is restored for the next round.
            WorkerPool::instance()->setMaxThreadCount(threads);
            // The step must be released by the test, not by itself timing out, which would mean
            // the GUI thread waited.
            EXPECT_FALSE(hold.releasedItself()) << "the GUI thread waited for the held deletion";
        }
        // Pending removals and worker events are drained before checking.
        store().waitForRemovals();
        WorkerPool::instance()->waitForDone();
        QCoreApplication::processEvents();
        // The deleted VM must not be listed again.
        EXPECT_FALSE(store().bundle(gone.id()));
        EXPECT_FALSE(QFileInfo::exists(gone.bundleURL)) << "no folder is made again where the deleted one was";
        EXPECT_EQ(entries(root()), QStringList{QStringLiteral(".DuvuzodOvevavProtection")}) << "neither it nor its hidden name stays";
        EXPECT_FALSE(QFileInfo::exists(ProtectionMirror::mirrorURL(gone.bundleURL)));
        // A new store reads the disk as the next launch would.
        VMStore nextLaunch({m_logging, m_bookmarks, m_access, m_viewer});
        waitForOutcome(nextLaunch.reload()).get();
        EXPECT_TRUE(nextLaunch.bundles().isEmpty()) << "at the next launch";
        // The deleted VM must not be recovered from its protection copy either.
        EXPECT_FALSE(appLog().contains(QStringLiteral("Recovered protected VM bundle files for ") + name));
        if (!deletionHeld)
            break; // every step of the deletion has had its turn
    }
}

TEST_F(VMStoreDeletionTest, NoWriteMakesAgainTheFolderADeletionSetAside)
{
    using Write = std::function<QCoro::Task<VMBundle>(VMStore &, VMBundle)>;
    // The two async writes are each raced against a deletion.
    const struct {
        const char *name;
        Write write;
    } writes[] = {
        {"the whole bundle", [](VMStore &store, VMBundle bundle) { return store.updateBundleAsync(std::move(bundle)); }},
        {"its metadata", [](VMStore &store, VMBundle bundle) { return store.updateMetadataAsync(std::move(bundle)); }},
    };
    int number = 0;
    for (const auto &entry : writes) {
        // Each write is asked for either while the deletion waits at its first step, or after the
        // deletion has finished.
        for (const bool queuedBehindTheDeletion : {true, false}) {
            SCOPED_TRACE(std::string(entry.name) + (queuedBehindTheDeletion ? ", asked for while the deletion waits" : ", asked for afterwards"));
            VMBundle changed = savedBundle(QStringLiteral("Gone%1").arg(++number));
            // The red tag gives each write something to store.
            changed.metadata.colorTag = VMColorTag::red;
            std::optional<TaskOutcome<VMBundle>> written;
            {
                // The deletion is held at its first write step under the bundle's folder.
                HeldWriteStep hold(HeldWriteStep::under(changed.bundleURL), 0);
                QCoro::Task<> deletion = store().deleteBundleAsync(changed.id());
                if (queuedBehindTheDeletion) {
                    // The test waits until the deletion is held, so the write is queued behind it.
                    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return hold.reached(); }));
                    // Still listed, with its folder where it was: only the order of the writes tells.
                    QCoro::Task<VMBundle> write = entry.write(store(), changed);
                    // The hold is released so the deletion can go on.
                    hold.release();
                    waitForOutcome(std::move(deletion)).get();
                    // The outcome of the write is kept for the check below.
                    written.emplace(waitForOutcome(std::move(write)));
                } else {
                    hold.release();
                    waitForOutcome(std::move(deletion)).get();
                    // Here the deletion is already complete when the write is asked for.
                    written.emplace(waitForOutcome(entry.write(store(), changed)));
                }
            }
            // Both orders must fail as an invalid bundle and name the bundle's path.
            EXPECT_TRUE(throwsVirtualMachineError([&] { written->get(); }, VirtualMachineError::Case::invalidBundle, changed.bundleURL));
            store().waitForRemovals();
            // No write creates the folder again.
            EXPECT_FALSE(QFileInfo::exists(changed.bundleURL));
            // The VM is not listed.
            EXPECT_FALSE(store().bundle(changed.id()));
        }
    }
    // The next launch finds none of the deleted VMs.
    VMStore nextLaunch({m_logging, m_bookmarks, m_access, m_viewer});
    waitForOutcome(nextLaunch.reload()).get();
    EXPECT_TRUE(nextLaunch.bundles().isEmpty());
}
