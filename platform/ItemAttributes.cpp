// SPDX-License-Identifier: MIT
#include "ItemAttributes.h"

#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace ItemAttributes {

namespace {

    // Only the type bits of st_mode matter here; a pipe, socket or device falls through every test
    // and becomes other.
    Status::Kind kindOf(mode_t mode)
    {
        if (S_ISREG(mode))
            return Status::Kind::file;
        if (S_ISDIR(mode))
            return Status::Kind::folder;
        if (S_ISLNK(mode))
            return Status::Kind::link;
        return Status::Kind::other;
    }

} // namespace

Status statusOf(const struct stat &item)
{
    // Masking with 07777 keeps the permission bits together with set-user-ID, set-group-ID and
    // sticky, and drops the type bits that kindOf reads.
    return Status { kindOf(item.st_mode), quint64(item.st_size), mode_t(item.st_mode & 07777), item.st_mtim, item.st_dev, item.st_ino };
}

Status status(const QString &path)
{
    GuiThreadDiskCheck::noteRead("examine", path);
    struct stat item {
    };
    // lstat examines a link itself rather than what it points to; any failure throws with the
    // errno that the call left.
    if (::lstat(QFile::encodeName(path).constData(), &item) != 0)
        throw PlatformError::posix(errno, path);
    return statusOf(item);
}

void setPermissions(const QString &path, mode_t permissions)
{
    GuiThreadDiskCheck::note("set the permissions of", path);
    // AT_SYMLINK_NOFOLLOW makes the call act on a final link itself instead of on its target.
    if (::fchmodat(AT_FDCWD, QFile::encodeName(path).constData(), permissions, AT_SYMLINK_NOFOLLOW) != 0)
        throw PlatformError::posix(errno, path);
}

void setModificationTime(const QString &path, const struct timespec &time)
{
    GuiThreadDiskCheck::note("set the modification time of", path);
    // UTIME_OMIT leaves the access time untouched, so only the modification time changes, and a
    // final link is not followed.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, time };
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw PlatformError::posix(errno, path);
}

} // namespace ItemAttributes
