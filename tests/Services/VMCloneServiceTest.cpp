// SPDX-License-Identifier: MIT
#include "VMCloneService.h"

#include "DiskImageService.h"
#include "FileMeasurements.h"
#include "FileOperations.h"
#include "FileSystemTraps.h"
#include "FromEventLoop.h"
#include "InterruptedWrite.h"
#include "JSONCoding.h"
#include "MachineIdentityService.h"
#include "ProtectionMirror.h"
#include "RawNames.h"
#include "StagingMarker.h"
#include "StoreTestFixture.h"
#include "TaskOutcome.h"
#include "VMSnapshotService.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"
#include "WithoutAccessOverride.h"

#include <QFileInfo>

#include <functional>

namespace {

class VMCloneServiceTest : public StoreTest
{
protected:
    /// "Dev" in the library root, with a small sparse disk, a machine identifier and a log.
    VMBundle source(const QString &folder = {})
    {
        // The bundle is saved in the library root, or in the given folder when one is passed.
        VMBundle bundle = savedBundle(QStringLiteral("Dev"), folder);
        const GuiThreadDiskAllowance setUp("the test lays out its library");
        QFile disk(bundle.layout().diskImageURL());
        EXPECT_TRUE(disk.open(QIODevice::WriteOnly));
        disk.write("boot sector");
        // After 11 bytes, the file is extended to 16 MiB without writing the rest, leaving it
        // sparse. The clone test then requires each copy to allocate under 1 MiB, so a copy that
        // filled the hole would fail.
        disk.resize(16 * 1024 * 1024);
        disk.close();
        // A machine identifier and a line in the bundle's log give each clone something to
        // regenerate and something to carry over.
        m_identity.write(MacMachineIdentifier::generate(), bundle.layout().machineIdentifierURL());
        m_logging.log(QStringLiteral("source history"), QStringLiteral("Test"), bundle.bundleURL);
        return bundle;
    }

    /// The service's blocking clone, which the application runs only on a worker.
    VMBundle clone(const VMBundle &from, const std::optional<QString> &name = std::nullopt, bool preserveSavedState = false,
                   bool regenerateMachineIdentifier = true)
    {
        const GuiThreadDiskAllowance worker("the test calls the service's blocking clone, as a worker would");
        // The helper takes preserveSavedState before regenerateMachineIdentifier, but the service
        // takes them the other way round, so they are swapped here.
        return m_clones.clone(from, name, regenerateMachineIdentifier, preserveSavedState);
    }

    /// The clone as the window starts it: from the event loop.
    TaskOutcome<VMBundle> cloneFromEventLoop(const VMBundle &from, const std::optional<QString> &name = std::nullopt)
    {
        // The task form always regenerates the identifier and never keeps the saved state.
        return outcomeFromEventLoop([&] { return m_clones.cloneAsync(from, name, true, false); });
    }

    VirtualMachineError cloneFailure(const VMBundle &from)
    {
        // Runs the blocking clone and returns the VirtualMachineError it throws.
        return thrownVirtualMachineError([&] { clone(from); });
    }

    static quint64 allocatedSize(const QString &path)
    {
        const GuiThreadDiskAllowance check("the test measures the copy");
        return FileMeasurements::allocatedSize(path);
    }

    /// The hidden entries of a folder, the protection mirror left out.
    static QStringList hiddenEntries(const QString &folder)
    {
        // Every entry that starts with a dot is listed. With the mirror removed, any hidden entry
        // left in the root fails the cleanliness checks.
        QStringList found = QDir(folder).entryList({QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        found.removeAll(QStringLiteral(".DuvuzodOvevavProtection"));
        return found;
    }

    MachineIdentityService m_identity;
    VMCloneService m_clones{store(), m_identity, m_logging};
};

} // namespace

TEST_F(VMCloneServiceTest, ClonesGetNumberedFoldersAndIdentitiesOfTheirOwn)
{
    VMBundle dev = source();
    // The paused state is set only in memory. Every copy must still come out stopped.
    dev.metadata.runtimeState = VMRuntimeState::paused; // whatever the source's stored state says
    const QByteArray sourceIdentifier = read(dev.layout().machineIdentifierURL()).toUtf8();
    // One second earlier, so timestamps kept at a coarser precision still compare as not before.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

    const VMBundle first = clone(dev);
    const VMBundle second = clone(dev);

    // The first clone takes "Dev Copy.vm" and the second "Dev Copy 2.vm". Both keep the name "Dev
    // Copy", while only bundleName follows the folder.
    EXPECT_EQ(first.bundleURL, root() + QStringLiteral("/Dev Copy.vm"));
    EXPECT_EQ(second.bundleURL, root() + QStringLiteral("/Dev Copy 2.vm"));
    EXPECT_EQ(second.metadata.bundleName, QStringLiteral("Dev Copy 2.vm"));
    for (const VMBundle &copy : {first, second}) {
        EXPECT_EQ(copy.metadata.name, QStringLiteral("Dev Copy"));
        EXPECT_NE(copy.id(), dev.id());
        EXPECT_EQ(copy.metadata.runtimeState, VMRuntimeState::stopped);
        EXPECT_GE(copy.metadata.createdAt, before);
        EXPECT_GE(copy.metadata.updatedAt, before);
        EXPECT_EQ(copy.metadata.hardwareProfile, dev.metadata.hardwareProfile);
        EXPECT_EQ(copy.metadata.installSource, dev.metadata.installSource);
        EXPECT_EQ(read(copy.layout().diskImageURL()), read(dev.layout().diskImageURL()));
        // The copy keeps the source's hole, so it stays under 1 MiB on disk against the 16 MiB
        // size.
        EXPECT_LT(allocatedSize(copy.layout().diskImageURL()), 1024U * 1024U);
        EXPECT_NE(read(copy.layout().machineIdentifierURL()).toUtf8(), sourceIdentifier);
        EXPECT_TRUE(bundleLog(copy.bundleURL).contains(QStringLiteral("source history")));
        EXPECT_TRUE(bundleLog(copy.bundleURL).contains(QStringLiteral("[Clone] Cloned Dev to Dev Copy")));
        // Each copy is protected by its own mirror and carries no staging marker.
        EXPECT_TRUE(QFileInfo(ProtectionMirror::mirrorURL(copy.bundleURL)).isDir());
        EXPECT_FALSE(QFileInfo::exists(copy.bundleURL + QLatin1Char('/') + StagingMarker::fileName.toString()));
    }
    EXPECT_NE(first.id(), second.id());
    EXPECT_NE(read(first.layout().machineIdentifierURL()), read(second.layout().machineIdentifierURL()));
    // The clone log line goes only to the copy; the source's log is left alone.
    EXPECT_FALSE(bundleLog(dev.bundleURL).contains(QStringLiteral("Cloned")));
    EXPECT_TRUE(hiddenEntries(root()).isEmpty()) << hiddenEntries(root()).join(u' ').toStdString();

    // The source and both clones are in the store, and the newest clone comes first. After reload
    // the first clone still reads back the same.
    ASSERT_EQ(store().bundles().size(), 3);
    EXPECT_EQ(store().bundles().first(), second);
    reload();
    EXPECT_EQ(*store().bundle(first.id()), first);
}

TEST_F(VMCloneServiceTest, TheNameIsKeptAsGivenWhileTheFolderNameIsMadeSafe)
{
    const VMBundle dev = source();
    const struct {
        std::optional<QString> given;
        QString name;
        QString folder;
    } table[] = {
        {std::nullopt, QStringLiteral("Dev Copy"), QStringLiteral("Dev Copy.vm")},
        {QStringLiteral(" \n\t "), QStringLiteral("Dev Copy"), QStringLiteral("Dev Copy 2.vm")},
        {QStringLiteral("  Padded  "), QStringLiteral("  Padded  "), QStringLiteral("Padded.vm")},
        {QStringLiteral("a/b"), QStringLiteral("a/b"), QStringLiteral("a-b.vm")},
    };
    // Rows run in order against the same source. The whitespace-only name falls back to "Dev
    // Copy", and its folder becomes "Dev Copy 2.vm" because the first row already took "Dev
    // Copy.vm". "  Padded  " keeps its spaces as the name but is trimmed for the folder, and a
    // slash becomes a dash.
    for (const auto &row : table) {
        const VMBundle copy = clone(dev, row.given);
        EXPECT_EQ(copy.metadata.name, row.name);
        EXPECT_EQ(copy.bundleURL, root() + QLatin1Char('/') + row.folder);
    }
}

TEST_F(VMCloneServiceTest, SavedStateSnapshotsAndIdentityFollowTheFlags)
{
    VMBundle dev = source();
    write(dev.layout().savedStateFileURL(), "machine state");
    write(dev.layout().savedStateDirectoryURL() + QStringLiteral("/.hidden"), "also state");
    // The metadata now points at the saved state file, so there is a saved state for the flags to
    // keep or drop.
    dev.metadata.savedState = VMSavedState{QStringLiteral("SavedState/MachineState.bin"), dev.metadata.createdAt, 13, std::nullopt, std::nullopt};
    DiskImageService disks;
    VMSnapshotService snapshots(disks, m_logging);
    const auto timeline = [&](const VMBundle &bundle) {
        const GuiThreadDiskAllowance check("the test reads the timeline back");
        return snapshots.loadTimeline(bundle);
    };
    {
        const GuiThreadDiskAllowance setUp("the test lays out its library");
        store().updateBundle(dev);
        dev = *store().bundle(dev.id());
        // A snapshot named "Before" is taken, so the clone has a timeline and a snapshot disk to
        // carry.
        snapshots.createSnapshot(dev, QStringLiteral("Before"), QString(), false);
    }

    const VMBundle cold = clone(dev);
    // Without preserveSavedState, the saved state folder is emptied, hidden files included, and
    // the metadata no longer reports a saved state.
    EXPECT_TRUE(QDir(cold.layout().savedStateDirectoryURL()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(cold.metadata.hasSavedState);
    EXPECT_FALSE(cold.metadata.savedState.has_value());
    EXPECT_EQ(timeline(cold), timeline(dev));
    const VMSnapshot carried = timeline(cold).snapshots.first();
    // The snapshot's disk is copied into the clone at the same relative path, with the same
    // content as the source disk.
    EXPECT_EQ(read(cold.bundleURL + QLatin1Char('/') + carried.diskRelativePath), read(dev.layout().diskImageURL()));

    // With preserveSavedState the file and its metadata are kept as they were.
    const VMBundle warm = clone(dev, std::nullopt, true);
    EXPECT_EQ(read(warm.layout().savedStateFileURL()), QStringLiteral("machine state"));
    EXPECT_TRUE(warm.metadata.hasSavedState);
    EXPECT_EQ(warm.metadata.savedState, dev.metadata.savedState);

    // A guest without a machine identifier gets one; without regeneration the copied one stays.
    QFile::remove(dev.layout().machineIdentifierURL());
    // With regeneration, a clone of a source that has no identifier still gets one.
    EXPECT_TRUE(QFileInfo::exists(clone(dev).layout().machineIdentifierURL()));
    {
        const GuiThreadDiskAllowance setUp("the test gives the source an identifier");
        m_identity.write(MacMachineIdentifier::generate(), dev.layout().machineIdentifierURL());
    }
    // Without regeneration the copied identifier stays, equal to the source's.
    const VMBundle same = clone(dev, QStringLiteral("Same"), false, false);
    EXPECT_EQ(read(same.layout().machineIdentifierURL()), read(dev.layout().machineIdentifierURL()));
}

TEST_F(VMCloneServiceTest, AFailedCloneLeavesNothingBehind)
{
    // A copy that fails half-way, deep in the tree, as on a full disk.
    const VMBundle deep = source();
    {
        const GuiThreadDiskAllowance setUp("the test lays out a tree deeper than a path can name");
        // A tree 4085 levels deep whose innermost item is named "failing", which the copy reaches
        // late.
        FileSystemTraps::deepFolder(deep.bundleURL + QStringLiteral("/Deep"), 4085, QStringLiteral("failing"));
    }
    // The trap is held only around the first clone and reset right after it, so the second clone
    // in this test is not affected.
    std::optional<FileSystemTraps::FailingCopy> fullDisk(std::in_place, QStringLiteral("failing"));
    const VirtualMachineError copyFailure = cloneFailure(deep);
    fullDisk.reset();
    EXPECT_EQ(copyFailure.errorCase(), VirtualMachineError::Case::cloneFailed);
    // The description keeps the clone-failure prefix and then gives the cause.
    EXPECT_TRUE(copyFailure.errorDescription().startsWith(QStringLiteral("The VM clone could not be completed: "))) << copyFailure.what();
    // Neither a hidden staging copy nor a numbered folder is left in the root.
    EXPECT_TRUE(hiddenEntries(root()).isEmpty()) << hiddenEntries(root()).join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/Dev Copy.vm")));

    // A registration that fails after the copy was put in place.
    const QString away = outside(QStringLiteral("disk"));
    const VMBundle tracked = savedBundle(QStringLiteral("Away"), away);
    // The registry file is replaced by a folder, so the store cannot record the finished copy.
    QFile::remove(store().registryURL());
    QDir().mkpath(store().registryURL());
    const VirtualMachineError registrationFailure = cloneFailure(tracked);
    EXPECT_EQ(registrationFailure.errorCase(), VirtualMachineError::Case::cloneFailed);
    // The clone of "Away" had been placed beside it. After the failure only the source and its
    // mirror remain in that folder.
    EXPECT_EQ(QDir(away).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral(".DuvuzodOvevavProtection"), QStringLiteral("Away.vm")}));
    EXPECT_EQ(QDir(ProtectionMirror::mirrorRootURL(tracked.bundleURL)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Away.vm")});
    // The store still lists only Dev and Away, and no clone line was logged.
    EXPECT_EQ(store().bundles().size(), 2);
    EXPECT_FALSE(appLog().contains(QStringLiteral("Cloned")));
}

TEST_F(VMCloneServiceTest, TheTaskClonesLikeTheCallAndReportsFailuresTheSameWay)
{
    const VMBundle dev = source();
    const VMBundle copy = cloneFromEventLoop(dev, QStringLiteral("Async")).get();
    EXPECT_EQ(copy.bundleURL, root() + QStringLiteral("/Async.vm"));
    EXPECT_EQ(read(copy.layout().diskImageURL()), read(dev.layout().diskImageURL()));
    EXPECT_EQ(store().bundles().first(), copy);

    // Removing the source's folder makes the task fail with the same case as the blocking call. It
    // leaves no hidden entries either.
    QDir(dev.bundleURL).removeRecursively();
    EXPECT_TRUE(throwsVirtualMachineError(cloneFromEventLoop(dev),
                                          VirtualMachineError::Case::cloneFailed));
    EXPECT_TRUE(hiddenEntries(root()).isEmpty());
}

TEST_F(VMCloneServiceTest, NamesTheGuestGaveInAnyEncodingAreClonedByteForByte)
{
    const VMBundle dev = source();
    // The raw names are planted in two places. The automation folder must come through unchanged,
    // while the saved state folder must be emptied despite its names.
    RawNames::plant(dev.layout().automationDirectoryURL());
    // A clone without the saved state empties its folder, whatever the names in it.
    RawNames::plant(dev.layout().savedStateDirectoryURL());
    const VMBundle copy = clone(dev);
    const VMBundle later = cloneFromEventLoop(dev, QStringLiteral("Async")).get();
    for (const VMBundle &made : {copy, later}) {
        SCOPED_TRACE(made.bundleURL.toStdString());
        EXPECT_EQ(RawNames::tree(made.layout().automationDirectoryURL()), RawNames::plantedTree());
        EXPECT_TRUE(RawNames::tree(made.layout().savedStateDirectoryURL()).isEmpty());
    }
}

TEST_F(VMCloneServiceTest, ACloneCutShortNeverTakesItsSourcesIdentity)
{
    const VMBundle dev = source();
    int step = 1;
    for (;; ++step) {
        // Each round cuts the clone at the given step. A result of failed means the clone threw
        // before the cut, which the test does not allow.
        const auto outcome = InterruptedWrite::runUntil(step, [&] { clone(dev); });
        ASSERT_NE(outcome, InterruptedWrite::Outcome::failed) << step;
        // Whatever has the name of a bundle has an identity of its own.
        for (const QString &name : QDir(root()).entryList({QStringLiteral("*.vm")}, QDir::Dirs)) {
            if (name == QStringLiteral("Dev.vm"))
                continue;
            const QString metadata = root() + QLatin1Char('/') + name + QStringLiteral("/Metadata.json");
            // Every bundle folder other than the source, however far its copy got, carries an id
            // that differs from the source's.
            EXPECT_NE(sharedJSONDecoder().decode<VMMetadata>(read(metadata).toUtf8()).id, dev.id()) << name.toStdString() << " before step " << step;
        }
        reload();
        // After each cut, a reload still finds the source by its id at its own path.
        ASSERT_TRUE(store().bundle(dev.id())) << step;
        EXPECT_EQ(store().bundle(dev.id())->bundleURL, dev.bundleURL) << step;
        if (outcome == InterruptedWrite::Outcome::completed)
            break;
        // Each child starts from the same random state, so the next one would pick the same staging name.
        const GuiThreadDiskAllowance cleanUp("the test clears what the cut left before the next try");
        // The folders and hidden entries the cut left are removed, so the next round does not run
        // into them.
        for (const QString &name : QDir(root()).entryList({QStringLiteral("Dev Copy*.vm")}, QDir::Dirs))
            store().removeBundleFromDisk(root() + QLatin1Char('/') + name);
        for (const QString &name : hiddenEntries(root()))
            FileOperations::removeItem(root() + QLatin1Char('/') + name);
    }
    // More than three steps ran before completion, so the cuts fell inside the clone and not only
    // at its end.
    EXPECT_GT(step, 3);
}

TEST_F(VMCloneServiceTest, ACloneCutShortIsProtectedOnceItIsInTheLibrary)
{
    const VMBundle dev = source();
    int step = 1;
    for (;; ++step) {
        const auto outcome = InterruptedWrite::runUntil(step, [&] { clone(dev); });
        ASSERT_NE(outcome, InterruptedWrite::Outcome::failed) << step;
        reload();
        // Every bundle the store lists after a cut has a mirrored metadata file with its own id
        // and no staging marker.
        for (const VMBundle &bundle : store().bundles()) {
            const QString mirrored = ProtectionMirror::mirrorURL(bundle.bundleURL) + QStringLiteral("/Metadata.json");
            ASSERT_TRUE(QFileInfo::exists(mirrored)) << bundle.metadata.name.toStdString() << " before step " << step;
            EXPECT_EQ(sharedJSONDecoder().decode<VMMetadata>(read(mirrored).toUtf8()).id, bundle.id()) << step;
            EXPECT_FALSE(QFileInfo::exists(bundle.bundleURL + QLatin1Char('/') + StagingMarker::fileName.toString())) << step;
        }
        if (outcome == InterruptedWrite::Outcome::completed)
            break;
        // Each child starts from the same random state, so the next one would pick the same staging name.
        const GuiThreadDiskAllowance cleanUp("the test clears what the cut left before the next try");
        for (const QString &name : QDir(root()).entryList({QStringLiteral("Dev Copy*.vm")}, QDir::Dirs))
            store().removeBundleFromDisk(root() + QLatin1Char('/') + name);
        for (const QString &name : hiddenEntries(root()))
            FileOperations::removeItem(root() + QLatin1Char('/') + name);
    }
    EXPECT_GT(step, 3);
}

TEST_F(VMCloneServiceTest, AnItemTheGuestWroteThatCannotBeReadFailsTheCloneBeforeAnythingIsWritten)
{
    const VMBundle dev = source();
    write(dev.layout().automationDirectoryURL() + QStringLiteral("/Responses/answer.json"), "{}");
    // A folder in the automation area that cannot be read, beside a readable answer file.
    const FileSystemTraps::UnreadableFolder locked(dev.layout().automationDirectoryURL() + QStringLiteral("/Locked"));
    const WithoutAccessOverride noOverride;
    // Run as root, the unreadable folder could still be read, so the test skips when root keeps
    // its access.
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up its access override";
    const auto entries = [this] {
        const GuiThreadDiskAllowance check("the test lists the library root");
        QStringList names = FileOperations::folderEntries(root());
        names.sort();
        return names;
    };
    // The root is listed before both attempts, so the comparison at the end shows neither one
    // wrote anything there.
    const QStringList before = entries();
    const QString expected = QStringLiteral("\"Automation/Locked\" in the VM's shared automation folder cannot be read (Permission denied). The "
                                            "guest wrote it there; make it readable or remove it, then try again.");

    const VirtualMachineError error = cloneFailure(dev);
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::cloneFailed);
    // The detail names the item by its path inside the bundle and gives the system's reason. The
    // blocking call and the task report the same text.
    EXPECT_EQ(error.detail(), expected);
    const VirtualMachineError fromTask = thrownVirtualMachineError(cloneFromEventLoop(dev));
    EXPECT_EQ(fromTask.errorCase(), VirtualMachineError::Case::cloneFailed);
    EXPECT_EQ(fromTask.detail(), expected);

    EXPECT_EQ(entries(), before);
    EXPECT_EQ(store().bundles().size(), 1);
}

TEST_F(VMCloneServiceTest, AFailureNamesTheItemOfTheVMAndNeverTheHiddenCopy)
{
    // A bundle from elsewhere whose SavedState is a link to a folder of the user's: the copy keeps the link, which the
    // clone then cannot empty as a folder.
    const VMBundle dev = source();
    const QString usersFolder = outside(QStringLiteral("user-states"));
    write(usersFolder + QStringLiteral("/MachineState.bin"), "the user's own file");
    QDir(dev.layout().savedStateDirectoryURL()).removeRecursively();
    // SavedState becomes a link to the outside folder. The clone copies the link as it is and then
    // fails when emptying it as a folder, because a clone without saved state empties that folder.
    ASSERT_TRUE(QFile::link(usersFolder, dev.layout().savedStateDirectoryURL()));
    // The message names the VM's own folder and the VM, not the hidden copy being built.
    const QString expected = QStringLiteral("Not a directory: the saved state folder (SavedState) of the VM \"Dev\"");

    EXPECT_EQ(cloneFailure(dev).detail(), expected);
    const VirtualMachineError fromTask = thrownVirtualMachineError(cloneFromEventLoop(dev));
    EXPECT_EQ(fromTask.errorCase(), VirtualMachineError::Case::cloneFailed);
    EXPECT_EQ(fromTask.detail(), expected);

    // The user's file behind the link is still there and unchanged. Nothing hidden is left in the
    // root and no bundle was added.
    EXPECT_EQ(read(usersFolder + QStringLiteral("/MachineState.bin")), QStringLiteral("the user's own file"));
    EXPECT_TRUE(hiddenEntries(root()).isEmpty()) << hiddenEntries(root()).join(u' ').toStdString();
    EXPECT_EQ(store().bundles().size(), 1);
}
