// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

/**
 * Waits until what was written is on the disk, so that a power cut cannot
 * take it back: a file's data through fsync, and a folder's entries (items
 * made, renamed or removed in it) through an fsync of the folder. The rule
 * every publishing write follows: sync the data, rename it into place, sync
 * the folder, and only then report success or remove what it replaced.
 * Failures throw a POSIX PlatformError naming the item; a file system that
 * cannot sync a kind of item (EINVAL) has nothing to make durable there.
 * A sync of a large file takes as long as its data takes to reach the disk:
 * callers on the GUI thread sync only small files.
 */
namespace DiskSync {

/// Syncs the data and size of the open file or folder `descriptor`; `path` names it in errors.
void syncDescriptor(int descriptor, const QString &path);

/// Syncs the item at `path`, a file or a folder; a link there is not followed (and needs no sync of its own).
void syncItem(const QString &path);

/// Syncs the entries of the folder that holds `path` (links on the way followed); one the user may write but not read is left as it is.
void syncParentFolder(const QString &path);

/**
 * Whether syncFileSystem() on the open item `descriptor` makes everything
 * written to its file system durable. Not on FUSE: the kernel answers its
 * syncfs without asking the file system's server, which only an fsync of
 * each item reaches.
 */
bool syncsAsWhole(int descriptor);

/**
 * Syncs everything written to the file system that holds the open item
 * `descriptor` (syncfs): data, items made, renamed and removed, in one wait
 * however many items that is. `path` names it in errors.
 */
void syncFileSystem(int descriptor, const QString &path);

/// What a sync reaches: one file or folder, or a whole file system.
enum class Reach { item, fileSystem };

/**
 * A seam for tests that look at what is synced: called before every sync
 * of syncDescriptor() and syncFileSystem(), on whichever thread syncs. Set
 * it before the work starts, not while it runs; an empty one removes it.
 */
void setObserver(std::function<void(Reach reach, const QString &path)> observer);

} // namespace DiskSync
