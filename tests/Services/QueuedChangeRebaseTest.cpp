// SPDX-License-Identifier: MIT
#include "QueuedChangeRebase.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Builds the bundle as it sits on disk, with its name, bundle name, dates, hardware profile,
// install source and saved state set. Rows that change these fields then start from known values.
// Each call makes a new id, so every row copies one call's result into all four of its bundles to
// keep their ids equal.
VMBundle storedBundle()
{
    VMBundle bundle;
    bundle.bundleURL = QStringLiteral("/library/Original.vm");
    VMMetadata &metadata = bundle.metadata;
    metadata.id = QUuid::createUuid();
    metadata.guestOSType = VMGuestOSType::linux;
    metadata.name = QStringLiteral("Original");
    metadata.bundleName = QStringLiteral("Original.vm");
    metadata.createdAt = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    metadata.updatedAt = metadata.createdAt;
    // The disk size given here differs from the one the nested-record row writes, so that row's
    // earlier change really alters the profile.
    metadata.hardwareProfile = VMHardwareProfile {2, 4'000'000'000ULL, 64'000'000'000ULL, 1920, 1200, 80};
    metadata.installSource = VMInstallSource::latestSupportedAutomatic();
    // A saved state is present so that the row discarding it has something to reset.
    metadata.savedState = VMSavedState {QStringLiteral("SavedState/MachineState.bin"), metadata.createdAt, 4096, std::nullopt, std::nullopt};
    metadata.normalize();
    return bundle;
}

// Static, so every call returns the same folder with the same id. A new createUuid per call would
// make the later and expected bundles of the shared-folder row differ.
const VMSharedFolder &projects()
{
    static const VMSharedFolder folder {
        QUuid::createUuid(), QStringLiteral("Projects"), QUrl::fromLocalFile(QStringLiteral("/home/user/Projects")), false, {}};
    return folder;
}

using Change = std::function<void(VMBundle &)>;

} // namespace

TEST(QueuedChangeRebaseTest, OnlyWhatTheLaterChangeAlteredLandsOnWhatTheDiskHolds)
{
    // In each row, the failed change is applied to a copy of the disk and the later change on top
    // of that. The expected change is applied to the disk alone, because only what the later
    // change altered relative to the failed one may land.
    const struct {
        const char *name;
        /// The earlier change, which failed: the later one was made from it.
        Change failed;
        // Applied to the failed bundle, not to the disk's, as a queued change is built on the one
        // queued before it.
        Change later;
        /// What the disk holds once the later change lands over it.
        Change expected;
    } table[] = {
        {"a colour tag behind a rename", [](VMBundle &b) { b.metadata.name = QStringLiteral("Renamed"); },
            [](VMBundle &b) { b.metadata.colorTag = VMColorTag::green; }, [](VMBundle &b) { b.metadata.colorTag = VMColorTag::green; }},
        {"one field of a nested record behind another of it",
            [](VMBundle &b) { b.metadata.hardwareProfile.diskSizeBytes = 128'000'000'000ULL; },
            [](VMBundle &b) { b.metadata.hardwareProfile.cpuCount = 4; }, [](VMBundle &b) { b.metadata.hardwareProfile.cpuCount = 4; }},
        {"a saved state discarded behind a rename", [](VMBundle &b) { b.metadata.name = QStringLiteral("Renamed"); },
            [](VMBundle &b) { b.metadata.savedState.reset(); }, [](VMBundle &b) { b.metadata.savedState.reset(); }},
        {"a field both changed takes the later value", [](VMBundle &b) { b.metadata.name = QStringLiteral("Renamed"); },
            [](VMBundle &b) { b.metadata.name = QStringLiteral("Renamed again"); },
            [](VMBundle &b) { b.metadata.name = QStringLiteral("Renamed again"); }},
        {"a change undone by the later one keeps the disk's value", [](VMBundle &b) { b.metadata.colorTag = VMColorTag::red; },
            [](VMBundle &b) { b.metadata.colorTag.reset(); }, [](VMBundle &) {}},
        {"a shared folder behind a rename", [](VMBundle &b) { b.metadata.name = QStringLiteral("Renamed"); },
            [](VMBundle &b) { b.sharedFolders = {projects()}; }, [](VMBundle &b) { b.sharedFolders = {projects()}; }},
    };
    // Trace of the first row: the failed change renames to "Renamed" and the later one adds green.
    // The result keeps the disk's name "Original" and gains only green.
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        const VMBundle onDisk = storedBundle();
        VMBundle failed = onDisk;
        row.failed(failed);
        VMBundle later = failed;
        row.later(later);
        VMBundle expected = onDisk;
        row.expected(expected);
        EXPECT_EQ(QueuedChangeRebase::rebased(later, failed, onDisk), expected);
    }
}

// When the change's base equals the disk, there is no difference to drop, so both the new name and
// the orange tag must come through.
TEST(QueuedChangeRebaseTest, AChangeMadeFromWhatTheDiskHoldsIsWrittenAsItIs)
{
    const VMBundle onDisk = storedBundle();
    VMBundle changed = onDisk;
    changed.metadata.name = QStringLiteral("Renamed");
    changed.metadata.colorTag = VMColorTag::orange;
    EXPECT_EQ(QueuedChangeRebase::rebased(changed, onDisk, onDisk), changed);
}
