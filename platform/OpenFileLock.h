// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"

#include <QString>

#include <optional>

/**
 * Whole-file locks of one open file description (F_OFD_SETLK), by which
 * work shows every process that finds its file on the disk that it is still
 * under way, whatever network or PID namespace either runs in, and which the
 * kernel lets go when the work's process ends, however it ends. A lock lasts
 * until the last descriptor of its open file description closes, and
 * conflicts with the locks of every other one, in this process too.
 *
 * @code
 * // the writer, from the moment it made the file until it renamed or removed it:
 * if (OpenFileLock::takeExclusive(file.get()) == OpenFileLock::Outcome::heldElsewhere) ...another name...
 * // one that found the file and would remove it:
 * if (const std::optional<FileDescriptor> claim = OpenFileLock::claimUnlessInUse(path)) remove(path);
 * @endcode
 */
namespace OpenFileLock {

enum class Outcome {
    taken,
    heldElsewhere, ///< another open file description holds a lock that conflicts
    unsupported,   ///< the file system keeps no such locks, or the descriptor cannot take one
};

/// An exclusive lock, for the work that writes the file; `descriptor` must be open for writing. Never throws.
Outcome takeExclusive(int descriptor);

/// A shared lock: taken only while no work holds the file, and keeping work from taking it until let go. Never throws.
Outcome takeShared(int descriptor);

/// Whether another open file description holds a lock on the file; none when that cannot be asked. Never throws.
std::optional<bool> isHeldElsewhere(int descriptor);

/**
 * For one that found the regular file at `path` and would remove it: none
 * when work holds the file's lock; otherwise a descriptor holding a shared
 * lock that keeps work from taking the file until it closes, or an invalid
 * one where the file could not be opened or locked (then only what else is
 * known tells). The path is not followed where it ends in a link. Never throws.
 */
std::optional<FileDescriptor> claimUnlessInUse(const QString &path);

} // namespace OpenFileLock
