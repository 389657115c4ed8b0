// SPDX-License-Identifier: MIT
#pragma once

/**
 * While one lives, the disk operations of its thread are no findings of
 * GuiThreadDiskCheck, at the event-loop level it was taken at: an event loop
 * run inside its scope (a wait, a dialog's exec()) dispatches other work, a
 * click's, and that work counts again. For the few places that must finish
 * on the GUI thread before it goes on (the library's lock before the window
 * shows, a test's own set-up); each names why in `reason`.
 *
 * It is scoped to a block of plain code: never hold one across a co_await.
 */
class GuiThreadDiskAllowance
{
public:
    explicit GuiThreadDiskAllowance(const char *reason);
    ~GuiThreadDiskAllowance();

    GuiThreadDiskAllowance(const GuiThreadDiskAllowance &) = delete;
    GuiThreadDiskAllowance &operator=(const GuiThreadDiskAllowance &) = delete;

    /// Whether the calling thread holds one at the event-loop level it runs at now.
    static bool isHeld();
    /// The reason of the allowance that holds for the calling thread now, or nullptr when none does.
    static const char *heldReason();

private:
    const char *m_reason;
    int m_loopLevel;
    const GuiThreadDiskAllowance *m_outer;
};
