// SPDX-License-Identifier: MIT
#pragma once

#include "GuiThreadDiskAllowance.h"

/**
 * For the tests of a file helper itself, which call it from the test body as a worker of the application
 * would: those calls are no findings of GuiThreadDiskCheck. A fixture holds one as its first member. It covers
 * only the body's own level: what runs from an event loop (runFromEventLoop, a wait) counts as ever.
 */
class DirectHelperCalls
{
public:
    DirectHelperCalls() = default;

private:
    const GuiThreadDiskAllowance m_allowance{"the test calls the file helper it tests itself, as a worker would"};
};
