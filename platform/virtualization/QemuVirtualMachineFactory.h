// SPDX-License-Identifier: MIT
#pragma once

#include "HostProfile.h"
#include "VirtualMachineFactory.h"

#include <atomic>
#include <chrono>

/// Makes QemuVirtualMachine objects for one host profile.
class QemuVirtualMachineFactory final : public VirtualMachineFactory
{
public:
    explicit QemuVirtualMachineFactory(HostProfile profile = HostProfile::detect());

    /// Always true: where no accelerator is usable, QEMU emulates the CPU. A missing QEMU is reported by start().
    bool isSupported() const override;
    std::unique_ptr<VirtualMachine> makeVirtualMachine(const VirtualMachineConfiguration &configuration, const QString &logDirectory) override;
    /// The profile's QEMU's catalog; a new VM gets its "virt" as the versioned type, and under TCG a named CPU model, under KVM the host's.
    QemuMachineCatalog machineCatalog() const override;
    QemuMachineCatalog::Unanswered unansweredMachineCatalog() const override;

    const HostProfile &profile() const { return m_profile; }
    /// How long QEMU may take to list what it offers (QemuMachineCatalog::of()); tests shorten it.
    void setListingLimit(std::chrono::milliseconds limit) { m_listingLimit = limit; }

private:
    HostProfile m_profile;
    std::atomic<std::chrono::milliseconds> m_listingLimit = QemuMachineCatalog::defaultListingLimit;
};
