// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

/**
 * Deletes a bundle folder in two steps, so that a delete is whole the moment
 * it is reported and a power cut or a kill at any point leaves either the
 * bundle as it was or no bundle at all, never one that loads with its disk
 * gone. setAside() marks the folder (StagingMarker) and renames it, in one
 * step, to a hidden staging name beside it (StagingFolder::newURL), syncing
 * the folder that holds it: from then on no load lists it, and any load
 * after this process has ended removes what is left of it
 * (LeftoverSweeper). remove() then removes it, on any thread.
 *
 * @code
 * const std::optional<QString> setAside = BundleDeletion::setAside(bundle.bundleURL);
 * ... take the VM out of the library ...
 * QtConcurrent::run(WorkerPool::instance(), &BundleDeletion::remove, QList<QString>{*setAside});
 * @endcode
 */
namespace BundleDeletion {

/**
 * Moves the bundle folder at `bundleURL` out of sight, durably; where it lies
 * now, or none when nothing is there. Throws PlatformError, and then the
 * folder is where it was, under its name.
 */
std::optional<QString> setAside(const QString &bundleURL);

/// What is left of a folder set aside that could not be removed: everything else in it was removed.
struct Leftover {
    /// Where it lies, under its hidden name.
    QString folder;
    /// The host's reason for the first item that stays, naming it.
    QString reason;
    /// What it still takes on disk.
    quint64 bytesLeft = 0;
    /// The items that could not be removed (a folder that could not be opened counts as one, with what it holds).
    quint64 itemsLeft = 1;
    /// The first of them by its place in the folder ("Automation/foreign"); empty for the folder itself.
    QString firstItem;
    /// The reasons of the next few, for the log.
    QStringList moreReasons;

    /// The line for the log.
    QString logLine() const;
};

/**
 * Removes the folders set aside, each with its contents, its marker last,
 * and syncs the folder that held it. An item that cannot be removed does
 * not stop the removal of the others. Never throws: returns what is left of
 * each folder that could not be removed (it keeps its marker, and the next
 * load after this process has ended tries again).
 */
QList<Leftover> remove(const QList<QString> &setAside);

} // namespace BundleDeletion
