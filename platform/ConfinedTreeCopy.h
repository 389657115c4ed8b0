// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

/**
 * Copies a folder tree into a folder that someone else (a guest) may change
 * while the copy runs. Every item is reached relative to its open folder
 * without following a link, and a folder left for a deeper one is reached
 * again through ".." and checked to be the same (FolderTrail), so a folder
 * swapped for a link or moved during the copy makes the copy fail instead of
 * reading or writing outside the two trees. Any depth is copied, with a
 * bounded number of descriptors and memory whatever its width. Files are
 * copied sparse (clone or data extents), a file's hard links inside the
 * tree stay links to one copy, folders get their permission bits last,
 * links are recreated with the same target text and never followed;
 * sockets, FIFOs and devices are skipped. The copy is synced to the disk
 * as a whole, ready for a rename that publishes it (TreeContentCopy). Failures throw
 * PlatformError naming the item; a failed copy leaves what it made so far
 * for the caller to remove.
 *
 * @code
 * const quint64 bytes = ConfinedTreeCopy::copyTree(QStringLiteral("/home/me/Project"), share, QStringLiteral(".Project.part"));
 * @endcode
 */
namespace ConfinedTreeCopy {

/**
 * Copies the folder `source` (a link there fails with ENOTDIR) as the new folder `name`
 * inside the existing folder `destinationFolder` (a link there fails alike);
 * something already named `name` fails with EEXIST. Answers the number of
 * bytes of the regular files copied, a file with several links once.
 */
quint64 copyTree(const QString &source, const QString &destinationFolder, const QString &name);

/// copyTree() into the open folder `destinationFolder`, whose path `destinationFolderPath` only names items in errors.
quint64 copyTree(const QString &source, int destinationFolder, const QString &destinationFolderPath, const QString &name);

} // namespace ConfinedTreeCopy
