// SPDX-License-Identifier: MIT
#include "OpenFileLock.h"

#include "GuiThreadDiskCheck.h"

#include <QFile>

#include <fcntl.h>

#include <cerrno>

namespace OpenFileLock {

namespace {

    Outcome take(int descriptor, short type)
    {
        // The zeroed l_start and l_len cover the whole file from its start, however long it grows.
        struct flock whole {
        };
        whole.l_type = type;
        whole.l_whence = SEEK_SET;
        // F_OFD_SETLK never waits: a conflicting lock makes it fail at once.
        if (::fcntl(descriptor, F_OFD_SETLK, &whole) == 0)
            return Outcome::taken;
        // Both EAGAIN and EACCES report a conflicting lock; any other error counts as unsupported.
        return errno == EAGAIN || errno == EACCES ? Outcome::heldElsewhere : Outcome::unsupported;
    }

} // namespace

Outcome takeExclusive(int descriptor)
{
    return take(descriptor, F_WRLCK);
}

Outcome takeShared(int descriptor)
{
    return take(descriptor, F_RDLCK);
}

std::optional<bool> isHeldElsewhere(int descriptor)
{
    struct flock whole {
    };
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // Asking about a write lock finds a conflict with any lock held elsewhere, shared or
    // exclusive; l_type comes back as F_UNLCK when there is none.
    if (::fcntl(descriptor, F_OFD_GETLK, &whole) != 0)
        return std::nullopt;
    return whole.l_type != F_UNLCK;
}

std::optional<FileDescriptor> claimUnlessInUse(const QString &path)
{
    GuiThreadDiskCheck::noteRead("open", path);
    // O_NONBLOCK keeps the open from waiting on a pipe, and O_NOFOLLOW makes the open fail on a
    // final link.
    FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A failed open gives an invalid descriptor rather than none, because the lock cannot tell
    // whether work holds the file.
    if (!file.isValid())
        return FileDescriptor();
    switch (takeShared(file.get())) {
    case Outcome::taken:
        return file;
    case Outcome::heldElsewhere:
        return std::nullopt;
    case Outcome::unsupported:
        break;
    }
    return FileDescriptor();
}

} // namespace OpenFileLock
