// SPDX-License-Identifier: MIT
#pragma once

#include "ScriptedVirtualMachine.h"
#include "VirtualMachineFactory.h"
#include "VirtualMachineScript.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>

/**
 * The factory that tests inject in place of QEMU's: it records every
 * configuration it is given and makes ScriptedVirtualMachine objects, each
 * starting with a copy of the factory's script.
 *
 * @code
 * ScriptedVirtualMachineFactory machines;
 * machines.script().enqueue(VirtualMachineScript::Operation::start, ScriptedAnswer::failure(error));
 * VMRuntimeService runtime(..., machines);
 * ...
 * EXPECT_EQ(machines.configurations().size(), 1);
 * machines.lastMachine()->raiseGuestDidStop();
 * @endcode
 */
class ScriptedVirtualMachineFactory final : public VirtualMachineFactory
{
public:
    bool isSupported() const override { return m_supported; }
    void setSupported(bool supported) { m_supported = supported; }

    std::unique_ptr<VirtualMachine> makeVirtualMachine(const VirtualMachineConfiguration &configuration, const QString &logDirectory) override;

    /// What setMachineCatalog() gave, or what the factory of setMachineCatalogSource() asks; until then it fails as a host without QEMU
    /// does, so nothing is recorded or refused for it.
    QemuMachineCatalog machineCatalog() const override;
    QemuMachineCatalog::Unanswered unansweredMachineCatalog() const override;
    /// Set before the machines are asked for it: a worker reads it.
    void setMachineCatalog(std::optional<QemuMachineCatalog> catalog) { m_catalog = std::move(catalog); }
    /// The catalog is asked of `source` (QEMU's own factory over a stand-in program) from now on; set before it is asked.
    void setMachineCatalogSource(std::shared_ptr<const VirtualMachineFactory> source) { m_catalogSource = std::move(source); }
    /// The QEMU version each machine made from now on reports.
    void setQemuVersion(const QString &version) { m_qemuVersion = version; }
    /// A catalog like QEMU 10.0.2's: virt (virt-10.0) and virt-9.2, cortex-a57, neoverse-n1 and max; a new VM gets virt-10.0 and neoverse-n1.
    static QemuMachineCatalog qemu10Catalog();

    /// The script each machine made from now on starts with.
    VirtualMachineScript &script() { return m_script; }
    /// The display socket path each machine made from now on reports.
    void setDisplaySocketPath(const QString &path) { m_displaySocketPath = path; }
    /// Every configuration given, in order.
    const QList<VirtualMachineConfiguration> &configurations() const { return m_configurations; }
    const QStringList &logDirectories() const { return m_logDirectories; }
    /// The machines made so far that still exist, in the order they were made.
    QList<ScriptedVirtualMachine *> machines() const;
    /// The machine made last, while it exists.
    ScriptedVirtualMachine *lastMachine() const;

private:
    bool m_supported = true;
    VirtualMachineScript m_script;
    QList<VirtualMachineConfiguration> m_configurations;
    QStringList m_logDirectories;
    QList<QPointer<ScriptedVirtualMachine>> m_machines;
    QString m_displaySocketPath;
    std::optional<QemuMachineCatalog> m_catalog;
    std::shared_ptr<const VirtualMachineFactory> m_catalogSource;
    QString m_qemuVersion;
};
