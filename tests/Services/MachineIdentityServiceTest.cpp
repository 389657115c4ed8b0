// SPDX-License-Identifier: MIT
#include "TestFiles.h"
#include "MachineIdentityService.h"

#include "ExtendedAttributes.h"
#include "GuiThreadDiskAllowance.h"
#include "PlatformError.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/xattr.h>

namespace {

using TestFiles::read;

// Each test gets a fresh temporary folder and points a bundle layout at "Mac.vm" inside it; the
// folder is not created beforehand.
class MachineIdentityServiceTest : public ::testing::Test
{
protected:
    // As a member, the allowance stays in force for the whole test, covering every disk write the
    // service makes from this thread.
    const GuiThreadDiskAllowance m_worker{"the test writes the identity as the install's and the clone's workers do"};

    VMBundle::Layout layout() const { return VMBundle::Layout{m_directory.path() + QStringLiteral("/Mac.vm")}; }

    bool userAttributesSupported() const
    {
        // The probe sets a user attribute on the temporary folder; where the file system refuses,
        // the backup-exclusion checks are skipped.
        return ::setxattr(QFile::encodeName(m_directory.path()).constData(), "user.zovozu.probe", "1", 1, 0) == 0;
    }

    static bool isExcludedFromBackup(const QString &path)
    {
        // With a null buffer and size 0, getxattr returns the value's size, or -1 if the attribute
        // is absent, so any result of 0 or more means the file is marked.
        return ::getxattr(QFile::encodeName(path).constData(), ExtendedAttributes::excludedFromBackupAttribute, nullptr, 0) >= 0;
    }

    QTemporaryDir m_directory;
    MachineIdentityService m_identity;
    const MacHardwareModel m_model{QByteArray("virt-7.2")};
};

} // namespace

TEST_F(MachineIdentityServiceTest, EachInstallationGetsTheSameModelAndItsOwnIdentifier)
{
    const MacMachineIdentifier first = m_identity.writeIdentity(layout(), m_model); // the bundle folder is created
    const QByteArray firstModel = read(layout().hardwareModelURL());
    EXPECT_EQ(read(layout().machineIdentifierURL()), first.dataRepresentation());
    EXPECT_EQ(MacHardwareModel::fromDataRepresentation(firstModel), m_model);

    const MacMachineIdentifier second = m_identity.writeIdentity(layout(), m_model);
    EXPECT_EQ(read(layout().hardwareModelURL()), firstModel);
    EXPECT_EQ(read(layout().machineIdentifierURL()), second.dataRepresentation());
    // Each call generates a new identifier, while the model bytes stay the same between calls.
    EXPECT_NE(first, second);
    EXPECT_EQ(MacMachineIdentifier::fromDataRepresentation(read(layout().machineIdentifierURL())), second);

    if (userAttributesSupported()) {
        EXPECT_TRUE(isExcludedFromBackup(layout().hardwareModelURL()));
        EXPECT_TRUE(isExcludedFromBackup(layout().machineIdentifierURL()));
    }
}

TEST_F(MachineIdentityServiceTest, AFailedModelWriteLeavesTheIdentifierAsItWas)
{
    const MacMachineIdentifier kept = m_identity.writeIdentity(layout(), m_model);
    ASSERT_TRUE(QFile::remove(layout().hardwareModelURL()));
    // A non-empty folder now sits where the model file goes, so writing the model must fail.
    ASSERT_TRUE(QDir().mkpath(layout().hardwareModelURL() + QStringLiteral("/in-the-way")));

    EXPECT_THROW(m_identity.writeIdentity(layout(), m_model), PlatformError);
    // The identifier must still be the one from the first call, not a new one written before the
    // model failed.
    EXPECT_EQ(read(layout().machineIdentifierURL()), kept.dataRepresentation());
}

TEST_F(MachineIdentityServiceTest, AFolderThatCannotBeMadeIsTheHostsError)
{
    // An ordinary file named Mac.vm means the bundle folder cannot be created.
    QFile blocker(m_directory.path() + QStringLiteral("/Mac.vm"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        m_identity.write(MacMachineIdentifier::generate(), layout().machineIdentifierURL());
        ADD_FAILURE() << "wrote below a file";
    } catch (const PlatformError &error) {
        // Any other exception type escapes the catch, and gtest then fails the test.
        EXPECT_EQ(error.domain(), PlatformError::Domain::posix);
    }
}
