// SPDX-License-Identifier: MIT
#include "VMTemplate.h"

#include "QtPrinters.h"
#include "RecordTestSupport.h"

#include <QSet>
#include <QTimeZone>

using namespace RecordTestSupport;

namespace {

// Binary units: 16 * GiB is 17 179 869 184 bytes.
constexpr quint64 GiB = 1024ULL * 1024 * 1024;

// Index 3 in the fixed order checked below.
const VMTemplate &performanceTemplate(const QList<VMTemplate> &templates)
{
    return templates[3];
}

VMTemplate sampleTemplate()
{
    // Based on the first built-in (Dev Environment on an 8-core, 16 GiB host) and changed to look
    // user-made, with 345 ms in createdAt so the cut fraction can be seen.
    VMTemplate entry = VMTemplate::makeBuiltInTemplates(HostCapacity{8, 16 * GiB})[0];
    entry.isBuiltIn = false;
    entry.installSource = VMInstallSource::localRestoreImage(QUrl::fromLocalFile(QStringLiteral("/images/Universal.ipsw")));
    entry.networkConfiguration = VMNetworkConfiguration{VMNetworkConfiguration::Mode::bridged, QStringLiteral("eth0"), std::nullopt};
    entry.createdAt = QDateTime(QDate(2026, 8, 9), QTime(10, 11, 12, 345), QTimeZone::utc());
    return entry;
}

} // namespace

TEST(VMTemplateTest, BuiltInTemplatesInTheirFixedOrder)
{
    // Lower bound for createdAt: each built-in is stamped when it is made.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QList<VMTemplate> templates = VMTemplate::makeBuiltInTemplates(HostCapacity{8, 16 * GiB});
    // Performance Testing's 12 884 901 888 bytes is 12 GiB, three quarters of this 16 GiB host,
    // with all 8 of its cores.
    const struct {
        const char *name;
        VMTemplateCategory category;
        VMHardwareProfile hardware;
        bool microphone;
        bool speaker;
        const char *icon;
        const char *descriptionStart;
    } expected[] = {
        {"Dev Environment", VMTemplateCategory::development, {6, 16 * GiB, 128 * GiB, 1920, 1200, 80}, false, true, "hammer",
         "Balanced setup for software development"},
        {"CI Runner", VMTemplateCategory::ciRunner, {4, 8 * GiB, 64 * GiB, 1280, 800, 80}, false, false, "gearshape.2",
         "Lean setup optimized for automated builds"},
        {"Clean Install", VMTemplateCategory::cleanInstall, {2, 4 * GiB, 48 * GiB, 1440, 900, 80}, false, true, "sparkles",
         "Minimal install for fresh environments"},
        {"Performance Testing", VMTemplateCategory::performance, {8, 12'884'901'888ULL, 256 * GiB, 2560, 1600, 80}, true, true, "bolt",
         "High-resource setup for performance benchmarks"},
        {"QA Testing", VMTemplateCategory::testing, {4, 8 * GiB, 80 * GiB, 1680, 1050, 80}, true, true, "checkmark.seal",
         "Moderate resources for manual and automated testing"},
    };
    ASSERT_EQ(templates.size(), 5);
    QSet<QUuid> identifiers;
    for (qsizetype index = 0; index < templates.size(); ++index) {
        const VMTemplate &entry = templates[index];
        const auto &row = expected[index];
        EXPECT_EQ(entry.name, QString::fromUtf8(row.name));
        EXPECT_EQ(entry.category, row.category) << row.name;
        EXPECT_EQ(entry.hardwareProfile, row.hardware) << row.name;
        EXPECT_EQ(entry.mediaConfiguration, (VMMediaConfiguration{row.microphone, row.speaker})) << row.name;
        EXPECT_EQ(entry.iconSystemName, QString::fromUtf8(row.icon));
        EXPECT_TRUE(entry.description.startsWith(QString::fromUtf8(row.descriptionStart))) << row.name;
        EXPECT_TRUE(entry.isBuiltIn);
        EXPECT_EQ(entry.installSource, VMInstallSource::latestSupportedAutomatic());
        EXPECT_EQ(entry.networkConfiguration, VMNetworkConfiguration{});
        EXPECT_GE(entry.createdAt, before);
        identifiers.insert(entry.id);
    }
    // Five distinct ids: no two templates from one call share an id.
    EXPECT_EQ(identifiers.size(), 5);
    // Only the QA description is checked in full; the others are checked by their start.
    EXPECT_EQ(templates[4].description,
              QStringLiteral("Moderate resources for manual and automated testing with microphone support for accessibility testing."));
}

TEST(VMTemplateTest, ThePerformanceTemplateFollowsTheHost)
{
    // Each expected row matches min(host cores, 16) CPUs and min(three quarters of host memory, 64
    // GiB). 18 GiB gives 13.5 GiB, 128 GiB and 86 GiB hit the 64 GiB cap, and a 1000-byte host
    // gets 750.
    const struct {
        HostCapacity host;
        qint64 cpus;
        quint64 memory;
    } table[] = {
        {{24, 128 * GiB}, 16, 68'719'476'736ULL},
        {{8, 16 * GiB}, 8, 12'884'901'888ULL},
        {{10, 18 * GiB}, 10, 14'495'514'624ULL},
        {{16, 86 * GiB}, 16, 64 * GiB},
        {{1, 1000}, 1, 750},
    };
    for (const auto &row : table) {
        const VMTemplate performance = performanceTemplate(VMTemplate::makeBuiltInTemplates(row.host));
        EXPECT_EQ(performance.hardwareProfile.cpuCount, row.cpus) << row.host.processorCount;
        EXPECT_EQ(performance.hardwareProfile.memorySizeBytes, row.memory) << row.host.physicalMemoryBytes;
    }
}

TEST(VMTemplateTest, JSONHasElevenRequiredKeysAndCutsTheFraction)
{
    const VMTemplate entry = sampleTemplate();
    const Json json = JSONCodec<VMTemplate>::encode(entry);
    std::string keys;
    for (const auto &item : json.items())
        keys += item.key() + ' ';
    // Eleven keys in sorted order; guestOSType and installSourceSummary are absent because this
    // entry leaves them unset.
    EXPECT_EQ(keys, "category createdAt description hardwareProfile iconSystemName id installSource isBuiltIn mediaConfiguration name "
                    "networkConfiguration ");
    // The category is written in lower case.
    EXPECT_EQ(json.at("category"), "development");

    VMTemplate expected = entry;
    // Encoding drops the milliseconds, so the decoded entry is 345 ms earlier.
    expected.createdAt = expected.createdAt.addMSecs(-345);
    EXPECT_EQ(roundTripped(entry), expected);

    // Each of the eleven keys is required: removing any one fails with keyNotFound.
    for (const auto &item : json.items()) {
        Json missing = json;
        missing.erase(item.key());
        expectDecodingFails<VMTemplate>(missing.dump(), JSONDecodingError::Kind::keyNotFound);
    }
    Json wrongCase = json;
    wrongCase["category"] = "Testing";
    // Category matching is case-sensitive: "Testing" is a string but not a known value, so the
    // data is corrupt, not mistyped.
    expectDecodingFails<VMTemplate>(wrongCase.dump(), JSONDecodingError::Kind::dataCorrupted);
}

TEST(VMTemplateTest, ATemplateOfAVMKeepsItsGuestAndSourceThroughJSON)
{
    VMTemplate entry = sampleTemplate();
    // The milliseconds are cleared first, so the round trip can compare equal.
    entry.createdAt = entry.createdAt.addMSecs(-entry.createdAt.time().msec());
    entry.guestOSType = VMGuestOSType::linux;
    entry.installSourceSummary = QStringLiteral("Local Linux ISO (trixie.iso)");
    const Json json = JSONCodec<VMTemplate>::encode(entry);
    // Once set, the guest type and source summary are written and read back.
    EXPECT_EQ(json.at("guestOSType"), "linux");
    EXPECT_EQ(json.at("installSourceSummary"), "Local Linux ISO (trixie.iso)");
    EXPECT_EQ(roundTripped(entry), entry);
}
