// SPDX-License-Identifier: MIT
#include "VMNetworkTopologyService.h"

#include "FileOperations.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "QtPrinters.h"
#include "TemporaryHome.h"
#include "TestFiles.h"
#include "VirtualMachineError.h"
#include "WrittenLog.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using TestFiles::read;
using TestFiles::write;

// Returns the file's modification time to the nanosecond, so a test can tell a rewrite with equal
// bytes from no write at all. The result of stat is not checked; on failure, status stays zeroed.
struct timespec modificationTime(const QString &path)
{
    struct stat status {
    };
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mtim;
}

class VMNetworkTopologyServiceTest : public ::testing::Test
{
protected:
    QString folder() const { return m_home.path() + QStringLiteral("/stem"); }
    QString store() const { return folder() + QStringLiteral("/NetworkTopology.json"); }
    // A fresh service reading the store shows what was actually persisted, as opposed to what is
    // held in memory.
    VMNetworkTopologyService reloaded() const { return VMNetworkTopologyService(m_logging, store()); }

    /// A change as the panel's click makes it: its write is the application's, on a worker.
    template <typename Start> static auto clicked(Start start) { return outcomeFromEventLoop(start).get(); }

    TemporaryHome m_home;
    LoggingService m_logging;
    /// The service is made as the application makes it, before its window shows; the bodies lay out and read back the file.
    const GuiThreadDiskAllowance m_setUp { "the test makes the service before any window and reads back what it stored" };
    VMNetworkTopologyService m_service { m_logging, store() };
};

TEST_F(VMNetworkTopologyServiceTest, NetworksAndTheirMembersAreKeptAndStored)
{
    QSignalSpy changes(&m_service, &VMNetworkTopologyService::privateNetworksChanged);
    const VMPrivateNetwork lab = clicked([&] { return m_service.createNetwork(QStringLiteral("Lab"), QStringLiteral("10.0.7.0/24")); });
    // The same name and subnet make a second network with its own id; duplicates are not merged.
    // Each creation emits one change signal, hence the count of 2.
    const VMPrivateNetwork twin = clicked([&] { return m_service.createNetwork(QStringLiteral("Lab"), QStringLiteral("10.0.7.0/24")); });
    EXPECT_NE(lab.id, twin.id);
    EXPECT_TRUE(lab.isEnabled);
    EXPECT_TRUE(lab.memberBundleIDs.isEmpty());
    EXPECT_EQ(changes.count(), 2);

    const QUuid vm = QUuid::createUuid();
    clicked([&] { return m_service.addMember(VMBundleID(vm), PrivateNetworkID(lab.id)); });
    clicked([&] { return m_service.addMember(VMBundleID(vm), PrivateNetworkID(twin.id)); });
    // Time and bytes are captured before the repeated add, so both staying the same proves no
    // write happened.
    const auto written = modificationTime(store());
    const QByteArray before = read(store());
    clicked([&] { return m_service.addMember(VMBundleID(vm), PrivateNetworkID(lab.id)); }); // already there: nothing is written
    EXPECT_EQ(read(store()), before);
    EXPECT_EQ(modificationTime(store()).tv_nsec, written.tv_nsec);
    EXPECT_EQ(reloaded().privateNetworks(), m_service.privateNetworks());
    EXPECT_EQ(m_service.privateNetworks()[0].memberBundleIDs, QList { vm });
    EXPECT_EQ(m_service.privateNetworks()[1].memberBundleIDs, QList { vm });

    clicked([&] { return m_service.removeMember(VMBundleID(vm), PrivateNetworkID(lab.id)); });
    clicked([&] { return m_service.removeMember(VMBundleID(vm), PrivateNetworkID(QUuid::createUuid())); }); // unknown network: nothing happens
    EXPECT_TRUE(reloaded().privateNetworks()[0].memberBundleIDs.isEmpty());
    EXPECT_EQ(reloaded().privateNetworks()[1].memberBundleIDs, QList { vm });
    // Adding to an unknown network throws, while removing from one is silently ignored.
    EXPECT_THROW(clicked([&] { return m_service.addMember(VMBundleID(vm), PrivateNetworkID(QUuid::createUuid())); }), VirtualMachineError);
    EXPECT_TRUE(WrittenLog::read(m_home.applicationData() + QStringLiteral("/Logs/app.log")).contains(QStringLiteral("[Network] Created private network 'Lab' with subnet 10.0.7.0/24")));
}

TEST_F(VMNetworkTopologyServiceTest, TheFileHoldsOneSortedObjectPerNetwork)
{
    // The subnet "anything" is accepted, so creation does not reject the subnet text.
    clicked([&] { return m_service.createNetwork(QStringLiteral("Solo"), QStringLiteral("anything")); });
    const QString text = QString::fromUtf8(read(store()));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{\\s*\"privateNetworks\"\\s*:\\s*\\[\\s*\\{\\s*\"createdAt\"")).match(text).hasMatch())
        << text.toStdString();
    const QStringList keys { QStringLiteral("\"createdAt\""), QStringLiteral("\"id\""), QStringLiteral("\"isEnabled\""),
        QStringLiteral("\"memberBundleIDs\""), QStringLiteral("\"name\""), QStringLiteral("\"subnet\"") };
    // Each key must appear after the previous one, so the keys are checked in alphabetical order
    // from createdAt through subnet.
    for (qsizetype index = 1; index < keys.size(); ++index)
        EXPECT_LT(text.indexOf(keys[index - 1]), text.indexOf(keys[index])) << keys[index].toStdString();
}

TEST_F(VMNetworkTopologyServiceTest, AnUndecodableFileLoadsAsEmptyAndIsMovedAsideBeforeTheNextWrite)
{
    // An id given as a number cannot be decoded. The service then starts with no networks rather
    // than failing.
    write(store(), "{\"privateNetworks\": [{\"id\": 3}]}");
    VMNetworkTopologyService service(m_logging, store());
    EXPECT_TRUE(service.privateNetworks().isEmpty());
    clicked([&] { return service.createNetwork(QStringLiteral("New"), QStringLiteral("10.1.0.0/16")); });

    // The first write moves the unreadable file aside under an ".unreadable-" name with its bytes
    // intact. The new store then holds only the new network.
    QStringList entries = FileOperations::folderEntries(folder());
    entries.removeOne(QStringLiteral("NetworkTopology.json"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("NetworkTopology.json.unreadable-")));
    EXPECT_EQ(read(folder() + QLatin1Char('/') + entries[0]), "{\"privateNetworks\": [{\"id\": 3}]}");
    EXPECT_EQ(reloaded().privateNetworks().size(), 1);
}

TEST_F(VMNetworkTopologyServiceTest, AFailedWriteIsThrownAndTheChangeStaysInMemory)
{
    // A plain file where the folder should be makes the store impossible to write.
    write(folder(), "a file where the folder should be");
    EXPECT_THROW(clicked([&] { return m_service.createNetwork(QStringLiteral("Lost"), QStringLiteral("10.2.0.0/16")); }), PlatformError);
    // The write failed, but the new network stays in memory.
    ASSERT_EQ(m_service.privateNetworks().size(), 1);
    EXPECT_EQ(m_service.privateNetworks()[0].name, QStringLiteral("Lost"));
}

TEST_F(VMNetworkTopologyServiceTest, DeletingANetworkWritesFirstAndKeepsItWhenTheWriteFails)
{
    const VMPrivateNetwork lab = clicked([&] { return m_service.createNetwork(QStringLiteral("Lab"), QStringLiteral("10.0.7.0/24")); });
    const VMPrivateNetwork kept = clicked([&] { return m_service.createNetwork(QStringLiteral("Kept"), QStringLiteral("10.0.8.0/24")); });

    // The folder is replaced by a file, so the delete's write must fail.
    QDir(folder()).removeRecursively();
    write(folder(), "a file where the folder should be");
    QSignalSpy changes(&m_service, &VMNetworkTopologyService::privateNetworksChanged);
    // The write happens before the list changes. After a failure, both networks remain and no
    // change signal is emitted.
    EXPECT_THROW(clicked([&] { return m_service.deleteNetwork(PrivateNetworkID(lab.id)); }), PlatformError);
    EXPECT_EQ(m_service.privateNetworks(), (QList { lab, kept }));
    EXPECT_EQ(changes.count(), 0);

    // Once the blocking file is gone, the same delete succeeds and persists.
    QFile::remove(folder());
    clicked([&] { return m_service.deleteNetwork(PrivateNetworkID(lab.id)); });
    EXPECT_EQ(m_service.privateNetworks(), QList { kept });
    EXPECT_EQ(reloaded().privateNetworks(), QList { kept });
}

} // namespace
