// SPDX-License-Identifier: MIT
#include "BundleDeletion.h"

#include "DiskSync.h"
#include "FileMeasurements.h"
#include "FileOperations.h"
#include "IncompleteRemoval.h"
#include "PlatformError.h"
#include "StagingFolder.h"
#include "StagingMarker.h"
#include "WriteSteps.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace BundleDeletion {

std::optional<QString> setAside(const QString &bundleURL)
{
    if (!FileOperations::itemExists(bundleURL))
        return std::nullopt;
    const QString hidden = StagingFolder::newURL(QFileInfo(bundleURL).path(), QFileInfo(bundleURL).fileName());
    // The marker names the hidden name too: a load tells the folder set aside from a user's, and from the deletion
    // that this very process still carries out.
    StagingMarker::write(bundleURL, {QFileInfo(hidden).fileName()});
    WriteSteps::reach(WriteSteps::Step::rename, hidden);
    try {
        FileOperations::renameItem(bundleURL, hidden, bundleURL);
    } catch (const PlatformError &) {
        try {
            StagingMarker::remove(bundleURL);
        } catch (const std::exception &) {
            // A marker left in a bundle of a process that ended is taken away by the next load.
        }
        throw;
    }
    try {
        DiskSync::syncParentFolder(hidden);
    } catch (...) {
        // Not known to be durable, so not reported: the bundle goes back under its name.
        try {
            FileOperations::renameItem(hidden, bundleURL);
        } catch (const PlatformError &) {
            // The next load finds the folder set aside by its marker.
        }
        throw;
    }
    return hidden;
}

QString Leftover::logLine() const
{
    QString line = QStringLiteral("Could not remove %1, the folder of a deleted VM: %2").arg(folder, reason);
    for (const QString &more : moreReasons)
        line += QStringLiteral("; ") + more;
    if (itemsLeft > quint64(1 + moreReasons.size()))
        line += QStringLiteral("; and %1 more").arg(itemsLeft - quint64(1 + moreReasons.size()));
    return line;
}

namespace {

    /// The place of `path` in `folder`, for a message; empty for the folder itself or a path elsewhere.
    QString placeIn(const QString &folder, const QString &path)
    {
        return path.startsWith(folder + QLatin1Char('/')) ? path.mid(folder.size() + 1) : QString();
    }

    Leftover leftoverOf(const QString &folder, const std::exception &error)
    {
        Leftover leftover;
        leftover.folder = folder;
        leftover.reason = QString::fromUtf8(error.what());
        leftover.bytesLeft = FileMeasurements::allocatedSizeOfTree(folder);
        if (const auto *incomplete = dynamic_cast<const IncompleteRemoval *>(&error)) {
            leftover.itemsLeft = incomplete->itemsLeft();
            leftover.moreReasons = incomplete->firstReasons().mid(1); // for the log; the banner names the first
        }
        if (const auto *platform = dynamic_cast<const PlatformError *>(&error))
            leftover.firstItem = placeIn(folder, platform->path());
        return leftover;
    }

} // namespace

QList<Leftover> remove(const QList<QString> &setAside)
{
    QList<Leftover> leftovers;
    for (const QString &folder : setAside) {
        try {
            StagingFolder::remove(folder);
        } catch (const std::exception &error) {
            leftovers.append(leftoverOf(folder, error));
        }
    }
    return leftovers;
}

} // namespace BundleDeletion
