// SPDX-License-Identifier: MIT
#include "RecordingFakes.h"
#include "TestBundle.h"
#include "VMSharedFolderService.h"

#include "FileBookmarkService.h"
#include "GuiThreadDiskAllowance.h"
#include "HostSecurityScopedAccess.h"
#include "PlatformError.h"
#include "QtPrinters.h"
#include "SecurityScopedAccess.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

/**
 * A bundle folder and user folders in a temporary folder. The user folders
 * lie on a "disk" mounted at <temp>/disk, which the test can mount elsewhere
 * to move them the way bookmarks still follow.
 */
class VMSharedFolderServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(bundleURL()));
        ASSERT_TRUE(QDir().mkpath(disk()));
    }

    // Joins a relative path to the canonical temporary root. `describe` swaps `m_root` for "~", so
    // the root must be spelled the way the shares' paths spell it, and `canonicalFilePath`
    // resolves any links in the temporary folder's path.
    QString at(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    QString bundleURL() const { return at(QStringLiteral("Guest.vm")); }
    QString disk() const { return at(QStringLiteral("disk")); }
    QString inBundle(QStringView relative) const { return bundleURL() + QLatin1Char('/') + relative.toString(); }

    // Creates the folder on the "disk" first, so a bookmark made for it finds a real folder. It
    // uses EXPECT rather than ASSERT because gtest's ASSERT macros can only stand in functions
    // that return void.
    VMSharedFolder folder(const QString &name, const QString &displayName, bool readOnly = false, bool bookmarked = false) const
    {
        const QString path = disk() + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(path));
        // A fresh random id keeps two folders with the same display name apart. `bookmarkData`
        // stays empty unless `bookmarked` asks for one.
        VMSharedFolder folder{QUuid::createUuid(), displayName, QUrl::fromLocalFile(path), readOnly, std::nullopt};
        if (bookmarked)
            folder.bookmarkData = m_bookmarks.makeBookmark(path);
        return folder;
    }

    VMBundle bundle(std::optional<VMGuestOSType> guest, QList<VMSharedFolder> folders = {}, std::optional<VMFirstBootConfig> firstBoot = {}) const
    {
        return TestBundle(bundleURL()).guest(guest).sharedFolders(std::move(folders)).firstBoot(std::move(firstBoot));
    }

    static VMFirstBootConfig firstBoot(bool enabled)
    {
        VMFirstBootConfig config;
        config.enabled = enabled;
        return config;
    }

    /// The shares of `bundle`, made as the configuration builders make them on the start's worker.
    VMSharedFolderService::DirectorySharing sharesOf(const VMBundle &bundle) const
    {
        // The allowance's message records why a test thread makes a blocking disk call. It stays
        // alive until `makeDirectorySharingDevice` has returned.
        const GuiThreadDiskAllowance worker("the test makes the shares through the service's blocking call, as the start's worker does");
        return m_service.makeDirectorySharingDevice(bundle);
    }

    /// The folders resolved through the service's blocking call, as a settings change's worker resolves them.
    QList<VMSharedFolder> resolved(const QList<VMSharedFolder> &folders) const
    {
        const GuiThreadDiskAllowance worker("the test resolves the folders through the service's blocking call, as a settings change's worker does");
        return m_service.resolveSharedFolders(folders);
    }

    /// Mounts the disk at <temp>/moved instead, as a disk attached again appears elsewhere.
    void moveDisk()
    {
        // The rename must succeed before the mount table changes. Otherwise bookmarks would be
        // looked up under a mount point that holds nothing.
        ASSERT_EQ(std::rename(QFile::encodeName(disk()).constData(), QFile::encodeName(at(QStringLiteral("moved"))).constData()), 0);
        // Entry 1 is the disk's mount. `m_bookmarks` reads `m_mounts` through its lambda on every
        // call, so the next resolution sees the folder under <temp>/moved.
        m_mounts[1].mountPoint = at(QStringLiteral("moved"));
    }

    /// The one device's shares as "name=path (ro|rw)", in order.
    static QStringList describe(const VMSharedFolderService::DirectorySharing &sharing, const QString &root)
    {
        // Any count other than one device is rendered as a single line, so a mismatch shows up in
        // the assertion's output instead of indexing past the list.
        if (sharing.devices.size() != 1)
            return {QStringLiteral("devices: ") + QString::number(sharing.devices.size())};
        QStringList shares;
        // `std::get` throws `std::bad_variant_access` if the device's share is not a
        // `MultipleDirectoryShare`, which fails the test loudly.
        for (const auto &entry : std::get<MultipleDirectoryShare>(sharing.devices[0].share).entries()) {
            // For example, <root>/disk/one/Data becomes "~/disk/one/Data", so the expected strings
            // do not depend on where the temporary folder lies.
            shares << entry.name + QLatin1Char('=') + QString(entry.directory.path).replace(root, QStringLiteral("~"))
                    + (entry.directory.readOnly ? QStringLiteral(" (ro)") : QStringLiteral(" (rw)"));
        }
        return shares;
    }

    // Members are built in declaration order. The directory must exist before `m_root` reads its
    // path, `m_root` must be set before `m_mounts` calls `disk()`, and `m_bookmarks` must be built
    // before `m_service` takes it.
    QTemporaryDir m_directory;
    QString m_root = QFileInfo(m_directory.path()).canonicalFilePath();
    // There are two mounts: the system root, and the test's disk mounted at <temp>/disk. Only the
    // disk's `mountPoint` is changed later, by `moveDisk`.
    QList<MountPoint> m_mounts{{QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("uuid:ROOT")},
                               {disk(), QStringLiteral("/"), QStringLiteral("uuid:DISK")}};
    // The lambda captures `this` and returns the current list on each call, rather than a copy
    // taken at construction.
    FileBookmarkService m_bookmarks{[this] { return m_mounts; }};
    // Records the URLs whose access was started and stopped, in call order, so the tests can
    // compare them with what the service hands over.
    RecordingAccess m_access;
    VMSharedFolderService m_service{m_bookmarks, m_access};
};

// Neither source of bundle shares applies here. First boot is off, so Bootstrap is left out, and
// no Automation folder exists, so the result equals a default `DirectorySharing` with no device.
TEST_F(VMSharedFolderServiceTest, NothingToShareGivesNoDevice)
{
    // The Bootstrap folder exists but first boot is off.
    ASSERT_TRUE(QDir().mkpath(inBundle(VMBundle::Layout::bootstrapDirectoryName)));
    const auto sharing = sharesOf(bundle(VMGuestOSType::linux, {}, firstBoot(false)));
    EXPECT_EQ(sharing, VMSharedFolderService::DirectorySharing{});
}

TEST_F(VMSharedFolderServiceTest, SharesGetUniqueNamesInOrderWithTheBundleFoldersLast)
{
    ASSERT_TRUE(QDir().mkpath(inBundle(VMBundle::Layout::bootstrapDirectoryName)));
    ASSERT_TRUE(QDir().mkpath(inBundle(VMBundle::Layout::automationDirectoryName)));
    // The display names cover each naming rule. A repeated "Data" becomes "Data 2", a user
    // "Bootstrap" keeps its name and pushes the bundle's Bootstrap to "Bootstrap 2", "a/b" becomes
    // "a-b", and a blank name becomes "Shared Folder".
    const QList<VMSharedFolder> folders{
        folder(QStringLiteral("one/Data"), QStringLiteral("Data"), true, true),
        folder(QStringLiteral("two/Data"), QStringLiteral("Data")),
        folder(QStringLiteral("Bootstrap"), QStringLiteral("Bootstrap")),
        folder(QStringLiteral("slash"), QStringLiteral("a/b")),
        folder(QStringLiteral("blank"), QStringLiteral("  ")),
    };

    // First boot is on and both bundle folders exist, so both are appended after the five user
    // folders. Bootstrap is read-only and Automation is writable.
    const auto sharing = sharesOf(bundle(VMGuestOSType::linux, folders, firstBoot(true)));
    EXPECT_EQ(describe(sharing, m_root), (QStringList{
                                             QStringLiteral("Data=~/disk/one/Data (ro)"),
                                             QStringLiteral("Data 2=~/disk/two/Data (rw)"),
                                             QStringLiteral("Bootstrap=~/disk/Bootstrap (rw)"),
                                             QStringLiteral("a-b=~/disk/slash (rw)"),
                                             QStringLiteral("Shared Folder=~/disk/blank (rw)"),
                                             QStringLiteral("Bootstrap 2=~/Guest.vm/Bootstrap (ro)"),
                                             QStringLiteral("KestrumAutomation=~/Guest.vm/Automation (rw)"),
                                         }));
    EXPECT_EQ(sharing.devices[0].tag, QStringLiteral("duvuzodovevav-shared"));
    EXPECT_EQ(sharing.devices[0].treeFolder, inBundle(QStringLiteral(".SharedFolderTree"))) << "the guest's top folder lasts with the bundle";
    // Every user folder's access was granted, so every one is handed over to be stopped later.
    EXPECT_EQ(sharing.accessedSecurityScopedURLs.size(), folders.size());
    // The handed-over list matches the started list in order, and nothing is stopped yet. Stopping
    // is left to whoever receives the sharing.
    EXPECT_EQ(m_access.started, sharing.accessedSecurityScopedURLs);
    EXPECT_TRUE(m_access.stopped.isEmpty());
}

TEST_F(VMSharedFolderServiceTest, NoUserFolderTakesTheAutomationShareName)
{
    ASSERT_TRUE(QDir().mkpath(inBundle(VMBundle::Layout::automationDirectoryName)));
    const QList<VMSharedFolder> folders{
        folder(QStringLiteral("mine"), VMSharedFolderService::automationShareName.toString()),
    };
    EXPECT_EQ(describe(sharesOf(bundle(VMGuestOSType::macOS, folders)), m_root),
              (QStringList{
                  QStringLiteral("KestrumAutomation 2=~/disk/mine (rw)"),
                  QStringLiteral("KestrumAutomation=~/Guest.vm/Automation (rw)"),
              }));
}

TEST_F(VMSharedFolderServiceTest, BundleFoldersAreSharedOnlyWhenPresentAsRealFolders)
{
    // First boot on, but no Bootstrap folder; the Automation folder alone is shared.
    ASSERT_TRUE(QDir().mkpath(inBundle(VMBundle::Layout::automationDirectoryName)));
    // Without a Bootstrap folder, first boot adds nothing, and the single device holds only the
    // Automation share.
    EXPECT_EQ(describe(sharesOf(bundle(VMGuestOSType::linux, {}, firstBoot(true))), m_root),
              QStringList{QStringLiteral("KestrumAutomation=~/Guest.vm/Automation (rw)")});

    // A bundle from elsewhere with links in their places must not hand the guest what they point to.
    ASSERT_TRUE(QDir(inBundle(VMBundle::Layout::automationDirectoryName)).removeRecursively());
    // Both bundle folders are now links to the user disk. With no user folders, the empty device
    // list shows that neither link was shared.
    ASSERT_TRUE(QFile::link(disk(), inBundle(VMBundle::Layout::automationDirectoryName)));
    ASSERT_TRUE(QFile::link(disk(), inBundle(VMBundle::Layout::bootstrapDirectoryName)));
    EXPECT_TRUE(sharesOf(bundle(VMGuestOSType::linux, {}, firstBoot(true))).devices.isEmpty());
}

TEST_F(VMSharedFolderServiceTest, TheTagFollowsTheGuestKind)
{
    ASSERT_TRUE(QDir().mkpath(inBundle(VMBundle::Layout::automationDirectoryName)));
    // `QList::value(0)` gives a default device on an empty list, so a missing device yields an
    // empty tag instead of reading out of range.
    const auto tag = [this](std::optional<VMGuestOSType> guest) { return sharesOf(bundle(guest)).devices.value(0).tag; };

    EXPECT_EQ(tag(VMGuestOSType::linux), QStringLiteral("duvuzodovevav-shared"));
    EXPECT_EQ(tag(VMGuestOSType::macOS), QStringLiteral("com.apple.virtio-fs.automount"));
    // With no guest kind recorded and no Linux boot file, the tag is the same as for a macOS
    // guest.
    EXPECT_EQ(tag(std::nullopt), QStringLiteral("com.apple.virtio-fs.automount"));

    // An empty file is enough here. Once it exists, both an unknown guest and one recorded as
    // macOS get the Linux tag.
    QFile linuxBoot(inBundle(VMBundle::Layout::linuxBootFileName));
    ASSERT_TRUE(linuxBoot.open(QIODevice::WriteOnly));
    linuxBoot.close();
    EXPECT_EQ(tag(std::nullopt), QStringLiteral("duvuzodovevav-shared"));
    EXPECT_EQ(tag(VMGuestOSType::macOS), QStringLiteral("duvuzodovevav-shared"));
}

TEST_F(VMSharedFolderServiceTest, AMovedFolderFailsResolutionButIsSharedThroughItsBookmark)
{
    // The folder is bookmarked before the disk moves, so the bookmark still knows the folder while
    // its recorded path no longer exists.
    const VMSharedFolder projects = folder(QStringLiteral("Projects"), QStringLiteral("Projects"), false, true);
    moveDisk();

    // Resolution checks the recorded path and fails with `permissionDenied`, naming the folder by
    // its display name.
    const VirtualMachineError error = thrownVirtualMachineError([&] { resolved({projects}); });
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::permissionDenied);
    EXPECT_EQ(error.detail(), QStringLiteral("The shared folder Projects no longer exists."));

    // Building the shares follows the bookmark instead, and shares the folder at its new place
    // under <temp>/moved.
    const auto sharing = sharesOf(bundle(VMGuestOSType::macOS, {projects}));
    EXPECT_EQ(describe(sharing, m_root), QStringList{QStringLiteral("Projects=~/moved/Projects (rw)")});
    EXPECT_EQ(sharing.devices[0].tag, QStringLiteral("com.apple.virtio-fs.automount"));
}

TEST_F(VMSharedFolderServiceTest, ResolutionMakesMissingAndStaleBookmarksAndKeepsFreshOnes)
{
    const VMSharedFolder unbookmarked = folder(QStringLiteral("New"), QStringLiteral("New"));
    const VMSharedFolder fresh = folder(QStringLiteral("Fresh"), QStringLiteral("Fresh"), true, true);
    const VMSharedFolder replaced = folder(QStringLiteral("Replaced"), QStringLiteral("Replaced"), false, true);
    // Another folder takes the place of the bookmarked one (made first, so it cannot reuse its inode).
    ASSERT_TRUE(QDir().mkpath(disk() + QStringLiteral("/Replacement")));
    // Removing the bookmarked folder and renaming the replacement into its path leaves the same
    // path naming a different folder, so the old bookmark no longer matches it.
    ASSERT_TRUE(QDir(replaced.localURL.toLocalFile()).removeRecursively());
    ASSERT_TRUE(QDir().rename(disk() + QStringLiteral("/Replacement"), replaced.localURL.toLocalFile()));

    const QList<VMSharedFolder> refreshed = resolved({unbookmarked, fresh, replaced});
    ASSERT_EQ(refreshed.size(), 3);

    // A folder without a bookmark gains one, and it resolves to the folder's own path.
    ASSERT_TRUE(refreshed[0].bookmarkData);
    EXPECT_EQ(m_bookmarks.resolveBookmark(*refreshed[0].bookmarkData), (ResolvedBookmark{unbookmarked.localURL.toLocalFile(), false}));
    // A bookmark that still resolves is kept, so the whole folder compares equal to the input.
    EXPECT_EQ(refreshed[1], fresh);
    ASSERT_TRUE(refreshed[2].bookmarkData);
    // The replaced folder's bookmark is made again and now differs from the old data.
    EXPECT_NE(refreshed[2].bookmarkData, replaced.bookmarkData);
    EXPECT_EQ(m_bookmarks.resolveBookmark(*refreshed[2].bookmarkData), (ResolvedBookmark{replaced.localURL.toLocalFile(), false}));
    // Only the bookmark was refreshed.
    VMSharedFolder expected = replaced;
    expected.bookmarkData = refreshed[2].bookmarkData;
    EXPECT_EQ(refreshed[2], expected);
}

TEST_F(VMSharedFolderServiceTest, ABookmarkThatCannotBeResolvedStopsTheAccessAlreadyStarted)
{
    VMSharedFolder broken = folder(QStringLiteral("Broken"), QStringLiteral("Broken"), false, true);
    // Bytes that are not a bookmark make resolution throw a `PlatformError` once this folder is
    // reached.
    broken.bookmarkData = QByteArray("not a bookmark");
    const QList<VMSharedFolder> folders{folder(QStringLiteral("A"), QStringLiteral("A"), false, true), folder(QStringLiteral("B"), QStringLiteral("B")),
                                        broken};

    EXPECT_THROW(sharesOf(bundle(VMGuestOSType::linux, folders)), PlatformError);
    // Access was started for "A" and "B", the two folders before the broken one, and for nothing
    // after it.
    EXPECT_EQ(m_access.started.size(), 2);
    // Cleanup stops them in reverse order of starting: "B" first, then "A".
    EXPECT_EQ(m_access.stopped, (QStringList{m_access.started[1], m_access.started[0]}));

    // Resolving the same list for a settings change also fails with `PlatformError`.
    EXPECT_THROW(resolved(folders), PlatformError);
}

TEST_F(VMSharedFolderServiceTest, AFolderRemovedOnTheHostIsNamedWithWhatToDoBeforeAnythingIsShared)
{
    // Both ways a folder is found, by its path alone and through a bookmark, must give the same
    // error. The two iterations use distinct folder names so each removes its own folder.
    for (const bool bookmarked : {false, true}) {
        SCOPED_TRACE(bookmarked ? "bookmarked" : "by its path");
        const QString name = bookmarked ? QStringLiteral("Gone with bookmark") : QStringLiteral("Gone");
        const VMSharedFolder gone = folder(name, QStringLiteral("Projects"), false, bookmarked);
        ASSERT_TRUE(QDir(gone.localURL.toLocalFile()).removeRecursively());
        const QList<VMSharedFolder> folders{folder(QStringLiteral("Kept"), QStringLiteral("Kept"), false, true), gone};

        // The error is `invalidOperation`, and its text names the display name, the missing path,
        // and what the user can do in Settings.
        const VirtualMachineError error = thrownVirtualMachineError([&] { sharesOf(bundle(VMGuestOSType::linux, folders)); });
        EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::invalidOperation);
        EXPECT_EQ(error.detail(), QStringLiteral("The shared folder “Projects” no longer exists at %1. Choose its folder again in Settings, or remove "
                                                 "it there, then start the VM.")
                                      .arg(gone.localURL.toLocalFile()));
        // `started` and `stopped` accumulate across both iterations, so equal sizes mean the
        // "Kept" folder's access was stopped each time the start failed.
        EXPECT_EQ(m_access.stopped.size(), m_access.started.size()) << "no access is left started";
    }
}

TEST_F(VMSharedFolderServiceTest, AccessThatIsNotGrantedIsNotHandedOver)
{
    // The host's own access object is used instead of the recording one. Here it grants nothing,
    // and the folder is still shared.
    HostSecurityScopedAccess host;
    const VMSharedFolderService service(m_bookmarks, host);
    const VMBundle sharer = bundle(VMGuestOSType::linux, {folder(QStringLiteral("Data"), QStringLiteral("Data"), false, true)});
    // This test builds its own service, so it cannot go through `sharesOf` and takes the allowance
    // itself.
    const GuiThreadDiskAllowance worker("the test builds the shares as the start's worker does");
    const auto sharing = service.makeDirectorySharingDevice(sharer);
    EXPECT_EQ(describe(sharing, m_root), QStringList{QStringLiteral("Data=~/disk/Data (rw)")});
    // Access that was never granted is left out of the handed-over list, so nothing is later
    // stopped that was never started.
    EXPECT_TRUE(sharing.accessedSecurityScopedURLs.isEmpty());
}

TEST(VMSharedFolderServiceNamingTest, UniqueShareName)
{
    // Numbers start at 2 and take the first one free. "Data" and "Data 2" are used, so "Data" gets
    // "Data 3", and the used "Data 4" never comes into play.
    const QSet<QString> used{QStringLiteral("Data"), QStringLiteral("Data 2"), QStringLiteral("Shared Folder"), QStringLiteral("Data 4")};
    const struct {
        QString name;
        QString unique;
    } rows[] = {
        {QStringLiteral("Photos"), QStringLiteral("Photos")},
        {QStringLiteral("Data"), QStringLiteral("Data 3")},
        {QStringLiteral(" Data "), QStringLiteral("Data 3")},
        {QStringLiteral("data"), QStringLiteral("data")},
        {QStringLiteral("Data 2"), QStringLiteral("Data 2 2")},
        {QStringLiteral(".."), QStringLiteral("Shared Folder 2")},
        {QString(), QStringLiteral("Shared Folder 2")},
    };
    for (const auto &row : rows)
        EXPECT_EQ(VMSharedFolderService::uniqueShareName(row.name, used), row.unique) << row.name.toStdString();
    EXPECT_EQ(VMSharedFolderService::uniqueShareName(QString(), {}), QStringLiteral("Shared Folder"));

    // A number never pushes a name past the longest a guest can hold.
    const QString longest(255, QLatin1Char('x'));
    // Appending " 2" to 255 characters would give 257. The name is therefore cut to 253 characters
    // so the result stays at 255.
    EXPECT_EQ(VMSharedFolderService::uniqueShareName(longest, {longest}), QString(253, QLatin1Char('x')) + QStringLiteral(" 2"));
}

} // namespace
