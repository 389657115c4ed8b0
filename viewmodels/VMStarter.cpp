// SPDX-License-Identifier: MIT
#include "VMStarter.h"

#include "HostInstallAdvice.h"
#include "QEMUSetupService.h"
#include "VMStore.h"
#include "VirtualMachineCoordinator.h"
#include "VirtualMachineError.h"
#include "VirtualMachineSession.h"

#include <QPointer>

VMStarter::VMStarter(const VMStore &store, VirtualMachineCoordinator &coordinator, QEMUSetupService *qemuSetup)
    : m_store(store)
    , m_coordinator(coordinator)
    , m_qemuSetup(qemuSetup)
{
}

QCoro::Task<std::shared_ptr<VirtualMachineSession>> VMStarter::start(QUuid id, bool resumeSavedState) const
{
    // The starter is passed by value to the static run(), so the coroutine keeps its own copy of
    // the store and coordinator references and the setup pointer, and the task does not need this
    // object to outlive the call.
    return run(*this, id, resumeSavedState);
}

QCoro::Task<std::shared_ptr<VirtualMachineSession>> VMStarter::run(VMStarter starter, QUuid id, bool resumeSavedState)
{
    const std::optional<VMBundle> bundle = starter.m_store.bundle(id);
    // A VM the store does not know goes to the coordinator, which says so.
    if (!bundle || bundle->metadata.guestOSType != VMGuestOSType::windows)
        co_return co_await starter.m_coordinator.start(id, resumeSavedState);
    // Without a setup service, QEMU is neither checked nor installed here, and the start goes
    // straight to the coordinator.
    if (starter.m_qemuSetup)
        co_await requireQEMU(*starter.m_qemuSetup);
    co_await starter.m_coordinator.startWithQEMU(id);
    // A Windows guest under QEMU produces no session object, so success answers an empty pointer;
    // callers must not take null as failure.
    co_return std::shared_ptr<VirtualMachineSession>();
}

QCoro::Task<> VMStarter::requireQEMU(QEMUSetupService &setup)
{
    // The QPointer notices if the service is destroyed during an await, and that is treated as a
    // cancellation rather than touching a dead object.
    const QPointer<QEMUSetupService> service(&setup);
    // Looked for on a worker: a QEMU installed with apt since the setup service last looked counts.
    bool installed = co_await setup.refreshInstallState();
    if (!installed) {
        if (!service)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        co_await setup.downloadQEMU();
        if (!service)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        // A finished download does not prove QEMU runs, so the install state is read again before
        // the start goes on.
        installed = co_await setup.refreshInstallState();
    }
    if (!installed)
        throw VirtualMachineError(VirtualMachineError::Case::runtimeError,
            QStringLiteral("QEMU could not be installed automatically. Install manually with: ")
                + HostInstallAdvice::qemuInstallCommand.toString());
}
