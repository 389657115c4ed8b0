// SPDX-License-Identifier: MIT
#include "CopyFailureText.h"

#include "PlatformError.h"
#include "QtPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Errors met while copying a VM are reworded so that staging and restoring paths give way to the
// real place, and items of the bundle are named in words together with the VM's name.
TEST(CopyFailureTextTest, FailuresNameTheItemOfTheVMInWordsAndNeverAHiddenPlaceOfTheWork)
{
    const QString bundle = QStringLiteral("/library/Dev.vm");
    // Three hundred "d" segments joined by slashes; the text keeps the first two and the last two
    // and summarises the other 300 − 4 = 296 as "(296 levels)".
    const QString deep = QStringList(300, QStringLiteral("d")).join(QLatin1Char('/'));
    // Each row gives the aliases from a hidden working path to the place it stands for, the error
    // code and path, the expected wording, and the path the reworded error must carry.
    const struct {
        const char *what;
        QList<CopyFailureText::Alias> aliases;
        int code;
        QString path;
        QString text;
        QString namedPath;
    } cases[] = {
        {"a clone's staged copy",
         {{QStringLiteral("/library/.Dev Copy.staging-1a2b"), bundle}},
         ENOTDIR,
         QStringLiteral("/library/.Dev Copy.staging-1a2b/SavedState"),
         QStringLiteral("Not a directory: the saved state folder (SavedState) of the VM \"Dev\""),
         bundle + QStringLiteral("/SavedState")},
        {"a backup's staged copy, deep in what the guest wrote",
         {{QStringLiteral("/backups/.Dev.vm.staging-ff"), bundle}},
         EACCES,
         QStringLiteral("/backups/.Dev.vm.staging-ff/Automation/") + deep,
         QStringLiteral("Permission denied: \"Automation/d/d/\u2026(296 levels)\u2026/d/d\" in the shared automation folder of the VM \"Dev\""),
         bundle + QStringLiteral("/Automation/") + deep},
        {"a staging folder that could not be made",
         {},
         EACCES,
         QStringLiteral("/backups/.Dev.vm.staging-ff"),
         QStringLiteral("Permission denied: the folder \"/backups\""),
         QStringLiteral("/backups")},
        {"the copy an export trims",
         {{QStringLiteral("/exports/.Copy.vm.staging-12/Result"), bundle}, {QStringLiteral("/exports/.Copy.vm.staging-12/Replaced"), QStringLiteral("/exports/Copy.vm")}},
         EBUSY,
         QStringLiteral("/exports/.Copy.vm.staging-12/Result/Logs"),
         QStringLiteral("Device or resource busy: the logs folder (Logs) of the VM \"Dev\""),
         bundle + QStringLiteral("/Logs")},
        {"the archive an export writes",
         {{QStringLiteral("/exports/.Copy.vmarchive.staging-12/Result"), QStringLiteral("/exports/Copy.vmarchive")}},
         ENOSPC,
         QStringLiteral("/exports/.Copy.vmarchive.staging-12/Result"),
         QStringLiteral("No space left on device: \"/exports/Copy.vmarchive\""),
         QStringLiteral("/exports/Copy.vmarchive")},
        {"a restored snapshot's disk on its way",
         {{bundle + QStringLiteral("/.Disk.img.restoring"), bundle + QStringLiteral("/Disk.img")}},
         ENOSPC,
         bundle + QStringLiteral("/.Disk.img.restoring"),
         QStringLiteral("No space left on device: the disk image (Disk.img) of the VM \"Dev\""),
         bundle + QStringLiteral("/Disk.img")},
        {"a restored saved state on its way",
         {{bundle + QStringLiteral("/SavedState/.MachineState.bin.restoring"), bundle + QStringLiteral("/SavedState/MachineState.bin")}},
         EIO,
         bundle + QStringLiteral("/SavedState/.MachineState.bin.restoring"),
         QStringLiteral("Input/output error: the saved state (SavedState/MachineState.bin) of the VM \"Dev\""),
         bundle + QStringLiteral("/SavedState/MachineState.bin")},
        {"a snapshot's copy",
         {},
         ENOSPC,
         bundle + QStringLiteral("/Snapshots/6F1C/Disk.img"),
         QStringLiteral("No space left on device: \"Snapshots/6F1C/Disk.img\" in the snapshots folder of the VM \"Dev\""),
         bundle + QStringLiteral("/Snapshots/6F1C/Disk.img")},
        {"an item the layout does not name",
         {},
         EACCES,
         bundle + QStringLiteral("/notes.txt"),
         QStringLiteral("Permission denied: the item \"notes.txt\" of the VM \"Dev\""),
         bundle + QStringLiteral("/notes.txt")},
        {"a place of the user's own",
         {},
         EEXIST,
         QStringLiteral("/backups/Dev.vm"),
         QStringLiteral("File exists: /backups/Dev.vm"),
         QStringLiteral("/backups/Dev.vm")},
    };
    // The rows cover staged copies, a staging folder that could not be made (named by its parent),
    // restoring files, snapshot contents, an unnamed item, and a path outside the bundle that
    // keeps its raw form.
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        // Places holds the VM's name, its bundle path and the row's aliases, which together are
        // all the rewording has to go by.
        const CopyFailureText::Places places{QStringLiteral("Dev"), bundle, row.aliases};
        // The rewording changes the description and path but must keep the original error code.
        const PlatformError reworded = CopyFailureText::reworded(PlatformError::posix(row.code, row.path), places);
        EXPECT_EQ(reworded.description(), row.text);
        EXPECT_EQ(reworded.path(), row.namedPath);
        EXPECT_EQ(reworded.code(), row.code);
        // Whatever the row, no staging name may show through in the text.
        EXPECT_FALSE(reworded.description().contains(QStringLiteral(".staging-")));
        // describe must give the same text as the reworded error's description, so either entry
        // point can be used.
        EXPECT_EQ(CopyFailureText::describe(PlatformError::posix(row.code, row.path), places), row.text);
    }
    // An error that is not a platform error keeps its message unchanged.
    EXPECT_EQ(CopyFailureText::describe(std::runtime_error("Archive compression failed."), {QStringLiteral("Dev"), bundle, {}}),
              QStringLiteral("Archive compression failed."));
}

} // namespace
