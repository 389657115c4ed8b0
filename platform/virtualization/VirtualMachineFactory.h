// SPDX-License-Identifier: MIT
#pragma once

#include "QemuMachineCatalog.h"
#include "VirtualMachine.h"
#include "VirtualMachineConfiguration.h"

#include <QString>

#include <memory>

/**
 * Makes virtual machines of one backend. The runtime injects
 * QemuVirtualMachineFactory; tests inject ScriptedVirtualMachineFactory.
 */
class VirtualMachineFactory
{
public:
    virtual ~VirtualMachineFactory() = default;

    /// Whether this host can run virtual machines at all.
    virtual bool isSupported() const = 0;

    /**
     * A stopped machine made from `configuration`, which should have passed
     * validate(). What the machine's helpers print goes into files in
     * `logDirectory` (a bundle's Logs folder).
     */
    virtual std::unique_ptr<VirtualMachine> makeVirtualMachine(const VirtualMachineConfiguration &configuration, const QString &logDirectory) = 0;

    /**
     * What the installed QEMU offers, with the machine a VM that has none
     * recorded gets from now on. QEMU is run until it has answered in full:
     * a worker's call, safe on any thread. Throws VirtualizationError when
     * it cannot be told (no QEMU, or a listing that did not answer).
     */
    virtual QemuMachineCatalog machineCatalog() const = 0;
    /// The words for a machineCatalog() that has not returned: which QEMU does not answer, for which listing, and what to check.
    virtual QemuMachineCatalog::Unanswered unansweredMachineCatalog() const = 0;
};
