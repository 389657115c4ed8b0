// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

/**
 * A file name measured in what reaches the file system: the bytes of
 * QFile::encodeName, where a character outside the basic plane takes 4 and
 * a lone surrogate, written as U+FFFD, takes 3 (QString::toUtf8 counts it
 * as one "?"). The 255 bytes a name may take are bytes of this kind.
 *
 *     FileNameBytes::cut(stem, 160)  // at most 160 bytes on the disk, whole characters
 */
namespace FileNameBytes {

/// The bytes `name` takes on the file system.
qsizetype size(const QString &name);

/// The first `maximumBytes` of `name`, less a UTF-8 character the cut would split; bytes that are not UTF-8 are cut where they fall.
QByteArray cut(const QByteArray &name, qsizetype maximumBytes);
/// The same for a name held as text: what of it fits in `maximumBytes` on the file system.
QString cut(const QString &name, qsizetype maximumBytes);

} // namespace FileNameBytes
