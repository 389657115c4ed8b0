// SPDX-License-Identifier: MIT
#include "HiddenSiblingName.h"

#include "FileNameBytes.h"

#include <QFile>

#include <climits>

namespace HiddenSiblingName {

QByteArray of(const QByteArray &name, const QByteArray &suffix)
{
    // The dot takes one byte, so a 9-byte suffix such as ".download" leaves 255 - 1 - 9 = 245
    // bytes for the name.
    const qsizetype room = NAME_MAX - 1 - suffix.size();
    return '.' + FileNameBytes::cut(name, room) + suffix;
}

QString of(const QString &name, const QString &suffix)
{
    // Goes through the encoded bytes so that the limit counts the bytes a file name takes on disk,
    // not UTF-16 units.
    return QFile::decodeName(of(QFile::encodeName(name), QFile::encodeName(suffix)));
}

} // namespace HiddenSiblingName
