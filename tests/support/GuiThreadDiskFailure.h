// SPDX-License-Identifier: MIT
#pragma once

/**
 * Makes every disk change on the GUI thread a test failure that names the
 * operation and the path (GuiThreadDiskCheck): an ADD_FAILURE of the test
 * that runs, or an abort when none does. Each test main calls it once.
 * While a ReadsChecked lives, reads are failures too.
 */
namespace GuiThreadDiskFailure {

void install();

/// Makes reads findings for as long as it lives; for the fixtures of the code whose reads all run on workers.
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
