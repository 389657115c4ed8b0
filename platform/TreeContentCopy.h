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
 * (Bounds::linkedFilesMemory). Folders get their permission bits once full, links are recreated
 * with the same target text, sockets, FIFOs and devices are skipped and
 * counted.
 *
 * Durability costs a copy what it wrote, not what others write to the same
 * file system: each file, then each folder once full, is synced on a few
 * workers side by side while the copy goes on (ItemSyncs). A copy of more
 * items than Bounds::itemsSyncedOneByOne syncs its file system once at the
 * end instead (syncfs), which costs less than that many syncs, except on a
 * file system whose syncfs does not reach its storage
 * (DiskSync::syncsAsWhole), where every item is synced. Once copy()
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

/// Whose the copy's permission bits are.
enum class Permissions {
    asSource, ///< each item gets its source's bits
    /**
     * each item gets its source's bits and its owner's write bit: a copy that
     * becomes its maker's own (a VM's backup or clone) can be finished, changed
     * and removed by its owner, also when the source was made read-only
     */
    ownerWritable,
};

/// What a copy carried and what it left out.
struct Copied {
    /// The bytes of the regular files whose data was copied (a file's other links add nothing).
    quint64 bytes = 0;
    /// The sockets, FIFOs and devices passed over.
    LeftOutItems leftOut;
};

/// What a copy takes at most.
struct Bounds {
    /**
     * The memory that the files with several links whose other names have
     * not come yet take (about 80,000 files): a guest whose million files
     * each have a name outside the tree leaves a million whose other names
     * never come, and must not cost the host their number.
     */
    size_t linkedFilesMemory = size_t(16) << 20;
    /**
     * The files and folders synced each; a copy of more syncs its file
     * system as a whole. Syncing 2,000 small items side by side takes about
     * a second on an SSD, several times a syncfs of a quiet file system
     * (copy_sync_bench threshold): the most a copy pays to wait for nobody
     * else's writes, which a syncfs beside a busy writer waits for.
     */
    quint64 itemsSyncedOneByOne = 2000;
};

/**
 * Copies the content of the open folder `source` into the open folder
 * `destination`, then gives `destination` the permission bits of `mode`.
 * The paths only name items in errors. A file with several links met when
 * the files remembered take `bounds.linkedFilesMemory` is not remembered:
 * each of its later names gets a copy of its own, which only a tree
 * holding that many linked files with their other names further on shows.
 */
Copied copy(int source, const QString &sourcePath, int destination, const QString &destinationPath, mode_t mode, Existing existing,
    const Bounds &bounds = {}, Permissions permissions = Permissions::asSource);

} // namespace TreeContentCopy
