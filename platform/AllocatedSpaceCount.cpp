// SPDX-License-Identifier: MIT
#include "AllocatedSpaceCount.h"

namespace {

/// st_blocks always counts 512-byte units, whatever the file system's block size.
constexpr quint64 statBlockSize = 512;

} // namespace

quint64 AllocatedSpaceCount::bytesOf(const struct stat &status)
{
    if (S_ISDIR(status.st_mode))
        return 0;
    const quint64 bytes = quint64(status.st_blocks) * statBlockSize;
    if (status.st_nlink <= 1)
        return bytes;
    const auto [met, first] = m_namesToCome.try_emplace(FileIdentity::of(status), status.st_nlink - 1);
    if (first)
        return bytes;
    if (--met->second == 0)
        m_namesToCome.erase(met);
    return 0;
}
