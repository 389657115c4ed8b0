// SPDX-License-Identifier: MIT
#include "VMBackupService.h"

#include "FileSystemTraps.h"
#include "FromEventLoop.h"
#include "PlatformError.h"
#include "RawNames.h"
#include "StoreTestFixture.h"
#include "TaskOutcome.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"
#include "WithoutAccessOverride.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Tests of the bundle backup, run over the store fixture with a destination outside the library
// root.
class VMBackupServiceTest : public StoreTest
{
protected:
    // Lying outside the library root, this is a folder the service has to start access on, which
    // the first test checks through m_access.started.
    QString destination() const { return outside(QStringLiteral("Backups")); }

    /// A stopped VM with saved state, a snapshot folder and a log.
    VMBundle stoppedWithState(const QString &name)
    {
        VMBundle bundle = savedBundle(name);
        const GuiThreadDiskAllowance setUp("the test lays out its library");
        // The saved-state file and the metadata's relative path "SavedState/MachineState.bin" must
        // agree, so the copy's file can be found at the same relative place.
        write(bundle.layout().savedStateFileURL(), "machine state");
        write(bundle.bundleURL + QStringLiteral("/Snapshots/Timeline.json"), R"({"snapshots":[]})");
        // A line in the bundle's own log lets the tests check that Logs is copied along with the
        // rest.
        m_logging.log(QStringLiteral("history"), QStringLiteral("Test"), bundle.bundleURL);
        bundle.metadata.savedState = VMSavedState{QStringLiteral("SavedState/MachineState.bin"), bundle.metadata.createdAt, 13, std::nullopt, std::nullopt};
        // The bundle is re-read after the update, so the returned value is the one as stored.
        store().updateBundle(bundle);
        return *store().bundle(bundle.id());
    }

    /// The service's blocking backup, which the application runs only on a worker.
    QString backUp(const QUuid &id, const QString &folder) const
    {
        // backupBundle blocks on the disk, so it is called under an allowance, as on a worker.
        const GuiThreadDiskAllowance worker("the test calls the service's blocking backup, as a worker would");
        return m_backups.backupBundle(id, folder);
    }

    VirtualMachineError backupFailure(const QUuid &id, const QString &folder)
    {
        // Runs the backup and returns the VirtualMachineError it threw.
        return thrownVirtualMachineError([&] { backUp(id, folder); });
    }

    /// The backup as the window starts it: from the event loop.
    TaskOutcome<QString> backUpFromEventLoop(const QUuid &id, const QString &folder) const
    {
        return outcomeFromEventLoop([&] { return m_backups.backupBundleAsync(id, folder); });
    }

    void setUpMetadata(const VMBundle &bundle)
    {
        const GuiThreadDiskAllowance setUp("the test lays out its library");
        // Only the metadata is written, which lets a test set a runtime state such as running
        // directly.
        store().updateMetadata(bundle);
    }

    // Only dot-prefixed entries are listed, which is where a hidden staging folder left by the
    // backup would show.
    QStringList hiddenEntries(const QString &folder) const { return QDir(folder).entryList({QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    // Declared in the derived fixture, this member is built after the StoreTest base, so store()
    // already exists when it is constructed.
    const VMBackupService m_backups{store(), m_access, m_logging};
};

} // namespace

TEST_F(VMBackupServiceTest, ACopyGetsAFreeSafeNameAndEverythingTheBundleHolds)
{
    const VMBundle named = stoppedWithState(QStringLiteral("Name"));
    // Occupying Name.vm forces the backup to choose the next free name, "Name 2.vm".
    QDir().mkpath(destination() + QStringLiteral("/Name.vm"));
    const QList<VMBundle> library = store().bundles();

    // The "/./" tail is dropped from the returned path, so the destination is normalised before
    // the copy is named.
    const QString copy = backUp(named.id(), destination() + QStringLiteral("/./"));
    EXPECT_EQ(copy, destination() + QStringLiteral("/Name 2.vm"));
    EXPECT_EQ(read(copy + QStringLiteral("/Metadata.json")), read(named.layout().metadataURL()));
    EXPECT_EQ(read(copy + QStringLiteral("/SavedState/MachineState.bin")), QStringLiteral("machine state"));
    EXPECT_TRUE(QFileInfo::exists(copy + QStringLiteral("/Snapshots/Timeline.json")));
    EXPECT_TRUE(bundleLog(copy).contains(QStringLiteral("history")));
    // A backup is not added to the library.
    EXPECT_EQ(store().bundles(), library);
    EXPECT_TRUE(hiddenEntries(destination()).isEmpty());

    const QString line = QStringLiteral("[Store] Backed up Name to ") + copy;
    EXPECT_TRUE(bundleLog(named.bundleURL).contains(line));
    // The "Backed up" line is in the source's log but not the copy's, so it is written after the
    // copy is taken.
    EXPECT_FALSE(bundleLog(copy).contains(line));
    // Every access that was started was stopped, in the same order.
    EXPECT_EQ(m_access.started, m_access.stopped);
    EXPECT_TRUE(m_access.started.contains(destination()));

    const VMBundle slashed = savedBundle(QStringLiteral("a/b"));
    // A "/" in the VM name becomes "-" in the folder name, keeping the copy directly inside the
    // destination.
    EXPECT_EQ(backUp(slashed.id(), destination()), destination() + QStringLiteral("/a-b.vm"));
}

TEST_F(VMBackupServiceTest, OnlyAStoppedVMOfTheLibraryIsBackedUp)
{
    EXPECT_EQ(backupFailure(QUuid::createUuid(), destination()).detail(), QStringLiteral("The selected VM could not be found."));
    EXPECT_EQ(backupFailure(QUuid::createUuid(), destination()).errorCase(), VirtualMachineError::Case::invalidBundle);

    VMBundle busy = savedBundle(QStringLiteral("Busy"));
    // Running, paused and error are each refused with the same message; only a stopped VM goes on
    // to copying.
    for (const VMRuntimeState state : {VMRuntimeState::running, VMRuntimeState::paused, VMRuntimeState::error}) {
        busy.metadata.runtimeState = state;
        setUpMetadata(busy);
        const VirtualMachineError error = backupFailure(busy.id(), destination());
        EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::invalidOperation);
        EXPECT_EQ(error.detail(), QStringLiteral("Stop the virtual machine before creating a bundle backup."));
    }
    // No refused attempt creates the destination folder.
    EXPECT_FALSE(QFileInfo::exists(destination()));

    busy.metadata.runtimeState = VMRuntimeState::stopped;
    setUpMetadata(busy);
    write(outside(QStringLiteral("File")), "in the way");
    // A file standing where the destination's parent must be makes the blocking call throw
    // PlatformError itself, not a VirtualMachineError.
    EXPECT_THROW(backUp(busy.id(), outside(QStringLiteral("File/Backups"))), PlatformError);
}

TEST_F(VMBackupServiceTest, ADestinationThatRefusesTheCopyIsNamedNeverItsHiddenStagingFolder)
{
    const VMBundle named = stoppedWithState(QStringLiteral("Name"));
    QDir().mkpath(destination());
    // With mode 0555, the destination can be listed but not written to.
    ASSERT_EQ(::chmod(QFile::encodeName(destination()).constData(), 0555), 0);
    const WithoutAccessOverride noOverride;
    // Root ignores mode bits, so without giving up that override the refusal would never happen.
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up its access override";
    // The message names the destination the user chose, not the hidden staging folder inside it.
    const QString expected = QStringLiteral("Permission denied: the folder \"%1\"").arg(destination());

    EXPECT_EQ(backupFailure(named.id(), destination()).detail(), expected);
    // The task wraps the same detail as backupFailed.
    const VirtualMachineError fromTask = thrownVirtualMachineError(backUpFromEventLoop(named.id(), destination()));
    EXPECT_EQ(fromTask.errorCase(), VirtualMachineError::Case::backupFailed);
    EXPECT_EQ(fromTask.detail(), expected);
    ::chmod(QFile::encodeName(destination()).constData(), 0755);
}

TEST_F(VMBackupServiceTest, AFailedBackupRemovesItsPartialCopy)
{
    // The copy fails half-way, deep in the tree, as on a full disk.
    const VMBundle deep = savedBundle(QStringLiteral("Deep"));
    {
        const GuiThreadDiskAllowance setUp("the test lays out a tree deeper than a path can name");
        // 4085 levels of folders end in one named "failing", the name FailingCopy below is given,
        // so the copy fails only after writing much of the tree.
        FileSystemTraps::deepFolder(deep.bundleURL + QStringLiteral("/Deep"), 4085, QStringLiteral("failing"));
    }
    const FileSystemTraps::FailingCopy fullDisk(QStringLiteral("failing"));
    // The 150-character folder name lengthens every path in the copy further.
    const QString longDestination = destination() + QLatin1Char('/') + QString(150, QLatin1Char('b'));

    const VirtualMachineError error = backupFailure(deep.id(), longDestination);
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::backupFailed);
    EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("The VM backup could not be completed: "))) << error.what();
    // Even hidden entries are counted, so no partial or staging copy may remain.
    EXPECT_TRUE(QDir(longDestination).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // A failed backup writes no "Backed up" line.
    EXPECT_FALSE(bundleLog(deep.bundleURL).contains(QStringLiteral("Backed up")));
    EXPECT_EQ(m_access.started, m_access.stopped);

    // The same through the task.
    EXPECT_TRUE(throwsVirtualMachineError(backUpFromEventLoop(deep.id(), longDestination),
                                          VirtualMachineError::Case::backupFailed));
    EXPECT_TRUE(QDir(longDestination).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(VMBackupServiceTest, AnItemTheGuestWroteThatCannotBeReadFailsTheBackupBeforeAnythingIsWritten)
{
    const VMBundle guest = stoppedWithState(QStringLiteral("Guest"));
    write(guest.layout().automationDirectoryURL() + QStringLiteral("/Responses/answer.json"), "{}");
    // A folder in the automation area that cannot be read stands in for one the guest left behind.
    const FileSystemTraps::UnreadableFolder locked(guest.layout().automationDirectoryURL() + QStringLiteral("/Locked"));
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up its access override";
    // The path is given relative to the bundle ("Automation/Locked"), and the reason comes from
    // the system's error text.
    const QString expected = QStringLiteral("\"Automation/Locked\" in the VM's shared automation folder cannot be read (Permission denied). The "
                                            "guest wrote it there; make it readable or remove it, then try again.");

    const VirtualMachineError error = backupFailure(guest.id(), destination());
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::backupFailed);
    EXPECT_EQ(error.detail(), expected);
    const VirtualMachineError fromTask = thrownVirtualMachineError(backUpFromEventLoop(guest.id(), destination()));
    EXPECT_EQ(fromTask.errorCase(), VirtualMachineError::Case::backupFailed);
    EXPECT_EQ(fromTask.detail(), expected);

    // The destination is never created, so the unreadable item is found before any writing begins.
    EXPECT_FALSE(QFileInfo::exists(destination()));
    EXPECT_FALSE(bundleLog(guest.bundleURL).contains(QStringLiteral("Backed up")));
    EXPECT_EQ(m_access.started, m_access.stopped);
}

TEST_F(VMBackupServiceTest, NamesTheGuestGaveInAnyEncodingAreBackedUpByteForByte)
{
    const VMBundle guest = stoppedWithState(QStringLiteral("Guest"));
    // Names in other encodings are planted directly in the automation folder.
    RawNames::plant(guest.layout().automationDirectoryURL());
    const QString copy = backUp(guest.id(), destination());
    EXPECT_EQ(RawNames::tree(copy + QStringLiteral("/Automation")), RawNames::plantedTree());
    // The second backup lands beside the first under another free name, and its tree must match
    // byte for byte as well.
    const QString second = backUpFromEventLoop(guest.id(), destination()).get();
    EXPECT_EQ(RawNames::tree(second + QStringLiteral("/Automation")), RawNames::plantedTree());
    // The source's names are left untouched by both copies.
    EXPECT_EQ(RawNames::tree(guest.layout().automationDirectoryURL()), RawNames::plantedTree());
}

TEST_F(VMBackupServiceTest, TheTaskBacksUpLikeTheCall)
{
    const VMBundle named = stoppedWithState(QStringLiteral("Async"));
    const QString copy = backUpFromEventLoop(named.id(), destination()).get();
    // With no collision, the copy takes the plain name "Async.vm".
    EXPECT_EQ(copy, destination() + QStringLiteral("/Async.vm"));
    EXPECT_EQ(read(copy + QStringLiteral("/SavedState/MachineState.bin")), QStringLiteral("machine state"));
    EXPECT_TRUE(bundleLog(named.bundleURL).contains(QStringLiteral("[Store] Backed up Async to ") + copy));
    EXPECT_EQ(m_access.started, m_access.stopped);
}
