// SPDX-License-Identifier: MIT
#include "FileOperations.h"

#include "DiskSync.h"
#include "FileDescriptor.h"
#include "FolderTrail.h"
#include "GuiThreadDiskCheck.h"
#include "IncompleteRemoval.h"
#include "PlatformError.h"
#include "TemporarySiblingFile.h"
#include "WriteSteps.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace FileOperations {

namespace {

    QByteArray native(const QString &path) { return QFile::encodeName(path); }

    struct DirectoryCloser {
        void operator()(DIR *directory) const { ::closedir(directory); }
    };

    /// Reads into `buffer` until it is full or the file ends; the bytes read.
    qsizetype readUntilFullOrEnd(int descriptor, const QString &path, char *buffer, qsizetype size)
    {
        qsizetype length = 0;
        while (length < size) {
            const ssize_t got = ::read(descriptor, buffer + length, size_t(size - length));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw PlatformError::posix(errno, path);
            }
            if (got == 0)
                break;
            length += got;
        }
        return length;
    }

    /// O_NONBLOCK: opening a FIFO must not hang; it is refused by checkReadable() like every other non-file.
    FileDescriptor openForReading(const QString &path)
    {
        GuiThreadDiskCheck::noteRead("open for reading", path);
        FileDescriptor file(::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.isValid())
            throw PlatformError::posix(errno, path);
        return file;
    }

    /// The status of a regular file no longer than `maximumSize`; anything else is refused.
    struct stat checkReadable(int descriptor, const QString &path, qint64 maximumSize)
    {
        struct stat status {
        };
        if (::fstat(descriptor, &status) != 0)
            throw PlatformError::posix(errno, path);
        if (!S_ISREG(status.st_mode))
            throw PlatformError::posix(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, path);
        if (status.st_size > maximumSize)
            throw PlatformError::posix(EFBIG, path);
        return status;
    }

} // namespace

void writeAll(int descriptor, const QByteArray &data, const QString &path)
{
    GuiThreadDiskCheck::note("write", path);
    const char *cursor = data.constData();
    qsizetype remaining = data.size();
    while (remaining > 0) {
        const ssize_t written = ::write(descriptor, cursor, size_t(remaining));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw PlatformError::posix(errno, path);
        }
        cursor += written;
        remaining -= written;
    }
}

void appendLines(int descriptor, const QByteArray &lines, const QString &path)
{
    // Told as the write it belongs to (writeAll()).
    struct stat status {};
    char last = '\n';
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        while (::pread(descriptor, &last, 1, status.st_size - 1) < 0 && errno == EINTR) {
        }
    }
    writeAll(descriptor, last == '\n' ? lines : QByteArrayLiteral("\xe2\x80\xa6\n") + lines, path);
}

QByteArray readFile(const QString &path, qint64 maximumSize)
{
    return readRegularFile(openForReading(path).get(), path, maximumSize);
}

QByteArray readFile(const QString &path, qint64 maximumSize, const ReadInspector &inspect)
{
    return readRegularFile(openForReading(path).get(), path, maximumSize, inspect);
}

QByteArray readRegularFile(int descriptor, const QString &path, qint64 maximumSize, const ReadInspector &inspect)
{
    checkReadable(descriptor, path, maximumSize);
    constexpr qsizetype pieceSize = 64 * 1024;
    QByteArray content;
    for (;;) {
        const qsizetype length = content.size();
        // One byte past the cap at most: enough to tell that the file grew beyond it.
        const qsizetype wanted = qsizetype(std::min<qint64>(pieceSize, maximumSize + 1 - length));
        content.resize(length + wanted);
        const qsizetype got = readUntilFullOrEnd(descriptor, path, content.data() + length, wanted);
        content.truncate(length + got);
        if (content.size() > maximumSize)
            throw PlatformError::posix(EFBIG, path);
        if (got > 0)
            inspect(QByteArrayView(content).sliced(length));
        if (got < wanted)
            return content;
    }
}

struct stat regularFileStatus(int descriptor, const QString &path)
{
    struct stat status {
    };
    if (::fstat(descriptor, &status) != 0)
        throw PlatformError::posix(errno, path);
    if (!S_ISREG(status.st_mode))
        throw PlatformError::posix(EINVAL, path);
    return status;
}

QByteArray readRegularFile(int descriptor, const QString &path, qint64 maximumSize)
{
    const struct stat status = checkReadable(descriptor, path, maximumSize);

    // Read to the end rather than to st_size: the file may grow, and one byte past the limit tells us it did.
    QByteArray content(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    qsizetype length = 0;
    for (;;) {
        if (length == content.size()) {
            if (length > maximumSize)
                throw PlatformError::posix(EFBIG, path);
            content.resize(qsizetype(std::min<qint64>(maximumSize + 1, qint64(length) * 2)));
        }
        length += readUntilFullOrEnd(descriptor, path, content.data() + length, content.size() - length);
        if (length < content.size())
            break;
    }
    if (length > maximumSize)
        throw PlatformError::posix(EFBIG, path);
    content.truncate(length);
    return content;
}

FileStart readRegularFileStart(int descriptor, const QString &path, qint64 maximumSize)
{
    struct stat status {
    };
    if (::fstat(descriptor, &status) != 0)
        throw PlatformError::posix(errno, path);
    if (!S_ISREG(status.st_mode))
        throw PlatformError::posix(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, path);

    // One byte past the cap tells whether there is more; the file may have grown since fstat, so its size is not trusted.
    QByteArray content(qsizetype(maximumSize + 1), Qt::Uninitialized);
    const qsizetype length = readUntilFullOrEnd(descriptor, path, content.data(), content.size());
    const bool isWhole = length <= maximumSize;
    content.truncate(std::min<qsizetype>(length, qsizetype(maximumSize)));
    return {content, isWhole};
}

void writeAtomically(const QString &path, const QByteArray &data)
{
    TemporarySiblingFile file(path);
    struct stat existing {
    };
    if (::stat(native(path).constData(), &existing) == 0 && S_ISREG(existing.st_mode)
        && ::fchmod(file.descriptor(), existing.st_mode & 07777) != 0)
        throw PlatformError::posix(errno, path);
    writeAll(file.descriptor(), data, path);
    file.commit();
}

void createFolder(const QString &path, mode_t mode)
{
    GuiThreadDiskCheck::note("create the folder", path);
    if (::mkdir(native(path).constData(), mode) != 0)
        throw PlatformError::posix(errno, path);
}

void renameItem(const QString &source, const QString &destination, const QString &errorPath)
{
    GuiThreadDiskCheck::note("rename into", destination);
    if (::rename(native(source).constData(), native(destination).constData()) != 0)
        throw PlatformError::posix(errno, errorPath.isEmpty() ? destination : errorPath);
}

void removeFile(const QString &path)
{
    GuiThreadDiskCheck::note("remove", path);
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT)
        throw PlatformError::posix(errno, path);
}

void removeFileAt(int folder, const QByteArray &name, const QString &path)
{
    GuiThreadDiskCheck::note("remove", path);
    if (::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT)
        throw PlatformError::posix(errno, path);
}

void removeEmptyFolder(const QString &path)
{
    GuiThreadDiskCheck::note("remove", path);
    if (::rmdir(native(path).constData()) != 0)
        throw PlatformError::posix(errno, path);
}

void createFolders(const QString &path)
{
    const QString cleaned = QDir::cleanPath(path);
    const QByteArray nativePath = native(cleaned);
    WriteSteps::reach(WriteSteps::Step::makeFolder, cleaned);
    // A folder made is synced into its parent: what is written into it later cannot outlast a power cut without it.
    // One that is there already costs one look; only one made is a change worth noting. The look waits on the disk
    // all the same, so a test that holds the disk holds it too.
    if (const GuiThreadDiskCheck::Gate passage = GuiThreadDiskCheck::gate())
        passage("look for the folder", cleaned);
    if (::mkdir(nativePath.constData(), 0777) == 0) {
        GuiThreadDiskCheck::note("create the folder", cleaned);
        return DiskSync::syncParentFolder(cleaned);
    }
    int error = errno;
    if (error == ENOENT) {
        const qsizetype separator = cleaned.lastIndexOf(QLatin1Char('/'));
        if (separator > 0) {
            createFolders(cleaned.left(separator));
            if (::mkdir(nativePath.constData(), 0777) == 0) {
                GuiThreadDiskCheck::note("create the folder", cleaned);
                return DiskSync::syncParentFolder(cleaned);
            }
            error = errno;
        }
    }
    if (error == EEXIST) {
        struct stat status {
        };
        if (::stat(nativePath.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            return;
    }
    throw PlatformError::posix(error, cleaned);
}

void createHardLink(const QString &existingPath, const QString &newPath)
{
    GuiThreadDiskCheck::note("link", newPath);
    WriteSteps::reach(WriteSteps::Step::link, newPath);
    if (::link(native(existingPath).constData(), native(newPath).constData()) != 0)
        throw PlatformError::posix(errno, newPath);
    DiskSync::syncParentFolder(newPath);
}

bool isSameFile(const QString &first, const QString &second)
{
    GuiThreadDiskCheck::noteRead("examine", first);
    struct stat a {
    };
    struct stat b {
    };
    return ::lstat(native(first).constData(), &a) == 0 && ::lstat(native(second).constData(), &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino;
}

bool isFolder(const QString &path)
{
    GuiThreadDiskCheck::noteRead("examine", path);
    struct stat status {
    };
    return ::lstat(native(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool itemExists(const QString &path)
{
    GuiThreadDiskCheck::noteRead("examine", path);
    struct stat status {
    };
    return ::lstat(native(path).constData(), &status) == 0;
}

QStringList folderEntries(const QString &folder)
{
    GuiThreadDiskCheck::noteRead("list", folder);
    const std::unique_ptr<DIR, DirectoryCloser> stream(::opendir(native(folder).constData()));
    if (!stream)
        throw PlatformError::posix(errno, folder);
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(stream.get());
        if (!entry) {
            if (errno != 0)
                throw PlatformError::posix(errno, folder);
            return names;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QFile::decodeName(entry->d_name));
    }
}

namespace {

    /// The path of the folder that holds the item at `path`, for messages: empty for a bare name.
    QString parentPathOf(const QString &path)
    {
        QStringView item(path);
        while (item.size() > 1 && item.endsWith(QLatin1Char('/')))
            item.chop(1);
        const qsizetype slash = item.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : item.left(slash).toString();
    }

    /**
     * Gives the folder `name` of `parent` back its owner's read, write and search permission when this
     * process owns it and it lacks one: a guest may take them from a folder it made (chmod 0555 or 0000),
     * and without them nothing in it can be listed or removed. The folder is held by a descriptor opened
     * without following a link, checked and changed through that descriptor, so whatever is put at its
     * name meanwhile, nothing but that folder changes. A folder of another owner is left as it is, and a
     * change that fails is left for the removal to report.
     */
    void allowOwnerAccess(int parent, const QByteArray &name, const struct stat &seen)
    {
        if (seen.st_uid != ::geteuid() || (seen.st_mode & S_IRWXU) == S_IRWXU)
            return;
        // Opened for reading where its mode allows, so that fchmod() takes it; else held by O_PATH, which fchmod()
        // refuses but whose own entry in /proc/self/fd leads to the folder itself, never through a name.
        FileDescriptor folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const bool readable = folder.isValid();
        if (!readable)
            folder.reset(::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {
        };
        if (!folder.isValid() || ::fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            return;
        const mode_t mode = (status.st_mode & 07777) | S_IRWXU;
        if (readable)
            ::fchmod(folder.get(), mode);
        else
            ::chmod(("/proc/self/fd/" + QByteArray::number(folder.get())).constData(), mode);
    }

    /// What a removal could not remove: counted, with the first few errors kept, so a tree of any size costs the same.
    class RemovalTally
    {
    public:
        void note(const PlatformError &error)
        {
            if (m_itemsLeft++ == 0)
                m_first.emplace(error);
            if (m_reasons.size() < IncompleteRemoval::keptReasons)
                m_reasons.append(error.description());
        }
        quint64 itemsLeft() const { return m_itemsLeft; }
        /// Throws IncompleteRemoval once anything stayed.
        void throwIfAnyLeft() const
        {
            if (m_first)
                throw IncompleteRemoval(*m_first, m_itemsLeft, m_reasons);
        }

    private:
        quint64 m_itemsLeft = 0;
        std::optional<PlatformError> m_first;
        QStringList m_reasons;
    };

    /// Removes the item `name` of the trail's current folder, a folder once empty; gone already is no error.
    void unlinkIn(const FolderTrail &trail, const QByteArray &name, bool isFolder, RemovalTally &tally)
    {
        if (::unlinkat(trail.descriptor(), name.constData(), isFolder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
            tally.note(PlatformError::posix(errno, trail.describe(name)));
    }

    /// Goes down into the folder `name`; false when it is gone or cannot be opened (then it stays, with what it holds).
    bool enterIn(FolderTrail &trail, const QByteArray &name, RemovalTally &tally)
    {
        try {
            trail.enter(name);
            return true;
        } catch (const PlatformError &error) {
            if (error.code() != ENOENT) // else removed by someone else since it was looked at
                tally.note(error);
            return false;
        }
    }

    /**
     * The one removal of a tree: `name` in the open folder `parent`, reached without following a
     * link at any step. Iterative, with a block of names per level and a bounded number of descriptors
     * (FolderTrail), so any depth and any width is removed. A folder is opened with O_NOFOLLOW and emptied through
     * that descriptor, so an item exchanged for a link at any moment makes a step fail (ELOOP,
     * ENOTDIR) rather than reach what the link points to; a folder moved elsewhere while we were
     * below it stops the removal (ESTALE) rather than let it go on in another place. Gone already:
     * an error only when `missingFails`.
     *
     * An item that cannot be removed (another owner's, immutable, a folder that cannot be opened)
     * is noted in `tally` and the removal goes on with the next one, so everything else is freed;
     * the folders that hold it stay, and are not noted again.
     */
    void removeTree(int parent, const QByteArray &name, const QString &path, bool missingFails, RemovalTally &tally)
    {
        FolderTrail trail(parent, parentPathOf(path));
        struct stat status {
        };
        if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || missingFails)
                tally.note(PlatformError::posix(errno, trail.describe(name)));
            return;
        }
        if (!S_ISDIR(status.st_mode))
            return unlinkIn(trail, name, false, tally);
        allowOwnerAccess(parent, name, status);
        if (!enterIn(trail, name, tally))
            return;
        // What had stayed when each folder of the trail was entered: one that added nothing is empty and goes.
        std::vector<quint64> leftOnEntry {tally.itemsLeft()};
        // Listed a block at a time (FolderTrail::nextName): a folder of any width costs no more memory than a narrow one.
        for (;;) {
            QByteArray child;
            bool listed = false;
            try {
                listed = trail.nextName(child);
            } catch (const PlatformError &error) {
                tally.note(error); // what the folder still holds stays with it
            }
            if (!listed) {
                const QByteArray folder = trail.name();
                const bool emptied = tally.itemsLeft() == leftOnEntry.back();
                leftOnEntry.pop_back();
                try {
                    trail.leave();
                } catch (const PlatformError &error) {
                    tally.note(error); // moved meanwhile: the walk does not go on in another place
                    return;
                }
                if (emptied)
                    unlinkIn(trail, folder, true, tally);
                if (trail.depth() == 0)
                    return;
                continue;
            }
            if (::fstatat(trail.descriptor(), child.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    tally.note(PlatformError::posix(errno, trail.describe(child)));
                continue;
            }
            if (!S_ISDIR(status.st_mode)) {
                unlinkIn(trail, child, false, tally);
                continue;
            }
            allowOwnerAccess(trail.descriptor(), child, status);
            if (enterIn(trail, child, tally))
                leftOnEntry.push_back(tally.itemsLeft());
        }
    }

    /// The folder that holds `path` (the caller's own place, so reached as named) and the item's name in it.
    struct ParentAndName {
        FileDescriptor parent;
        QByteArray name;
    };

    ParentAndName openParentOf(const QString &path)
    {
        const QString cleaned = QDir::cleanPath(path);
        const qsizetype slash = cleaned.lastIndexOf(QLatin1Char('/'));
        const QString parentPath = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : cleaned.left(slash);
        const QByteArray name = native(cleaned.mid(slash + 1));
        if (name.isEmpty() || name == "." || name == "..")
            throw PlatformError::posix(EINVAL, path);
        FileDescriptor parent(::open(native(parentPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent.isValid())
            throw PlatformError::posix(errno, path);
        return {std::move(parent), name};
    }

} // namespace

void removeItem(const QString &path)
{
    GuiThreadDiskCheck::note("remove", path);
    WriteSteps::reach(WriteSteps::Step::remove, path);
    const ParentAndName item = openParentOf(path);
    RemovalTally tally;
    removeTree(item.parent.get(), item.name, path, true, tally);
    tally.throwIfAnyLeft();
}

void removeItemAt(int folder, const QByteArray &name, const QString &path)
{
    GuiThreadDiskCheck::note("remove", path);
    WriteSteps::reach(WriteSteps::Step::remove, path);
    RemovalTally tally;
    removeTree(folder, name, path, true, tally);
    tally.throwIfAnyLeft();
}

void removeEntries(const QString &folder, const std::function<bool(const QString &name)> &chosen)
{
    removeEntriesAt(AT_FDCWD, native(folder), folder, chosen);
}

void removeEntriesAt(int parent, const QByteArray &folderName, const QString &folder,
                     const std::function<bool(const QString &name)> &chosen)
{
    struct stat status {
    };
    if (::fstatat(parent, folderName.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
        allowOwnerAccess(parent, folderName, status);
    const FileDescriptor opened(::openat(parent, folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.isValid())
        throw PlatformError::posix(errno, folder);
    removeEntriesIn(opened.get(), folder, chosen);
}

void removeEntriesIn(int folder, const QString &path, const std::function<bool(const QString &name)> &chosen)
{
    struct stat status {
    };
    if (::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode))
        allowOwnerAccess(folder, ".", status);
    // Listed a block at a time while its items go, as the removal of a tree lists each folder: the width costs no memory.
    RemovalTally tally;
    FolderTrail listing(folder, path);
    QByteArray name;
    while (listing.nextName(name)) {
        const QString decoded = QFile::decodeName(name);
        if (chosen && !chosen(decoded))
            continue;
        const QString itemPath = path + QLatin1Char('/') + decoded;
        GuiThreadDiskCheck::note("remove", itemPath);
        WriteSteps::reach(WriteSteps::Step::remove, itemPath);
        removeTree(folder, name, itemPath, false, tally);
    }
    tally.throwIfAnyLeft();
}

} // namespace FileOperations
