// SPDX-License-Identifier: MIT
#include "GuiThreadDiskAllowance.h"

namespace {

thread_local const char *heldReason = nullptr;

} // namespace

GuiThreadDiskAllowance::GuiThreadDiskAllowance(const char *reason)
    : m_reason(reason)
    , m_outerReason(heldReason)
{
    heldReason = m_reason;
}

GuiThreadDiskAllowance::~GuiThreadDiskAllowance() { heldReason = m_outerReason; }

bool GuiThreadDiskAllowance::isHeld() { return heldReason != nullptr; }
