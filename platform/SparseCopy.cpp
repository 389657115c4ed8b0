// SPDX-License-Identifier: MIT
#include "SparseCopy.h"

#include "CopyMeter.h"
#include "DiskSync.h"
#include "FileDescriptor.h"
#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"
#include "TemporarySiblingFile.h"
#include "TreeContentCopy.h"
#include "WriteSteps.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace SparseCopy {

namespace {

    QByteArray native(const QString &path) { return QFile::encodeName(path); }

    /// The only permission bits a copy keeps; set-id bits are not carried over to a file we create.
    constexpr mode_t permissionBits = 0777;

    bool isAllZero(const char *bytes, size_t size) { return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0); }

    /// The most a stoppable copy moves between two looks at its stop request: a quarter of a second on a disk of 64 MB/s.
    constexpr off_t stoppableChunk = off_t(16) << 20;

    void stopIfAsked(const std::atomic_bool *stop, const QString &destinationPath)
    {
        if (stop && stop->load())
            throw PlatformError::posix(ECANCELED, destinationPath);
    }

    /// Copies [offset, end) of `source` to `shift` bytes further in `destination` with read and write, where
    /// copy_file_range cannot. Blocks of zeros are not written, so they stay holes in the copy.
    void readWriteRange(int source, int destination, off_t offset, off_t end, off_t shift, const QString &sourcePath,
                        const QString &destinationPath, const std::atomic_bool *stop, std::atomic<qint64> *copied)
    {
        constexpr size_t bufferSize = 1 << 20;
        std::vector<char> buffer(bufferSize);
        while (offset < end) {
            stopIfAsked(stop, destinationPath);
            const ssize_t got = ::pread(source, buffer.data(), size_t(std::min<off_t>(end - offset, off_t(bufferSize))), offset);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw PlatformError::posix(errno, sourcePath);
            }
            if (got == 0)
                return; // the source shrank while we copied
            ssize_t written = isAllZero(buffer.data(), size_t(got)) ? got : 0;
            while (written < got) {
                const ssize_t put = ::pwrite(destination, buffer.data() + written, size_t(got - written), offset + shift + written);
                if (put < 0) {
                    if (errno == EINTR)
                        continue;
                    throw PlatformError::posix(errno, destinationPath);
                }
                written += put;
            }
            offset += got;
            if (copied)
                copied->fetch_add(got);
            CopyMeter::add(quint64(got));
        }
    }

    /// Copies the data extents of [offset, end) of `source` to `shift` bytes further in `destination`; holes are skipped.
    void copyDataExtents(int source, off_t offset, off_t end, int destination, off_t shift, const QString &sourcePath,
                         const QString &destinationPath, const std::atomic_bool *stop, std::atomic<qint64> *counted)
    {
        bool kernelCopy = true;
        while (offset < end) {
            const off_t dataStart = ::lseek(source, offset, SEEK_DATA);
            if (dataStart < 0) {
                if (errno == ENXIO)
                    return; // no data beyond offset
                if (errno == EINVAL) // a file system that cannot tell holes from data: the zero-skipping copy keeps the holes
                    return readWriteRange(source, destination, offset, end, shift, sourcePath, destinationPath, stop, counted);
                throw PlatformError::posix(errno, sourcePath);
            }
            if (dataStart >= end)
                return;
            off_t dataEnd = ::lseek(source, dataStart, SEEK_HOLE);
            if (dataEnd < 0 && errno == ENXIO)
                return; // the source shrank since SEEK_DATA: it ends before dataStart now
            if (dataEnd < 0)
                throw PlatformError::posix(errno, sourcePath);
            dataEnd = std::min(dataEnd, end);
            off_t position = dataStart;
            while (kernelCopy && position < dataEnd) {
                stopIfAsked(stop, destinationPath);
                off_t sourceOffset = position;
                off_t destinationOffset = position + shift;
                // In pieces while someone waits on the copy: a stop is seen soon, and a meter moves.
                const off_t length = stop || CopyMeter::isCounting() ? std::min(dataEnd - position, stoppableChunk) : dataEnd - position;
                const ssize_t copied = ::copy_file_range(source, &sourceOffset, destination, &destinationOffset, size_t(length), 0);
                if (copied > 0) {
                    position += copied;
                    if (counted)
                        counted->fetch_add(copied);
                    CopyMeter::add(quint64(copied));
                } else if (copied == 0) {
                    return; // the source shrank while we copied
                } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
                    kernelCopy = false; // not between these two files: read and write from here on
                } else if (errno != EINTR) {
                    throw PlatformError::posix(errno, destinationPath);
                }
            }
            if (position < dataEnd)
                readWriteRange(source, destination, position, dataEnd, shift, sourcePath, destinationPath, stop, counted);
            offset = dataEnd;
        }
    }

    void copyContentsUnlessStopped(int source, int destination, const struct stat &sourceStatus, const QString &sourcePath,
                                   const QString &destinationPath, const std::atomic_bool *stop, std::atomic<qint64> *copied = nullptr)
    {
        if (::fchmod(destination, sourceStatus.st_mode & permissionBits) != 0)
            throw PlatformError::posix(errno, destinationPath);
        // A clone shares the source's blocks and copies nothing; most file systems refuse it and we copy the extents.
        if (::ioctl(destination, FICLONE, source) == 0) {
            CopyMeter::add(quint64(sourceStatus.st_blocks) * 512);
        } else {
            copyDataExtents(source, 0, sourceStatus.st_size, destination, 0, sourcePath, destinationPath, stop, copied);
            if (::ftruncate(destination, sourceStatus.st_size) != 0)
                throw PlatformError::posix(errno, destinationPath);
        }
        // A clone or the holes: the rest is there without copying.
        if (copied)
            copied->store(sourceStatus.st_size);
        stopIfAsked(stop, destinationPath);
    }

    void copyOpenedFile(const FileDescriptor &input, TemporarySiblingFile &output, const QString &source, const QString &destination,
                        const std::atomic_bool *stop, std::atomic<qint64> *copied = nullptr)
    {
        struct stat status {
        };
        if (::fstat(input.get(), &status) != 0)
            throw PlatformError::posix(errno, source);
        if (!S_ISREG(status.st_mode))
            throw PlatformError::posix(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, source);
        copyContentsUnlessStopped(input.get(), output.descriptor(), status, source, destination, stop, copied);
        output.commit();
    }

    /// The folder `path` opened without following a link there; a link or any other item fails with ENOTDIR.
    FileDescriptor openFolder(const QString &path, struct stat &status)
    {
        if (::lstat(native(path).constData(), &status) != 0)
            throw PlatformError::posix(errno, path);
        if (!S_ISDIR(status.st_mode))
            throw PlatformError::posix(ENOTDIR, path);
        FileDescriptor folder(::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isValid())
            throw PlatformError::posix(errno == ELOOP ? ENOTDIR : errno, path);
        return folder;
    }

} // namespace

void copyFile(const QString &source, const QString &destination)
{
    WriteSteps::reach(WriteSteps::Step::copy, destination);
    // O_NONBLOCK: opening a FIFO must not hang; it is refused below like every other non-file.
    const FileDescriptor input(::open(native(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!input.isValid())
        throw PlatformError::posix(errno, source);
    TemporarySiblingFile output(destination, 0600);
    copyOpenedFile(input, output, source, destination, nullptr);
}

void copyFileUnlessStopped(const QString &source, const QString &destination, const StopRequest &stop, const CopiedBytes &copied)
{
    WriteSteps::reach(WriteSteps::Step::copy, destination);
    const FileDescriptor input(::open(native(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!input.isValid())
        throw PlatformError::posix(errno, source);
    TemporarySiblingFile output(destination, 0600);
    copyOpenedFile(input, output, source, destination, stop.get(), copied.get());
}

void copyContents(int source, int destination, const struct stat &sourceStatus, const QString &sourcePath, const QString &destinationPath)
{
    GuiThreadDiskCheck::note("copy to", destinationPath);
    copyContentsUnlessStopped(source, destination, sourceStatus, sourcePath, destinationPath, nullptr);
}

void copyRange(int source, qint64 sourceOffset, int destination, qint64 destinationOffset, qint64 length, const QString &sourcePath,
               const QString &destinationPath)
{
    GuiThreadDiskCheck::note("copy to", destinationPath);
    copyDataExtents(source, off_t(sourceOffset), off_t(sourceOffset + length), destination, off_t(destinationOffset - sourceOffset), sourcePath,
                    destinationPath, nullptr, nullptr);
}

LeftOutItems copyTree(const QString &source, const QString &destination)
{
    struct stat status {
    };
    const FileDescriptor sourceFolder = openFolder(source, status);
    return copyTree(sourceFolder.get(), source, destination, TreeContentCopy::Permissions::asSource);
}

LeftOutItems copyTreeInto(const QString &source, const QString &destination)
{
    struct stat status {
    };
    const FileDescriptor sourceFolder = openFolder(source, status);
    return copyTreeInto(sourceFolder.get(), source, destination, TreeContentCopy::Permissions::asSource);
}

LeftOutItems copyTree(int source, const QString &sourcePath, const QString &destination, TreeContentCopy::Permissions permissions)
{
    struct stat status {
    };
    if (::fstat(source, &status) != 0)
        throw PlatformError::posix(errno, sourcePath);
    GuiThreadDiskCheck::note("copy to", destination);
    if (::mkdir(native(destination).constData(), 0700) != 0)
        throw PlatformError::posix(errno, destination);
    struct stat made {
    };
    const FileDescriptor destinationFolder = openFolder(destination, made);
    const TreeContentCopy::Copied copied = TreeContentCopy::copy(
        source, sourcePath, destinationFolder.get(), destination, status.st_mode, TreeContentCopy::Existing::refused, {}, permissions);
    DiskSync::syncParentFolder(destination);
    return copied.leftOut;
}

LeftOutItems copyTreeInto(int source, const QString &sourcePath, const QString &destination, TreeContentCopy::Permissions permissions)
{
    struct stat status {
    };
    if (::fstat(source, &status) != 0)
        throw PlatformError::posix(errno, sourcePath);
    struct stat target {
    };
    const FileDescriptor destinationFolder = openFolder(destination, target);
    return TreeContentCopy::copy(
        source, sourcePath, destinationFolder.get(), destination, status.st_mode, TreeContentCopy::Existing::kept, {}, permissions)
        .leftOut;
}

} // namespace SparseCopy
