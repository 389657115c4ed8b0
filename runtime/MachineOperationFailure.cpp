// SPDX-License-Identifier: MIT
#include "MachineOperationFailure.h"

// Keeps the machine's sentence for the user and its code for deciding about a saved state.
MachineOperationFailure::MachineOperationFailure(Case errorCase, const VirtualizationError &error)
    : VirtualMachineError(errorCase, error.localizedDescription())
    , m_machineCode(error.code())
{
}
