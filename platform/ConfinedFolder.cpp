// SPDX-License-Identifier: MIT
#include "ConfinedFolder.h"

#include "DiskSync.h"
#include "ExtendedAttributes.h"
#include "FileOperations.h"
#include "GuiThreadDiskCheck.h"
#include "HiddenSiblingName.h"
#include "OpenFileLock.h"
#include "PlatformError.h"
#include "ProcessRun.h"
#include "SparseCopy.h"
#include "WriteSteps.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The file system's encoding of a name, as every *at call below takes it.
QByteArray native(const QString &name) { return QFile::encodeName(name); }

// Joins without doubling a slash: "/a/" with "b" and "/a" with "b" both give "/a/b".
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// O_NOFOLLOW with O_DIRECTORY makes a link at the folder's place fail instead of being followed;
// open(), createIn() and subfolder() all rely on it.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// A hidden file in an open folder that is removed again unless it was renamed into place.
class TemporaryEntry
{
public:
    // Loops until a file is made under a hidden name: a name already taken (EEXIST), or a file
    // found locked elsewhere, leads to another try, and any other error throws.
    TemporaryEntry(int folder, const QString &name, const QString &destinationPath)
        : m_folder(folder)
        , m_destinationPath(destinationPath)
    {
        GuiThreadDiskCheck::note("create a temporary file for", destinationPath);
        while (!m_file.isValid()) {
            m_name = HiddenSiblingName::of(native(name), ProcessRun::temporarySuffix());
            m_file.reset(::openat(folder, m_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!m_file.isValid() && errno != EEXIST)
                throw PlatformError::posix(errno, destinationPath);
            // Locked while it is written (see TemporarySiblingFile); one claimed before the lock goes.
            if (m_file.isValid() && OpenFileLock::takeExclusive(m_file.get()) == OpenFileLock::Outcome::heldElsewhere) {
                ::unlinkat(folder, m_name.constData(), 0);
                m_file.reset();
            }
        }
        try {
            // Reached only once the file exists, so a throw here must remove it by hand.
            WriteSteps::reach(WriteSteps::Step::fillTemporary, destinationPath);
        } catch (...) {
            ::unlinkat(folder, m_name.constData(), 0); // the destructor does not run for a constructor that throws
            throw;
        }
    }
    TemporaryEntry(const TemporaryEntry &) = delete;
    TemporaryEntry &operator=(const TemporaryEntry &) = delete;
    // An empty name means renameTo() succeeded; otherwise the hidden file is removed, whether the
    // writing failed or the caller threw.
    ~TemporaryEntry()
    {
        if (!m_name.isEmpty())
            ::unlinkat(m_folder, m_name.constData(), 0);
    }

    // The entry still owns the descriptor: callers write through it but must not close it.
    int descriptor() const { return m_file.get(); }

    /**
     * Syncs the data, renames the file to `name` and syncs the folder, so a power cut leaves the old file or the whole
     * new one. Answers the file, still locked.
     */
    FileDescriptor renameTo(const QByteArray &name)
    {
        // The data is synced before the rename, so the name never points at a file whose content
        // could still be lost.
        DiskSync::syncDescriptor(m_file.get(), m_destinationPath);
        WriteSteps::reach(WriteSteps::Step::rename, m_destinationPath);
        // renameat replaces whatever is at the name, a link included, without following it.
        if (::renameat(m_folder, m_name.constData(), m_folder, name.constData()) != 0)
            throw PlatformError::posix(errno, m_destinationPath);
        // Cleared at once, so a throw from the folder sync below no longer makes the destructor
        // unlink what is now the real file.
        m_name.clear();
        FileDescriptor renamed = std::move(m_file);
        // Syncing the folder makes the rename itself last through a power cut.
        DiskSync::syncDescriptor(m_folder, m_destinationPath);
        return renamed;
    }

private:
    // Not owned: the folder's descriptor must stay open for as long as this entry lives.
    int m_folder;
    QString m_destinationPath;
    // The hidden name; empty once renamed, which is what the destructor checks.
    QByteArray m_name;
    FileDescriptor m_file;
};

} // namespace

/// A TemporaryEntry that knows the name it is to take.
struct ConfinedFolder::StagedFile::Entry : TemporaryEntry {
    Entry(int folder, const QString &name, const QString &path)
        : TemporaryEntry(folder, name, path)
        , finalName(native(name))
    {
    }

    const QByteArray finalName;
};

ConfinedFolder::StagedFile::StagedFile(std::unique_ptr<Entry> entry)
    : m_entry(std::move(entry))
{
}

// After a move the source holds a null entry, so only the target's destruction can remove the
// hidden file.
ConfinedFolder::StagedFile::StagedFile(StagedFile &&) noexcept = default;

// Defined here, where Entry is complete, so the unique_ptr can destroy it; the entry's destructor
// removes the hidden file unless it was put in place.
ConfinedFolder::StagedFile::~StagedFile() = default;

void ConfinedFolder::StagedFile::putInPlace()
{
    // The descriptor renameTo() answers is discarded here; the caller keeps no handle on the
    // renamed file.
    static_cast<void>(m_entry->renameTo(m_entry->finalName));
}

ConfinedFolder::ConfinedFolder(FileDescriptor descriptor, QString path)
    : m_descriptor(std::move(descriptor))
    , m_path(std::move(path))
{
}

ConfinedFolder ConfinedFolder::open(const QString &path)
{
    // Only the last part of the path is guarded by O_NOFOLLOW; links in the folders above it are
    // followed.
    GuiThreadDiskCheck::noteRead("open", path);
    FileDescriptor descriptor(::open(native(path).constData(), folderFlags));
    if (!descriptor.isValid())
        throw PlatformError::posix(errno, path);
    return ConfinedFolder(std::move(descriptor), path);
}

ConfinedFolder ConfinedFolder::create(const QString &path)
{
    GuiThreadDiskCheck::noteRead("open", path);
    // "/a/b" gives the parent "/a" and the name "b"; "/b" (separator at 0) gives the parent "/"; a
    // path with no slash (separator -1) also gives "/", and mid(0) keeps the whole path as the
    // name.
    const qsizetype separator = path.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = separator > 0 ? path.left(separator) : QStringLiteral("/");
    // The parent is the caller's own place, so it may be reached through links; only the folder itself is confined.
    const FileDescriptor parent(::open(native(parentPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isValid())
        throw PlatformError::posix(errno, parentPath);
    return createIn(parent.get(), path.mid(separator + 1), path);
}

ConfinedFolder ConfinedFolder::createIn(int parentDescriptor, const QString &name, const QString &path)
{
    const QByteArray nativeName = native(name);
    bool made = true;
    // mkdirat comes first: a new folder costs one call, and only EEXIST leads to a look at what is
    // there.
    if (::mkdirat(parentDescriptor, nativeName.constData(), 0777) != 0) {
        if (errno != EEXIST)
            throw PlatformError::posix(errno, path);
        struct stat existing {
        };
        // AT_SYMLINK_NOFOLLOW, so a link is seen as a link and not as its target.
        if (::fstatat(parentDescriptor, nativeName.constData(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
            throw PlatformError::posix(errno, path);
        if (S_ISLNK(existing.st_mode)) {
            // ENOENT is let pass because the link may have gone meanwhile; mkdirat then makes the
            // folder or fails.
            if (::unlinkat(parentDescriptor, nativeName.constData(), 0) != 0 && errno != ENOENT)
                throw PlatformError::posix(errno, path);
            if (::mkdirat(parentDescriptor, nativeName.constData(), 0777) != 0)
                throw PlatformError::posix(errno, path);
        } else if (!S_ISDIR(existing.st_mode)) {
            // A file or any other non-folder is left alone and reported as EEXIST.
            throw PlatformError::posix(EEXIST, path);
        } else {
            made = false;
        }
    }
    // A folder made is synced into its parent: what is written into it later cannot outlast a power cut without it.
    // A folder that is there already costs one look; only one made is a change worth noting.
    if (made) {
        GuiThreadDiskCheck::note("create the folder", path);
        DiskSync::syncDescriptor(parentDescriptor, path);
    }
    // Opened with O_NOFOLLOW after the checks, so a link swapped in meanwhile makes this fail
    // instead of leading elsewhere.
    FileDescriptor descriptor(::openat(parentDescriptor, nativeName.constData(), folderFlags));
    if (!descriptor.isValid())
        throw PlatformError::posix(errno, path);
    return ConfinedFolder(std::move(descriptor), path);
}

QString ConfinedFolder::pathOf(const QString &name) const { return joined(m_path, name); }

ConfinedFolder ConfinedFolder::subfolder(const QString &name) const
{
    GuiThreadDiskCheck::noteReadAt("open", [&] { return pathOf(name); });
    FileDescriptor descriptor(::openat(m_descriptor.get(), native(name).constData(), folderFlags));
    if (!descriptor.isValid())
        throw PlatformError::posix(errno, pathOf(name));
    return ConfinedFolder(std::move(descriptor), pathOf(name));
}

ConfinedFolder ConfinedFolder::createSubfolder(const QString &name) const
{
    const QString path = pathOf(name);
    GuiThreadDiskCheck::noteRead("open", path);
    return createIn(m_descriptor.get(), name, path);
}

void ConfinedFolder::Listing::StreamCloser::operator()(DIR *stream) const { ::closedir(stream); }

ConfinedFolder::Listing::Listing(std::unique_ptr<DIR, StreamCloser> stream, QString path)
    : m_stream(std::move(stream))
    , m_path(std::move(path))
{
}

ConfinedFolder::Listing ConfinedFolder::listing() const
{
    GuiThreadDiskCheck::noteRead("list", m_path);
    // The stream gets its own descriptor: closedir closes it, and this folder stays open.
    const int listing = ::openat(m_descriptor.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        throw PlatformError::posix(errno, m_path);
    std::unique_ptr<DIR, Listing::StreamCloser> stream(::fdopendir(listing));
    if (!stream) {
        // errno is saved before close, which may change it; a failed fdopendir leaves the
        // descriptor with the caller, so it is closed here.
        const int error = errno;
        ::close(listing);
        throw PlatformError::posix(error, m_path);
    }
    return Listing(std::move(stream), m_path);
}

std::optional<ConfinedFolder::Entry> ConfinedFolder::Listing::next()
{
    // Loops only to skip "." and "..".
    for (;;) {
        // Cleared before readdir: a null answer with errno still zero is the end of the listing,
        // and anything else is an error.
        errno = 0;
        const dirent *entry = ::readdir(m_stream.get());
        if (!entry) {
            if (errno != 0)
                throw PlatformError::posix(errno, m_path);
            return std::nullopt;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        std::optional<ItemAttributes::Status> status;
        struct stat item {
        };
        // The stream's descriptor is the folder itself, opened when the listing began.
        if (::fstatat(::dirfd(m_stream.get()), entry->d_name, &item, AT_SYMLINK_NOFOLLOW) == 0)
            status = ItemAttributes::statusOf(item);
        return Entry { QFile::decodeName(entry->d_name), status };
    }
}

bool ConfinedFolder::contains(const QString &name) const
{
    GuiThreadDiskCheck::noteReadAt("examine", [&] { return pathOf(name); });
    struct stat item {
    };
    // Any fstatat failure, EACCES included, answers false, not only a missing item.
    return ::fstatat(m_descriptor.get(), native(name).constData(), &item, AT_SYMLINK_NOFOLLOW) == 0;
}

QByteArray ConfinedFolder::readFile(const QString &name, qint64 maximumSize) const
{
    const QString path = pathOf(name);
    GuiThreadDiskCheck::noteRead("open for reading", path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below like every other non-file.
    const FileDescriptor file(::openat(m_descriptor.get(), native(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid())
        throw PlatformError::posix(errno, path);
    return FileOperations::readRegularFile(file.get(), path, maximumSize);
}

QByteArray ConfinedFolder::readFile(const QString &name, qint64 maximumSize, const FileOperations::ReadInspector &inspect) const
{
    const QString path = pathOf(name);
    GuiThreadDiskCheck::noteRead("open for reading", path);
    const FileDescriptor file(::openat(m_descriptor.get(), native(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid())
        throw PlatformError::posix(errno, path);
    return FileOperations::readRegularFile(file.get(), path, maximumSize, inspect);
}

FileOperations::FileStart ConfinedFolder::readFileStart(const QString &name, qint64 maximumSize) const
{
    const QString path = pathOf(name);
    GuiThreadDiskCheck::noteRead("open for reading", path);
    const FileDescriptor file(::openat(m_descriptor.get(), native(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid())
        throw PlatformError::posix(errno, path);
    return FileOperations::readRegularFileStart(file.get(), path, maximumSize);
}

void ConfinedFolder::writeFileAtomically(const QString &name, const QByteArray &data) const
{
    const QString path = pathOf(name);
    // The answered descriptor is dropped at once, so the file is not held open past this call.
    writeLockedFileAtomically(name, data);
}

ConfinedFolder::StagedFile ConfinedFolder::stageFile(const QString &name, const QByteArray &data) const
{
    const QString path = pathOf(name);
    // On the heap, so a StagedFile moves without moving the open temporary; a throw from writeAll
    // destroys the entry, which removes the hidden file.
    auto entry = std::make_unique<StagedFile::Entry>(m_descriptor.get(), name, path);
    FileOperations::writeAll(entry->descriptor(), data, path);
    return StagedFile(std::move(entry));
}

FileDescriptor ConfinedFolder::writeLockedFileAtomically(const QString &name, const QByteArray &data) const
{
    const QString path = pathOf(name);
    // Should writing throw, this entry's destructor removes the hidden name; once renamed, only
    // the answered descriptor holds the file.
    TemporaryEntry file(m_descriptor.get(), name, path);
    FileOperations::writeAll(file.descriptor(), data, path);
    return file.renameTo(native(name));
}

void ConfinedFolder::appendLinesToFile(const QString &name, const QByteArray &lines) const
{
    const QString path = pathOf(name);
    GuiThreadDiskCheck::note("append to", path);
    const FileDescriptor file(
        ::openat(m_descriptor.get(), native(name).constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!file.isValid())
        throw PlatformError::posix(errno, path);
    // Throws unless the item opened is a regular file, so a FIFO or device there gets nothing
    // appended.
    FileOperations::regularFileStatus(file.get(), path);
    FileOperations::appendLines(file.get(), lines, path);
}

void ConfinedFolder::removeFile(const QString &name) const
{
    GuiThreadDiskCheck::noteAt("remove", [&] { return pathOf(name); });
    // unlinkat without AT_REMOVEDIR, so a folder fails instead of being removed.
    if (::unlinkat(m_descriptor.get(), native(name).constData(), 0) != 0)
        throw PlatformError::posix(errno, pathOf(name));
}

void ConfinedFolder::removeItem(const QString &name) const
{
    FileOperations::removeItemAt(m_descriptor.get(), native(name), pathOf(name));
}

void ConfinedFolder::renameItem(const QString &name, const QString &newName, bool replace) const
{
    GuiThreadDiskCheck::noteAt("rename", [&] { return pathOf(name); });
    WriteSteps::reach(WriteSteps::Step::rename, pathOf(newName));
    const int folder = m_descriptor.get();
    // RENAME_NOREPLACE has the kernel refuse an existing newName in the same step as the rename.
    const unsigned int flags = replace ? 0 : RENAME_NOREPLACE;
    int result = ::renameat2(folder, native(name).constData(), folder, native(newName).constData(), flags);
    // Retried only without replace: with replace no flag was passed, so EINVAL is a real error.
    if (result != 0 && errno == EINVAL && !replace) {
        // A file system that takes no flags: the name is looked at first instead, which is the same where no one else writes.
        if (contains(newName))
            throw PlatformError::posix(EEXIST, pathOf(newName));
        result = ::renameat(folder, native(name).constData(), folder, native(newName).constData());
    }
    if (result != 0)
        throw PlatformError::posix(errno, pathOf(name));
}

ItemAttributes::Status ConfinedFolder::status(const QString &name) const
{
    GuiThreadDiskCheck::noteReadAt("examine", [&] { return pathOf(name); });
    struct stat item {
    };
    if (::fstatat(m_descriptor.get(), native(name).constData(), &item, AT_SYMLINK_NOFOLLOW) != 0)
        throw PlatformError::posix(errno, pathOf(name));
    return ItemAttributes::statusOf(item);
}

void ConfinedFolder::copyFile(const QString &source, const QString &name) const
{
    // The source is opened from its own path, not through this folder; O_NOFOLLOW guards only its
    // last part.
    const FileDescriptor input(::open(native(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!input.isValid())
        throw PlatformError::posix(errno, source);
    // Refuses anything but a regular file, and its stat is handed to SparseCopy.
    const struct stat status = FileOperations::regularFileStatus(input.get(), source);
    const QString path = pathOf(name);
    GuiThreadDiskCheck::note("copy to", path);
    // Reached before the temporary exists, so a failure here leaves nothing behind.
    WriteSteps::reach(WriteSteps::Step::copy, path);
    TemporaryEntry file(m_descriptor.get(), name, path);
    SparseCopy::copyContents(input.get(), file.descriptor(), status, source, path);
    // The answered descriptor is dropped, so the copy is closed once it is renamed.
    file.renameTo(native(name));
}

namespace {

/// The regular file `name` in the open folder, opened without following a link; `path` names it in errors.
FileDescriptor openRegularFile(int folder, const QString &name, const QString &path)
{
    FileDescriptor file(::openat(folder, native(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid())
        throw PlatformError::posix(errno, path);
    // Throws for a FIFO, device or folder, which O_NONBLOCK let open without waiting.
    FileOperations::regularFileStatus(file.get(), path);
    return file;
}

} // namespace

void ConfinedFolder::copyFileFrom(const ConfinedFolder &source, const QString &name, const QString &newName) const
{
    const QString sourcePath = source.pathOf(name);
    GuiThreadDiskCheck::noteRead("open for reading", sourcePath);
    const FileDescriptor input = openRegularFile(source.descriptor(), name, sourcePath);
    // openRegularFile checked the kind already; the status is taken again to hand its stat to
    // SparseCopy.
    const struct stat status = FileOperations::regularFileStatus(input.get(), sourcePath);
    const QString path = pathOf(newName);
    GuiThreadDiskCheck::note("copy to", path);
    WriteSteps::reach(WriteSteps::Step::copy, path);
    TemporaryEntry file(m_descriptor.get(), newName, path);
    SparseCopy::copyContents(input.get(), file.descriptor(), status, sourcePath, path);
    file.renameTo(native(newName));
}

void ConfinedFolder::linkItem(const ConfinedFolder &source, const QString &name, const QString &newName) const
{
    const QString path = pathOf(newName);
    GuiThreadDiskCheck::note("link", path);
    WriteSteps::reach(WriteSteps::Step::link, path);
    // No AT_SYMLINK_FOLLOW: a link at `name` is linked as itself.
    if (::linkat(source.descriptor(), native(name).constData(), m_descriptor.get(), native(newName).constData(), 0) != 0)
        throw PlatformError::posix(errno, path);
}

void ConfinedFolder::setModificationTime(const QString &name, const struct timespec &time) const
{
    const QString path = pathOf(name);
    GuiThreadDiskCheck::note("set the modification time of", path);
    const FileDescriptor file = openRegularFile(m_descriptor.get(), name, path);
    // UTIME_OMIT leaves the access time as it is; only the second entry, the modification time,
    // changes.
    const struct timespec times[2] = {{0, UTIME_OMIT}, time};
    if (::futimens(file.get(), times) != 0)
        throw PlatformError::posix(errno, path);
}

void ConfinedFolder::makeExecutable(const QString &name) const
{
    const QString path = pathOf(name);
    GuiThreadDiskCheck::note("make executable", path);
    const FileDescriptor file = openRegularFile(m_descriptor.get(), name, path);
    const struct stat status = FileOperations::regularFileStatus(file.get(), path);
    // Keeps the existing bits (07777 masks off the file type) and adds execute for owner, group
    // and others: 0640 becomes 0751.
    if (::fchmod(file.get(), (status.st_mode & 07777) | 0111) != 0)
        throw PlatformError::posix(errno, path);
}

void ConfinedFolder::removeQuarantine(const QString &name) const
{
    ExtendedAttributes::removeQuarantineAt(m_descriptor.get(), native(name), pathOf(name));
}
