// SPDX-License-Identifier: MIT
#include "DirectoryWalk.h"
#include "DirectHelperCalls.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

class DirectoryWalkTest : public ::testing::Test
{
protected:
    // Declared before m_directory, so it is built first and destroyed last.
    const DirectHelperCalls m_directHelperCalls;
    void SetUp() override
    {
        TestFiles::write(m_tree + QStringLiteral("/a/file"), "x");
        TestFiles::write(m_tree + QStringLiteral("/.hidden/inner"), "x");
        TestFiles::write(m_tree + QStringLiteral("/.dot-file"), "x");
        TestFiles::write(m_outside + QStringLiteral("/secret"), "x");
        // A link inside the tree leading to a folder outside it, used to show that links are
        // reported but not entered.
        TestFiles::makeLink(m_outside, m_tree + QStringLiteral("/a/out"));
    }

    /// Relative paths in visiting order, with "@" marking a link.
    QStringList visited(DirectoryWalk::Options options) const
    {
        QStringList paths;
        DirectoryWalk::forEachItemBelow(m_tree, options, [&](const DirectoryWalk::Item &item) {
            // Strips m_tree and its '/' from each path and marks links with '@' by the item's own
            // mode, which shows a link as a link.
            paths.append(item.path.mid(m_tree.size() + 1) + (S_ISLNK(item.status.st_mode) ? QStringLiteral("@") : QString()));
        });
        return paths;
    }

    QTemporaryDir m_directory;
    QString m_tree = m_directory.path() + QStringLiteral("/tree");
    QString m_outside = m_directory.path() + QStringLiteral("/outside");
};

TEST_F(DirectoryWalkTest, VisitsContentBeforeItsFolderAndReportsLinksWithoutEnteringThem)
{
    const QStringList paths = visited({});

    // Six items: a, a/file, a/out, .hidden, .hidden/inner and .dot-file; outside/secret must not
    // appear.
    EXPECT_EQ(paths.size(), 6) << paths.join(QLatin1Char(' ')).toStdString();
    for (const QString &expected :
        { QStringLiteral("a/file"), QStringLiteral("a/out@"), QStringLiteral(".hidden/inner"), QStringLiteral(".dot-file") })
        EXPECT_TRUE(paths.contains(expected)) << expected.toStdString();
    // A folder is reported after its content.
    EXPECT_LT(paths.indexOf(QStringLiteral("a/file")), paths.indexOf(QStringLiteral("a")));
    EXPECT_LT(paths.indexOf(QStringLiteral(".hidden/inner")), paths.indexOf(QStringLiteral(".hidden")));
}

TEST_F(DirectoryWalkTest, SkippingHiddenItemsLeavesOutHiddenFoldersWithTheirContent)
{
    // skip leaves out .hidden together with inner, and .dot-file.
    QStringList paths = visited({ .hidden = DirectoryWalk::HiddenItems::skip });
    paths.sort();
    EXPECT_EQ(paths, (QStringList { QStringLiteral("a"), QStringLiteral("a/file"), QStringLiteral("a/out@") }));
}

TEST_F(DirectoryWalkTest, AFolderThatCannotBeListedIsThrownOrPassedOver)
{
    const QString missing = m_directory.path() + QStringLiteral("/missing");
    const auto noVisit = [](const DirectoryWalk::Item &item) { ADD_FAILURE() << item.path.toStdString(); };

    // By default a missing root throws ENOENT with its path.
    TestFiles::expectPosixError([&] { DirectoryWalk::forEachItemBelow(missing, {}, noVisit); }, ENOENT, missing);
    // With passedOver the same failure is swallowed and nothing is visited.
    EXPECT_NO_THROW(DirectoryWalk::forEachItemBelow(missing, { .failures = DirectoryWalk::Failures::passedOver }, noVisit));
    // A file given as the root fails with ENOTDIR.
    TestFiles::expectPosixError([&] { DirectoryWalk::forEachItemBelow(m_tree + QStringLiteral("/a/file"), {}, noVisit); }, ENOTDIR,
        m_tree + QStringLiteral("/a/file"));
}

} // namespace
