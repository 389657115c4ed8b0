// SPDX-License-Identifier: MIT
#include "QemuVirtualMachineFactory.h"

#include "QemuVirtualMachine.h"

#include <algorithm>

QemuVirtualMachineFactory::QemuVirtualMachineFactory(HostProfile profile)
    : m_profile(std::move(profile))
{
}

bool QemuVirtualMachineFactory::isSupported() const
{
    return true;
}

std::unique_ptr<VirtualMachine> QemuVirtualMachineFactory::makeVirtualMachine(const VirtualMachineConfiguration &configuration, const QString &logDirectory)
{
    return std::make_unique<QemuVirtualMachine>(configuration, m_profile, logDirectory);
}

QemuMachineCatalog QemuVirtualMachineFactory::machineCatalog() const
{
    QemuMachineCatalog catalog = QemuMachineCatalog::of(m_profile.qemuProgram, m_listingLimit);
    // The catalog's resolution of "virt" is used, and if that type is not in the catalog, the
    // catalog is returned without a newMachine.
    const QString machineType = catalog.resolvedMachineType(QStringLiteral("virt"));
    if (!catalog.hasMachineType(machineType))
        return catalog;
    // KVM runs the host's own CPU and nothing else; under TCG a named model keeps its registers from one QEMU to the next.
    QString cpuModel = m_profile.cpuModel();
    if (m_profile.accelerator == HostProfile::Accelerator::tcg) {
        const QStringList preferred = QemuMachineCatalog::emulatedCpuPreferences();
        // The first model in emulatedCpuPreferences() that this QEMU lists wins. If it lists none
        // of them, cpuModel keeps the profile's own value, as it does under any accelerator other
        // than TCG.
        const auto named = std::find_if(preferred.cbegin(), preferred.cend(), [&catalog](const QString &model) { return catalog.hasCpuModel(model); });
        if (named != preferred.cend())
            cpuModel = *named;
    }
    // newMachine is set only on this path, so a catalog whose resolved type is missing never
    // proposes a machine.
    catalog.newMachine = VMMachineModel{machineType, cpuModel};
    return catalog;
}

QemuMachineCatalog::Unanswered QemuVirtualMachineFactory::unansweredMachineCatalog() const
{
    return QemuMachineCatalog::unanswered(m_profile.qemuProgram);
}
