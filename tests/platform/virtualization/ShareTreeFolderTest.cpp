// SPDX-License-Identifier: MIT
#include "ShareTreeFolder.h"

#include "DirectHelperCalls.h"
#include "PlatformError.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Uses lstat, so a link reports its own inode rather than its target's. A failed call gives 0.
ino_t inodeOf(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

void write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

class ShareTreeFolderTest : public ::testing::Test
{
    const DirectHelperCalls m_directHelperCalls;

protected:
    // `relative` must start with '/'. The tree sits inside a `Guest.vm` bundle folder under the
    // temporary directory.
    QString path(const QString &relative = {}) const { return m_directory.path() + QStringLiteral("/Guest.vm/.SharedFolderTree") + relative; }
    // Includes hidden and system entries and sorts them by name, so tests compare the exact set of
    // names.
    QStringList entries() const { return QDir(path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name); }

    QTemporaryDir m_directory;
    QTemporaryDir m_outside;
};

TEST_F(ShareTreeFolderTest, HoldsOneEmptyFolderPerNameAndStaysTheSameFolderFromOneStartToTheNext)
{
    // Only the bundle exists, so prepare has to create the tree folder itself.
    ASSERT_TRUE(QDir().mkpath(m_directory.path() + QStringLiteral("/Guest.vm")));
    ShareTreeFolder::prepare(path(), {QStringLiteral("KestrumAutomation"), QStringLiteral("Projects 2")});
    EXPECT_EQ(entries(), QStringList({QStringLiteral("KestrumAutomation"), QStringLiteral("Projects 2")}));
    // The inodes are recorded so the second prepare can be shown to keep, rather than recreate,
    // these folders.
    const ino_t tree = inodeOf(path());
    const ino_t automation = inodeOf(path(QStringLiteral("/KestrumAutomation")));

    // "Projects 2" is dropped from the list and "Music" is added.
    ShareTreeFolder::prepare(path(), {QStringLiteral("Music"), QStringLiteral("KestrumAutomation")});

    EXPECT_EQ(entries(), QStringList({QStringLiteral("KestrumAutomation"), QStringLiteral("Music")})) << "a share no longer there goes";
    EXPECT_EQ(inodeOf(path()), tree);
    EXPECT_EQ(inodeOf(path(QStringLiteral("/KestrumAutomation"))), automation);
}

/*
 * The folder lies in a bundle, which may come from anywhere: nothing in it
 * is followed, and nothing but an empty folder or a stray item is removed.
 */
TEST_F(ShareTreeFolderTest, ReplacesLinksAndStrayFilesAndKeepsAFolderThatHoldsSomething)
{
    ASSERT_TRUE(QDir().mkpath(path()));
    // "Old" holds a folder, so it is not empty and must survive even though it is not in the list.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("/Old/inside"))));
    write(path(QStringLiteral("/Notes.txt")), "stray");
    write(path(QStringLiteral("/Bootstrap")), "a file where a folder belongs");
    // A link named like a share, pointing outside the bundle.
    ASSERT_TRUE(QFile::link(m_outside.path(), path(QStringLiteral("/KestrumAutomation"))));

    ShareTreeFolder::prepare(path(), {QStringLiteral("KestrumAutomation"), QStringLiteral("Bootstrap")});

    // Notes.txt, a stray file, is gone. Old is kept because it holds something.
    EXPECT_EQ(entries(), QStringList({QStringLiteral("Bootstrap"), QStringLiteral("KestrumAutomation"), QStringLiteral("Old")}));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("/Bootstrap"))).isDir());
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("/KestrumAutomation"))).isSymLink());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("/KestrumAutomation"))).isDir());
    EXPECT_TRUE(QFileInfo::exists(m_outside.path())) << "the link's target is not touched";
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("/Old/inside"))).isDir());
}

TEST_F(ShareTreeFolderTest, ALinkInPlaceOfTheFolderIsReplacedByAFolderOfItsOwn)
{
    ASSERT_TRUE(QDir().mkpath(m_directory.path() + QStringLiteral("/Guest.vm")));
    // The tree path itself is a link to a folder outside the bundle.
    ASSERT_TRUE(QFile::link(m_outside.path(), path()));

    ShareTreeFolder::prepare(path(), {QStringLiteral("KestrumAutomation")});

    EXPECT_FALSE(QFileInfo(path()).isSymLink());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("/KestrumAutomation"))).isDir());
    // The share folder was made in a real folder that replaced the link, not in the link's target.
    EXPECT_TRUE(QDir(m_outside.path()).isEmpty()) << "nothing was made through the link";
}

TEST_F(ShareTreeFolderTest, AFolderThatCannotBeMadeIsThrown)
{
    // The tree's parent folder does not exist, and prepare is expected to throw rather than create
    // it.
    EXPECT_THROW(ShareTreeFolder::prepare(m_directory.path() + QStringLiteral("/missing/tree"), {QStringLiteral("KestrumAutomation")}), PlatformError);
}

} // namespace
