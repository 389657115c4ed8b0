// SPDX-License-Identifier: MIT
#include "ConfinedTreeCopy.h"
#include "DirectHelperCalls.h"
#include "DirectoryWalk.h"
#include "DiskSync.h"
#include "FileMeasurements.h"
#include "HeapInUse.h"
#include "SparseCopy.h"
#include "FileDescriptor.h"
#include "TestFiles.h"
#include "TreeContentCopy.h"
#include "WriteSteps.h"

#include <QDir>
#include <QFileInfo>
#include <QMultiHash>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

namespace {

// One mebibyte, 1,048,576 bytes, the unit in which these tests size file data and heap allowances.
constexpr qint64 mebibyte = 1024 * 1024;

// Uses lstat, so a symbolic link is described as itself and not by its target. A failed call is
// recorded as a non-fatal failure naming the path, and the test goes on with the status as it then
// stands.
struct stat statusOf(const QString &path)
{
    struct stat status {
    };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status;
}

// Gives an existing file a second name. A fatal assertion in a void helper returns only from the
// helper, so the calling test keeps running after a failed link.
void hardLink(const QString &existing, const QString &made)
{
    ASSERT_EQ(::link(QFile::encodeName(existing).constData(), QFile::encodeName(made).constData()), 0) << made.toStdString();
}

/// The copies that carry a tree, each into a new folder `copy` (whose parent exists).
using TreeCopy = std::pair<const char *, std::function<void(const QString &source, const QString &copy)>>;

// The tests loop over every entry and stream its name into each failure message. The confined copy
// takes the parent folder and the new folder's name separately, so the path is split here. The
// third entry makes the target folder itself and then copies into it.
const TreeCopy treeCopies[] = {
    {"confined tree copy", [](const QString &source, const QString &copy) {
         ConfinedTreeCopy::copyTree(source, QFileInfo(copy).path(), QFileInfo(copy).fileName());
     }},
    {"sparse tree copy", [](const QString &source, const QString &copy) { SparseCopy::copyTree(source, copy); }},
    {"sparse copy into a folder",
     [](const QString &source, const QString &copy) {
         ASSERT_TRUE(QDir().mkpath(copy));
         SparseCopy::copyTreeInto(source, copy);
     }},
};

// Each test gets a fresh temporary folder, and `at` builds paths inside it.
class TreeContentCopyTest : public ::testing::Test
{
    // Declared before m_directory, so it is constructed before the folder and destroyed after it,
    // around each test.
    const DirectHelperCalls m_directHelperCalls;

protected:
    QString at(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }

    QTemporaryDir m_directory;
};

TEST_F(TreeContentCopyTest, HardLinksInsideTheTreeStayLinksToOneCopy)
{
    const QString tree = at(QStringLiteral("tree"));
    const QString data = tree + QStringLiteral("/a/data");
    TestFiles::write(data, QByteArray(mebibyte, 'd'));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/a/b/c")));
    // Three more names for the data file: one at the top, one deep and one hidden. With its first
    // name the file has four names in the tree.
    const QStringList otherNames = {QStringLiteral("/again"), QStringLiteral("/a/b/c/again"), QStringLiteral("/a/b/.hidden")};
    for (const QString &name : otherNames)
        hardLink(data, tree + name);
    // A file whose other name lies outside the tree has nothing to link to in the copy.
    const QString shared = tree + QStringLiteral("/shared");
    TestFiles::write(shared, "shared");
    // The second name of `shared` lies outside the tree, so the copy cannot reach it.
    hardLink(shared, at(QStringLiteral("outside")));

    int index = 0;
    for (const auto &[what, copy] : treeCopies) {
        // Each way of copying writes into its own folder: copy0, copy1, copy2.
        const QString made = at(QStringLiteral("copy") + QString::number(index++));
        copy(tree, made);
        const struct stat first = statusOf(made + QStringLiteral("/a/data"));
        // A link count of four in the copy means every name in the tree was linked to one copied
        // inode, not written as separate data.
        EXPECT_EQ(first.st_nlink, nlink_t(4)) << what;
        for (const QString &name : otherNames) {
            const struct stat other = statusOf(made + name);
            EXPECT_EQ(other.st_ino, first.st_ino) << what << ' ' << name.toStdString();
        }
        EXPECT_EQ(TestFiles::read(made + otherNames.first()), QByteArray(mebibyte, 'd')) << what;
        // The name outside the tree is not copied, so in the copy the file has a single name.
        EXPECT_EQ(statusOf(made + QStringLiteral("/shared")).st_nlink, nlink_t(1)) << what;
        EXPECT_EQ(TestFiles::read(made + QStringLiteral("/shared")), "shared") << what;
        // Four separate copies of the 1 MiB file would take about 4 MiB. Staying under 2 MiB shows
        // the data was stored once.
        EXPECT_LT(FileMeasurements::allocatedSizeOfTree(made), quint64(2 * mebibyte)) << what;
    }
}

// A writer of the source frees a linked file after its first name was copied and, as the file system allows, gets its
// inode number again for a file of another content that it links twice: the later name is that new file.
TEST_F(TreeContentCopyTest, ALaterNameIsLinkedToTheFirstCopyOnlyWhileItIsStillTheSameFile)
{
    int index = 0;
    // Counts the copies in which the new file really got the freed inode number. Only those show
    // whether a stale link is made.
    int reused = 0;
    for (const auto &[what, copy] : treeCopies) {
        const QString tree = at(QStringLiteral("tree") + QString::number(index));
        TestFiles::write(tree + QStringLiteral("/x"), "old!");
        hardLink(tree + QStringLiteral("/x"), tree + QStringLiteral("/y"));
        // The number of the file whose names are x and y, remembered to tell whether the file made
        // later reuses it.
        const ino_t freed = statusOf(tree + QStringLiteral("/x")).st_ino;
        const QString elsewhere = at(QStringLiteral("elsewhere") + QString::number(index));
        QString first;
        QString later;
        bool sameInode = false;
        // The hook runs at every write step but acts only on copy steps for x or y.
        WriteSteps::setHook([&](WriteSteps::Step step, const QString &path) {
            const QString name = QFileInfo(path).fileName();
            if (step != WriteSteps::Step::copy || (name != QStringLiteral("x") && name != QStringLiteral("y")))
                return;
            // The first of x and y that the copy reaches depends on the order of the walk; the
            // other name becomes `later`.
            if (first.isEmpty())
                first = name;
            // Acts once, at the first copy step of the later name.
            if (name == first || !later.isEmpty())
                return;
            // Reached the later name: the writer frees the file, and makes a new one under that name.
            later = name;
            // Removing both names frees the inode. The new file under the later name is given a
            // second name `elsewhere`, so, like the old file, it has two names; only its content
            // tells them apart.
            QFile::remove(tree + QStringLiteral("/x"));
            QFile::remove(tree + QStringLiteral("/y"));
            TestFiles::write(tree + QLatin1Char('/') + later, "new!");
            hardLink(tree + QLatin1Char('/') + later, elsewhere);
            sameInode = statusOf(tree + QLatin1Char('/') + later).st_ino == freed;
        });
        const QString made = at(QStringLiteral("copy") + QString::number(index++));
        copy(tree, made);
        // Cleared right after the copy, so the next way of copying and the later tests run without
        // this hook.
        WriteSteps::setHook({});
        ASSERT_FALSE(later.isEmpty()) << what;
        // When the number was not reused, this copy proves nothing and is passed over.
        if (!sameInode)
            continue;
        ++reused;
        // The first name keeps the old content. The later name must hold the new file's content,
        // not a link to the copy of x.
        EXPECT_EQ(TestFiles::read(made + QLatin1Char('/') + first), "old!") << what;
        EXPECT_EQ(TestFiles::read(made + QLatin1Char('/') + later), "new!") << what << ": linked to the copy of another file";
    }
    // Checked after the loop, so the copies that did reuse the number have already been tested
    // before the test is reported as skipped.
    if (reused == 0)
        GTEST_SKIP() << "this file system gave the freed inode number to no new file";
}

/*
 * A guest whose files each have a second name outside its folder leaves a copy a file to remember for each, whose
 * other names never come. The copy remembers no more than its bound allows, and a linked file it cannot remember
 * is copied as data under each of its names, sparse and right.
 */
TEST_F(TreeContentCopyTest, LinkedFilesPastTheBoundOfWhatIsRememberedAreCopiedAsDataWithinThatMemory)
{
    const QString tree = at(QStringLiteral("tree"));
    const QString files = tree + QStringLiteral("/files");
    const QString outside = at(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(files));
    ASSERT_TRUE(QDir().mkpath(outside));
    // About 1.1 MiB of entries, were each remembered.
    const int count = 6'000;
    for (int index = 0; index < count; ++index) {
        const QString name = QString::number(index);
        TestFiles::write(files + QLatin1Char('/') + name, name.toUtf8());
        hardLink(files + QLatin1Char('/') + name, outside + QLatin1Char('/') + name);
    }
    // A sparse file with two names in the tree, met before or after the bound is reached.
    const QByteArray end = "end of a sparse file";
    {
        // An empty file extended by a write just past 64 MiB, so the first 64 MiB are never
        // written.
        TestFiles::write(tree + QStringLiteral("/sparse"), {});
        QFile sparse(tree + QStringLiteral("/sparse"));
        ASSERT_TRUE(sparse.open(QIODevice::ReadWrite));
        ASSERT_TRUE(sparse.seek(64 * mebibyte));
        ASSERT_EQ(sparse.write(end), end.size());
    }
    // A second name inside `files`, so the sparse file's two names sit apart, one among the 6,000
    // linked files.
    hardLink(tree + QStringLiteral("/sparse"), files + QStringLiteral("/sparse"));
    const QByteArray sparseContent = QByteArray(64 * mebibyte, '\0') + end;

    // Two bounds on what is remembered of linked files: none at all, and 64 KiB.
    const struct {
        const char *what;
        size_t memory;
    } bounds[] = {
        {"nothing remembered", 0},
        {"room for a few hundred", 64 * 1024},
    };
    int index = 0;
    for (const auto &bound : bounds) {
        SCOPED_TRACE(bound.what);
        const QString made = at(QStringLiteral("copy") + QString::number(index++));
        ASSERT_TRUE(QDir().mkpath(made));
        // TreeContentCopy::copy takes a descriptor and a path for each side, so both folders are
        // opened as directories.
        const FileDescriptor from(::open(QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const FileDescriptor to(::open(QFile::encodeName(made).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        size_t peak = 0;
        // Samples the heap at every write step and keeps the highest value seen.
        WriteSteps::setHook([&peak](WriteSteps::Step, const QString &) { peak = std::max(peak, heapInUse()); });
        const size_t start = heapInUse();
        TreeContentCopy::copy(from.get(), tree, to.get(), made, 0755, TreeContentCopy::Existing::refused, {.linkedFilesMemory = bound.memory});
        WriteSteps::setHook({});
        // Heap growth is measured from the start. std::min stops the unsigned subtraction from
        // wrapping when the peak stays below the start. With the 64 KiB bound the allowance is 576
        // KiB, about half of what remembering every entry would take.
        EXPECT_LT(peak - std::min(peak, start), bound.memory + 512 * 1024);

        // Checks the first, the middle and the last of the linked files.
        for (const int sample : {0, count / 2, count - 1}) {
            const QString name = QString::number(sample);
            EXPECT_EQ(TestFiles::read(made + QStringLiteral("/files/") + name), name.toUtf8());
        }
        for (const QString &name : {QStringLiteral("/sparse"), QStringLiteral("/files/sparse")}) {
            EXPECT_EQ(TestFiles::read(made + name), sparseContent) << name.toStdString();
            // Each name reads back as 64 MiB of zeros and the end text, yet takes under 1 MiB on
            // disk, whether it was linked or copied as data.
            EXPECT_LT(FileMeasurements::allocatedSize(made + name), quint64(mebibyte)) << name.toStdString();
        }
    }
}

/*
 * A copy waits for what it wrote, not for all that others write to the same file system: a small one syncs each of
 * its files and folders, and only one of more items than the bound syncs the file system as a whole.
 */
TEST_F(TreeContentCopyTest, ASmallCopySyncsItsOwnItemsAndOnlyALargeOneItsFileSystem)
{
    const QString tree = at(QStringLiteral("tree"));
    for (const QString &file : {QStringLiteral("/disk.img"), QStringLiteral("/a/one"), QStringLiteral("/a/b/two"), QStringLiteral("/a/b/c/three")})
        TestFiles::write(tree + file, file.toUtf8());
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/empty")));
    TestFiles::makeLink(QStringLiteral("a/one"), tree + QStringLiteral("/link"));
    const int items = 9; // five folders and four files: a link holds nothing of its own to sync

    // The first case keeps the default bound. The second sets the bound to 8, one below the nine
    // items, so only it should sync the whole file system.
    const struct {
        const char *what;
        quint64 itemsSyncedOneByOne;
        bool syncsItems;
    } cases[] = {
        {"a copy of few items", TreeContentCopy::Bounds {}.itemsSyncedOneByOne, true},
        {"a copy of more items than the bound", items - 1, false},
    };
    int index = 0;
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const QString made = at(QStringLiteral("copy") + QString::number(index++));
        ASSERT_TRUE(QDir().mkpath(made));
        const FileDescriptor from(::open(QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const FileDescriptor to(::open(QFile::encodeName(made).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::mutex mutex;
        QStringList synced;
        int fileSystemSyncs = 0;
        // The lock serializes the observer's calls, whichever thread makes them, around the shared
        // list and counter.
        DiskSync::setObserver([&](DiskSync::Reach reach, const QString &path) {
            const std::lock_guard lock(mutex);
            if (reach == DiskSync::Reach::fileSystem)
                ++fileSystemSyncs;
            else
                synced << QDir::cleanPath(path);
        });
        TreeContentCopy::copy(from.get(), tree, to.get(), made, 0755, TreeContentCopy::Existing::refused,
                              {.itemsSyncedOneByOne = testCase.itemsSyncedOneByOne});
        DiskSync::setObserver({});

        // The expected items are the copy's own folder and every item below it except symbolic
        // links. That makes five folders (the copy, a, a/b, a/b/c, empty) and four files.
        QStringList expected {made};
        DirectoryWalk::forEachItemBelow(made, {}, [&](const DirectoryWalk::Item &item) {
            if (!S_ISLNK(item.status.st_mode))
                expected << QDir::cleanPath(item.path);
        });
        ASSERT_EQ(expected.size(), items);
        expected.sort();
        synced.sort();
        // A small copy must report exactly its own items and no file-system sync. A large one must
        // report a single file-system sync; its per-item calls are not checked.
        if (testCase.syncsItems) {
            EXPECT_EQ(synced, expected);
            EXPECT_EQ(fileSystemSyncs, 0);
        } else {
            EXPECT_EQ(fileSystemSyncs, 1);
        }
        EXPECT_EQ(TestFiles::read(made + QStringLiteral("/a/b/c/three")), "/a/b/c/three");
    }
}

TEST_F(TreeContentCopyTest, PipesSocketsAndDevicesAreLeftOutAndCounted)
{
    const QString tree = at(QStringLiteral("tree"));
    TestFiles::write(tree + QStringLiteral("/Automation/answer.json"), "{}");
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/Automation/deep")));
    TestFiles::makeFifo(tree + QStringLiteral("/Automation/pipe"));
    TestFiles::makeFifo(tree + QStringLiteral("/Automation/deep/pipe"));
    // mknod with S_IFSOCK makes a socket node without binding any socket.
    ASSERT_EQ(::mknod(QFile::encodeName(tree + QStringLiteral("/socket")).constData(), S_IFSOCK | 0600, 0), 0);

    // Lists every item below a folder as a path relative to it. Taking size + 1 characters off
    // also drops the separating slash.
    const auto copied = [&](const QString &made) {
        QStringList items;
        DirectoryWalk::forEachItemBelow(made, {}, [&items, &made](const DirectoryWalk::Item &item) { items << item.path.mid(made.size() + 1); });
        items.sort();
        return items;
    };
    const QStringList expected = {QStringLiteral("Automation"), QStringLiteral("Automation/answer.json"), QStringLiteral("Automation/deep")};
    // The count is of items left out: the two pipes and the socket.
    EXPECT_EQ(SparseCopy::copyTree(tree, at(QStringLiteral("copy"))).count, 3U);
    EXPECT_EQ(copied(at(QStringLiteral("copy"))), expected);
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("into"))));
    EXPECT_EQ(SparseCopy::copyTreeInto(tree, at(QStringLiteral("into"))).count, 3U);
    EXPECT_EQ(copied(at(QStringLiteral("into"))), expected);
    // Copying only the deep folder leaves out just its pipe.
    EXPECT_EQ(SparseCopy::copyTree(tree + QStringLiteral("/Automation/deep"), at(QStringLiteral("one"))).count, 1U);
}

TEST_F(TreeContentCopyTest, TheConfinedCopyCountsTheBytesOfALinkedFileOnce)
{
    const QString tree = at(QStringLiteral("tree"));
    TestFiles::write(tree + QStringLiteral("/data"), QByteArray(1000, 'd'));
    for (int index = 0; index < 5; ++index)
        hardLink(tree + QStringLiteral("/data"), tree + QStringLiteral("/link") + QString::number(index));
    // Six names share one 1,000-byte file. The copy reports 1,000 bytes, not 6,000.
    EXPECT_EQ(ConfinedTreeCopy::copyTree(tree, m_directory.path(), QStringLiteral("copy")), 1000U);
}

TEST_F(TreeContentCopyTest, AWideFolderIsWalkedAndCopiedWithoutHoldingItsListing)
{
    // 12,000 names of 100 bytes: a listing held whole takes about 1.8 MiB of heap.
    const QString tree = at(QStringLiteral("tree"));
    const QString wide = tree + QStringLiteral("/wide");
    ASSERT_TRUE(QDir().mkpath(wide));
    const int count = 12'000;
    // Stops the test if the helper hit a fatal failure, which would otherwise end only the helper.
    ASSERT_NO_FATAL_FAILURE(TestFiles::makeWideFolder(wide, count));
    // 1 MiB, below the roughly 1.8 MiB that a listing held whole would take.
    constexpr size_t allowance = 1 << 20;

    size_t peak = 0;
    int visited = 0;
    const size_t before = heapInUse();
    DirectoryWalk::forEachItemBelow(tree, {}, [&](const DirectoryWalk::Item &) {
        peak = std::max(peak, heapInUse());
        ++visited;
    });
    // Each of the files plus the `wide` folder itself.
    EXPECT_EQ(visited, count + 1);
    EXPECT_LT(peak - std::min(peak, before), allowance) << "walk";

    int index = 0;
    for (const auto &[what, copy] : treeCopies) {
        const QString made = at(QStringLiteral("copy") + QString::number(index++));
        size_t copyPeak = 0;
        WriteSteps::setHook([&copyPeak](WriteSteps::Step, const QString &) { copyPeak = std::max(copyPeak, heapInUse()); });
        const size_t start = heapInUse();
        copy(tree, made);
        WriteSteps::setHook({});
        EXPECT_LT(copyPeak - std::min(copyPeak, start), allowance) << what;
        // Counts all entries in the copied wide folder without sorting them.
        EXPECT_EQ(QDir(made + QStringLiteral("/wide"), {}, QDir::NoSort, QDir::AllEntries | QDir::NoDotAndDotDot).count(), uint(count)) << what;
    }
}

TEST_F(TreeContentCopyTest, AListingTakesUpWhereItWasAfterAWalkDeeperThanTheOpenLevels)
{
    // Three blocks of names at level 1; below some of them, chains that close that level's descriptor.
    const QString tree = at(QStringLiteral("tree"));
    const QString wide = tree + QStringLiteral("/wide");
    const int count = 1'500;
    QSet<QByteArray> names;
    for (int index = 0; index < count; ++index) {
        // The index padded with 'n' to 40 bytes, so all 1,500 names differ and have the same
        // length.
        const QByteArray name = QByteArray::number(index).leftJustified(40, 'n');
        names.insert(name);
        QString path = wide + QLatin1Char('/') + QFile::decodeName(name);
        // Every hundredth index (0, 100 … 1400, fifteen in all) becomes a folder holding a chain
        // of twenty "d" folders that ends in a leaf file.
        if (index % 100 == 0) {
            for (int level = 0; level < 20; ++level)
                path += QStringLiteral("/d");
            path += QStringLiteral("/leaf");
        }
        TestFiles::write(path, "x");
    }

    // Walked from above "wide", whose listing is then one of those given back on the way down.
    const auto listedBelow = [](const QString &top, const QString &folder) {
        // Keyed by name, so a name listed twice adds a second entry and raises the size above the
        // count.
        QMultiHash<QByteArray, int> names;
        int leaves = 0;
        DirectoryWalk::forEachItemBelow(top, {}, [&](const DirectoryWalk::Item &item) {
            // Only items directly inside `folder` are taken, by matching their path to the
            // folder's path plus their name.
            if (item.path == folder + QLatin1Char('/') + QFile::decodeName(item.name))
                names.insert(item.name, 0);
            leaves += item.name == "leaf";
        });
        return std::pair(names, leaves);
    };
    const auto [visited, leaves] = listedBelow(tree, wide);
    // Exactly count entries whose set of names equals the made set shows no name was lost or
    // repeated after the deep walks.
    EXPECT_EQ(visited.size(), count);
    EXPECT_EQ(QSet<QByteArray>(visited.keyBegin(), visited.keyEnd()), names);
    EXPECT_EQ(leaves, count / 100);

    const QString copy = at(QStringLiteral("copy"));
    // The same checks on a copy show the copier's walk resumes its listing too.
    SparseCopy::copyTree(tree, copy);
    const auto [copied, copiedLeaves] = listedBelow(copy, copy + QStringLiteral("/wide"));
    EXPECT_EQ(copied.size(), count);
    EXPECT_EQ(QSet<QByteArray>(copied.keyBegin(), copied.keyEnd()), names);
    EXPECT_EQ(copiedLeaves, count / 100);
}

} // namespace
