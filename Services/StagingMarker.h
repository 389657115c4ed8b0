// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

/**
 * The file by which a hidden staging folder shows that this application made
 * it, and which run of it did (ProcessRun). Only a folder that holds it,
 * written in that very folder by a run that has ended, counts as left
 * behind: a
 * user's folder that merely looks like a staging folder has none, a marker
 * copied into another folder names a folder other than the one it lies in,
 * and the work of an instance that still runs, on this machine or another
 * one sharing the folder, is never taken for a leftover.
 *
 * The marker is written into the folder before anything is copied into it
 * and stays until the copy is in place and complete, so a copy cut short at
 * any point carries it; removeMarkedFolder() takes it away last of all.
 * Until then the run that wrote it holds a lock on it (RunHeldLocks), which
 * any process that finds the folder sees, even one whose data folder, and
 * so whose view of the runs, is another library's.
 *
 * @code
 * StagingMarker::write(stagedFolder);
 * ... later, when the library loads ...
 * if (StagingMarker::marksLeftover(folder)) StagingMarker::removeMarkedFolder(folder);
 * @endcode
 */
class ConfinedFolder;

namespace StagingMarker {

inline constexpr QStringView fileName = u".DuvuzodOvevavStaging.json";

/// A marker is a few hundred bytes; anything larger is not one.
inline constexpr qint64 maximumSize = 4096;

/**
 * Marks `folder` as being filled by this process; throws PlatformError. The
 * marker names the folder's own name and `laterNames`, the names the folder
 * will be given by a rename, so that it holds wherever the folder is moved
 * within one parent, and nowhere else.
 */
void write(const QString &folder, const QStringList &laterNames = {});
/// write() into a folder opened already, named as its path ends.
void write(const ConfinedFolder &folder, const QStringList &laterNames = {});

/**
 * Whether `folder` holds a readable marker, written for a folder of this
 * name, whose run has ended and holds its lock no longer. Never throws: an
 * unreadable marker, or none, proves nothing.
 *
 * The run is told by its tag (ProcessRun), which every process on the
 * machine can ask about whatever namespaces it runs in; a marker of an
 * earlier version names only a process ID, which is judged as before, and
 * one of another machine is never taken for a leftover.
 *
 * A marker of an earlier version names no folder: it counts only when it
 * was made together with its folder (their birth times within seconds of
 * each other, where the file system keeps them), as every such marker was,
 * so that a marker copied into a user's older folder proves nothing either.
 */
bool marksLeftover(const QString &folder);

/**
 * Whether `folder` holds no more than making a marked folder leaves before
 * its marker is complete, and at least some of it: the marker's temporary
 * file, under the very name our atomic writes give it, of a run that has
 * ended (or of an earlier version, which named no run) and holding the
 * start of a marker, or a marker whose data a power cut lost (empty), each
 * a small regular file. Such a folder holds nobody's data. An empty folder
 * is not one, nor one holding a file of the marker's name with anything
 * else in it, or a look-alike name: nothing there shows that it is ours.
 * Never throws; a folder that cannot be read is not one.
 */
bool isUnfinished(const QString &folder);

/// Removes the marker from `folder` when it is there, without following a link, lets its lock go, and syncs the folder; throws PlatformError.
void remove(const QString &folder);

/**
 * Removes the marked folder with everything in it, its marker after all the
 * rest and just before the folder itself, so that a removal cut short leaves
 * a folder that still shows it is a leftover. Links inside are removed as
 * themselves. Throws PlatformError.
 */
void removeMarkedFolder(const QString &folder);

/// removeMarkedFolder() of the folder `name` inside the open folder `parent`, reached through it without following a link.
void removeMarkedFolderIn(const ConfinedFolder &parent, const QString &name);

/// removeMarkedFolder() where a failure matters less than the one being handled: nothing is thrown, whatever is left keeps its marker.
void removeMarkedFolderQuietly(const QString &folder) noexcept;

} // namespace StagingMarker
