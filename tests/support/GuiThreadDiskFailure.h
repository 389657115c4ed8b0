// SPDX-License-Identifier: MIT
#pragma once

/**
 * Makes every disk operation on the GUI thread, reads included, a test failure that names the
 * operation and the path (GuiThreadDiskCheck): an ADD_FAILURE of the test
 * that runs, or an abort when none does. Each test main calls it once.
 */
namespace GuiThreadDiskFailure {

void install();

} // namespace GuiThreadDiskFailure
