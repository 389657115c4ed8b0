// SPDX-License-Identifier: MIT
#include "CopyMeter.h"
#include "DirectHelperCalls.h"
#include "FileMeasurements.h"
#include "SparseCopy.h"
#include "SparseTestFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// off_t rather than int, since 4096 * mebibyte below is 2^32.
constexpr off_t mebibyte = 1024 * 1024;

class CopyMeterTest : public ::testing::Test
{
    const DirectHelperCalls m_directHelperCalls;

protected:
    QString at(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }

    QTemporaryDir m_directory;
};

TEST_F(CopyMeterTest, ATreeCopyCountsTheDataOfItsFilesNotTheirHolesAndOnlyWhileTheMeterLives)
{
    // More data than one piece of a metered copy, in a file mostly made of holes.
    const QString source = at(QStringLiteral("Dev.vm"));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/Snapshots")));
    const QByteArray data(40 * mebibyte, 'd');
    // A 4 GiB file whose only data is 40 MiB at offset 512 MiB.
    SparseTestFile::write(source + QStringLiteral("/Disk.img"), 4096 * mebibyte, {{512 * mebibyte, data}});
    SparseTestFile::write(source + QStringLiteral("/Snapshots/notes.txt"), 1000, {{0, QByteArray(1000, 'n')}});
    // Data bytes across both files: 41,943,040 + 1000 = 41,944,040.
    const quint64 dataBytes = quint64(data.size()) + 1000;

    std::atomic<quint64> outer {0};
    std::atomic<quint64> inner {0};
    {
        const CopyMeter outerMeter(outer);
        {
            // While innerMeter lives it alone receives the counts of this first copy.
            const CopyMeter innerMeter(inner);
            SparseCopy::copyTree(source, at(QStringLiteral("First.vm")));
        }
        EXPECT_EQ(outer.load(), 0u) << "the innermost meter counts, not both";
        // With innerMeter gone, this second copy counts into outer.
        SparseCopy::copyTree(source, at(QStringLiteral("Second.vm")));
    }
    // After both meters are destroyed this copy is counted by neither.
    SparseCopy::copyTree(source, at(QStringLiteral("Third.vm")));

    // A reflinked file counts what it has allocated; a copied one its data extents.
    EXPECT_GE(inner.load(), dataBytes);
    // The upper bound is the source tree's allocated size, which counting the holes would exceed.
    EXPECT_LE(inner.load(), FileMeasurements::allocatedSizeOfTree(source)) << "holes are not counted";
    EXPECT_EQ(outer.load(), inner.load()) << "the outer meter counts again once the inner one is gone, and nothing after it";
}

} // namespace
