// SPDX-License-Identifier: MIT
#include "SparseCopy.h"
#include "DirectHelperCalls.h"
#include "FileDescriptor.h"
#include "FileMeasurements.h"
#include "RawNames.h"
#include "TestFiles.h"
#include "WriteSteps.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

constexpr qint64 mebibyte = 1024 * 1024;
constexpr qint64 gibibyte = 1024 * mebibyte;

/// Bytes that differ from block to block, so a copy at the wrong offset shows.
QByteArray pattern(qint64 size, char seed)
{
    // The buffer is left unfilled because the loop below sets every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, so equal offsets in different 4096-byte blocks differ.
    // For example, byte 0 holds seed and byte 4096 holds seed + 80, since 4096 % 251 is 80.
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 251);
    return bytes;
}

// Gives an empty array when the file can't be opened or sought. It may give fewer than size bytes
// near the end of the file, and either way the comparison in the test fails.
QByteArray readAt(const QString &path, qint64 offset, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    return file.read(size);
}

void writeAt(const FileDescriptor &file, qint64 offset, const QByteArray &bytes)
{
    // pwrite writes at an absolute offset and leaves the descriptor's position alone, so the two
    // writes don't depend on each other.
    ASSERT_EQ(::pwrite(file.get(), bytes.constData(), size_t(bytes.size()), offset), ssize_t(bytes.size()));
}

class SparseCopyTest : public ::testing::Test
{
    // Declared before m_directory, so it is built before the temporary folder and destroyed after
    // it.
    const DirectHelperCalls m_directHelperCalls;

protected:
    QString at(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }

    QStringList namesIn(const QString &folder) const
    {
        // Lists hidden entries, links and FIFOs as well, without "." and "..", sorted by name so
        // whole lists can be compared.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_directory;
};

TEST_F(SparseCopyTest, A64GiBImageCopiesOnlyItsData)
{
    const QString source = at(QStringLiteral("Disk.img"));
    const QString destination = at(QStringLiteral("Copy.img"));
    const qint64 length = 64 * gibibyte;
    // Neither data run starts on a block boundary. The last one ends at length - 321, which leaves
    // a short hole at the very end.
    const qint64 firstOffset = gibibyte + 12345;
    const qint64 lastOffset = length - 2 * mebibyte - 321;
    const QByteArray first = pattern(3 * mebibyte, 'a');
    const QByteArray last = pattern(2 * mebibyte, 'k');
    {
        const FileDescriptor file(::open(QFile::encodeName(source).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640));
        ASSERT_TRUE(file.isValid());
        // Growing the file by ftruncate allocates nothing, so nearly all of the 64 GiB is one
        // hole.
        ASSERT_EQ(::ftruncate(file.get(), length), 0);
        writeAt(file, firstOffset, first);
        writeAt(file, lastOffset, last);
    }
    // The mode given to open is masked by the umask, so chmod sets the exact 0640 the copy must
    // carry over.
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);

    SparseCopy::copyFile(source, destination);

    EXPECT_EQ(FileMeasurements::fileSize(destination), quint64(length));
    // The file holds 5 MiB of data, so an allocation under 16 MiB shows the holes were not written
    // out as zeros.
    EXPECT_LT(FileMeasurements::allocatedSize(destination), quint64(16 * mebibyte));
    EXPECT_EQ(readAt(destination, firstOffset, first.size()), first);
    EXPECT_EQ(readAt(destination, lastOffset, last.size()), last);
    // The middle of the big hole must still read back as zeros.
    EXPECT_EQ(readAt(destination, 32 * gibibyte, 4096), QByteArray(4096, '\0'));
    EXPECT_EQ(TestFiles::permissions(destination), mode_t(0640));
    // Only the two images remain, with no temporary file left beside them.
    EXPECT_EQ(namesIn(m_directory.path()), (QStringList { QStringLiteral("Copy.img"), QStringLiteral("Disk.img") }));
}

TEST_F(SparseCopyTest, CopyReplacesAnExistingFileAndAFailedCopyLeavesItAlone)
{
    const QString destination = at(QStringLiteral("AuxiliaryStorage"));
    TestFiles::write(at(QStringLiteral("source")), "new");
    TestFiles::write(destination, "old and longer");

    SparseCopy::copyFile(at(QStringLiteral("source")), destination);
    EXPECT_EQ(TestFiles::read(destination), QByteArray("new"));

    const QString missing = at(QStringLiteral("missing"));
    // A missing source fails with ENOENT naming the source, and the destination keeps its earlier
    // contents.
    TestFiles::expectPosixError([&] { SparseCopy::copyFile(missing, destination); }, ENOENT, missing);
    EXPECT_EQ(TestFiles::read(destination), QByteArray("new"));
    const QString nowhere = at(QStringLiteral("no-folder/copy"));
    // A missing parent folder of the destination fails with ENOENT naming the destination.
    TestFiles::expectPosixError([&] { SparseCopy::copyFile(at(QStringLiteral("source")), nowhere); }, ENOENT, nowhere);
}

TEST_F(SparseCopyTest, AStoppedCopyFailsAsCancelledAndLeavesTheDestinationAsItWas)
{
    const QString destination = at(QStringLiteral("Install.iso"));
    TestFiles::write(at(QStringLiteral("source")), QByteArray(3 << 20, 'i'));
    TestFiles::write(destination, "old");
    // The flag is shared so the hook and the copy see the same value.
    const auto stop = std::make_shared<std::atomic_bool>(false);

    // Asked once the copy runs.
    WriteSteps::setHook([stop](WriteSteps::Step step, const QString &) {
        // The stop is raised from inside the copy step, so it is seen while the copy runs rather
        // than before it starts.
        if (step == WriteSteps::Step::copy)
            stop->store(true);
    });
    TestFiles::expectPosixError([&] { SparseCopy::copyFileUnlessStopped(at(QStringLiteral("source")), destination, stop); }, ECANCELED,
                                destination);
    // Clearing the hook keeps later copies from being stopped.
    WriteSteps::setHook({});
    EXPECT_EQ(TestFiles::read(destination), QByteArray("old"));
    // Besides the old contents, no partial file is left in the folder.
    EXPECT_EQ(namesIn(m_directory.path()), (QStringList {QStringLiteral("Install.iso"), QStringLiteral("source")}));

    // The same flag, lowered again, lets the same copy run to its end.
    stop->store(false);
    SparseCopy::copyFileUnlessStopped(at(QStringLiteral("source")), destination, stop);
    EXPECT_EQ(TestFiles::read(destination), QByteArray(3 << 20, 'i'));
}

TEST_F(SparseCopyTest, TreeCopiesCarryEveryNameByteForByte)
{
    const QString source = at(QStringLiteral("Source.vm"));
    RawNames::plant(source + QStringLiteral("/Automation"));
    // copyTree makes the new folder, while copyTreeInto below fills one that already exists. Both
    // must keep the planted names unchanged.
    SparseCopy::copyTree(source, at(QStringLiteral("Copy.vm")));
    EXPECT_EQ(RawNames::tree(at(QStringLiteral("Copy.vm/Automation"))), RawNames::plantedTree());
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("Staged"))));
    SparseCopy::copyTreeInto(source, at(QStringLiteral("Staged")));
    EXPECT_EQ(RawNames::tree(at(QStringLiteral("Staged/Automation"))), RawNames::plantedTree());
}

TEST_F(SparseCopyTest, OnlyRegularFilesAreCopied)
{
    TestFiles::write(at(QStringLiteral("file")), "x");
    TestFiles::makeLink(at(QStringLiteral("file")), at(QStringLiteral("link")));
    TestFiles::makeFifo(at(QStringLiteral("pipe")));

    // The link is refused with ELOOP rather than followed, a folder with EISDIR and a FIFO with
    // EINVAL. Each error names the source.
    TestFiles::expectPosixError(
        [&] { SparseCopy::copyFile(at(QStringLiteral("link")), at(QStringLiteral("a"))); }, ELOOP, at(QStringLiteral("link")));
    TestFiles::expectPosixError([&] { SparseCopy::copyFile(m_directory.path(), at(QStringLiteral("b"))); }, EISDIR, m_directory.path());
    TestFiles::expectPosixError(
        [&] { SparseCopy::copyFile(at(QStringLiteral("pipe")), at(QStringLiteral("c"))); }, EINVAL, at(QStringLiteral("pipe")));
}

TEST_F(SparseCopyTest, TreeCopyRecreatesFoldersAndLinksWithoutFollowingThem)
{
    const QString source = at(QStringLiteral("Source.vm"));
    const QString copy = at(QStringLiteral("Backup.vm"));
    TestFiles::write(source + QStringLiteral("/Metadata.json"), "{}");
    TestFiles::write(source + QStringLiteral("/.hidden"), "hidden");
    TestFiles::write(source + QStringLiteral("/Snapshots/one/Disk.img"), "disk");
    TestFiles::write(at(QStringLiteral("outside/secret")), "secret");
    // The link is copied as its own text, not followed. From Backup.vm/Snapshots, "../../outside"
    // resolves to the same outside folder, as the check below shows.
    TestFiles::makeLink(QStringLiteral("../../outside"), source + QStringLiteral("/Snapshots/linked"));
    // The FIFO is left out of the tree copy without an error, as the listing of the copy shows.
    TestFiles::makeFifo(source + QStringLiteral("/pipe"));
    ASSERT_EQ(::chmod(QFile::encodeName(source + QStringLiteral("/Snapshots")).constData(), 0750), 0);

    SparseCopy::copyTree(source, copy);

    EXPECT_EQ(namesIn(copy), (QStringList { QStringLiteral(".hidden"), QStringLiteral("Metadata.json"), QStringLiteral("Snapshots") }));
    EXPECT_EQ(TestFiles::read(copy + QStringLiteral("/Snapshots/one/Disk.img")), QByteArray("disk"));
    EXPECT_EQ(TestFiles::read(copy + QStringLiteral("/.hidden")), QByteArray("hidden"));
    EXPECT_EQ(QFileInfo(copy + QStringLiteral("/Snapshots/linked")).symLinkTarget(), at(QStringLiteral("outside")));
    EXPECT_EQ(TestFiles::permissions(copy + QStringLiteral("/Snapshots")), mode_t(0750));
    // A second copy to a folder that now exists fails with EEXIST.
    TestFiles::expectPosixError([&] { SparseCopy::copyTree(source, copy); }, EEXIST, copy);
}

TEST_F(SparseCopyTest, ACopyIntoAPreparedFolderKeepsWhatItHeldAndTakesTheSourcesBits)
{
    const QString source = at(QStringLiteral("Source.vm"));
    const QString prepared = at(QStringLiteral(".Copy.staging"));
    TestFiles::write(source + QStringLiteral("/Metadata.json"), "{}");
    TestFiles::write(source + QStringLiteral("/Logs/app.log"), "log");
    TestFiles::write(source + QStringLiteral("/marker"), "theirs");
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0750), 0);
    TestFiles::write(prepared + QStringLiteral("/marker"), "mine");

    // "marker" is already in the prepared folder, so it keeps "mine". The folder takes the
    // source's mode 0750.
    SparseCopy::copyTreeInto(source, prepared);

    EXPECT_EQ(namesIn(prepared), (QStringList { QStringLiteral("Logs"), QStringLiteral("Metadata.json"), QStringLiteral("marker") }));
    EXPECT_EQ(TestFiles::read(prepared + QStringLiteral("/Logs/app.log")), QByteArray("log"));
    EXPECT_EQ(TestFiles::read(prepared + QStringLiteral("/marker")), QByteArray("mine"));
    EXPECT_EQ(TestFiles::permissions(prepared), mode_t(0750));

    // The folder must be there, and be a folder rather than a link to one.
    TestFiles::expectPosixError([&] { SparseCopy::copyTreeInto(source, at(QStringLiteral("missing"))); }, ENOENT, at(QStringLiteral("missing")));
    TestFiles::makeLink(prepared, at(QStringLiteral("linked")));
    TestFiles::expectPosixError([&] { SparseCopy::copyTreeInto(source, at(QStringLiteral("linked"))); }, ENOTDIR, at(QStringLiteral("linked")));
}

TEST_F(SparseCopyTest, ARangeCopyKeepsHolesAndZerosOutOfBothFilesAndCopiesTheDataExactly)
{
    // Guest memory in a memfd, copied into a state file behind other data, then back into a fresh memfd.
    const qint64 length = 64 * mebibyte;
    // The first run is 3 MiB plus one page, so the data does not end on a mebibyte boundary.
    const QByteArray first = pattern(3 * mebibyte + 4096, 'a');
    const QByteArray last = pattern(64 * 1024, 'k');
    const qint64 firstOffset = 16 * mebibyte;
    // The last run ends exactly at the end of the memory, so there is no trailing hole there.
    const qint64 lastOffset = length - last.size();
    const FileDescriptor memory(::memfd_create("guest-memory", MFD_CLOEXEC));
    ASSERT_TRUE(memory.isValid());
    ASSERT_EQ(::ftruncate(memory.get(), length), 0);
    writeAt(memory, firstOffset, first);
    writeAt(memory, lastOffset, last);
    // Touched but zero: allocated in the memfd, yet nothing worth keeping.
    writeAt(memory, 40 * mebibyte, QByteArray(8 * mebibyte, '\0'));

    const QString stateFile = at(QStringLiteral("State.bin"));
    const FileDescriptor state(::open(QFile::encodeName(stateFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(state.isValid());
    const QByteArray header = pattern(5000, 'h');
    writeAt(state, 0, header);
    // The header takes 5000 bytes and the image starts at 2 MiB, leaving a gap between them that
    // must stay a hole.
    const qint64 imageOffset = 2 * mebibyte;

    // Copies length bytes from offset 0 of the memfd to imageOffset in the state file.
    SparseCopy::copyRange(memory.get(), 0, state.get(), imageOffset, length, QStringLiteral("memory"), stateFile);

    // The size is 2 MiB + 64 MiB = 66 MiB, so the trailing hole after the image also counts toward
    // the length.
    EXPECT_EQ(FileMeasurements::fileSize(stateFile), quint64(imageOffset + length));
    // The data is about 3.1 MiB, and the 8 MiB of written zeros must not be stored, so the total
    // stays under 6 MiB.
    EXPECT_LT(FileMeasurements::allocatedSize(stateFile), quint64(6 * mebibyte));
    EXPECT_EQ(readAt(stateFile, 0, header.size()), header);
    EXPECT_EQ(readAt(stateFile, imageOffset + firstOffset, first.size()), first);
    EXPECT_EQ(readAt(stateFile, imageOffset + lastOffset, last.size()), last);

    const FileDescriptor restored(::memfd_create("restored-memory", MFD_CLOEXEC));
    ASSERT_TRUE(restored.isValid());
    ASSERT_EQ(::ftruncate(restored.get(), length), 0);
    SparseCopy::copyRange(state.get(), imageOffset, restored.get(), 0, length, stateFile, QStringLiteral("restored memory"));

    struct stat status {
    };
    ASSERT_EQ(::fstat(restored.get(), &status), 0);
    // st_blocks counts 512-byte units, so this is the memory actually allocated in the restored
    // memfd.
    EXPECT_LT(quint64(status.st_blocks) * 512, quint64(6 * mebibyte));
    QByteArray whole(length, Qt::Uninitialized);
    ASSERT_EQ(::pread(restored.get(), whole.data(), size_t(length), 0), ssize_t(length));
    QByteArray expected(length, '\0');
    expected.replace(firstOffset, first.size(), first);
    expected.replace(lastOffset, last.size(), last);
    // EXPECT_TRUE keeps a failure from printing both 64 MiB arrays.
    EXPECT_TRUE(whole == expected);
}

} // namespace
