// SPDX-License-Identifier: MIT
// Linked into a suite whose test bodies count for GuiThreadDiskCheck as the application's own code does.
#include "GuiThreadDiskFailure.h"

namespace {

[[maybe_unused]] const bool counted = (GuiThreadDiskFailure::countTestBodies(), true);

} // namespace
