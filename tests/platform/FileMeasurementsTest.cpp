// SPDX-License-Identifier: MIT
#include "FileMeasurements.h"
#include "DirectHelperCalls.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Computed in int as 1,048,576 and then widened, so products such as 1024 * mebibyte are done in
// quint64 and give 1,073,741,824 without int overflow.
constexpr quint64 mebibyte = 1024 * 1024;

// Each test gets its own temporary folder, removed with the fixture; m_directHelperCalls is
// declared first, so it is built before the folder and destroyed after it.
class FileMeasurementsTest : public ::testing::Test
{
protected:
    const DirectHelperCalls m_directHelperCalls;
    // Joins with a plain slash and does no normalising, so a relative path with folders, such as
    // "outside/big", lands nested; nothing is created here.
    QString at(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }

    QTemporaryDir m_directory;
};

TEST_F(FileMeasurementsTest, ASparseFileIsLongButHasLittleAllocated)
{
    const QString path = at(QStringLiteral("Disk.img"));
    TestFiles::write(path, QByteArray(4096, 'x'));
    // Writing 4096 bytes and then extending the file to 1 GiB leaves a hole of almost 1 GiB that
    // holds no blocks, so the logical length and the allocated size must differ widely.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 1024 * mebibyte), 0);

    EXPECT_EQ(FileMeasurements::fileSize(path), 1024 * mebibyte);
    // At least the written 4096 bytes are allocated, and the total stays under 1 MiB, which holds
    // only if the hole was not filled in.
    EXPECT_GE(FileMeasurements::allocatedSize(path), quint64(4096));
    EXPECT_LT(FileMeasurements::allocatedSize(path), mebibyte);
}

TEST_F(FileMeasurementsTest, MeasuringAMissingFileNamesIt)
{
    const QString missing = at(QStringLiteral("missing"));
    // Each of the three measurements throws a POSIX error with ENOENT that carries the missing
    // path, rather than returning zero.
    TestFiles::expectPosixError([&] { FileMeasurements::fileSize(missing); }, ENOENT, missing);
    TestFiles::expectPosixError([&] { FileMeasurements::allocatedSize(missing); }, ENOENT, missing);
    TestFiles::expectPosixError([&] { FileMeasurements::availableSpace(missing); }, ENOENT, missing);
}

TEST_F(FileMeasurementsTest, TreeSumSkipsHiddenItemsAndNeverFollowsLinks)
{
    const QString tree = at(QStringLiteral("Snapshots"));
    TestFiles::write(tree + QStringLiteral("/one/Disk.img"), QByteArray(64 * 1024, 'a'));
    TestFiles::write(tree + QStringLiteral("/Metadata.json"), QByteArray(128 * 1024, 'b'));
    TestFiles::write(tree + QStringLiteral("/.partial"), QByteArray(mebibyte, 'c'));
    TestFiles::write(tree + QStringLiteral("/.hidden/big"), QByteArray(mebibyte, 'd'));
    TestFiles::write(at(QStringLiteral("outside/big")), QByteArray(2 * mebibyte, 'e'));
    // Only the link named linked-folder sits inside the tree; the 2 MiB file behind it must not be
    // counted.
    TestFiles::makeLink(at(QStringLiteral("outside")), tree + QStringLiteral("/linked-folder"));

    // The sum counts the two visible files and the link itself. It leaves out .partial and
    // .hidden/big, 1 MiB each, because their names start with a dot.
    const quint64 expected = FileMeasurements::allocatedSize(tree + QStringLiteral("/one/Disk.img"))
        + FileMeasurements::allocatedSize(tree + QStringLiteral("/Metadata.json"))
        + FileMeasurements::allocatedSize(tree + QStringLiteral("/linked-folder"));
    // 64 KiB + 128 KiB: this keeps the equality below from holding only because every measurement
    // came back as zero.
    EXPECT_GE(expected, quint64(192 * 1024));
    EXPECT_EQ(FileMeasurements::allocatedSizeOfTree(tree), expected);
    // A missing root, or a regular file given as the root, gives 0 instead of an error, unlike
    // allocatedSize, which throws for a missing path.
    EXPECT_EQ(FileMeasurements::allocatedSizeOfTree(at(QStringLiteral("missing"))), quint64(0));
    EXPECT_EQ(FileMeasurements::allocatedSizeOfTree(tree + QStringLiteral("/Metadata.json")), quint64(0));
}

TEST_F(FileMeasurementsTest, TreeSumCountsAFileWithSeveralHardLinksOnce)
{
    const QString tree = at(QStringLiteral("Automation"));
    const QString data = tree + QStringLiteral("/data");
    const QString other = tree + QStringLiteral("/other");
    TestFiles::write(data, QByteArray(mebibyte, 'a'));
    TestFiles::write(other, QByteArray(64 * 1024, 'b'));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/deeper")));
    // data ends up with four names, one of them hidden and one a folder deeper; the sum must count
    // its blocks once, not four times.
    for (const QString &name : {QStringLiteral("/again"), QStringLiteral("/deeper/again"), QStringLiteral("/.hidden-again")})
        ASSERT_EQ(::link(QFile::encodeName(data).constData(), QFile::encodeName(tree + name).constData()), 0);
    // A link from outside the measured tree: the file's blocks are still in the tree, once.
    ASSERT_EQ(::link(QFile::encodeName(other).constData(), QFile::encodeName(at(QStringLiteral("outside"))).constData()), 0);

    EXPECT_EQ(FileMeasurements::allocatedSizeOfTree(tree), FileMeasurements::allocatedSize(data) + FileMeasurements::allocatedSize(other));
}

TEST_F(FileMeasurementsTest, BirthTimeOfANewFileIsNowAndSpaceIsAvailable)
{
    // Two seconds of slack on either side absorb clock steps and the file system's timestamp
    // rounding.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    TestFiles::write(at(QStringLiteral("MachineState.bin")), "x");
    const QDateTime born = FileMeasurements::birthTime(at(QStringLiteral("MachineState.bin")));
    EXPECT_GE(born, before);
    EXPECT_LE(born, QDateTime::currentDateTimeUtc().addSecs(2));
    EXPECT_GT(FileMeasurements::availableSpace(m_directory.path()), quint64(0));
}

} // namespace
