// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

class LoggingService;

/**
 * Removes what interrupted work of the library left behind: the hidden
 * temporary files of atomic writes and copies, the staged files of a
 * snapshot restore, snapshot folders that no timeline entry names, the
 * hidden staging folders of clones, backups, exports and saved states, and
 * the folders of deleted VMs set aside for removal (BundleDeletion). Each
 * of these can hold a whole disk image or a guest's memory.
 *
 * Only items that are provably ours are removed: our own hidden names in our
 * own folders of a bundle (never the guest's Automation folder or a user's
 * file) and staging folders that carry our marker (StagingMarker), found
 * without following a link, and only when a run that has ended left them.
 * What tells is never a time when there is something better: a staging
 * folder by its marker, which names the run that made it (one that still
 * runs, this one or another instance of the application, in whatever
 * network or PID namespace, is never touched), a temporary file or a
 * claimed mirror by whether the run its name carries still runs
 * (ProcessRun): another instance of the application whose library lists the
 * same bundle may be writing it. Work that goes on also holds a lock on its
 * temporary file and on its staging folder's marker (OpenFileLock), which
 * tells even where the run cannot be asked (one with a data folder of its
 * own, in another network namespace): such work is never touched, and a
 * temporary file is claimed before it is removed. A folder named like a staging folder that
 * holds nothing of ours, an empty one included, is never touched. The names of
 * temporary files are those of OwnTemporaryFiles. Only what names no run (a fixed name, a name an
 * earlier version gave, a snapshot folder, a staging folder whose marker
 * was never finished) goes by when it was last changed: before `cutoff`,
 * to the millisecond, the moment from which this process may have work of
 * its own in flight. A staging folder without a marker is removed only when
 * it holds what the making of its marker leaves, and nothing else
 * (StagingMarker::isUnfinished). Staging folders go with their marker last,
 * so a sweep cut short leaves them recognisable to the next one. Every
 * removal gets a log line; a failure is logged and the sweep goes on.
 * Nothing here throws, and it may run on any thread. Each folder is listed
 * once, never walked, unless something in it is removed.
 */
class LeftoverSweeper
{
public:
    LeftoverSweeper(const LoggingService &logging, QDateTime cutoff);

    /// The moment from which this process may have work of its own in flight.
    const QDateTime &cutoff() const { return m_cutoff; }

    /// The leftovers inside the bundle folder and its protection mirror.
    void sweepBundle(const QString &bundleURL) const;
    /// The hidden temporary files that atomic writes of the application's own lists (tracked bundles, recent destinations, templates, CI configurations, private networks) leave in `folder`.
    void sweepApplicationFolder(const QString &folder) const;
    /// The lock files of runs that have ended (RunLocks), one left by every start.
    void sweepEndedRuns() const;
    /// The staging folders of clones, backups and exports in a folder that holds bundles: only those whose StagingMarker names a process that has ended.
    void sweepStagingFolders(const QString &folder) const;
    /// The protection mirrors of gone bundles in the mirror folder beside the bundles of `folder` that a load claimed but did not remove (AbandonedMirrors).
    void sweepClaimedMirrors(const QString &folder) const;
    /**
     * A folder that backups or exports wrote into: its staging folders, and
     * the marker that a backup put in place but cut short before it was
     * finished left in its copy.
     */
    void sweepDestination(const QString &folder) const;

private:
    bool isOldEnough(const QString &path) const;
    /// Whether the temporary item or claimed mirror `name` at `path` was left by a run that has ended rather than made by this one (ProcessRun).
    bool isLeftByEarlierRun(const QString &name, const QString &path) const;
    void sweepTemporaryFiles(const QString &folder, const QString &logBundleURL) const;
    void sweepOrphanSnapshots(const QString &bundleURL) const;
    void remove(const QString &path, const QString &logBundleURL) const;
    void removeStagingFolder(const QString &path) const;

    const LoggingService &m_logging;
    QDateTime m_cutoff;
};
