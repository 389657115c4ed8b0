// SPDX-License-Identifier: MIT
#include "ZipRecords.h"

#include "ZipEntryLimits.h"

#include <sys/stat.h>

#include <algorithm>

namespace ZipRecords {

namespace {

    // A 32-bit field holds this value when its real value goes in the Zip64 field; over16 plays
    // the same part for the end record's 16-bit counts.
    constexpr quint32 over32 = 0xFFFFFFFFU;
    constexpr quint16 over16 = 0xFFFF;
    // The high byte 3 says Unix and the low byte 20 is version 2.0; Zip64 records need version 45
    // (4.5).
    constexpr quint16 madeOnUnix = 3 << 8 | 20;
    constexpr quint16 plainVersion = 20;
    constexpr quint16 zip64Version = 45;

    // Every field is little-endian, and put32 and put64 are built on put16, low half first.
    void put16(std::string &out, quint32 value)
    {
        out.push_back(char(value & 0xFF));
        out.push_back(char(value >> 8 & 0xFF));
    }

    void put32(std::string &out, quint32 value)
    {
        put16(out, value & 0xFFFF);
        put16(out, value >> 16);
    }

    void put64(std::string &out, quint64 value)
    {
        put32(out, quint32(value & over32));
        put32(out, quint32(value >> 32));
    }

    quint32 clipped(quint64 value)
    {
        // 5 GiB gives 0xFFFFFFFF; exactly 0xFFFFFFFF clips as well, since that value means the
        // real one is in the Zip64 field.
        return value >= over32 ? over32 : quint32(value);
    }

    /// The time and date fields of MS-DOS, in local time as the format has them, within the years 1980 to 2107 they can say.
    void putDosTime(std::string &out, std::time_t time)
    {
        const std::time_t seconds = ZipEntryLimits::storableTime(time);
        struct tm parts {
        };
        // If localtime_r fails, the zeroed parts say 1900, which the floor of 1980 below replaces.
        if (!::localtime_r(&seconds, &parts))
            parts = {};
        int year = parts.tm_year + 1900;
        if (year < 1980)
            parts = {.tm_sec = 0, .tm_min = 0, .tm_hour = 0, .tm_mday = 1, .tm_mon = 0, .tm_year = 80};
        else if (year > 2107)
            parts = {.tm_sec = 58, .tm_min = 59, .tm_hour = 23, .tm_mday = 31, .tm_mon = 11, .tm_year = 207};
        year = parts.tm_year + 1900;
        // Seconds go in 2-second steps: 13:45:31 gives 13 << 11 | 45 << 5 | 15.
        put16(out, quint32(parts.tm_hour << 11 | parts.tm_min << 5 | parts.tm_sec / 2));
        // The year counts from 1980 in the top 7 bits: 5 March 2024 gives 44 << 9 | 3 << 5 | 5.
        put16(out, quint32((year - 1980) << 9 | (parts.tm_mon + 1) << 5 | parts.tm_mday));
    }

    // Each extra field is a 4-byte header (ID and data size) plus its data: 13 bytes of times and
    // 11 of owner.
    constexpr quint16 timestampBytes = 4 + 13;
    constexpr quint16 ownerBytes = 4 + 11;

    void putTimestampAndOwner(std::string &out, const Entry &entry)
    {
        put16(out, 0x5455);
        put16(out, 13);
        out.push_back(char(7)); // modification, access and change times follow
        for (const std::time_t time : {entry.modified, entry.accessed, entry.changed})
            put32(out, quint32(ZipEntryLimits::storableTime(time)));
        put16(out, 0x7875);
        put16(out, 11);
        // Version 1, then a UID and a GID of 4 bytes each, each preceded by its size.
        out.push_back(char(1));
        out.push_back(char(4));
        put32(out, quint32(entry.owner));
        out.push_back(char(4));
        put32(out, quint32(entry.group));
    }

    bool needsZip64(const Entry &entry)
    {
        return entry.size >= over32 || entry.compressedSize >= over32 || entry.localHeaderOffset >= over32;
    }

} // namespace

void appendLocalHeader(std::string &out, const Entry &entry, const QByteArray &name)
{
    // The test looks at the uncompressed size alone, so the header's length is known before the
    // compressed size is; from 2 GiB on both sizes go in a 16-byte Zip64 field and their 32-bit
    // fields say 0xFFFFFFFF.
    const bool zip64 = hasZip64LocalHeader(entry.size);
    put32(out, 0x04034b50);
    put16(out, zip64 ? zip64Version : plainVersion);
    put16(out, entry.flags);
    put16(out, entry.method);
    putDosTime(out, entry.modified);
    put32(out, entry.crc);
    put32(out, zip64 ? over32 : quint32(entry.compressedSize));
    put32(out, zip64 ? over32 : quint32(entry.size));
    put16(out, quint32(name.size()));
    // The extra fields add 20 bytes for Zip64 (4 + 16) when present, then 17 for the times and 15
    // for the owner.
    put16(out, (zip64 ? 4 + 16 : 0) + timestampBytes + ownerBytes);
    out.append(name.constData(), size_t(name.size()));
    if (zip64) {
        put16(out, 0x0001);
        put16(out, 16);
        put64(out, entry.size);
        put64(out, entry.compressedSize);
    }
    putTimestampAndOwner(out, entry);
}

void appendCentralRecord(std::string &out, const Entry &entry, const QByteArray &name)
{
    // Only the fields that do not fit in 32 bits go into the Zip64 field, in this order.
    const bool bigSize = entry.size >= over32;
    const bool bigCompressedSize = entry.compressedSize >= over32;
    const bool bigOffset = entry.localHeaderOffset >= over32;
    // With a size of 5 GiB, a compressed size of 3 GiB and an offset of 6 GiB, two fields are big:
    // 16 bytes, and 20 with the field's header.
    const quint16 zip64Bytes = quint16((bigSize + bigCompressedSize + bigOffset) * 8);
    put32(out, 0x02014b50);
    put16(out, madeOnUnix);
    // 4.5 whenever either record of the entry has a Zip64 field.
    put16(out, needsZip64(entry) || hasZip64LocalHeader(entry.size) ? zip64Version : plainVersion);
    put16(out, entry.flags);
    put16(out, entry.method);
    putDosTime(out, entry.modified);
    put32(out, entry.crc);
    put32(out, clipped(entry.compressedSize));
    put32(out, clipped(entry.size));
    put16(out, quint32(name.size()));
    put16(out, (zip64Bytes > 0 ? 4 + zip64Bytes : 0) + timestampBytes + ownerBytes);
    put16(out, 0); // comment
    put16(out, 0); // disk
    put16(out, 0); // internal attributes
    // The Unix mode goes in the upper 16 bits of the external attributes; the lower 16 stay 0.
    put32(out, quint32(entry.mode) << 16);
    put32(out, clipped(entry.localHeaderOffset));
    out.append(name.constData(), size_t(name.size()));
    if (zip64Bytes > 0) {
        put16(out, 0x0001);
        put16(out, zip64Bytes);
        if (bigSize)
            put64(out, entry.size);
        if (bigCompressedSize)
            put64(out, entry.compressedSize);
        if (bigOffset)
            put64(out, entry.localHeaderOffset);
    }
    putTimestampAndOwner(out, entry);
}

void appendEnd(std::string &out, quint64 entries, quint64 offset, quint64 size)
{
    // Zip64 end records are written as soon as any value would reach its field's maximum, with the
    // true values kept here.
    if (entries >= over16 || offset >= over32 || size >= over32) {
        // The Zip64 end record starts right after the central directory; the locator that follows
        // gives its offset.
        const quint64 recordOffset = offset + size;
        put32(out, 0x06064b50);
        // 44 is the length of the rest of this record, without its signature and this size field.
        put64(out, 44);
        put16(out, madeOnUnix);
        put16(out, zip64Version);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries);
        put64(out, entries);
        put64(out, size);
        put64(out, offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, recordOffset);
        // The total number of disks: one.
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Counts clip at 0xFFFF, which tells readers to take the Zip64 record's count.
    put16(out, quint32(std::min<quint64>(entries, over16)));
    put16(out, quint32(std::min<quint64>(entries, over16)));
    put32(out, clipped(size));
    put32(out, clipped(offset));
    put16(out, 0);
}

} // namespace ZipRecords
