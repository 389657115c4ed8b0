// SPDX-License-Identifier: MIT
#include "PrivateRuntimeFolder.h"

#include "DirectHelperCalls.h"

#include "PlatformError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

/// The executor makes and writes these on its workers; the bodies call them directly, as those workers do.
class PrivateRuntimeFolderTest : public ::testing::Test
{
    // Held for every test so the bodies may make and remove the folders on the test thread, as the
    // executor's workers would; it is constructed with the fixture and ends with it.
    const DirectHelperCalls m_direct;
};

// The folder lives only as long as its object. Inside the inner block it exists with mode 0700;
// once the block closes, the folder and the socket file written into it are gone, while its parent
// folder stays.
TEST_F(PrivateRuntimeFolderTest, IsMadeForThisUserAloneAndRemovedWithItsContent)
{
    const QTemporaryDir base;
    const QString path = base.filePath(QStringLiteral("zovozu/VM"));
    {
        const PrivateRuntimeFolder folder(path);
        struct stat status {
        };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        // Only the permission bits are compared: 0700 is read, write and enter for the owner and
        // nothing for group or others.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        QFile(path + QStringLiteral("/vnc.sock")).open(QIODevice::WriteOnly);
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo(base.filePath(QStringLiteral("zovozu"))).isDir());

    // A private folder left by a crashed run is taken over.
    ASSERT_TRUE(QDir().mkpath(path));
    // Owner-only permissions are what the constructor makes itself, so a folder already in that
    // state is accepted, not refused.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_NO_THROW(PrivateRuntimeFolder{path});
}

TEST_F(PrivateRuntimeFolderTest, RefusesAFolderOthersCanEnterAndALink)
{
    const QTemporaryDir base;
    const QString open = base.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    // Read and enter for others lets others open the folder, which the constructor rejects with
    // PlatformError; the folder is left in place, not removed.
    ASSERT_TRUE(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    EXPECT_THROW(PrivateRuntimeFolder{open}, PlatformError);
    EXPECT_TRUE(QFileInfo(open).isDir());

    const QString linked = base.filePath(QStringLiteral("linked"));
    // A symbolic link to a real directory is refused as well, and the link itself survives the
    // refusal.
    ASSERT_TRUE(QFile::link(base.path(), linked));
    EXPECT_THROW(PrivateRuntimeFolder{linked}, PlatformError);
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
}

} // namespace
