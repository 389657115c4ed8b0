// SPDX-License-Identifier: MIT
#pragma once

#include "DiskSync.h"
#include "FileOperations.h"
#include "PlatformError.h"
#include "WriteSteps.h"

#include <QString>

/// Renaming within one file system, with failures as the host's PlatformError.
namespace ItemRename {

/**
 * Renames the item at `source` (a link as itself) to `destination` in one
 * step. An existing file at `destination` is replaced, and so is an empty
 * folder; callers that must not replace anything test for it first.
 * Returns once the folders are synced, so the rename survives a power cut
 * (the item itself must be synced before). Failures throw PlatformError
 * naming `destination`.
 */
inline void rename(const QString &source, const QString &destination)
{
    WriteSteps::reach(WriteSteps::Step::rename, destination);
    FileOperations::renameItem(source, destination);
    DiskSync::syncParentFolder(destination);
    if (source.left(source.lastIndexOf(QLatin1Char('/'))) != destination.left(destination.lastIndexOf(QLatin1Char('/'))))
        DiskSync::syncParentFolder(source);
}

} // namespace ItemRename
