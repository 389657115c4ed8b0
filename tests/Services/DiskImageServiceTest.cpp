// SPDX-License-Identifier: MIT
#include "DiskImageService.h"

#include "ExtendedAttributes.h"
#include "GuiThreadDiskAllowance.h"
#include "QtPrinters.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <functional>
#include <limits>

namespace {

// One mebibyte, the unit every disk size is rounded up to.
constexpr quint64 mebibyte = 1'048'576ULL;
// The smallest size accepted without an explicit floor, 32 × 2^30 bytes, which the refusal message
// below calls 32 GB.
constexpr quint64 minimum = 34'359'738'368ULL;

// Each test gets a fresh temporary folder, and disk() names a file inside a Bundle.vm folder that
// does not exist until createDisk makes it.
class DiskImageServiceTest : public ::testing::Test
{
protected:
    // Declared before m_directory and m_disks, so it is constructed before them and destroyed
    // after them, lasting through all the disk work of each test.
    const GuiThreadDiskAllowance m_worker{"the test makes, grows and measures disks as the creation's and the details' workers do"};

    // Joins with a single slash, so relative must not start with one.
    QString at(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }
    QString disk() const { return at(QStringLiteral("Bundle.vm/Disk.img")); }

    // Gives fewer bytes when reading past the end, and an empty array when the file cannot be
    // opened or the seek fails, so a missing file fails the comparison instead of ending the test.
    static QByteArray readAt(const QString &path, qint64 offset, qint64 size)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.seek(offset) ? file.read(size) : QByteArray();
    }

    // An ASSERT in a void helper returns only from this helper, not from the calling test; the
    // failure is still recorded against the test.
    static void writeAt(const QString &path, qint64 offset, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(offset));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Sets an attribute on the temporary folder itself to learn whether its file system takes user
    // attributes; the attribute goes away with the folder.
    bool userAttributesSupported() const
    {
        return ::setxattr(QFile::encodeName(m_directory.path()).constData(), "user.zovozu.probe", "1", 1, 0) == 0;
    }

    // A null buffer with size 0 asks only for the value's length, so any result of zero or more
    // means the attribute is present, whatever its value.
    static bool isExcludedFromBackup(const QString &path)
    {
        return ::getxattr(QFile::encodeName(path).constData(), ExtendedAttributes::excludedFromBackupAttribute, nullptr, 0) >= 0;
    }

    QTemporaryDir m_directory;
    DiskImageService m_disks;
};

} // namespace

// roundedDiskSize keeps whole mebibytes at or above the floor and rounds anything else up.
// Example: minimum + 1 is one byte into the next mebibyte, so it becomes minimum + 1,048,576 =
// 34,360,786,944. 68,719,476,736 is exactly 65,536 mebibytes and comes back unchanged.
TEST_F(DiskImageServiceTest, SizesAreRoundedUpToWholeMebibytesAboveTheFloor)
{
    const struct {
        quint64 requested;
        quint64 given;
    } table[] = {
        {minimum, minimum},
        {minimum + 1, 34'360'786'944ULL},
        {minimum + mebibyte - 1, minimum + mebibyte},
        {68'719'476'736ULL, 68'719'476'736ULL},
    };
    for (const auto &row : table)
        EXPECT_EQ(DiskImageService::roundedDiskSize(row.requested), row.given) << row.requested;

    // Zero and one byte under the floor are refused, and so is the largest quint64, which cannot
    // be rounded up to a whole mebibyte within 64 bits.
    for (const quint64 refused : {quint64(0), minimum - 1, std::numeric_limits<quint64>::max()}) {
        const VirtualMachineError error = thrownVirtualMachineError([&] { DiskImageService::roundedDiskSize(refused); });
        EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::diskCreationFailed) << refused;
    }

    // Both operations apply the floor before touching anything.
    for (const auto &operation : {std::function<void()>([&] { m_disks.createDisk(disk(), minimum - 1); }),
                                  std::function<void()>([&] { m_disks.resizeDisk(disk(), minimum - 1); })}) {
        // createDisk and resizeDisk each refuse a size under the floor with the same case and
        // message.
        const VirtualMachineError error = thrownVirtualMachineError(operation);
        EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::diskCreationFailed);
        EXPECT_EQ(error.detail(), QStringLiteral("Disk size must be at least 32 GB for a macOS guest."));
    }
    // No Bundle.vm folder was left behind, so the floor is checked before the disk's folder is
    // made.
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("Bundle.vm"))));
}

// The third argument replaces the floor. 16 GiB is under the macOS minimum but is accepted against
// minimumLinuxDiskSizeBytes, and the file's logical size is exactly that.
TEST_F(DiskImageServiceTest, ALinuxDiskHasAFloorOfItsOwn)
{
    constexpr quint64 linuxFloor = DiskImageService::minimumLinuxDiskSizeBytes;
    EXPECT_EQ(m_disks.createDisk(disk(), 16 * (quint64(1) << 30), linuxFloor), 16 * (quint64(1) << 30));
    EXPECT_EQ(QFileInfo(disk()).size(), qint64(16) << 30);
    // One byte under the Linux floor is refused, and the message names the Linux guest instead of
    // the macOS one.
    const VirtualMachineError error = thrownVirtualMachineError([&] { m_disks.createDisk(disk(), linuxFloor - 1, linuxFloor); });
    EXPECT_EQ(error.detail(), QStringLiteral("Disk size must be at least 8 GB for a Linux guest."));
}

TEST_F(DiskImageServiceTest, ANewDiskIsSparseMarkedAndReplacesAnOldOne)
{
    // A 68,719,476,736-byte file with less than one mebibyte allocated shows that the disk is
    // sparse, not written out.
    EXPECT_EQ(m_disks.createDisk(disk(), 68'719'476'736ULL), 68'719'476'736ULL); // its folder is created too
    const DiskImageService::DiskUsage usage = m_disks.diskUsage(disk());
    EXPECT_EQ(usage.logicalSizeBytes, 68'719'476'736ULL);
    ASSERT_TRUE(usage.allocatedSizeBytes.has_value());
    EXPECT_LT(*usage.allocatedSizeBytes, mebibyte);
    // The backup mark is checked only where the file system accepts user attributes.
    if (userAttributesSupported()) {
        EXPECT_TRUE(isExcludedFromBackup(disk()));
    }

    // Fill the first 4 MiB so the check can tell whether a second createDisk replaces the file.
    // Afterwards the size is the new rounded one, the allocation is again under a mebibyte, and
    // the first bytes read as zeros.
    writeAt(disk(), 0, QByteArray(4 * int(mebibyte), 'x'));
    EXPECT_EQ(m_disks.createDisk(disk(), minimum + 1), minimum + mebibyte);
    EXPECT_EQ(m_disks.diskUsage(disk()).logicalSizeBytes, minimum + mebibyte);
    EXPECT_LT(*m_disks.diskUsage(disk()).allocatedSizeBytes, mebibyte);
    EXPECT_EQ(readAt(disk(), 0, 4), QByteArray(4, '\0'));
}

TEST_F(DiskImageServiceTest, AFolderInThePlaceOfTheDiskIsNeverThrownAway)
{
    // A folder with content sits where the disk file goes. Creation must fail without removing the
    // folder or what it holds.
    ASSERT_TRUE(QDir().mkpath(disk() + QStringLiteral("/keep")));
    const VirtualMachineError error = thrownVirtualMachineError([&] { m_disks.createDisk(disk(), minimum); });
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::diskCreationFailed);
    EXPECT_EQ(error.detail(), QStringLiteral("The disk file could not be created."));
    EXPECT_TRUE(QFileInfo(disk() + QStringLiteral("/keep")).isDir());
}

TEST_F(DiskImageServiceTest, GrowingKeepsTheDataAndOnlyEverGrows)
{
    // Two mebibytes above the floor, so current - mebibyte is still above it and the refusal
    // tested is the not-larger one, not the floor's.
    const quint64 current = minimum + 2 * mebibyte;
    m_disks.createDisk(disk(), current);
    const QByteArray data(int(mebibyte), 'd');
    writeAt(disk(), 0, data);
    // Data is written at the start and in the last four bytes, so both ends can be checked after
    // growing.
    writeAt(disk(), qint64(current) - 4, "tail");

    // Equal and smaller targets (the smaller one rounding up to the current size, too) are refused.
    for (const quint64 target : {current, current - mebibyte, current - 1}) {
        const VirtualMachineError error = thrownVirtualMachineError([&] { m_disks.resizeDisk(disk(), target); });
        EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::invalidOperation) << target;
        EXPECT_EQ(error.detail(), QStringLiteral("Choose a disk size larger than the current virtual capacity."));
    }
    EXPECT_EQ(m_disks.diskUsage(disk()).logicalSizeBytes, current);

    // current + 1 rounds up to current + mebibyte.
    EXPECT_EQ(m_disks.resizeDisk(disk(), current + 1), current + mebibyte);
    EXPECT_EQ(m_disks.diskUsage(disk()).logicalSizeBytes, current + mebibyte);
    EXPECT_EQ(readAt(disk(), 0, qint64(mebibyte)), data);
    EXPECT_EQ(readAt(disk(), qint64(current) - 4, 4), QByteArray("tail"));
    // The added mebibyte reads as zeros, and the allocation stays under 3 MiB (the written
    // mebibyte plus the tail's block), so growing did not fill the new space.
    EXPECT_EQ(readAt(disk(), qint64(current), qint64(mebibyte)), QByteArray(int(mebibyte), '\0'));
    EXPECT_LT(*m_disks.diskUsage(disk()).allocatedSizeBytes, 3 * mebibyte);
}

TEST_F(DiskImageServiceTest, AMissingDiskCannotBeMeasuredOrGrown)
{
    // Measuring and growing both report the absent file as missingBundleFile with only its file
    // name as detail, and neither creates it.
    for (const auto &operation : {std::function<void()>([&] { m_disks.diskUsage(disk()); }),
                                  std::function<void()>([&] { m_disks.resizeDisk(disk(), minimum + mebibyte); })}) {
        const VirtualMachineError error = thrownVirtualMachineError(operation);
        EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::missingBundleFile);
        EXPECT_EQ(error.detail(), QStringLiteral("Disk.img"));
    }
    EXPECT_FALSE(QFileInfo::exists(disk()));
}
