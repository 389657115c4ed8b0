// SPDX-License-Identifier: MIT
#include "TestFiles.h"
#include "AuxiliaryStorageService.h"

#include "ExtendedAttributes.h"
#include "FileMeasurements.h"
#include "GuiThreadDiskAllowance.h"
#include "PlatformError.h"
#include "QtPrinters.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/xattr.h>

namespace {

using TestFiles::read;

// 8 × 1024 × 1024 = 8,388,608 bytes. That is large enough for the half-size allocation check to
// mean something.
constexpr qint64 storeSize = 8 * 1024 * 1024;

class AuxiliaryStorageServiceTest : public ::testing::Test
{
protected:
    // Held for the fixture's whole life, so both the constructor's writes and each test's disk
    // work are covered by the allowance.
    const GuiThreadDiskAllowance m_worker{"the test makes the store as the install's bundle write does on its worker"};

    // Only 13 bytes are written. resize then grows the file to storeSize without writing the tail,
    // which leaves most of it unallocated on file systems that support holes.
    AuxiliaryStorageServiceTest()
    {
        // Like the firmware's template: a little data at the start of a large, mostly empty flash image.
        QFile file(templatePath());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("EFI variables");
        file.resize(storeSize);
    }

    QString at(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }
    QString templatePath() const { return at(QStringLiteral("AAVMF_VARS.fd")); }
    // The fixture never creates Mac.vm itself. The first test relies on the service to make that
    // folder.
    QString storage() const { return at(QStringLiteral("Mac.vm/AuxiliaryStorage")); }

    // Runs the creation and returns the VirtualMachineError it throws, so a test can inspect its
    // case and text.
    VirtualMachineError failure(const AuxiliaryStorageService &service, bool allowOverwrite) const
    {
        return thrownVirtualMachineError([&] { service.createAuxiliaryStorage(storage(), m_model, allowOverwrite); });
    }

    QTemporaryDir m_directory;
    const MacHardwareModel m_model{QByteArray("virt-7.2")};
};

} // namespace

TEST_F(AuxiliaryStorageServiceTest, TheStoreIsASparseCopyOfTheFirstTemplateFound)
{
    // The first candidate is missing and the second exists. The store must therefore come from the
    // second, and the third must never be consulted.
    const AuxiliaryStorageService service({at(QStringLiteral("missing.fd")), templatePath(), at(QStringLiteral("never-reached.fd"))});
    const MacAuxiliaryStorage created = service.createAuxiliaryStorage(storage(), m_model, false); // its folder is created too

    EXPECT_EQ(created.url(), storage());
    EXPECT_EQ(read(storage()), read(templatePath()));
    // With storeSize at 8 MiB, the copy must allocate under 4 MiB. This shows the holes survived
    // instead of being filled with zeros.
    EXPECT_LT(FileMeasurements::allocatedSize(storage()), quint64(storeSize) / 2);
    // Probes whether the temporary folder's file system accepts user extended attributes. Only
    // then is the backup-exclusion attribute expected, with getxattr returning its size (≥ 0) when
    // present.
    if (::setxattr(QFile::encodeName(m_directory.path()).constData(), "user.zovozu.probe", "1", 1, 0) == 0) {
        EXPECT_GE(::getxattr(QFile::encodeName(storage()).constData(), ExtendedAttributes::excludedFromBackupAttribute, nullptr, 0), 0);
    }
}

TEST_F(AuxiliaryStorageServiceTest, AnExistingStoreIsReplacedOnlyWhenAllowed)
{
    const AuxiliaryStorageService service({templatePath()});
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("Mac.vm"))));
    QFile old(storage());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old variables");
    old.close();

    // Without allowOverwrite the call must fail and leave the old 13 bytes untouched.
    const VirtualMachineError refused = failure(service, false);
    EXPECT_EQ(refused.errorCase(), VirtualMachineError::Case::auxiliaryStorageFailed);
    EXPECT_TRUE(refused.errorDescription().startsWith(QStringLiteral("Auxiliary storage setup failed: "))) << refused.what();
    EXPECT_EQ(read(storage()), QByteArray("old variables"));

    service.createAuxiliaryStorage(storage(), m_model, true);
    EXPECT_EQ(read(storage()), read(templatePath()));
}

TEST_F(AuxiliaryStorageServiceTest, WithoutTheFirmwareTemplateSetupFailsAndSaysWhereItLooked)
{
    const QString missing = at(QStringLiteral("AAVMF/AAVMF_VARS.fd"));
    // allowOverwrite is true, so the failure can only come from the missing template.
    const VirtualMachineError error = failure(AuxiliaryStorageService({missing}), true);
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::auxiliaryStorageFailed);
    EXPECT_TRUE(error.detail().contains(missing)) << error.what();
    // A failed setup must leave no partial store behind.
    EXPECT_FALSE(QFile::exists(storage()));
}

TEST_F(AuxiliaryStorageServiceTest, AFolderThatCannotBeMadeIsTheHostsErrorUnwrapped)
{
    // A plain file named Mac.vm stops the folder from being created. The error must come through
    // as the host's PlatformError, not wrapped as a VirtualMachineError.
    QFile blocker(at(QStringLiteral("Mac.vm")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(AuxiliaryStorageService({templatePath()}).createAuxiliaryStorage(storage(), m_model, true), PlatformError);
}
