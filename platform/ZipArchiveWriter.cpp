// SPDX-License-Identifier: MIT
#include "ZipArchiveWriter.h"

#include "DiskSync.h"
#include "FileDescriptor.h"
#include "FileOperations.h"
#include "FolderTrail.h"
#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"
#include "ZipCentralDirectory.h"
#include "ZipContentDeflater.h"
#include "ZipRecords.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t chunkSize = 1 << 20;

/**
 * Visits every item below an open folder that `include` accepts, in the
 * archive's order: each folder's names in the order it lists them, a
 * block at a time (FolderTrail::nextName), a folder before its content.
 * Nothing of a folder's listing is kept but the block being read, so
 * neither the width of a folder nor the depth of the tree costs memory.
 * Entry names are checked against the format's limit before their item is
 * visited. `Visitor` has folder(trail, entryName, relative) for a folder
 * just entered (its entry name ends in "/"), file() and link() with
 * (trail, name, entryName, relative, status) for the items of the folder
 * the trail is in, and passedOver() for each other item that travels.
 */
template <typename Visitor>
void walkBelow(int top, const QString &topPath, const QByteArray &topEntry, const ZipArchiveWriter::Filter &include, Visitor &visitor)
{
    FolderTrail trail(top, topPath);
    QByteArray folderEntry = topEntry + '/';
    QString relativeFolder;
    QByteArray name;
    for (;;) {
        if (!trail.nextName(name)) {
            if (trail.depth() == 0)
                break;
            const QByteArray left = trail.name();
            folderEntry.chop(left.size() + 1);
            relativeFolder.chop(QFile::decodeName(left).size());
            if (!relativeFolder.isEmpty())
                relativeFolder.chop(1);
            trail.leave();
            continue;
        }
        struct stat status {
        };
        if (::fstatat(trail.descriptor(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // removed since the listing
            throw PlatformError::posix(errno, trail.describe(name));
        }
        const QString decodedName = QFile::decodeName(name);
        const QString relative = relativeFolder.isEmpty() ? decodedName : relativeFolder + QLatin1Char('/') + decodedName;
        if (include && !include(relative, status))
            continue;
        const QByteArray entryName = folderEntry + name;
        if (S_ISDIR(status.st_mode)) {
            ZipEntryLimits::admit(entryName.size() + 1, relative); // before its content: a path too long ends the walk there
            // O_NOFOLLOW: a folder swapped for a link since it was examined fails here instead of leading out of the tree.
            trail.enter(name);
            folderEntry = entryName + '/';
            relativeFolder = relative;
            visitor.folder(trail, folderEntry, relative);
        } else if (S_ISREG(status.st_mode)) {
            ZipEntryLimits::admit(entryName.size(), relative);
            visitor.file(trail, name, entryName, relative, status);
        } else if (S_ISLNK(status.st_mode)) {
            ZipEntryLimits::admit(entryName.size(), relative);
            visitor.link(trail, name, entryName, relative, status);
        } else {
            visitor.passedOver(); // a socket, FIFO or device: no data to carry
        }
    }
}

/// The folder the caller names, opened for a walk.
FileDescriptor openTop(const QString &folder)
{
    FileDescriptor top(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.isValid())
        throw PlatformError::posix(errno, folder);
    return top;
}

/// Adds up the sizes of the files a walk meets.
struct ContentCount {
    qint64 total = 0;

    void folder(const FolderTrail &, const QByteArray &, const QString &) { }
    void file(const FolderTrail &, const QByteArray &, const QByteArray &, const QString &, const struct stat &status)
    {
        total += status.st_size;
    }
    void link(const FolderTrail &, const QByteArray &, const QByteArray &, const QString &, const struct stat &) { }
    void passedOver() { }
};

/// Removes the file it names when it goes out of scope, unless told to keep it.
class PartialFile
{
public:
    explicit PartialFile(QString path)
        : m_path(std::move(path))
    {
    }
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;
    ~PartialFile()
    {
        if (!m_path.isEmpty())
            ::unlink(QFile::encodeName(m_path).constData());
    }
    void keep() { m_path.clear(); }

private:
    QString m_path;
};

/// The archive file, written through a buffer; bytes already written can be written over (a local header's sizes).
class OutputFile
{
public:
    /// A new file at `path`, never one that existed before.
    explicit OutputFile(const QString &path)
        : m_path(path)
        , m_file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666))
    {
        GuiThreadDiskCheck::note("create", path);
        if (!m_file.isValid())
            throw PlatformError::posix(errno, path);
        m_buffer.reserve(2 * chunkSize);
    }

    quint64 position() const { return m_written + m_buffer.size(); }

    void write(const char *data, size_t size)
    {
        m_buffer.append(data, size);
        if (m_buffer.size() >= chunkSize)
            flush();
    }

    /// Writes `bytes` over what was written from `offset` on.
    void overwrite(quint64 offset, const std::string &bytes)
    {
        const char *data = bytes.data();
        size_t size = bytes.size();
        if (offset < m_written) {
            const size_t written = size_t(std::min<quint64>(size, m_written - offset));
            writeAt(offset, data, written);
            offset += written;
            data += written;
            size -= written;
        }
        if (size > 0)
            std::memcpy(m_buffer.data() + (offset - m_written), data, size);
    }

    void flush()
    {
        writeAt(m_written, m_buffer.data(), m_buffer.size());
        m_written += m_buffer.size();
        m_buffer.clear();
    }

    /// Flushes the buffer, syncs the file to the disk and closes it.
    void close()
    {
        flush();
        DiskSync::syncDescriptor(m_file.get(), m_path);
        m_file.reset();
    }

private:
    void writeAt(quint64 offset, const char *data, size_t size)
    {
        while (size > 0) {
            const ssize_t written = ::pwrite(m_file.get(), data, size, off_t(offset));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw PlatformError::posix(errno, m_path);
            }
            data += written;
            size -= size_t(written);
            offset += quint64(written);
        }
    }

    QString m_path;
    FileDescriptor m_file;
    std::string m_buffer;
    quint64 m_written = 0;
};

} // namespace

class ZipArchiveWriter::Archive
{
public:
    explicit Archive(const QString &path)
        : m_path(path)
        , m_file(path)
        , m_partialFile(path)
        , m_directory(QFileInfo(path).absolutePath(), path)
        , m_deflater([this](const char *data, size_t size) { m_file.write(data, size); })
        , m_buffer(chunkSize)
    {
    }

    const QString &path() const { return m_path; }
    void setProgress(Progress progress) { m_progress = std::move(progress); }

    LeftOutItems addFolder(int top, const QString &folder, const QString &entryName, const Filter &include)
    {
        m_leftOut = {};
        struct stat status {
        };
        if (::fstat(top, &status) != 0)
            throw PlatformError::posix(errno, folder);
        const QByteArray topEntry = entryName.toUtf8();
        ZipEntryLimits::admit(topEntry.size() + 1, QString());
        addEntry(topEntry + '/', status, ZipRecords::stored, {});
        walkBelow(top, folder, topEntry, include, *this);
        return m_leftOut;
    }

    void finish()
    {
        const quint64 offset = m_file.position();
        m_directory.writeTo([this](const char *data, size_t size) { m_file.write(data, size); });
        m_header.clear();
        ZipRecords::appendEnd(m_header, m_directory.entries(), offset, m_directory.size());
        m_file.write(m_header.data(), m_header.size());
        // Whole on the disk before the caller renames it into place.
        m_file.close();
        m_partialFile.keep();
    }

    // What walkBelow() meets.

    void passedOver() { ++m_leftOut.count; }

    void folder(const FolderTrail &trail, const QByteArray &entryName, const QString &)
    {
        struct stat status {
        };
        if (::fstat(trail.descriptor(), &status) != 0)
            throw PlatformError::posix(errno, trail.describe());
        addEntry(entryName, status, ZipRecords::stored, {});
    }

    void file(const FolderTrail &trail, const QByteArray &name, const QByteArray &entryName, const QString &, const struct stat &)
    {
        const QString path = trail.describe(name);
        // O_NONBLOCK: a FIFO swapped in since the examination must not hang the open; it is refused below.
        const FileDescriptor input(::openat(trail.descriptor(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!input.isValid())
            throw PlatformError::posix(errno, path);
        const struct stat status = FileOperations::regularFileStatus(input.get(), path);
        if (status.st_size == 0) {
            addEntry(entryName, status, ZipRecords::stored, {});
            return;
        }
        ZipRecords::Entry entry = entryOf(entryName, status, ZipRecords::deflated);
        writeLocalHeader(entry, entryName);
        m_deflater.begin();
        writeContent(input.get(), status.st_size, path);
        m_deflater.finish();
        entry.crc = m_deflater.crc();
        entry.compressedSize = quint64(m_deflater.compressedSize());
        if (!ZipRecords::hasZip64LocalHeader(entry.size) && entry.compressedSize >= 0xFFFFFFFFULL)
            throw CompressionError("An entry grew past what its header can say.");
        m_header.clear();
        ZipRecords::appendLocalHeader(m_header, entry, entryName);
        m_file.overwrite(entry.localHeaderOffset, m_header);
        m_directory.add(entry, entryName);
    }

    void link(const FolderTrail &trail, const QByteArray &name, const QByteArray &entryName, const QString &, const struct stat &status)
    {
        const ssize_t length = ::readlinkat(trail.descriptor(), name.constData(), m_target, sizeof m_target);
        if (length < 0)
            throw PlatformError::posix(errno, trail.describe(name));
        addEntry(entryName, status, ZipRecords::stored, std::string_view(m_target, size_t(length)));
    }

private:
    static ZipRecords::Entry entryOf(const QByteArray &entryName, const struct stat &status, quint16 method)
    {
        ZipRecords::Entry entry;
        // A name that is not UTF-8 (a guest names its files as it likes) keeps its bytes and goes without the UTF-8 flag, as
        // the zip format has it for names in another encoding; every other name that is not ASCII gets the flag.
        const bool ascii = std::all_of(entryName.cbegin(), entryName.cend(), [](char byte) { return quint8(byte) < 0x80; });
        if (!ascii && entryName.isValidUtf8())
            entry.flags = ZipRecords::utf8NameFlag;
        entry.method = method;
        entry.size = quint64(S_ISREG(status.st_mode) ? status.st_size : 0);
        entry.mode = status.st_mode;
        entry.modified = status.st_mtim.tv_sec;
        entry.accessed = status.st_atim.tv_sec;
        entry.changed = status.st_ctim.tv_sec;
        entry.owner = status.st_uid;
        entry.group = status.st_gid;
        return entry;
    }

    /// An entry whose content (a link's target, or nothing) is known before its header is written.
    void addEntry(const QByteArray &entryName, const struct stat &status, quint16 method, std::string_view content)
    {
        ZipRecords::Entry entry = entryOf(entryName, status, method);
        entry.size = content.size();
        entry.compressedSize = content.size();
        entry.crc = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(content.data()), content.size()));
        writeLocalHeader(entry, entryName);
        m_file.write(content.data(), content.size());
        m_directory.add(entry, entryName);
        reportProgress(0); // heard between entries too, so that a stop comes through in a tree of many small items
    }

    void writeLocalHeader(ZipRecords::Entry &entry, const QByteArray &entryName)
    {
        entry.localHeaderOffset = m_file.position();
        m_header.clear();
        ZipRecords::appendLocalHeader(m_header, entry, entryName);
        m_file.write(m_header.data(), m_header.size());
    }

    /// Compresses exactly `size` bytes: data extents are read, holes are zeros that are never read.
    void writeContent(int file, off_t size, const QString &path)
    {
        off_t offset = 0;
        bool knowsHoles = true;
        while (offset < size) {
            off_t dataStart = offset;
            if (knowsHoles) {
                dataStart = ::lseek(file, offset, SEEK_DATA);
                if (dataStart < 0) {
                    if (errno == ENXIO) {
                        dataStart = size; // only a hole is left
                    } else if (errno == EINVAL) {
                        knowsHoles = false; // a file system that cannot tell: read everything
                        dataStart = offset;
                    } else {
                        throw PlatformError::posix(errno, path);
                    }
                }
            }
            dataStart = std::min(dataStart, size);
            addZeros(dataStart - offset);
            offset = dataStart;
            if (offset >= size)
                break;
            off_t dataEnd = size;
            if (knowsHoles) {
                dataEnd = ::lseek(file, offset, SEEK_HOLE);
                if (dataEnd < 0 && errno == ENXIO) { // cut short since SEEK_DATA: it ends before `offset` now
                    addZeros(size - offset);
                    return;
                }
                if (dataEnd < 0)
                    throw PlatformError::posix(errno, path);
                dataEnd = std::min(dataEnd, size);
            }
            offset = copyRange(file, offset, dataEnd, path);
            if (offset < dataEnd) { // the file shrank while we read: keep the promised length
                addZeros(size - offset);
                return;
            }
        }
    }

    /// Compresses [offset, end) of the file; returns where reading stopped (before `end` at an early end of file).
    off_t copyRange(int file, off_t offset, off_t end, const QString &path)
    {
        while (offset < end) {
            const ssize_t got = ::pread(file, m_buffer.data(), size_t(std::min<off_t>(end - offset, off_t(chunkSize))), offset);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw PlatformError::posix(errno, path);
            }
            if (got == 0)
                return offset;
            m_deflater.add(m_buffer.data(), size_t(got));
            offset += got;
            reportProgress(got);
        }
        return offset;
    }

    void addZeros(off_t count)
    {
        while (count > 0) {
            const off_t part = std::min<off_t>(count, off_t(chunkSize));
            m_deflater.addZeros(part);
            count -= part;
            reportProgress(part);
        }
    }

    void reportProgress(qint64 bytes)
    {
        m_contentBytes += bytes;
        if (m_progress)
            m_progress(m_contentBytes);
    }

    // Made in this order: a file that was there before is never removed. Dropped unfinished, the partial file goes.
    QString m_path;
    OutputFile m_file;
    PartialFile m_partialFile;
    ZipCentralDirectory m_directory;
    ZipContentDeflater m_deflater;
    Progress m_progress;
    qint64 m_contentBytes = 0;
    LeftOutItems m_leftOut; ///< by the folder being added
    std::vector<char> m_buffer;
    /// Reused from entry to entry: an entry allocates nothing of its own but its name.
    std::string m_header;
    char m_target[PATH_MAX];
};

ZipArchiveWriter::ZipArchiveWriter(const QString &archivePath)
    : m_archive(std::make_unique<Archive>(archivePath))
{
}

ZipArchiveWriter::~ZipArchiveWriter() = default;

const QString &ZipArchiveWriter::archivePath() const
{
    return m_archive->path();
}

qint64 ZipArchiveWriter::contentSize(const QString &folder, const QString &entryName, const Filter &include)
{
    const FileDescriptor top = openTop(folder);
    return contentSize(top.get(), folder, entryName, include);
}

qint64 ZipArchiveWriter::contentSize(int folder, const QString &folderPath, const QString &entryName, const Filter &include)
{
    const QByteArray topEntry = entryName.toUtf8();
    ZipEntryLimits::admit(topEntry.size() + 1, QString());
    ContentCount count;
    walkBelow(folder, folderPath, topEntry, include, count);
    return count.total;
}

void ZipArchiveWriter::setProgress(Progress progress)
{
    m_archive->setProgress(std::move(progress));
}

LeftOutItems ZipArchiveWriter::addFolder(const QString &folder, const QString &entryName, const Filter &include)
{
    const FileDescriptor top = openTop(folder);
    return m_archive->addFolder(top.get(), folder, entryName, include);
}

LeftOutItems ZipArchiveWriter::addFolder(int folder, const QString &folderPath, const QString &entryName, const Filter &include)
{
    return m_archive->addFolder(folder, folderPath, entryName, include);
}

void ZipArchiveWriter::finish()
{
    m_archive->finish();
}
