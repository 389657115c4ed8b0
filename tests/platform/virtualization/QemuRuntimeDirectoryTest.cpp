// SPDX-License-Identifier: MIT
#include "QemuRuntimeDirectory.h"

#include "DirectHelperCalls.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Tests the private folder each QEMU run gets under a base path: its name, its permissions, the
// paths of its sockets and files, and its removal with everything inside when the object is
// destroyed. The tests also check that a new folder clears folders of ended runs and keeps the
// others, and that a base too deep for socket paths falls back elsewhere.
class QemuRuntimeDirectoryTest : public ::testing::Test
{
    const DirectHelperCalls m_directHelperCalls;

protected:
    // Every folder of a test is made under this one base, so each new run scans the folders the
    // test made before it.
    QString base() const { return m_directory.path() + QStringLiteral("/zovozu"); }

private:
    QTemporaryDir m_directory;
};

TEST_F(QemuRuntimeDirectoryTest, MakesAPrivateShortFolderAndRemovesItWithEverythingInside)
{
    QString path;
    {
        // The object's scope ends at the closing brace, so the check after it sees what the
        // destructor left.
        const QemuRuntimeDirectory directory(base());
        path = directory.path();
        EXPECT_EQ(QFileInfo(path).absolutePath(), base());
        EXPECT_EQ(QFileInfo(path).fileName().size(), 6);
        EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
        EXPECT_EQ(directory.monitorSocketPath(), path + QStringLiteral("/qmp.sock"));
        EXPECT_EQ(directory.fileSystemSocketPath(1), path + QStringLiteral("/fs1.sock"));
        EXPECT_EQ(directory.fileSystemRootPath(1), path + QStringLiteral("/fs1"));
        // A file and a subfolder are put inside, so the folder can only go if it is removed with
        // its contents.
        QFile(directory.pidFilePath()).open(QIODevice::WriteOnly);
        QDir().mkdir(directory.fileSystemRootPath(0));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(QemuRuntimeDirectoryTest, RemovesFoldersOfEndedRunsButNotOfLiveOnes)
{
    // Held in an optional so this run's folder stays alive while the next one is made.
    std::optional<QemuRuntimeDirectory> live(base());
    const QString crashed = base() + QStringLiteral("/crashd");
    QDir().mkpath(crashed);
    // A lock file with no object holding it, beside a socket, is what the next run must remove.
    QFile(crashed + QStringLiteral("/lock")).open(QIODevice::WriteOnly);
    QFile(crashed + QStringLiteral("/qmp.sock")).open(QIODevice::WriteOnly);
    const QString beingMade = base() + QStringLiteral("/newone");
    QDir().mkpath(beingMade);

    const QemuRuntimeDirectory next(base());
    EXPECT_FALSE(QFileInfo::exists(crashed));
    EXPECT_TRUE(QFileInfo::exists(live->path()));
    EXPECT_TRUE(QFileInfo::exists(beingMade)) << "a folder without its lock yet may still be getting one";
}

TEST_F(QemuRuntimeDirectoryTest, ATooDeepBaseFallsBackToAPrivateTemporaryFolder)
{
    // A 100-character folder name makes every socket path longer than maximumSocketPathLength
    // allows.
    const QString deep = base() + QLatin1Char('/') + QString(100, QLatin1Char('d'));
    const QemuRuntimeDirectory directory(deep);
    EXPECT_FALSE(directory.path().startsWith(deep));
    EXPECT_LE(QFile::encodeName(directory.serialSocketPath()).size(), QemuRuntimeDirectory::maximumSocketPathLength);
    // Checks the fallback folder's parent, which must be closed to others.
    EXPECT_EQ(QFileInfo(QFileInfo(directory.path()).absolutePath()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), 0);
}

} // namespace
