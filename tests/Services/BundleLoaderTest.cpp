// SPDX-License-Identifier: MIT
#include "FileOperations.h"
#include "FromEventLoop.h"
#include "ProtectionMirror.h"
#include "StoreTestFixture.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"

#include <QFileInfo>

#include <sys/stat.h>

#include <functional>

namespace {

// Fixture that writes bundle folders by hand under root() and loads them through the store's
// blocking loadBundle, so each test controls exactly which files and JSON fields the loader finds.
class BundleLoaderTest : public StoreTest
{
protected:
    // Held for the fixture's whole life, so every test here may call the store's blocking load and
    // save directly on the test thread; the string is the reason the allowance records.
    const GuiThreadDiskAllowance m_worker{"the test loads and saves bundles with the store's blocking calls, as its workers do"};

    /// A bundle folder written by hand, as another version of the application would leave it.
    QString handMadeBundle(const QString &name, const Json &metadata)
    {
        // The bundle path is root() plus the name plus ".vm", so "Busy" gives root() + "/Busy.vm".
        const QString url = root() + QLatin1Char('/') + name + QStringLiteral(".vm");
        // mkpath also makes the bundle folder itself, so all four subfolders exist before any file
        // is written; later tests take some away again to see how the loader reports their
        // absence.
        for (const char *folder : {"SavedState", "RestoreImages", "Logs", "Bootstrap"})
            QDir().mkpath(url + QLatin1Char('/') + QLatin1String(folder));
        // The Json is encoded exactly as the test left it, so a field that was changed to an odd
        // value or erased reaches the disk that way.
        write(url + QStringLiteral("/Metadata.json"), sharedJSONEncoder().encodeJson(metadata));
        // An empty list, which is why a load of an untouched hand-made bundle reports a shared
        // folder count of 0, whatever the metadata claims.
        write(url + QStringLiteral("/SharedFolders.json"), "[]");
        return url;
    }

    // Starts from sampleMetadata so every field is valid, then hands back plain Json that a test
    // can edit into shapes the typed struct could not hold, such as a missing key or a future
    // schema version.
    static Json metadataJson(const QString &name)
    {
        return JSONCodec<VMMetadata>::encode(sampleMetadata(name));
    }

    // Every test goes through this one call, so the loader's repairs, refusals and log lines all
    // come from the same entry point.
    VMBundle load(const QString &url) { return store().loadBundle(url, true); }
};

} // namespace

// A bundle stored as running comes back stopped, and the reset is logged exactly once; the idle
// bundle, which needs no reset, gets no log line at all.
TEST_F(BundleLoaderTest, AStoredRunStateIsResetToStoppedAndLoggedOnce)
{
    Json running = metadataJson(QStringLiteral("Busy"));
    running["runtimeState"] = "running";
    const QString busy = handMadeBundle(QStringLiteral("Busy"), running);
    const QString idle = handMadeBundle(QStringLiteral("Idle"), metadataJson(QStringLiteral("Idle")));

    EXPECT_EQ(load(busy).metadata.runtimeState, VMRuntimeState::stopped);
    // A count of exactly 1 fails if the reset were logged by more than one step of the same load.
    EXPECT_EQ(bundleLog(busy).count(QStringLiteral("[Store] Reset transient runtime state for Busy from running to stopped during library load")), 1);
    load(idle);
    EXPECT_TRUE(bundleLog(idle).isEmpty());
}

// Version 3 is refused with a readable description, while version 1 is accepted and returned as
// version 2.
TEST_F(BundleLoaderTest, SchemaVersionsAboveTwoAreRefused)
{
    Json future = metadataJson(QStringLiteral("Future"));
    future["schemaVersion"] = 3;
    const QString url = handMadeBundle(QStringLiteral("Future"), future);
    EXPECT_EQ(thrownVirtualMachineError([&] { load(url); }).errorDescription(),
              QStringLiteral("The VM bundle could not be read: Unsupported schema version 3."));

    Json old = metadataJson(QStringLiteral("Old"));
    old["schemaVersion"] = 1;
    // The old bundle is not refused; it comes back carrying the current version number.
    EXPECT_EQ(load(handMadeBundle(QStringLiteral("Old"), old)).metadata.schemaVersion, 2);
}

TEST_F(BundleLoaderTest, TheGuestKindOfAnOldBundleIsDerivedFromItsFiles)
{
    const struct {
        const char *name;
        QStringList files;
        VMGuestOSType expected;
    } table[] = {
        {"Plain", {}, VMGuestOSType::macOS},
        {"LinuxBoot", {QStringLiteral("LinuxBoot.json")}, VMGuestOSType::linux},
        {"EFIOnly", {QStringLiteral("EFIVariableStore.bin")}, VMGuestOSType::linux},
        {"Both", {QStringLiteral("EFIVariableStore.bin"), QStringLiteral("HardwareModel.bin")}, VMGuestOSType::macOS},
    };
    for (const auto &row : table) {
        Json metadata = metadataJson(QString::fromUtf8(row.name));
        // Without this key the loader has nothing stored to go by, so only the files written below
        // decide the kind.
        metadata.erase("guestOSType");
        const QString url = handMadeBundle(QString::fromUtf8(row.name), metadata);
        for (const QString &file : row.files)
            write(url + QLatin1Char('/') + file, "x");
        // Streaming the row name makes a failure say which table row broke.
        EXPECT_EQ(load(url).metadata.guestOSType, row.expected) << row.name;
    }
}

// The metadata claims a saved state and seven shared folders, but the loader trusts the disk: with
// no MachineState.bin and an empty SharedFolders.json, both claims are dropped.
TEST_F(BundleLoaderTest, SavedStateAndCountsComeFromTheDisk)
{
    Json claims = metadataJson(QStringLiteral("Claims"));
    claims["hasSavedState"] = true;
    claims["savedState"] = {{"relativePath", "SavedState/MachineState.bin"}, {"createdAt", "2026-01-01T00:00:00Z"}};
    claims["sharedFolderCount"] = 7;
    const QString url = handMadeBundle(QStringLiteral("Claims"), claims);
    VMBundle loaded = load(url);
    EXPECT_FALSE(loaded.metadata.hasSavedState);
    EXPECT_FALSE(loaded.metadata.savedState.has_value());
    EXPECT_EQ(loaded.metadata.sharedFolderCount, 0);

    // Once a 4096-byte state file exists, the next load rebuilds the record from it, size
    // included.
    write(url + QStringLiteral("/SavedState/MachineState.bin"), QByteArray(4096, 's'));
    loaded = load(url);
    ASSERT_TRUE(loaded.metadata.savedState.has_value());
    EXPECT_TRUE(loaded.metadata.hasSavedState);
    EXPECT_EQ(loaded.metadata.savedState->relativePath, QStringLiteral("SavedState/MachineState.bin"));
    EXPECT_EQ(loaded.metadata.savedState->fileSizeBytes, 4096U);
    // Only checks that the timestamp is not in the future; its exact value is not asserted.
    EXPECT_LE(loaded.metadata.savedState->createdAt, QDateTime::currentDateTimeUtc());
}

// A broken restore-image record only loses the image information, while a broken shared-folder
// list stops the whole load.
TEST_F(BundleLoaderTest, ACorruptRestoreImageRecordIsToleratedButCorruptSharedFoldersAreNot)
{
    const QString url = handMadeBundle(QStringLiteral("Damaged"), metadataJson(QStringLiteral("Damaged")));
    write(url + QStringLiteral("/RestoreImages/RestoreImage.json"), "{not json");
    EXPECT_FALSE(load(url).metadata.restoreImageInfo.has_value());

    // Valid JSON, but the entry lacks the fields a shared folder needs, so the decoder throws
    // rather than the load skipping it.
    write(url + QStringLiteral("/SharedFolders.json"), "[{\"id\": 1}]");
    EXPECT_THROW(load(url), JSONDecodingError);
}

TEST_F(BundleLoaderTest, EveryStoredJSONFileIsRefusedForItsNestingBeforeAnythingElseLooksAtIt)
{
    // One bracket level past the decoder's limit, opened and then closed, so the input is balanced
    // and fails only on depth.
    const QByteArray tooDeep = QByteArray(JSONDecoder::maximumNestingDepth + 1, '[') + QByteArray(JSONDecoder::maximumNestingDepth + 1, ']');
    // Longer than any VM's list, and past that, nesting no decode accepts: the nesting is what is reported.
    QByteArray longThenDeep = "[";
    // The loop runs from 0 through the cap inclusive, so with a cap of N the list holds N + 1
    // empty objects before the deep array; the expected error is still the nesting one.
    for (qsizetype index = 0; index <= maximumSharedFolderCount; ++index)
        longThenDeep += "{}, ";
    longThenDeep += tooDeep + "]";
    // The 16 MiB run of unclosed brackets shows that refusal comes from depth alone, without
    // reading to the end or matching brackets.
    const struct {
        const char *file;
        QByteArray content;
        bool refused;
    } cases[] = {
        {"Metadata.json", tooDeep, true},
        {"SharedFolders.json", tooDeep, true},
        {"SharedFolders.json", longThenDeep, true},
        {"SharedFolders.json", QByteArray(16 * 1024 * 1024, '['), true},
        {"Bootstrap/manifest.json", tooDeep, true},
        // This record only shows the image: a damaged one never stops the load.
        {"RestoreImages/RestoreImage.json", tooDeep, false},
    };
    for (const auto &testCase : cases) {
        // The trace names the file and the first eight bytes of its content, enough to tell the
        // cases apart when one fails.
        SCOPED_TRACE(std::string(testCase.file) + " " + testCase.content.left(8).toStdString());
        // Every case builds the same bundle afresh and removes it at the end of the round, so
        // damage from one case never reaches the next.
        const QString url = handMadeBundle(QStringLiteral("Deep"), metadataJson(QStringLiteral("Deep")));
        write(url + QLatin1Char('/') + QLatin1String(testCase.file), testCase.content);
        try {
            const VMBundle loaded = load(url);
            EXPECT_FALSE(testCase.refused);
            // In the tolerated case the load succeeds and the damaged record simply leaves no
            // image information.
            EXPECT_FALSE(loaded.metadata.restoreImageInfo.has_value());
        } catch (const JSONDecodingError &error) {
            EXPECT_TRUE(testCase.refused);
            EXPECT_STREQ(error.what(), "The given data was not valid JSON: nested too deeply.");
        } catch (const std::exception &error) {
            // Any other exception fails only this case and lets the loop go on to the rest.
            ADD_FAILURE() << error.what();
        }
        QDir(url).removeRecursively();
    }
}

// Each settings file is replaced in turn by a FIFO, a folder or a huge sparse file; registration
// must refuse it with invalidBundle, name the item and its shape in words rather than by path, and
// register nothing.
TEST_F(BundleLoaderTest, AnOddItemInABundleFromElsewhereIsRefusedAtOnceInWordsThatNameIt)
{
    // An ASSERT inside a lambda returns only from the lambda, but the test is still marked failed
    // if mkfifo returns nonzero.
    const auto fifo = [](const QString &path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); };
    const auto folder = [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside"))); };
    // Far past any cap, and sparse: a read of it would take minutes, a refusal none.
    const auto huge = [](const QString &path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing sets a 10 GiB length (10 × 1024 × 1024 × 1024 bytes) without writing data, so
        // the file is sparse.
        ASSERT_TRUE(file.resize(10LL * 1024 * 1024 * 1024));
    };
    const struct {
        const char *item;
        const char *words;
    } items[] = {
        {"Metadata.json", "the VM's settings file (Metadata.json)"},
        {"SharedFolders.json", "the shared folder settings file (SharedFolders.json)"},
        {"Bootstrap/manifest.json", "the first-boot settings file (Bootstrap/manifest.json)"},
    };
    const struct {
        const char *name;
        std::function<void(const QString &)> make;
        QString shape;
    } shapes[] = {
        {"fifo", fifo, QStringLiteral("is not a regular file")},
        {"folder", folder, QStringLiteral("is a folder, not a file")},
        {"10 GiB sparse file", huge, QStringLiteral("is larger than any the application writes")},
    };
    for (const auto &item : items) {
        for (const auto &shape : shapes) {
            SCOPED_TRACE(std::string(item.item) + " as a " + shape.name);
            // The same path is reused for every combination and wiped first, so each round starts
            // from an empty folder.
            const QString url = outside(QStringLiteral("Elsewhere/Traveller.vm"));
            QDir(url).removeRecursively();
            QDir().mkpath(url + QStringLiteral("/Bootstrap"));
            write(url + QStringLiteral("/Metadata.json"), sharedJSONEncoder().encodeJson(metadataJson(QStringLiteral("Traveller"))));
            write(url + QStringLiteral("/SharedFolders.json"), "[]");
            const QString odd = url + QLatin1Char('/') + QLatin1String(item.item);
            // The regular file is removed first so that mkfifo or mkpath can take its name.
            QFile::remove(odd);
            shape.make(odd);

            // Registration is started from the event loop, and the outcome's get() lets the
            // refusal surface to thrownVirtualMachineError.
            const VirtualMachineError error = thrownVirtualMachineError([&] { outcomeFromEventLoop([&] { return store().registerExistingBundleAsync(url); }).get(); });
            EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::invalidBundle);
            // Curly quotes enclose the bundle's folder name, giving for example "the VM's settings
            // file (Metadata.json) in the bundle “Traveller.vm” is not a regular file".
            const QString expected = QStringLiteral("%1 in the bundle \u201cTraveller.vm\u201d %2").arg(QLatin1String(item.words), shape.shape);
            EXPECT_TRUE(error.detail().startsWith(expected)) << error.detail().toStdString();
            EXPECT_FALSE(error.detail().contains(url)) << "a raw path instead of words";
            // An empty store shows the refusal comes before anything is added to the library.
            EXPECT_TRUE(store().bundles().isEmpty());
        }
    }
}

// Components are reported in a fixed order, not in the order they went missing or were found
// wrong; MachineIdentifier.bin is present and so left out.
TEST_F(BundleLoaderTest, MissingComponentsAreListedInOrder)
{
    Json installed = metadataJson(QStringLiteral("Installed"));
    installed["installState"] = "installed";
    installed["guestOSType"] = "macOS";
    const QString url = handMadeBundle(QStringLiteral("Installed"), installed);
    QDir(url + QStringLiteral("/Logs")).removeRecursively();
    // Logs exists only as a file, and it is still reported as missing.
    write(url + QStringLiteral("/Logs"), "a file where the folder belongs");
    // AuxiliaryStorage is present only as a folder, yet the expected detail still lists it as
    // missing.
    QDir().mkpath(url + QStringLiteral("/AuxiliaryStorage"));
    write(url + QStringLiteral("/MachineIdentifier.bin"), "id");

    EXPECT_EQ(thrownVirtualMachineError([&] { load(url); }).detail(),
              QStringLiteral("Missing required bundle components: Logs, Disk.img, AuxiliaryStorage, HardwareModel.bin"));
}

// When only folders are absent, the message adds how to mend it, with singular or plural wording;
// once the folders are made the load succeeds.
TEST_F(BundleLoaderTest, ABundleThatLacksOnlyFoldersSaysHowToMendIt)
{
    const struct {
        const char *name;
        QStringList absent;
        bool fileInstead;
        const char *detail;
    } table[] = {
        {"Unpacked", {QStringLiteral("Logs")}, false,
         "Missing required bundle components: Logs. An empty folder of that name will do: create it inside \"Unpacked.vm\", then try "
         "again."},
        {"Bare", {QStringLiteral("Logs"), QStringLiteral("SavedState")}, false,
         "Missing required bundle components: SavedState, Logs. Empty folders of those names will do: create them inside \"Bare.vm\", "
         "then try again."},
        // A file where the folder belongs is not mended by making a folder.
        {"Blocked", {QStringLiteral("Logs")}, true, "Missing required bundle components: Logs"},
    };
    // In the "Bare" row Logs is removed before SavedState, yet the expected message names
    // SavedState first, so the order comes from the loader.
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        const QString url = handMadeBundle(QString::fromUtf8(row.name), metadataJson(QString::fromUtf8(row.name)));
        for (const QString &folder : row.absent) {
            QDir(url + QLatin1Char('/') + folder).removeRecursively();
            if (row.fileInstead)
                write(url + QLatin1Char('/') + folder, "a file where the folder belongs");
        }
        const VirtualMachineError error = thrownVirtualMachineError([&] { load(url); });
        EXPECT_EQ(error.errorDescription(), QStringLiteral("The VM bundle could not be read: ") + QString::fromUtf8(row.detail));
        // A file in the folder's place cannot be mended by mkpath, so the row stops after checking
        // the message.
        if (row.fileInstead)
            continue;
        // Doing as told is enough.
        for (const QString &folder : row.absent)
            ASSERT_TRUE(QDir().mkpath(url + QLatin1Char('/') + folder));
        // Making only the named folders is enough for the same bundle to load under its own name.
        EXPECT_EQ(load(url).metadata.name, QString::fromUtf8(row.name));
    }
}

// A bundle saved through the store has a mirror, so a deleted Metadata.json is restored from it
// and the recovery is logged.
TEST_F(BundleLoaderTest, ALostMetadataFileIsRecoveredFromTheMirrorOnce)
{
    const VMBundle saved = savedBundle(QStringLiteral("Guarded"));
    QFile::remove(saved.layout().metadataURL());

    const VMBundle loaded = load(saved.bundleURL);
    EXPECT_EQ(loaded.id(), saved.id());
    EXPECT_TRUE(bundleLog(saved.bundleURL).contains(QStringLiteral("[Store] Recovered protected VM bundle files for Guarded.vm")));

    // Without a mirror there is nothing to recover from.
    QDir(ProtectionMirror::mirrorRootURL(saved.bundleURL)).removeRecursively();
    // With the mirror gone, losing the settings file again ends in missingBundleFile rather than a
    // recovery.
    QFile::remove(saved.layout().metadataURL());
    // The second load shows recovery is not assumed to have happened just because it worked once
    // before.
    EXPECT_TRUE(throwsVirtualMachineError([&] { load(saved.bundleURL); }, VirtualMachineError::Case::missingBundleFile));
}

// Recovery restores only what is missing: the settings file comes back, the bundle's own
// shared-folder list is left as it is, and a disk missing from both places is still reported.
TEST_F(BundleLoaderTest, RecoveryNeverOverwritesAndIsNotRetried)
{
    VMBundle saved = savedBundle(QStringLiteral("Partial"));
    saved.metadata.installState = VMInstallState::installed;
    write(saved.layout().diskImageURL(), "disk");
    // Marking the VM installed makes Disk.img a required component, and saving it through the
    // store also places it in the mirror.
    store().updateBundle(saved);

    // The bundle's own shared-folder list differs from the mirror's and must survive the repair.
    write(saved.layout().sharedFoldersURL(), "[]\n");
    QFile::remove(saved.layout().diskImageURL());
    // With the disk gone from the mirror as well, nothing can supply it, so the load must fail on
    // it.
    QFile::remove(ProtectionMirror::mirrorURL(saved.bundleURL) + QStringLiteral("/Disk.img"));
    QFile::remove(saved.layout().metadataURL());

    EXPECT_EQ(thrownVirtualMachineError([&] { load(saved.bundleURL); }).detail(),
              QStringLiteral("Missing required bundle components: Disk.img"));
    // The settings file restored before the failure stays in place.
    EXPECT_TRUE(QFileInfo(saved.layout().metadataURL()).isFile());
    EXPECT_EQ(read(saved.layout().sharedFoldersURL()), QStringLiteral("[]\n"));
}

// Removing only the bundle's Disk.img leaves the mirror's link, so the load restores it; a
// repaired bundle stored as running still logs its reset once.
TEST_F(BundleLoaderTest, ARepairedRunningBundleReportsItsResetOnce)
{
    VMBundle saved = savedBundle(QStringLiteral("Crashed"));
    saved.metadata.installState = VMInstallState::installed;
    write(saved.layout().diskImageURL(), "disk");
    store().updateBundle(saved);
    Json running = JSONCodec<VMMetadata>::encode(store().bundle(saved.id())->metadata);
    running["runtimeState"] = "running";
    // Writing the running state straight to disk skips the store, which keeps its own copy of the
    // state.
    write(saved.layout().metadataURL(), sharedJSONEncoder().encodeJson(running));
    QFile::remove(saved.layout().diskImageURL());

    EXPECT_EQ(load(saved.bundleURL).metadata.runtimeState, VMRuntimeState::stopped);
    // Exactly one match means the repair and the reset together log the reset only once.
    EXPECT_EQ(bundleLog(saved.bundleURL).count(QStringLiteral("Reset transient runtime state for Crashed from running")), 1);
}
