// SPDX-License-Identifier: MIT
#pragma once

#include "VirtualMachineError.h"
#include "VirtualizationError.h"

/**
 * An operation that the machine itself failed, as the user is told it,
 * together with the machine's own code: what becomes of a saved state after
 * a failed restore depends on what the machine found.
 */
class MachineOperationFailure final : public VirtualMachineError
{
public:
    MachineOperationFailure(Case errorCase, const VirtualizationError &error);

    VirtualizationError::Code machineCode() const { return m_machineCode; }

private:
    VirtualizationError::Code m_machineCode;
};
