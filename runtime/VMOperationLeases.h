// SPDX-License-Identifier: MIT
#pragma once

#include "BundleCopyStep.h"
#include "VMLease.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

/**
 * The long operations running on VMs' files (an export, a backup, a
 * snapshot, a clone, a reclaim), at most one per VM. Such an operation copies
 * or removes files on a worker thread for a while; the lease it holds keeps a
 * start, a delete, a settings change or a second copy of the same VM from
 * landing in the middle. A lease is released when its holder goes, on
 * success, failure and cancel alike. A clone or a backup also tells here
 * how far it has come (progress()), so that every screen of the VM can show
 * it while the lease is held. GUI thread only.
 *
 * @code
 * const VMOperationLeases::Lease lease = leases.acquire(id, QStringLiteral("An export"));
 * co_await exports.exportVM(...);  // the lease is released when it goes out of scope
 * @endcode
 */
class VMOperationLeases final : public QObject
{
    Q_OBJECT

public:
    /// Holds a VM's lease until destroyed. Move-only; a moved-from lease holds nothing.
    using Lease = VMLease;

    using QObject::QObject;

    /**
     * Takes the VM's lease for `operation`, a noun phrase with its article
     * ("An export"). Throws VirtualMachineError invalidOperation naming the
     * running operation when the VM's lease is held.
     */
    Lease acquire(const QUuid &id, const QString &operation);

    /// The VMs whose lease is held now.
    QList<QUuid> ids() const { return m_operations.keys(); }
    bool isEmpty() const { return m_operations.isEmpty(); }

    /// The operation holding the VM's lease, if any.
    std::optional<QString> operation(const QUuid &id) const;

    /// "<operation> of this virtual machine is in progress." while the VM's lease is held; none otherwise.
    std::optional<QString> refusal(const QUuid &id) const;
    /// The refusal of a lease held for `operation`.
    static QString refusalFor(const QString &operation);
    /// Throws invalidOperation with refusal() while the VM's lease is held.
    void requireNone(const QUuid &id) const;

    /// How far the copy holding the VM's lease has come; none before it tells, and once the lease is released.
    std::optional<BundleCopyStep> progress(const QUuid &id) const;
    /// A progress handler that records each step of the VM's copy while its lease is held, and nothing once it is released.
    BundleCopyProgress progressReport(const QUuid &id);

Q_SIGNALS:
    /// The VM's lease was taken or released.
    void leasesChanged(const QUuid &id);
    /// The copy holding the VM's lease moved on, or its progress went with the lease.
    void progressChanged(const QUuid &id);

private:
    void release(const QUuid &id);
    void record(const QUuid &id, const BundleCopyStep &step);

    QHash<QUuid, QString> m_operations;
    QHash<QUuid, BundleCopyStep> m_progress;
};
