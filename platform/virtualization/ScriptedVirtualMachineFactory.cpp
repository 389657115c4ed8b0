// SPDX-License-Identifier: MIT
#include "ScriptedVirtualMachineFactory.h"

#include "VirtualizationError.h"

// The factory's script is copied as it stands now: answers enqueued later reach only machines made
// later, and one machine using up its answers leaves the others' scripts unchanged.
std::unique_ptr<VirtualMachine> ScriptedVirtualMachineFactory::makeVirtualMachine(const VirtualMachineConfiguration &configuration, const QString &logDirectory)
{
    m_configurations << configuration;
    m_logDirectories << logDirectory;
    auto machine = std::make_unique<ScriptedVirtualMachine>(configuration, m_script);
    machine->setDisplaySocketPath(m_displaySocketPath);
    machine->setQemuVersion(m_qemuVersion);
    // A QPointer, so a machine the caller has destroyed reads null here instead of dangling.
    m_machines << machine.get();
    return machine;
}

QList<ScriptedVirtualMachine *> ScriptedVirtualMachineFactory::machines() const
{
    QList<ScriptedVirtualMachine *> alive;
    for (const QPointer<ScriptedVirtualMachine> &machine : m_machines) {
        if (machine)
            alive << machine.data();
    }
    return alive;
}

ScriptedVirtualMachine *ScriptedVirtualMachineFactory::lastMachine() const
{
    // Null both before any machine is made and once the last one is destroyed; an earlier machine
    // still alive is not returned instead.
    return m_machines.isEmpty() ? nullptr : m_machines.last().data();
}

QemuMachineCatalog ScriptedVirtualMachineFactory::machineCatalog() const
{
    // A source, once set, overrides any catalog given by setMachineCatalog().
    if (m_catalogSource)
        return m_catalogSource->machineCatalog();
    if (!m_catalog)
        throw VirtualizationError(VirtualizationError::Code::notSupported, QStringLiteral("QEMU is not installed."));
    return *m_catalog;
}

QemuMachineCatalog::Unanswered ScriptedVirtualMachineFactory::unansweredMachineCatalog() const
{
    // Without a source, an unanswered catalog for qemu-system-aarch64 is returned.
    return m_catalogSource ? m_catalogSource->unansweredMachineCatalog() : QemuMachineCatalog::unanswered(QStringLiteral("qemu-system-aarch64"));
}

QemuMachineCatalog ScriptedVirtualMachineFactory::qemu10Catalog()
{
    QemuMachineCatalog catalog;
    catalog.qemuVersion = QStringLiteral("10.0.2");
    catalog.machineTypes = {QStringLiteral("virt"), QStringLiteral("virt-10.0"), QStringLiteral("virt-9.2")};
    // virt is listed as its own type and also aliased to virt-10.0.
    catalog.aliases.insert(QStringLiteral("virt"), QStringLiteral("virt-10.0"));
    catalog.cpuModels = {QStringLiteral("cortex-a57"), QStringLiteral("max"), QStringLiteral("neoverse-n1")};
    catalog.newMachine = VMMachineModel{QStringLiteral("virt-10.0"), QStringLiteral("neoverse-n1")};
    return catalog;
}
