// SPDX-License-Identifier: MIT
#include "HiddenSiblingName.h"

#include <QFile>

#include <climits>

namespace HiddenSiblingName {

namespace {

    /// The longest a UTF-8 character runs past its first byte.
    constexpr qsizetype longestContinuation = 3;

    bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
    bool isLeadByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0xC0; }

    /// The first `room` bytes of `name`, less a UTF-8 character that the cut would split.
    QByteArray cut(const QByteArray &name, qsizetype room)
    {
        if (name.size() <= room)
            return name;
        // Where the character that holds the first byte left out begins; bytes that are not UTF-8 are cut where they fall.
        qsizetype start = room;
        while (start > 0 && room - start < longestContinuation && isContinuationByte(name.at(start)))
            --start;
        return name.left(start < room && isLeadByte(name.at(start)) ? start : room);
    }

} // namespace

QByteArray of(const QByteArray &name, const QByteArray &suffix)
{
    const qsizetype room = NAME_MAX - 1 - suffix.size();
    return '.' + cut(name, room) + suffix;
}

QString of(const QString &name, const QString &suffix)
{
    return QFile::decodeName(of(QFile::encodeName(name), QFile::encodeName(suffix)));
}

} // namespace HiddenSiblingName
