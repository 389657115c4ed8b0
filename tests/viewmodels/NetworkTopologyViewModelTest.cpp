// SPDX-License-Identifier: MIT
// The private-network panel's view model: refusals and failed writes are reported and logged, nothing half-stored.
#include "NetworkTopologyViewModel.h"

#include "EventLoopWait.h"
#include "FromEventLoop.h"
#include "TestFiles.h"
#include "ViewModelTestFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <functional>

namespace {

using namespace CoordinatorTesting;

// Each test drives the view model through the event loop, as a click would, and checks the failed
// signal, the stored networks and the app log.
class NetworkTopologyViewModelTest : public ViewModelTest
{
protected:
    /// The message of the one failure reported since the spy began; empty when none was.
    static QString onlyFailure(QSignalSpy &failures)
    {
        // More than one failure from a single action fails the test, but the first is still
        // returned.
        EXPECT_LE(failures.count(), 1);
        // takeFirst removes the message, so the next call sees only failures reported after this
        // one.
        return failures.isEmpty() ? QString() : failures.takeFirst().first().toString();
    }

    /// Runs what the panel's click runs, and waits until the change is stored or has failed.
    void clicked(const std::function<void()> &click)
    {
        runFromEventLoop(click);
        // Returning while a save is still under way would let the checks read the store before the
        // change lands or fails.
        EXPECT_TRUE(EventLoopWait::waitUntil([this] { return !m_model.isSaving(); }));
    }

    // Built from the base fixture's networks, store and logging, which already exist when this
    // member is initialised.
    NetworkTopologyViewModel m_model { m_networks, store(), m_logging };
};

TEST_F(NetworkTopologyViewModelTest, ASubnetThatIsNoIPv4NetworkIsRefusedAndNothingIsStored)
{
    QSignalSpy failures(&m_model, &NetworkTopologyViewModel::failed);
    // The first part, 999, is above 255, so the message names "999" and no network is created.
    clicked([&] { m_model.createNetwork(QStringLiteral("Lab"), QStringLiteral("999.1.1.1/99")); });
    EXPECT_EQ(onlyFailure(failures),
        QStringLiteral("“999” cannot be part of an IPv4 address: each of the four parts is a number from 0 to 255."));
    EXPECT_TRUE(m_networks.privateNetworks().isEmpty());
    EXPECT_TRUE(appLog().contains(QStringLiteral("[Details] “999” cannot be part of an IPv4 address")));

    QSignalSpy published(&m_model, &NetworkTopologyViewModel::privateNetworksChanged);
    clicked([&] { m_model.createNetwork(QStringLiteral("Lab"), QStringLiteral(" 10.0.7.0/24 ")); });
    // This is empty because the earlier refusal was already taken.
    EXPECT_EQ(onlyFailure(failures), QString());
    ASSERT_EQ(m_model.privateNetworks().size(), 1);
    EXPECT_EQ(m_model.privateNetworks().first().subnet, QStringLiteral("10.0.7.0/24"));
    // The spy began after the refusal, so this one signal comes from the successful create.
    EXPECT_EQ(published.count(), 1);
}

TEST_F(NetworkTopologyViewModelTest, ChangesThatFailAreReportedAndTheNetworkStaysListed)
{
    const VMBundle bundle = installedBundle();
    QSignalSpy failures(&m_model, &NetworkTopologyViewModel::failed);
    clicked([&] { m_model.createNetwork(QStringLiteral("Lab"), QStringLiteral("10.0.7.0/24")); });
    ASSERT_EQ(onlyFailure(failures), QString());
    const PrivateNetworkID lab(m_networks.privateNetworks().first().id);
    clicked([&] { m_model.addMember(VMBundleID(bundle.id()), lab); });
    EXPECT_EQ(m_networks.privateNetworks().first().memberBundleIDs, QList { bundle.id() });

    // A freshly generated UUID names no stored network, so the add is refused.
    clicked([&] { m_model.addMember(VMBundleID(bundle.id()), PrivateNetworkID(QUuid::createUuid())); });
    EXPECT_EQ(onlyFailure(failures), refused("Private network not found."));

    const QString folder = QFileInfo(m_networks.storeURL()).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A plain file now sits where the store's folder was, so the delete cannot be written.
    TestFiles::write(folder, "a file where the folder should be");
    clicked([&] { m_model.deleteNetwork(lab); });
    EXPECT_FALSE(onlyFailure(failures).isEmpty()) << "the failed write is reported";
    EXPECT_EQ(m_networks.privateNetworks().size(), 1) << "and the network is still listed";
    // This succeeds only if the plain file is still there, and it leaves the home folder clean.
    EXPECT_TRUE(QFile::remove(folder));
}

TEST_F(NetworkTopologyViewModelTest, TheVMsThatCanJoinFollowTheLibrary)
{
    QSignalSpy available(&m_model, &NetworkTopologyViewModel::availableVMsChanged);
    const VMBundle bundle = installedBundle();
    // The list follows the library only after this signal, so the test waits up to 60 seconds for
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !available.isEmpty(); }, 60000));
    ASSERT_EQ(m_model.availableVMs().size(), 1);
    EXPECT_EQ(m_model.availableVMs().first().id(), bundle.id());
}

} // namespace
