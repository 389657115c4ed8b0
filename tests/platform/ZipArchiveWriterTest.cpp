// SPDX-License-Identifier: MIT
#include "ZipArchiveWriter.h"

#include "DeepFolderChain.h"
#include "DeepTree.h"
#include "DirectHelperCalls.h"
#include "HeapInUse.h"
#include "SparseTestFile.h"
#include "TestFiles.h"
#include "ZipArchiveContents.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zlib.h>

#include <sys/stat.h>

#include <sys/resource.h>

#include <csignal>

#include <algorithm>

using namespace TestFiles;

namespace {

// Each test gets a fresh temporary folder, with the archive always written to out.zip in it.
class ZipArchiveWriterTest : public ::testing::Test
{
    // Declared before m_directory, so it is constructed before the folder and destroyed after it.
    const DirectHelperCalls m_directHelperCalls;

protected:
    QString path(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }
    QString archivePath() const { return path(QStringLiteral("out.zip")); }

    QTemporaryDir m_directory;
};

} // namespace

TEST_F(ZipArchiveWriterTest, StoresTheFolderUnderItsEntryNameFoldersFirst)
{
    const QString root = path(QStringLiteral("source"));
    write(root + QStringLiteral("/a.txt"), "alpha");
    write(root + QStringLiteral("/.hidden"), "dot");
    write(root + QStringLiteral("/sub/b.bin"), QByteArray("\0\1\2", 3));
    write(root + QStringLiteral("/sub/deeper/c"), "");
    // The filter refuses "skipped", so neither the folder nor anything in it is archived.
    write(root + QStringLiteral("/skipped/x"), "never");
    ASSERT_EQ(::chmod(QFile::encodeName(root + QStringLiteral("/a.txt")).constData(), 0600), 0);
    makeLink(QStringLiteral("a.txt"), root + QStringLiteral("/link"));
    // A link whose target is outside the tree is stored as a link, not followed.
    makeLink(QStringLiteral("/etc"), root + QStringLiteral("/outside"));
    // A pipe must not appear among the entries.
    makeFifo(root + QStringLiteral("/pipe"));

    QStringList asked;
    ZipArchiveWriter writer(archivePath());
    writer.addFolder(root, QStringLiteral("Top.vm"), [&](const QString &relative, const struct stat &) {
        asked << relative;
        return relative != QStringLiteral("skipped");
    });
    writer.finish();

    const auto items = ZipArchiveContents::read(archivePath());
    // Each folder's entries come in the order it lists them: the set is fixed, and every folder precedes its content.
    const QStringList archived = ZipArchiveContents::paths(items);
    QStringList sorted = archived;
    sorted.sort();
    // Folder entries end in "/". The two links are present; the pipe and the refused folder are
    // not.
    EXPECT_EQ(sorted,
              (QStringList{QStringLiteral("Top.vm/"), QStringLiteral("Top.vm/.hidden"), QStringLiteral("Top.vm/a.txt"),
                           QStringLiteral("Top.vm/link"), QStringLiteral("Top.vm/outside"), QStringLiteral("Top.vm/sub/"),
                           QStringLiteral("Top.vm/sub/b.bin"), QStringLiteral("Top.vm/sub/deeper/"),
                           QStringLiteral("Top.vm/sub/deeper/c")}));
    for (qsizetype index = 0; index < archived.size(); ++index) {
        // The search for the last '/' starts before the final character, so a folder's own
        // trailing slash is skipped. For "Top.vm/sub/deeper/" the parent is "Top.vm/sub/". For
        // "Top.vm/" no slash is found and the parent is empty.
        const QString parent = archived[index].left(archived[index].lastIndexOf(QLatin1Char('/'), archived[index].size() - 2) + 1);
        if (!parent.isEmpty())
            EXPECT_LT(archived.indexOf(parent), index) << archived[index].toStdString() << " comes before its folder";
    }
    // The filter is asked about deep items and about the refused folder, but never about what lies
    // inside that folder.
    EXPECT_TRUE(asked.contains(QStringLiteral("sub/deeper/c")));
    EXPECT_TRUE(asked.contains(QStringLiteral("skipped")));
    EXPECT_FALSE(asked.contains(QStringLiteral("skipped/x")));

    EXPECT_EQ(ZipArchiveContents::find(items, QStringLiteral("Top.vm/a.txt"))->content, "alpha");
    // The permission bits set by chmod are kept in the entry.
    EXPECT_EQ(ZipArchiveContents::find(items, QStringLiteral("Top.vm/a.txt"))->permissions, 0600U);
    EXPECT_EQ(ZipArchiveContents::find(items, QStringLiteral("Top.vm/sub/b.bin"))->content, QByteArray("\0\1\2", 3));
    EXPECT_EQ(ZipArchiveContents::find(items, QStringLiteral("Top.vm/sub/"))->type, mode_t(AE_IFDIR));
    const auto *link = ZipArchiveContents::find(items, QStringLiteral("Top.vm/outside"));
    EXPECT_EQ(link->type, mode_t(AE_IFLNK));
    EXPECT_EQ(link->linkTarget, QStringLiteral("/etc"));
}

TEST_F(ZipArchiveWriterTest, SparseFilesKeepTheirContentAndShrink)
{
    const QString root = path(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(root));
    // 96 MiB in length, almost all of it holes.
    constexpr off_t length = 96LL << 20;
    // 16 bytes repeated 286,720 times. Placed 7 bytes before 40 MiB, it starts off any block
    // boundary.
    const QByteArray pattern = QByteArray("0123456789abcdef").repeated(4096 * 70); // 4.375 MiB: spans buffer boundaries
    SparseTestFile::write(root + QStringLiteral("/Disk.img"), length,
                {{0, QByteArrayLiteral("BEGIN")}, {(40LL << 20) - 7, pattern}, {length - 3, QByteArrayLiteral("END")}});

    ZipArchiveWriter writer(archivePath());
    writer.addFolder(root, QStringLiteral("Sparse.vm"));
    writer.finish();

    qint64 compared = 0;
    const auto items = ZipArchiveContents::read(
        archivePath(), ZipArchiveContents::sameAs(QStringLiteral("Sparse.vm/Disk.img"), root + QStringLiteral("/Disk.img"), compared));
    // The folder entry comes first, so items[1] is the disk image.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].size, length);
    // The check compared all 96 MiB, holes included as zeros.
    EXPECT_EQ(compared, length);
    // An archive under 2 MiB for 96 MiB of content shows the holes were not stored as raw zeros.
    EXPECT_LT(QFileInfo(archivePath()).size(), 2LL << 20);
}

TEST_F(ZipArchiveWriterTest, ProgressCountsTheContentThatTravelsHolesIncludedUpToItsSize)
{
    const QString root = path(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(root));
    constexpr off_t length = 24LL << 20;
    SparseTestFile::write(root + QStringLiteral("/Disk.img"), length, {{length / 2, QByteArrayLiteral("middle")}});
    write(root + QStringLiteral("/sub/notes.txt"), "twelve bytes");
    write(root + QStringLiteral("/Logs/big.log"), QByteArray(5000, 'l'));
    makeLink(QStringLiteral("sub/notes.txt"), root + QStringLiteral("/link"));
    const ZipArchiveWriter::Filter travels = [](const QString &relative, const struct stat &) { return relative != QStringLiteral("Logs"); };

    const qint64 size = ZipArchiveWriter::contentSize(root, QStringLiteral("Top.vm"), travels);
    // 24 MiB plus the 12 bytes of notes.txt. The 5,000 bytes in Logs and the link add nothing.
    EXPECT_EQ(size, qint64(length) + 12) << "left-out folders and links carry no content";

    QList<qint64> reported;
    ZipArchiveWriter writer(archivePath());
    writer.setProgress([&](qint64 bytes) { reported << bytes; });
    writer.addFolder(root, QStringLiteral("Top.vm"), travels);
    writer.finish();
    ASSERT_GT(reported.size(), 2) << "reported chunk by chunk";
    EXPECT_TRUE(std::is_sorted(reported.cbegin(), reported.cend()));
    EXPECT_EQ(reported.last(), size);
    qint64 widestStep = reported.first();
    // The largest jump between reports is at most 1 MiB, so the 12 MiB hole before "middle" is
    // reported in steps.
    for (qsizetype index = 1; index < reported.size(); ++index)
        widestStep = std::max(widestStep, reported[index] - reported[index - 1]);
    EXPECT_LE(widestStep, 1 << 20) << "a hole is reported as it goes, not at its end";
}

// A file cut short while the archive takes in a hole before its data: looking for the end of that data past the new
// end finds no data at all, which is the file's end, not a failure.
TEST_F(ZipArchiveWriterTest, AFileThatShrinksWhileItIsArchivedEndsWhereItNowEnds)
{
    const QString root = path(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(root));
    constexpr off_t length = 6LL << 20;
    const QString image = root + QStringLiteral("/guest.img");
    // The file's only data is 1 MiB at 4 MiB, after a 4 MiB hole.
    SparseTestFile::write(image, length, {{4LL << 20, QByteArray(1 << 20, 'd')}});
    bool cut = false;

    ZipArchiveWriter writer(archivePath());
    writer.setProgress([&](qint64 bytes) {
        // The first report of at least 1 MiB comes while the writer is still in the hole, and cuts
        // the file to 1 MiB there.
        if (!cut && bytes >= (1LL << 20)) { // still in the hole before the data
            cut = true;
            ASSERT_EQ(::truncate(QFile::encodeName(image).constData(), 1LL << 20), 0);
        }
    });
    writer.addFolder(root, QStringLiteral("Shrinking.vm"));
    writer.finish();

    ASSERT_TRUE(cut);
    const auto items = ZipArchiveContents::read(archivePath());
    const ZipArchiveContents::Item *entry = ZipArchiveContents::find(items, QStringLiteral("Shrinking.vm/guest.img"));
    ASSERT_NE(entry, nullptr);
    // The entry keeps the 6 MiB length its header gave.
    EXPECT_EQ(entry->size, length) << "the length its entry promised";
}

TEST_F(ZipArchiveWriterTest, PipesAndSocketsThatWouldTravelAreLeftOutAndCounted)
{
    const QString root = path(QStringLiteral("source"));
    write(root + QStringLiteral("/Automation/answer.json"), "{}");
    makeFifo(root + QStringLiteral("/Automation/pipe"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Logs")));
    makeFifo(root + QStringLiteral("/Logs/pipe"));
    ASSERT_EQ(::mknod(QFile::encodeName(root + QStringLiteral("/Automation/socket")).constData(), S_IFSOCK | 0600, 0), 0);
    const ZipArchiveWriter::Filter travels = [](const QString &relative, const struct stat &) { return relative != QStringLiteral("Logs"); };

    ZipArchiveWriter writer(archivePath());
    // Counted: the pipe and the socket in Automation. The pipe in Logs stays out with its folder,
    // so it is not counted.
    EXPECT_EQ(writer.addFolder(root, QStringLiteral("Top.vm"), travels).count, 2U) << "what stays out anyway is not counted";
    writer.finish();
    EXPECT_EQ(ZipArchiveContents::paths(ZipArchiveContents::read(archivePath())),
              (QStringList{QStringLiteral("Top.vm/"), QStringLiteral("Top.vm/Automation/"), QStringLiteral("Top.vm/Automation/answer.json")}));
}

TEST_F(ZipArchiveWriterTest, AProgressThatThrowsStopsTheArchiveWhereItIsAndRemovesIt)
{
    // How a window stops an export on quit: its progress callback throws. A hole of 1 TiB must not hold that back.
    const QString root = path(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(root));
    // A 1 TiB file whose only data is four bytes at 4096.
    SparseTestFile::write(root + QStringLiteral("/Disk.img"), off_t(1) << 40, {{4096, QByteArrayLiteral("data")}});
    struct Stop {
    };
    qint64 lastReport = 0;
    {
        ZipArchiveWriter writer(archivePath());
        writer.setProgress([&](qint64 bytes) {
            lastReport = bytes;
            // Once 8 MiB have been reported the callback throws. A last report of at most 9 MiB
            // shows reports come steadily through the hole.
            if (bytes >= (8 << 20))
                throw Stop();
        });
        EXPECT_THROW(writer.addFolder(root, QStringLiteral("Top.vm")), Stop);
        // The partial archive exists while the writer lives, and is gone once the writer is
        // destroyed.
        EXPECT_TRUE(QFileInfo::exists(archivePath()));
    }
    EXPECT_LE(lastReport, 9 << 20);
    EXPECT_FALSE(QFileInfo::exists(archivePath()));
}

TEST_F(ZipArchiveWriterTest, NamesAreStoredAsFlaggedUTF8)
{
    const QString root = path(QStringLiteral("source"));
    // A file name with non-ASCII characters inside a folder entry name that is non-ASCII too.
    write(root + QString::fromUtf8("/R\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\x84.txt"), "text");
    ZipArchiveWriter writer(archivePath());
    writer.addFolder(root, QString::fromUtf8("B\xC3\xBCro.vm"));
    writer.finish();

    // Read as bytes: libarchive cannot read such names back under a locale that is not UTF-8.
    const QByteArray archive = read(archivePath());
    EXPECT_EQ(ZipArchiveContents::read(archivePath()).size(), 2);
    EXPECT_TRUE(archive.contains("B\xC3\xBCro.vm/R\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\x84.txt"));
    // The first local header: its flags' bit 11 says "UTF-8" to every unzip tool, and the name follows at offset 30.
    ASSERT_TRUE(archive.startsWith("PK\x03\x04"));
    // The general purpose flags are the two bytes at offset 6. Bit 11 is 0x08 in their high byte,
    // archive[7].
    EXPECT_TRUE(quint8(archive[7]) & 0x08);
    // The name length is a little-endian 16-bit field at offsets 26 and 27.
    const int nameLength = quint8(archive[26]) | quint8(archive[27]) << 8;
    // The first entry is the top folder.
    EXPECT_EQ(archive.mid(30, nameLength), "B\xC3\xBCro.vm/");
}

TEST_F(ZipArchiveWriterTest, NeverWritesOverAnExistingItem)
{
    write(archivePath(), "keep me");
    // Making the writer on an existing path fails with EEXIST naming that path, and the file keeps
    // its content.
    expectPosixError([&] { ZipArchiveWriter writer(archivePath()); }, EEXIST, archivePath());
    EXPECT_EQ(read(archivePath()), "keep me");
}

TEST_F(ZipArchiveWriterTest, AnUnfinishedArchiveIsRemoved)
{
    const QString root = path(QStringLiteral("source"));
    write(root + QStringLiteral("/a.txt"), "alpha");
    {
        ZipArchiveWriter writer(archivePath());
        writer.addFolder(root, QStringLiteral("Top.vm"));
        // Written to disk already, but never finished.
        EXPECT_TRUE(QFileInfo::exists(archivePath()));
    }
    // Destroying the writer without finish() removes the partial archive.
    EXPECT_FALSE(QFileInfo::exists(archivePath()));

    {
        ZipArchiveWriter writer(archivePath());
        // A missing source fails with ENOENT naming the missing folder, and the archive is removed
        // too.
        expectPosixError([&] { writer.addFolder(path(QStringLiteral("missing")), QStringLiteral("Top.vm")); }, ENOENT,
                         path(QStringLiteral("missing")));
    }
    EXPECT_FALSE(QFileInfo::exists(archivePath()));
}

TEST_F(ZipArchiveWriterTest, AnArchiveWhoseWriteFailsNamesItselfAndIsRemoved)
{
    // Content that does not compress, far past what the process may write to one file.
    const QString root = path(QStringLiteral("source"));
    QByteArray noise(1 << 20, Qt::Uninitialized);
    // A linear congruential sequence, each byte taken from the top of the state, gives 1 MiB that
    // does not compress.
    quint32 state = 12345;
    for (char &byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    write(root + QStringLiteral("/noise.bin"), noise);
    write(root + QStringLiteral("/z.txt"), "after");

    struct rlimit previous {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousSignal = ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
    struct rlimit limited = previous;
    // 256 KiB, a quarter of the noise, so a write fails before the archive is done.
    limited.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto writeAndFinish = [&] {
        ZipArchiveWriter writer(archivePath());
        writer.addFolder(root, QStringLiteral("Top.vm"));
        writer.finish();
    };
    // The EFBIG failure names the archive. The limit and the signal handler are then restored.
    expectPosixError(writeAndFinish, EFBIG, archivePath());
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousSignal);
    EXPECT_FALSE(QFileInfo::exists(archivePath()));
}

TEST_F(ZipArchiveWriterTest, AnEntryNameTheFormatCannotHoldIsRefusedNamingItsItem)
{
    // Entry names are "T/" and 255-byte levels: 255 folders and a 253-byte file name make exactly 65,535 bytes.
    const QByteArray level(255, 'a');
    struct Case {
        const char *what;
        int depth;
        int fileNameBytes;
        // The zero case is archived. For the others, the expected byte count tells whether the
        // file or the deepest folder was refused.
        qsizetype refusedNameBytes; // 0: archived; the file's when it is its folder's plus the file name's
    };
    const Case cases[] = {
        {"a file name of exactly 65,535 bytes", 255, 253, 0},
        {"a file name one byte longer", 255, 254, 65'536},
        {"256 folders of 255-byte names, refused at the deepest folder's name with its \"/\"", 256, 255, 65'538},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        QTemporaryDir directory;
        const QString root = directory.path() + QStringLiteral("/source");
        const DeepFolderChain::Removal removal(root);
        const FileDescriptor deepest = DeepFolderChain::make(root, row.depth, level);
        const QByteArray fileName(row.fileNameBytes, 'f');
        DeepFolderChain::writeFile(deepest.get(), fileName, "deep");
        const QString archive = directory.path() + QStringLiteral("/out.zip");
        const QString deepestRelative = QStringList(row.depth, QString::fromLatin1(level)).join(QLatin1Char('/'));
        const QString fileRelative = deepestRelative + QLatin1Char('/') + QString::fromLatin1(fileName);
        // Each level adds "/" and 255 bytes. With depth 255 and a 254-byte file the file's name is
        // 1 + 65,280 + 1 + 254 = 65,536 bytes, so the file is refused. With depth 256 the deepest
        // folder's "T/…/" name is already 65,538 bytes.
        const bool refusedAtFile = row.refusedNameBytes == 1 + 256 * row.depth + 1 + row.fileNameBytes;
        const QString refusedRelative = refusedAtFile ? fileRelative : deepestRelative;

        const auto writeArchive = [&] {
            ZipArchiveWriter writer(archive);
            writer.addFolder(root, QStringLiteral("T"));
            writer.finish();
        };
        if (row.refusedNameBytes == 0) {
            // Only the four bytes of "deep" count as content.
            EXPECT_EQ(ZipArchiveWriter::contentSize(root, QStringLiteral("T")), 4);
            writeArchive();
            const auto items = ZipArchiveContents::read(archive);
            // The top folder, each level, and the file.
            ASSERT_EQ(items.size(), row.depth + 2);
            EXPECT_EQ(items.last().path, QStringLiteral("T/") + fileRelative);
            EXPECT_EQ(items.last().path.size(), 65'535);
            EXPECT_EQ(items.last().content, "deep");
            continue;
        }
        // contentSize() and addFolder() must both refuse, and neither leaves an archive behind.
        for (const bool beforeWriting : {true, false}) {
            try {
                if (beforeWriting)
                    ZipArchiveWriter::contentSize(root, QStringLiteral("T"));
                else
                    writeArchive();
                ADD_FAILURE() << "not refused " << (beforeWriting ? "by contentSize()" : "by addFolder()");
            } catch (const ZipEntryLimits::Refusal &refusal) {
                EXPECT_EQ(refusal.nameBytes(), row.refusedNameBytes);
                EXPECT_EQ(refusal.relativePath(), refusedRelative);
                const QString text = QString::fromUtf8(refusal.what());
                // Under 300 characters, though the refused name is over 65,000 bytes.
                EXPECT_LT(text.size(), 300) << text.toStdString();
                EXPECT_TRUE(text.contains(QStringLiteral(" levels)"))) << text.toStdString();
                EXPECT_TRUE(text.contains(QStringLiteral("65,535"))) << text.toStdString();
            }
            EXPECT_FALSE(QFileInfo::exists(archive));
        }
    }
}

TEST_F(ZipArchiveWriterTest, ModificationTimesAreKeptWithinWhatTheFormatStores)
{
    // tmpfs stores any 64-bit time; libarchive 3.6 broke such a time down with localtime() and wrote through its failure.
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    QTemporaryDir directory(QStringLiteral("/dev/shm/zip-times-XXXXXX"));
    ASSERT_TRUE(directory.isValid());
    const QString root = directory.path() + QStringLiteral("/source");
    struct Case {
        const char *name;
        time_t stored;
        qint64 archived;
    };
    // Times outside what the entry stores are clamped: far-future ones to UINT32_MAX, far-past and
    // negative ones to 0. The ordinary time is kept as it is.
    const Case cases[] = {
        {"far-future", time_t(1) << 62, qint64(UINT32_MAX)},
        {"far-past", -(time_t(1) << 62), 0},
        {"before-1970", -86'400, 0},
        {"ordinary", 1'700'000'000, 1'700'000'000},
    };
    for (const Case &row : cases) {
        const QString file = root + QLatin1Char('/') + QString::fromLatin1(row.name);
        write(file, "t");
        const struct timespec times[2] = {{row.stored, 0}, {row.stored, 0}};
        // AT_SYMLINK_NOFOLLOW sets both times on the item itself.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << row.name;
    }
    const QString archive = directory.path() + QStringLiteral("/out.zip");
    ZipArchiveWriter writer(archive);
    writer.addFolder(root, QStringLiteral("T"));
    writer.finish();

    const auto items = ZipArchiveContents::read(archive);
    for (const Case &row : cases) {
        const auto *item = ZipArchiveContents::find(items, QStringLiteral("T/") + QString::fromLatin1(row.name));
        ASSERT_NE(item, nullptr) << row.name;
        EXPECT_EQ(item->modified, row.archived) << row.name;
    }
}

TEST_F(ZipArchiveWriterTest, MoreEntriesThanTheClassicEndRecordCountsAreAllListed)
{
    // 65,535 entries fill the classic end record's count; the Zip64 end record carries more.
    const QString root = path(QStringLiteral("source"));
    const FileDescriptor folder = DeepFolderChain::make(root, 0, {});
    // More than 65,535 entries, past what the classic end record can count.
    constexpr int files = 65'600;
    for (int index = 0; index < files; ++index)
        DeepFolderChain::writeFile(folder.get(), QByteArray::number(index), {});
    ZipArchiveWriter writer(archivePath());
    writer.addFolder(root, QStringLiteral("T"));
    writer.finish();

    const QByteArray archive = read(archivePath());
    // The Zip64 end-of-central-directory record signature.
    EXPECT_TRUE(archive.contains("PK\x06\x06"));
    // Every file plus the top folder.
    EXPECT_EQ(ZipArchiveContents::read(archivePath()).size(), files + 1);
}

TEST_F(ZipArchiveWriterTest, AWideFolderIsArchivedWithoutHoldingItsListing)
{
    // 12,000 names of 100 bytes: a listing held whole takes about 2 MiB of heap. The writer's own buffers and the
    // index's are reserved when it is made, before the measure starts.
    const QString root = path(QStringLiteral("source"));
    const FileDescriptor folder = DeepFolderChain::make(root, 0, {});
    constexpr int files = 12'000;
    for (int index = 0; index < files; ++index)
        DeepFolderChain::writeFile(folder.get(), QByteArray::number(index).leftJustified(100, 'n'), {});
    constexpr size_t allowance = 1 << 20;

    ZipArchiveWriter writer(archivePath());
    size_t peak = 0;
    int reports = 0;
    // Samples the heap at every progress report.
    writer.setProgress([&](qint64) {
        peak = std::max(peak, heapInUse());
        ++reports;
    });
    const size_t before = heapInUse();
    writer.addFolder(root, QStringLiteral("T"));
    // One report per file and one for the top folder.
    EXPECT_EQ(reports, files + 1) << "heard after every entry";
    EXPECT_LT(peak - std::min(peak, before), allowance);
    writer.finish();
    EXPECT_EQ(ZipArchiveContents::read(archivePath()).size(), files + 1);
}

TEST_F(ZipArchiveWriterTest, ATreeDeeperThanTheDescriptorsLeftIsArchivedWhole)
{
    // 2,000 levels of "a", far more than the descriptors the process has left: the walk holds only a few at a time.
    constexpr int depth = 2'000;
    const QString root = path(QStringLiteral("source"));
    const DeepFolderChain::Removal removal(root);
    ASSERT_TRUE(QDir().mkpath(root));
    DeepTree::makeChain(root, depth, "a", "bottom");
    qint64 content = 0;
    {
        // Lowers the descriptor limit to 48 for this block; the previous limit returns when it
        // ends.
        const DeepTree::DescriptorLimit limit(48);
        ASSERT_TRUE(limit.isSet());
        content = ZipArchiveWriter::contentSize(root, QStringLiteral("T"));
        ZipArchiveWriter writer(archivePath());
        writer.addFolder(root, QStringLiteral("T"));
        writer.finish();
    }
    // The six bytes of "bottom".
    EXPECT_EQ(content, 6);
    const auto items = ZipArchiveContents::read(archivePath());
    // The top folder, the 2,000 levels, and the leaf.
    ASSERT_EQ(items.size(), depth + 2);
    // items[0] is "T/", so items[depth] is the deepest folder.
    EXPECT_EQ(items[depth].path, QStringLiteral("T/") + QStringLiteral("a/").repeated(depth));
    EXPECT_EQ(items.last().path, QStringLiteral("T/") + QStringLiteral("a/").repeated(depth) + QLatin1String(DeepTree::leafName));
    EXPECT_EQ(items.last().content, "bottom");
}

namespace {

/// The sparse file of the extraction test: holes of each kind the writer treats apart, between data that does and does not compress.
void writeSparseSample(const QString &file)
{
    // 2 MiB from a linear congruential sequence, data that does not compress.
    QByteArray noise(2 << 20, Qt::Uninitialized);
    quint32 state = 99;
    for (char &byte : noise) {
        state = state * 1103515245U + 12345U;
        byte = char(state >> 24);
    }
    const QByteArray text = QByteArray("a line of a log, over and over\n").repeated(5000);
    constexpr off_t mebibyte = 1 << 20;
    // 40 MiB + 123 bytes, with text that compresses and noise that does not, separated by holes of
    // several sizes.
    SparseTestFile::write(file, 40 * mebibyte + 123, // ends in a hole whose last run is shorter than a page
                          {{0, noise.left(5000)},
                           {8192, text},           // a hole of a page before it
                           {2 * mebibyte + 4096 * 3, noise}, // a hole of a run and some pages
                           {8 * mebibyte, text},
                           {20 * mebibyte - 3, QByteArrayLiteral("across a page")}});
}

// readlink writes no terminating NUL, so the returned length bounds the target. Returns empty on
// failure.
QByteArray linkTarget(const QString &link)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), target, sizeof target);
    return length < 0 ? QByteArray() : QByteArray(target, length);
}

struct Extraction {
    const char *tool;
    QStringList arguments; // %1: the archive, %2: the folder to extract into
    bool keepsLinks;
};

} // namespace

TEST_F(ZipArchiveWriterTest, CommonToolsExtractTheArchiveByteForByte)
{
    const QString root = path(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(root));
    writeSparseSample(root + QStringLiteral("/Disk.img"));
    write(root + QStringLiteral("/empty"), {});
    write(root + QString::fromUtf8("/sub/R\xC3\xA9sum\xC3\xA9.txt"), "text");
    write(root + QStringLiteral("/sub/deeper/notes"), QByteArray("notes ").repeated(1000));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub/empty folder")));
    makeLink(QStringLiteral("sub/deeper/notes"), root + QStringLiteral("/link"));
    ZipArchiveWriter writer(archivePath());
    writer.addFolder(root, QStringLiteral("Top.vm"));
    writer.finish();

    const Extraction extractions[] = {
        {"bsdtar", {QStringLiteral("-xf"), QStringLiteral("%1"), QStringLiteral("-C"), QStringLiteral("%2")}, true},
        {"unzip", {QStringLiteral("-q"), QStringLiteral("%1"), QStringLiteral("-d"), QStringLiteral("%2")}, true},
        {"python3",
         {QStringLiteral("-c"), QStringLiteral("import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"), QStringLiteral("%1"),
          QStringLiteral("%2")},
         false},
    };
    for (const Extraction &extraction : extractions) {
        SCOPED_TRACE(extraction.tool);
        // A missing tool is a failure, not a skip.
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(extraction.tool));
        if (program.isEmpty()) {
            ADD_FAILURE() << extraction.tool << " is not installed (scripts/dev.sh installs it)";
            continue;
        }
        const QString into = path(QStringLiteral("by-") + QString::fromLatin1(extraction.tool));
        ASSERT_TRUE(QDir().mkpath(into));
        QStringList arguments;
        for (const QString &argument : extraction.arguments)
            arguments << (argument == QStringLiteral("%1") ? archivePath() : argument == QStringLiteral("%2") ? into : argument);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Forces a UTF-8 locale so the tools write the non-ASCII name as UTF-8.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        // Waits without a timeout.
        ASSERT_TRUE(process.waitForFinished(-1));
        ASSERT_EQ(process.exitCode(), 0) << process.readAll().toStdString();

        const QString extracted = into + QStringLiteral("/Top.vm");
        QStringList seen;
        // Walks the source, hidden and system entries included, and checks each item's counterpart
        // in the extraction.
        QDirIterator items(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
        while (items.hasNext()) {
            const QString source = items.next();
            const QString relative = source.mid(root.size() + 1);
            const QFileInfo copy(extracted + QLatin1Char('/') + relative);
            seen << relative;
            if (items.fileInfo().isSymLink()) {
                if (extraction.keepsLinks)
                    EXPECT_EQ(linkTarget(copy.filePath()), "sub/deeper/notes") << relative.toStdString();
                else // stored as a link, extracted as a file that holds its target
                    EXPECT_EQ(read(copy.filePath()), "sub/deeper/notes");
            } else if (items.fileInfo().isDir()) {
                EXPECT_TRUE(copy.isDir()) << relative.toStdString();
            } else {
                EXPECT_EQ(copy.size(), items.fileInfo().size()) << relative.toStdString();
                // Compared with EXPECT_TRUE, so a mismatch of large files is not printed byte by
                // byte.
                EXPECT_TRUE(read(copy.filePath()) == read(source)) << relative.toStdString();
            }
        }
        // Eight items: Disk.img, empty, link, sub, its text file, deeper, notes and the empty
        // folder.
        EXPECT_EQ(seen.size(), 8);
    }
}

TEST_F(ZipArchiveWriterTest, AnEntryPastFourGiBCarriesItsSizesInZip64Fields)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const QString root = path(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(root));
    // 5 GiB + 7 bytes, past the 4 GiB that a classic 32-bit size field holds.
    constexpr off_t length = (off_t(5) << 30) + 7;
    SparseTestFile::write(root + QStringLiteral("/Disk.img"), length, {{length - 3, QByteArrayLiteral("END")}});
    write(root + QStringLiteral("/after"), "after");
    ZipArchiveWriter writer(archivePath());
    writer.addFolder(root, QStringLiteral("Top.vm"));
    writer.finish();

    // The CRC of the disk, joined from that of its zeros and of its last bytes.
    uLong expected = 0;
    {
        const QByteArray block(1 << 20, '\0');
        // The CRC of 1 MiB of zeros is computed once. crc32_combine_gen64 makes an operator that
        // appends such a block to any running CRC.
        const uLong blockCrc = crc32_z(0, reinterpret_cast<const Bytef *>(block.constData()), size_t(block.size()));
        const uLong combine = crc32_combine_gen64(block.size());
        // The zeros run for length − 3 = 5 GiB + 4 bytes. The loop appends 5,120 whole blocks,
        // leaving 4 bytes.
        off_t left = length - 3;
        for (; left >= block.size(); left -= block.size())
            expected = crc32_combine_op(expected, blockCrc, combine);
        // The 4 leftover zeros, then "END", continue the running CRC.
        expected = crc32_z(expected, reinterpret_cast<const Bytef *>(block.constData()), size_t(left));
        expected = crc32_z(expected, reinterpret_cast<const Bytef *>("END"), 3);
    }

    // Read by another implementation; the entry after the large one is found by its offset, without inflating what comes before.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(python, {QStringLiteral("-c"),
                           QStringLiteral("import sys, zipfile\n"
                                          "archive = zipfile.ZipFile(sys.argv[1])\n"
                                          "for item in archive.infolist():\n"
                                          "    print(item.filename, item.file_size, item.CRC)\n"
                                          "print(archive.read('Top.vm/after').decode())\n"),
                           archivePath()});
    ASSERT_TRUE(process.waitForFinished(-1));
    ASSERT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
    // The folder has size 0 and CRC 0. The disk's size and CRC must match the computed ones. The
    // small entry after it must read back as "after".
    EXPECT_EQ(QString::fromUtf8(process.readAll()),
              QStringLiteral("Top.vm/ 0 0\nTop.vm/Disk.img %1 %2\nTop.vm/after 5 %3\nafter\n")
                  .arg(qint64(length))
                  .arg(quint32(expected))
                  .arg(quint32(crc32_z(0, reinterpret_cast<const Bytef *>("after"), 5))));
}
