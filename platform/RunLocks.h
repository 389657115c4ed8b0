// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

/**
 * One small file per run of the application, `Runs/<tag>` in the data
 * folder, that the run keeps locked (an open-file-description lock,
 * F_OFD_SETLK) for as long as it lives. The kernel lets the lock go when the
 * process ends, however it ends, and every process that opens the file sees
 * the lock, whatever network or PID namespace either runs in; an abstract
 * unix socket or a process ID is seen only within one namespace.
 *
 * The file takes its name once it is locked (an unnamed file linked in, or
 * a hidden one renamed or linked), so a file found under a run's tag and not
 * locked belongs to a run that has ended. A file system with none of these
 * ways gets the file made under its name and locked next: removeReleased()
 * claims a file before it takes it away, so such a run makes its file again
 * rather than lose it, and no work carries the tag before take() returns.
 *
 * @code
 * FileDescriptor held = RunLocks::take(tag);   // kept open for the run's whole life
 * ... in another process ...
 * if (RunLocks::stateOf(tag) == RunLocks::State::released) removeWhatItLeft();
 * @endcode
 */
namespace RunLocks {

/// The folder name in the data folder.
inline constexpr char folderName[] = "Runs";

enum class State {
    held,     ///< the run goes on
    released, ///< the run has ended
    missing,  ///< no file names the run: one of a version without these files, one that could not make it, or one whose file went
    unknown,  ///< the file could not be looked at (no descriptor left, no permission)
};

/**
 * Makes and locks the file of the run `tag` (1 to 13 letters and digits);
 * the lock lasts while the returned descriptor, close-on-exec, stays open.
 * An invalid descriptor when no such file could be made or locked (a file
 * system without these locks, a data folder that cannot be written). Never
 * throws.
 */
FileDescriptor take(QByteArrayView tag);

/// What the file of the run `tag` shows. Never throws.
State stateOf(QByteArrayView tag);

/// A call of take() that some file systems lack (O_TMPFILE, renameat2's RENAME_NOREPLACE, hard links).
enum class Call { openUnnamed, renameWithoutReplacing, link };

/**
 * For tests of a data folder on such a file system: take() fails each call
 * for which `refusal` answers an errno, as that file system does; an empty
 * function makes every call again. Not for use while another thread takes
 * a lock.
 */
void setRefusalForTesting(std::function<int(Call)> refusal);

/// Removes the files of runs that have ended, so that they do not pile up one per start. Never throws.
void removeReleased();

} // namespace RunLocks
