// SPDX-License-Identifier: MIT
#include "SavedMemoryImage.h"

#include "DirectHelperCalls.h"
#include "FileMeasurements.h"
#include "PlatformError.h"
#include "SharedGuestMemory.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace {

// Used to size the stream, memory and trailer offsets, and to check the 2 MiB alignment the image
// is placed at.
constexpr qint64 mebibyte = 1024 * 1024;

class SavedMemoryImageTest : public ::testing::Test
{
    // Declared before m_directory, so it is constructed before the temporary folder and destroyed
    // after it.
    const DirectHelperCalls m_directHelperCalls;

protected:
    // `relative` is a bare file name; each test's files live in its own temporary folder.
    QString at(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }

    /// A file standing in for QEMU's stream: `size` bytes that are not zero.
    QString stream(qint64 size) const
    {
        // Every call writes to the same name, so a second call in one test would overwrite the
        // first stream.
        const QString path = at(QStringLiteral("MachineState.bin"));
        QFile file(path);
        // An empty path signals a failed open or a short write; callers assert on it before going
        // on.
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'q')) != size)
            return {};
        return path;
    }

    static void write(const SharedGuestMemory &memory, qint64 offset, const QByteArray &bytes)
    {
        // Writes straight through the memory's descriptor at a byte offset. A short write fails
        // the test here.
        ASSERT_EQ(::pwrite(memory.descriptor(), bytes.constData(), size_t(bytes.size()), offset), ssize_t(bytes.size()));
    }

    static QByteArray read(const SharedGuestMemory &memory, qint64 offset, qint64 size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        // A short read yields an empty array, so a comparison fails instead of looking at
        // uninitialised bytes.
        return ::pread(memory.descriptor(), bytes.data(), size_t(size), offset) == ssize_t(size) ? bytes : QByteArray();
    }

    QTemporaryDir m_directory;
};

TEST_F(SavedMemoryImageTest, TheImageFollowsTheStreamAndFillsFreshMemoryWithWhatTheGuestWrote)
{
    const qint64 memorySize = 64 * mebibyte;
    const SharedGuestMemory memory{quint64(memorySize)};
    const QByteArray low(3 * 4096, 'a');
    const QByteArray high(4096, 'z');
    write(memory, 8192, low);
    // The last page is written so that the image must reach the very end of the memory.
    write(memory, memorySize - high.size(), high);
    const QString path = stream(5 * mebibyte + 17);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(SavedMemoryImage::locate(path), std::nullopt) << "QEMU's stream alone holds no image";

    SavedMemoryImage::append(path, memory);

    const std::optional<SavedMemoryImage::Location> location = SavedMemoryImage::locate(path);
    ASSERT_TRUE(location);
    // 5 MiB + 17 bytes of stream rounds up to the next multiple of 2 MiB, which is 6 MiB.
    EXPECT_EQ(location->offset, 6 * mebibyte) << "the image starts at the 2 MiB boundary after the stream";
    EXPECT_EQ(location->length, memorySize);
    // The file's length is over 70 MiB (6 MiB offset plus 64 MiB image), yet only about 5 MiB of
    // stream plus 16 KiB of written pages should take disk space.
    EXPECT_LT(FileMeasurements::allocatedSize(path), quint64(6 * mebibyte)) << "the memory's holes stay holes in the file";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(5 * mebibyte + 17), QByteArray(5 * mebibyte + 17, 'q')) << "QEMU's stream is left as it was";

    const SharedGuestMemory restored{quint64(memorySize)};
    SavedMemoryImage::load(path, *location, restored);
    EXPECT_EQ(read(restored, 8192, low.size()), low);
    EXPECT_EQ(read(restored, memorySize - high.size(), high.size()), high);
    // The first 8192 bytes were never written, so they must come back as zeros.
    EXPECT_EQ(read(restored, 0, 8192), QByteArray(8192, '\0'));
    // Only the 12 KiB low run and the 4 KiB high page may be backed: 16 KiB in all.
    EXPECT_LE(restored.allocatedBytes(), quint64(low.size() + high.size())) << "pages the guest never used are not allocated";
}

TEST_F(SavedMemoryImageTest, AFileWhoseEndIsNoTrailerOfItsOwnHasNoImage)
{
    const SharedGuestMemory memory{quint64(4 * mebibyte)};
    const QString path = stream(3 * mebibyte);
    ASSERT_FALSE(path.isEmpty());
    SavedMemoryImage::append(path, memory);
    ASSERT_TRUE(SavedMemoryImage::locate(path));

    // A trailer that does not describe this file: the file was cut short, or grown behind it.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), qint64(QFileInfo(path).size()) + 1), 0);
    // Growing the file by one byte shifts the trailer off the end, so the file's last bytes no
    // longer describe it.
    EXPECT_EQ(SavedMemoryImage::locate(path), std::nullopt);
    const QString tiny = at(QStringLiteral("Tiny.bin"));
    QFile file(tiny);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Four bytes, shorter than any trailer, so there is nothing to read a location from.
    file.write("QEVM");
    file.close();
    EXPECT_EQ(SavedMemoryImage::locate(tiny), std::nullopt);
    // A missing file is an error rather than a file with no image.
    EXPECT_THROW(SavedMemoryImage::locate(at(QStringLiteral("Missing.bin"))), PlatformError);
}

} // namespace

TEST_F(SavedMemoryImageTest, ATrailerWhoseNumbersRunPastAnyFileHasNoImage)
{
    // A file's own trailer states where the image lies; a damaged one may state numbers whose sum no integer holds.
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    constexpr qint64 block = 2 * mebibyte;
    // The largest offset that is a multiple of 2 MiB and still fits in a qint64.
    constexpr qint64 lastBlock = most / block * block;
    const struct {
        const char *what;
        qint64 offset;
        qint64 length;
    } trailers[] = {
        {"the last block, and the longest length", lastBlock, most},
        {"the first block, and the longest length", block, most},
        {"the last block, and a block", lastBlock, block},
        {"a length that the trailer's own size takes past the end", block, most - block - 31},
        {"a negative length", block, std::numeric_limits<qint64>::min()},
        {"a negative offset", -block, block},
    };
    // Each case rewrites the same file with Truncate, so only that case's 33 bytes are present.
    for (const auto &trailer : trailers) {
        SCOPED_TRACE(trailer.what);
        // One byte of stream and a trailer: 33 bytes.
        QByteArray content("q");
        content += "Zovozu memory v1";
        char numbers[16];
        qToLittleEndian<qint64>(trailer.offset, numbers);
        qToLittleEndian<qint64>(trailer.length, numbers + 8);
        content.append(numbers, sizeof numbers);
        // The layout is 1 stream byte, a 16-byte tag and two 8-byte little-endian numbers (offset,
        // then length), so the trailer is 32 bytes. In the fourth case, block + (most − block −
        // 31) + 32 comes to most + 1.
        ASSERT_EQ(content.size(), 33);
        const QString path = at(QStringLiteral("Damaged.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
        file.close();
        EXPECT_EQ(SavedMemoryImage::locate(path), std::nullopt);
    }
}
