// SPDX-License-Identifier: MIT
#include "WritableFile.h"

#include "FileOperations.h"
#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

// Takes over the open descriptor; the path is kept only to name the file in truncate()'s disk
// check note and its errors.
WritableFile::WritableFile(QString path, FileDescriptor file)
    : m_path(std::move(path))
    , m_file(std::move(file))
{
}

WritableFile WritableFile::create(const QString &path)
{
    GuiThreadDiskCheck::note("create", path);
    // With O_CREAT, O_EXCL fails with EEXIST when anything at all is at the path, a symbolic link
    // included, so the call never writes into an existing file. The 0644 mode is further narrowed
    // by the umask.
    FileDescriptor file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.isValid())
        throw PlatformError::posix(errno, path);
    return WritableFile(path, std::move(file));
}

WritableFile WritableFile::open(const QString &path)
{
    GuiThreadDiskCheck::note("open for writing", path);
    // O_NONBLOCK: opening a FIFO must not hang; it is refused below like every other non-file.
    FileDescriptor file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid())
        throw PlatformError::posix(errno, path);
    FileOperations::regularFileStatus(file.get(), path);
    return WritableFile(path, std::move(file));
}

void WritableFile::truncate(quint64 length) const
{
    GuiThreadDiskCheck::note("change the length of", m_path);
    // off_t is signed, so a larger length would turn negative in the cast below (2^63 with a
    // 64-bit off_t), and it is refused as EFBIG first.
    if (length > quint64(std::numeric_limits<off_t>::max()))
        throw PlatformError::posix(EFBIG, m_path);
    int result;
    // A signal that interrupts ftruncate (EINTR) retries it; any other failure is thrown with its
    // errno.
    do {
        result = ::ftruncate(m_file.get(), off_t(length));
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throw PlatformError::posix(errno, m_path);
}
