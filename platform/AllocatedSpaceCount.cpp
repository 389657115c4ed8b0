// SPDX-License-Identifier: MIT
#include "AllocatedSpaceCount.h"

namespace {

/// st_blocks always counts 512-byte units, whatever the file system's block size.
constexpr quint64 statBlockSize = 512;

} // namespace

// The bound is kept as given: zero remembers no linked file, so every one of their names then
// counts in full.
AllocatedSpaceCount::AllocatedSpaceCount(size_t rememberedFiles)
    : m_rememberedFiles(rememberedFiles)
{
}

quint64 AllocatedSpaceCount::bytesOf(const struct stat &status)
{
    if (S_ISDIR(status.st_mode))
        return 0;
    const quint64 bytes = quint64(status.st_blocks) * statBlockSize;
    // A file with a single name cannot be met again, so it is counted without taking a map entry.
    if (status.st_nlink <= 1)
        return bytes;
    const FileIdentity identity = FileIdentity::of(status);
    // A later name of a remembered file adds nothing: with 3 links, the first name remembers 2 to
    // come, and the third name erases the entry.
    if (const auto met = m_namesToCome.find(identity); met != m_namesToCome.end()) {
        if (--met->second == 0)
            m_namesToCome.erase(met);
        return 0;
    }
    // Past the bound nothing is remembered, so each later name of this file counts it again.
    if (m_namesToCome.size() < m_rememberedFiles)
        m_namesToCome.emplace(identity, status.st_nlink - 1);
    return bytes;
}
