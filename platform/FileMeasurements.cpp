// SPDX-License-Identifier: MIT
#include "FileMeasurements.h"

#include "AllocatedSpaceCount.h"
#include "DirectoryWalk.h"
#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace FileMeasurements {

namespace {

    /// st_blocks always counts 512-byte units, whatever the file system's block size.
    constexpr quint64 statBlockSize = 512;

    struct stat statusOf(const QString &path)
    {
        GuiThreadDiskCheck::noteRead("examine", path);
        struct stat status {
        };
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            throw PlatformError::posix(errno, path);
        return status;
    }

} // namespace

quint64 fileSize(const QString &path) { return quint64(statusOf(path).st_size); }

// st_blocks is counted in 512-byte units, so 8 blocks give 4096 bytes, whatever st_size says: a
// one-byte file and a sparse one may both report that.
quint64 allocatedSize(const QString &path) { return quint64(statusOf(path).st_blocks) * statBlockSize; }

quint64 allocatedSizeOfTree(const QString &folder)
{
    quint64 total = 0;
    // A single counter serves every item of the walk; this is what lets a file reached under
    // several hard links count once.
    AllocatedSpaceCount space;
    // With failures passed over, an unreadable item adds nothing and no error leaves the walk.
    DirectoryWalk::forEachItemBelow(folder, { .hidden = DirectoryWalk::HiddenItems::skip, .failures = DirectoryWalk::Failures::passedOver },
        [&total, &space](const DirectoryWalk::Item &item) { total += space.bytesOf(item.status); });
    return total;
}

quint64 allocatedSizeOfTree(int folder, const QString &path)
{
    quint64 total = 0;
    AllocatedSpaceCount space;
    DirectoryWalk::forEachItemBelow(folder, path,
        {.hidden = DirectoryWalk::HiddenItems::skip, .failures = DirectoryWalk::Failures::passedOver},
        [&total, &space](const DirectoryWalk::Item &item) { total += space.bytesOf(item.status); });
    return total;
}

// AT_FDCWD resolves a relative path against the working folder, and the same path serves as both
// the name and the error path.
QDateTime birthTime(const QString &path) { return birthTimeAt(AT_FDCWD, path, path); }

quint64 allocatedSizeAt(int folder, const QString &name, const QString &path)
{
    GuiThreadDiskCheck::noteRead("examine", path);
    struct stat status {
    };
    if (::fstatat(folder, QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw PlatformError::posix(errno, path);
    return quint64(status.st_blocks) * statBlockSize;
}

QDateTime birthTimeAt(int folder, const QString &name, const QString &path)
{
    GuiThreadDiskCheck::noteRead("examine", path);
    struct statx status {
    };
    // statx can succeed without a birth time, when the file system keeps none, so the mask is
    // checked. For example, tv_sec 2 and tv_nsec 500000000 give 2500 ms.
    if (::statx(folder, QFile::encodeName(name).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) == 0
        && (status.stx_mask & STATX_BTIME) != 0)
        return QDateTime::fromMSecsSinceEpoch(qint64(status.stx_btime.tv_sec) * 1000 + status.stx_btime.tv_nsec / 1000000, Qt::UTC);
    // Any statx failure also falls back to now rather than throwing, unlike allocatedSizeAt().
    return QDateTime::currentDateTimeUtc();
}

quint64 availableSpace(const QString &path)
{
    GuiThreadDiskCheck::noteRead("examine the volume of", path);
    struct statvfs volume {
    };
    if (::statvfs(QFile::encodeName(path).constData(), &volume) != 0)
        throw PlatformError::posix(errno, path);
    // f_bavail counts the blocks left to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 give 4096000 bytes.
    return quint64(volume.f_bavail) * quint64(volume.f_frsize);
}

} // namespace FileMeasurements
