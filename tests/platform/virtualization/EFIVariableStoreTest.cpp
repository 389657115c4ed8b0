// SPDX-License-Identifier: MIT
#include "EFIVariableStore.h"

#include "DirectHelperCalls.h"
#include "PlatformError.h"
#include "QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests EFIVariableStore::create, which makes a store file from a firmware variable template.
// SetUp writes that template into a fresh temporary directory before each test. The tests check
// that a new store keeps the template's size and first bytes yet takes up little disk, that an
// existing store is refused with EEXIST unless overwrite is passed, and that an empty or absent
// template fails with ENOENT and leaves no store. 64 << 20 is 67,108,864 bytes.
constexpr qint64 flashSize = qint64(64) << 20;

class EFIVariableStoreTest : public ::testing::Test
{
    const DirectHelperCalls m_directHelperCalls;

protected:
    void SetUp() override
    {
        // Like the firmware's template: a 64 MiB flash image whose variables sit at the start.
        QFile file(templatePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'V'));
        // Growing the file past the 4096 written bytes leaves the rest as zeros, so only the start
        // carries data.
        ASSERT_TRUE(file.resize(flashSize));
    }

    QString templatePath() const { return m_directory.path() + QStringLiteral("/VARS.fd"); }
    QString storePath() const { return m_directory.path() + QStringLiteral("/EFIVariableStore.bin"); }

    static qint64 allocatedBytes(const QString &path)
    {
        struct stat status {
        };
        // st_blocks counts 512-byte units, so this gives the bytes the file really takes on disk,
        // not its length.
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_blocks) * 512 : -1;
    }

private:
    QTemporaryDir m_directory;
};

TEST_F(EFIVariableStoreTest, NewStoreIsASparseCopyOfTheTemplate)
{
    const EFIVariableStore store = EFIVariableStore::create(storePath(), templatePath());
    EXPECT_EQ(store.url(), storePath());
    QFile copy(storePath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.size(), flashSize);
    EXPECT_EQ(copy.read(4096), QByteArray(4096, 'V'));
    // Well under half the length shows the zero tail was not written out.
    EXPECT_LT(allocatedBytes(storePath()), flashSize / 2);
}

TEST_F(EFIVariableStoreTest, KeepsAnExistingStoreUnlessOverwriteIsAllowed)
{
    QFile existing(storePath());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("boot entries");
    existing.close();

    try {
        EFIVariableStore::create(storePath(), templatePath());
        ADD_FAILURE() << "an existing store was replaced";
    } catch (const PlatformError &error) {
        EXPECT_EQ(error.code(), EEXIST);
    }
    // 12 is the length of "boot entries", so the refused create left the file as it was.
    EXPECT_EQ(QFileInfo(storePath()).size(), 12);

    EFIVariableStore::create(storePath(), templatePath(), true);
    EXPECT_EQ(QFileInfo(storePath()).size(), flashSize);
}

TEST_F(EFIVariableStoreTest, MissingTemplateLeavesNoFile)
{
    // Both an empty path and one naming no file must fail the same way.
    for (const QString &missing : {QString(), templatePath() + QStringLiteral(".gone")}) {
        try {
            EFIVariableStore::create(storePath(), missing);
            ADD_FAILURE() << "a store was made from nothing";
        } catch (const PlatformError &error) {
            EXPECT_EQ(error.code(), ENOENT);
        }
        EXPECT_FALSE(QFile::exists(storePath()));
    }
}

} // namespace
