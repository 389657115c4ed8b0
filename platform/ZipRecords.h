// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/types.h>

#include <ctime>
#include <string>

/**
 * The records of a zip archive, as bytes: an entry's local header and its
 * central directory record, and the end records. Every entry says it was
 * made on Unix (its mode in the upper half of the external attributes),
 * carries its times in an extended timestamp (modification, access and
 * change, in seconds from 1970 as 32 unsigned bits) and its owner in an
 * Info-ZIP Unix field; Zip64 fields appear where a size or an offset needs
 * them, and in the local header of every entry of 2 GiB or more, whose
 * compressed size is not known when its header is written.
 */
namespace ZipRecords {

/// What both records of one entry say.
struct Entry {
    /// Bit 11: the name is UTF-8.
    quint16 flags = 0;
    /// 0 stored, 8 deflated.
    quint16 method = 0;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 size = 0;
    quint64 localHeaderOffset = 0;
    mode_t mode = 0;
    std::time_t modified = 0;
    std::time_t accessed = 0;
    std::time_t changed = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

constexpr quint16 utf8NameFlag = 1U << 11;
constexpr quint16 stored = 0;
constexpr quint16 deflated = 8;

/// Whether the local header of an entry of `size` bytes carries a Zip64 field for its sizes.
constexpr bool hasZip64LocalHeader(quint64 size)
{
    return size >= 0x80000000ULL;
}

/// Appends the local header; its length depends only on the name and on hasZip64LocalHeader(entry.size).
void appendLocalHeader(std::string &out, const Entry &entry, const QByteArray &name);
/// Appends the central directory record.
void appendCentralRecord(std::string &out, const Entry &entry, const QByteArray &name);
/// Appends the end records after a central directory of `entries` records and `size` bytes at `offset`, Zip64 ones when needed.
void appendEnd(std::string &out, quint64 entries, quint64 offset, quint64 size);

} // namespace ZipRecords
