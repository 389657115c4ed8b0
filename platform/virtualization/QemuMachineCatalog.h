// SPDX-License-Identifier: MIT
#pragma once

#include "VMMachineModel.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

/**
 * What an installed qemu-system-aarch64 offers: its version, its machine
 * types with their aliases ("virt" is an alias of the newest versioned
 * type, "virt-10.0" on QEMU 10.0) and its CPU models, as it lists them for
 * `-machine help`, `-cpu help` and `--version`.
 *
 * of() runs QEMU for them: it blocks, and is a worker's call. Only a
 * complete answer is kept, per program (path, modification time and size),
 * so QEMU runs once until it is replaced; a listing that failed, did not
 * answer in time or printed nothing readable is told as such and asked
 * again at the next call, since nothing it lacks may be taken for "QEMU
 * does not offer it".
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

    /// How long QEMU may take for its three listings in all: it starts no machine for them.
    static constexpr std::chrono::milliseconds defaultListingLimit = std::chrono::seconds(30);

    /**
     * The catalog of the QEMU at `program`, kept from an earlier call while
     * the program is unchanged. Callers at the same time share one asking:
     * while QEMU is asked, the others wait for its answer, each for at most
     * `limit`, so a QEMU that hangs is run once, not once per caller.
     * Throws VirtualizationError (notSupported) when there is no program
     * there, or when a listing fails, does not end within `limit` (QEMU is
     * then ended), or lists nothing: its words name the listing, the program
     * and what to check, and nothing of that asking is kept.
     */
    static QemuMachineCatalog of(const QString &program, std::chrono::milliseconds limit = defaultListingLimit);

    /// What the user is told of a listing of QEMU that did not answer.
    struct Unanswered {
        /// "QEMU at /usr/bin/qemu-system-aarch64 did not answer when asked for its CPU models"
        QString what;
        /// "Check that QEMU runs (for instance “/usr/bin/qemu-system-aarch64 -cpu help” in a terminal)"
        QString check;

        bool operator==(const Unanswered &) const = default;
    };
    /// The words for the QEMU at `program` while of() waits on it: they name the listing under way, or all three before one runs.
    static Unanswered unanswered(const QString &program);

    bool operator==(const QemuMachineCatalog &) const = default;
};
