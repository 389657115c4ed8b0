// SPDX-License-Identifier: MIT
#include "RunLocks.h"

#include "AppDirectories.h"
#include "OpenFileLock.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <utility>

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

    bool lock(int descriptor) { return OpenFileLock::takeExclusive(descriptor) == OpenFileLock::Outcome::taken; }

    /// A file system call take() makes that some file systems lack; a refusal put in by a test fails it as they do.
    std::function<int(Call)> refusal;

    bool refused(Call call)
    {
        if (!refusal)
            return false;
        const int error = refusal(call);
        errno = error;
        return error != 0;
    }

    /// A locked file with no name yet, linked in under its name; the way for a file system without unnamed files is take() below.
    FileDescriptor takeUnnamed(int folder, const QByteArray &name)
    {
        FileDescriptor file(refused(Call::openUnnamed) ? -1 : ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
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
        if (!lock(file.get())) {
            ::unlinkat(folder, hidden.constData(), 0);
            return {};
        }
        if (!refused(Call::renameWithoutReplacing) && ::renameat2(folder, hidden.constData(), folder, name.constData(), RENAME_NOREPLACE) == 0)
            return file;
        // A file system that takes no flags for a rename (EINVAL): a second name, which is never given over another file.
        const bool linked = !refused(Call::link) && ::linkat(folder, hidden.constData(), folder, name.constData(), 0) == 0;
        ::unlinkat(folder, hidden.constData(), 0);
        return linked ? std::move(file) : FileDescriptor();
    }

    /**
     * The file made under its name and locked next, for a file system with neither of the ways above. Unlocked for a
     * moment, it may be taken by removeReleased() for a file of a run that ended, which claims it first: the lock is
     * then refused or the name gone, and it is made again. No work carries the tag before take() has returned.
     */
    FileDescriptor takeInPlace(int folder, const QByteArray &name)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            FileDescriptor file(::openat(folder, name.constData(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file.isValid() && errno != EEXIST)
                return {};
            if (!file.isValid()) {
                ::sched_yield(); // a file of that name that removeReleased() has claimed and not taken away yet
                continue;
            }
            const OpenFileLock::Outcome locked = OpenFileLock::takeExclusive(file.get());
            struct stat held {
            }, named {};
            if (locked == OpenFileLock::Outcome::taken && ::fstat(file.get(), &held) == 0
                && ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev
                && held.st_ino == named.st_ino)
                return file;
            if (locked == OpenFileLock::Outcome::unsupported) {
                ::unlinkat(folder, name.constData(), 0);
                return {};
            }
            ::sched_yield();
        }
        return {};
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
    if (FileDescriptor file = takeNamed(folder.get(), name); file.isValid())
        return file;
    return takeInPlace(folder.get(), name);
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
    const std::optional<bool> locked = OpenFileLock::isHeldElsewhere(file.get());
    if (!locked)
        return State::unknown;
    return *locked ? State::held : State::released;
}

void setRefusalForTesting(std::function<int(Call)> refusalOfCall)
{
    refusal = std::move(refusalOfCall);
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
        // Claimed before it goes: a run making its file in place cannot lock it meanwhile, and makes it again.
        if (OpenFileLock::takeShared(file.get()) == OpenFileLock::Outcome::taken)
            ::unlinkat(folder.get(), entry->d_name, 0);
    }
    ::closedir(listing);
}

} // namespace RunLocks
