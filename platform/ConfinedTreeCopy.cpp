// SPDX-License-Identifier: MIT
#include "ConfinedTreeCopy.h"

#include "FileDescriptor.h"
#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"
#include "TreeContentCopy.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace ConfinedTreeCopy {

namespace {

    // Joins a folder path and a name with one slash; the result only names items in errors and in
    // GuiThreadDiskCheck notes.
    QString childPath(const QString &folder, const QString &name) { return folder + QLatin1Char('/') + name; }

    FileDescriptor openFolder(int parent, const QByteArray &name, const QString &path)
    {
        // O_DIRECTORY makes anything but a folder fail, and O_NOFOLLOW makes a link named `name`
        // fail instead of being opened at its target.
        FileDescriptor folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isValid())
            throw PlatformError::posix(errno, path);
        return folder;
    }

    /// Makes the folder `name` (owner-only while we fill it) and opens it; anything already there fails.
    FileDescriptor makeFolder(int parent, const QByteArray &name, const QString &path)
    {
        // Mode 0700 keeps others out while the folder is filled; mkdirat fails with EEXIST on
        // anything already named there, a dangling link included.
        if (::mkdirat(parent, name.constData(), 0700) != 0)
            throw PlatformError::posix(errno, path);
        // The folder is reopened by name, so a link swapped in after mkdirat fails on O_NOFOLLOW
        // instead of leading elsewhere.
        return openFolder(parent, name, path);
    }

} // namespace

quint64 copyTree(const QString &source, const QString &destinationFolder, const QString &name)
{
    // Only the last component of `destinationFolder` is checked not to be a link.
    const FileDescriptor parent(::open(QFile::encodeName(destinationFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent.isValid())
        throw PlatformError::posix(errno, destinationFolder);
    return copyTree(source, parent.get(), destinationFolder, name);
}

quint64 copyTree(const QString &source, int destinationFolder, const QString &destinationFolderPath, const QString &name)
{
    const FileDescriptor sourceFolder(::open(QFile::encodeName(source).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sourceFolder.isValid())
        throw PlatformError::posix(errno, source);
    struct stat status {
    };
    // fstat on the open descriptor gives the mode of the folder actually opened, whatever the path
    // names by now.
    if (::fstat(sourceFolder.get(), &status) != 0)
        throw PlatformError::posix(errno, source);
    // The source is opened and checked before anything is made, so a missing source leaves no
    // folder behind.
    const QString destination = childPath(destinationFolderPath, name);
    GuiThreadDiskCheck::note("copy to", destination);
    const FileDescriptor copy = makeFolder(destinationFolder, QFile::encodeName(name), destination);
    // The source folder's mode is handed on for the copy, and only the byte count of the result is
    // answered.
    return TreeContentCopy::copy(sourceFolder.get(), source, copy.get(), destination, status.st_mode, TreeContentCopy::Existing::refused).bytes;
}

} // namespace ConfinedTreeCopy
