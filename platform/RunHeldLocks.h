// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"
#include "FileIdentity.h"

/**
 * The locks (OpenFileLock) this run holds on work that outlasts the call
 * that began it, such as the marker of a folder being filled, each kept for
 * the item it stands for, whatever that item is renamed to meanwhile. The
 * work lets its lock go when it is done; a run that ends, or that begins
 * another (ProcessRun::beginAnotherRun), lets every one go, as the kernel
 * does for a process that ends. Any thread.
 *
 * @code
 * RunHeldLocks::keep(FileIdentity::of(folderStatus), std::move(lockedMarker));
 * ... the work is done ...
 * RunHeldLocks::release(FileIdentity::of(folderStatus));
 * @endcode
 */
namespace RunHeldLocks {

/// Keeps `lock` open for `item`, in place of one kept for it before.
void keep(const FileIdentity &item, FileDescriptor lock);

/// Closes the lock kept for `item`, if any.
void release(const FileIdentity &item);

/// Closes every lock kept.
void releaseAll();

} // namespace RunHeldLocks
