// SPDX-License-Identifier: MIT
#include "VMMetadata.h"

#include "RecordTestSupport.h"

#include <QTimeZone>

using namespace RecordTestSupport;

namespace {

// Each key here is removed in turn by EachRequiredKeyIsRequired, and decoding must then fail and
// name it.
const char *const requiredKeys[] = {
    "schemaVersion", "id", "name", "bundleName", "createdAt", "updatedAt", "diskSizeBytes", "memorySizeBytes", "cpuCount",
    "runtimeState", "installState", "hasSavedState", "sharedFolderCount", "firstBootEnabled", "hardwareProfile", "installSource",
};

// A record as an older writer left it: version 1, no network or media settings.
Json storedRecord()
{
    // Several values here disagree with each other: the top-level sizes and CPU count differ from
    // hardwareProfile, hasSavedState is true with no savedState, and sharedFolderCount is
    // negative. The normalize test below corrects them.
    return Json::parse(R"({
        "schemaVersion": 1,
        "id": "6F1C2A4E-0B7D-4C1E-9A55-3D2B1C0E9F88",
        "name": "Build Box",
        "bundleName": "Build Box.vm",
        "createdAt": "2024-01-02T03:04:05Z",
        "updatedAt": "2024-02-03T04:05:06Z",
        "diskSizeBytes": 1,
        "memorySizeBytes": 2,
        "cpuCount": 3,
        "runtimeState": "stopped",
        "installState": "installed",
        "hasSavedState": true,
        "sharedFolderCount": -3,
        "firstBootEnabled": false,
        "hardwareProfile": {"cpuCount": 4, "memorySizeBytes": 8589934592, "diskSizeBytes": 68719476736,
                            "displayWidth": 1920, "displayHeight": 1200, "displayPixelsPerInch": 80},
        "installSource": {"kind": "latestSupportedAutomatic"}
    })");
}

VMMetadata fullRecord()
{
    // Starts from the stored record and sets each optional field, so the round trip below covers
    // every key.
    VMMetadata metadata = decoded<VMMetadata>(storedRecord().dump());
    metadata.guestOSType = VMGuestOSType::linux;
    metadata.guestOSDisplayName = QStringLiteral("Debian 12");
    metadata.guestBuildVersion = QStringLiteral("12.5");
    metadata.networkConfiguration = VMNetworkConfiguration{VMNetworkConfiguration::Mode::bridged, QStringLiteral("eth0"), std::nullopt};
    metadata.mediaConfiguration = VMMediaConfiguration{true, false};
    metadata.installSource = VMInstallSource::localRestoreImage(QUrl::fromLocalFile(QStringLiteral("/images/a.ipsw")));
    // The summary is derived from the source just set, so the two agree.
    metadata.installSourceSummary = metadata.installSource.summary();
    metadata.restoreImageInfo = RestoreImageInfo{QStringLiteral("macOS 14"), QStringLiteral("14.0"), QStringLiteral("23A344"),
                                                 std::nullopt, std::nullopt, RestoreImageInfo::DownloadState::failed};
    metadata.colorTag = VMColorTag::purple;
    metadata.savedState = VMSavedState{QStringLiteral("SavedState/MachineState.bin"),
                                       QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), QTimeZone::utc()), 1024, QStringLiteral("10.0.2"),
                                       VMMachineModel{QStringLiteral("virt-10.0"), QStringLiteral("neoverse-n1")}};
    metadata.machineModel = VMMachineModel{QStringLiteral("virt-10.0"), QStringLiteral("neoverse-n1")};
    return metadata;
}

} // namespace

TEST(VMMetadataTest, DecodesWithoutOptionalsAndAppliesNoDefaults)
{
    const VMMetadata metadata = decoded<VMMetadata>(storedRecord().dump());
    EXPECT_EQ(metadata.schemaVersion, 1);
    // The stored id is upper case; QUuid compares the value, not the text.
    EXPECT_EQ(metadata.id, QUuid(QStringLiteral("6f1c2a4e-0b7d-4c1e-9a55-3d2b1c0e9f88")));
    EXPECT_EQ(metadata.cpuCount, 3);
    // Decoding keeps values as written, even a negative count and a saved-state flag with no saved
    // state behind it.
    EXPECT_EQ(metadata.sharedFolderCount, -3);
    EXPECT_TRUE(metadata.hasSavedState);
    EXPECT_EQ(metadata.guestOSType, std::nullopt);
    EXPECT_EQ(metadata.networkConfiguration, std::nullopt);
    EXPECT_EQ(metadata.mediaConfiguration, std::nullopt);
    EXPECT_EQ(metadata.savedState, std::nullopt);
    EXPECT_EQ(metadata.machineModel, std::nullopt) << "a bundle from before machines were recorded";

    // written is compared with the parsed literal as JSON values, so the order of keys in the
    // literal does not matter.
    Json written = JSONCodec<VMMetadata>::encode(metadata);
    EXPECT_EQ(written, storedRecord()) << "absent optionals are left out, present fields kept as read";
}

TEST(VMMetadataTest, EveryFieldSurvivesTheFile)
{
    const VMMetadata metadata = fullRecord();
    EXPECT_EQ(roundTripped(metadata), metadata);
    // The 16 required keys plus the 10 optionals that fullRecord sets: guest type, display name,
    // build version, network, media, source summary, restore image, color tag, saved state and
    // machine model.
    EXPECT_EQ(JSONCodec<VMMetadata>::encode(metadata).size(), 26u);
}

TEST(VMMetadataTest, EachRequiredKeyIsRequired)
{
    for (const char *key : requiredKeys) {
        Json json = storedRecord();
        // Each pass starts from a fresh copy, so exactly one key is missing.
        json.erase(key);
        try {
            decoded<VMMetadata>(json.dump());
            ADD_FAILURE() << "decoded without " << key;
        } catch (const JSONDecodingError &error) {
            EXPECT_EQ(error.kind(), JSONDecodingError::Kind::keyNotFound) << key;
            // The reason must name the missing key, not just give the kind.
            EXPECT_NE(error.reason().find(key), std::string::npos) << error.what();
        }
    }
}

TEST(VMMetadataTest, ABadNestedValueFailsTheWholeRecord)
{
    // Each case must fail the whole decode: enum values in a different case, a nested object
    // missing a field, a localRestoreImage source with only its kind, a fractional count, a number
    // for a boolean, and a malformed id.
    const struct {
        const char *pointer;
        Json value;
    } cases[] = {
        {"/runtimeState", "Running"},
        {"/installState", "Installing"},
        {"/guestOSType", "Windows"},
        {"/colorTag", "Red"},
        {"/hardwareProfile/displayPixelsPerInch", nullptr}, // removed
        {"/mediaConfiguration", Json{{"isSpeakerEnabled", true}}},
        {"/networkConfiguration", Json{{"mode", "NAT"}}},
        {"/installSource", Json{{"kind", "localRestoreImage"}}},
        {"/cpuCount", 2.5},
        {"/hasSavedState", 1},
        {"/id", "not-a-uuid"},
    };
    for (const auto &row : cases) {
        Json json = storedRecord();
        const Json::json_pointer pointer(row.pointer);
        // A null value marks a removal: the parent pointer finds the enclosing object, and back
        // gives the key to erase.
        if (row.value.is_null())
            json.at(pointer.parent_pointer()).erase(pointer.back());
        else
            json[pointer] = row.value;
        EXPECT_THROW(decoded<VMMetadata>(json.dump()), JSONDecodingError) << row.pointer;
    }
}

TEST(VMMetadataTest, UnknownKeysAreIgnoredAndDropped)
{
    Json json = storedRecord();
    json["futureField"] = Json{{"anything", 1}};
    const VMMetadata metadata = decoded<VMMetadata>(json.dump());
    EXPECT_EQ(metadata, decoded<VMMetadata>(storedRecord().dump()));
    // Unknown keys are not carried through: the re-encoded record drops them.
    EXPECT_FALSE(JSONCodec<VMMetadata>::encode(metadata).contains("futureField"));
}

TEST(VMMetadataTest, NormalizeEstablishesTheInvariants)
{
    VMMetadata metadata = decoded<VMMetadata>(storedRecord().dump());
    // normalize raises the schema to 2 and takes disk, memory and CPU from hardwareProfile. It
    // clears hasSavedState when no saved state is recorded and raises a negative folder count to
    // 0. It fills absent network settings with NAT and absent media settings with microphone off
    // and speaker on.
    metadata.normalize();
    EXPECT_EQ(metadata.schemaVersion, 2);
    EXPECT_EQ(metadata.diskSizeBytes, 68719476736ULL);
    EXPECT_EQ(metadata.memorySizeBytes, 8589934592ULL);
    EXPECT_EQ(metadata.cpuCount, 4);
    EXPECT_FALSE(metadata.hasSavedState) << "no saved state is recorded";
    EXPECT_EQ(metadata.sharedFolderCount, 0);
    EXPECT_EQ(metadata.networkConfiguration, (VMNetworkConfiguration{VMNetworkConfiguration::Mode::nat, std::nullopt, std::nullopt}));
    EXPECT_EQ(metadata.mediaConfiguration, (VMMediaConfiguration{false, true}));

    VMMetadata again = metadata;
    again.normalize();
    // A second call changes nothing.
    EXPECT_EQ(again, metadata);
}

TEST(VMMetadataTest, NormalizeKeepsWhatIsAlreadyValid)
{
    VMMetadata metadata = fullRecord();
    // A contradiction the other way round: the flag says there is no saved state, though one is
    // recorded.
    metadata.hasSavedState = false;
    metadata.sharedFolderCount = 5;
    const VMMetadata before = metadata;
    metadata.normalize();
    EXPECT_TRUE(metadata.hasSavedState) << "a recorded saved state wins";
    EXPECT_EQ(metadata.sharedFolderCount, 5);
    EXPECT_EQ(metadata.networkConfiguration, before.networkConfiguration);
    EXPECT_EQ(metadata.mediaConfiguration, before.mediaConfiguration);
    EXPECT_EQ(metadata.savedState, before.savedState);
    EXPECT_EQ(metadata.installSourceSummary, before.installSourceSummary);
}
