// SPDX-License-Identifier: MIT
#pragma once

#include "OrderedFileSaves.h"
#include "PrivateNetworkID.h"
#include "StoredJSONFile.h"
#include "VMBundleID.h"
#include "VMNetworkTopologyStore.h"
#include "VMPrivateNetwork.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

class LoggingService;

/**
 * The user's named private networks and which VMs belong to each, kept in
 * NetworkTopology.json in the product-stem folder for the network topology
 * panel. Bookkeeping only: nothing that builds or runs a VM reads it. The
 * list is read once at construction (a missing, unreadable or undecodable
 * file gives an empty list without a log line) and every change writes it
 * whole on a worker, in the order the changes were asked for; an
 * undecodable file is moved aside before that write, never overwritten.
 * privateNetworksChanged() is emitted on every assignment. GUI thread; log
 * lines use the category "Network".
 *
 * @code
 * VMNetworkTopologyService topology(logging);
 * const VMPrivateNetwork lab = co_await topology.createNetwork(QStringLiteral("Lab"), QStringLiteral("10.0.7.0/24"));
 * co_await topology.addMember(VMBundleID(vmID), PrivateNetworkID(lab.id));
 * @endcode
 */
class VMNetworkTopologyService : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView storeFileName = u"NetworkTopology.json";

    explicit VMNetworkTopologyService(const LoggingService &logging, const QString &storeURL = defaultStoreURL(), QObject *parent = nullptr);

    /// In creation order.
    const QList<VMPrivateNetwork> &privateNetworks() const { return m_privateNetworks; }
    /// Replaces the list in memory without writing it.
    void setPrivateNetworks(const QList<VMPrivateNetwork> &networks);
    const QString &storeURL() const { return m_file.url(); }

    /// Appends a new enabled network without members and persists; a failed write is thrown, the network stays in memory.
    QCoro::Task<VMPrivateNetwork> createNetwork(QString name, QString subnet);
    /// Adds the VM once; an unknown network throws invalidOperation "Private network not found.". A VM already there writes nothing.
    QCoro::Task<> addMember(VMBundleID bundleID, PrivateNetworkID networkID);
    /// Removes every occurrence of the VM and persists; an unknown network does nothing.
    QCoro::Task<> removeMember(VMBundleID bundleID, PrivateNetworkID networkID);
    /// Writes the list without every network of that id, then publishes it; a failed write is thrown and the list stays as it was.
    QCoro::Task<> deleteNetwork(PrivateNetworkID networkID);
    /// Writes the whole list as it is now. Throws PlatformError.
    QCoro::Task<> persist();

    static QString defaultStoreURL();

Q_SIGNALS:
    void privateNetworksChanged(const QList<VMPrivateNetwork> &networks);

private:
    const LoggingService &m_logging;
    StoredJSONFile<VMNetworkTopologyStore> m_file;
    OrderedFileSaves<VMNetworkTopologyStore> m_saves{m_file};
    QList<VMPrivateNetwork> m_privateNetworks;
};
