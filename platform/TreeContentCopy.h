// SPDX-License-Identifier: MIT
#pragma once

#include "LeftOutItems.h"

#include <QString>
#include <QtGlobal>

#include <sys/types.h>

#include <cstddef>

/**
 * Copies the content of one open folder into another: the work shared by the
 * tree copies (SparseCopy::copyTree, ConfinedTreeCopy). Every item is
 * reached relative to its open folder by its name's own bytes, without
 * following a link, at any depth and any width with a few descriptors and a
 * few blocks of names (FolderTrail). Files are copied sparse and created
 * under their own names; a file with several hard links is copied once and
 * its other names inside the tree become links to that copy, as `cp -a`
 * does, each only while it is still the file copied (its change time, size
 * and inode generation unchanged): a writer that frees the file and gets
 * its inode number again for another one meanwhile gets a copy of its own.
 * Only a bounded number of linked files is remembered for their later names
 * (defaultLinkedFilesMemory). Folders get their permission bits once full, links are recreated
 * with the same target text, sockets, FIFOs and devices are skipped and
 * counted.
 *
 * Durability costs one wait for the whole copy: nothing is synced item by
 * item, and the file system is synced once at the end (syncfs), except on
 * one whose syncfs does not reach its storage (DiskSync::syncsAsWhole),
 * where each file and folder is synced as it is finished. Once copy()
 * returns, the copy survives a power cut and may be published by a rename.
 * Failures throw PlatformError naming the item; a file being written when
 * the copy failed is removed, what was finished before stays.
 */
namespace TreeContentCopy {

/// What to do with an item of the top source folder whose name the destination holds already.
enum class Existing {
    refused, ///< the copy fails (EEXIST)
    kept, ///< the item stays as it is and the source's is not copied
};

/// What a copy carried and what it left out.
struct Copied {
    /// The bytes of the regular files whose data was copied (a file's other links add nothing).
    quint64 bytes = 0;
    /// The sockets, FIFOs and devices passed over.
    LeftOutItems leftOut;
};

/**
 * The memory that the files with several links whose other names have not
 * come yet take at most, unless told otherwise (about 80,000 files): a guest
 * whose million files each have a name outside the tree leaves a million
 * whose other names never come, and must not cost the host their number.
 */
inline constexpr size_t defaultLinkedFilesMemory = size_t(16) << 20;

/**
 * Copies the content of the open folder `source` into the open folder
 * `destination`, then gives `destination` the permission bits of `mode`.
 * The paths only name items in errors. A file with several links met when
 * the files remembered take `linkedFilesMemory` is not remembered: each of
 * its later names gets a copy of its own, which only a tree holding that
 * many linked files with their other names further on shows.
 */
Copied copy(int source, const QString &sourcePath, int destination, const QString &destinationPath, mode_t mode, Existing existing,
            size_t linkedFilesMemory = defaultLinkedFilesMemory);

} // namespace TreeContentCopy
