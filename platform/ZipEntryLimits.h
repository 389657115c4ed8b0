// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <ctime>
#include <stdexcept>

/**
 * The limits of the zip format that libarchive 3.6 (Debian 12) does not
 * check itself, checked before it sees an entry. Its zip writer keeps every
 * entry's central directory record in 64 KiB blocks of memory until the
 * archive is finished: a name past 65,535 bytes, which the format's 16-bit
 * name length cannot say, is copied past the end of such a block; a block
 * that cannot be allocated is written through a null pointer. And it breaks
 * every modification time down with localtime(), whose failure for a time
 * too far off (which tmpfs and btrfs store) it does not check.
 *
 * What the format itself holds needs no check here: sizes and offsets past
 * 4 GiB and more than 65,535 entries take libarchive's Zip64 records.
 *
 * @code
 * ZipEntryLimits::Tally tally;
 * tally.admit(entryName.size(), relativePath); // throws ZipEntryLimits::Refusal
 * @endcode
 */
namespace ZipEntryLimits {

/// The longest entry name, in bytes, "/" of a folder included: the format's name length has 16 bits.
constexpr qsizetype maximumNameBytes = 0xFFFF;

/// The memory the central directory of one archive may take while it is written.
constexpr qint64 centralDirectoryBudget = qint64(256) << 20;

/// What libarchive keeps of one entry until the end: its record (46 bytes), name, timestamps and owner (32 bytes) and a Zip64 record (at
/// most 28).
constexpr qint64 centralDirectoryBytes(qsizetype nameBytes)
{
    return 46 + qint64(nameBytes) + 32 + 28;
}

/// The modification time an entry carries: the format's extended timestamp holds seconds from 1970 in 32 unsigned bits.
std::time_t storableTime(std::time_t seconds);

/// An item the archive cannot hold, refused before anything of it is written.
class Refusal : public std::runtime_error
{
public:
    enum class Reason { nameTooLong, centralDirectoryTooLarge };

    /// `relativePath` names the item below the folder added; `nameBytes` is the length of its entry name.
    Refusal(Reason reason, const QString &relativePath, qsizetype nameBytes);

    Reason reason() const { return m_reason; }
    const QString &relativePath() const { return m_relativePath; }
    qsizetype nameBytes() const { return m_nameBytes; }

private:
    Reason m_reason;
    QString m_relativePath;
    qsizetype m_nameBytes;
};

/// Counts the entries of one archive against the limits above.
class Tally
{
public:
    /// Counts an entry whose name (a folder's with its "/") takes `nameBytes`, or throws Refusal naming `relativePath`.
    void admit(qsizetype nameBytes, const QString &relativePath);

private:
    qint64 m_centralDirectoryBytes = 0;
};

} // namespace ZipEntryLimits
