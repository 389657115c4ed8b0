// SPDX-License-Identifier: MIT
#include "VMOperationLeases.h"

#include "VirtualMachineError.h"

#include <QPointer>

// Keeps at most one named operation per VM. acquire throws the refusal while one is recorded,
// otherwise records the name, signals leasesChanged and returns a Lease whose callback calls
// release. Progress steps arrive through progressReport and are kept only while a lease exists and
// only when they differ from the last one.
VMOperationLeases::Lease VMOperationLeases::acquire(const QUuid &id, const QString &operation)
{
    requireNone(id);
    m_operations.insert(id, operation);
    Q_EMIT leasesChanged(id);
    return Lease(*this, [this, id] { release(id); });
}

std::optional<QString> VMOperationLeases::operation(const QUuid &id) const
{
    const auto found = m_operations.constFind(id);
    if (found == m_operations.cend())
        return std::nullopt;
    return *found;
}

std::optional<QString> VMOperationLeases::refusal(const QUuid &id) const
{
    if (const std::optional<QString> running = operation(id))
        return refusalFor(*running);
    return std::nullopt;
}

QString VMOperationLeases::refusalFor(const QString &operation)
{
    // For example, "Backup" gives "Backup of this virtual machine is in progress."
    return QStringLiteral("%1 of this virtual machine is in progress.").arg(operation);
}

void VMOperationLeases::requireNone(const QUuid &id) const
{
    if (const std::optional<QString> refused = refusal(id))
        throw VirtualMachineError::invalidOperation(*refused);
}

std::optional<BundleCopyStep> VMOperationLeases::progress(const QUuid &id) const
{
    const auto found = m_progress.constFind(id);
    if (found == m_progress.cend())
        return std::nullopt;
    return *found;
}

BundleCopyProgress VMOperationLeases::progressReport(const QUuid &id)
{
    // Holds a QPointer, so reports arriving after this object is destroyed do nothing.
    return [leases = QPointer<VMOperationLeases>(this), id](const BundleCopyStep &step) {
        if (leases)
            leases->record(id, step);
    };
}

void VMOperationLeases::record(const QUuid &id, const BundleCopyStep &step)
{
    if (!m_operations.contains(id) || progress(id) == step)
        return;
    m_progress.insert(id, step);
    Q_EMIT progressChanged(id);
}

void VMOperationLeases::release(const QUuid &id)
{
    // Progress goes first, so the lease is still listed when progressChanged is signalled.
    if (m_progress.remove(id))
        Q_EMIT progressChanged(id);
    if (m_operations.remove(id))
        Q_EMIT leasesChanged(id);
}
