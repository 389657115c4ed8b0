// SPDX-License-Identifier: MIT
#include "InheritedFile.h"

#include "ConfinedFolder.h"
#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

/// The folder that holds the file, opened without following a link; its failure names the file.
ConfinedFolder openFolder(const QString &folder, const QString &path)
{
    try {
        return ConfinedFolder::open(folder);
    } catch (const PlatformError &error) {
        if (error.domain() == PlatformError::Domain::posix)
            throw PlatformError::posix(error.code(), path);
        throw;
    }
}

} // namespace

InheritedFile::InheritedFile(FileDescriptor file, QString path)
    : m_file(std::move(file))
    , m_path(std::move(path))
{
}

InheritedFile InheritedFile::open(const QString &path, Access access)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const ConfinedFolder folder = openFolder(slash > 0 ? path.left(slash) : QStringLiteral("/"), path);
    // O_NONBLOCK: a FIFO in the file's place must not hang the open; it is refused below like every other non-file.
    const int mode = access == Access::readWrite ? O_RDWR : O_RDONLY;
    if (access == Access::readWrite)
        GuiThreadDiskCheck::note("open for writing", path);
    FileDescriptor file(::openat(folder.descriptor(), QFile::encodeName(path.mid(slash + 1)).constData(), mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid())
        throw PlatformError::posix(errno, path);
    struct stat status {
    };
    if (::fstat(file.get(), &status) != 0)
        throw PlatformError::posix(errno, path);
    if (!S_ISREG(status.st_mode))
        throw PlatformError::posix(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, path);
    return InheritedFile(std::move(file), path);
}

QString InheritedFile::pathInChild() const
{
    return QStringLiteral("/proc/self/fd/%1").arg(m_file.get());
}
