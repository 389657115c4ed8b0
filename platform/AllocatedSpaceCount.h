// SPDX-License-Identifier: MIT
#pragma once

#include "FileIdentity.h"

#include <QtGlobal>

#include <sys/stat.h>

#include <cstddef>
#include <unordered_map>

/**
 * Adds up the space that the items of a walk take on the disk, counting a
 * file with several hard links once, under the first name met: 200 links
 * to an 8 MiB file take 8 MiB. Remembers only the files with more than one
 * link whose other names were not met yet, and of those a bounded number
 * (a quarter of a million, about 16 MiB): a guest whose million files each
 * have a name outside the tree leaves a million whose other names never
 * come, and must not cost the host their number. Past the bound a file is
 * counted under each of its names met later, which only a tree holding
 * more linked files than that, with their other names further on, shows.
 *
 *     AllocatedSpaceCount space;
 *     quint64 total = 0;
 *     DirectoryWalk::forEachItemBelow(folder, {}, [&](const DirectoryWalk::Item &item) { total += space.bytesOf(item.status); });
 */
class AllocatedSpaceCount
{
public:
    /// The linked files remembered at most, unless told otherwise.
    static constexpr size_t defaultRememberedFiles = size_t(1) << 18;

    explicit AllocatedSpaceCount(size_t rememberedFiles = defaultRememberedFiles);

    /// What the item adds: its allocated bytes (st_blocks × 512); nothing for a folder or a file already counted under another name.
    quint64 bytesOf(const struct stat &status);

private:
    size_t m_rememberedFiles;
    /// The files with several links met so far, and how many of their names are still to come.
    std::unordered_map<FileIdentity, nlink_t, FileIdentity::Hash> m_namesToCome;
};
