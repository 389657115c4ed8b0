// SPDX-License-Identifier: MIT
#include "ConfinedTreeCopy.h"

#include "DirectoryWalk.h"
#include "DiskSync.h"
#include "FileDescriptor.h"
#include "FolderTrail.h"
#include "PlatformError.h"
#include "SparseCopy.h"
#include "WriteSteps.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

namespace ConfinedTreeCopy {

namespace {

    QString childPath(const QString &folder, const QString &name) { return folder + QLatin1Char('/') + name; }

    FileDescriptor openFolder(int parent, const QByteArray &name, const QString &path)
    {
        FileDescriptor folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isValid())
            throw PlatformError::posix(errno, path);
        return folder;
    }

    /// The names of one source folder still to copy, and the permission bits its copy gets once full.
    struct Listing {
        QList<QByteArray> names;
        qsizetype next = 0;
        mode_t mode = 0;
    };

    class TreeCopier
    {
    public:
        quint64 bytes() const { return m_bytes; }

        /**
         * Fills the new, empty folder `destination` with the content of `source`, then gives it `mode`.
         * Iterative, with one listing per level and a bounded number of descriptors on either side
         * (FolderTrail), so a tree of any depth is copied.
         */
        void copyFolder(int source, const QString &sourcePath, int destination, const QString &destinationPath, mode_t mode)
        {
            FolderTrail from(source, sourcePath);
            FolderTrail to(destination, destinationPath);
            std::vector<Listing> levels;
            // Items are reached by their names' own bytes; the paths, which lose what is not UTF-8, only name them in errors.
            levels.push_back({DirectoryWalk::namesIn(source, sourcePath), 0, mode});
            while (!levels.empty()) {
                Listing &level = levels.back();
                if (level.next == level.names.size()) {
                    finishFolder(to, level.mode);
                    levels.pop_back();
                    if (!levels.empty()) {
                        from.leave();
                        to.leave();
                    }
                    continue;
                }
                const QByteArray name = std::exchange(level.names[level.next++], QByteArray());
                struct stat status {
                };
                if (::fstatat(from.descriptor(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                    throw PlatformError::posix(errno, from.describe(name));
                if (S_ISDIR(status.st_mode)) {
                    // Owner-only while we fill it; its own bits come last.
                    if (::mkdirat(to.descriptor(), name.constData(), 0700) != 0)
                        throw PlatformError::posix(errno, to.describe(name));
                    from.enter(name);
                    to.enter(name);
                    levels.push_back({DirectoryWalk::namesIn(from.descriptor(), from.describe()), 0, status.st_mode});
                } else if (S_ISREG(status.st_mode)) {
                    copyFile(from.descriptor(), to.descriptor(), name, from.describe(name), to.describe(name));
                } else if (S_ISLNK(status.st_mode)) {
                    copyLink(from.descriptor(), to.descriptor(), name, from.describe(name), to.describe(name));
                }
            }
        }

        /// Makes the folder `name` (owner-only while we fill it) and opens it; anything already there fails.
        static FileDescriptor makeFolder(int parent, const QByteArray &name, const QString &path)
        {
            if (::mkdirat(parent, name.constData(), 0700) != 0)
                throw PlatformError::posix(errno, path);
            return openFolder(parent, name, path);
        }

    private:
        void copyFile(int sourceFolder, int destinationFolder, const QByteArray &name, const QString &from, const QString &to)
        {
            // O_NONBLOCK: a FIFO swapped in since fstatat must not hang the copy.
            const FileDescriptor input(::openat(sourceFolder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!input.isValid())
                throw PlatformError::posix(errno, from);
            struct stat status {
            };
            if (::fstat(input.get(), &status) != 0)
                throw PlatformError::posix(errno, from);
            if (!S_ISREG(status.st_mode))
                throw PlatformError::posix(EINVAL, from);
            WriteSteps::reach(WriteSteps::Step::copy, to);
            const FileDescriptor output(
                ::openat(destinationFolder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!output.isValid())
                throw PlatformError::posix(errno, to);
            SparseCopy::copyContents(input.get(), output.get(), status, from, to);
            DiskSync::syncDescriptor(output.get(), to);
            m_bytes += quint64(status.st_size);
        }

        static void finishFolder(const FolderTrail &folder, mode_t mode)
        {
            if (::fchmod(folder.descriptor(), mode & 0777) != 0)
                throw PlatformError::posix(errno, folder.describe());
            // The copy is published by a rename once complete: its files and folders reach the disk before.
            DiskSync::syncDescriptor(folder.descriptor(), folder.describe());
        }

        static void copyLink(int sourceFolder, int destinationFolder, const QByteArray &name, const QString &from, const QString &to)
        {
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(sourceFolder, name.constData(), target, sizeof target - 1);
            if (length < 0)
                throw PlatformError::posix(errno, from);
            target[length] = '\0';
            if (::symlinkat(target, destinationFolder, name.constData()) != 0)
                throw PlatformError::posix(errno, to);
        }

        quint64 m_bytes = 0;
    };

} // namespace

quint64 copyTree(const QString &source, const QString &destinationFolder, const QString &name)
{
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
    if (::fstat(sourceFolder.get(), &status) != 0)
        throw PlatformError::posix(errno, source);
    const QString destination = childPath(destinationFolderPath, name);
    const FileDescriptor copy = TreeCopier::makeFolder(destinationFolder, QFile::encodeName(name), destination);
    TreeCopier copier;
    copier.copyFolder(sourceFolder.get(), source, copy.get(), destination, status.st_mode);
    return copier.bytes();
}

} // namespace ConfinedTreeCopy
