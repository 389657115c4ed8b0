// SPDX-License-Identifier: MIT
#include "ApplicationEnding.h"

#include "VirtualMachineError.h"

#include <atomic>

namespace ApplicationEnding {

namespace {

    // Atomic because begin() and reset() write it on one thread while workers read it on theirs.
    std::atomic_bool ending {false};

} // namespace

void begin()
{
    ending = true;
}

bool hasBegun()
{
    return ending.load();
}

void throwIfBegun()
{
    // Read at each call, so work stops at its next check rather than at once.
    if (ending.load())
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
}

void reset()
{
    ending = false;
}

} // namespace ApplicationEnding
