// SPDX-License-Identifier: MIT
#include "DiskImageService.h"
#include "ExtendedAttributes.h"
#include "FileOperations.h"
#include "FileSystemTraps.h"
#include "FromEventLoop.h"
#include "MachineIdentityService.h"
#include "ProtectionMirror.h"
#include "RawNames.h"
#include "SparseCopy.h"
#include "StoreTestFixture.h"
#include "VMCloneService.h"
#include "VMDiskAnalyticsService.h"
#include "VMFirstBootService.h"
#include "WithoutAccessOverride.h"

#include <QFileInfo>

#include <functional>

#include <sys/xattr.h>

namespace {

// Fixture for tests that save bundles through the store and then inspect the folder and its
// protection mirror on disk.
class BundleWriterTest : public StoreTest
{
protected:
    /// Saves the bundle as the window does: from the event loop, the writing on a worker.
    void save(const VMBundle &bundle)
    {
        // Starts the asynchronous update from the event loop and waits on its outcome, so a failed
        // save surfaces here as an exception.
        outcomeFromEventLoop([&] { return store().updateBundleAsync(bundle); }).get();
    }

    // The identity check touches the disk, so it runs under its own allowance on the test thread.
    static bool isSameFile(const QString &first, const QString &second)
    {
        const GuiThreadDiskAllowance check("the test checks which file each name leads to");
        return FileOperations::isSameFile(first, second);
    }
};

} // namespace

// A first save creates the four folders, an empty shared-folder list, a settings file that decodes
// back to the same metadata, and a mirrored copy of that file.
TEST_F(BundleWriterTest, ANewBundleGetsItsFoldersAndFiles)
{
    const VMBundle bundle = savedBundle(QStringLiteral("Fresh"));
    for (const char *folder : {"SavedState", "Bootstrap", "RestoreImages", "Logs"})
        EXPECT_TRUE(QFileInfo(bundle.bundleURL + QLatin1Char('/') + QLatin1String(folder)).isDir()) << folder;
    EXPECT_EQ(read(bundle.layout().sharedFoldersURL()), QStringLiteral("[]"));
    EXPECT_EQ(sharedJSONDecoder().decode<VMMetadata>(read(bundle.layout().metadataURL()).toUtf8()), bundle.metadata);
    EXPECT_TRUE(QFileInfo(ProtectionMirror::mirrorURL(bundle.bundleURL) + QStringLiteral("/Metadata.json")).isFile());
}

TEST_F(BundleWriterTest, FirstBootFilesFollowTheConfiguration)
{
    VMBundle bundle = savedBundle(QStringLiteral("Boot"));
    const VMBundle::Layout layout = bundle.layout();

    // First boot turned on with a script inside Bootstrap, so the save must write the manifest and
    // keep the folder's contents.
    bundle.firstBootConfig = VMFirstBootConfig{true, QStringLiteral("Bootstrap/firstboot.sh"), {}, true, {}};
    write(layout.bootstrapDirectoryURL() + QStringLiteral("/firstboot.sh"), "#!/bin/sh\n");
    // A hidden file, so the later emptying is shown to include entries a plain listing would skip.
    write(layout.bootstrapDirectoryURL() + QStringLiteral("/.hidden"), "x");
    save(bundle);
    EXPECT_TRUE(QFileInfo(layout.firstBootManifestURL()).isFile());
    EXPECT_TRUE(store().bundle(bundle.id())->metadata.firstBootEnabled);

    // Disabled counts as absent: the manifest goes and the folder is emptied, hidden files included.
    bundle.firstBootConfig->enabled = false;
    save(bundle);
    EXPECT_TRUE(QFileInfo(layout.bootstrapDirectoryURL()).isDir());
    // The flags list hidden entries too and leave out . and .., so any leftover at all makes the
    // list non-empty.
    EXPECT_TRUE(QDir(layout.bootstrapDirectoryURL()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(store().bundle(bundle.id())->metadata.firstBootEnabled);
}

TEST_F(BundleWriterTest, ClearingTheRestoreImageKeepsTheImageFile)
{
    VMBundle bundle = savedBundle(QStringLiteral("Restore"));
    const VMBundle::Layout layout = bundle.layout();
    // A restore-image record is saved into RestoreImages and into the mirror alongside it.
    bundle.metadata.restoreImageInfo = RestoreImageInfo{QStringLiteral("macOS 15.1"), QStringLiteral("15.1"), QStringLiteral("24B83"),
                                                        std::nullopt, std::nullopt, RestoreImageInfo::DownloadState::availableRemotely};
    save(bundle);
    const QString mirroredRecord = ProtectionMirror::mirrorURL(bundle.bundleURL) + QStringLiteral("/RestoreImages/RestoreImage.json");
    EXPECT_TRUE(QFileInfo(layout.restoreImageInfoURL()).isFile());
    EXPECT_TRUE(QFileInfo(mirroredRecord).isFile());

    // The image file is planted before the record is cleared, to show that only the record goes.
    write(layout.restoreImagesDirectoryURL() + QStringLiteral("/UniversalMac.ipsw"), "image");
    bundle.metadata.restoreImageInfo.reset();
    save(bundle);
    EXPECT_FALSE(QFileInfo::exists(layout.restoreImageInfoURL()));
    EXPECT_FALSE(QFileInfo::exists(mirroredRecord));
    EXPECT_TRUE(QFileInfo(layout.restoreImagesDirectoryURL() + QStringLiteral("/UniversalMac.ipsw")).isFile());
}

// The disk image and its mirror copy are the same file on disk, a second save keeps that, and a
// replaced image is linked afresh.
TEST_F(BundleWriterTest, TheDiskImageIsHardLinkedIntoTheMirror)
{
    VMBundle bundle = savedBundle(QStringLiteral("Linked"));
    write(bundle.layout().diskImageURL(), "disk");
    save(bundle);
    const QString mirrored = ProtectionMirror::mirrorURL(bundle.bundleURL) + QStringLiteral("/Disk.img");
    EXPECT_TRUE(isSameFile(bundle.layout().diskImageURL(), mirrored));

    save(bundle);
    EXPECT_TRUE(isSameFile(bundle.layout().diskImageURL(), mirrored));

    // A disk image replaced by a new file gets a new link.
    QFile::remove(bundle.layout().diskImageURL());
    write(bundle.layout().diskImageURL(), "new disk");
    save(bundle);
    EXPECT_TRUE(isSameFile(bundle.layout().diskImageURL(), mirrored));
    // The mirror reads the new content, so it now shares the new file rather than keeping the old
    // one.
    EXPECT_EQ(read(mirrored), QStringLiteral("new disk"));
}

// Files of the host lose the quarantine mark when saved, while the guest's Automation folder is
// neither walked nor allowed to make the save fail.
TEST_F(BundleWriterTest, ASaveNeitherVisitsNorFailsOverWhatTheGuestWrote)
{
    const auto mark = [](const QString &path) {
        // lsetxattr sets the attribute on the path itself without following a link; it returns 0
        // on success.
        return ::lsetxattr(QFile::encodeName(path).constData(), ExtendedAttributes::quarantineAttribute, "0081", 4, 0) == 0;
    };
    const auto isMarked = [](const QString &path) {
        // A size query with a null buffer returns the value's length, or -1 when the attribute is
        // absent.
        return ::lgetxattr(QFile::encodeName(path).constData(), ExtendedAttributes::quarantineAttribute, nullptr, 0) >= 0;
    };
    VMBundle bundle = savedBundle(QStringLiteral("Guest"));
    const VMBundle::Layout layout = bundle.layout();
    const QString hostFile = layout.logsDirectoryURL() + QStringLiteral("/earlier.log");
    const QString guestFile = layout.automationDirectoryURL() + QStringLiteral("/Responses/answer.json");
    write(hostFile, "log");
    write(guestFile, "{}");
    // Without user attributes the marks cannot be set, so the test has nothing to observe.
    if (!mark(hostFile) || !mark(guestFile))
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
    // Root in the guest made a folder nobody may read.
    const FileSystemTraps::UnreadableFolder locked(layout.automationDirectoryURL() + QStringLiteral("/Locked"));
    // Root could read the locked folder anyway, so without dropping the override the test would
    // not show that the save avoids it.
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up its access override";

    bundle.metadata.name = QStringLiteral("Renamed");
    bundle.metadata.runtimeState = VMRuntimeState::running;
    // The save must finish although a folder inside Automation cannot be read.
    EXPECT_NO_THROW(save(bundle));

    // The list and the disk say the same.
    EXPECT_EQ(store().bundle(bundle.id())->metadata.name, QStringLiteral("Renamed"));
    EXPECT_EQ(store().bundle(bundle.id())->metadata.runtimeState, VMRuntimeState::running);
    const VMMetadata stored = sharedJSONDecoder().decode<VMMetadata>(read(layout.metadataURL()).toUtf8());
    EXPECT_EQ(stored.name, QStringLiteral("Renamed"));
    EXPECT_EQ(stored.runtimeState, VMRuntimeState::running);
    // The host's own files lose the mark; the save never walks the guest's folder, so its cost does not grow with it.
    EXPECT_FALSE(isMarked(hostFile));
    // The guest's file still carries its mark, which is the proof that the save never entered
    // Automation.
    EXPECT_TRUE(isMarked(guestFile));
}

/**
 * Names a first-boot item, a user or an imported bundle put into the bundle's
 * folders need not be UTF-8. Every operation that writes the bundle whole
 * reaches them by their bytes: none fails over them, a folder that is to be
 * emptied is emptied of them too, and a folder that is kept keeps them byte
 * for byte (in the copy as well, for a clone or an import).
 */
TEST_F(BundleWriterTest, EveryFullSaveReachesNamesThatAreNotUTF8)
{
    // The clone and reclaim cases need these services, built against the fixture's store and
    // logging.
    MachineIdentityService identity;
    const VMCloneService clones(store(), identity, m_logging);
    const DiskImageService disks;
    const VMDiskAnalyticsService analytics(disks, m_logging);
    // What becomes of Bootstrap: a full save keeps it while first boot is on and empties it when it is off.
    enum class Bootstrap { followsFirstBoot, emptied, kept };
    const struct {
        const char *what;
        std::function<VMBundle(VMBundle bundle)> operation;
        // Rows that leave this out keep the default and follow the first-boot flag.
        Bootstrap bootstrap = Bootstrap::followsFirstBoot;
    } cases[] = {
        {"rename",
         [&](VMBundle bundle) {
             bundle.metadata.name += QStringLiteral(" renamed");
             save(bundle);
             return bundle;
         }},
        {"colour tag",
         [&](VMBundle bundle) {
             bundle.metadata.colorTag = VMColorTag::orange;
             save(bundle);
             return bundle;
         }},
        {"settings",
         [&](VMBundle bundle) {
             bundle.metadata.hardwareProfile.cpuCount = 3;
             save(bundle);
             return bundle;
         }},
        {"clone",
         [&](const VMBundle &bundle) {
             return outcomeFromEventLoop([&] { return clones.cloneAsync(bundle, std::nullopt, true, false); }).get();
         }},
        {"import beside the original",
         [&](const VMBundle &bundle) {
             // The copy sits next to the original under root(), named "Beside " plus the VM's name
             // plus ".vm".
             const QString copy = root() + QStringLiteral("/Beside ") + bundle.metadata.name + QStringLiteral(".vm");
             {
                 // Copying happens on the test thread, so it gets its own allowance for the copy's
                 // duration.
                 const GuiThreadDiskAllowance setUp("the test copies the bundle it then imports");
                 SparseCopy::copyTree(bundle.bundleURL, copy);
             }
             // The copy carries the original's identity, so it is registered with takeNewIdentity
             // and sits beside the original.
             return outcomeFromEventLoop([&] { return store().registerExistingBundleAsync(copy, VMStore::IdentityClash::takeNewIdentity); })
                 .get();
         }},
        {"first-boot folder prepared again",
         [&](const VMBundle &bundle) {
             const VMFirstBootService firstBoot(m_logging, ApplicationResources(std::nullopt));
             const GuiThreadDiskAllowance worker("the test prepares the folder as the install's bundle write does on its worker");
             VMBundle prepared = bundle;
             // Only the returned configuration is kept; this row expects Bootstrap to be emptied
             // whatever the first-boot flag was.
             prepared.firstBootConfig = firstBoot.prepareBootstrapFolder(bundle, std::nullopt);
             return prepared;
         },
         Bootstrap::emptied},
        {"logs cleared",
         [&](const VMBundle &bundle) {
             const GuiThreadDiskAllowance worker("the test plants names and reclaims as the reclaim's worker does");
             const QString logs = bundle.layout().logsDirectoryURL();
             RawNames::plant(logs);
             analytics.reclaim(ReclaimAction::clearLogs, bundle);
             // After clearLogs, no planted path may remain anywhere in Logs.
             for (const QByteArray &path : RawNames::tree(logs).keys())
                 EXPECT_FALSE(RawNames::plantedTree().contains(path)) << path.toHex().constData();
             return bundle;
         },
         Bootstrap::kept},
    };
    // The expected tree maps each planted byte path to its content and is taken once for
    // comparison in every round.
    const QMap<QByteArray, QByteArray> planted = RawNames::plantedTree();
    int number = 0;
    for (const auto &testCase : cases) {
        for (const bool firstBoot : {false, true}) {
            SCOPED_TRACE(std::string(testCase.what) + (firstBoot ? " with first boot" : " without first boot"));
            // Each round gets its own bundle: 7 operations times 2 flag values give "Raw 1"
            // through "Raw 14".
            VMBundle bundle = savedBundle(QStringLiteral("Raw %1").arg(++number));
            if (firstBoot) {
                bundle.firstBootConfig = VMFirstBootConfig {true, QStringLiteral("Bootstrap/firstboot.sh"), {}, true, {}};
                // Saving with first boot on writes the manifest before the names are planted.
                save(bundle);
            }
            const QString bootstrap = bundle.layout().bootstrapDirectoryURL();
            RawNames::plant(bootstrap);

            VMBundle result;
            try {
                result = testCase.operation(bundle);
            } catch (const std::exception &error) {
                ADD_FAILURE() << error.what();
                // A failed operation has no result to inspect, so the round stops after recording
                // the failure.
                continue;
            }

            const auto expectPlanted = [&planted](const QString &folder) {
                const QMap<QByteArray, QByteArray> found = RawNames::tree(folder);
                for (const auto &[path, content] : planted.asKeyValueRange())
                    EXPECT_EQ(found.value(path, "missing"), content) << path.toHex().constData();
            };
            // For example, a rename without first boot expects an empty Bootstrap and with it the
            // planted names, while "logs cleared" always keeps them and "prepared again" always
            // empties them.
            const bool kept = testCase.bootstrap == Bootstrap::kept || (testCase.bootstrap == Bootstrap::followsFirstBoot && firstBoot);
            if (kept)
                expectPlanted(result.layout().bootstrapDirectoryURL());
            else
                EXPECT_TRUE(RawNames::tree(result.layout().bootstrapDirectoryURL()).isEmpty());
            // Clone and import produce a different bundle, so the original's Bootstrap is checked
            // too when first boot kept it.
            if (result.bundleURL != bundle.bundleURL && firstBoot)
                expectPlanted(bootstrap); // the original keeps its items
        }
    }
}
