// SPDX-License-Identifier: MIT
#include "TreeContentCopy.h"

#include "DiskSync.h"
#include "FileDescriptor.h"
#include "FileIdentity.h"
#include "FolderTrail.h"
#include "GuiThreadDiskCheck.h"
#include "ItemSyncs.h"
#include "PlatformError.h"
#include "SparseCopy.h"
#include "WriteSteps.h"

#include <QList>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace TreeContentCopy {

namespace {

    /// The only permission bits a copy keeps; set-id bits are not carried over to an item we create.
    constexpr mode_t permissionBits = 0777;

    /**
     * What tells a file apart from another one that got its freed inode number meanwhile: its change time (which a
     * new file, a write and a change of its links all set), its size and, where the file system keeps one, the
     * generation number it gives each use of an inode.
     */
    struct FileVersion {
        struct timespec changed {
        };
        off_t size = 0;
        long generation = 0;

        static FileVersion of(int file, const struct stat &status)
        {
            FileVersion version {status.st_ctim, status.st_size, 0};
            if (::ioctl(file, FS_IOC_GETVERSION, &version.generation) != 0)
                version.generation = 0;
            return version;
        }
        bool operator==(const FileVersion &other) const
        {
            return changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec && size == other.size
                && generation == other.generation;
        }
    };

    /// The copy made of a file with several links, which its other names in the tree are linked to.
    struct FirstCopy {
        QByteArray relativePath; ///< below the destination's top folder
        FileIdentity identity; ///< of the copy, to check that the name still leads to it
        FileVersion source; ///< of the file copied, to check that a later name is still that file
        nlink_t namesToCome;

        /// About what remembering it takes: its entry in the table, the table's links to it and its path.
        size_t memory() const;
    };

    size_t FirstCopy::memory() const
    {
        return sizeof(std::pair<const FileIdentity, FirstCopy>) + 4 * sizeof(void *) + 32 + size_t(relativePath.capacity());
    }

    class Copier
    {
    public:
        Copier(int source, const QString &sourcePath, int destination, const QString &destinationPath, const Bounds &bounds,
            Permissions permissions)
            : m_from(source, sourcePath)
            , m_to(destination, destinationPath)
            , m_destination(destination)
            , m_addedBits(permissions == Permissions::ownerWritable ? S_IWUSR : 0)
            , m_itemsSyncedOneByOne(DiskSync::syncsAsWhole(destination) ? bounds.itemsSyncedOneByOne : std::numeric_limits<quint64>::max())
            , m_linkedFilesMemory(bounds.linkedFilesMemory)
        {
        }

        /// Iterative, so neither the depth nor the width of the tree costs stack, descriptors or memory (FolderTrail).
        void copy(mode_t mode, Existing existing)
        {
            std::vector<mode_t> modes {mode | m_addedBits}; // what each folder of the copy gets once full
            for (;;) {
                QByteArray name;
                if (!m_from.nextName(name)) {
                    finishFolder(modes.back());
                    modes.pop_back();
                    if (modes.empty())
                        break;
                    m_from.leave();
                    m_to.leave();
                    continue;
                }
                struct stat status {
                };
                // Only the top folder may hold items already.
                if (existing == Existing::kept && m_to.depth() == 0
                    && ::fstatat(m_to.descriptor(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
                    continue;
                if (::fstatat(m_from.descriptor(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                    throw PlatformError::posix(errno, m_from.describe(name));
                if (S_ISDIR(status.st_mode)) {
                    // Owner-only while we fill it; its own bits come last, so a read-only source folder can still be filled.
                    if (::mkdirat(m_to.descriptor(), name.constData(), 0700) != 0)
                        throw PlatformError::posix(errno, m_to.describe(name));
                    m_from.enter(name);
                    m_to.enter(name);
                    modes.push_back(status.st_mode | m_addedBits);
                } else if (S_ISREG(status.st_mode)) {
                    copyFile(name);
                } else if (S_ISLNK(status.st_mode)) {
                    copyLink(name);
                } else {
                    ++m_leftOut.count; // a socket, FIFO or device: no data to carry
                }
            }
            m_syncs.finish();
            if (m_syncedAsWhole)
                DiskSync::syncFileSystem(m_destination, m_to.describe());
        }

        quint64 bytes() const { return m_bytes; }
        const LeftOutItems &leftOut() const { return m_leftOut; }

    private:
        void copyFile(const QByteArray &name)
        {
            const QString from = m_from.describe(name);
            const QString to = m_to.describe(name);
            WriteSteps::reach(WriteSteps::Step::copy, to);
            // O_NONBLOCK: a FIFO swapped in since the listing must not hang the copy; it is refused like every other non-file.
            const FileDescriptor input(::openat(m_from.descriptor(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!input.isValid())
                throw PlatformError::posix(errno, from);
            struct stat status {
            };
            if (::fstat(input.get(), &status) != 0)
                throw PlatformError::posix(errno, from);
            if (!S_ISREG(status.st_mode))
                throw PlatformError::posix(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, from);
            const FileVersion version = status.st_nlink > 1 ? FileVersion::of(input.get(), status) : FileVersion {};
            if (status.st_nlink > 1 && linkToFirstCopy(FileIdentity::of(status), version, name))
                return;
            FileDescriptor output(::openat(m_to.descriptor(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!output.isValid())
                throw PlatformError::posix(errno, to);
            try {
                struct stat wanted = status;
                wanted.st_mode |= m_addedBits;
                SparseCopy::copyContents(input.get(), output.get(), wanted, from, to);
            } catch (...) {
                ::unlinkat(m_to.descriptor(), name.constData(), 0);
                throw;
            }
            m_bytes += quint64(status.st_size);
            if (status.st_nlink > 1)
                rememberFirstCopy(FileIdentity::of(status), version, status.st_nlink - 1, output.get(), name);
            sync(std::move(output), to);
        }

        /**
         * Has the file or folder synced on a worker while the copy goes on. A copy of more items than the bound
         * syncs its file system once at the end instead, which costs less than syncing each of so many.
         */
        void sync(FileDescriptor item, const QString &path)
        {
            if (m_syncedAsWhole)
                return;
            if (++m_handedToSync > m_itemsSyncedOneByOne) {
                m_syncedAsWhole = true;
                return;
            }
            m_syncs.add(std::move(item), path);
        }

        void rememberFirstCopy(const FileIdentity &source, const FileVersion &version, nlink_t namesToCome, int output, const QByteArray &name)
        {
            struct stat made {
            };
            if (::fstat(output, &made) != 0)
                return;
            forget(m_firstCopies.find(source)); // the file copied under that identity before is not this one
            FirstCopy first {m_to.relativePath(name), FileIdentity::of(made), version, namesToCome};
            // Past the bound its later names get copies of their own.
            if (m_remembered + first.memory() > m_linkedFilesMemory)
                return;
            m_remembered += first.memory();
            m_firstCopies.emplace(source, std::move(first));
        }

        void forget(std::unordered_map<FileIdentity, FirstCopy, FileIdentity::Hash>::iterator found)
        {
            if (found == m_firstCopies.end())
                return;
            m_remembered -= found->second.memory();
            m_firstCopies.erase(found);
        }

        /**
         * Makes `name` in the current folder a link to the copy already made of the file `source`; false
         * when there is none, when `name` is no longer that file (`version` differs: a writer freed it and
         * its inode number went to another file, or changed it since), or when it cannot be linked (no
         * longer where it was, too many links, a path too long to resolve): the file is then copied again.
         */
        bool linkToFirstCopy(const FileIdentity &source, const FileVersion &version, const QByteArray &name)
        {
            const auto found = m_firstCopies.find(source);
            if (found == m_firstCopies.end() || !(found->second.source == version))
                return false;
            const FirstCopy first = found->second;
            if (--found->second.namesToCome == 0)
                forget(found);
            const qsizetype slash = first.relativePath.lastIndexOf('/');
            const FileDescriptor folder = openBelowDestination(first.relativePath.left(std::max<qsizetype>(slash, 0)));
            const QByteArray firstName = first.relativePath.mid(slash + 1);
            WriteSteps::reach(WriteSteps::Step::link, m_to.describe(name));
            if (!folder.isValid() || ::linkat(folder.get(), firstName.constData(), m_to.descriptor(), name.constData(), 0) != 0)
                return false;
            // Whoever else writes the destination (a guest in its share) may have put another item under the first name.
            struct stat linked {
            };
            if (::fstatat(m_to.descriptor(), name.constData(), &linked, AT_SYMLINK_NOFOLLOW) == 0 && FileIdentity::of(linked) == first.identity)
                return true;
            ::unlinkat(m_to.descriptor(), name.constData(), 0);
            return false;
        }

        /// The folder at `relativePath` below the destination's top, each step opened without following a link; invalid when it cannot be.
        FileDescriptor openBelowDestination(const QByteArray &relativePath) const
        {
            FileDescriptor folder(::openat(m_destination, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
            for (const QByteArray &step : relativePath.split('/')) {
                if (step.isEmpty() || !folder.isValid())
                    continue;
                folder = FileDescriptor(::openat(folder.get(), step.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            return folder;
        }

        void copyLink(const QByteArray &name)
        {
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(m_from.descriptor(), name.constData(), target, sizeof target - 1);
            if (length < 0)
                throw PlatformError::posix(errno, m_from.describe(name));
            target[length] = '\0';
            if (::symlinkat(target, m_to.descriptor(), name.constData()) != 0)
                throw PlatformError::posix(errno, m_to.describe(name));
        }

        void finishFolder(mode_t mode)
        {
            if (::fchmod(m_to.descriptor(), mode & permissionBits) != 0)
                throw PlatformError::posix(errno, m_to.describe());
            // After its files: its entries, its permission bits.
            if (m_syncedAsWhole)
                return;
            FileDescriptor folder(::fcntl(m_to.descriptor(), F_DUPFD_CLOEXEC, 0));
            if (folder.isValid())
                sync(std::move(folder), m_to.describe());
            else // no descriptor to spare for a worker: synced here
                DiskSync::syncDescriptor(m_to.descriptor(), m_to.describe());
        }

        FolderTrail m_from;
        FolderTrail m_to;
        int m_destination;
        /// The permission bits every item of the copy gets besides its source's.
        mode_t m_addedBits;
        /// How many items are synced each, at most, before the copy syncs its file system as a whole instead.
        quint64 m_itemsSyncedOneByOne;
        quint64 m_handedToSync = 0;
        bool m_syncedAsWhole = false;
        ItemSyncs m_syncs;
        size_t m_linkedFilesMemory;
        /// What the files in m_firstCopies take.
        size_t m_remembered = 0;
        quint64 m_bytes = 0;
        LeftOutItems m_leftOut;
        std::unordered_map<FileIdentity, FirstCopy, FileIdentity::Hash> m_firstCopies;
    };

} // namespace

Copied copy(int source, const QString &sourcePath, int destination, const QString &destinationPath, mode_t mode, Existing existing,
    const Bounds &bounds, Permissions permissions)
{
    GuiThreadDiskCheck::note("copy to", destinationPath);
    Copier copier(source, sourcePath, destination, destinationPath, bounds, permissions);
    copier.copy(mode, existing);
    return {copier.bytes(), copier.leftOut()};
}

} // namespace TreeContentCopy
