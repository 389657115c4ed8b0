// SPDX-License-Identifier: MIT
#include "VMSavedState.h"

// Writes all five fields; the key names must match those from_json reads.
void to_json(Json &json, const VMSavedState &state)
{
    JSONObjectWriter writer;
    writer.set("relativePath", state.relativePath);
    writer.set("createdAt", state.createdAt);
    writer.set("fileSizeBytes", state.fileSizeBytes);
    writer.set("machineModel", state.machineModel);
    writer.set("qemuVersion", state.qemuVersion);
    json = writer.take();
}

void from_json(const Json &json, VMSavedState &state)
{
    const JSONObjectReader reader(json);
    // Only the path and creation time are required, so states saved before size, QEMU version or
    // machine were recorded still decode, with those fields left empty.
    state.relativePath = reader.required<QString>("relativePath");
    state.createdAt = reader.required<QDateTime>("createdAt");
    state.fileSizeBytes = reader.optional<quint64>("fileSizeBytes");
    state.machineModel = reader.optional<VMMachineModel>("machineModel");
    state.qemuVersion = reader.optional<QString>("qemuVersion");
}
