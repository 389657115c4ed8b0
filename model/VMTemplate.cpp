// SPDX-License-Identifier: MIT
#include "VMTemplate.h"

#include <algorithm>

namespace {

// 2^30 bytes as an unsigned 64-bit value, so products such as 256 * gibibyte (2^38) are computed
// without overflowing a 32-bit int.
constexpr quint64 gibibyte = 1024ULL * 1024 * 1024;

// One built-in template's fixed data; the char16_t texts become QStrings in makeBuiltInTemplates'
// loop.
struct BuiltIn {
    const char16_t *name;
    const char16_t *description;
    VMTemplateCategory category;
    VMHardwareProfile hardware;
    VMMediaConfiguration media;
};

// Sets only these fields, with the pixel density fixed at 80 for every built-in; other profile
// fields keep their defaults.
VMHardwareProfile hardware(qint64 cpus, quint64 memory, quint64 disk, qint64 width, qint64 height)
{
    VMHardwareProfile profile;
    profile.cpuCount = cpus;
    profile.memorySizeBytes = memory;
    profile.diskSizeBytes = disk;
    profile.displayWidth = width;
    profile.displayHeight = height;
    profile.displayPixelsPerInch = 80;
    return profile;
}

VMMediaConfiguration media(bool microphone, bool speaker)
{
    VMMediaConfiguration configuration;
    configuration.isMicrophoneEnabled = microphone;
    configuration.isSpeakerEnabled = speaker;
    return configuration;
}

} // namespace

// Four templates use fixed figures; only Performance Testing depends on `host`.
QList<VMTemplate> VMTemplate::makeBuiltInTemplates(const HostCapacity &host)
{
    // Capped at 16, e.g. a 24-processor host gives 16 and an 8-processor host gives 8.
    const qint64 performanceCPUs = std::min<qint64>(host.processorCount, 16);
    // Three quarters in floating point, truncated: 18 GiB gives 13.5 GiB, not a whole number of gibibytes.
    const quint64 performanceMemory = std::min<quint64>(quint64(double(host.physicalMemoryBytes) * 0.75), 64 * gibibyte);

    // The array order is the order of the returned list.
    const BuiltIn builtIns[] = {
        {u"Dev Environment",
         u"Balanced setup for software development with generous resources for IDEs, editors, and build tools.",
         VMTemplateCategory::development, hardware(6, 16 * gibibyte, 128 * gibibyte, 1920, 1200), media(false, true)},
        {u"CI Runner", u"Lean setup optimized for automated builds and test suites. Minimal resources, maximum throughput.",
         VMTemplateCategory::ciRunner, hardware(4, 8 * gibibyte, 64 * gibibyte, 1280, 800), media(false, false)},
        {u"Clean Install", u"Minimal install for fresh environments, testing app installations, or reproducing user issues.",
         VMTemplateCategory::cleanInstall, hardware(2, 4 * gibibyte, 48 * gibibyte, 1440, 900), media(false, true)},
        {u"Performance Testing", u"High-resource setup for performance benchmarks, stress testing, and resource-intensive workloads.",
         VMTemplateCategory::performance, hardware(performanceCPUs, performanceMemory, 256 * gibibyte, 2560, 1600), media(true, true)},
        {u"QA Testing", u"Moderate resources for manual and automated testing with microphone support for accessibility testing.",
         VMTemplateCategory::testing, hardware(4, 8 * gibibyte, 80 * gibibyte, 1680, 1050), media(true, true)},
    };

    // One timestamp shared by every template of the call.
    QList<VMTemplate> templates;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const BuiltIn &builtIn : builtIns) {
        VMTemplate entry;
        // A fresh id on each call, so two calls return templates with equal contents but different
        // ids and creation times.
        entry.id = QUuid::createUuid();
        entry.name = QString::fromUtf16(builtIn.name);
        entry.description = QString::fromUtf16(builtIn.description);
        entry.category = builtIn.category;
        entry.hardwareProfile = builtIn.hardware;
        // Every built-in gets the default-constructed network configuration.
        entry.networkConfiguration = VMNetworkConfiguration{};
        entry.mediaConfiguration = builtIn.media;
        // Each built-in installs the latest supported source chosen automatically.
        entry.installSource = VMInstallSource::latestSupportedAutomatic();
        entry.createdAt = now;
        entry.isBuiltIn = true;
        // The icon name is derived from the category, so two templates of one category share an
        // icon.
        entry.iconSystemName = symbolName(builtIn.category);
        templates.append(entry);
    }
    return templates;
}

// Writes every field, the two optional ones last; the keys must match from_json's.
void to_json(Json &json, const VMTemplate &vmTemplate)
{
    JSONObjectWriter writer;
    writer.set("id", vmTemplate.id);
    writer.set("name", vmTemplate.name);
    writer.set("description", vmTemplate.description);
    writer.set("category", vmTemplate.category);
    writer.set("hardwareProfile", vmTemplate.hardwareProfile);
    writer.set("networkConfiguration", vmTemplate.networkConfiguration);
    writer.set("mediaConfiguration", vmTemplate.mediaConfiguration);
    writer.set("installSource", vmTemplate.installSource);
    writer.set("createdAt", vmTemplate.createdAt);
    writer.set("isBuiltIn", vmTemplate.isBuiltIn);
    writer.set("iconSystemName", vmTemplate.iconSystemName);
    writer.set("guestOSType", vmTemplate.guestOSType);
    writer.set("installSourceSummary", vmTemplate.installSourceSummary);
    json = writer.take();
}

// Every key is required except guestOSType and installSourceSummary, so templates stored without
// those still decode with them empty.
void from_json(const Json &json, VMTemplate &vmTemplate)
{
    const JSONObjectReader reader(json);
    vmTemplate.id = reader.required<QUuid>("id");
    vmTemplate.name = reader.required<QString>("name");
    vmTemplate.description = reader.required<QString>("description");
    vmTemplate.category = reader.required<VMTemplateCategory>("category");
    vmTemplate.hardwareProfile = reader.required<VMHardwareProfile>("hardwareProfile");
    vmTemplate.networkConfiguration = reader.required<VMNetworkConfiguration>("networkConfiguration");
    vmTemplate.mediaConfiguration = reader.required<VMMediaConfiguration>("mediaConfiguration");
    vmTemplate.installSource = reader.required<VMInstallSource>("installSource");
    vmTemplate.createdAt = reader.required<QDateTime>("createdAt");
    vmTemplate.isBuiltIn = reader.required<bool>("isBuiltIn");
    vmTemplate.iconSystemName = reader.required<QString>("iconSystemName");
    vmTemplate.guestOSType = reader.optional<VMGuestOSType>("guestOSType");
    vmTemplate.installSourceSummary = reader.optional<QString>("installSourceSummary");
}
