// SPDX-License-Identifier: MIT
#pragma once

/**
 * While one lives, the disk operations of its thread are no findings of
 * GuiThreadDiskCheck. For the few places that must finish on the GUI thread
 * before it goes on; each names why in `reason`, which a debugger shows.
 */
class GuiThreadDiskAllowance
{
public:
    explicit GuiThreadDiskAllowance(const char *reason);
    ~GuiThreadDiskAllowance();

    GuiThreadDiskAllowance(const GuiThreadDiskAllowance &) = delete;
    GuiThreadDiskAllowance &operator=(const GuiThreadDiskAllowance &) = delete;

    /// Whether the calling thread holds one.
    static bool isHeld();

private:
    const char *m_reason;
    const char *m_outerReason;
};
