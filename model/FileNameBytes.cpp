// SPDX-License-Identifier: MIT
#include "FileNameBytes.h"

#include <QFile>

namespace FileNameBytes {

namespace {

    /// The longest a UTF-8 character runs past its first byte.
    constexpr qsizetype longestContinuation = 3;

    bool isContinuationByte(char byte)
    {
        return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
    }
    bool isLeadByte(char byte)
    {
        return (static_cast<unsigned char>(byte) & 0xC0) == 0xC0;
    }

} // namespace

qsizetype size(const QString &name)
{
    return QFile::encodeName(name).size();
}

QByteArray cut(const QByteArray &name, qsizetype maximumBytes)
{
    if (name.size() <= maximumBytes)
        return name;
    // Where the character that holds the first byte left out begins.
    qsizetype start = maximumBytes;
    while (start > 0 && maximumBytes - start < longestContinuation && isContinuationByte(name.at(start)))
        --start;
    return name.left(start < maximumBytes && isLeadByte(name.at(start)) ? start : maximumBytes);
}

QString cut(const QString &name, qsizetype maximumBytes)
{
    const QByteArray bytes = QFile::encodeName(name);
    return bytes.size() <= maximumBytes ? name : QFile::decodeName(cut(bytes, maximumBytes));
}

} // namespace FileNameBytes
