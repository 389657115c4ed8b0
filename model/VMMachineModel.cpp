// SPDX-License-Identifier: MIT
#include "VMMachineModel.h"

void to_json(Json &json, const VMMachineModel &model)
{
    // Writes both fields; from_json reads both back as required keys, so renaming a key means
    // changing both functions.
    JSONObjectWriter writer;
    writer.set("cpuModel", model.cpuModel);
    writer.set("machineType", model.machineType);
    json = writer.take();
}

void from_json(const Json &json, VMMachineModel &model)
{
    const JSONObjectReader reader(json);
    model.cpuModel = reader.required<QString>("cpuModel");
    model.machineType = reader.required<QString>("machineType");
}
