// SPDX-License-Identifier: MIT
#include "NetworkTopologyViewModel.h"

#include "IPv4Subnet.h"
#include "LoggingService.h"
#include "VMNetworkTopologyService.h"
#include "VMStore.h"

#include <QPointer>

#include <exception>

NetworkTopologyViewModel::NetworkTopologyViewModel(
    VMNetworkTopologyService &topology, const VMStore &store, const LoggingService &logging, QObject *parent)
    : QObject(parent)
    , m_topology(topology)
    , m_store(store)
    , m_logging(logging)
{
    // Both connections forward the service's and the store's signals with their list argument, so
    // the view rereads privateNetworks() and availableVMs() without polling.
    connect(&m_topology, &VMNetworkTopologyService::privateNetworksChanged, this, &NetworkTopologyViewModel::privateNetworksChanged);
    connect(&m_store, &VMStore::bundlesChanged, this, &NetworkTopologyViewModel::availableVMsChanged);
}

const QList<VMPrivateNetwork> &NetworkTopologyViewModel::privateNetworks() const
{
    return m_topology.privateNetworks();
}

const QList<VMBundle> &NetworkTopologyViewModel::availableVMs() const
{
    return m_store.bundles();
}

void NetworkTopologyViewModel::change(QCoro::Task<> stored)
{
    // QCoro::connect starts the following task and ties it to this object; the empty callback only
    // lets the change run without a caller awaiting it.
    QCoro::connect(follow(std::move(stored)), this, [] {});
}

QCoro::Task<> NetworkTopologyViewModel::follow(QCoro::Task<> stored)
{
    // If the view model is destroyed while the store runs, the count and report below are skipped,
    // since they would touch a gone object.
    const QPointer<NetworkTopologyViewModel> self(this);
    // Raised before the await, so isSaving() is true during it; two overlapping changes give 2,
    // and isSaving() stays true until both have ended.
    ++m_changesUnderWay;
    QString failure;
    try {
        co_await std::move(stored);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    --m_changesUnderWay;
    if (!failure.isEmpty())
        report(failure);
}

void NetworkTopologyViewModel::report(const QString &message)
{
    m_logging.log(message, QStringLiteral("Details"));
    Q_EMIT failed(message);
}

void NetworkTopologyViewModel::createNetwork(const QString &name, const QString &subnet)
{
    // A refused subnet is reported without starting any task, so isSaving() never turns true for
    // it.
    if (const std::optional<QString> refusal = IPv4Subnet::refusal(subnet)) {
        report(*refusal);
        return;
    }
    // The created network is discarded: the inner coroutine only turns the service's
    // Task<VMPrivateNetwork> into the Task<> that change() takes.
    change([](QCoro::Task<VMPrivateNetwork> created) -> QCoro::Task<> { co_await std::move(created); }(
                                                         m_topology.createNetwork(name, subnet.trimmed())));
}

void NetworkTopologyViewModel::deleteNetwork(const PrivateNetworkID &networkID)
{
    change(m_topology.deleteNetwork(networkID));
}

void NetworkTopologyViewModel::addMember(const VMBundleID &bundleID, const PrivateNetworkID &networkID)
{
    change(m_topology.addMember(bundleID, networkID));
}

void NetworkTopologyViewModel::removeMember(const VMBundleID &bundleID, const PrivateNetworkID &networkID)
{
    change(m_topology.removeMember(bundleID, networkID));
}
