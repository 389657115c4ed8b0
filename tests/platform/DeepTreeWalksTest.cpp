// SPDX-License-Identifier: MIT
#include "ConfinedTreeCopy.h"
#include "DeepTree.h"
#include "DirectHelperCalls.h"
#include "DirectoryWalk.h"
#include "FileOperations.h"
#include "ItemPathText.h"
#include "PlatformError.h"
#include "SparseCopy.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <functional>

namespace {

/**
 * A tree deeper than any path can name (120 levels of 40-byte names: 4,920
 * bytes) and deeper than the descriptors left to the process: every walk
 * goes through it by descriptors, holding only a few at a time.
 */
class DeepTreeWalksTest : public ::testing::Test
{
    // Declared before m_directory, so it is constructed first and destroyed last.
    const DirectHelperCalls m_directHelperCalls;

protected:
    static constexpr int depth = 120;
    /// Descriptors left to the process while a walk runs: far fewer than the levels.
    static constexpr int spareDescriptors = 48;
    // Each level adds 41 bytes, a 40-byte name and a '/': 120 × 41 = 4,920 exceeds PATH_MAX, and
    // 120 levels exceed twice the 48 spare descriptors, so neither a full path nor one descriptor
    // per level can serve.
    static_assert(depth * 41 > PATH_MAX && depth > 2 * spareDescriptors);

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(m_tree));
        ASSERT_TRUE(QDir().mkpath(m_copies));
        // Builds depth nested folders named m_name under m_tree, with "bottom" as the leaf that
        // readChain later checks for.
        DeepTree::makeChain(m_tree, depth, m_name, "bottom");
    }

    // Both roots are removed through FileOperations and only if they still exist, since the
    // removal test has already deleted m_tree.
    void TearDown() override
    {
        // QTemporaryDir removes by path, which cannot reach that deep.
        for (const QString &folder : {m_tree, m_copies})
            if (FileOperations::itemExists(folder))
                FileOperations::removeItem(folder);
    }

    QTemporaryDir m_directory;
    // m_tree and m_copies are initialised from m_directory, which is declared above them and so
    // built first.
    QString m_tree = m_directory.path() + QStringLiteral("/tree");
    QString m_copies = m_directory.path() + QStringLiteral("/copies");
    QByteArray m_name = QByteArray(40, 'd');
};

TEST_F(DeepTreeWalksTest, RemovalReachesTheBottomWithFewDescriptors)
{
    {
        // The limit holds only inside this block, so the itemExists check after it runs with the
        // usual limit.
        const DeepTree::DescriptorLimit limit(spareDescriptors);
        // Without the limit in force the test would not show that few descriptors are enough.
        ASSERT_TRUE(limit.isSet());
        FileOperations::removeItem(m_tree);
    }
    EXPECT_FALSE(FileOperations::itemExists(m_tree));
}

TEST_F(DeepTreeWalksTest, AWalkVisitsEveryLevelAndNamesEachItemShortly)
{
    int folders = 0;
    int files = 0;
    qsizetype longestPath = 0;
    QByteArray leafTopLevel;
    {
        const DeepTree::DescriptorLimit limit(spareDescriptors);
        ASSERT_TRUE(limit.isSet());
        DirectoryWalk::forEachItemBelow(m_tree, {}, [&](const DirectoryWalk::Item &item) {
            // Every item that is not a folder counts as a file; the leaf is the only one.
            S_ISDIR(item.status.st_mode) ? ++folders : ++files;
            longestPath = std::max(longestPath, item.path.size());
            // The leaf's topLevelName must be the first level below m_tree, which is m_name.
            if (item.name == DeepTree::leafName)
                leafTopLevel = item.topLevelName;
        });
    }
    // 120 folders: every level below m_tree, with m_tree itself not reported.
    EXPECT_EQ(folders, depth);
    EXPECT_EQ(files, 1);
    EXPECT_EQ(leafTopLevel, m_name);
    // Reported paths stay under 300 characters past m_tree, while the real path runs over 4,900
    // bytes.
    EXPECT_LT(longestPath - m_tree.size(), 300);
}

TEST_F(DeepTreeWalksTest, CopiesCarryTheWholeDepth)
{
    // Each pair names a copy method and a call that copies m_tree to the given path; the confined
    // copy takes only the last name of that path, since it creates it inside m_copies.
    const std::pair<const char *, std::function<void(const QString &copy)>> copies[] = {
        {"confined tree copy", [&](const QString &copy) { ConfinedTreeCopy::copyTree(m_tree, m_copies, QFileInfo(copy).fileName()); }},
        {"sparse tree copy", [&](const QString &copy) { SparseCopy::copyTree(m_tree, copy); }},
        {"sparse copy into a folder",
         [&](const QString &copy) {
             ASSERT_TRUE(QDir().mkpath(copy));
             SparseCopy::copyTreeInto(m_tree, copy);
         }},
    };
    int index = 0;
    for (const auto &[what, copyInto] : copies) {
        // Each method writes to its own copyN folder under m_copies.
        const QString copy = m_copies + QStringLiteral("/copy") + QString::number(index++);
        {
            const DeepTree::DescriptorLimit limit(spareDescriptors);
            ASSERT_TRUE(limit.isSet());
            try {
                copyInto(copy);
            } catch (const PlatformError &error) {
                ADD_FAILURE() << what << ": " << error.what();
                // A thrown error fails only that method; continue skips reading a copy that never
                // completed, and the limit is released on leaving the block.
                continue;
            }
        }
        // readChain walks the copy by the same name to measure its depth and read its leaf.
        const DeepTree::Chain chain = DeepTree::readChain(copy, m_name);
        EXPECT_EQ(chain.depth, depth) << what;
        EXPECT_EQ(chain.leaf, "bottom") << what;
    }
}

TEST_F(DeepTreeWalksTest, AFolderMovedWhileTheWalkIsBelowItStopsTheWalkWithAShortMessage)
{
    // Level 20 moves out from between its parent and its child while the walk is at the bottom: going back up
    // through ".." would now lead to the top folder, a place the walk never went down from.
    QString level20 = m_tree;
    // Appends 20 names to reach level 20 by a path still short enough to rename.
    for (int level = 0; level < 20; ++level)
        level20 += QLatin1Char('/') + QString::fromLatin1(m_name);
    const QString moved = m_tree + QStringLiteral("/moved");
    bool movedOnce = false;
    try {
        DirectoryWalk::forEachItemBelow(m_tree, {}, [&](const DirectoryWalk::Item &item) {
            // The rename happens once, when the walk reports the leaf at the bottom, and movedOnce
            // records whether it succeeded.
            if (item.name == DeepTree::leafName && !movedOnce)
                movedOnce = ::rename(QFile::encodeName(level20).constData(), QFile::encodeName(moved).constData()) == 0;
        });
        ADD_FAILURE() << "the walk went on past the moved folder";
    } catch (const PlatformError &error) {
        // ESTALE reports the moved folder; the path must lie inside m_tree and the message must
        // stay short.
        EXPECT_EQ(error.code(), ESTALE) << error.what();
        EXPECT_TRUE(error.path().startsWith(m_tree + QLatin1Char('/'))) << error.what();
        EXPECT_LT(error.description().size() - m_tree.size(), 300) << error.what();
    }
    EXPECT_TRUE(movedOnce);
}

TEST(ItemPathTextTest, ADeepItemIsNamedByItsFirstAndLastLevelsWithTheCountBetween)
{
    const QString folder = QStringLiteral("/home/me/VMs/Dev.vm/Automation");
    struct Case {
        int depth;
        QByteArray name;
    };
    // Shapes: very deep with short names, deep with 255-byte names, shallow with long names, and
    // two short levels; each must fit in 200 characters after folder.
    for (const Case &shape : {Case {10'000, "a"}, Case {2'000, QByteArray(255, 'x')}, Case {4, QByteArray(255, 'y')}, Case {2, "ab"}}) {
        const QString text = ItemPathText::below(folder, shape.depth, [&](int level) {
            // The callback supplies the name of each level, numbered from 1, with the deepest
            // level named last.
            return level == shape.depth ? QByteArray("last") : shape.name;
        });
        EXPECT_TRUE(text.startsWith(folder + QLatin1Char('/'))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("/last"))) << text.toStdString();
        EXPECT_LT(text.size() - folder.size(), 200) << text.toStdString();
        // Only the deeper shapes are expected to collapse their middle into a level count.
        if (shape.depth > 4)
            EXPECT_TRUE(text.contains(QStringLiteral(" levels)"))) << text.toStdString();
    }
    // Two levels are shown whole.
    EXPECT_EQ(ItemPathText::below(folder, 2, [](int level) { return level == 1 ? QByteArray("Responses") : QByteArray("a.json"); }),
              folder + QStringLiteral("/Responses/a.json"));
    const QString chain = QChar(0x2026) + QStringLiteral("(9,995 levels)") + QChar(0x2026);
    // 10,000 levels of a: three shown at the start and two at the end leave 10,000 − 5 = 9,995
    // counted, written with a thousands separator.
    EXPECT_EQ(ItemPathText::below(folder, 10'000, [](int) { return QByteArray("a"); }), folder + QStringLiteral("/a/a/a/") + chain + QStringLiteral("/a/a"));

    // A path given whole is cut the same way; a short one stays as it is.
    QString deep = folder;
    for (int level = 0; level < 3'000; ++level)
        deep += QStringLiteral("/ab");
    // 3,000 levels of /ab must be cut below 300 characters while keeping folder at the start.
    const QString cut = ItemPathText::shortened(deep);
    EXPECT_LT(cut.size(), 300) << cut.toStdString();
    EXPECT_TRUE(cut.startsWith(folder)) << cut.toStdString();
    EXPECT_EQ(ItemPathText::shortened(folder), folder);

    // A long name keeps its start and end, and neither cut splits a character of two UTF-16 units.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x84");
    for (const QString &name : {QString(34, QLatin1Char('b')) + emoji + QString(100, QLatin1Char('c')),
                                QString(100, QLatin1Char('c')) + emoji + QString(11, QLatin1Char('d'))}) {
        const QString shown = ItemPathText::below(folder, 1, [&](int) { return name.toUtf8(); });
        // The shown name may exceed longestName by at most two units.
        EXPECT_LE(shown.size() - folder.size(), ItemPathText::longestName + 2) << shown.toStdString();
        for (qsizetype at = 0; at < shown.size(); ++at) {
            // A high surrogate must be followed by a low one and a low one preceded by a high one;
            // any other unit passes.
            const bool paired = shown.at(at).isHighSurrogate() ? at + 1 < shown.size() && shown.at(at + 1).isLowSurrogate()
                : shown.at(at).isLowSurrogate()                 ? at > 0 && shown.at(at - 1).isHighSurrogate()
                                                                : true;
            EXPECT_TRUE(paired) << "a character was split at " << at << ": " << shown.toStdString();
        }
    }
}

} // namespace
