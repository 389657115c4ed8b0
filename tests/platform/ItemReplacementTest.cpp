// SPDX-License-Identifier: MIT
#include "ItemReplacement.h"

#include "DirectHelperCalls.h"
#include "FileOperations.h"
#include "TestFiles.h"

#include <QTemporaryDir>

using namespace TestFiles;

namespace {

class ItemReplacementTest : public ::testing::Test
{
    const DirectHelperCalls m_directHelperCalls;

protected:
    QString path(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }
    // Lists the test folder. It is used to show that only "target" remains after a replace.
    QStringList entries() const { return FileOperations::folderEntries(m_directory.path()); }

    QTemporaryDir m_directory;
};

} // namespace

// First, a folder is moved to a free name. Then moving it onto an existing file, or onto an empty
// folder, must fail with EEXIST and leave both items unchanged.
TEST_F(ItemReplacementTest, MoveWithoutReplacingRefusesAnExistingDestination)
{
    write(path(QStringLiteral("new/inner")), "new");
    ItemReplacement::moveWithoutReplacing(path(QStringLiteral("new")), path(QStringLiteral("moved")));
    EXPECT_EQ(read(path(QStringLiteral("moved/inner"))), "new");
    EXPECT_FALSE(FileOperations::itemExists(path(QStringLiteral("new"))));

    // An empty folder is refused too, although a plain POSIX rename may replace an empty folder.
    for (const QString &existing : {QStringLiteral("file"), QStringLiteral("emptyFolder")}) {
        if (existing == QStringLiteral("file"))
            write(path(existing), "old");
        else
            ASSERT_TRUE(QDir().mkpath(path(existing)));
        expectPosixError([&] { ItemReplacement::moveWithoutReplacing(path(QStringLiteral("moved")), path(existing)); }, EEXIST,
                         path(existing));
        EXPECT_EQ(read(path(QStringLiteral("moved/inner"))), "new");
    }
    EXPECT_EQ(read(path(QStringLiteral("file"))), "old");
}

// The rows cover a file or folder replacing a file or folder, and replacing a target that does not
// exist.
TEST_F(ItemReplacementTest, ReplaceSwapsInAnyKindOfItemAndRemovesTheOld)
{
    const struct {
        bool replacementIsFolder;
        bool targetIsFolder;
        bool targetExists;
    } table[] = {
        {true, true, true}, {true, false, true}, {false, true, true}, {false, false, true}, {true, false, false}, {false, false, false},
    };
    for (const auto &row : table) {
        const QString target = path(QStringLiteral("target"));
        const QString replacement = path(QStringLiteral(".replacement"));
        // A folder target gets a nested old/deep file, so the replace has to remove a tree that is
        // not empty.
        if (row.targetExists)
            write(row.targetIsFolder ? target + QStringLiteral("/old/deep") : target, "old");
        write(row.replacementIsFolder ? replacement + QStringLiteral("/content") : replacement, "new");

        ItemReplacement::replace(replacement, target);

        EXPECT_EQ(read(row.replacementIsFolder ? target + QStringLiteral("/content") : target), "new");
        // No replacement name and no old item may remain beside the target.
        EXPECT_EQ(entries(), QStringList{QStringLiteral("target")}) << row.replacementIsFolder << row.targetIsFolder << row.targetExists;
        // The target is removed so that each row starts in an empty folder.
        FileOperations::removeItem(target);
    }
}

// A missing replacement fails with ENOENT, naming the replacement, and the target keeps its
// content.
TEST_F(ItemReplacementTest, AMissingReplacementLeavesTheTarget)
{
    write(path(QStringLiteral("target")), "old");
    expectPosixError([&] { ItemReplacement::replace(path(QStringLiteral("missing")), path(QStringLiteral("target"))); }, ENOENT,
                     path(QStringLiteral("missing")));
    EXPECT_EQ(read(path(QStringLiteral("target"))), "old");
}
