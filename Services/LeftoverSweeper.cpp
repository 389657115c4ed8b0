// SPDX-License-Identifier: MIT
#include "LeftoverSweeper.h"

#include "AbandonedMirrors.h"
#include "FileOperations.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "OpenFileLock.h"
#include "OwnTemporaryFiles.h"
#include "ProcessRun.h"
#include "ProtectionMirror.h"
#include "RunLocks.h"
#include "StagingMarker.h"
#include "VMBundle.h"
#include "VMSnapshotTimeline.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <sys/stat.h>

#include <algorithm>
#include <optional>

namespace {

using Layout = VMBundle::Layout;

/// ".<name>.staging-<random>" of a copy, an export or a saved state being made.
const QRegularExpression stagingFolderName(QStringLiteral(R"(^\..+\.staging-[0-9a-f]{1,16}$)"));

std::optional<struct stat> status(const QString &path)
{
    struct stat result {
    };
    if (::lstat(QFile::encodeName(path).constData(), &result) != 0)
        return std::nullopt;
    return result;
}

QString describe(const std::exception &error) { return QString::fromUtf8(error.what()); }

} // namespace

LeftoverSweeper::LeftoverSweeper(const LoggingService &logging, QDateTime cutoff)
    : m_logging(logging)
    , m_cutoff(std::move(cutoff))
{
}

bool LeftoverSweeper::isOldEnough(const QString &path) const
{
    // To the nanosecond the file system keeps: a run killed in the very second this one started left its work before.
    const std::optional<struct stat> found = status(path);
    return found
        && qint64(found->st_mtim.tv_sec) * 1000 + found->st_mtim.tv_nsec / 1'000'000 < m_cutoff.toMSecsSinceEpoch();
}

bool LeftoverSweeper::isLeftByEarlierRun(const QString &name, const QString &path) const
{
    // A name that says which run made it is decided by whether that run still goes on, here or in another instance
    // of the application with a library of its own that lists the same bundle; one without (a fixed name, or one of
    // an earlier version) by when it was last changed.
    if (const std::optional<QByteArray> run = ProcessRun::tagOf(QFile::encodeName(name)))
        return !ProcessRun::isRunning(*run);
    return isOldEnough(path);
}

void LeftoverSweeper::sweepBundle(const QString &bundleURL) const
{
    if (!FileOperations::isFolder(bundleURL))
        return;
    const Layout layout{bundleURL};
    for (const QString &folder : {bundleURL, layout.savedStateDirectoryURL(), layout.snapshotsDirectoryURL(),
                                  layout.urlForRelativePath(Layout::restoreImagesDirectoryName.toString()), layout.bootstrapDirectoryURL()})
        sweepTemporaryFiles(folder, bundleURL);
    sweepStagingFolders(layout.savedStateDirectoryURL());
    sweepOrphanSnapshots(bundleURL);

    const QString mirrorRoot = ProtectionMirror::mirrorRootURL(bundleURL);
    const QString mirror = ProtectionMirror::mirrorURL(bundleURL);
    if (FileOperations::isFolder(mirrorRoot)) {
        sweepTemporaryFiles(mirror, bundleURL);
        sweepTemporaryFiles(mirror + QLatin1Char('/') + Layout::restoreImagesDirectoryName.toString(), bundleURL);
    }
}

void LeftoverSweeper::sweepApplicationFolder(const QString &folder) const
{
    sweepTemporaryFiles(folder, {});
}

void LeftoverSweeper::sweepEndedRuns() const
{
    RunLocks::removeReleased();
}

void LeftoverSweeper::sweepTemporaryFiles(const QString &folder, const QString &logBundleURL) const
{
    if (!FileOperations::isFolder(folder))
        return;
    try {
        for (const QString &name : FileOperations::folderEntries(folder)) {
            const QString path = folder + QLatin1Char('/') + name;
            if (!OwnTemporaryFiles::isTemporaryName(name))
                continue;
            const std::optional<struct stat> found = status(path);
            if (!found || !S_ISREG(found->st_mode) || !isLeftByEarlierRun(name, path))
                continue;
            // Work still writing the file holds its lock, even from a run that this library cannot ask about; the
            // claim keeps such work from taking it until it is gone.
            if (const std::optional<FileDescriptor> claim = OpenFileLock::claimUnlessInUse(path))
                remove(path, logBundleURL);
        }
    } catch (const std::exception &error) {
        m_logging.log(QStringLiteral("Could not look for leftovers in %1: %2").arg(folder, describe(error)), QStringLiteral("Store"), logBundleURL);
    }
}

void LeftoverSweeper::sweepOrphanSnapshots(const QString &bundleURL) const
{
    const Layout layout{bundleURL};
    const QString snapshots = layout.snapshotsDirectoryURL();
    if (!FileOperations::isFolder(snapshots))
        return;
    try {
        const QStringList names = FileOperations::folderEntries(snapshots);
        // A timeline that was set aside as unreadable may still be repaired by hand and name these folders.
        if (std::any_of(names.begin(), names.end(), [](const QString &name) { return name.startsWith(QStringLiteral("Timeline.json.unreadable-")); }))
            return;
        QSet<QString> named;
        const QString timelineURL = layout.snapshotTimelineURL();
        if (FileOperations::itemExists(timelineURL)) {
            const auto timeline = sharedJSONDecoder().decode<VMSnapshotTimeline>(FileOperations::readFile(timelineURL));
            for (const VMSnapshot &snapshot : timeline.snapshots)
                named.insert(snapshot.id.toString(QUuid::WithoutBraces).toUpper());
        }
        for (const QString &name : names) {
            const QUuid id = QUuid::fromString(name);
            if (id.isNull() || id.toString(QUuid::WithoutBraces).toUpper() != name || named.contains(name))
                continue;
            const QString path = snapshots + QLatin1Char('/') + name;
            if (FileOperations::isFolder(path) && isOldEnough(path))
                remove(path, bundleURL);
        }
    } catch (const std::exception &error) {
        // An unreadable timeline names nothing we could check against: nothing is removed.
        m_logging.log(QStringLiteral("Could not look for leftover snapshots: ") + describe(error), QStringLiteral("Store"), bundleURL);
    }
}

void LeftoverSweeper::sweepStagingFolders(const QString &folder) const
{
    if (!FileOperations::isFolder(folder))
        return;
    try {
        for (const QString &name : FileOperations::folderEntries(folder)) {
            const QString path = folder + QLatin1Char('/') + name;
            if (!stagingFolderName.match(name).hasMatch() || !FileOperations::isFolder(path))
                continue;
            // The name alone proves nothing: a user may name a folder anything. Our marker, naming this folder and a
            // process that has ended, does; so does holding nothing but the start of such a marker, made before this
            // run could have begun one of its own.
            if (StagingMarker::marksLeftover(path) || (StagingMarker::isUnfinished(path) && isOldEnough(path)))
                removeStagingFolder(path);
        }
    } catch (const std::exception &error) {
        m_logging.log(QStringLiteral("Could not look for leftovers in %1: %2").arg(folder, describe(error)), QStringLiteral("Store"));
    }
}

void LeftoverSweeper::sweepClaimedMirrors(const QString &folder) const
{
    const QString mirrorRoot = ProtectionMirror::mirrorRootIn(folder);
    if (!FileOperations::isFolder(mirrorRoot))
        return;
    try {
        for (const QString &name : FileOperations::folderEntries(mirrorRoot)) {
            const QString path = mirrorRoot + QLatin1Char('/') + name;
            if (AbandonedMirrors::isClaimedName(name) && FileOperations::isFolder(path) && isLeftByEarlierRun(name, path))
                remove(path, {});
        }
    } catch (const std::exception &error) {
        m_logging.log(QStringLiteral("Could not look for leftovers in %1: %2").arg(mirrorRoot, describe(error)), QStringLiteral("Store"));
    }
}

void LeftoverSweeper::sweepDestination(const QString &folder) const
{
    sweepStagingFolders(folder);
    if (!FileOperations::isFolder(folder))
        return;
    try {
        for (const QString &name : FileOperations::folderEntries(folder)) {
            const QString path = folder + QLatin1Char('/') + name;
            // A backup renamed into place keeps its marker until it is finished; the copy itself is whole.
            if (!name.startsWith(QLatin1Char('.')) && name.endsWith(QStringLiteral(".vm")) && FileOperations::isFolder(path)
                && StagingMarker::marksLeftover(path)) {
                StagingMarker::remove(path);
                m_logging.log(QStringLiteral("Finished %1, put in place by work that was cut short").arg(path), QStringLiteral("Store"));
            }
        }
    } catch (const std::exception &error) {
        m_logging.log(QStringLiteral("Could not look for leftovers in %1: %2").arg(folder, describe(error)), QStringLiteral("Store"));
    }
}

void LeftoverSweeper::removeStagingFolder(const QString &path) const
{
    try {
        StagingMarker::removeMarkedFolder(path);
        m_logging.log(QStringLiteral("Removed %1, left behind by interrupted work").arg(path), QStringLiteral("Store"));
    } catch (const std::exception &error) {
        m_logging.log(QStringLiteral("Could not remove %1, left behind by interrupted work: %2").arg(path, describe(error)), QStringLiteral("Store"));
    }
}

void LeftoverSweeper::remove(const QString &path, const QString &logBundleURL) const
{
    try {
        FileOperations::removeItem(path);
        m_logging.log(QStringLiteral("Removed %1, left behind by interrupted work").arg(path), QStringLiteral("Store"), logBundleURL);
    } catch (const std::exception &error) {
        m_logging.log(QStringLiteral("Could not remove %1, left behind by interrupted work: %2").arg(path, describe(error)), QStringLiteral("Store"),
                      logBundleURL);
    }
}
