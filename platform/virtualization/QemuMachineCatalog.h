// SPDX-License-Identifier: MIT
#pragma once

#include "VMMachineModel.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

/**
 * What an installed qemu-system-aarch64 offers: its version, its machine
 * types with their aliases ("virt" is an alias of the newest versioned
 * type, "virt-10.0" on QEMU 10.0) and its CPU models, as it lists them for
 * `-machine help`, `-cpu help` and `--version`.
 *
 * of() runs QEMU for them: it blocks, and is a worker's call. Its answer is
 * kept per program (path, modification time and size), so QEMU runs once
 * until it is replaced.
 *
 * @code
 * const QemuMachineCatalog catalog = QemuMachineCatalog::of(profile.qemuProgram);
 * const QString machineType = catalog.resolvedMachineType(QStringLiteral("virt")); // "virt-10.0"
 * @endcode
 */
struct QemuMachineCatalog {
    /// "10.0.2"; empty when QEMU did not say.
    QString qemuVersion;
    /// Every machine type QEMU names, aliases included.
    QStringList machineTypes;
    /// Each alias and the machine type it stands for.
    QHash<QString, QString> aliases;
    QStringList cpuModels;
    /// The machine a VM that has none recorded is given from now on; empty when this QEMU offers none that fits.
    std::optional<VMMachineModel> newMachine;

    bool hasMachineType(const QString &type) const { return machineTypes.contains(type); }
    bool hasCpuModel(const QString &model) const { return model == QLatin1String("host") || cpuModels.contains(model); }
    /// The versioned type `type` stands for: its alias's target, or itself.
    QString resolvedMachineType(const QString &type) const { return aliases.value(type, type); }

    /**
     * The machine models the CPU of a new VM under TCG is chosen from, best
     * first: named models, whose registers stay the same from one QEMU to
     * the next (what "max" means grows with each release, and a state saved
     * with it may not load into a later one). Neoverse N1 is an ARMv8.2 core
     * with the large-system atomics Windows 11 needs, which the Cortex-A57
     * and A72 lack; Linux and the EFI firmware run on any of them.
     */
    static QStringList emulatedCpuPreferences();

    /// The catalog from QEMU's own listings; newMachine stays empty.
    static QemuMachineCatalog parse(const QString &versionText, const QString &machineHelp, const QString &cpuHelp);

    /**
     * The catalog of the QEMU at `program`, kept from an earlier call while
     * the program is unchanged. Throws VirtualizationError (notSupported)
     * when there is no program there, or when it lists no machine.
     */
    static QemuMachineCatalog of(const QString &program);

    bool operator==(const QemuMachineCatalog &) const = default;
};
