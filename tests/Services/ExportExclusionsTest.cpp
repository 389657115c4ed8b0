// SPDX-License-Identifier: MIT
#include "ExportExclusions.h"

#include <gtest/gtest.h>

namespace {

// Only the file type varies between rows, so it sets just the mode (type plus 0755) and leaves
// every other field zero.
struct stat statusOf(mode_t type)
{
    struct stat status {
    };
    status.st_mode = type | 0755;
    return status;
}

} // namespace

// Only an exact lower-case ".ipsw" ending after a non-empty stem counts. Upper case, a further
// suffix, a bare ".ipsw" and a name without a dot do not.
TEST(ExportExclusionsTest, RestoreImagesAreMatchedByTheirExactExtension)
{
    const struct {
        const char *name;
        bool isRestoreImage;
    } table[] = {
        {"image.ipsw", true}, {"UniversalMac_15.0.ipsw", true}, {"image.IPSW", false}, {"image.ipsw.part", false},
        {"RestoreImage.json", false}, {".ipsw", false}, {"ipsw", false}, {"image.", false},
    };
    for (const auto &row : table)
        EXPECT_EQ(ExportExclusions::isRestoreImageFileName(QString::fromUtf8(row.name)), row.isRestoreImage) << row.name;
}

// Each row gives a path relative to the bundle, its file type, and whether it travels with no
// optional parts and with all of them. Only direct children of the optional folders are dropped,
// and a Snapshots symlink or a SavedState file travels regardless.
TEST(ExportExclusionsTest, WhatTravelsInAnArchive)
{
    const struct {
        const char *path;
        mode_t type;
        bool withNothing;
        bool withEverything;
    } table[] = {
        {"Snapshots", S_IFDIR, false, true},
        {"Snapshots", S_IFLNK, true, true},
        // The folders of logs and saved state travel, empty: an import requires them.
        {"Logs", S_IFDIR, true, true},
        {"Logs/duvuzodovevav.log", S_IFREG, false, true},
        {"Logs/older", S_IFDIR, false, true},
        {"SavedState", S_IFDIR, true, true},
        {"SavedState/MachineState.bin", S_IFREG, false, true},
        {"SavedState/Origin.json", S_IFREG, false, true},
        {"SavedState", S_IFREG, true, true},
        {"RestoreImages", S_IFDIR, true, true},
        {"RestoreImages/image.ipsw", S_IFREG, false, true},
        {"RestoreImages/folder.ipsw", S_IFDIR, false, true},
        {"RestoreImages/image.IPSW", S_IFREG, true, true},
        {"RestoreImages/RestoreImage.json", S_IFREG, true, true},
        {"RestoreImages/deeper/image.ipsw", S_IFREG, true, true},
        {"image.ipsw", S_IFREG, true, true},
        {"Bootstrap/Logs", S_IFDIR, true, true},
        {"Bootstrap/Logs/setup.log", S_IFREG, true, true},
        {"Automation/SavedState/state.bin", S_IFREG, true, true},
        {"Disk.img", S_IFREG, true, true},
    };
    // everything turns on all four options, while nothing turns includeSavedState off itself and
    // leaves the other three at their defaults.
    VMExportConfiguration everything;
    everything.includeSnapshots = everything.includeRestoreImages = everything.includeLogs = everything.includeSavedState = true;
    VMExportConfiguration nothing;
    nothing.includeSavedState = false;
    for (const auto &row : table) {
        const QString path = QString::fromUtf8(row.path);
        // A fresh ExportExclusions is built for every call, so no row depends on an earlier one.
        EXPECT_EQ(ExportExclusions(nothing).travelsInArchive(path, statusOf(row.type)), row.withNothing) << row.path;
        EXPECT_EQ(ExportExclusions(everything).travelsInArchive(path, statusOf(row.type)), row.withEverything) << row.path;
    }
}
