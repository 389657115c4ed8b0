// SPDX-License-Identifier: MIT
#include "RunLocks.h"

#include "AppDirectories.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace RunLocks {

namespace {

    bool isTag(QByteArrayView tag)
    {
        return !tag.isEmpty() && tag.size() <= 13
            && std::all_of(tag.begin(), tag.end(), [](char byte) { return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z'); });
    }

    /// The Runs folder, made when `create` asks for it, reached from the data folder without following a link.
    FileDescriptor openFolder(bool create)
    {
        QByteArray root;
        try {
            root = QFile::encodeName(AppDirectories::applicationSupportRoot());
        } catch (const std::exception &) {
            return {};
        }
        const FileDescriptor rootFolder(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!rootFolder.isValid())
            return {};
        if (create && ::mkdirat(rootFolder.get(), folderName, 0700) != 0 && errno != EEXIST)
            return {};
        return FileDescriptor(::openat(rootFolder.get(), folderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

    bool lock(int descriptor)
    {
        struct flock whole {
        };
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        return ::fcntl(descriptor, F_OFD_SETLK, &whole) == 0;
    }

    /// Whether another open file description holds a lock on the file; none when that cannot be asked.
    std::optional<bool> isLocked(int descriptor)
    {
        struct flock whole {
        };
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(descriptor, F_OFD_GETLK, &whole) != 0)
            return std::nullopt;
        return whole.l_type != F_UNLCK;
    }

    /// A locked file with no name yet, linked in under its name; the way for a file system without unnamed files is take() below.
    FileDescriptor takeUnnamed(int folder, const QByteArray &name)
    {
        FileDescriptor file(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!file.isValid() || !lock(file.get()))
            return {};
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.get());
        if (::linkat(AT_FDCWD, self.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) != 0)
            return {};
        return file;
    }

    FileDescriptor takeNamed(int folder, const QByteArray &name)
    {
        const QByteArray hidden = '.' + name + ".taking";
        FileDescriptor file(::openat(folder, hidden.constData(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isValid())
            return {};
        if (!lock(file.get()) || ::renameat2(folder, hidden.constData(), folder, name.constData(), RENAME_NOREPLACE) != 0) {
            ::unlinkat(folder, hidden.constData(), 0);
            return {};
        }
        return file;
    }

} // namespace

FileDescriptor take(QByteArrayView tag)
{
    if (!isTag(tag))
        return {};
    const FileDescriptor folder = openFolder(true);
    if (!folder.isValid())
        return {};
    const QByteArray name = tag.toByteArray();
    if (FileDescriptor file = takeUnnamed(folder.get(), name); file.isValid())
        return file;
    return takeNamed(folder.get(), name);
}

State stateOf(QByteArrayView tag)
{
    if (!isTag(tag))
        return State::missing;
    const FileDescriptor folder = openFolder(false);
    if (!folder.isValid())
        return errno == ENOENT ? State::missing : State::unknown;
    const FileDescriptor file(::openat(folder.get(), tag.toByteArray().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid())
        return errno == ENOENT ? State::missing : State::unknown;
    struct stat status {
    };
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return State::unknown;
    const std::optional<bool> locked = isLocked(file.get());
    if (!locked)
        return State::unknown;
    return *locked ? State::held : State::released;
}

void removeReleased()
{
    const FileDescriptor folder = openFolder(false);
    if (!folder.isValid())
        return;
    const int listed = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *const listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    // One entry at a time: what another run adds meanwhile is locked before it takes its tag's name, and stays. A
    // hidden name is one being taken, still unlocked for a moment, and is left alone.
    while (const dirent *entry = ::readdir(listing)) {
        if (!isTag(entry->d_name))
            continue;
        const FileDescriptor file(::openat(folder.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {
        };
        if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (isLocked(file.get()) == false)
            ::unlinkat(folder.get(), entry->d_name, 0);
    }
    ::closedir(listing);
}

} // namespace RunLocks
