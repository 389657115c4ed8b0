// SPDX-License-Identifier: MIT
#pragma once

/**
 * Makes every disk change on the GUI thread a test failure that names the
 * operation and the path (GuiThreadDiskCheck): an ADD_FAILURE of the test
 * that runs, or an abort when none does. Each test main calls it once.
 *
 * The check counts a test's body as it counts main(): an action the body
 * calls is what a click would run. A suite whose bodies still lay out their
 * files through the application's own helpers without saying so runs them
 * under a named allowance of the body's own level (what the test runs from
 * an event loop, its waits and actions started with outcomeFromEventLoop(),
 * counts whatever the suite); countTestBodies() holds a suite to the whole
 * rule, its set-up then taking an allowance where it needs one.
 *
 * Reads (examining, opening for reading, listing) are failures too, in every
 * suite that calls install().
 */
namespace GuiThreadDiskFailure {

void install();

/// Called before install() by the main of a suite whose test bodies count as the application's code does.
void countTestBodies();

/// Keeps reads findings for as long as it lives, whatever a test in between turns off.
class ReadsChecked
{
public:
    ReadsChecked();
    ~ReadsChecked();
    ReadsChecked(const ReadsChecked &) = delete;
    ReadsChecked &operator=(const ReadsChecked &) = delete;

private:
    bool m_wereChecked;
};

} // namespace GuiThreadDiskFailure
