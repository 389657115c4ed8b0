// SPDX-License-Identifier: MIT
#include "VMNetworkTopologyService.h"

#include "LoggingService.h"
#include "ProductStemFolder.h"
#include "VirtualMachineError.h"

#include <QDateTime>
#include <QPointer>

namespace {
// Log lines of this service go under this category.
const QString category = QStringLiteral("Network");
}

// m_privateNetworks is declared after m_file, so it is initialised after it and can read through
// it; a file that gives nothing starts the list empty.
VMNetworkTopologyService::VMNetworkTopologyService(const LoggingService &logging, const QString &storeURL, QObject *parent)
    : QObject(parent)
    , m_logging(logging)
    , m_file(storeURL, logging, category)
    , m_privateNetworks(m_file.load().value_or(VMNetworkTopologyStore {}).privateNetworks)
{
}

QString VMNetworkTopologyService::defaultStoreURL() { return productStemFolder() + QLatin1Char('/') + storeFileName.toString(); }

// Emits even when the list is identical to the current one.
void VMNetworkTopologyService::setPrivateNetworks(const QList<VMPrivateNetwork> &networks)
{
    m_privateNetworks = networks;
    Q_EMIT privateNetworksChanged(m_privateNetworks);
}

QCoro::Task<VMPrivateNetwork> VMNetworkTopologyService::createNetwork(QString name, QString subnet)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The creation time is cut to whole seconds: 12:00:00.734 becomes 12:00:00.
    const VMPrivateNetwork network { QUuid::createUuid(), name, subnet, {}, now.addMSecs(-now.time().msec()), true };
    setPrivateNetworks(m_privateNetworks + QList { network });
    const QPointer<VMNetworkTopologyService> self(this);
    // The network is already shown before the write, so a failed write leaves it in memory; the
    // log line comes only after a successful write.
    co_await persist();
    if (self)
        m_logging.log(QStringLiteral("Created private network '") + name + QStringLiteral("' with subnet ") + subnet, category);
    co_return network;
}

QCoro::Task<> VMNetworkTopologyService::addMember(VMBundleID bundle, PrivateNetworkID networkID)
{
    const QUuid &bundleID = bundle.value;
    // Works on a copy and assigns the whole list at once, so one change gives exactly one signal.
    QList<VMPrivateNetwork> networks = m_privateNetworks;
    const auto network = std::find_if(networks.begin(), networks.end(), [&](const VMPrivateNetwork &entry) { return entry.id == networkID.value; });
    if (network == networks.end())
        throw VirtualMachineError::invalidOperation(QStringLiteral("Private network not found."));
    // A VM that is already a member gives neither a signal nor a write.
    if (network->memberBundleIDs.contains(bundleID))
        co_return;
    network->memberBundleIDs.append(bundleID);
    setPrivateNetworks(networks);
    co_await persist();
}

QCoro::Task<> VMNetworkTopologyService::removeMember(VMBundleID bundleID, PrivateNetworkID networkID)
{
    QList<VMPrivateNetwork> networks = m_privateNetworks;
    const auto network = std::find_if(networks.begin(), networks.end(), [&](const VMPrivateNetwork &entry) { return entry.id == networkID.value; });
    if (network == networks.end())
        co_return;
    // Removes every occurrence; a VM that was not a member still causes a signal and a write.
    network->memberBundleIDs.removeAll(bundleID.value);
    setPrivateNetworks(networks);
    co_await persist();
}

QCoro::Task<> VMNetworkTopologyService::deleteNetwork(PrivateNetworkID networkID)
{
    // Applied twice: once to the list written to disk, and once to the list as it stands after the
    // write, so changes made during the write are kept.
    const auto removed = [&networkID](QList<VMPrivateNetwork> networks) {
        networks.removeIf([&](const VMPrivateNetwork &entry) { return entry.id == networkID.value; });
        return networks;
    };
    const QPointer<VMNetworkTopologyService> self(this);
    // Written before it is shown, so a network that could not be removed on disk stays in the list.
    co_await m_saves.save(VMNetworkTopologyStore { removed(m_privateNetworks) });
    if (self)
        setPrivateNetworks(removed(self->m_privateNetworks));
}

// Takes a snapshot of the list at the moment of the call; the saves are written in the order they
// were asked for.
QCoro::Task<> VMNetworkTopologyService::persist() { co_await m_saves.save(VMNetworkTopologyStore { m_privateNetworks }); }
