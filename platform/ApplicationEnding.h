// SPDX-License-Identifier: MIT
#pragma once

/**
 * Whether the application is ending, so that the long work its workers do
 * (an export, a backup, a clone, the copy of an installer image) stops
 * instead of keeping the process alive after its last window closed. Quitting
 * begins it once, on the GUI thread; the workers look at it between their
 * steps, from any thread. Work that stops fails as cancelled
 * (VirtualMachineError userCancelled, which nobody reports) and removes what
 * it wrote on the way out, as a failure does.
 *
 * @code
 * writer.setProgress([](qint64) { ApplicationEnding::throwIfBegun(); });
 * @endcode
 */
namespace ApplicationEnding {

void begin();
bool hasBegun();
/// Throws VirtualMachineError userCancelled once the application is ending.
void throwIfBegun();
/// The application goes on after all (a window refused to close); also for tests.
void reset();

} // namespace ApplicationEnding
