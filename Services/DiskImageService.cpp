// SPDX-License-Identifier: MIT
#include "DiskImageService.h"

#include "BundleSkeleton.h"
#include "ConfinedFolder.h"
#include "DiskSync.h"
#include "ExtendedAttributes.h"
#include "FileMeasurements.h"
#include "FileOperations.h"
#include "GuiThreadDiskCheck.h"
#include "ItemAttributes.h"
#include "PlatformError.h"
#include "VMBundle.h"
#include "VirtualMachineError.h"
#include "WritableFile.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

quint64 DiskImageService::minimumDiskSizeBytesFor(VMGuestOSType guest)
{
    return guest == VMGuestOSType::linux ? minimumLinuxDiskSizeBytes : minimumDiskSizeBytes;
}

quint64 DiskImageService::roundedDiskSize(quint64 requestedBytes, quint64 minimumBytes)
{
    // The message is chosen by the minimum passed in, so only a caller passing exactly
    // minimumLinuxDiskSizeBytes gets the Linux wording.
    if (requestedBytes < minimumBytes && minimumBytes == minimumLinuxDiskSizeBytes)
        throw VirtualMachineError(VirtualMachineError::Case::diskCreationFailed, QStringLiteral("Disk size must be at least 8 GB for a Linux guest."));
    if (requestedBytes < minimumBytes)
        throw VirtualMachineError(VirtualMachineError::Case::diskCreationFailed, QStringLiteral("Disk size must be at least 32 GB for a macOS guest."));
    const quint64 remainder = requestedBytes % sizeGranularityBytes;
    if (remainder == 0)
        return requestedBytes;
    // The check runs before the addition, so a request within one MiB of the largest 64-bit count
    // fails instead of wrapping to a small size.
    if (requestedBytes > std::numeric_limits<quint64>::max() - (sizeGranularityBytes - remainder))
        throw VirtualMachineError(VirtualMachineError::Case::diskCreationFailed, QStringLiteral("The requested disk size is too large."));
    return requestedBytes + (sizeGranularityBytes - remainder);
}

quint64 DiskImageService::createDisk(const QString &url, quint64 requestedBytes, quint64 minimumBytes) const
{
    // Rounding comes first, so a size that is too small or too large fails before any folder or
    // file is touched.
    const quint64 size = roundedDiskSize(requestedBytes, minimumBytes);
    // The disk's folder is created when missing, so a first disk can go into a bundle folder that
    // does not exist yet.
    FileOperations::createFolders(QFileInfo(url).path());
    // An old disk is replaced, never reused. A folder in its place is left alone (its content is not ours to
    // throw away), and the creation below then fails.
    if (FileOperations::itemExists(url) && !FileOperations::isFolder(url))
        FileOperations::removeItem(url);

    // The optional keeps the try block around creation alone: only that failure becomes
    // diskCreationFailed, while the open file stays in scope for the truncation below.
    std::optional<WritableFile> file;
    try {
        file.emplace(WritableFile::create(url));
    } catch (const PlatformError &) {
        throw VirtualMachineError(VirtualMachineError::Case::diskCreationFailed, QStringLiteral("The disk file could not be created."));
    }
    // Truncating the empty file to the rounded size makes it sparse: the length is set but no
    // blocks are written, so a 64 GiB disk takes almost no host space at first.
    file->truncate(size);
    try {
        ExtendedAttributes::setExcludedFromBackup(url);
    } catch (const PlatformError &) {
        // The flag only keeps backup tools away from a large file; the disk works without it.
    }
    // The bundle that will name it is written next: a power cut must not leave it without its disk.
    DiskSync::syncItem(url);
    // Syncing the folder makes the new directory entry durable, and not only the file's data and
    // length.
    DiskSync::syncParentFolder(url);
    // The rounded size is returned; for example, a request of 34,359,738,369 bytes gets
    // 34,360,786,944 (32,769 MiB).
    return size;
}

quint64 DiskImageService::resizeDisk(const QString &url, quint64 requestedBytes, quint64 minimumBytes) const
{
    const quint64 size = roundedDiskSize(requestedBytes, minimumBytes);
    // diskUsage() throws missingBundleFile first when the file is absent; a target equal to the
    // current length also fails, since growth must add bytes.
    if (diskUsage(url).logicalSizeBytes >= size)
        throw VirtualMachineError::invalidOperation(QStringLiteral("Choose a disk size larger than the current virtual capacity."));
    // Extending the existing file keeps every byte already in it, and the added range reads as
    // zeros.
    WritableFile::open(url).truncate(size);
    // The size the metadata is about to record is the disk's for good.
    DiskSync::syncItem(url);
    return size;
}

DiskImageService::DiskUsage DiskImageService::diskUsage(const QString &url) const
{
    if (!FileOperations::itemExists(url))
        throw VirtualMachineError::missingBundleFile(BundleSkeleton::lastPathComponent(url));
    // The allocated size may be absent when the file system gives no figure, so callers must not
    // treat it as always known.
    return DiskUsage{FileMeasurements::fileSize(url), FileMeasurements::allocatedSize(url)};
}

DiskImageService::Growth::Growth(FileDescriptor file, QString path, FileIdentity identity, quint64 newSize)
    : m_file(std::move(file))
    , m_path(std::move(path))
    , m_identity(identity)
    , m_newSize(newSize)
{
}

bool DiskImageService::Growth::isDiskOf(const ConfinedFolder &bundleFolder) const
{
    try {
        // The name is looked up again inside the held folder; a file that was replaced or renamed
        // under that name has another device and inode, so the comparison fails.
        const ItemAttributes::Status status = bundleFolder.status(BundleSkeleton::lastPathComponent(m_path));
        return FileIdentity{status.device, status.inode} == m_identity;
    } catch (const PlatformError &) {
        // A missing or unreadable entry counts as not this disk rather than as an error.
        return false;
    }
}

DiskImageService::Growth DiskImageService::prepareGrowth(const ConfinedFolder &bundleFolder, quint64 requestedBytes,
                                                         quint64 minimumBytes) const
{
    const quint64 size = roundedDiskSize(requestedBytes, minimumBytes);
    const QString name = VMBundle::Layout::diskImageFileName.toString();
    const QString path = bundleFolder.pathOf(name);
    GuiThreadDiskCheck::noteRead("open for writing", path);
    // O_NOFOLLOW makes a link named Disk.img fail instead of being followed, and O_CLOEXEC keeps
    // the descriptor out of any program started with exec.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // openat resolves the name against the folder descriptor, so the disk is found in the folder
    // that is held open even if its path has changed since.
    FileDescriptor file(::openat(bundleFolder.descriptor(), QFile::encodeName(name).constData(), flags));
    if (!file.isValid()) {
        if (errno == ENOENT)
            throw VirtualMachineError::missingBundleFile(name);
        throw PlatformError::posix(errno, path);
    }
    // The status is taken from the open descriptor, so the size and identity describe the file
    // actually held, whatever the name points to later.
    const struct stat status = FileOperations::regularFileStatus(file.get(), path);
    if (quint64(status.st_size) >= size)
        throw VirtualMachineError::invalidOperation(QStringLiteral("Choose a disk size larger than the current virtual capacity."));
    return Growth(std::move(file), path, FileIdentity::of(status), size);
}

void DiskImageService::grow(const Growth &growth) const
{
    GuiThreadDiskCheck::note("grow", growth.m_path);
    // ftruncate works on the held descriptor, so the file checked in prepareGrowth() is the one
    // that grows.
    if (::ftruncate(growth.m_file.get(), off_t(growth.m_newSize)) != 0)
        throw PlatformError::posix(errno, growth.m_path);
    // The size the record gives it is the disk's for good.
    DiskSync::syncDescriptor(growth.m_file.get(), growth.m_path);
}
