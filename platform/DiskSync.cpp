// SPDX-License-Identifier: MIT
#include "DiskSync.h"

#include "FileDescriptor.h"
#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"

#include <QFile>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace DiskSync {

namespace {

    std::function<void(Reach, const QString &)> &installedObserver()
    {
        static std::function<void(Reach, const QString &)> current;
        return current;
    }

} // namespace

void setObserver(std::function<void(Reach reach, const QString &path)> observer)
{
    installedObserver() = std::move(observer);
}

void syncDescriptor(int descriptor, const QString &path)
{
    GuiThreadDiskCheck::note("sync", path);
    if (installedObserver())
        installedObserver()(Reach::item, path);
    while (::fsync(descriptor) != 0) {
        if (errno == EINVAL || errno == EROFS)
            return; // a special item, or one on a file system that keeps nothing to sync
        if (errno != EINTR)
            throw PlatformError::posix(errno, path);
    }
}

void syncItem(const QString &path)
{
    // O_NOFOLLOW | O_PATH would give no descriptor fsync takes; a link fails with ELOOP and holds no data to sync.
    const FileDescriptor item(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!item.isValid()) {
        if (errno == ELOOP)
            return;
        throw PlatformError::posix(errno, path);
    }
    syncDescriptor(item.get(), path);
}

void syncParentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    const FileDescriptor opened(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.isValid()) {
        // A folder one may write into but not read (a drop box) cannot be opened to be synced: the item itself is.
        if (errno == EACCES)
            return;
        throw PlatformError::posix(errno, folder);
    }
    syncDescriptor(opened.get(), folder);
}

bool syncsAsWhole(int descriptor)
{
    struct statfs volume {
    };
    return ::fstatfs(descriptor, &volume) != 0 || volume.f_type != FUSE_SUPER_MAGIC;
}

void syncFileSystem(int descriptor, const QString &path)
{
    GuiThreadDiskCheck::note("sync the file system of", path);
    if (installedObserver())
        installedObserver()(Reach::fileSystem, path);
    while (::syncfs(descriptor) != 0) {
        if (errno != EINTR)
            throw PlatformError::posix(errno, path);
    }
}

} // namespace DiskSync
