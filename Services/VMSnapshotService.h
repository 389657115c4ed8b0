// SPDX-License-Identifier: MIT
#pragma once

#include "VMBundle.h"
#include "VMSnapshot.h"
#include "VMSnapshotTimeline.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class ConfinedFolder;
class ConfirmedBundleFolder;
class DiskImageService;
class LoggingService;

/**
 * Takes, restores, renames and deletes the snapshots of a VM bundle and
 * keeps their tree in Snapshots/Timeline.json. A snapshot is a sparse copy
 * of the bundle's Disk.img, plus its SavedState/MachineState.bin when there
 * is one, in "Snapshots/<ID>/". The service works on the bundle's files
 * only: it never starts or stops the VM and never writes its metadata.
 *
 * Every operation reads the timeline afresh and writes it back whole. A
 * timeline that cannot be read or decoded reads as empty, and before an
 * operation writes a new one the unreadable file is moved aside as
 * "Timeline.json.unreadable-<UTC time>", never overwritten.
 *
 * Each operation opens the bundle's folder once and reaches every item
 * through it, relative to the open folder and never through a link: a folder
 * swapped or replaced while the work runs receives nothing of this VM. The
 * library's operations hand it the folder their write confirmed
 * (ConfirmedBundleFolder); then the work looks again, before the step that
 * makes its change visible, whether the folder is still where the bundle
 * says, and takes back what it staged when it is not (BundleFolderChanged:
 * nothing was written), and looks once more at its end, telling what it did
 * in the VM's own folder when the folder has moved meanwhile.
 *
 * The synchronous operations block for the length of their copies. The
 * *Async tasks do the same work with the copies on a worker thread and the
 * rest on the caller's thread; the service must outlive them (the
 * application makes it once), and callers must not run two operations on one
 * bundle at a time. Failures are VirtualMachineError or the host's
 * PlatformError; the lines of create, restore and delete go to the bundle's
 * log under "Snapshot".
 *
 * @code
 * const VMSnapshot snapshot = co_await snapshots.createSnapshotAsync(bundle, QStringLiteral("Before upgrade"), notes, false);
 * co_await snapshots.restoreSnapshotAsync(snapshot.id, bundle);
 * @endcode
 */
class VMSnapshotService
{
public:
    /// Where earlier versions staged a restore's files, relative to the bundle: a run that ended may have left them behind.
    static constexpr QStringView stagedDiskName = u".Disk.img.restoring";
    static constexpr QStringView stagedStateRelativePath = u"SavedState/.MachineState.bin.restoring";

    VMSnapshotService(const DiskImageService &diskImageService, const LoggingService &logging);

    // Timeline
    /// The bundle's timeline; a missing, unreadable or undecodable file reads as an empty one. Never fails.
    VMSnapshotTimeline loadTimeline(const VMBundle &bundle) const;
    /// Writes the timeline atomically, creating the Snapshots folder.
    void saveTimeline(const VMSnapshotTimeline &timeline, const VMBundle &bundle) const;

    // Snapshots
    /**
     * Copies the disk (and saved state) into a new snapshot folder, appends
     * the snapshot with the active one as its parent and makes it active.
     * Name and notes are kept as given. Until the timeline names it, the new
     * folder is taken back on any failure, with the Snapshots folder when the
     * work made it.
     */
    VMSnapshot createSnapshot(const VMBundle &bundle, const QString &name, const QString &notes, bool isAutoSnapshot) const;
    /// createSnapshot() in the folder a write of the library confirmed to hold the VM.
    VMSnapshot createSnapshot(const VMBundle &bundle, const ConfirmedBundleFolder &bundleFolder, const QString &name, const QString &notes,
                              bool isAutoSnapshot) const;
    /// createSnapshot() on a worker thread, its folders, copies and timeline included; the service must outlive it.
    QCoro::Task<VMSnapshot> createSnapshotAsync(VMBundle bundle, QString name, QString notes, bool isAutoSnapshot) const;

    /**
     * Puts the snapshot's disk and saved state back in place of the
     * bundle's and makes the snapshot active. Refused unless the VM's
     * stored run state is stopped or error (a failed run); the caller makes
     * sure no machine runs the VM. The new disk (and saved state) are
     * copied beside their places, whole and synced, before anything of the
     * VM changes, so a failed copy leaves the bundle as it was. Then the
     * timeline first names the snapshot as active, and only then does the
     * bundle's saved state go (it belongs to the replaced disk) and the
     * disk take its place; should either fail, the timeline is put back. A
     * restore cut short at any point leaves either the old disk or the new
     * one, each with its own saved state or none. The protection mirror,
     * when there is one, is refreshed to the new disk.
     */
    void restoreSnapshot(const QUuid &snapshotID, const VMBundle &bundle) const;
    /// restoreSnapshot() in the folder a write of the library confirmed to hold the VM.
    void restoreSnapshot(const QUuid &snapshotID, const VMBundle &bundle, const ConfirmedBundleFolder &bundleFolder) const;
    /**
     * The length of the disk a restore of the snapshot would bring, read
     * through the confirmed folder; nothing is written. None when the
     * snapshot or its disk cannot be found there: the restore says why.
     */
    std::optional<quint64> restoredDiskSize(const QUuid &snapshotID, const VMBundle &bundle,
                                            const ConfirmedBundleFolder &bundleFolder) const;
    /// restoreSnapshot() on a worker thread; the service must outlive it.
    QCoro::Task<> restoreSnapshotAsync(QUuid snapshotID, VMBundle bundle) const;

    /**
     * Removes the snapshot and its descendants, folders and entries; an
     * unknown identifier changes nothing. The timeline is written first, so
     * that a bundle that refuses it keeps the snapshot whole and listed.
     */
    void deleteSnapshot(const QUuid &snapshotID, const VMBundle &bundle) const;
    /// deleteSnapshot() in the folder a write of the library confirmed to hold the VM.
    void deleteSnapshot(const QUuid &snapshotID, const VMBundle &bundle, const ConfirmedBundleFolder &bundleFolder) const;
    /// deleteSnapshot() on a worker thread; the service must outlive it.
    QCoro::Task<> deleteSnapshotAsync(QUuid snapshotID, VMBundle bundle) const;

    /// Gives the snapshot a new name, unchanged; an unknown identifier changes nothing. Not logged.
    void updateSnapshot(const QUuid &snapshotID, const QString &name, const VMBundle &bundle) const;
    /// updateSnapshot() in the folder a write of the library confirmed to hold the VM.
    void updateSnapshot(const QUuid &snapshotID, const QString &name, const VMBundle &bundle,
                        const ConfirmedBundleFolder &bundleFolder) const;
    /// updateSnapshot() on a worker thread; the service must outlive it.
    QCoro::Task<> updateSnapshotAsync(QUuid snapshotID, QString name, VMBundle bundle) const;

    /// The bytes the Snapshots folder takes on the host, hidden items left out; 0 when there is none. Never fails.
    quint64 snapshotsSize(const QString &bundleURL) const;

    const DiskImageService &diskImageService() const { return m_diskImageService; }

private:
    /// Where an operation works: the bundle's folder, held open.
    struct Place {
        const ConfinedFolder &folder;
        /**
         * Throws BundleFolderChanged unless the folder is still where the
         * bundle says; `done` tells what the work did in it, and is empty
         * while the work has changed nothing.
         */
        std::function<void(const QString &done)> confirmStillThere;
    };

    /// Runs `work` in the bundle's own folder, opened at its path; nothing is looked at again.
    template <typename Work>
    static auto inOwnFolder(const VMBundle &bundle, Work work);
    static Place confirmedPlace(const ConfirmedBundleFolder &bundleFolder, const VMBundle &bundle);

    VMSnapshot createIn(const Place &place, const VMBundle &bundle, const QString &name, const QString &notes, bool isAutoSnapshot) const;
    void restoreIn(const Place &place, const QUuid &snapshotID, const VMBundle &bundle) const;
    void deleteIn(const Place &place, const QUuid &snapshotID, const VMBundle &bundle) const;
    void updateIn(const Place &place, const QUuid &snapshotID, const QString &name, const VMBundle &bundle) const;

    /// Writes the timeline into the open Snapshots folder, an unreadable one moved aside first.
    void writeTimelineIn(const ConfinedFolder &snapshots, const VMSnapshotTimeline &timeline, const VMBundle &bundle) const;
    void refreshMirror(const VMBundle &bundle) const;
    void log(const QString &message, const VMBundle &bundle) const;

    const DiskImageService &m_diskImageService;
    const LoggingService &m_logging;
};
