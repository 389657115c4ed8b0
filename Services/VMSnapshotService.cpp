// SPDX-License-Identifier: MIT
#include "VMSnapshotService.h"

#include "BackgroundWork.h"
#include "ConfinedFolder.h"
#include "ConfirmedBundleFolder.h"
#include "CopyFailureText.h"
#include "DiskSync.h"
#include "ExtendedAttributes.h"
#include "FileDescriptor.h"
#include "FileIdentity.h"
#include "FileMeasurements.h"
#include "FileOperations.h"
#include "GuiThreadDiskCheck.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "ProtectionMirror.h"
#include "SparseCopy.h"
#include "TemporarySiblingFile.h"
#include "VirtualMachineError.h"
#include "WriteSteps.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

using Layout = VMBundle::Layout;

const QString snapshotsName = Layout::snapshotsDirectoryName.toString();
const QString timelineName = Layout::snapshotTimelineRelativePath.mid(Layout::snapshotsDirectoryName.size() + 1).toString();
const QString savedStateName = Layout::savedStateDirectoryName.toString();
const QString stateFileName = Layout::savedStateFileRelativePath.mid(Layout::savedStateDirectoryName.size() + 1).toString();
const QString diskName = Layout::diskImageFileName.toString();

QString snapshotFolderName(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

/// The timeline keeps whole seconds; the record handed back must equal the one read back later.
QDateTime nowInWholeSeconds()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return now.addMSecs(-now.time().msec());
}

/// How a failure names the items of the bundle.
CopyFailureText::Places failurePlaces(const VMBundle &bundle) { return {bundle.metadata.name, bundle.bundleURL, {}}; }

std::optional<VMSnapshot> findSnapshot(const VMSnapshotTimeline &timeline, const QUuid &id)
{
    const auto found = std::find_if(timeline.snapshots.cbegin(), timeline.snapshots.cend(), [&](const VMSnapshot &snapshot) { return snapshot.id == id; });
    if (found == timeline.snapshots.cend())
        return std::nullopt;
    return *found;
}

VMSnapshotTimeline decodeTimeline(const QByteArray &data) { return sharedJSONDecoder().decode<VMSnapshotTimeline>(data); }

QByteArray timelineData(const ConfinedFolder &snapshots)
{
    return snapshots.readFile(timelineName, FileOperations::defaultMaximumReadSize);
}

/// The timeline of the open Snapshots folder; a missing, unreadable or undecodable one reads as empty.
VMSnapshotTimeline readTimelineIn(const ConfinedFolder &snapshots)
{
    try {
        return decodeTimeline(timelineData(snapshots));
    } catch (const std::exception &) {
        return {};
    }
}

/// The folder `name` of `folder` when a real folder is there; none when nothing is, or a link or anything else.
std::optional<ConfinedFolder> realSubfolder(const ConfinedFolder &folder, const QString &name)
{
    try {
        return folder.subfolder(name);
    } catch (const PlatformError &error) {
        if (error.code() == ENOENT || error.code() == ENOTDIR || error.code() == ELOOP)
            return std::nullopt;
        throw;
    }
}

/// The folder `name` of `folder`, made when no real folder is there (a link in its place gives way to one); `made` tells.
ConfinedFolder subfolderMade(const ConfinedFolder &folder, const QString &name, bool &made)
{
    std::optional<ConfinedFolder> existing = realSubfolder(folder, name);
    made = !existing;
    return existing ? std::move(*existing) : folder.createSubfolder(name);
}

/// Takes back the folder `name` that the work made, once it is empty again; one that holds anything stays.
void removeMadeFolder(const ConfinedFolder &folder, const QString &name) noexcept
{
    ::unlinkat(folder.descriptor(), QFile::encodeName(name).constData(), AT_REMOVEDIR);
}

/// A regular file of the bundle, opened for reading without following a link.
struct OpenFile {
    FileDescriptor file;
    struct stat status {
    };
    QString path;
};

/// The regular file `name` of the open folder `folder`; none when nothing has that name.
std::optional<OpenFile> openIfPresent(int folder, const QString &name, const QString &path)
{
    GuiThreadDiskCheck::noteRead("open for reading", path);
    // O_NONBLOCK: a FIFO in the file's place must not hold the work; it is refused below like every other non-file.
    FileDescriptor file(::openat(folder, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid()) {
        if (errno == ENOENT)
            return std::nullopt;
        throw PlatformError::posix(errno, path);
    }
    OpenFile opened{std::move(file), {}, path};
    opened.status = FileOperations::regularFileStatus(opened.file.get(), path);
    return opened;
}

/**
 * The regular file at `relativePath` of the bundle, a path its timeline
 * gives, which may come from anywhere: an absolute path or ".." is refused,
 * and the path is followed folder by folder from the bundle's open folder,
 * never through a link, so that it never leads out of the bundle. A link or
 * anything but a folder on the way refuses the snapshot; none when the file
 * itself is missing.
 */
std::optional<OpenFile> openBundleFile(const ConfinedFolder &bundle, const Layout &layout, const QString &relativePath)
{
    static_cast<void>(layout.urlForRelativePath(relativePath));
    const QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    FileDescriptor held;
    int folder = bundle.descriptor();
    QString path = bundle.path();
    for (qsizetype index = 0; index + 1 < components.size(); ++index) {
        path += QLatin1Char('/') + components[index];
        GuiThreadDiskCheck::noteRead("open", path);
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        FileDescriptor next(::openat(folder, QFile::encodeName(components[index]).constData(), flags));
        if (!next.isValid())
            throw VirtualMachineError::invalidBundle(QStringLiteral("%1 is not a folder of the bundle.").arg(path));
        held = std::move(next);
        folder = held.get();
    }
    return openIfPresent(folder, components.last(), path + QLatin1Char('/') + components.last());
}

/**
 * A sparse copy of an open file into a new hidden file beside `name` in
 * `folder`, whole once this returns: commit() syncs it and gives it its name;
 * unless it did, the hidden file goes with its object.
 */
std::unique_ptr<TemporarySiblingFile> stagedCopy(const OpenFile &source, const ConfinedFolder &folder, const QString &name)
{
    const QString path = folder.pathOf(name);
    WriteSteps::reach(WriteSteps::Step::copy, path);
    auto staged = std::make_unique<TemporarySiblingFile>(folder.descriptor(), QFile::encodeName(name), path, 0600);
    SparseCopy::copyContents(source.file.get(), staged->descriptor(), source.status, source.path, path);
    return staged;
}

FileIdentity identityOf(int descriptor, const QString &path)
{
    struct stat status {
    };
    if (::fstat(descriptor, &status) != 0)
        throw PlatformError::posix(errno, path);
    return FileIdentity::of(status);
}

/// Whether `name` in the open folder is the file `identity`.
bool holds(const ConfinedFolder &folder, const QString &name, const FileIdentity &identity) noexcept
{
    struct stat status {
    };
    return ::fstatat(folder.descriptor(), QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && FileIdentity::of(status) == identity;
}

/// Renames the unreadable `name` of the open folder to "<name>.unreadable-<UTC time>" (numbered when taken); answers the new name.
QString moveAsideIn(const ConfinedFolder &folder, const QString &name)
{
    const QString time = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString stem = name + QStringLiteral(".unreadable-") + time;
    for (int number = 1;; ++number) {
        const QString aside = number == 1 ? stem : stem + QLatin1Char('-') + QString::number(number);
        try {
            folder.renameItem(name, aside, false);
            return aside;
        } catch (const PlatformError &error) {
            if (error.code() != EEXIST) // taken: the next name
                throw;
        }
    }
}

} // namespace

VMSnapshotService::VMSnapshotService(const DiskImageService &diskImageService, const LoggingService &logging)
    : m_diskImageService(diskImageService)
    , m_logging(logging)
{
}

template <typename Work>
auto VMSnapshotService::inOwnFolder(const VMBundle &bundle, Work work)
{
    const ConfinedFolder folder = ConfinedFolder::open(bundle.bundleURL);
    return work(Place{folder, [](const QString &) {}});
}

VMSnapshotService::Place VMSnapshotService::confirmedPlace(const ConfirmedBundleFolder &bundleFolder, const VMBundle &bundle)
{
    return {bundleFolder.folder(), [&bundleFolder, url = bundle.bundleURL, name = bundle.metadata.name](const QString &done) {
                if (done.isEmpty())
                    bundleFolder.confirmStillAt(url, name);
                else
                    bundleFolder.confirmStillAt(url, name, done);
            }};
}

// ---------------------------------------------------------------------------
// Timeline

VMSnapshotTimeline VMSnapshotService::loadTimeline(const VMBundle &bundle) const
{
    try {
        const ConfinedFolder folder = ConfinedFolder::open(bundle.bundleURL);
        if (const std::optional<ConfinedFolder> snapshots = realSubfolder(folder, snapshotsName))
            return readTimelineIn(*snapshots);
    } catch (const std::exception &) {
        // No folder to read: no snapshots.
    }
    return {};
}

void VMSnapshotService::saveTimeline(const VMSnapshotTimeline &timeline, const VMBundle &bundle) const
{
    const ConfinedFolder folder = ConfinedFolder::open(bundle.bundleURL);
    bool made = false;
    writeTimelineIn(subfolderMade(folder, snapshotsName, made), timeline, bundle);
}

void VMSnapshotService::writeTimelineIn(const ConfinedFolder &snapshots, const VMSnapshotTimeline &timeline, const VMBundle &bundle) const
{
    // An unreadable timeline may still be repaired by hand; writing a new one over it would lose every earlier snapshot for good.
    if (snapshots.contains(timelineName)) {
        std::optional<QString> unreadable;
        try {
            decodeTimeline(timelineData(snapshots));
        } catch (const std::exception &error) {
            unreadable = QString::fromUtf8(error.what());
        }
        if (unreadable) {
            const QString aside = moveAsideIn(snapshots, timelineName);
            log(QStringLiteral("Moved the unreadable snapshot timeline aside as %1: %2").arg(aside, *unreadable), bundle);
        }
    }
    snapshots.writeFileAtomically(timelineName, sharedJSONEncoder().encode(timeline));
}

// ---------------------------------------------------------------------------
// Creating

VMSnapshot VMSnapshotService::createIn(const Place &place, const VMBundle &bundle, const QString &name, const QString &notes,
                                       bool isAutoSnapshot) const
{
    bool snapshotsMade = false;
    const ConfinedFolder snapshots = subfolderMade(place.folder, snapshotsName, snapshotsMade);
    const QUuid id = QUuid::createUuid();
    const QString folderName = snapshotFolderName(id);
    const QString folderPath = snapshotsName + QLatin1Char('/') + folderName + QLatin1Char('/');
    std::optional<ConfinedFolder> copies;
    bool named = false;
    try {
        copies.emplace(snapshots.createSubfolder(folderName));
        const std::optional<OpenFile> disk = openIfPresent(place.folder.descriptor(), diskName, place.folder.pathOf(diskName));
        if (!disk)
            throw PlatformError::posix(ENOENT, place.folder.pathOf(diskName));
        stagedCopy(*disk, *copies, diskName)->commit();
        QString stateRelativePath;
        if (const std::optional<ConfinedFolder> savedState = realSubfolder(place.folder, savedStateName)) {
            const std::optional<OpenFile> state = openIfPresent(savedState->descriptor(), stateFileName, savedState->pathOf(stateFileName));
            if (state) {
                stagedCopy(*state, *copies, stateFileName)->commit();
                stateRelativePath = folderPath + stateFileName;
            }
        }

        VMSnapshotTimeline timeline = readTimelineIn(snapshots);
        const VMMetadata &metadata = bundle.metadata;
        const VMSnapshot snapshot{
            id,
            name,
            notes,
            nowInWholeSeconds(),
            timeline.activeSnapshotID,
            metadata.diskSizeBytes,
            metadata.memorySizeBytes,
            metadata.cpuCount,
            metadata.guestOSDisplayName,
            stateRelativePath,
            folderPath + diskName,
            isAutoSnapshot,
        };
        timeline.snapshots.append(snapshot);
        timeline.activeSnapshotID = snapshot.id;
        // Nothing names the copies yet: a folder that has moved meanwhile takes them back, and nothing was written.
        place.confirmStillThere({});
        writeTimelineIn(snapshots, timeline, bundle);
        named = true;
        place.confirmStillThere(QStringLiteral("The snapshot \u201c%1\u201d was taken all the same, in the VM's own folder.").arg(name));
        log(QStringLiteral("Created snapshot '%1' for %2").arg(name, metadata.name), bundle);
        return snapshot;
    } catch (...) {
        if (!named) {
            // Only what this work made goes: its copies (a hidden one goes with its object), its folder, the Snapshots folder.
            if (copies) {
                ::unlinkat(copies->descriptor(), QFile::encodeName(diskName).constData(), 0);
                ::unlinkat(copies->descriptor(), QFile::encodeName(stateFileName).constData(), 0);
            }
            removeMadeFolder(snapshots, folderName);
            if (snapshotsMade)
                removeMadeFolder(place.folder, snapshotsName);
        }
        throw;
    }
}

VMSnapshot VMSnapshotService::createSnapshot(const VMBundle &bundle, const QString &name, const QString &notes, bool isAutoSnapshot) const
{
    try {
        return inOwnFolder(bundle, [&](const Place &place) { return createIn(place, bundle, name, notes, isAutoSnapshot); });
    } catch (const PlatformError &error) {
        throw CopyFailureText::reworded(error, failurePlaces(bundle));
    }
}

VMSnapshot VMSnapshotService::createSnapshot(const VMBundle &bundle, const ConfirmedBundleFolder &bundleFolder, const QString &name,
                                             const QString &notes, bool isAutoSnapshot) const
{
    try {
        return createIn(confirmedPlace(bundleFolder, bundle), bundle, name, notes, isAutoSnapshot);
    } catch (const PlatformError &error) {
        throw CopyFailureText::reworded(error, failurePlaces(bundle));
    }
}

QCoro::Task<VMSnapshot> VMSnapshotService::createSnapshotAsync(VMBundle bundle, QString name, QString notes, bool isAutoSnapshot) const
{
    // The folders, the copies and the timeline are all synced: none of it runs on the caller's thread.
    const QString folder = bundle.bundleURL;
    const auto create = qOverload<const VMBundle &, const QString &, const QString &, bool>(&VMSnapshotService::createSnapshot);
    co_return co_await BackgroundWork::runFor(folder, create, this, std::move(bundle), std::move(name), std::move(notes), isAutoSnapshot);
}

// ---------------------------------------------------------------------------
// Restoring

void VMSnapshotService::restoreIn(const Place &place, const QUuid &snapshotID, const VMBundle &bundle) const
{
    // Replacing the disk or the saved state under a running or suspended machine pairs it with files it did not write.
    // A VM recorded in the error state is refused no more than a stopped one: its last run failed, and a snapshot is
    // what brings it back. Whether a failed machine still runs is for the caller to ask of the machine itself.
    const VMRuntimeState recorded = bundle.metadata.runtimeState;
    if (recorded != VMRuntimeState::stopped && recorded != VMRuntimeState::error)
        throw VirtualMachineError::invalidOperation(QStringLiteral("Stop the virtual machine before restoring a snapshot."));

    const std::optional<ConfinedFolder> snapshots = realSubfolder(place.folder, snapshotsName);
    const VMSnapshotTimeline timeline = snapshots ? readTimelineIn(*snapshots) : VMSnapshotTimeline{};
    const std::optional<VMSnapshot> snapshot = findSnapshot(timeline, snapshotID);
    if (!snapshot)
        throw VirtualMachineError::invalidOperation(QStringLiteral("The selected snapshot could not be found."));
    const Layout layout = bundle.layout();
    const std::optional<OpenFile> disk = openBundleFile(place.folder, layout, snapshot->diskRelativePath);
    const std::optional<OpenFile> state
        = snapshot->stateRelativePath.isEmpty() ? std::nullopt : openBundleFile(place.folder, layout, snapshot->stateRelativePath);
    if (!disk)
        throw VirtualMachineError::missingBundleFile(QStringLiteral("Snapshot disk image is missing."));

    bool savedStateMade = false;
    std::optional<ConfinedFolder> savedState;
    std::unique_ptr<TemporarySiblingFile> stagedState;
    std::unique_ptr<TemporarySiblingFile> stagedDisk;
    std::optional<FileIdentity> restoredDisk;
    bool timelineWritten = false;
    try {
        // Staged first, whole and synced under hidden names: until the folder is confirmed again, nothing of the VM changes.
        if (state) {
            savedState.emplace(subfolderMade(place.folder, savedStateName, savedStateMade));
            stagedState = stagedCopy(*state, *savedState, stateFileName);
            DiskSync::syncDescriptor(stagedState->descriptor(), stagedState->destination());
        } else {
            savedState = realSubfolder(place.folder, savedStateName);
        }
        stagedDisk = stagedCopy(*disk, place.folder, diskName);
        try {
            ExtendedAttributes::setExcludedFromBackup(stagedDisk->descriptor(), stagedDisk->destination());
        } catch (const PlatformError &) {
            // Only backup tools read the flag; the disk is complete without it.
        }
        DiskSync::syncDescriptor(stagedDisk->descriptor(), stagedDisk->destination());
        restoredDisk = identityOf(stagedDisk->descriptor(), stagedDisk->destination());
        place.confirmStillThere({});

        // The timeline says first what will be true; then the old files go, the saved state before the disk it belongs
        // to, so that whatever moment the work stops at, the bundle never pairs a disk with a saved state of another. At
        // worst the VM starts cold.
        VMSnapshotTimeline restored = timeline;
        restored.activeSnapshotID = snapshot->id;
        writeTimelineIn(*snapshots, restored, bundle);
        timelineWritten = true;
        if (savedState && savedState->contains(stateFileName)) {
            savedState->removeItem(stateFileName);
            // Gone for good before the disk it belongs to is replaced, or a power cut could pair it with the restored disk.
            DiskSync::syncDescriptor(savedState->descriptor(), savedState->pathOf(stateFileName));
        }
        stagedDisk->commit();
    } catch (...) {
        // A disk that took its place is the restored one, whatever failed after the rename; else the timeline is put back.
        if (timelineWritten && !(restoredDisk && holds(place.folder, diskName, *restoredDisk))) {
            try {
                snapshots->writeFileAtomically(timelineName, sharedJSONEncoder().encode(timeline));
            } catch (const std::exception &error) {
                log(QStringLiteral("Could not put the snapshot timeline of %1 back after a failed restore: %2")
                        .arg(bundle.metadata.name, QString::fromUtf8(error.what())),
                    bundle);
            }
        }
        stagedState.reset();
        stagedDisk.reset();
        if (savedStateMade)
            removeMadeFolder(place.folder, savedStateName);
        throw;
    }
    if (stagedState) {
        try {
            stagedState->commit();
        } catch (...) {
            // The restored disk stays, without a saved state: the VM starts cold.
            stagedState.reset();
            if (savedStateMade)
                removeMadeFolder(place.folder, savedStateName);
            throw;
        }
    }

    place.confirmStillThere(
        QStringLiteral("The snapshot \u201c%1\u201d was restored all the same, in the VM's own folder.").arg(snapshot->name));
    refreshMirror(bundle);
    log(QStringLiteral("Restored snapshot '%1' for %2").arg(snapshot->name, bundle.metadata.name), bundle);
}

void VMSnapshotService::restoreSnapshot(const QUuid &snapshotID, const VMBundle &bundle) const
{
    try {
        inOwnFolder(bundle, [&](const Place &place) { restoreIn(place, snapshotID, bundle); });
    } catch (const PlatformError &error) {
        throw CopyFailureText::reworded(error, failurePlaces(bundle));
    }
}

void VMSnapshotService::restoreSnapshot(const QUuid &snapshotID, const VMBundle &bundle, const ConfirmedBundleFolder &bundleFolder) const
{
    try {
        restoreIn(confirmedPlace(bundleFolder, bundle), snapshotID, bundle);
    } catch (const PlatformError &error) {
        throw CopyFailureText::reworded(error, failurePlaces(bundle));
    }
}

std::optional<quint64> VMSnapshotService::restoredDiskSize(const QUuid &snapshotID, const VMBundle &bundle,
                                                           const ConfirmedBundleFolder &bundleFolder) const
{
    try {
        const std::optional<ConfinedFolder> snapshots = realSubfolder(bundleFolder.folder(), snapshotsName);
        const std::optional<VMSnapshot> snapshot = snapshots ? findSnapshot(readTimelineIn(*snapshots), snapshotID) : std::nullopt;
        if (!snapshot)
            return std::nullopt;
        const std::optional<OpenFile> disk = openBundleFile(bundleFolder.folder(), bundle.layout(), snapshot->diskRelativePath);
        return disk ? std::optional(quint64(disk->status.st_size)) : std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<> VMSnapshotService::restoreSnapshotAsync(QUuid snapshotID, VMBundle bundle) const
{
    // The checks read the bundle, the copies and the timeline are synced: none of it runs on the caller's thread.
    const QString folder = bundle.bundleURL;
    const auto restore = qOverload<const QUuid &, const VMBundle &>(&VMSnapshotService::restoreSnapshot);
    co_await BackgroundWork::runFor(folder, restore, this, snapshotID, std::move(bundle));
}

// ---------------------------------------------------------------------------
// Deleting and renaming

QCoro::Task<> VMSnapshotService::deleteSnapshotAsync(QUuid snapshotID, VMBundle bundle) const
{
    // The timeline is read and written, the folders removed: none of it runs on the caller's thread.
    const QString folder = bundle.bundleURL;
    const auto remove = qOverload<const QUuid &, const VMBundle &>(&VMSnapshotService::deleteSnapshot);
    co_await BackgroundWork::runFor(folder, remove, this, snapshotID, std::move(bundle));
}

QCoro::Task<> VMSnapshotService::updateSnapshotAsync(QUuid snapshotID, QString name, VMBundle bundle) const
{
    const QString folder = bundle.bundleURL;
    const auto update = qOverload<const QUuid &, const QString &, const VMBundle &>(&VMSnapshotService::updateSnapshot);
    co_await BackgroundWork::runFor(folder, update, this, snapshotID, std::move(name), std::move(bundle));
}

void VMSnapshotService::deleteIn(const Place &place, const QUuid &snapshotID, const VMBundle &bundle) const
{
    // Only entries of the bundle's own Snapshots folder are removed; a link in its place names no snapshot.
    const std::optional<ConfinedFolder> snapshots = realSubfolder(place.folder, snapshotsName);
    if (!snapshots)
        return;
    const VMSnapshotTimeline timeline = readTimelineIn(*snapshots);
    const std::optional<VMSnapshot> snapshot = findSnapshot(timeline, snapshotID);
    if (!snapshot)
        return;

    VMSnapshotTimeline remaining = timeline;
    remaining.removeSnapshot(snapshotID);

    // The descendants leave the timeline with the snapshot, and so do their copies: nothing would name them any more.
    QList<QUuid> removed{snapshotID};
    for (const VMSnapshot &entry : timeline.snapshots) {
        if (!removed.contains(entry.id) && !findSnapshot(remaining, entry.id))
            removed.append(entry.id);
    }
    place.confirmStillThere({});
    // The timeline says first what will be true: a bundle that refuses the write (a folder the user cannot write, say)
    // keeps the snapshot whole and listed. Copies that then cannot go are named by nothing any more.
    writeTimelineIn(*snapshots, remaining, bundle);
    for (const QUuid &id : removed) {
        // A link there is unlinked, never followed.
        if (snapshots->contains(snapshotFolderName(id)))
            snapshots->removeItem(snapshotFolderName(id));
    }
    place.confirmStillThere(
        QStringLiteral("The snapshot \u201c%1\u201d was deleted all the same, from the VM's own folder.").arg(snapshot->name));
    log(QStringLiteral("Deleted snapshot '%1' for %2").arg(snapshot->name, bundle.metadata.name), bundle);
}

void VMSnapshotService::deleteSnapshot(const QUuid &snapshotID, const VMBundle &bundle) const
{
    inOwnFolder(bundle, [&](const Place &place) { deleteIn(place, snapshotID, bundle); });
}

void VMSnapshotService::deleteSnapshot(const QUuid &snapshotID, const VMBundle &bundle, const ConfirmedBundleFolder &bundleFolder) const
{
    deleteIn(confirmedPlace(bundleFolder, bundle), snapshotID, bundle);
}

void VMSnapshotService::updateIn(const Place &place, const QUuid &snapshotID, const QString &name, const VMBundle &bundle) const
{
    const std::optional<ConfinedFolder> snapshots = realSubfolder(place.folder, snapshotsName);
    if (!snapshots)
        return;
    VMSnapshotTimeline timeline = readTimelineIn(*snapshots);
    const auto found = std::find_if(timeline.snapshots.begin(), timeline.snapshots.end(), [&](const VMSnapshot &snapshot) { return snapshot.id == snapshotID; });
    if (found == timeline.snapshots.end())
        return;
    found->name = name;
    place.confirmStillThere({});
    writeTimelineIn(*snapshots, timeline, bundle);
    place.confirmStillThere(QStringLiteral("The snapshot was renamed \u201c%1\u201d all the same, in the VM's own folder.").arg(name));
}

void VMSnapshotService::updateSnapshot(const QUuid &snapshotID, const QString &name, const VMBundle &bundle) const
{
    inOwnFolder(bundle, [&](const Place &place) { updateIn(place, snapshotID, name, bundle); });
}

void VMSnapshotService::updateSnapshot(const QUuid &snapshotID, const QString &name, const VMBundle &bundle,
                                       const ConfirmedBundleFolder &bundleFolder) const
{
    updateIn(confirmedPlace(bundleFolder, bundle), snapshotID, name, bundle);
}

quint64 VMSnapshotService::snapshotsSize(const QString &bundleURL) const
{
    const QString folder = VMBundle::Layout{bundleURL}.snapshotsDirectoryURL();
    return FileOperations::itemExists(folder) ? FileMeasurements::allocatedSizeOfTree(folder) : 0;
}

void VMSnapshotService::refreshMirror(const VMBundle &bundle) const
{
    // The mirror still links the replaced disk; left so, a repair would bring back the disk the restore replaced.
    if (!FileOperations::isFolder(ProtectionMirror::mirrorURL(bundle.bundleURL)))
        return;
    try {
        ProtectionMirror(m_logging).refreshProtection(bundle);
    } catch (const std::exception &error) {
        log(QStringLiteral("Could not refresh the protection of %1 after the restore: %2").arg(bundle.metadata.name, QString::fromUtf8(error.what())),
            bundle);
    }
}

void VMSnapshotService::log(const QString &message, const VMBundle &bundle) const
{
    m_logging.log(message, QStringLiteral("Snapshot"), bundle);
}
