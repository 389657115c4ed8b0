// SPDX-License-Identifier: MIT
#include "VMMetadata.h"

void VMMetadata::normalize()
{
    // Stamps the current version whatever was read, so a loaded bundle of an older version is
    // written back as version 2.
    schemaVersion = currentSchemaVersion;
    // The top-level figures are only copies; a change made to them alone is overwritten here by
    // the hardware profile's values.
    diskSizeBytes = hardwareProfile.diskSizeBytes;
    memorySizeBytes = hardwareProfile.memorySizeBytes;
    cpuCount = hardwareProfile.cpuCount;
    // Follows savedState regardless of the stored flag, so the two never disagree after this call.
    hasSavedState = savedState.has_value();
    // A negative count becomes 0, e.g. -3 gives 0; zero and positive counts are kept.
    sharedFolderCount = qMax<qint64>(sharedFolderCount, 0);
    // Defaults fill only settings that are absent; a present configuration, however set, is left
    // untouched. Network defaults to NAT with both optional parts unset.
    if (!networkConfiguration)
        networkConfiguration = VMNetworkConfiguration{VMNetworkConfiguration::Mode::nat, std::nullopt, std::nullopt};
    // Absent media settings become microphone off, speaker on.
    if (!mediaConfiguration)
        mediaConfiguration = VMMediaConfiguration{.isMicrophoneEnabled = false, .isSpeakerEnabled = true};
}

// Writes every field, including those normalize() derives; the keys must match from_json's one for
// one, so a renamed field changes both.
void to_json(Json &json, const VMMetadata &metadata)
{
    JSONObjectWriter writer;
    writer.set("schemaVersion", metadata.schemaVersion);
    writer.set("id", metadata.id);
    writer.set("guestOSType", metadata.guestOSType);
    writer.set("name", metadata.name);
    writer.set("bundleName", metadata.bundleName);
    writer.set("createdAt", metadata.createdAt);
    writer.set("updatedAt", metadata.updatedAt);
    writer.set("guestOSDisplayName", metadata.guestOSDisplayName);
    writer.set("guestBuildVersion", metadata.guestBuildVersion);
    writer.set("diskSizeBytes", metadata.diskSizeBytes);
    writer.set("memorySizeBytes", metadata.memorySizeBytes);
    writer.set("cpuCount", metadata.cpuCount);
    writer.set("runtimeState", metadata.runtimeState);
    writer.set("installState", metadata.installState);
    writer.set("hasSavedState", metadata.hasSavedState);
    writer.set("sharedFolderCount", metadata.sharedFolderCount);
    writer.set("firstBootEnabled", metadata.firstBootEnabled);
    writer.set("hardwareProfile", metadata.hardwareProfile);
    writer.set("networkConfiguration", metadata.networkConfiguration);
    writer.set("mediaConfiguration", metadata.mediaConfiguration);
    writer.set("installSource", metadata.installSource);
    writer.set("installSourceSummary", metadata.installSourceSummary);
    writer.set("restoreImageInfo", metadata.restoreImageInfo);
    writer.set("colorTag", metadata.colorTag);
    writer.set("savedState", metadata.savedState);
    writer.set("machineModel", metadata.machineModel);
    json = writer.take();
}

// Fields are taken as stored, with no defaults and no check: the derived figures and hasSavedState
// may disagree with hardwareProfile and savedState until normalize() runs.
void from_json(const Json &json, VMMetadata &metadata)
{
    const JSONObjectReader reader(json);
    metadata.schemaVersion = reader.required<qint64>("schemaVersion");
    metadata.id = reader.required<QUuid>("id");
    // Optional keys here are the ones older bundles may lack; a missing one leaves the field
    // empty.
    metadata.guestOSType = reader.optional<VMGuestOSType>("guestOSType");
    metadata.name = reader.required<QString>("name");
    metadata.bundleName = reader.required<QString>("bundleName");
    metadata.createdAt = reader.required<QDateTime>("createdAt");
    metadata.updatedAt = reader.required<QDateTime>("updatedAt");
    metadata.guestOSDisplayName = reader.optional<QString>("guestOSDisplayName");
    metadata.guestBuildVersion = reader.optional<QString>("guestBuildVersion");
    metadata.diskSizeBytes = reader.required<quint64>("diskSizeBytes");
    metadata.memorySizeBytes = reader.required<quint64>("memorySizeBytes");
    metadata.cpuCount = reader.required<qint64>("cpuCount");
    metadata.runtimeState = reader.required<VMRuntimeState>("runtimeState");
    metadata.installState = reader.required<VMInstallState>("installState");
    // Required even though normalize() recomputes it from savedState.
    metadata.hasSavedState = reader.required<bool>("hasSavedState");
    metadata.sharedFolderCount = reader.required<qint64>("sharedFolderCount");
    metadata.firstBootEnabled = reader.required<bool>("firstBootEnabled");
    metadata.hardwareProfile = reader.required<VMHardwareProfile>("hardwareProfile");
    // Network and media settings may be absent here; normalize() supplies them.
    metadata.networkConfiguration = reader.optional<VMNetworkConfiguration>("networkConfiguration");
    metadata.mediaConfiguration = reader.optional<VMMediaConfiguration>("mediaConfiguration");
    metadata.installSource = reader.required<VMInstallSource>("installSource");
    metadata.installSourceSummary = reader.optional<QString>("installSourceSummary");
    metadata.restoreImageInfo = reader.optional<RestoreImageInfo>("restoreImageInfo");
    metadata.colorTag = reader.optional<VMColorTag>("colorTag");
    metadata.savedState = reader.optional<VMSavedState>("savedState");
    // An absent machine model stays empty until something records one.
    metadata.machineModel = reader.optional<VMMachineModel>("machineModel");
}
