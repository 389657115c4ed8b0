// SPDX-License-Identifier: MIT
#include "ExtendedAttributes.h"

#include "DirectoryWalk.h"
#include "FileDescriptor.h"
#include "FileOperations.h"
#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

namespace ExtendedAttributes {

namespace {

    // The kernel refuses user attributes on these kinds of item, so they are passed over without a
    // call.
    bool refusesUserAttributes(mode_t mode) { return S_ISSOCK(mode) || S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

    void removeQuarantine(const QString &path, const struct stat &status)
    {
        if (refusesUserAttributes(status.st_mode))
            return;
        GuiThreadDiskCheck::note("remove the quarantine mark of", path);
        // lremovexattr acts on a link itself, never on its target.
        if (::lremovexattr(QFile::encodeName(path).constData(), quarantineAttribute) == 0)
            return;
        const int error = errno;
        // ENODATA: no mark there; ENOENT: removed since lstat; ENOTSUP: the file system keeps no
        // such attributes.
        if (error == ENODATA || error == ENOENT || error == ENOTSUP)
            return;
        if (S_ISLNK(status.st_mode) && error == EPERM)
            return; // user attributes are never allowed on a link itself
        throw PlatformError::posix(error, path);
    }

} // namespace

void removeQuarantine(const QString &path)
{
    struct stat status {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == ENOENT)
            return;
        throw PlatformError::posix(errno, path);
    }
    removeQuarantine(path, status);
}

// The item is checked by name, then opened and checked again through its descriptor, so the
// attribute is removed only from a regular file or folder that is actually open, even if the name
// changed in between.
void removeQuarantineAt(int folder, const QByteArray &name, const QString &path)
{
    struct stat status {
    };
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        throw PlatformError::posix(errno, path);
    }
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        return; // links never carry user attributes; the kernel refuses them on sockets, FIFOs and devices
    // O_NONBLOCK: a FIFO put in the file's place since fstatat must not hang the open; it is let go below.
    const FileDescriptor item(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!item.isValid()) {
        if (errno == ENOENT || errno == ELOOP)
            return; // gone, or a link by now
        throw PlatformError::posix(errno, path);
    }
    // Status of what was opened, replacing the one taken by name.
    if (::fstat(item.get(), &status) != 0)
        throw PlatformError::posix(errno, path);
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        return;
    GuiThreadDiskCheck::note("remove the quarantine mark of", path);
    // ENOENT cannot occur on an open descriptor; a missing mark or an unsupported file system is
    // not an error.
    if (::fremovexattr(item.get(), quarantineAttribute) != 0 && errno != ENODATA && errno != ENOTSUP)
        throw PlatformError::posix(errno, path);
}

void removeQuarantineRecursively(const QString &folder)
{
    GuiThreadDiskCheck::note("remove the quarantine mark below", folder);
    // A missing folder is a no-op here, where the walk, set to throw, would fail. The folder
    // itself is not visited by the walk, so its own mark stays, and so do the marks of hidden
    // items and of everything below hidden folders.
    if (!FileOperations::itemExists(folder))
        return;
    DirectoryWalk::forEachItemBelow(folder, { .hidden = DirectoryWalk::HiddenItems::skip, .failures = DirectoryWalk::Failures::thrown },
        [](const DirectoryWalk::Item &item) { removeQuarantineAt(item.folderDescriptor, item.name, item.path); });
}

void setExcludedFromBackup(const QString &path)
{
    GuiThreadDiskCheck::note("mark as excluded from backup", path);
    // Four bytes are stored, without the terminating NUL, and flags 0 create the attribute or
    // replace an existing one.
    static constexpr char value[] = "true";
    // setxattr follows a link at `path` and marks its target.
    if (::setxattr(QFile::encodeName(path).constData(), excludedFromBackupAttribute, value, sizeof value - 1, 0) != 0 && errno != ENOTSUP)
        throw PlatformError::posix(errno, path);
}

void setExcludedFromBackup(int descriptor, const QString &path)
{
    GuiThreadDiskCheck::note("mark as excluded from backup", path);
    static constexpr char value[] = "true";
    // Same value and rule as the path variant, through the open item.
    if (::fsetxattr(descriptor, excludedFromBackupAttribute, value, sizeof value - 1, 0) != 0 && errno != ENOTSUP)
        throw PlatformError::posix(errno, path);
}

} // namespace ExtendedAttributes
