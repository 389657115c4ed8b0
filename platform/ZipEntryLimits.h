// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <ctime>
#include <stdexcept>

/**
 * What the zip format cannot hold, checked before an entry is written: a
 * name past 65,535 bytes, which the format's 16-bit name length cannot
 * say, and modification times outside the 32 unsigned bits of seconds of
 * its extended timestamp (which tmpfs and btrfs can store).
 *
 * Sizes and offsets past 4 GiB and more than 65,535 entries take the Zip64
 * records, and the index has no limit of its own (see ZipCentralDirectory).
 *
 * @code
 * ZipEntryLimits::admit(entryName.size(), relativePath); // throws ZipEntryLimits::Refusal
 * @endcode
 */
namespace ZipEntryLimits {

/// The longest entry name, in bytes, "/" of a folder included: the format's name length has 16 bits.
constexpr qsizetype maximumNameBytes = 0xFFFF;

/// The time an entry carries: the format's extended timestamp holds seconds from 1970 in 32 unsigned bits.
std::time_t storableTime(std::time_t seconds);

/// An item whose entry name the archive cannot hold, refused before anything of it is written.
class Refusal : public std::runtime_error
{
public:
    /// `relativePath` names the item below the folder added; `nameBytes` is the length of its entry name.
    Refusal(const QString &relativePath, qsizetype nameBytes);

    const QString &relativePath() const { return m_relativePath; }
    qsizetype nameBytes() const { return m_nameBytes; }

private:
    QString m_relativePath;
    qsizetype m_nameBytes;
};

/// Throws Refusal naming `relativePath` when an entry name (a folder's with its "/") of `nameBytes` is too long.
void admit(qsizetype nameBytes, const QString &relativePath);

} // namespace ZipEntryLimits
