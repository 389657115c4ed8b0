// SPDX-License-Identifier: MIT
#pragma once

#include "JSONCoding.h"

#include <QString>

/**
 * The machine QEMU gives a VM: a versioned machine type ("virt-10.0", never
 * the alias "virt", which names the newest type of whichever QEMU runs it)
 * and a CPU model ("neoverse-n1", or "host" under KVM). QEMU keeps each
 * versioned type's devices and state stable across its releases, so a VM
 * that keeps its machine can restore a state saved under an older QEMU.
 */
struct VMMachineModel {
    QString machineType;
    QString cpuModel;

    bool operator==(const VMMachineModel &) const = default;
};

void to_json(Json &json, const VMMachineModel &model);
void from_json(const Json &json, VMMachineModel &model);
