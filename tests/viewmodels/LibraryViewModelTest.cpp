// SPDX-License-Identifier: MIT
#include "LibraryViewModel.h"

#include "../platform/ZipArchiveContents.h"
#include "AppDirectories.h"
#include "FileOperations.h"
#include "GuiThreadDiskFailure.h"
#include "FromEventLoop.h"
#include "HeldWriteStep.h"
#include "QtPrinters.h"
#include "JSONCoding.h"
#include "ProtectionMirror.h"
#include "UnansweringFolder.h"
#include "ViewModelTestFixture.h"
#include "WithoutAccessOverride.h"
#include "WorkerPool.h"
#include "WriteStepThreads.h"
#include "WriteSteps.h"
#include "WrittenLog.h"

#include <QDir>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QThreadPool>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using namespace CoordinatorTesting;

// Fixture for the library view model. It builds the model once per test, on first use. Its helpers
// install VMs with a chosen date, size, guest and tag through the store, so each test sets up a
// case in a line.
class LibraryViewModelTest : public ViewModelTest
{
protected:
    /// What these tests drive reads the disk on workers only.
    const GuiThreadDiskFailure::ReadsChecked m_readsChecked;

protected:
    /// The view model, after the store's first list has arrived.
    LibraryViewModel &library()
    {
        // Built only on the first call, from the fixture's store, coordinator, operations,
        // chooser, viewer and logging. settle() follows at once, which is why many tests call
        // library() alone before they act.
        if (!m_library) {
            m_library = std::make_unique<LibraryViewModel>(LibraryViewModel::Services{store(), coordinator(), m_operations, m_chooser, m_viewer, m_logging});
            settle();
        }
        return *m_library;
    }

    // The names in the order the model shows them, so comparing against a list checks the filter
    // and the sort together.
    QStringList shownNames()
    {
        QStringList names;
        for (const VMBundle &bundle : library().bundles())
            names << bundle.metadata.name;
        return names;
    }

    /// An installed VM created on day `day` of 2026, with the given disk size, guest and tag.
    VMBundle vm(const QString &name, int day, quint64 diskSize = 32 * gibibyte, VMGuestOSType guest = VMGuestOSType::linux,
                std::optional<VMColorTag> tag = std::nullopt)
    {
        // Installs a bundle under the name, then rewrites its record through storeChanged and
        // returns the stored result. Both disk size fields get the same value, so the record
        // agrees with its hardware profile. The creation time is 09:00 UTC on the given January
        // day, so day 2 always sorts after day 1.
        return storeChanged(installedBundle(name).id(), [&](VMBundle &changed) {
            changed.metadata.createdAt = QDateTime(QDate(2026, 1, day), QTime(9, 0), Qt::UTC);
            changed.metadata.diskSizeBytes = diskSize;
            changed.metadata.hardwareProfile.diskSizeBytes = diskSize;
            changed.metadata.guestOSType = guest;
            changed.metadata.colorTag = tag;
        });
    }

    // Empty until library() first runs.
    std::unique_ptr<LibraryViewModel> m_library;
};

/// Swaps the folders at `first` and `second`, as a user tidying folders in a file manager may while the application runs.
void swapFolders(const QString &first, const QString &second)
{
    // No single rename exchanges two existing folders, so the first one goes aside: for A and B, A
    // becomes A.aside, B becomes A, and A.aside becomes B. A failed ASSERT here returns from this
    // helper only.
    const GuiThreadDiskAllowance user("the user swaps two folders in a file manager");
    const QString aside = first + QStringLiteral(".aside");
    ASSERT_TRUE(QDir().rename(first, aside));
    ASSERT_TRUE(QDir().rename(second, first));
    ASSERT_TRUE(QDir().rename(aside, second));
}

/// What a bundle folder holds, its log left out: each item's path, with a digest of a small file's content and a large one's size.
QStringList folderContent(const QString &folder)
{
    const GuiThreadDiskAllowance check("the test looks at what a folder holds");
    QStringList content;
    // Hidden entries are listed and the walk goes into subfolders, so a hidden staging folder or
    // state file left in the bundle shows as a change.
    QDirIterator items(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (items.hasNext()) {
        const QFileInfo item(items.next());
        const QString relative = QDir(folder).relativeFilePath(item.filePath());
        // Only paths under "Logs/" are skipped. The Logs folder's own entry stays, so its presence
        // still counts while the lines written into it do not.
        if (relative.startsWith(QStringLiteral("Logs/")))
            continue;
        QString entry = relative;
        // A file under 1 MiB is identified by the first 16 hex digits of its SHA-256, and a larger
        // one, such as a disk image, only by its size. A small file that cannot be opened is
        // listed by its path alone.
        if (item.isFile() && item.size() < 1024 * 1024) {
            QFile file(item.filePath());
            if (file.open(QIODevice::ReadOnly))
                entry += QStringLiteral(" ") + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().left(16));
        } else if (item.isFile()) {
            entry += QStringLiteral(" ") + QString::number(item.size());
        }
        content << entry;
    }
    // Sorting means the order of the directory walk never makes two equal folders look different.
    content.sort();
    return content;
}

/// Every item of a folder, hidden ones included, by name.
QStringList entries(const QString &folder)
{
    const GuiThreadDiskAllowance check("the test looks at what a folder holds");
    // Unlike folderContent, this looks at one level only. It includes hidden and system entries,
    // sorted by name, so a leftover hidden copy beside the VMs is found.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

/// Gives the VM a small disk that starts with its name, so that a copy tells which VM it was made from.
void signDisk(const VMBundle &bundle)
{
    const GuiThreadDiskAllowance setUp("the test lays out its library");
    // The disk is truncated and rewritten to exactly 64 KiB: the name's UTF-8 bytes, then zeros.
    // "Bravo" gives 5 bytes and 65531 zeros. This stays under folderContent's 1 MiB limit, so the
    // disk's content is digested rather than only sized.
    const QByteArray name = bundle.metadata.name.toUtf8();
    QFile disk(bundle.layout().diskImageURL());
    ASSERT_TRUE(disk.open(QIODevice::WriteOnly | QIODevice::Truncate));
    disk.write(name + QByteArray(64 * 1024 - name.size(), '\0'));
}

/// What a copy holds of the VM it was made from: the identifier its record names and the start of its disk.
struct CopiedVM {
    // The identifier read from the copy's Metadata.json; null when the record is missing or
    // unreadable.
    QUuid id;
    // The first bytes of the copy's disk, as many as the source name has, to compare with what
    // signDisk wrote.
    QByteArray diskStart;
};

/// The VM that the copy at `copy` (a .vm folder, or a .vmarchive read through) was made from.
CopiedVM copiedVM(const QString &copy, qsizetype nameLength)
{
    // An archive is read whole and its items are matched by the end of their path, a later match
    // replacing an earlier one. A folder copy is read directly, taking only the first nameLength
    // bytes of its disk. A missing record or disk leaves an empty array, which gives a null
    // identifier or an empty diskStart, so the caller's comparison fails instead of this helper
    // throwing.
    const GuiThreadDiskAllowance check("the test reads back the copy");
    QByteArray metadata;
    QByteArray disk;
    if (copy.endsWith(QStringLiteral(".vmarchive"))) {
        for (const ZipArchiveContents::Item &item : ZipArchiveContents::read(copy)) {
            if (item.path.endsWith(QStringLiteral(".vm/Metadata.json")))
                metadata = item.content;
            else if (item.path.endsWith(QStringLiteral(".vm/Disk.img")))
                disk = item.content;
        }
    } else {
        QFile record(copy + QStringLiteral("/Metadata.json"));
        if (record.open(QIODevice::ReadOnly))
            metadata = record.readAll();
        QFile image(copy + QStringLiteral("/Disk.img"));
        if (image.open(QIODevice::ReadOnly))
            disk = image.read(nameLength);
    }
    // left() matters for the archive case, where the whole disk content was read.
    return {QUuid(QJsonDocument::fromJson(metadata).object().value(QStringLiteral("id")).toString()), disk.left(nameLength)};
}

/// Takes the write bits off everything in `folder` (the folder included) while it lives, as `chmod -R a-w` does, and gives them back.
class ReadOnlyTree
{
public:
    // The write bits come off in the constructor and come back in the destructor, so the tree is
    // read-only for exactly the object's lifetime.
    explicit ReadOnlyTree(QString folder)
        : m_folder(std::move(folder))
    {
        change(false);
    }
    // Restoring adds back only the owner's write bit; the group and other write bits removed
    // earlier stay off.
    ~ReadOnlyTree() { change(true); }
    // Not copyable, so the destructor's restore runs once per tree.
    ReadOnlyTree(const ReadOnlyTree &) = delete;
    ReadOnlyTree &operator=(const ReadOnlyTree &) = delete;

private:
    void change(bool writable) const
    {
        const GuiThreadDiskAllowance user("the user changes the permissions of a VM's folder");
        // The folder itself comes first, then every item below it. All items are collected before
        // any mode changes.
        QStringList items {m_folder};
        QDirIterator below(m_folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (below.hasNext())
            items << below.next();
        for (const QString &item : std::as_const(items)) {
            struct stat status {
            };
            // Links are skipped because chmod follows them and would change the file they point
            // to. An item lstat cannot reach is skipped too, and a failed chmod is ignored.
            if (::lstat(QFile::encodeName(item).constData(), &status) != 0 || S_ISLNK(status.st_mode))
                continue;
            // Taking write away clears the user, group and other bits. The 07777 mask keeps only
            // the permission, set-id and sticky bits of st_mode, dropping the file-type bits that
            // chmod does not take.
            const mode_t mode = writable ? (status.st_mode | S_IWUSR) : (status.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH));
            ::chmod(QFile::encodeName(item).constData(), mode & 07777);
        }
    }

    QString m_folder;
};

// Three VMs, from days 1 to 3, are listed newest first, and every expected list keeps that order.
// Queries are trimmed and case-insensitive, and they match the guest type, run state and tag.
// "red" finds Shredder by the letters in its name as well as Desktop by its tag.
TEST_F(LibraryViewModelTest, SearchMatchesNameGuestRunStateAndTag)
{
    vm(QStringLiteral("Build Agent"), 1);
    vm(QStringLiteral("Desktop"), 2, 32 * gibibyte, VMGuestOSType::windows, VMColorTag::red);
    vm(QStringLiteral("Shredder"), 3, 32 * gibibyte, VMGuestOSType::macOS);
    const struct {
        const char *query;
        QStringList names;
    } cases[] = {
        {"", {QStringLiteral("Shredder"), QStringLiteral("Desktop"), QStringLiteral("Build Agent")}},
        {"   ", {QStringLiteral("Shredder"), QStringLiteral("Desktop"), QStringLiteral("Build Agent")}},
        {"  LINUX ", {QStringLiteral("Build Agent")}},
        {"windows", {QStringLiteral("Desktop")}},
        {"red", {QStringLiteral("Shredder"), QStringLiteral("Desktop")}},
        {"stopped", {QStringLiteral("Shredder"), QStringLiteral("Desktop"), QStringLiteral("Build Agent")}},
        {"zz", {}},
    };
    // Each query is set and then applied before the shown names are read.
    for (const auto &[query, names] : cases) {
        SCOPED_TRACE(query);
        library().setSearchText(QString::fromUtf8(query));
        library().applyFilterAndSort();
        EXPECT_EQ(shownNames(), names);
    }
}

// Two VMs share day 2 and 10 GiB and differ only in the case of their names, so every order has a
// tie. The expected lists keep the store's order for that tie, so each sort must be stable and
// compare names without case. Alpha's size is the largest quint64, and the size order puts it
// first: sizes go largest first, with no overflow.
TEST_F(LibraryViewModelTest, EveryOrderIsStableAndTheSelectionStays)
{
    vm(QStringLiteral("beta"), 2, 10 * gibibyte);
    vm(QStringLiteral("Alpha"), 1, std::numeric_limits<quint64>::max());
    vm(QStringLiteral("BETA"), 2, 10 * gibibyte);
    const std::optional<QUuid> selected = library().selectedBundleID();
    ASSERT_TRUE(selected);
    // The tie's order is read from the model, not written out, because equal dates leave it to the
    // store.
    const QStringList storeOrder = shownNames(); // newest first; the two "beta" share a date
    ASSERT_EQ(storeOrder.last(), QStringLiteral("Alpha"));

    const struct {
        VMSortOrder order;
        QStringList names;
    } cases[] = {
        {VMSortOrder::dateCreatedNewest, storeOrder},
        {VMSortOrder::dateCreatedOldest, {QStringLiteral("Alpha"), storeOrder[0], storeOrder[1]}},
        {VMSortOrder::name, {QStringLiteral("Alpha"), storeOrder[0], storeOrder[1]}},
        {VMSortOrder::diskSize, {QStringLiteral("Alpha"), storeOrder[0], storeOrder[1]}},
    };
    // Whatever the order, the selection made before sorting must stay the same.
    for (const auto &[order, names] : cases) {
        SCOPED_TRACE(toRaw(order).toStdString());
        library().setSortOrder(order);
        library().applyFilterAndSort();
        EXPECT_EQ(shownNames(), names);
        EXPECT_EQ(library().selectedBundleID(), selected);
    }
}

// Older is created on day 1 and Newer on day 2.
TEST_F(LibraryViewModelTest, TheSelectionFollowsTheLibraryNotTheSearch)
{
    const VMBundle older = vm(QStringLiteral("Older"), 1);
    const VMBundle newer = vm(QStringLiteral("Newer"), 2);
    EXPECT_EQ(library().selectedBundleID(), newer.id()) << "the VM created last is selected first";

    // A search that hides the selected VM keeps its identifier. There is then no selected bundle,
    // and the hidden VM does not count as stopped.
    library().setSearchText(QStringLiteral("older"));
    library().applyFilterAndSort();
    EXPECT_EQ(library().selectedBundleID(), newer.id());
    EXPECT_FALSE(library().selectedBundle());
    EXPECT_FALSE(library().isSelectedBundleStopped());

    // Removing the selected VM from outside moves the selection to the VM left. Once the search
    // hides everything and that VM goes too, nothing is selected.
    deleteElsewhere(newer.id());
    settle();
    EXPECT_EQ(library().selectedBundleID(), older.id()) << "the selected VM left the library";
    library().setSearchText(QStringLiteral("zz"));
    library().applyFilterAndSort();
    deleteElsewhere(older.id());
    settle();
    EXPECT_EQ(library().selectedBundleID(), std::nullopt);
}

TEST_F(LibraryViewModelTest, TheListShowsWhatEachVMIsDoingNow)
{
    // Started through the QEMU path, the VM's running state survives a reload of the store.
    const VMBundle windows = vm(QStringLiteral("Windows"), 1, 32 * gibibyte, VMGuestOSType::windows);
    library().setSelectedBundleID(windows.id());
    EXPECT_TRUE(library().isSelectedBundleStopped());

    ASSERT_FALSE(waitForOutcome(coordinator().startWithQEMU(windows.id())).failure);
    EXPECT_EQ(library().selectedBundle()->metadata.runtimeState, VMRuntimeState::running);
    EXPECT_FALSE(library().isSelectedBundleStopped());
    waitForOutcome(store().reload()).get();
    settle();
    EXPECT_EQ(library().selectedBundle()->metadata.runtimeState, VMRuntimeState::running) << "a reload keeps it running";

    // Deleting a running VM is refused. The banner gives the refusal, the pending deletion is
    // cleared anyway and the selection stays. The application log gets the same words under
    // "[Library]".
    library().setPendingDeletionBundleID(windows.id());
    waitForOutcome(library().deletePendingBundle()).get();
    EXPECT_EQ(library().bannerMessage(), refused("Stop the virtual machine before deleting it."));
    EXPECT_EQ(library().pendingDeletionBundleID(), std::nullopt);
    EXPECT_EQ(library().selectedBundleID(), windows.id());
    EXPECT_TRUE(appLog().contains(QStringLiteral("[Library] This action cannot be completed: Stop the virtual machine before deleting it.")));

    // Stopping through the library clears the refusal from the banner.
    waitForOutcome(library().stop(windows.id())).get();
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
    EXPECT_TRUE(library().isSelectedBundleStopped());
}

TEST_F(LibraryViewModelTest, AVMDeletedFromItsPaneIsToldInTheLibraryAndTheFirstVMLeftIsSelected)
{
    // The pane shares the library's banner. A refused delete from the pane shows in the pane's own
    // message and keeps the selection. A delete that succeeds is told in the library as
    // information and selects Kept.
    const VMBundle kept = vm(QStringLiteral("Kept"), 1);
    const VMBundle doomed = vm(QStringLiteral("Doomed"), 2);
    library().select(doomed.id());
    std::unique_ptr<VMDetailsViewModel> details = makeDetails(doomed.id());
    library().shareBannerWith(*details);

    // A refused delete keeps the VM, the selection and the pane's own word.
    waitForOutcome(coordinator().start(doomed.id(), false)).get();
    // Pane actions run inside the event loop through outcomeFromEventLoop; settle() then lets the
    // library catch up.
    outcomeFromEventLoop([&] { return details->deleteVM(); }).get();
    settle();
    EXPECT_EQ(details->errorMessage(), refused("Stop the virtual machine before deleting it."));
    EXPECT_EQ(library().selectedBundleID(), doomed.id());
    waitForOutcome(coordinator().stop(doomed.id())).get();
    settle();

    outcomeFromEventLoop([&] { return details->deleteVM(); }).get();
    settle();
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Deleted Doomed"));
    EXPECT_EQ(library().bannerKind(), MessageKind::information);
    EXPECT_EQ(library().selectedBundleID(), kept.id());
    EXPECT_EQ(shownNames(), QStringList{QStringLiteral("Kept")});
}

TEST_F(LibraryViewModelTest, AStartFromTheLibraryAsksBeforeItDiscardsASavedState)
{
    // Dev gets a saved state before the model exists. Each case answers the question differently,
    // then checks that the saved state is still there.
    const VMBundle bundle = withSavedState(vm(QStringLiteral("Dev"), 1).id());
    library();
    const struct {
        const char *what;
        SavedStateStartAnswer answer;
        VMRuntimeState reached;
    } cases[] = {
        {"Cancel", SavedStateStartAnswer::cancel, VMRuntimeState::stopped},
        {"Resume Saved State", SavedStateStartAnswer::resumeSavedState, VMRuntimeState::paused},
    };
    for (const auto &[what, answer, reached] : cases) {
        SCOPED_TRACE(what);
        QList<SavedStateStartQuestion> asked;
        // answering() gives the case's answer and appends each question asked. So the test can see
        // it was asked exactly once, for Dev, with true in the question's second field.
        outcomeFromEventLoop([&] { return library().start(bundle.id(), false, answering(answer, asked)); }).get();
        settle();
        EXPECT_EQ(asked, (QList<SavedStateStartQuestion> {{QStringLiteral("Dev"), true}}));
        // Cancel leaves the VM stopped; Resume Saved State brings it up paused.
        EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), reached);
        EXPECT_TRUE(store().bundle(bundle.id())->metadata.hasSavedState) << "nothing discarded the saved state";
    }
    waitForOutcome(coordinator().stop(bundle.id())).get();
    settle();

    // Resume Saved State asks nothing: it loses nothing. A Windows VM keeps no saved state of its own.
    QList<SavedStateStartQuestion> asked;
    const VMBundle windows = storeChanged(vm(QStringLiteral("Windows"), 2, 32 * gibibyte, VMGuestOSType::windows).id(),
                                          [](VMBundle &changed) { changed.metadata.hasSavedState = true; });
    // No question comes for the Windows VM, even with hasSavedState set, nor for Dev when the
    // second argument is true. With the third argument true, a question still comes, with false in
    // its second field.
    EXPECT_EQ(SavedStateStartQuestion::before(windows, false, false), std::nullopt);
    EXPECT_EQ(SavedStateStartQuestion::before(*store().bundle(bundle.id()), true, false), std::nullopt);
    // A saved state refused once cannot be resumed: the question offers only a fresh start.
    EXPECT_EQ(SavedStateStartQuestion::before(*store().bundle(bundle.id()), false, true), (SavedStateStartQuestion{QStringLiteral("Dev"), false}));
}

TEST_F(LibraryViewModelTest, StopNeverWedgesAVMAndDeletingTheSelectedOneSaysSoAndSelectsAnother)
{
    // Stopping a VM that is already stopped puts nothing in the banner.
    const VMBundle kept = vm(QStringLiteral("Kept"), 1);
    const VMBundle doomed = vm(QStringLiteral("Doomed"), 2);
    library().setSelectedBundleID(doomed.id());
    waitForOutcome(library().stop(doomed.id())).get();
    EXPECT_EQ(library().bannerMessage(), std::nullopt) << "stopping a stopped VM is no error";

    library().setPendingDeletionBundleID(doomed.id());
    // The banner and the new selection are set before settle(), while the list may still hold the
    // deleted VM. After settle() the list drops that VM and the banner stays.
    outcomeFromEventLoop([&] { return library().deletePendingBundle(); }).get();
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Deleted Doomed"));
    EXPECT_EQ(library().bannerKind(), MessageKind::information);
    EXPECT_EQ(library().selectedBundleID(), kept.id()) << "the list may still show the deleted VM, which is never picked";
    settle();
    EXPECT_EQ(shownNames(), QStringList{QStringLiteral("Kept")});
    EXPECT_EQ(library().selectedBundleID(), kept.id());
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Deleted Doomed")) << "told once, and kept";
}

TEST_F(LibraryViewModelTest, ADeletedVMWhoseFolderCannotBeRemovedSaysWhatIsLeftAndWhere)
{
    // Only root can change a folder's owner, so every other user skips the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another owner";
    const VMBundle stuck = vm(QStringLiteral("Stuck"), 1);
    // A folder of another owner that gives this user no write permission: nothing may change its mode.
    const QString foreign = stuck.bundleURL + QStringLiteral("/Automation/foreign");
    ASSERT_TRUE(QDir().mkpath(foreign));
    QFile file(foreign + QStringLiteral("/theirs"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0555), 0);
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up its access override";
    // The spy exists before the delete starts, so no banner change is missed.
    QSignalSpy banner(&library(), &LibraryViewModel::bannerMessageChanged);

    library().setPendingDeletionBundleID(stuck.id());
    waitForOutcome(library().deletePendingBundle()).get();
    // The delete returns before the removal's outcome reaches the banner. The test therefore waits
    // on banner changes until the message speaks of leaving the library. Each wait is bounded by
    // hangGuardMs, so an outcome that never comes fails the test instead of hanging it.
    const auto told = [&] { return library().bannerMessage() && library().bannerMessage()->contains(QStringLiteral("left the library")); };
    while (!told())
        ASSERT_TRUE(banner.wait(EventLoopWait::hangGuardMs)) << "the removal's outcome was never shown";

    const QString message = *library().bannerMessage();
    // The expected text names the VM in curly quotes and names what stays by its path inside the
    // VM's folder. It also gives the hidden staging folder beside the bundle, whose name is a dot
    // and the bundle's name, and the system's error text.
    EXPECT_TRUE(message.startsWith(QStringLiteral("\u201cStuck\u201d left the library, but its folder could not be removed completely: "))) << message.toStdString();
    // Everything else was removed: what stays is named by its place in the VM's folder.
    EXPECT_TRUE(message.contains(QStringLiteral(": \u201cAutomation/foreign/theirs\u201d ("))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral(") stays in the hidden folder \u201c") + QFileInfo(stuck.bundleURL).path() + QStringLiteral("/.Stuck.vm.staging-")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Permission denied"))) << message.toStdString();
    EXPECT_EQ(library().bannerKind(), MessageKind::failure);
}

TEST_F(LibraryViewModelTest, AVMWhoseFolderHasGoneLeavesTheListWithTheReasonWhicheverScreenStartedIt)
{
    vm(QStringLiteral("Kept"), 1);
    const VMBundle gone = vm(QStringLiteral("Gone"), 2);
    library().setSelectedBundleID(gone.id());
    // The folder is removed before the start, so the start finds it missing.
    ASSERT_TRUE(QDir(gone.bundleURL).removeRecursively());

    // The details pane starts through the coordinator, and goes with the VM; the library keeps the reason.
    const QString failure = failureText([&] { waitForOutcome(coordinator().start(gone.id(), false)).get(); });
    EXPECT_TRUE(failure.contains(QStringLiteral("no longer exists"))) << failure.toStdString();
    settle();
    EXPECT_EQ(library().bannerMessage(), failure);
    EXPECT_EQ(shownNames(), QStringList{QStringLiteral("Kept")});
    EXPECT_NE(library().selectedBundleID(), gone.id());
    EXPECT_FALSE(QFileInfo::exists(gone.bundleURL));
}

TEST_F(LibraryViewModelTest, StoppedSharedFoldersOfARunningVMAreToldInTheBanner)
{
    const VMBundle bundle = vm(QStringLiteral("Build Agent"), 1);
    library();
    // startFailure returns an empty string when the start succeeded.
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    // The last machine reports that its sharing device 0 stopped. The banner turns the raw error
    // into advice that names the VM.
    m_machines.lastMachine()->raiseDirectorySharingDeviceStopped(
        0, VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("virtiofsd ended (killed by a signal).")));
    EXPECT_EQ(library().bannerMessage(),
              QStringLiteral("The shared folders of “Build Agent” stopped working: their file server ended, so the guest can no longer use them. "
                             "Shut the guest down and start the VM again to get them back."));
    EXPECT_EQ(library().bannerKind(), MessageKind::failure);

    // Stopping leaves the advice standing; the next run serves the shares again, and the news goes.
    waitForOutcome(coordinator().stop(bundle.id())).get();
    // The advice outlives the stop, and the next successful start of the same VM removes it.
    EXPECT_TRUE(library().bannerMessage().has_value());
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
}

TEST_F(LibraryViewModelTest, ANewRunOfAnotherVMLeavesTheNewsOfStoppedSharedFoldersAlone)
{
    const VMBundle failing = vm(QStringLiteral("Build Agent"), 1);
    const VMBundle other = vm(QStringLiteral("Other"), 2);
    library();
    // After Build Agent's shares stop, a successful start of Other leaves that banner exactly as
    // it was.
    ASSERT_EQ(startFailure(failing.id(), false), QString());
    m_machines.lastMachine()->raiseDirectorySharingDeviceStopped(
        0, VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("virtiofsd ended (killed by a signal).")));
    const std::optional<QString> news = library().bannerMessage();
    ASSERT_TRUE(news.has_value());
    ASSERT_EQ(startFailure(other.id(), false), QString());
    EXPECT_EQ(library().bannerMessage(), news);
}

// A start the user stops ends as asked: the VM is shown stopped, and neither the banner nor the log tells a failure.
TEST_F(LibraryViewModelTest, AStartStoppedFromTheLibraryEndsStoppedWithNoFailureShown)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    // The scripted start takes 24 hours, so the VM stays in the starting state until the stop ends
    // it.
    m_machines.script().enqueue(Operation::start, ScriptedAnswer::success(std::chrono::hours(24)));
    QCoro::Task<> starting;
    // The start runs inside the event loop and its task is kept, to be awaited after the stop.
    runFromEventLoop([&] { starting = library().start(bundle.id(), false); });
    // Stop is pressed only once the coordinator reports starting, so the test always covers a stop
    // that comes during a start.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return coordinator().effectiveRuntimeState(bundle.id()) == VMRuntimeState::starting; }));
    outcomeFromEventLoop([&] { return library().stop(bundle.id()); }).get();
    // The start's task ends only after the stop. The VM is then stopped, and neither the banner
    // nor the log reports an error.
    waitForOutcome(std::move(starting)).get();
    settle();
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
    EXPECT_FALSE(appLog().contains(QStringLiteral("encountered an error"))) << appLog().toStdString();
}

// A start whose preparation waits on a disk that stalls (here its first write into the VM's folder is held) ends by
// itself at the start's limit with words that say what to check, or at once when the user presses Stop; what it left
// behind on the worker, once the disk answers, starts nothing.
TEST_F(LibraryViewModelTest, AStartHeldUpByAStalledDiskBeforeItsMachineEndsAtItsLimitOrAtStop)
{
    // The same stalled start runs twice: once left alone until its limit, once cut short by Stop.
    const struct {
        const char *what;
        bool pressStop;
    } cases[] = {
        {"left alone", false},
        {"stopped", true},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // A 1 s limit keeps each round short; the banner's "within 1 seconds" comes from this
        // value.
        coordinator().setStartLimit(1s);
        // A fresh VM for each case, named after it, so the two rounds share nothing.
        const VMBundle bundle = vm(QString::fromUtf8(testCase.what), 1);
        library().setBannerMessage(std::nullopt);
        // The number of machine configurations made so far. It is compared later to show that work
        // left behind on a worker made no new machine.
        const qsizetype machinesBefore = m_machines.configurations().size();
        {
            // Holds the first write step under the VM's folder for up to a minute.
            HeldWriteStep disk(HeldWriteStep::under(bundle.bundleURL), 0, std::chrono::minutes(1));
            QCoro::Task<> start;
            runFromEventLoop([&] { start = library().start(bundle.id(), false); });
            // Waiting until the hold is reached puts the start inside its preparation before Stop
            // is pressed or the limit is hit.
            ASSERT_TRUE(EventLoopWait::waitUntil([&] { return disk.reached(); }));
            if (testCase.pressStop)
                outcomeFromEventLoop([&] { return library().stop(bundle.id()); }).get();
            waitForOutcome(std::move(start)).get();
            // releasedItself being false shows the start ended while the disk was still held, not
            // because the hold gave up.
            EXPECT_FALSE(disk.releasedItself()) << "the start waited for the disk";
            EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
            EXPECT_FALSE(coordinator().isStartInProgress(bundle.id())) << "the VM was not let go";
            if (testCase.pressStop) {
                EXPECT_EQ(library().bannerMessage(), std::nullopt);
            } else {
                const QString banner = library().bannerMessage().value_or(QString());
                EXPECT_TRUE(banner.contains(QStringLiteral("The VM did not finish starting within 1 seconds: its files were still being prepared")))
                    << banner.toStdString();
                EXPECT_TRUE(banner.contains(QStringLiteral("Check that this disk answers, then start the VM again."))) << banner.toStdString();
            }
            // Released only after the start has ended, so the step left on the worker carries on
            // with no start waiting for it.
            disk.release();
        }
        // settle() gives that step time to finish before the machine count is compared.
        settle();
        EXPECT_EQ(m_machines.configurations().size(), machinesBefore) << "the preparation left behind started a machine";
        EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);

        // Once the disk answers, the next start runs, within the usual limit: a busy host may take more than the short one.
        coordinator().setStartLimit(VirtualMachineCoordinator::defaultStartLimit);
        // The default limit was restored just before, so a slow host does not fail this start.
        waitForOutcome(library().start(bundle.id(), false)).get();
        EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::running);
        waitForOutcome(library().stop(bundle.id())).get();
    }
}

// A VM whose disk stopped answering keeps a few workers, however often the user presses its buttons: every other VM
// starts, stops, saves its state and is renamed meanwhile as on a healthy host.
TEST_F(LibraryViewModelTest, AVMWhoseDiskStopsAnsweringHoldsUpNoOtherVM)
{
    // Five VMs, on days 1 to 5.
    const VMBundle stalled = vm(QStringLiteral("Stalled"), 1);
    const VMBundle idle = vm(QStringLiteral("Idle"), 2);
    const VMBundle running = vm(QStringLiteral("Running"), 3);
    const VMBundle saved = vm(QStringLiteral("Saved"), 4);
    const VMBundle renamed = vm(QStringLiteral("Renamed"), 5);
    // Running and Saved are started before the stall, so stopping a running VM and saving its
    // state can both be checked later.
    for (const VMBundle &bundle : {running, saved})
        outcomeFromEventLoop([&] { return library().start(bundle.id(), false); }).get();
    ASSERT_EQ(library().bannerMessage(), std::nullopt);
    // The stalled VM is the one shown: its pane and its snapshots look at its folder again at every change of its state.
    const std::unique_ptr<VMDetailsViewModel> pane = makeDetails(stalled.id());
    const std::unique_ptr<SnapshotTimelineViewModel> timeline = makeTimeline(*pane);
    // Lets the pane's and timeline's first looks at Stalled's folder finish before the folder
    // stops answering.
    settle();

    // From here on, calls into Stalled's folder stay held until answer().
    UnansweringFolder disk(stalled.bundleURL);
    // Each start gives up at its limit, shortened here, and leaves its look at the disk behind on a worker.
    coordinator().setStartLimit(300ms);
    // Twelve start-and-stop pairs, each start ending at the 300 ms limit, pile work onto Stalled's
    // folder.
    constexpr int presses = 12;
    for (int press = 0; press < presses; ++press) {
        outcomeFromEventLoop([&] { return library().start(stalled.id(), false); }).get();
        outcomeFromEventLoop([&] { return library().stop(stalled.id()); }).get();
    }
    // Without at least one held call, the stall was never reached and the rest of the test would
    // prove nothing.
    ASSERT_GE(disk.heldCalls(), 1) << "the stalled VM's actions never reached its disk";
    coordinator().setStartLimit(VirtualMachineCoordinator::defaultStartLimit);
    // Stalled's failures are cleared before the other VMs act, so the banner checks below are
    // about those VMs only.
    library().setBannerMessage(std::nullopt);

    outcomeFromEventLoop([&] { return library().start(idle.id(), false); }).get();
    EXPECT_EQ(coordinator().effectiveRuntimeState(idle.id()), VMRuntimeState::running) << library().bannerMessage().value_or(QString()).toStdString();
    outcomeFromEventLoop([&] { return library().stop(running.id()); }).get();
    EXPECT_EQ(coordinator().effectiveRuntimeState(running.id()), VMRuntimeState::stopped);
    outcomeFromEventLoop([&] { return coordinator().recordSavedState(saved.id()); }).get();
    EXPECT_TRUE(store().bundle(saved.id())->metadata.savedState.has_value());
    outcomeFromEventLoop([&] { return library().renameBundle(renamed.id(), QStringLiteral("Renamed Again")); }).get();
    EXPECT_EQ(store().bundle(renamed.id())->metadata.name, QStringLiteral("Renamed Again"));
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
    EXPECT_FALSE(disk.answeredByGuard()) << "another VM's action waited for the disk that does not answer";
    // However many presses were made, at most workersPerFolder + 1 calls wait in the stalled
    // folder.
    EXPECT_LE(disk.waitingCalls(), FolderWorkLanes::workersPerFolder + 1) << "the stalled folder took more workers than its share";

    // Letting the disk answer frees the held workers before the test ends.
    disk.answer();
    settle();
}

TEST_F(LibraryViewModelTest, ASecondPressOfARunningActionIsIgnored)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    // A 200 ms start keeps the first press running while the second arrives.
    m_machines.script().enqueue(Operation::start, ScriptedAnswer::success(std::chrono::milliseconds(200)));
    QSignalSpy busy(&library(), &LibraryViewModel::busyChanged);
    // The first press is not awaited yet. busy is already set, and busyChanged has fired once, by
    // the time start returns its task.
    QCoro::Task<> first = library().start(bundle.id(), false);
    EXPECT_TRUE(library().isBusy(bundle.id()));
    EXPECT_EQ(busy.count(), 1);
    // The second press ends at once with no banner. The busy signal counts only the first press's
    // begin and end, two in all.
    waitForOutcome(library().start(bundle.id(), false)).get();
    EXPECT_EQ(library().bannerMessage(), std::nullopt) << "no false \"already active\"";
    waitForOutcome(std::move(first)).get();
    EXPECT_FALSE(library().isBusy(bundle.id()));
    EXPECT_EQ(busy.count(), 2) << "the ignored press neither began nor ended anything";
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::running);
    // Exactly one machine was configured.
    EXPECT_EQ(m_machines.configurations().size(), 1);
}

TEST_F(LibraryViewModelTest, EveryKindOfVMStartsTheSameWayAndAsksForItsConsole)
{
    const struct {
        const char *what;
        VMGuestOSType guest;
    } cases[] = {
        {"Linux", VMGuestOSType::linux},
        {"Windows", VMGuestOSType::windows},
    };
    // The spy covers both cases and is cleared at the start of each, so its count is per VM.
    QSignalSpy console(&library(), &LibraryViewModel::consoleRequested);
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        console.clear();
        const VMBundle bundle = vm(QString::fromUtf8(testCase.what), 1, 32 * gibibyte, testCase.guest);
        waitForOutcome(library().start(bundle.id(), false)).get();
        EXPECT_EQ(library().bannerMessage(), std::nullopt);
        EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::running);
        ASSERT_EQ(console.count(), 1) << "the console opens as it does for the details pane's Start";
        // The request carries the VM's identifier as its first argument.
        EXPECT_EQ(console.first().first().toUuid(), bundle.id());

        // A start that is refused opens nothing.
        waitForOutcome(library().start(bundle.id(), false)).get();
        // A second start of a running VM is refused as already active, and no console is
        // requested.
        EXPECT_EQ(library().bannerMessage(), refused("The virtual machine is already active."));
        EXPECT_EQ(console.count(), 1);
        waitForOutcome(library().stop(bundle.id())).get();
        EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
    }
}

TEST_F(LibraryViewModelTest, AStopFromTheMenuWhileThePaneIsStoppingTheVMShowsNoFailure)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    waitForOutcome(library().start(bundle.id(), false)).get();
    // The session's machine is a ScriptedVirtualMachine here, so its script can make the next stop
    // take 20 ms.
    const std::shared_ptr<VirtualMachineSession> session = coordinator().sessions().session(bundle.id());
    static_cast<ScriptedVirtualMachine &>(session->virtualMachine()).script().enqueue(Operation::stop, ScriptedAnswer::success(20ms));
    const std::unique_ptr<VMDetailsViewModel> pane = makeDetails(bundle.id());

    // The pane's stop is begun and not awaited, so the session is stopping when the menu's stop
    // arrives.
    QCoro::Task<> paneStop = pane->stop();
    ASSERT_EQ(session->runtimeState(), VMRuntimeState::stopping);
    waitForOutcome(library().stop(bundle.id())).get();
    waitForOutcome(std::move(paneStop)).get();
    // Neither the library nor the pane reports a failure, and the VM ends stopped.
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
    EXPECT_EQ(pane->errorMessage(), std::nullopt);
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
}

TEST_F(LibraryViewModelTest, RenameTrimsAndIgnoresBlanks)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    // A banner set before the rename is expected to outlive it.
    library().setBannerMessage(QStringLiteral("earlier"));
    // A name of spaces only is ignored. A padded name is trimmed, trailing newline included,
    // before it is stored and logged.
    waitForOutcome(library().renameBundle(bundle.id(), QStringLiteral("   "))).get();
    EXPECT_EQ(store().bundle(bundle.id())->metadata.name, QStringLiteral("Dev"));
    waitForOutcome(library().renameBundle(bundle.id(), QStringLiteral("  Build Agent \n"))).get();
    EXPECT_EQ(store().bundle(bundle.id())->metadata.name, QStringLiteral("Build Agent"));
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("earlier"));
    EXPECT_TRUE(appLog().contains(QStringLiteral("[Library] Renamed VM to 'Build Agent'")));

    waitForOutcome(library().setColorTag(bundle.id(), VMColorTag::green)).get();
    EXPECT_EQ(store().bundle(bundle.id())->metadata.colorTag, VMColorTag::green);
    // Setting the tag to nullopt removes it.
    waitForOutcome(library().setColorTag(bundle.id(), std::nullopt)).get();
    EXPECT_EQ(store().bundle(bundle.id())->metadata.colorTag, std::nullopt);
}

TEST_F(LibraryViewModelTest, AnActionOnAVMWhoseFolderWasSwappedWithAnothersWritesNothingThereAndTheLibraryIsReloaded)
{
    // Kept in the library's own folder and outside it alike.
    for (const bool inLibrary : {false, true}) {
        // Two runs: one with the VMs in the library's own folder, one outside it. Each run uses
        // its own names.
        SCOPED_TRACE(inLibrary ? "in the library's folder" : "outside the library");
        const QString folder = inLibrary ? root() : outside(QStringLiteral("Outside"));
        const QString suffix = inLibrary ? QStringLiteral(" (library)") : QString();
        const VMBundle bravo = installedBundle(QStringLiteral("Bravo") + suffix, folder);
        const VMBundle charlie = installedBundle(QStringLiteral("Charlie") + suffix, folder);
        library();
        const std::unique_ptr<VMDetailsViewModel> details = makeDetails(bravo.id());
        const std::unique_ptr<SnapshotTimelineViewModel> timeline = makeTimeline(*details);
        QString timelineFailure;
        QObject::connect(timeline.get(), &SnapshotTimelineViewModel::failed, [&](const QString &text) { timelineFailure = text; });
        // The failure is looked for in the pane first, then in the timeline's failed signal, then
        // in the library's banner, whatever its kind.
        const auto failure = [&]() -> QString {
            if (details->messageKind() == MessageKind::failure && details->errorMessage())
                return *details->errorMessage();
            if (!timelineFailure.isEmpty())
                return timelineFailure;
            return library().bannerMessage().value_or(QString());
        };
        const struct {
            const char *action;
            std::function<QCoro::Task<>()> run;
        } actions[] = {
            {"colour tag", [&] { return library().setColorTag(bravo.id(), VMColorTag::green); }},
            {"rename", [&] { return library().renameBundle(bravo.id(), QStringLiteral("Bravo renamed")); }},
            {"disk growth", [&] { return details->expandDisk(48); }},
            {"start", [&] { return details->start(); }},
            {"snapshot", [&] { return timeline->createSnapshot(QStringLiteral("Base"), {}); }},
            {"delete", [&] { return library().deleteBundle(bravo.id()); }},
        };
        // Delete comes last, and the VM is expected to be listed after it, so the delete is
        // refused like the rest.
        for (const auto &action : actions) {
            SCOPED_TRACE(action.action);
            // The folders are swapped while the application is idle: the pane's looks after the last reload have ended.
            settleFigures(*details);
            const QString bravoFolder = store().bundle(bravo.id())->bundleURL;
            const QString charlieFolder = store().bundle(charlie.id())->bundleURL;
            swapFolders(bravoFolder, charlieFolder);
            // After the swap, Bravo's old path holds Charlie's folder and the other way round,
            // hence the crossed names.
            const QStringList charlieBefore = folderContent(bravoFolder);
            const QStringList bravoBefore = folderContent(charlieFolder);
            library().setBannerMessage(std::nullopt);
            details->setErrorMessage(std::nullopt);
            timelineFailure.clear();

            outcomeFromEventLoop([&] { return action.run(); }).get();
            settle();
            // Every action reports the folder as changed outside the application, and nothing is
            // written into either folder.
            EXPECT_TRUE(failure().contains(QStringLiteral("was changed outside Zovozu VM Lab"))) << failure().toStdString();
            EXPECT_EQ(folderContent(bravoFolder), charlieBefore) << "nothing was written into Charlie's folder";
            EXPECT_EQ(folderContent(charlieFolder), bravoBefore) << "nor into Bravo's";
            // The library was reloaded: each VM is listed as its folder holds it, where that folder is now.
            ASSERT_TRUE(store().bundle(bravo.id()) && store().bundle(charlie.id()));
            // After the reload, Bravo is listed at the path where Charlie's folder was before this
            // swap, with its name and no tag.
            EXPECT_EQ(store().bundle(bravo.id())->bundleURL, charlieFolder);
            EXPECT_EQ(store().bundle(charlie.id())->bundleURL, bravoFolder);
            EXPECT_EQ(store().bundle(bravo.id())->metadata.name, bravo.metadata.name);
            EXPECT_EQ(store().bundle(bravo.id())->metadata.colorTag, std::nullopt);
            EXPECT_EQ(store().bundle(charlie.id())->metadata.name, charlie.metadata.name);
        }

        // Listed where it is now, the VM takes its changes in its own folder, and a reload lists both VMs as they are.
        library().setBannerMessage(std::nullopt);
        // With the store listing Bravo where it really is, the tag and the rename succeed in
        // Bravo's own folder.
        outcomeFromEventLoop([&] { return library().setColorTag(bravo.id(), VMColorTag::green); }).get();
        outcomeFromEventLoop([&] { return library().renameBundle(bravo.id(), QStringLiteral("Bravo renamed") + suffix); }).get();
        EXPECT_EQ(library().bannerMessage(), std::nullopt);
        const QString bravoFolder = store().bundle(bravo.id())->bundleURL;
        const QString charlieFolder = store().bundle(charlie.id())->bundleURL;
        // A reload from disk finds both VMs as written, and no duplicate identifier is logged.
        reload();
        settle();
        ASSERT_TRUE(store().bundle(bravo.id()) && store().bundle(charlie.id()));
        EXPECT_EQ(store().bundle(bravo.id())->bundleURL, bravoFolder);
        EXPECT_EQ(store().bundle(bravo.id())->metadata.name, QStringLiteral("Bravo renamed") + suffix);
        EXPECT_EQ(store().bundle(bravo.id())->metadata.colorTag, VMColorTag::green);
        EXPECT_EQ(store().bundle(charlie.id())->bundleURL, charlieFolder);
        EXPECT_EQ(store().bundle(charlie.id())->metadata.name, charlie.metadata.name);
        EXPECT_EQ(store().bundle(charlie.id())->metadata.colorTag, std::nullopt);
        EXPECT_FALSE(appLog().contains(QStringLiteral("Skipping duplicate VM identifier")));
    }
}

TEST_F(LibraryViewModelTest, ASaveStateWhoseFolderIsSwappedAtAnyStepPutsNothingIntoTheOtherVMsFolder)
{
    // Anything whose path has ".staging-" or ".MachineState" in it, the parts a save of the state
    // may leave behind.
    const auto partsOfAState = [](const QString &folder) {
        return folderContent(folder).filter(QStringLiteral(".staging-")) + folderContent(folder).filter(QStringLiteral(".MachineState"));
    };
    // A log inside each bundle, read before and after the save.
    const QString logName = QStringLiteral("/Logs/duvuzodovevav.log");
    // Alpha's folder, kept outside the library, changes places with Bravo's; or a link to Bravo's takes its place in the library's folder.
    for (const bool byLink : {false, true}) {
        // "Swapped" exchanges the two folders. "Linked" moves Alpha's folder aside and puts a link
        // to Bravo's folder at Alpha's path.
        SCOPED_TRACE(byLink ? "replaced by a link" : "swapped");
        const QString folder = byLink ? root() : outside(QStringLiteral("Outside"));
        const QString suffix = byLink ? QStringLiteral(" (library)") : QString();
        const VMBundle alpha = installedBundle(QStringLiteral("Alpha") + suffix, folder);
        const VMBundle bravo = installedBundle(QStringLiteral("Bravo") + suffix, folder);
        library();
        // Reloaded before the first round so both VMs are listed.
        reload();
        const std::unique_ptr<VMDetailsViewModel> details = makeDetails(alpha.id());
        const auto failure = [&]() -> QString {
            if (details->messageKind() == MessageKind::failure && details->errorMessage())
                return *details->errorMessage();
            return library().bannerKind() == MessageKind::failure ? library().bannerMessage().value_or(QString()) : QString();
        };
        // Just before the save (round 0), then at each of its write steps in turn.
        int round = 0;
        // Round 0 changes the folders before the save; round n changes them at the save's nth
        // write step. The loop ends at the first round whose step the save never reached.
        for (;; ++round) {
            SCOPED_TRACE(round);
            outcomeFromEventLoop([&] { return details->start(); }).get();
            // What the start goes on preparing for the guest (its automation folders) is in place before the folders change.
            settle();
            ASSERT_EQ(coordinator().effectiveRuntimeState(alpha.id()), VMRuntimeState::running);
            const QString alphaFolder = store().bundle(alpha.id())->bundleURL;
            const QString bravoFolder = store().bundle(bravo.id())->bundleURL;
            const QString alphaMoved = alphaFolder + QStringLiteral(".moved");
            const QStringList bravoBefore = folderContent(bravoFolder);
            const QString bravoLog = WrittenLog::read(bravoFolder + logName);
            details->setErrorMessage(std::nullopt);
            library().setBannerMessage(std::nullopt);
            // Swapping uses swapFolders. Linking renames Alpha's folder to ".moved" and puts a
            // link to Bravo's folder in its place.
            const auto change = [&] {
                if (!byLink)
                    return swapFolders(alphaFolder, bravoFolder);
                const GuiThreadDiskAllowance user("the user puts a link in place of the VM's folder");
                ASSERT_TRUE(QDir().rename(alphaFolder, alphaMoved));
                ASSERT_TRUE(QFile::link(bravoFolder, alphaFolder));
            };

            // Atomics, because the hook may run on a worker while the test reads these values
            // after the save.
            std::atomic<int> reached = 0;
            std::atomic<bool> changed = round == 0;
            if (round == 0)
                change();
            else
                WriteSteps::setHook([&](WriteSteps::Step, const QString &) {
                    // Every step is counted, but the change happens once, at the round's step.
                    if (++reached == round) {
                        change();
                        changed = true;
                    }
                });
            outcomeFromEventLoop([&] { return details->saveState(); }).get();
            // The hook is cleared before settle(), so later writes in the round never trigger it.
            WriteSteps::setHook({});
            settle();
            // If the round's step was never reached, the save finished with nothing changed. It
            // must report no failure, and the loop ends.
            if (!changed) {
                // The save ended before the round's step: each step has had its turn.
                EXPECT_EQ(failure(), QString());
                outcomeFromEventLoop([&] { return coordinator().stop(alpha.id()); }).get();
                break;
            }

            const GuiThreadDiskAllowance look("the test looks at both folders");
            // Where each folder is after the change. Swapped, Bravo's folder is at Alpha's old
            // path and Alpha's at Bravo's. Linked, Bravo's stays in place and Alpha's is at
            // ".moved".
            const QString bravoNow = byLink ? bravoFolder : alphaFolder;
            const QString alphaNow = byLink ? alphaMoved : bravoFolder;
            EXPECT_EQ(folderContent(bravoNow), bravoBefore) << "nothing of Alpha's state went into Bravo's folder";
            EXPECT_EQ(WrittenLog::read(bravoNow + logName), bravoLog) << "nor into Bravo's log";
            EXPECT_EQ(partsOfAState(alphaNow), QStringList()) << "Alpha's own folder keeps no part of the state";
            // The save may succeed or fail. When it reports a failure, the words name the outside
            // change, and after a swap the store lists Alpha at Bravo's old path.
            if (const QString told = failure(); !told.isEmpty()) {
                EXPECT_TRUE(told.contains(QStringLiteral("was changed outside Zovozu VM Lab"))) << told.toStdString();
                if (!byLink)
                    EXPECT_EQ(store().bundle(alpha.id())->bundleURL, bravoFolder) << "the library was reloaded";
            }
            // The round ends with the VM stopped (its record may find the folder changed too) and listed where its folder is.
            static_cast<void>(outcomeFromEventLoop([&] { return coordinator().stop(alpha.id()); }));
            // For a link, the link is removed and Alpha's folder is put back before the reload. A
            // swap is left in place, so the next round reads its paths from the store.
            if (byLink) {
                ASSERT_TRUE(QFile::remove(alphaFolder));
                ASSERT_TRUE(QDir().rename(alphaMoved, alphaFolder));
            }
            reload();
            settle();
            ASSERT_TRUE(store().bundle(alpha.id()));
            ASSERT_EQ(store().bundle(alpha.id())->bundleURL, byLink ? alphaFolder : bravoFolder);
        }
        // The loop ends at the first step not reached, so a round count above 3 means at least
        // three steps had the change made at them.
        EXPECT_GT(round, 3) << "the save wrote in steps";
    }
}

TEST_F(LibraryViewModelTest, AVMWhoseFolderTheUserMayOnlyReadIsToldSoInPlainWordsAndKeepsItsRecord)
{
    // The VM is kept outside the library.
    const VMBundle bundle = installedBundle(QStringLiteral("Reader"), outside(QStringLiteral("Outside")));
    library();
    const std::unique_ptr<VMDetailsViewModel> details = makeDetails(bundle.id());
    const std::unique_ptr<SnapshotTimelineViewModel> timeline = makeTimeline(*details);
    QString timelineFailure;
    QObject::connect(timeline.get(), &SnapshotTimelineViewModel::failed, [&](const QString &text) { timelineFailure = text; });
    // The failure is looked for in order: the pane, then the timeline, then the banner, but only
    // when the banner is a failure.
    const auto failure = [&]() -> QString {
        if (details->messageKind() == MessageKind::failure && details->errorMessage())
            return *details->errorMessage();
        if (!timelineFailure.isEmpty())
            return timelineFailure;
        return library().bannerKind() == MessageKind::failure ? library().bannerMessage().value_or(QString()) : QString();
    };
    // As `chmod -R a-w` leaves it.
    const auto makeWritable = [&](bool writable) {
        const GuiThreadDiskAllowance user("the user changes the folder's permissions");
        QStringList items{bundle.bundleURL};
        QDirIterator below(bundle.bundleURL, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (below.hasNext())
            items << below.next();
        for (const QString &item : std::as_const(items)) {
            const bool folder = QFileInfo(item).isDir();
            ::chmod(QFile::encodeName(item).constData(), writable ? (folder ? 0755 : 0644) : (folder ? 0555 : 0444));
        }
    };
    // The pane's figures settle first, so its reads have ended before the folder turns read-only.
    settleFigures(*details);
    makeWritable(false);
    // The guard gives write permission back whether the test skips, fails or passes.
    const auto writable = qScopeGuard([&] { makeWritable(true); });
    // Without this, root could still write in the folder, the refusal could not be shown, and the
    // test skips.
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up the capabilities by which it writes any folder";
    // Taken after the modes changed; folderContent does not record modes.
    const QStringList before = folderContent(bundle.bundleURL);

    const struct {
        const char *action;
        std::function<QCoro::Task<>()> run;
    } actions[] = {
        {"colour tag", [&] { return library().setColorTag(bundle.id(), VMColorTag::green); }},
        {"rename", [&] { return library().renameBundle(bundle.id(), QStringLiteral("Renamed")); }},
        {"disk growth", [&] { return details->expandDisk(48); }},
        {"snapshot", [&] { return timeline->createSnapshot(QStringLiteral("Base"), {}); }},
        {"start", [&] { return details->start(); }},
    };
    for (const auto &action : actions) {
        SCOPED_TRACE(action.action);
        library().setBannerMessage(std::nullopt);
        details->setErrorMessage(std::nullopt);
        timelineFailure.clear();
        outcomeFromEventLoop([&] { return action.run(); }).get();
        settle();
        // Every action is refused in plain words that name the VM and say which permission to
        // give. The folder's content, the name, the tag and the stopped state stay as they were.
        EXPECT_TRUE(failure().contains(QStringLiteral("you may not write in the folder of \u201cReader\u201d"))) << failure().toStdString();
        EXPECT_TRUE(failure().contains(QStringLiteral("Give your user write permission"))) << failure().toStdString();
        EXPECT_EQ(folderContent(bundle.bundleURL), before);
        ASSERT_TRUE(store().bundle(bundle.id()));
        EXPECT_EQ(store().bundle(bundle.id())->metadata.name, QStringLiteral("Reader"));
        EXPECT_EQ(store().bundle(bundle.id())->metadata.colorTag, std::nullopt);
        EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
    }
}

// A copy reads the folder it confirmed to hold the VM, and looks again at its end: whenever the folders were swapped,
// a link put in place of one or the other VM's record copied over its own, it is either a copy of the VM it names or
// none at all, and never writes into either folder.
TEST_F(LibraryViewModelTest, ACopyOfAVMWhoseFolderWasSwappedWithAnothersHoldsThatVMOrIsNotMadeAndTheLibraryIsReloaded)
{
    // Kept in the library's own folder and outside it alike.
    for (const bool inLibrary : {false, true}) {
        // Two runs: the VMs in the library's own folder, then outside it.
        SCOPED_TRACE(inLibrary ? "in the library's folder" : "outside the library");
        const QString folder = inLibrary ? root() : outside(QStringLiteral("Outside"));
        const QString suffix = inLibrary ? QStringLiteral(" (library)") : QString();
        const VMBundle bravo = installedBundle(QStringLiteral("Bravo") + suffix, folder);
        const VMBundle charlie = installedBundle(QStringLiteral("Charlie") + suffix, folder);
        // Each disk begins with its VM's name, so a copy shows whose disk it holds.
        signDisk(bravo);
        signDisk(charlie);
        library();
        const QString bravoFolder = bravo.bundleURL;
        const QString charlieFolder = charlie.bundleURL;
        // Where Bravo's folder is parked while a link takes its path.
        const QString parked = outside(QStringLiteral("Parked.vm"));
        const QString backups = outside(QStringLiteral("Backups"));
        const QString exports = outside(QStringLiteral("Exports"));
        const QByteArray bravoDisk = bravo.metadata.name.toUtf8();
        const QByteArray charlieDisk = charlie.metadata.name.toUtf8();

        // An error thrown by the export is caught and kept here as text, and is counted as the
        // copy's failure alongside the banner.
        QString thrown;
        const auto exportAs = [&](VMExportFormat format) -> QCoro::Task<> {
            try {
                co_await m_operations.exportVM(bravo.id(), exports, format, {});
            } catch (const std::exception &error) {
                thrown = QString::fromUtf8(error.what());
            }
        };
        // What the copy left beside the two VMs: the copy itself, or anything a failed one left behind.
        const auto besideTheVMs = [&] {
            // A clone goes into the VMs' own folder. Only what remains after leaving out both VM
            // folders and the protection entry counts as made.
            QStringList found = entries(folder);
            for (const QString &known :
                {QFileInfo(bravoFolder).fileName(), QFileInfo(charlieFolder).fileName(), QStringLiteral(".DuvuzodOvevavProtection")})
                found.removeAll(known);
            return found;
        };
        const struct {
            const char *action;
            std::function<QCoro::Task<>()> run;
            /// The folder the copy goes to, and whether the copy keeps the VM's identifier.
            QString destination;
            bool keepsIdentifier;
            /// Whether the copy is a folder made file by file, a write step before each.
            bool filesOneByOne;
        } copies[] = {
            {"backup",
                [&] {
                    // The chooser is given Backups as its answer before the backup asks for a
                    // folder.
                    m_chooser.answers = {backups};
                    return library().backupBundle(bravo.id());
                },
                backups, true, true},
            {"clone", [&] { return library().cloneBundle(bravo.id()); }, folder, false, true},
            {"export as bundle", [&] { return exportAs(VMExportFormat::vmBundle); }, exports, true, true},
            {"export as archive", [&] { return exportAs(VMExportFormat::compressedArchive); }, exports, true, false},
        };
        // The record's path inside a bundle.
        const QString record = QStringLiteral("/Metadata.json");
        // swappedBefore and linkedBefore change the folders before the copy starts. swappedAtStep
        // swaps them at a given write step. recordReplacedAsCopied writes Charlie's record over
        // Bravo's as the copy reaches it.
        enum class Change { swappedBefore, linkedBefore, swappedAtStep, recordReplacedAsCopied };
        // Runs the copy with the change made; answers whether it was made (a step is only reached by a copy that takes that many).
        const auto attempt = [&](const auto &copy, Change change, int step) {
            // Both folders and both records as they were before this attempt.
            const QStringList bravoBefore = folderContent(bravoFolder);
            const QStringList charlieBefore = folderContent(charlieFolder);
            const QString bravoRecord = read(bravoFolder + record);
            const QString charlieRecord = read(charlieFolder + record);
            // Atomic, because the hook that sets it runs on a worker.
            std::atomic<bool> swapped = change == Change::swappedBefore;
            {
                const GuiThreadDiskAllowance user("the user makes the destinations and changes the VMs' folders");
                QDir().mkpath(backups);
                QDir().mkpath(exports);
                if (change == Change::swappedBefore)
                    swapFolders(bravoFolder, charlieFolder);
                if (change == Change::linkedBefore) {
                    EXPECT_TRUE(QDir().rename(bravoFolder, parked));
                    EXPECT_EQ(::symlink(QFile::encodeName(charlieFolder).constData(), QFile::encodeName(bravoFolder).constData()), 0);
                }
            }
            std::atomic<int> reached = 0;
            // Swapped as the copy takes one of the VM's files: its folder changed while it was read.
            std::atomic<bool> swappedWhileRead = false;
            // Steps count from 1, and the swap comes at the step-th call. The flag notes whether
            // that call copied a path under ".staging-".
            if (change == Change::swappedAtStep) {
                WriteSteps::setHook([&](WriteSteps::Step taken, const QString &path) {
                    if (++reached == step) {
                        swapFolders(bravoFolder, charlieFolder);
                        swapped = true;
                        swappedWhileRead = taken == WriteSteps::Step::copy && path.contains(QStringLiteral(".staging-"));
                    }
                });
            }
            // The other VM's record copied over this one's just as the copy comes to it, after the folder was confirmed.
            if (change == Change::recordReplacedAsCopied) {
                // Only the first copy step whose path ends in the record triggers the overwrite;
                // reached counts those steps alone.
                WriteSteps::setHook([&](WriteSteps::Step taken, const QString &path) {
                    if (taken == WriteSteps::Step::copy && path.endsWith(record) && ++reached == 1)
                        write(bravoFolder + record, charlieRecord.toUtf8());
                });
            }
            // The banner and the thrown text are cleared so the failure found below belongs to
            // this attempt.
            library().setBannerMessage(std::nullopt);
            thrown.clear();
            // Any bundlesChanged during the copy shows the library was reloaded.
            QSignalSpy published(&store(), &VMStore::bundlesChanged);

            outcomeFromEventLoop([&] { return copy.run(); }).get();
            WriteSteps::setHook({});
            // Workers are drained before the folders are examined, so no copy step is still
            // running.
            WorkerPool::instance()->waitForDone();
            settle();
            // A thrown export error comes first, then a failure banner. An empty string means the
            // copy succeeded.
            const QString failure = !thrown.isEmpty()            ? thrown
                : library().bannerKind() == MessageKind::failure ? library().bannerMessage().value_or(QString())
                                                                 : QString();
            QStringList made = entries(copy.destination);
            if (copy.destination == folder)
                made = besideTheVMs();
            // Where each VM's folder sits now, to compare it with its content before the copy.
            const QString bravoNow = swapped ? charlieFolder : change == Change::linkedBefore ? parked : bravoFolder;
            const QString charlieNow = swapped ? bravoFolder : charlieFolder;
            // When the record was overwritten by the test itself, Bravo's folder is expected to
            // differ, so only Charlie's is checked.
            if (change != Change::recordReplacedAsCopied)
                EXPECT_EQ(folderContent(bravoNow), bravoBefore) << "the copy only read the VM";
            EXPECT_EQ(folderContent(charlieNow), charlieBefore) << "nothing was written into the other VM's folder";
            // Success is allowed only for a swap at a step, and not one made while the VM's files
            // were read. Exactly one thing must then be made. Its disk must start with Bravo's
            // name, and a copy that keeps identifiers must name Bravo.
            if (failure.isEmpty()) {
                EXPECT_EQ(change, Change::swappedAtStep)
                    << "a folder changed before the copy began, or its record as it was copied, fails it";
                EXPECT_FALSE(swappedWhileRead) << "a folder swapped while it was copied fails the copy";
                EXPECT_EQ(made.size(), 1) << made.join(QStringLiteral(", ")).toStdString();
                const CopiedVM copied
                    = made.isEmpty() ? CopiedVM() : copiedVM(copy.destination + QLatin1Char('/') + made.first(), bravoDisk.size());
                EXPECT_EQ(copied.diskStart, bravoDisk)
                    << "a copy of the VM it names, never of the other (" << charlieDisk.constData() << ")";
                if (copy.keepsIdentifier)
                    EXPECT_EQ(copied.id, bravo.id());
            } else {
                // A failure names Bravo and its original folder and says no copy was made. It
                // leaves nothing at the destination and reloads the library.
                EXPECT_TRUE(failure.contains(
                    QStringLiteral("the folder of \u201c%1\u201d at %2 was changed outside Zovozu VM Lab while it was copied")
                        .arg(bravo.metadata.name, bravoFolder)))
                    << failure.toStdString();
                EXPECT_TRUE(failure.contains(QStringLiteral("so no copy was made"))) << failure.toStdString();
                EXPECT_EQ(made, QStringList()) << "nothing is left where the copy was made";
                EXPECT_GT(published.count(), 0) << "the library was reloaded";
                if (swapped) {
                    // Each VM is listed where its folder is now.
                    EXPECT_EQ(store().bundle(bravo.id()).value_or(VMBundle()).bundleURL, charlieFolder);
                    EXPECT_EQ(store().bundle(charlie.id()).value_or(VMBundle()).bundleURL, bravoFolder);
                }
            }

            // Everything back as it was, for the next attempt.
            {
                const GuiThreadDiskAllowance user("the user puts the VMs' folders back and clears the destinations");
                // The swap is undone, or the link removed and Bravo's folder put back, or Bravo's
                // record rewritten. Both destinations are then emptied, so every attempt starts
                // from the same folders.
                if (swapped)
                    swapFolders(bravoFolder, charlieFolder);
                if (change == Change::linkedBefore) {
                    EXPECT_EQ(::unlink(QFile::encodeName(bravoFolder).constData()), 0);
                    EXPECT_TRUE(QDir().rename(parked, bravoFolder));
                }
                if (change == Change::recordReplacedAsCopied)
                    write(bravoFolder + record, bravoRecord.toUtf8());
                QDir(backups).removeRecursively();
                QDir(exports).removeRecursively();
            }
            // Anything listed besides the two VMs, such as a finished clone, is deleted, and the
            // removals are awaited before the reload.
            for (const VMBundle &listed : store().bundles()) {
                if (listed.id() != bravo.id() && listed.id() != charlie.id())
                    deleteElsewhere(listed.id());
            }
            outcomeFromEventLoop([&] { return store().removalsEnded(); }).get();
            reload();
            settle();
            // A VM kept outside the library that a reload found replaced by a link is listed again once its folder is back.
            EXPECT_EQ(besideTheVMs(), QStringList());
            EXPECT_EQ(store().bundle(bravo.id()).value_or(VMBundle()).bundleURL, bravoFolder);
            // For a swap at a step, the answer is whether the copy took that many steps; for the
            // record change, whether the copy reached the record. The changes made before the copy
            // always count as made.
            return change == Change::swappedAtStep ? reached >= step : change != Change::recordReplacedAsCopied || reached >= 1;
        };
        for (const auto &copy : copies) {
            SCOPED_TRACE(copy.action);
            {
                SCOPED_TRACE("swapped before the copy");
                attempt(copy, Change::swappedBefore, 0);
            }
            {
                SCOPED_TRACE("a link to the other VM's folder in its place");
                attempt(copy, Change::linkedBefore, 0);
            }
            // An archive is not built file by file with a write step for each, so the record
            // change is tried only for the other copies.
            if (copy.filesOneByOne) {
                SCOPED_TRACE("the other VM's record copied over its own as it is copied");
                EXPECT_TRUE(attempt(copy, Change::recordReplacedAsCopied, 0)) << "the copy came to the record";
            }
            // At each write step in turn, until the copy ends before it.
            for (int step = 1;; ++step) {
                SCOPED_TRACE(QStringLiteral("swapped at write step %1").arg(step).toStdString());
                // Stops at the first step the copy never reaches; the assertion after it ends the
                // loop if the copy seems never to end.
                if (!attempt(copy, Change::swappedAtStep, step))
                    break;
                ASSERT_LT(step, 1000) << "the copy never ends";
            }
        }
    }
}

/**
 * A program (a sync tool, a script tidying folders) swaps the folders of two VMs over and over, through a third name,
 * while the user tags one of them a thousand times: each tag lands in that VM's own folder or is refused and the
 * library reloaded. The other VM's folder never receives anything, and a protection mirror never holds one VM's
 * record beside another's disk; the mirror named after the tagged VM's folder only ever holds that VM.
 */
TEST_F(LibraryViewModelTest, TagsBesideAProgramSwappingTwoVMFoldersWriteNothingOfOneVMIntoTheOthersFolderOrMirror)
{
    // Alpha is the VM being tagged; Bravo is the VM whose folder must stay untouched.
    const VMBundle alpha = installedBundle(QStringLiteral("Alpha"));
    // Bravo keeps first-boot items, which a save of Alpha without first boot empties from Alpha's own folder only.
    const VMBundle bravo = storeChanged(installedBundle(QStringLiteral("Bravo")).id(), [](VMBundle &changed) {
        changed.firstBootConfig = VMFirstBootConfig{true, QStringLiteral("Bootstrap/firstboot.sh"), {}, true, {}};
    });
    // The script that the first-boot config names, written into Bravo's bootstrap folder so it is
    // part of Bravo's recorded content.
    write(bravo.layout().bootstrapDirectoryURL() + QStringLiteral("/firstboot.sh"), "#!/bin/sh\n");
    library();
    const QStringList bravoContent = folderContent(bravo.bundleURL);
    // The third name the swapper uses, outside the library.
    const QString aside = outside(QStringLiteral("Swapping.vm"));
    // A file's device and inode, read without following links, identify it whatever path it sits
    // at; the result is nullopt when lstat fails.
    const auto identity = [](const QString &path) -> std::optional<std::pair<dev_t, ino_t>> {
        struct stat status {
        };
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return std::nullopt;
        return std::pair{status.st_dev, status.st_ino};
    };
    std::optional<std::pair<dev_t, ino_t>> alphaDisk;
    std::optional<std::pair<dev_t, ino_t>> bravoDisk;
    {
        const GuiThreadDiskAllowance setUp("the test notes each VM's disk and makes the place of the third name");
        alphaDisk = identity(alpha.layout().diskImageURL());
        bravoDisk = identity(bravo.layout().diskImageURL());
        // Makes the outside folder so the third name's parent exists.
        ASSERT_TRUE(QDir().mkpath(outside(QString())));
    }
    // Both disks exist and are different files.
    ASSERT_TRUE(alphaDisk && bravoDisk && *alphaDisk != *bravoDisk);

    // What each mirror holds once a tag has ended: the identifier of its record, and which VM's disk it links.
    QStringList mixedMirrors;
    const auto lookAtMirrors = [&] {
        const GuiThreadDiskAllowance check("the test looks at the mirrors between two tags");
        // Mirrors are found by each VM's original path. A mirror passes if it holds Alpha's record
        // with Alpha's disk, or, only at Bravo's place, Bravo's record with Bravo's disk.
        for (const VMBundle &bundle : {alpha, bravo}) {
            const QString mirror = ProtectionMirror::mirrorURL(bundle.bundleURL);
            QFile record(mirror + QStringLiteral("/Metadata.json"));
            // A reload while a folder was at the third name may have set the mirror aside, as that of a VM that is gone.
            if (!record.open(QIODevice::ReadOnly))
                continue;
            const QUuid recorded(QJsonDocument::fromJson(record.readAll()).object().value(QStringLiteral("id")).toString());
            const std::optional<std::pair<dev_t, ino_t>> disk = identity(mirror + QStringLiteral("/Disk.img"));
            const bool holdsAlpha = recorded == alpha.id() && disk == alphaDisk;
            const bool holdsBravo = recorded == bravo.id() && disk == bravoDisk && bundle.id() == bravo.id();
            if (holdsAlpha || holdsBravo)
                continue;
            // Any other pairing is noted, with the record's identifier and whose disk the mirror
            // links.
            const QString diskName = disk == alphaDisk   ? QStringLiteral("Alpha's disk")
                : disk == bravoDisk                      ? QStringLiteral("Bravo's disk")
                                                         : QStringLiteral("another disk");
            mixedMirrors << mirror + QStringLiteral(": the record of ") + recorded.toString() + QStringLiteral(" beside ") + diskName;
        }
    };

    std::atomic<bool> tagging = true;
    std::atomic<int> swaps = 0;
    std::atomic<int> failedRenames = 0;
    // Three renames through the third name exchange the folders. Any failed rename is counted,
    // which ends the tagging. Every pass counts as a swap, failed or not.
    const auto swapOnce = [&] {
        const QByteArray first = QFile::encodeName(alpha.bundleURL);
        const QByteArray second = QFile::encodeName(bravo.bundleURL);
        const QByteArray third = QFile::encodeName(aside);
        if (::rename(first.constData(), third.constData()) != 0 || ::rename(second.constData(), first.constData()) != 0
            || ::rename(third.constData(), second.constData()) != 0)
            ++failedRenames;
        ++swaps;
    };
    // It swaps until the tags are done, however fast either side runs, and at least once; asked to, it rests between two
    // swaps until it is let go again.
    std::mutex lock;
    std::condition_variable restChanged;
    bool restAsked = false;
    bool resting = false;
    // Swaps until tagging ends, and at least once. After each swap it checks for a rest request;
    // if asked, it says it is resting and waits until let go.
    std::thread swapper([&] {
        while (tagging.load() || swaps.load() == 0) {
            swapOnce();
            std::unique_lock guard(lock);
            if (restAsked) {
                resting = true;
                restChanged.notify_all();
                restChanged.wait(guard, [&] { return !restAsked; });
                resting = false;
            }
        }
    });
    // Clears the request under the lock, then wakes the swapper.
    const auto letGo = [&] {
        {
            const std::lock_guard guard(lock);
            restAsked = false;
        }
        restChanged.notify_all();
    };
    // If an assertion returns early, this guard stops and joins the swapper. A std::thread
    // destroyed while still joinable ends the program.
    auto stopSwapping = qScopeGuard([&] {
        tagging = false;
        letGo();
        swapper.join();
    });
    // Up to a thousand tags, cut short by the first failed rename.
    constexpr int tags = 1000;
    // A rename of the program fails once something was made at a name that it had left for a moment.
    for (int tag = 0; tag < tags && failedRenames.load() == 0; ++tag) {
        // A reload while Alpha's folder was at the third name lists it no more: the window's reload finds it again, here
        // in a moment when the program rests, as a user's reload may.
        if (!store().bundle(alpha.id())) {
            {
                // The swapper is asked to rest between two swaps, and the test waits until it
                // does, so the reload sees folders that stay put.
                std::unique_lock guard(lock);
                restAsked = true;
                restChanged.wait(guard, [&] { return resting; });
            }
            reload();
            letGo();
        }
        // Tags alternate between green and blue, so each one is a real change.
        outcomeFromEventLoop([&] { return library().setColorTag(alpha.id(), tag % 2 == 0 ? VMColorTag::green : VMColorTag::blue); }).get();
        lookAtMirrors();
    }
    // The guard is dismissed, and the swapper is stopped and joined by hand.
    stopSwapping.dismiss();
    tagging = false;
    swapper.join();
    {
        const GuiThreadDiskAllowance user("the program's last swap puts each folder back under its own name");
        // An odd number of swaps leaves the folders exchanged; one more swap puts each back under
        // its own name.
        if (swaps.load() % 2 != 0)
            swapOnce();
    }
    ASSERT_EQ(failedRenames.load(), 0) << "a folder was made where one of the two had been a moment before";
    // Only the first five mixed mirrors are printed, along with the total count.
    EXPECT_EQ(mixedMirrors.mid(0, 5), QStringList()) << mixedMirrors.size() << " times";
    EXPECT_EQ(folderContent(bravo.bundleURL), bravoContent) << "nothing of Alpha was written into Bravo's folder";

    // Each VM is listed where its folder is, and Alpha takes its changes again.
    reload();
    settle();
    ASSERT_TRUE(store().bundle(alpha.id()) && store().bundle(bravo.id()));
    EXPECT_EQ(store().bundle(alpha.id())->bundleURL, alpha.bundleURL);
    EXPECT_EQ(store().bundle(bravo.id())->bundleURL, bravo.bundleURL);
    // Bravo never received a tag.
    EXPECT_EQ(store().bundle(bravo.id())->metadata.colorTag, std::nullopt);
    library().setBannerMessage(std::nullopt);
    // With the folders back, a tag on Alpha succeeds and leaves no banner.
    outcomeFromEventLoop([&] { return library().setColorTag(alpha.id(), VMColorTag::red); }).get();
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
    EXPECT_EQ(store().bundle(alpha.id())->metadata.colorTag, VMColorTag::red);
}

/**
 * Save Settings of a VM whose folder is exchanged for another VM's at any step of the save, swapped with it or set
 * aside and replaced by a link to it: the other VM's folder receives nothing, and the mirror named after the VM's
 * folder holds that VM alone. The save either stored the settings in the VM's own folder, wherever that is now, and
 * said so; or stored nothing, said that the folder was changed, and reloaded the library.
 */
TEST_F(LibraryViewModelTest, SettingsSavedWhileTheFolderIsExchangedForAnothersAtAnyStepReachOnlyTheVMsOwnFolder)
{
    {
        // The outside folder where Alpha's folder is set aside.
        const GuiThreadDiskAllowance setUp("the test makes the place where a folder is set aside");
        ASSERT_TRUE(QDir().mkpath(outside(QString())));
    }
    // true exchanges the folders; false moves Alpha's folder aside and puts a link to Bravo's
    // folder at Alpha's path.
    for (const bool swapping : {true, false}) {
        bool everyStepReached = false;
        // Each round makes two new VMs and exchanges their folders one step later than the round
        // before. Rounds go on until a step is never reached.
        for (int step = 0; !everyStepReached; ++step) {
            SCOPED_TRACE((swapping ? "swapped at step " : "replaced by a link at step ") + std::to_string(step));
            // The suffix gives each round's VMs their own names and folders, for example " swapped
            // 2".
            const QString suffix = QStringLiteral(" %1 %2").arg(swapping ? QStringLiteral("swapped") : QStringLiteral("linked")).arg(step);
            const VMBundle alpha = installedBundle(QStringLiteral("Alpha") + suffix);
            const VMBundle bravo = storeChanged(installedBundle(QStringLiteral("Bravo") + suffix).id(), [](VMBundle &changed) {
                changed.firstBootConfig = VMFirstBootConfig{true, QStringLiteral("Bootstrap/firstboot.sh"), {}, true, {}};
            });
            write(bravo.layout().bootstrapDirectoryURL() + QStringLiteral("/firstboot.sh"), "#!/bin/sh\n");
            const std::unique_ptr<VMDetailsViewModel> details = makeDetails(alpha.id());
            const QStringList bravoContent = folderContent(bravo.bundleURL);
            const QString alphaMirror = ProtectionMirror::mirrorURL(alpha.bundleURL);
            const QString aside = outside(QStringLiteral("Alpha") + suffix + QStringLiteral(".vm"));
            // Answers whether every rename, or the link, succeeded. Called a second time when
            // swapping, it undoes the first exchange.
            const auto exchangeFolders = [&] {
                const QByteArray alphaPath = QFile::encodeName(alpha.bundleURL);
                const QByteArray bravoPath = QFile::encodeName(bravo.bundleURL);
                const QByteArray asidePath = QFile::encodeName(aside);
                if (::rename(alphaPath.constData(), asidePath.constData()) != 0)
                    return false;
                if (!swapping)
                    return ::symlink(bravoPath.constData(), alphaPath.constData()) == 0;
                return ::rename(bravoPath.constData(), alphaPath.constData()) == 0
                    && ::rename(asidePath.constData(), bravoPath.constData()) == 0;
            };

            std::atomic<int> reached = 0;
            std::atomic<bool> exchanged = false;
            // Counts only write steps on worker threads that touch Alpha's folder or its mirror.
            // reached++ compares the count from before this call, so step 0 exchanges at the first
            // such step.
            WriteSteps::setHook([&](WriteSteps::Step, const QString &path) {
                const bool alphas = path.startsWith(alpha.bundleURL + QLatin1Char('/')) || path == alphaMirror
                    || path.startsWith(alphaMirror + QLatin1Char('/'));
                if (QThread::currentThread() == QCoreApplication::instance()->thread() || !alphas || reached++ != step)
                    return;
                exchanged = exchangeFolders();
            });
            // Only the CPU count changes, by one, so the stored record shows whether the save went
            // through.
            VMStoppedSettings settings;
            const VMHardwareProfile &profile = alpha.metadata.hardwareProfile;
            settings.cpuCount = profile.cpuCount + 1;
            settings.memorySizeBytes = profile.memorySizeBytes;
            settings.displayWidth = profile.displayWidth;
            settings.displayHeight = profile.displayHeight;
            settings.displayPixelsPerInch = profile.displayPixelsPerInch;
            const bool saved = outcomeFromEventLoop([&] { return details->updateStoppedSettings(settings); }).get();
            WriteSteps::setHook({});
            settle();
            // If the save made no more counted steps than step, this round's step never came, and
            // the loop ends after this round. Reaching nothing at all fails the test.
            everyStepReached = reached.load() <= step;
            if (everyStepReached)
                ASSERT_GT(step, 0) << "the save reached no write step";
            else
                ASSERT_TRUE(exchanged.load());

            // Alpha's folder is at Bravo's old path after a swap, and at the aside path after a
            // link.
            const QString alphaNow = !exchanged ? alpha.bundleURL : swapping ? bravo.bundleURL : aside;
            const QString bravoNow = exchanged && swapping ? alpha.bundleURL : bravo.bundleURL;
            EXPECT_EQ(folderContent(bravoNow), bravoContent) << "nothing of Alpha was written into Bravo's folder";
            const bool told = details->errorMessage() && details->messageKind() == MessageKind::failure;
            // Exactly one of success and a failure message.
            EXPECT_NE(saved, told);
            // Read from wherever Alpha's folder is now. The CPU count is the new one after a save
            // and the old one after a failure, never partly written.
            const VMMetadata stored = sharedJSONDecoder().decode<VMMetadata>(read(alphaNow + QStringLiteral("/Metadata.json")).toUtf8());
            EXPECT_EQ(stored.hardwareProfile.cpuCount, saved ? settings.cpuCount : profile.cpuCount) << "stored whole or not at all";
            if (told) {
                EXPECT_TRUE(details->errorMessage()->contains(QStringLiteral("was changed outside Zovozu VM Lab")))
                    << details->errorMessage()->toStdString();
                // Reloaded: Alpha is listed where its folder is now, or not at all once it is outside the library.
                if (swapping) {
                    // After a swap, the reload finds Alpha at Bravo's old path. After a link,
                    // Alpha's folder is outside the library and no longer listed.
                    ASSERT_TRUE(store().bundle(alpha.id()));
                    EXPECT_EQ(store().bundle(alpha.id())->bundleURL, bravo.bundleURL);
                } else {
                    EXPECT_FALSE(store().bundle(alpha.id()));
                }
            }
            {
                const GuiThreadDiskAllowance check("the test looks at the mirror and puts the folders back");
                QFile record(alphaMirror + QStringLiteral("/Metadata.json"));
                ASSERT_TRUE(record.open(QIODevice::ReadOnly));
                EXPECT_EQ(sharedJSONDecoder().decode<VMMetadata>(record.readAll()).id, alpha.id()) << "the mirror of Alpha's place";
                // The mirror's disk is the same file as Alpha's disk, wherever that disk is now.
                EXPECT_TRUE(FileOperations::isSameFile(alphaMirror + QStringLiteral("/Disk.img"), alphaNow + QStringLiteral("/Disk.img")));
                // A second exchange swaps back; a link is removed and the aside folder renamed to
                // Alpha's path.
                if (exchanged && swapping) {
                    ASSERT_TRUE(exchangeFolders());
                } else if (exchanged) {
                    ASSERT_TRUE(QFile::remove(alpha.bundleURL));
                    ASSERT_TRUE(QDir().rename(aside, alpha.bundleURL));
                }
            }
            // Reload, then remove both VMs so the next round starts with none.
            reload();
            deleteElsewhere(alpha.id());
            deleteElsewhere(bravo.id());
        }
    }
}

// A copy only reads the VM it copies, so one whose folder its user may read but not write is copied all the same, and
// the copy is the user's to change and remove.
TEST_F(LibraryViewModelTest, AVMItsUserCanReadButNotWriteIsBackedUpClonedAndExported)
{
    const VMBundle dev = installedBundle(QStringLiteral("Dev"));
    // The disk starts with "Dev", and a log and a snapshot timeline give the bundle more to copy
    // than its record.
    signDisk(dev);
    write(dev.layout().logsDirectoryURL() + QStringLiteral("/old.log"), "an old line\n");
    write(dev.layout().snapshotTimelineURL(), R"({"snapshots":[]})");
    library();
    const QString backups = outside(QStringLiteral("Backups"));
    const QString exports = outside(QStringLiteral("Exports"));
    {
        const GuiThreadDiskAllowance user("the user makes the destinations");
        ASSERT_TRUE(QDir().mkpath(backups));
        ASSERT_TRUE(QDir().mkpath(exports));
    }
    // Recorded before the tree turns read-only.
    const QStringList before = folderContent(dev.bundleURL);
    const ReadOnlyTree readOnly(dev.bundleURL);
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up its access override";

    QString thrown;
    const auto exportAs = [&](VMExportFormat format) -> QCoro::Task<> {
        try {
            co_await m_operations.exportVM(dev.id(), exports, format, {});
        } catch (const std::exception &error) {
            thrown = QString::fromUtf8(error.what());
        }
    };
    // Each copy with the path where it is expected to land.
    const struct {
        const char *action;
        std::function<QCoro::Task<>()> run;
        QString copy;
    } copies[] = {
        {"backup",
            [&] {
                m_chooser.answers = {backups};
                return library().backupBundle(dev.id());
            },
            backups + QStringLiteral("/Dev.vm")},
        {"clone", [&] { return library().cloneBundle(dev.id()); }, root() + QStringLiteral("/Dev Copy.vm")},
        {"export as bundle", [&] { return exportAs(VMExportFormat::vmBundle); }, exports + QStringLiteral("/Dev.vm")},
        {"export as archive", [&] { return exportAs(VMExportFormat::compressedArchive); }, exports + QStringLiteral("/Dev.vmarchive")},
    };
    for (const auto &copy : copies) {
        SCOPED_TRACE(copy.action);
        library().setBannerMessage(std::nullopt);
        thrown.clear();
        outcomeFromEventLoop([&] { return copy.run(); }).get();
        settle();
        const QString failure = !thrown.isEmpty()            ? thrown
            : library().bannerKind() == MessageKind::failure ? library().bannerMessage().value_or(QString())
                                                             : QString();
        EXPECT_EQ(failure.toStdString(), "");
        // 3 is the length of "Dev".
        const CopiedVM copied = copiedVM(copy.copy, 3);
        EXPECT_EQ(copied.diskStart, QByteArrayLiteral("Dev"));
        // Backups and exports keep Dev's identifier; only the clone gets a new one.
        EXPECT_EQ(copied.id == dev.id(), std::string_view(copy.action) != "clone") << "only a clone takes an identifier of its own";
        EXPECT_EQ(folderContent(dev.bundleURL), before) << "the VM was only read";
    }

    // The clone is a VM of its own, which takes changes; the copies in the user's folders are the user's to remove.
    const std::optional<VMBundle> clone = [&]() -> std::optional<VMBundle> {
        // The clone is found by its path in the library's folder.
        for (const VMBundle &listed : store().bundles()) {
            if (listed.bundleURL == root() + QStringLiteral("/Dev Copy.vm"))
                return listed;
        }
        return std::nullopt;
    }();
    ASSERT_TRUE(clone);
    // The clone is not read-only, so it takes a tag without a banner.
    outcomeFromEventLoop([&] { return library().setColorTag(clone->id(), VMColorTag::green); }).get();
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
    EXPECT_EQ(store().bundle(clone->id())->metadata.colorTag, VMColorTag::green);
    const GuiThreadDiskAllowance user("the user removes the copies");
    EXPECT_TRUE(QDir(backups + QStringLiteral("/Dev.vm")).removeRecursively());
    EXPECT_TRUE(QDir(exports + QStringLiteral("/Dev.vm")).removeRecursively());
}

TEST_F(LibraryViewModelTest, ARenameThatFailsChangesNothingAndNamesTheVMAsItIs)
{
    const VMBundle alpha = installedBundle(QStringLiteral("Alpha"), outside(QStringLiteral("Outside")));
    const VMBundle bravo = installedBundle(QStringLiteral("Bravo"), outside(QStringLiteral("Outside")));
    library();

    // The registry of VMs kept outside the library cannot be read: the rename fails, and the VM keeps its name on the disk too.
    const QByteArray broken = "{ not the registry";
    // The registry's text is kept so it can be written back after the check.
    const QString registry = read(store().registryURL());
    write(store().registryURL(), broken);
    // Bravo's record on disk before the rename.
    const QString stored = read(bravo.layout().metadataURL());
    // The rename fails on the unreadable registry. The banner says the JSON is not valid, and the
    // record on disk, the stored name, the log and the registry all stay as they were.
    outcomeFromEventLoop([&] { return library().renameBundle(bravo.id(), QStringLiteral("Bravo renamed")); }).get();
    settle();
    ASSERT_TRUE(library().bannerMessage());
    EXPECT_TRUE(library().bannerMessage()->contains(QStringLiteral("not valid JSON"))) << library().bannerMessage()->toStdString();
    EXPECT_EQ(read(bravo.layout().metadataURL()), stored);
    EXPECT_EQ(store().bundle(bravo.id())->metadata.name, QStringLiteral("Bravo"));
    EXPECT_FALSE(appLog().contains(QStringLiteral("Renamed VM to")));
    EXPECT_EQ(read(store().registryURL()), QString::fromUtf8(broken));
    write(store().registryURL(), registry.toUtf8());

    // A VM whose folder has moved away is named as it is, not as the rename would have made it, and the library is reloaded.
    {
        const GuiThreadDiskAllowance user("the user moves the VM's folder away");
        // Alpha's folder is moved within the outside area before the rename.
        ASSERT_TRUE(QDir().rename(alpha.bundleURL, outside(QStringLiteral("Alpha moved.vm"))));
    }
    library().setBannerMessage(std::nullopt);
    outcomeFromEventLoop([&] { return library().renameBundle(alpha.id(), QStringLiteral("Alpha renamed")); }).get();
    settle();
    ASSERT_TRUE(library().bannerMessage());
    // The message names Alpha by the name it has, never the requested one. Nothing is created at
    // the old path, and the message says the library is reloaded.
    EXPECT_TRUE(library().bannerMessage()->contains(QStringLiteral("\"Alpha\" no longer exists"))) << library().bannerMessage()->toStdString();
    EXPECT_FALSE(library().bannerMessage()->contains(QStringLiteral("Alpha renamed")));
    EXPECT_FALSE(QFileInfo::exists(alpha.bundleURL)) << "nothing was made where the folder was";
    EXPECT_TRUE(library().bannerMessage()->contains(QStringLiteral("The library is reloaded"))) << library().bannerMessage()->toStdString();
}

TEST_F(LibraryViewModelTest, WhyAStartFailedGoesFromTheBannerOnceTheVMRunsAfterAll)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    library();
    // The next start fails with "no KVM".
    m_machines.script().enqueue(
        Operation::start, ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("no KVM"))));
    waitForOutcome(library().start(bundle.id(), false)).get();
    ASSERT_TRUE(library().bannerMessage());
    EXPECT_TRUE(library().bannerMessage()->contains(QStringLiteral("no KVM")));
    // Resetting the script lets later machines start.
    m_machines.script() = VirtualMachineScript(); // the next machine starts

    // Started from its console after all: the banner no longer tells of the failure.
    EXPECT_EQ(startFailure(bundle.id(), false), QString());
    // After settle(), the earlier failure has left the banner.
    settle();
    EXPECT_EQ(library().bannerMessage(), std::nullopt);

    // Other news stays through a start.
    waitForOutcome(coordinator().stop(bundle.id())).get();
    // Information set while the VM is stopped survives its next start.
    library().setBannerMessage(QStringLiteral("Backed up Dev"), MessageKind::information);
    EXPECT_EQ(startFailure(bundle.id(), false), QString());
    settle();
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Backed up Dev"));
}

// A failure whose words ask for Stop is no news once the VM is stopped, wherever Stop was pressed; while the VM stays
// failed, it stays, whatever other VMs do.
TEST_F(LibraryViewModelTest, WhyAStartFailedGoesFromTheBannerOnceTheVMIsStoppedAtItsConsole)
{
    // Other, created on day 3, runs between each failure and its stop to show it does not clear
    // the failure.
    const VMBundle other = vm(QStringLiteral("Other"), 3);
    const struct {
        const char *name;
        VMBundle bundle;
        QString reason;
    } cases[] = {
        {"a Linux VM whose QEMU stopped answering", vm(QStringLiteral("Dev"), 1),
         QStringLiteral("QEMU stopped answering, so it is ended. Press Stop, then start the VM again.")},
        {"a Windows VM whose swtpm never served", vm(QStringLiteral("Win"), 2, 32 * gibibyte, VMGuestOSType::windows),
         QStringLiteral("Failed to start the TPM emulator: swtpm did not serve tpm.sock within 10 seconds. Press Stop, then start the VM again.")},
    };
    library();
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QUuid id = testCase.bundle.id();
        // The next start of this VM fails with the case's reason, and the banner gives it after
        // "The virtual machine encountered an error: ".
        failNextStart(testCase.bundle, testCase.reason);
        outcomeFromEventLoop([&] { return library().start(id, false); }).get();
        m_machines.script() = VirtualMachineScript(); // the next machine starts
        const QString told = QStringLiteral("The virtual machine encountered an error: ") + testCase.reason;
        ASSERT_EQ(library().bannerMessage(), told);
        EXPECT_EQ(coordinator().effectiveRuntimeState(id), VMRuntimeState::error);

        // Other starts and stops, and the failure of the case's VM stays.
        ASSERT_EQ(startFailure(other.id(), false), QString());
        waitForOutcome(coordinator().stop(other.id())).get();
        settle();
        EXPECT_EQ(library().bannerMessage(), told) << "another VM's run changes nothing of this one's failure";

        // Stopping at the console moves the VM from error to stopped, and the failure leaves the
        // banner.
        stopAtConsole(id);
        EXPECT_EQ(coordinator().effectiveRuntimeState(id), VMRuntimeState::stopped);
        EXPECT_EQ(library().bannerMessage(), std::nullopt) << "the failure outlived the Stop it asked for";
    }
}

TEST_F(LibraryViewModelTest, ALogThatCannotBeWrittenAtAllIsToldInTheBannerOnceWithWhatToCheck)
{
    library();
    const QString logsFolder = AppDirectories::logsDirectoryPath();
    const QString applicationLog = logsFolder + QStringLiteral("/app.log");
    {
        // A folder where the file should be: no writer, nor the application itself, can open it, whoever runs the test.
        const GuiThreadDiskAllowance setUp("the test puts a folder where the application log goes");
        // Any existing log file is removed and a folder is made at its path.
        QFile::remove(applicationLog);
        ASSERT_TRUE(QDir().mkpath(applicationLog));
    }
    // The folder is removed whichever way the test ends.
    const auto restore = qScopeGuard([&] {
        const GuiThreadDiskAllowance tearDown("the test takes the folder away again");
        QDir(applicationLog).removeRecursively();
    });
    QSignalSpy banner(&library(), &LibraryViewModel::bannerMessageChanged);

    m_logging.log(QStringLiteral("a line the log cannot take"), QStringLiteral("Test"));
    // Waits up to 30 s for the banner to change after one line fails to be written.
    ASSERT_TRUE(banner.wait(30'000)) << "the window was not told that the log cannot be written";
    // The message is the one logUnwritableMessage builds for the logs folder; it names that folder
    // and is shown as a failure.
    EXPECT_EQ(library().bannerMessage(), LibraryViewModel::logUnwritableMessage(logsFolder));
    EXPECT_TRUE(library().bannerMessage()->contains(logsFolder));
    EXPECT_EQ(library().bannerKind(), MessageKind::failure);

    // More lines that fail do not take the banner back once the user has moved on.
    library().setBannerMessage(std::nullopt);
    banner.clear();
    for (int line = 0; line < 3; ++line)
        m_logging.log(QStringLiteral("another line the log cannot take"), QStringLiteral("Test"));
    // flush waits up to 10 s for the three lines. The banner stays empty, so an unwritable log is
    // reported only once.
    EXPECT_TRUE(LoggingService::flush(std::chrono::milliseconds(10'000)));
    settle();
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
}

TEST_F(LibraryViewModelTest, TheNewsOfARestoredPausedVMGoesOnceItIsNoLongerPaused)
{
    const VMBundle bundle = withSavedState(vm(QStringLiteral("Dev"), 1).id());
    library();
    // Started with true, Dev comes back from its saved state paused, and the banner says to press
    // Resume.
    waitForOutcome(library().start(bundle.id(), true)).get();
    ASSERT_EQ(library().bannerMessage(),
              QStringLiteral("Dev is back from its saved state and paused. Press Resume to go on from where it was saved."));

    waitForOutcome(coordinator().stop(bundle.id())).get();
    // Once the VM is stopped, the paused news goes away.
    settle();
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
}

TEST_F(LibraryViewModelTest, EveryActionOnAVMWritesOnWorkersAndTheGUIThreadNeverWaitsForTheDisk)
{
    // Dev takes every action; Doomed is only for the delete at the end.
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    const VMBundle doomed = vm(QStringLiteral("Doomed"), 2);
    library();
    const std::unique_ptr<VMDetailsViewModel> details = makeDetails(bundle.id());
    const std::unique_ptr<SnapshotTimelineViewModel> timeline = makeTimeline(*details);
    // The pane, timeline and disk analytics all stay open on Dev, so their reads run alongside
    // every action.
    const std::unique_ptr<DiskAnalyticsViewModel> disk = makeDiskAnalytics(*details, *timeline);
    settleDiskAnalytics(*disk);
    const QString oldLog = bundle.layout().logsDirectoryURL() + QStringLiteral("/old.log");
    write(oldLog, "an old line\n");
    // As a created Linux VM has it; a VM without one gets it at its first start.
    write(bundle.layout().efiVariableStoreURL(), QByteArray(4096, 'V'));
    const QString backups = m_home.path() + QStringLiteral("/Backups");
    const QString exports = m_home.path() + QStringLiteral("/Exports");
    ASSERT_TRUE(QDir().mkpath(exports));
    const auto failure = [&]() -> QString {
        if (details->messageKind() == MessageKind::failure && details->errorMessage())
            return *details->errorMessage();
        return library().bannerKind() == MessageKind::failure ? library().bannerMessage().value_or(QString()) : QString();
    };
    // The actions run in order and depend on each other. The rename makes the backup "Renamed.vm",
    // which the import takes. Start comes before save state and stop, and the clone and the import
    // bring the count to 3, then 4.
    const struct {
        const char *action;
        std::function<QCoro::Task<>()> run;
        std::function<bool()> done;
    } actions[] = {
        {"rename", [&] { return library().renameBundle(bundle.id(), QStringLiteral("Renamed")); },
         [&] { return store().bundle(bundle.id())->metadata.name == QStringLiteral("Renamed"); }},
        {"colour tag", [&] { return library().setColorTag(bundle.id(), VMColorTag::blue); },
         [&] { return store().bundle(bundle.id())->metadata.colorTag == VMColorTag::blue; }},
        {"disk growth", [&] { return details->expandDisk(48); },
         [&] { return store().bundle(bundle.id())->metadata.diskSizeBytes == 48 * gibibyte; }},
        {"start", [&] { return details->start(); }, [&] { return store().bundle(bundle.id())->metadata.runtimeState == VMRuntimeState::running; }},
        {"save state", [&] { return details->saveState(); }, [&] { return store().bundle(bundle.id())->metadata.hasSavedState; }},
        {"stop", [&] { return details->stop(); }, [&] { return store().bundle(bundle.id())->metadata.runtimeState == VMRuntimeState::stopped; }},
        {"discard saved state", [&] { return details->discardSavedState(); },
         [&] { return !QFileInfo::exists(bundle.layout().savedStateFileURL()) && !store().bundle(bundle.id())->metadata.hasSavedState; }},
        {"clear logs", [&] { return disk->reclaim(ReclaimAction::clearLogs); }, [&] { return !QFileInfo::exists(oldLog); }},
        {"backup",
         [&] {
             m_chooser.answers = {backups};
             return library().backupBundle(bundle.id());
         },
         [&] { return QFileInfo(backups + QStringLiteral("/Renamed.vm/Metadata.json")).isFile(); }},
        {"clone", [&] { return library().cloneBundle(bundle.id()); }, [&] { return store().bundles().size() == 3; }},
        {"import",
         [&] {
             m_chooser.answers = {backups + QStringLiteral("/Renamed.vm")};
             return library().importBundle();
         },
         [&] { return store().bundles().size() == 4; }},
        {"export as bundle",
         [&]() -> QCoro::Task<> { co_await m_operations.exportVM(bundle.id(), exports, VMExportFormat::vmBundle, {}); },
         [&] { return QFileInfo(exports + QStringLiteral("/Renamed.vm/Metadata.json")).isFile(); }},
        {"export as archive",
         [&]() -> QCoro::Task<> { co_await m_operations.exportVM(bundle.id(), exports, VMExportFormat::compressedArchive, {}); },
         [&] { return QFileInfo(exports + QStringLiteral("/Renamed.vmarchive")).isFile(); }},
        {"delete", [&] { return library().deleteBundle(doomed.id()); }, [&] { return !store().bundle(doomed.id()) && !QFileInfo::exists(doomed.bundleURL); }},
    };
    for (const auto &action : actions) {
        SCOPED_TRACE(action.action);
        {
            // Counts every write step during the action and lists any taken on the GUI thread. The
            // action must write, and only on workers.
            const WriteStepThreads steps;
            waitForOutcome(action.run()).get();
            EXPECT_EQ(failure(), QString());
            // Workers drain and the model settles before done() is checked.
            WorkerPool::instance()->waitForDone();
            settle();
            EXPECT_TRUE(action.done());
            EXPECT_GT(steps.count(), 0) << "the action wrote";
            EXPECT_EQ(steps.onGUIThread(), QStringList());
        }
        // The pane's figures and the disk analytics settle before the next action.
        settleFigures(*details);
        settleDiskAnalytics(*disk);
    }
}

TEST_F(LibraryViewModelTest, ARenameOrColourTagDuringAnExportIsRefusedAndTheBundleKeepsItsName)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    library();
    const QString refusal = QStringLiteral("An export of this virtual machine is in progress.");
    {
        // The export copies the bundle as it is: a new name written meanwhile would land in it under the old file name.
        const VMOperationLeases::Lease lease = coordinator().leases().acquire(bundle.id(), QStringLiteral("An export"));
        // mayRename answers false and also puts the refusal in the banner.
        EXPECT_FALSE(library().mayRename(bundle.id())) << "refused before the name is asked for";
        EXPECT_EQ(library().bannerMessage(), refusal);
        library().setBannerMessage(std::nullopt);
        // The rename and the tag are refused with the same words, and the name and tag stay.
        waitForOutcome(library().renameBundle(bundle.id(), QStringLiteral("Renamed"))).get();
        EXPECT_EQ(store().bundle(bundle.id())->metadata.name, QStringLiteral("Dev"));
        EXPECT_TRUE(library().bannerMessage() && library().bannerMessage()->contains(refusal));
        library().setBannerMessage(std::nullopt);
        waitForOutcome(library().setColorTag(bundle.id(), VMColorTag::green)).get();
        EXPECT_EQ(store().bundle(bundle.id())->metadata.colorTag, std::nullopt);
        EXPECT_TRUE(library().bannerMessage() && library().bannerMessage()->contains(refusal));
    }
    library().setBannerMessage(std::nullopt);
    // With the lease gone, both go through and the banner stays clear.
    EXPECT_TRUE(library().mayRename(bundle.id()));
    waitForOutcome(library().renameBundle(bundle.id(), QStringLiteral("Renamed"))).get();
    waitForOutcome(library().setColorTag(bundle.id(), VMColorTag::green)).get();
    EXPECT_EQ(store().bundle(bundle.id())->metadata.name, QStringLiteral("Renamed"));
    EXPECT_EQ(store().bundle(bundle.id())->metadata.colorTag, VMColorTag::green);
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
}

TEST_F(LibraryViewModelTest, WhileAVMStartsRenameColourTagAndDeleteAreOfferedOffWithTheReasonAndRefused)
{
    // A start with a saved state to discard waits on a worker before it writes the VM's record.
    const VMBundle bundle = withSavedState(vm(QStringLiteral("Dev"), 1).id());
    library();
    const QString refusal = QStringLiteral("A start of this virtual machine is in progress.");
    {
        // Holds the first write step under the automation folder, which the start reaches before
        // it writes the record.
        HeldWriteStep hold(HeldWriteStep::under(bundle.layout().automationDirectoryURL()), 0);
        QCoro::Task<> start = library().start(bundle.id(), false);
        ASSERT_TRUE(EventLoopWait::waitUntil([&] { return hold.reached(); }));
        // The inputs for this VM's card name the start as the operation in progress, and delete is
        // offered off with the same reason.
        const VMDetailsActions::Inputs inputs = library().actionInputs(*store().bundle(bundle.id()));
        EXPECT_EQ(inputs.operationInProgress, refusal) << "what the card's menu and trash button offer off, and say why";
        EXPECT_EQ(VMDetailsActions::offReason(inputs, VMDetailsAction::deleteVM), refusal);
        EXPECT_FALSE(library().mayRename(bundle.id()));
        // mayRename puts the refusal in the banner; mayDelete also answers false.
        EXPECT_EQ(library().bannerMessage(), refusal);
        EXPECT_FALSE(library().mayDelete(bundle.id()));
        library().setBannerMessage(std::nullopt);
        waitForOutcome(library().renameBundle(bundle.id(), QStringLiteral("Renamed"))).get();
        EXPECT_TRUE(library().bannerMessage() && library().bannerMessage()->contains(refusal));
        waitForOutcome(library().setColorTag(bundle.id(), VMColorTag::green)).get();
        EXPECT_TRUE(library().bannerMessage() && library().bannerMessage()->contains(refusal));
        // Released, the start finishes by itself, not because the hold timed out.
        hold.release();
        waitForOutcome(std::move(start)).get();
        EXPECT_FALSE(hold.releasedItself());
    }
    settle();
    // Nothing was reported done and then undone: the name and tag are what they were, everywhere.
    EXPECT_TRUE(coordinator().isMachineActive(bundle.id()));
    EXPECT_EQ(store().bundle(bundle.id())->metadata.name, QStringLiteral("Dev"));
    EXPECT_EQ(store().bundle(bundle.id())->metadata.colorTag, std::nullopt);
    EXPECT_EQ(shownNames(), QStringList{QStringLiteral("Dev")});

    // Started, the VM takes a new name and tag again, and keeps them.
    EXPECT_TRUE(library().mayRename(bundle.id()));
    // While running, Dev takes a new name and tag. After a stop, both the store and the record on
    // disk keep them.
    waitForOutcome(library().renameBundle(bundle.id(), QStringLiteral("Renamed"))).get();
    waitForOutcome(library().setColorTag(bundle.id(), VMColorTag::green)).get();
    waitForOutcome(coordinator().stop(bundle.id())).get();
    settle();
    EXPECT_EQ(store().bundle(bundle.id())->metadata.name, QStringLiteral("Renamed"));
    EXPECT_EQ(store().bundle(bundle.id())->metadata.colorTag, VMColorTag::green);
    EXPECT_TRUE(read(bundle.layout().metadataURL()).contains(QStringLiteral("Renamed")));
}

TEST_F(LibraryViewModelTest, ABackupDuringAnExportIsRefusedBeforeItAsksForAFolder)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    library();
    // The chooser would answer Backups if it were asked.
    m_chooser.answers = {m_home.path() + QStringLiteral("/Backups")};
    {
        const VMOperationLeases::Lease lease = coordinator().leases().acquire(bundle.id(), QStringLiteral("An export"));
        // Refused while the lease lasts: the chooser gets no request, the banner shows the
        // refusal, and no Backups folder appears.
        waitForOutcome(library().backupBundle(bundle.id())).get();
        EXPECT_TRUE(m_chooser.requests.isEmpty()) << "nothing asks where the copy goes and refuses it then";
        EXPECT_EQ(library().bannerMessage(), QStringLiteral("This action cannot be completed: An export of this virtual machine is in progress."));
        EXPECT_FALSE(QDir(m_home.path() + QStringLiteral("/Backups")).exists());
    }
    // After the lease ends, the backup asks once and succeeds.
    waitForOutcome(library().backupBundle(bundle.id())).get();
    EXPECT_EQ(m_chooser.requests.size(), 1);
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Backed up Dev"));
}

TEST_F(LibraryViewModelTest, TheImportDialogOpensWhereTheLastImportCameFrom)
{
    library();
    // A cancelled import; returns the folder the chooser was asked to start in.
    const auto importStartsIn = [&] {
        m_chooser.answers = {std::nullopt};
        waitForOutcome(library().importBundle()).get();
        return m_chooser.requests.last().startFolder;
    };
    EXPECT_EQ(importStartsIn(), QDir::homePath()) << "the first time: the home folder, not the library's own folder";

    // The place counts once a bundle was chosen there, whether or not it could be imported.
    const QString drive = m_home.path() + QStringLiteral("/External Drive");
    ASSERT_TRUE(QDir().mkpath(drive + QStringLiteral("/Old.vm")));
    // The chosen bundle path ends with a slash, and the next start folder is still its parent, the
    // drive.
    m_chooser.answers = {drive + QStringLiteral("/Old.vm/")};
    waitForOutcome(library().importBundle()).get();
    EXPECT_EQ(importStartsIn(), drive);
    EXPECT_EQ(importStartsIn(), drive) << "a cancelled choice keeps the place";

    // A folder that is gone (an unplugged drive) gives way to the home folder.
    ASSERT_TRUE(QDir(drive).removeRecursively());
    // With the drive folder removed, the dialog starts in the home folder again.
    EXPECT_EQ(importStartsIn(), QDir::homePath());
}

TEST_F(LibraryViewModelTest, AnImportStartedByAClickLooksAtTheDiskOnlyOnWorkers)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    library();
    const QString backups = m_home.path() + QStringLiteral("/Backups");
    m_chooser.answers = {backups};
    waitForOutcome(library().backupBundle(bundle.id())).get();
    const QString backup = backups + QStringLiteral("/Dev.vm");
    // The backup is made so it can be imported.
    ASSERT_TRUE(QFileInfo(backup + QStringLiteral("/Metadata.json")).isFile());
    // An archive-named file beside it, whose content is not an archive.
    write(backups + QStringLiteral("/Dev.vmarchive"), "an archive");

    // The store count stays at 2 through all three rows. The first import adds Dev 2, the second
    // finds the same bundle, and the archive is refused.
    const struct {
        const char *what;
        QString chosen;
        QString startFolder;
        const char *banner;
        qsizetype vms;
    } imports[] = {
        {"a backup of a VM in the library", backup, QDir::homePath(), "Imported Dev 2", 2},
        {"the same bundle again, from the folder it came from", backup, backups, "Imported Dev 2", 2},
        {"an archive, which is refused with the way to unpack it", backups + QStringLiteral("/Dev.vmarchive"), backups,
         "\u201cDev.vmarchive\u201d is a compressed archive of a VM.", 2},
    };
    for (const auto &row : imports) {
        SCOPED_TRACE(row.what);
        library().setBannerMessage(std::nullopt);
        m_chooser.answers = {row.chosen};
        // Each import runs in the event loop.
        outcomeFromEventLoop([&] { return library().importBundle(); }).get();
        EXPECT_EQ(m_chooser.requests.last().startFolder, row.startFolder);
        EXPECT_TRUE(library().bannerMessage().value_or(QString()).contains(QString::fromUtf8(row.banner))) << library().bannerMessage().value_or(QString()).toStdString();
        EXPECT_EQ(store().bundles().size(), row.vms);
    }
    EXPECT_EQ(store().bundle(bundle.id())->metadata.name, QStringLiteral("Dev"));
}

TEST_F(LibraryViewModelTest, TheFoldersAClickChoosesAreLookedAtOnAWorker)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    library();
    const QString drive = m_home.path() + QStringLiteral("/External Drive");
    ASSERT_TRUE(QDir().mkpath(drive + QStringLiteral("/Old.vm")));
    // A first import from the drive sets the remembered folder.
    m_chooser.answers = {drive + QStringLiteral("/Old.vm/")};
    waitForOutcome(library().importBundle()).get();

    m_chooser.answers = {std::nullopt};
    // A cancelled import throws nothing and starts in the drive folder.
    EXPECT_NO_THROW(outcomeFromEventLoop([&] { return library().importBundle(); }).get());
    EXPECT_EQ(m_chooser.requests.last().startFolder, drive);

    // The library reached through a link is still the library.
    const QString link = m_home.path() + QStringLiteral("/Library Link");
    // A link to the library's folder, made in the home folder.
    ASSERT_EQ(::symlink(QFile::encodeName(root()).constData(), QFile::encodeName(link).constData()), 0);
    const struct {
        QString chosen;
        QString refusal;
    } cases[] = {
        {link, QStringLiteral("Choose a backup folder outside the VM library: a copy there could take the original VM's place.")},
        {bundle.bundleURL + QStringLiteral("/Logs"), QStringLiteral("Choose a backup folder outside the VM bundle \"Dev\".")},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.chosen.toStdString());
        m_chooser.answers = {testCase.chosen};
        // Each backup is refused with its own words and throws nothing.
        EXPECT_NO_THROW(outcomeFromEventLoop([&] { return library().backupBundle(bundle.id()); }).get());
        EXPECT_EQ(library().bannerMessage(), testCase.refusal);
    }
    // The viewer was never asked to reveal anything.
    EXPECT_TRUE(m_viewer.revealed.isEmpty()) << "no backup was made";
}

TEST_F(LibraryViewModelTest, ABackupOrACloneThatLeftOutPipesOrSocketsSaysHowMany)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    const QString automation = bundle.layout().automationDirectoryURL();
    ASSERT_TRUE(QDir().mkpath(automation + QStringLiteral("/deep")));
    // Two pipes, one of them in a subfolder, and a socket, all in the automation folder.
    ASSERT_EQ(::mkfifo(QFile::encodeName(automation + QStringLiteral("/pipe")).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(automation + QStringLiteral("/deep/pipe")).constData(), 0600), 0);
    ASSERT_EQ(::mknod(QFile::encodeName(automation + QStringLiteral("/socket")).constData(), S_IFSOCK | 0600, 0), 0);
    library();
    // Three items give the plural wording; after two are removed, one item gives the singular.
    const QString leftOut = QStringLiteral(". 3 items that are not files or folders (pipes, sockets or devices) were left out.");

    m_chooser.answers = {m_home.path() + QStringLiteral("/Backups")};
    waitForOutcome(library().backupBundle(bundle.id())).get();
    // The note is added to the usual message, which is still information.
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Backed up Dev") + leftOut);
    EXPECT_EQ(library().bannerKind(), MessageKind::information);

    waitForOutcome(library().cloneBundle(bundle.id())).get();
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Created Dev Copy") + leftOut);

    ASSERT_EQ(::unlink(QFile::encodeName(automation + QStringLiteral("/deep/pipe")).constData()), 0);
    ASSERT_EQ(::unlink(QFile::encodeName(automation + QStringLiteral("/socket")).constData()), 0);
    waitForOutcome(library().cloneBundle(bundle.id())).get();
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Created Dev Copy. 1 item that is not a file or folder (a pipe, socket or device) was left out."));
}

TEST_F(LibraryViewModelTest, ABackupAndACloneShowTheirPhaseAndFractionInEveryPaneOfTheVM)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    {
        // Writing 24 MiB at the 64 MiB offset grows the disk to 88 MiB, giving the copy a large
        // file to report fractions on.
        QFile disk(bundle.layout().diskImageURL());
        ASSERT_TRUE(disk.open(QIODevice::ReadWrite));
        ASSERT_TRUE(disk.seek(64 * 1024 * 1024));
        ASSERT_EQ(disk.write(QByteArray(24 * 1024 * 1024, 'd')), 24 * 1024 * 1024);
    }
    library();
    // A pane made for the VM before the copy, not the one that starts it, shows it too.
    const std::unique_ptr<VMDetailsViewModel> details = makeDetails(bundle.id());
    QStringList lines;
    QList<std::optional<BundleCopyStep>> cards;
    // Each change of the pane's copy progress records its status line, or "(none)" once there is
    // none.
    QObject::connect(details.get(), &VMDetailsViewModel::copyProgressChanged, [&] { lines << details->copyStatusText().value_or(QStringLiteral("(none)")); });
    // Each change for this VM records the library's step for its card.
    QObject::connect(&library(), &LibraryViewModel::copyProgressChanged, [&](const QUuid &id) {
        if (id == bundle.id())
            cards << library().copyProgress(id);
    });
    // At least five lines: preparing; copying with no percent until the bundle is measured;
    // percent steps up to 100 %; finishing; then none.
    const auto expectPhases = [&](const QString &verb) {
        ASSERT_GE(lines.size(), 5) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(lines.first(), verb + QStringLiteral(" Dev: Preparing…"));
        EXPECT_EQ(lines.at(1), verb + QStringLiteral(" Dev: Copying…")) << "the bar is busy until the bundle is measured";
        EXPECT_EQ(lines.at(lines.size() - 3), verb + QStringLiteral(" Dev: Copying… 100 %"));
        EXPECT_EQ(lines.at(lines.size() - 2), verb + QStringLiteral(" Dev: Finishing…"));
        EXPECT_EQ(lines.last(), QStringLiteral("(none)")) << "the line goes as the copy ends";
        double before = 0;
        // cards.mid(2, size - 4) takes the third entry through the third from last. With 7 entries
        // that is indices 2, 3 and 4, from the first fraction to the one at 100 %. Each fraction
        // is no smaller than the one before it.
        for (const std::optional<BundleCopyStep> &card : cards.mid(2, cards.size() - 4)) {
            ASSERT_TRUE(card && card->fraction);
            EXPECT_GE(*card->fraction, before) << "the fraction never goes back";
            before = *card->fraction;
        }
        // Cards and lines count the same steps, and after the copy neither shows any progress.
        EXPECT_EQ(cards.size(), lines.size()) << "the cards follow the same steps";
        EXPECT_FALSE(library().copyProgress(bundle.id()));
        EXPECT_FALSE(details->copyStatusText());
    };

    m_chooser.answers = {m_home.path() + QStringLiteral("/Backups")};
    waitForOutcome(library().backupBundle(bundle.id())).get();
    ASSERT_EQ(library().bannerMessage(), QStringLiteral("Backed up Dev"));
    expectPhases(QStringLiteral("Backing up"));

    lines.clear();
    cards.clear();
    waitForOutcome(library().cloneBundle(bundle.id())).get();
    ASSERT_EQ(library().bannerMessage(), QStringLiteral("Created Dev Copy"));
    expectPhases(QStringLiteral("Cloning"));
    ASSERT_EQ(cards.first()->kind, BundleCopyStep::Kind::clone);
}

TEST_F(LibraryViewModelTest, ImportBackupAndCloneReportTheirOutcome)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    library();

    // A backup of a VM in the library, imported again: it comes in as a VM of its own under a free name, the original untouched.
    const QString backups = m_home.path() + QStringLiteral("/Backups");
    // The backup goes to Backups in the home folder, and the chooser's title, message and start
    // folder are checked.
    m_chooser.answers = {backups};
    waitForOutcome(library().backupBundle(bundle.id())).get();
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Backed up Dev"));
    EXPECT_EQ(library().bannerKind(), MessageKind::information);
    ASSERT_EQ(m_viewer.revealed.size(), 1);
    EXPECT_EQ(m_chooser.requests.last().title, QStringLiteral("Choose Backup Folder"));
    EXPECT_EQ(m_chooser.requests.last().message, QStringLiteral("Zovozu VM Lab will copy the full .vm bundle into this folder for backup."))
        << "the dialog shows its text as it is";
    EXPECT_EQ(m_chooser.requests.last().startFolder, QDir::homePath()) << "not inside the library, where a backup is refused";

    // The path the viewer was asked to reveal is the backup's path.
    const QString backup = m_viewer.revealed.first();
    m_chooser.answers = {backup};
    // Once imported, the copy is a VM of its own named "Dev 2", at the backup's path, and is
    // selected. The original keeps its path and name.
    waitForOutcome(library().importBundle()).get();
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Imported Dev 2"));
    EXPECT_EQ(library().bannerKind(), MessageKind::information);
    ASSERT_TRUE(library().selectedBundleID());
    const std::optional<VMBundle> imported = store().bundle(*library().selectedBundleID());
    ASSERT_TRUE(imported);
    EXPECT_NE(imported->id(), bundle.id());
    EXPECT_EQ(QDir::cleanPath(imported->bundleURL), QDir::cleanPath(backup));
    EXPECT_EQ(imported->metadata.name, QStringLiteral("Dev 2"));
    EXPECT_EQ(store().bundle(bundle.id())->bundleURL, bundle.bundleURL);
    EXPECT_EQ(store().bundle(bundle.id())->metadata.name, QStringLiteral("Dev"));
    EXPECT_EQ(store().bundles().size(), 2);
    // The copy keeps its own identity and name on disk: the next launch sees two VMs, not one twice.
    {
        const GuiThreadDiskAllowance check("the test reads the imported bundle back");
        // Loaded straight from disk, the backup has the imported VM's identity and name.
        EXPECT_EQ(store().loadBundle(backup, false).id(), imported->id());
        EXPECT_EQ(store().loadBundle(backup, false).metadata.name, QStringLiteral("Dev 2"));
    }
    m_chooser.answers = {backup};
    // Imported again from the same place, it stays one VM and keeps "Dev 2"; its own name does not
    // count as taken.
    waitForOutcome(library().importBundle()).get();
    EXPECT_EQ(m_chooser.requests.last().message, QStringLiteral("Choose a .vm bundle from any drive, including backups and external SSDs."));
    EXPECT_EQ(store().bundles().size(), 2) << "the same bundle imported again from its place stays one VM";
    EXPECT_EQ(store().bundle(imported->id())->metadata.name, QStringLiteral("Dev 2")) << "its own name does not count as taken";

    // A second backup of the original takes the next free name.
    m_viewer.revealed.clear();
    m_chooser.answers = {m_home.path() + QStringLiteral("/Backups 2")};
    // A second backup, in another folder, imports as "Dev 3".
    waitForOutcome(library().backupBundle(bundle.id())).get();
    ASSERT_EQ(m_viewer.revealed.size(), 1);
    m_chooser.answers = {m_viewer.revealed.first()};
    waitForOutcome(library().importBundle()).get();
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Imported Dev 3"));
    EXPECT_EQ(store().bundles().size(), 3);

    // A cancelled import leaves the banner empty.
    m_chooser.answers = {std::nullopt};
    library().setBannerMessage(std::nullopt);
    waitForOutcome(library().importBundle()).get();
    EXPECT_EQ(library().bannerMessage(), std::nullopt) << "a cancelled choice says nothing";

    // The clone is named "Dev Copy" and is selected.
    waitForOutcome(library().cloneBundle(bundle.id())).get();
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Created Dev Copy"));
    EXPECT_EQ(library().bannerKind(), MessageKind::information);
    EXPECT_NE(library().selectedBundleID(), bundle.id());
    EXPECT_EQ(store().bundle(*library().selectedBundleID())->metadata.name, QStringLiteral("Dev Copy"));
}

TEST_F(LibraryViewModelTest, AFileManagerThatDoesNotAnswerIsToldInTheBanner)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    library();
    // The viewer is set to fail with this text.
    m_viewer.failure = QStringLiteral("No file manager could be opened to show it.");
    // revealBundle still asks the viewer for the path, then shows the viewer's failure in the
    // banner.
    library().revealBundle(bundle.id());
    EXPECT_EQ(m_viewer.revealed, QStringList{bundle.bundleURL});
    EXPECT_EQ(library().bannerMessage(), m_viewer.failure);
    EXPECT_EQ(library().bannerKind(), MessageKind::failure);

    // The backup itself is made: the banner says so, and apart from it, under it, where the copy is and that it is not shown.
    m_chooser.answers = {m_home.path() + QStringLiteral("/Backups")};
    // The backup's message is information, and bannerDetail says where the copy is and that it
    // could not be shown.
    waitForOutcome(library().backupBundle(bundle.id())).get();
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Backed up Dev"));
    EXPECT_EQ(library().bannerKind(), MessageKind::information);
    EXPECT_EQ(library().bannerDetail(), QStringLiteral("The backup is in “") + m_home.path()
                                            + QStringLiteral("/Backups/Dev.vm”; no file manager could be opened to show it."));
    // The note belongs to its message: the next one goes without it.
    library().setBannerMessage(QStringLiteral("Something else"));
    // A new message clears the detail.
    EXPECT_EQ(library().bannerDetail(), std::nullopt);
}

TEST_F(LibraryViewModelTest, ABackupNeverGoesIntoTheLibraryOrABundle)
{
    const VMBundle bundle = vm(QStringLiteral("Dev"), 1);
    library();
    // A copy keeps the VM's id: in the library folder it could load in place of the original.
    const QList<QString> refused{root(), root() + QStringLiteral("/"), bundle.bundleURL, bundle.bundleURL + QStringLiteral("/Logs")};
    // The library folder, with and without a trailing slash, the bundle, and a folder inside the
    // bundle are all refused with a failure banner.
    for (const QString &destination : refused) {
        m_chooser.answers = {destination};
        library().setBannerMessage(std::nullopt);
        waitForOutcome(library().backupBundle(bundle.id())).get();
        ASSERT_TRUE(library().bannerMessage()) << destination.toStdString();
        EXPECT_TRUE(library().bannerMessage()->startsWith(QStringLiteral("Choose a backup folder outside"))) << destination.toStdString();
        EXPECT_EQ(library().bannerKind(), MessageKind::failure);
    }
    // Only Dev.vm is in the library folder, and nothing was revealed.
    EXPECT_EQ(QDir(root()).entryList({QStringLiteral("*.vm")}, QDir::Dirs), QStringList{QStringLiteral("Dev.vm")});
    EXPECT_TRUE(m_viewer.revealed.isEmpty());
}

} // namespace

TEST_F(LibraryViewModelTest, AMessageBelongsToTheActionThatCausedItAndTheNextActionOrSelectionReplacesIt)
{
    const VMBundle older = vm(QStringLiteral("Older"), 1);
    const VMBundle newer = vm(QStringLiteral("Newer"), 2);
    library();
    // Newer, created last, is selected first.
    ASSERT_EQ(library().selectedBundleID(), newer.id());
    const QString noSelection = QStringLiteral("No VM is selected. Select a VM in the list to see its CI Runner.");

    // Picking the VM already selected keeps the message; picking another one, or a new VM, takes it away.
    library().setBannerMessage(noSelection, MessageKind::information);
    // Selecting the VM already selected keeps the message; selecting Older removes it.
    library().select(newer.id());
    EXPECT_EQ(library().bannerMessage(), noSelection);
    library().select(older.id());
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
    EXPECT_EQ(library().selectedBundleID(), older.id());
    // A search that hid the selection and is cleared again shows the VM: the sentence that none is selected goes with it.
    library().setSearchText(QStringLiteral("zz"));
    library().applyFilterAndSort();
    library().setBannerMessage(noSelection, MessageKind::information);
    library().setSearchText(QString());
    library().applyFilterAndSort();
    // Clearing the search shows Older again, and the message that no VM is selected goes away.
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
    EXPECT_EQ(library().selectedBundle()->id(), older.id());

    // Each action of the library clears the message as it begins.
    const struct {
        const char *name;
        std::function<QCoro::Task<>()> action;
    } actions[] = {
        {"start", [&] { return library().start(older.id(), false); }},
        {"stop", [&] { return library().stop(older.id()); }},
        {"clone", [&] { return library().cloneBundle(older.id()); }},
    };
    // For each action, the first banner change seen is to none, so the old message is cleared as
    // the action begins, whatever it shows afterwards.
    for (const auto &action : actions) {
        SCOPED_TRACE(action.name);
        library().setBannerMessage(QStringLiteral("Imported Older"), MessageKind::information);
        QStringList seen;
        // The connection is removed after each action, so the next action's changes are recorded
        // on their own.
        const QMetaObject::Connection watch = QObject::connect(&library(), &LibraryViewModel::bannerMessageChanged,
            [&] { seen << library().bannerMessage().value_or(QStringLiteral("none")); });
        waitForOutcome(action.action()).get();
        QObject::disconnect(watch);
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.first(), QStringLiteral("none"));
        EXPECT_NE(library().bannerMessage(), QStringLiteral("Imported Older"));
    }

    // The details pane and the library show one message at a time: each replaces the other's.
    library().select(older.id());
    settle();
    std::unique_ptr<VMDetailsViewModel> details = makeDetails(older.id());
    // Sharing makes the pane and the library show one message between them.
    library().shareBannerWith(*details);
    library().setBannerMessage(QStringLiteral("Imported Older"), MessageKind::information);
    // The pane's announcement clears the library's message, and the library's next message clears
    // the pane's.
    details->announce(QStringLiteral("Saved the state of Older"));
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
    library().setBannerMessage(QStringLiteral("Backed up Older"), MessageKind::information);
    EXPECT_EQ(details->errorMessage(), std::nullopt);
    EXPECT_EQ(library().bannerMessage(), QStringLiteral("Backed up Older"));
    // An action the pane begins clears its own message, and with it the library's.
    waitForOutcome(details->start()).get();
    // A start from the pane clears the pane's message and, through the shared banner, the
    // library's.
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
    // And one the library begins (the VM menu's Stop) clears the pane's.
    details->setErrorMessage(QStringLiteral("Stop the virtual machine before restoring a snapshot."));
    waitForOutcome(library().stop(older.id())).get();
    EXPECT_EQ(details->errorMessage(), std::nullopt);
    EXPECT_EQ(coordinator().effectiveRuntimeState(older.id()), VMRuntimeState::stopped);

    // A VM just made is selected with nothing said before left beside it, also when the list selected it already.
    library().setBannerMessage(noSelection, MessageKind::information);
    // selectCreated clears the message even though Older is already selected.
    library().selectCreated(older.id());
    EXPECT_EQ(library().bannerMessage(), std::nullopt);
    EXPECT_EQ(library().selectedBundleID(), older.id());
}
