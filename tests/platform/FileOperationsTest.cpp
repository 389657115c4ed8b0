// SPDX-License-Identifier: MIT
#include "FileOperations.h"
#include "../Services/FileSystemTraps.h"
#include "DirectHelperCalls.h"
#include "HeapInUse.h"
#include "IncompleteRemoval.h"
#include "RawNames.h"
#include "TestFiles.h"
#include "WithoutAccessOverride.h"
#include "WriteSteps.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test works in its own temporary folder; m_directHelperCalls is private here, held for the
// test's lifetime and built before the folder.
class FileOperationsTest : public ::testing::Test
{
    const DirectHelperCalls m_directHelperCalls;

protected:
    // Plain concatenation: the item is not created, and a path with folders only exists once
    // something writes it.
    QString at(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }

    QTemporaryDir m_directory;
};

TEST_F(FileOperationsTest, AtomicWriteReplacesTheContentKeepsPermissionsAndLeavesNoTemporaryFile)
{
    const QString path = at(QStringLiteral("Metadata.json"));
    // The old content is longer than the new, so bytes left over from an overwrite in place would
    // show in the read below.
    TestFiles::write(path, "old content that is longer");
    // The replacement must carry this mode over to the new content.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);

    FileOperations::writeAtomically(path, "new");

    EXPECT_EQ(TestFiles::read(path), QByteArray("new"));
    EXPECT_EQ(TestFiles::permissions(path), mode_t(0640));
    // Hidden and system entries are listed too, so a leftover temporary with a dot name would fail
    // the comparison.
    const QStringList everything
        = QDir(m_directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(everything, QStringList { QStringLiteral("Metadata.json") });
}

TEST_F(FileOperationsTest, AtomicWriteIntoAMissingFolderNamesTheFile)
{
    const QString path = at(QStringLiteral("missing/Metadata.json"));
    // The error names the target file, not the folder that is missing.
    TestFiles::expectPosixError([&] { FileOperations::writeAtomically(path, "x"); }, ENOENT, path);
}

TEST_F(FileOperationsTest, ReadFileReadsOnlyRegularFilesUpToTheLimit)
{
    TestFiles::write(at(QStringLiteral("Metadata.json")), "0123456789");
    TestFiles::makeLink(at(QStringLiteral("Metadata.json")), at(QStringLiteral("link")));
    TestFiles::makeFifo(at(QStringLiteral("pipe")));

    EXPECT_EQ(FileOperations::readFile(at(QStringLiteral("Metadata.json"))), QByteArray("0123456789"));
    // The limit is inclusive: 10 bytes read with a limit of 10, while a limit of 9 fails with
    // EFBIG.
    EXPECT_EQ(FileOperations::readFile(at(QStringLiteral("Metadata.json")), 10), QByteArray("0123456789"));
    TestFiles::expectPosixError(
        [&] { FileOperations::readFile(at(QStringLiteral("Metadata.json")), 9); }, EFBIG, at(QStringLiteral("Metadata.json")));
    // A symbolic link is refused with ELOOP even though its target is a readable file; a FIFO
    // gives EINVAL and a folder EISDIR, and each error names the path given.
    TestFiles::expectPosixError([&] { FileOperations::readFile(at(QStringLiteral("link"))); }, ELOOP, at(QStringLiteral("link")));
    TestFiles::expectPosixError([&] { FileOperations::readFile(at(QStringLiteral("pipe"))); }, EINVAL, at(QStringLiteral("pipe")));
    TestFiles::expectPosixError([&] { FileOperations::readFile(m_directory.path()); }, EISDIR, m_directory.path());
}

TEST_F(FileOperationsTest, AnInspectedReadSeesEachPieceBeforeReadingOnAndCanStopIt)
{
    const QString path = at(QStringLiteral("SharedFolders.json"));
    // 3,145,733 bytes, so the read takes many pieces and the size is not a multiple of 64 KiB.
    QByteArray content(3 * 1024 * 1024 + 5, 'a');
    // A digit every 4093 bytes, a step that does not divide 64 KiB, so a piece that was delivered
    // twice, skipped or out of order would change the bytes compared.
    for (qsizetype index = 0; index < content.size(); index += 4093)
        content[index] = char('0' + index % 10);
    TestFiles::write(path, content);

    QByteArray inspected;
    qsizetype largestPiece = 0;
    // The inspector sees every piece in order: joined together they equal the file, and the
    // returned array equals it too.
    EXPECT_EQ(FileOperations::readFile(path, content.size(), [&](QByteArrayView piece) {
        inspected += piece;
        largestPiece = std::max(largestPiece, piece.size());
    }),
              content);
    EXPECT_EQ(inspected, content);
    // No piece exceeds 64 KiB, so the inspector is never handed the whole file at once.
    EXPECT_LE(largestPiece, 64 * 1024);

    // A refusal at the first piece ends the read there: the rest is never read in.
    struct Refused {
    };
    int pieces = 0;
    // The thrown type passes through readFile unchanged, and only one piece had been inspected by
    // then.
    EXPECT_THROW(FileOperations::readFile(path, content.size(), [&](QByteArrayView) {
        ++pieces;
        throw Refused{};
    }),
                 Refused);
    EXPECT_EQ(pieces, 1);

    const auto nothing = [](QByteArrayView) {};
    TestFiles::write(at(QStringLiteral("empty")), "");
    // An empty file with a limit of 0 reads without error, because a size equal to the limit is
    // allowed.
    EXPECT_EQ(FileOperations::readFile(at(QStringLiteral("empty")), 0, nothing), QByteArray());
    // One byte over the limit gives EFBIG, as it does without an inspector; links, FIFOs and
    // folders are refused the same way below.
    TestFiles::expectPosixError([&] { FileOperations::readFile(path, content.size() - 1, nothing); }, EFBIG, path);
    TestFiles::makeLink(path, at(QStringLiteral("link")));
    TestFiles::makeFifo(at(QStringLiteral("pipe")));
    TestFiles::expectPosixError([&] { FileOperations::readFile(at(QStringLiteral("link")), 10, nothing); }, ELOOP, at(QStringLiteral("link")));
    TestFiles::expectPosixError([&] { FileOperations::readFile(at(QStringLiteral("pipe")), 10, nothing); }, EINVAL, at(QStringLiteral("pipe")));
    TestFiles::expectPosixError([&] { FileOperations::readFile(m_directory.path(), 10, nothing); }, EISDIR, m_directory.path());
}

TEST_F(FileOperationsTest, FolderEntriesListsHiddenNamesToo)
{
    TestFiles::write(at(QStringLiteral("Bootstrap/firstboot.sh")), "x");
    TestFiles::write(at(QStringLiteral("Bootstrap/.hidden")), "x");

    // Both names come back, the dot name included, with no . or .. entries; they are sorted
    // because the listing order is not fixed.
    QStringList names = FileOperations::folderEntries(at(QStringLiteral("Bootstrap")));
    names.sort();
    EXPECT_EQ(names, (QStringList { QStringLiteral(".hidden"), QStringLiteral("firstboot.sh") }));
    TestFiles::expectPosixError(
        [&] { FileOperations::folderEntries(at(QStringLiteral("missing"))); }, ENOENT, at(QStringLiteral("missing")));
}

TEST_F(FileOperationsTest, CreateFoldersMakesParentsAndAcceptsWhatExists)
{
    const QString deep = at(QStringLiteral("a/b/c"));
    FileOperations::createFolders(deep);
    EXPECT_TRUE(QFileInfo(deep).isDir());
    // Calling again on an existing folder, with or without a trailing slash, must succeed quietly.
    FileOperations::createFolders(deep);
    FileOperations::createFolders(deep + QLatin1Char('/'));

    TestFiles::makeLink(deep, at(QStringLiteral("link")));
    // A link to a folder is followed when it is a parent in the path, so d is made inside the
    // folder the link points to.
    FileOperations::createFolders(at(QStringLiteral("link/d")));
    EXPECT_TRUE(QFileInfo(deep + QStringLiteral("/d")).isDir());
}

TEST_F(FileOperationsTest, CreateFoldersReportsTheRealErrnoAndPath)
{
    TestFiles::write(at(QStringLiteral("file")), "x");
    // A file where the folder should be gives EEXIST; a file used as a parent gives ENOTDIR, and
    // the error names the full requested path, not the part that failed.
    TestFiles::expectPosixError([&] { FileOperations::createFolders(at(QStringLiteral("file"))); }, EEXIST, at(QStringLiteral("file")));
    TestFiles::expectPosixError(
        [&] { FileOperations::createFolders(at(QStringLiteral("file/sub/deeper"))); }, ENOTDIR, at(QStringLiteral("file/sub/deeper")));
}

TEST_F(FileOperationsTest, HardLinkSharesTheFileAndIsSameFileComparesTheItemsThemselves)
{
    const QString disk = at(QStringLiteral("Disk.img"));
    const QString mirror = at(QStringLiteral("mirror/Disk.img"));
    TestFiles::write(disk, "data");
    FileOperations::createFolders(at(QStringLiteral("mirror")));

    FileOperations::createHardLink(disk, mirror);

    EXPECT_TRUE(FileOperations::isSameFile(disk, mirror));
    // A write through one name shows through the other, which holds only if both names are the
    // same file.
    TestFiles::write(disk, "changed");
    EXPECT_EQ(TestFiles::read(mirror), QByteArray("changed"));

    const QString copy = at(QStringLiteral("copy.img"));
    const QString link = at(QStringLiteral("link.img"));
    TestFiles::write(copy, "changed");
    TestFiles::makeLink(disk, link);
    // Equal content is not enough, a symbolic link is compared as itself rather than as its
    // target, and a missing path gives false instead of an error.
    EXPECT_FALSE(FileOperations::isSameFile(disk, copy));
    EXPECT_FALSE(FileOperations::isSameFile(disk, link));
    EXPECT_FALSE(FileOperations::isSameFile(disk, at(QStringLiteral("missing"))));

    // An existing destination is never overwritten: the call fails with EEXIST and names the
    // destination.
    TestFiles::expectPosixError([&] { FileOperations::createHardLink(disk, copy); }, EEXIST, copy);
}

TEST_F(FileOperationsTest, ItemExistsSeesADanglingLink)
{
    TestFiles::makeLink(at(QStringLiteral("nowhere")), at(QStringLiteral("dangling")));
    // The link counts as existing even though its target is missing, so existence is judged on the
    // item itself.
    EXPECT_TRUE(FileOperations::itemExists(at(QStringLiteral("dangling"))));
    EXPECT_FALSE(FileOperations::itemExists(at(QStringLiteral("nowhere"))));
}

TEST_F(FileOperationsTest, RemoveItemDeletesTheTreeButNeverFollowsALinkOutOfIt)
{
    const QString outside = at(QStringLiteral("outside"));
    TestFiles::write(outside + QStringLiteral("/keep.txt"), "keep");
    const QString tree = at(QStringLiteral("Bundle.vm"));
    TestFiles::write(tree + QStringLiteral("/Disk.img"), "disk");
    TestFiles::write(tree + QStringLiteral("/Logs/.hidden/log"), "log");
    // Both links point outside the tree, one at a folder and one at a file; the removal must
    // delete the links, not what they point to, and the FIFO and the hidden folder must go too.
    TestFiles::makeLink(outside, tree + QStringLiteral("/Logs/folder-link"));
    TestFiles::makeLink(outside + QStringLiteral("/keep.txt"), tree + QStringLiteral("/file-link"));
    TestFiles::makeFifo(tree + QStringLiteral("/pipe"));

    FileOperations::removeItem(tree);

    EXPECT_FALSE(FileOperations::itemExists(tree));
    // The file behind both links survives.
    EXPECT_EQ(TestFiles::read(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
}

TEST_F(FileOperationsTest, RemovalsReachNamesThatAreNotUTF8)
{
    // RawNames plants entries whose names are not valid UTF-8; the whole tree must still go.
    RawNames::plant(at(QStringLiteral("Tree")));
    FileOperations::removeItem(at(QStringLiteral("Tree")));
    EXPECT_FALSE(FileOperations::itemExists(at(QStringLiteral("Tree"))));

    RawNames::plant(at(QStringLiteral("Logs")));
    TestFiles::write(at(QStringLiteral("Logs/keep.log")), "kept");
    // The predicate returns true for the names to remove, so keep.log stays, and every planted
    // name must be removed as well.
    FileOperations::removeEntries(at(QStringLiteral("Logs")), [](const QString &name) { return !name.endsWith(QStringLiteral(".log")); });
    EXPECT_EQ(RawNames::tree(at(QStringLiteral("Logs"))), (QMap<QByteArray, QByteArray> {{"keep.log", "kept"}}));
}

TEST_F(FileOperationsTest, EmptyingAWideFolderHoldsNoListingOfIt)
{
    // 12,000 names of 100 bytes: a listing held whole takes about 1.8 MiB of heap.
    const QString folder = at(QStringLiteral("Wide"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const int count = 12'000;
    ASSERT_NO_FATAL_FAILURE(TestFiles::makeWideFolder(folder, count));
    // 1 MiB, below the roughly 1.8 MiB a full listing would take, so holding one would exceed the
    // allowance.
    constexpr size_t allowance = 1 << 20;

    size_t peak = 0;
    int removals = 0;
    // Called at each write step: heap use is sampled there, and remove steps are counted.
    WriteSteps::setHook([&](WriteSteps::Step step, const QString &) {
        peak = std::max(peak, heapInUse());
        removals += step == WriteSteps::Step::remove ? 1 : 0;
    });
    // Taken after the hook is set, so only the growth during the removal is measured.
    const size_t before = heapInUse();
    FileOperations::removeEntries(folder, [](const QString &name) { return !name.startsWith(QStringLiteral("7")); });
    // Cleared before the checks, because the hook holds references to peak and removals, which end
    // with the test.
    WriteSteps::setHook({});

    // min keeps the unsigned subtraction from wrapping when heap use never rose above its starting
    // value.
    EXPECT_LT(peak - std::min(peak, before), allowance);
    const QStringList left = FileOperations::folderEntries(folder);
    EXPECT_EQ(left.size(), 1'111) << "7, 70-79, 700-799 and 7000-7999";
    EXPECT_TRUE(std::all_of(left.cbegin(), left.cend(), [](const QString &name) { return name.startsWith(QLatin1Char('7')); }));
    // 12,000 - 1,111 = 10,889: one remove step for each deleted name and none for the names kept.
    EXPECT_EQ(removals, count - 1'111);
}

TEST_F(FileOperationsTest, RemoveItemOfALinkRemovesOnlyTheLinkAndAMissingItemIsAnError)
{
    const QString folder = at(QStringLiteral("folder"));
    TestFiles::write(folder + QStringLiteral("/file"), "x");
    TestFiles::makeLink(folder, at(QStringLiteral("link")));

    // Only the link goes; the folder and its file remain.
    FileOperations::removeItem(at(QStringLiteral("link")));

    EXPECT_FALSE(FileOperations::itemExists(at(QStringLiteral("link"))));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/file")));
    // Removing it again is an error, ENOENT naming the link, rather than a silent success.
    TestFiles::expectPosixError([&] { FileOperations::removeItem(at(QStringLiteral("link"))); }, ENOENT, at(QStringLiteral("link")));
}

TEST_F(FileOperationsTest, FoldersTheOwnerMadeReadOnlyOrClosedAreRemovedAtAnyDepth)
{
    // Without it, root could remove locked folders whatever their mode, and the test would prove
    // nothing.
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up the capabilities by which it ignores a folder's mode";
    const QString outside = at(QStringLiteral("outside"));
    TestFiles::write(outside + QStringLiteral("/keep.txt"), "keep");
    // The outside folder is read-only, so any change made to its mode through a link is seen at
    // the end.
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0555), 0);

    // A chain deeper than the levels that keep their descriptor, so that going back up reopens closed levels too.
    QString deep = QStringLiteral("chain");
    for (int level = 0; level < 20; ++level)
        deep += QStringLiteral("/d");
    // An empty locked path locks the tree itself; otherwise a folder inside it is locked. The
    // modes run from read-only (0555) through closed (0000) to search-only (0100).
    const struct {
        const char *locked;
        mode_t mode;
    } cases[] = {
        {"", 0555},
        {"", 0000},
        {"Automation/locked", 0555},
        {"Automation/locked", 0000},
        {"Automation/locked", 0444}, // listed, but no item in it can be looked at
        {"Automation/locked", 0333}, // its items can be reached, but not listed
        {"Automation/locked", 0100},
    };
    // Both entry points must handle every case; removeEntries empties the tree but leaves the tree
    // folder itself.
    const auto removals = {
        std::make_pair("removeItem", std::function<void(const QString &)>([](const QString &tree) { FileOperations::removeItem(tree); })),
        std::make_pair("removeEntries", std::function<void(const QString &)>([](const QString &tree) { FileOperations::removeEntries(tree); })),
    };
    int tried = 0;
    for (const auto &[removalName, removal] : removals) {
        for (const auto &testCase : cases) {
            // With an empty locked path the chain is not used, so both passes lock the tree
            // itself.
            for (const bool inDeepChain : {false, true}) {
                SCOPED_TRACE(std::string(removalName) + " " + testCase.locked + (inDeepChain ? " deep" : "") + " mode "
                             + QString::number(testCase.mode, 8).toStdString());
                // A tree of its own each time: one left behind must not spoil the next case.
                const QString tree = at(QStringLiteral("Bundle-%1.vm").arg(++tried));
                const QString lockedRelative = inDeepChain && *testCase.locked ? deep + QLatin1Char('/') + QLatin1String(testCase.locked)
                                                                               : QString::fromUtf8(testCase.locked);
                const QString locked = lockedRelative.isEmpty() ? tree : tree + QLatin1Char('/') + lockedRelative;
                TestFiles::write(tree + QStringLiteral("/Disk.img"), "disk");
                TestFiles::write(locked + QStringLiteral("/sub/file"), "guest");
                TestFiles::write(locked + QStringLiteral("/file"), "guest");
                // A link to the read-only outside folder sits in the locked sub folder, so a
                // removal that changed modes through a link would alter outside.
                TestFiles::makeLink(outside, locked + QStringLiteral("/sub/outside-link"));
                // sub is locked first, because once locked has a mode such as 0000 or 0444 the
                // path to sub could no longer be used.
                ASSERT_EQ(::chmod(QFile::encodeName(locked + QStringLiteral("/sub")).constData(), testCase.mode), 0);
                ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), testCase.mode), 0);

                // All these folders belong to the test's own user, so the removal must get through
                // whatever their mode, without throwing.
                EXPECT_NO_THROW(removal(tree));

                if (std::string(removalName) == "removeEntries") {
                    EXPECT_EQ(FileOperations::folderEntries(tree), QStringList());
                    // Removes the emptied root as well; with an empty locked path it still carries
                    // the locked mode.
                    FileOperations::removeItem(tree);
                } else {
                    EXPECT_FALSE(FileOperations::itemExists(tree));
                }
                struct stat status {
                };
                ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &status), 0);
                // Only the permission bits are compared; 07777 masks off the file type.
                EXPECT_EQ(status.st_mode & 07777, 0555U) << "a folder outside the tree was changed";
                EXPECT_EQ(TestFiles::read(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
            }
        }
    }
}

TEST_F(FileOperationsTest, WhatCannotBeRemovedStaysAloneAndIsCountedWhileEverythingElseGoes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another owner";
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up the capabilities by which it ignores a folder's mode";
    const QString probe = at(QStringLiteral("probe"));
    TestFiles::write(probe, "x");
    // The probe shows whether files can be made immutable on this file system; Metadata.json is
    // pinned the same way below.
    if (!FileSystemTraps::ImmutableFile(probe).isSet())
        GTEST_SKIP() << "files cannot be made immutable here";

    // A bundle of the usual shape, with items the removal cannot take in its middle; whatever the listing order,
    // everything but them and the folders that hold them must go.
    const auto makeBundle = [](const QString &tree) {
        // Files at several depths, hidden ones included, so the removal meets the blocked items in
        // the middle of an ordinary walk.
        for (const char *item : {"Disk.img", "Metadata.json", "Bootstrap/first-boot.json", "Logs/duvuzodovevav.log", "Logs/.hidden/x",
                                 "Automation/Requests/1.json", "Automation/zz/deep/file", "SavedState/MachineState.bin"})
            TestFiles::write(tree + QLatin1Char('/') + QLatin1String(item), "data");
    };
    const auto giveAway = [](const QString &folder, mode_t mode) {
        TestFiles::write(folder + QStringLiteral("/file"), "theirs");
        TestFiles::write(folder + QStringLiteral("/sub/file"), "theirs");
        // Deepest items first, so each item is changed while the folders above it can still be
        // reached by path; once a folder is given away with a mode such as 0700, the test no
        // longer reaches inside it.
        for (const QString &item : {folder + QStringLiteral("/sub/file"), folder + QStringLiteral("/sub"), folder + QStringLiteral("/file"), folder}) {
            ASSERT_EQ(::chown(QFile::encodeName(item).constData(), 65534, 65534), 0);
            // Folders get the case's mode and files 0644, all owned by user and group 65534.
            ASSERT_EQ(::chmod(QFile::encodeName(item).constData(), QFileInfo(item).isDir() ? mode : 0644), 0);
        }
    };
    struct Case {
        const char *name;
        mode_t foreignMode; ///< 0: no foreign folder
        bool pinned; ///< Metadata.json immutable
        quint64 itemsLeft;
        std::vector<const char *> left; ///< what stays, below the tree
    };
    // itemsLeft counts only what could not be removed, not the folders that stay because they hold
    // such items, so Automation is never counted.
    const Case cases[] = {
        // Listed, but nothing in it can be removed: its two items stay, counted one by one.
        {"foreign listed", 0755, false, 2,
         {"Automation", "Automation/foreign", "Automation/foreign/file", "Automation/foreign/sub", "Automation/foreign/sub/file"}},
        // Cannot even be opened: it stays as one item, with what it holds.
        {"foreign closed", 0700, false, 1, {"Automation", "Automation/foreign"}},
        {"pinned", 0, true, 1, {"Metadata.json"}},
        {"both", 0700, true, 2, {"Automation", "Automation/foreign", "Metadata.json"}},
    };
    const auto removals = {
        std::make_pair("removeItem", std::function<void(const QString &)>([](const QString &tree) { FileOperations::removeItem(tree); })),
        std::make_pair("removeEntries", std::function<void(const QString &)>([](const QString &tree) { FileOperations::removeEntries(tree); })),
    };
    int tried = 0;
    for (const auto &[removalName, removal] : removals) {
        for (const Case &testCase : cases) {
            SCOPED_TRACE(std::string(removalName) + " " + testCase.name);
            const QString tree = at(QStringLiteral("Shape-%1.vm").arg(++tried));
            makeBundle(tree);
            if (testCase.foreignMode != 0)
                giveAway(tree + QStringLiteral("/Automation/foreign"), testCase.foreignMode);
            // Held in an optional so that only pinning cases make the file immutable; it lives
            // until the end of this iteration, after the checks.
            std::optional<FileSystemTraps::ImmutableFile> pin;
            if (testCase.pinned)
                pin.emplace(tree + QStringLiteral("/Metadata.json"));

            // The removal must end in IncompleteRemoval, which is caught and copied so its fields
            // can be checked after the try block.
            std::optional<IncompleteRemoval> failure;
            try {
                removal(tree);
            } catch (const IncompleteRemoval &error) {
                failure.emplace(error);
            }

            ASSERT_TRUE(failure.has_value()) << "the removal reported no item that stays";
            EXPECT_EQ(failure->itemsLeft(), testCase.itemsLeft) << failure->what();
            // In these cases there is one reason for each item left, and the first reason is the
            // error's own description.
            EXPECT_EQ(failure->firstReasons().size(), qsizetype(testCase.itemsLeft));
            EXPECT_EQ(failure->firstReasons().front(), failure->description());
            // Either code is accepted for whatever blocked the removal.
            EXPECT_TRUE(failure->code() == EACCES || failure->code() == EPERM) << failure->what();
            // The reported path is an item below the tree, never the tree itself.
            EXPECT_TRUE(failure->path().startsWith(tree + QLatin1Char('/'))) << failure->what();
            QStringList left;
            // Every entry still below the tree, hidden ones included, as paths relative to it;
            // sorted so the comparison does not depend on listing order.
            QDirIterator items(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (items.hasNext())
                left.append(items.next().mid(tree.size() + 1));
            left.sort();
            QStringList expected;
            for (const char *item : testCase.left)
                expected.append(QString::fromUtf8(item));
            EXPECT_EQ(left, expected);
        }
    }
}

TEST_F(FileOperationsTest, AFolderOfAnotherOwnerKeepsItsModeAndTheRemovalSaysWhatStopsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another owner";
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up the capabilities by which it ignores a folder's mode";
    const QString tree = at(QStringLiteral("Bundle.vm"));
    const QString foreign = tree + QStringLiteral("/Automation/foreign");
    TestFiles::write(foreign + QStringLiteral("/file"), "theirs");
    const QByteArray nativeForeign = QFile::encodeName(foreign);
    ASSERT_EQ(::chown(nativeForeign.constData(), 65534, 65534), 0);
    // Read-only and owned by another user, so the file inside cannot be unlinked; the checks below
    // show the removal leaves this folder's mode as it is.
    ASSERT_EQ(::chmod(nativeForeign.constData(), 0555), 0);

    // The error names the file that could not be removed, not the tree or the folder that holds
    // it.
    TestFiles::expectPosixError([&] { FileOperations::removeItem(tree); }, EACCES, foreign + QStringLiteral("/file"));

    struct stat status {
    };
    ASSERT_EQ(::stat(nativeForeign.constData(), &status), 0);
    // The mode is unchanged, and the file is still there.
    EXPECT_EQ(status.st_mode & 07777, 0555U);
    EXPECT_TRUE(FileOperations::itemExists(foreign + QStringLiteral("/file")));
}

} // namespace
