// SPDX-License-Identifier: MIT
#pragma once

#include <malloc.h>

#include <cstddef>

/**
 * The heap the process uses now, small blocks and large ones: what a test
 * samples while a walk runs (from a hook the walk calls, never from a
 * timer) to show that a folder's width costs it no memory. Under the
 * sanitizers' allocator it reads 0, and such a test shows nothing.
 */
inline size_t heapInUse()
{
    const struct mallinfo2 figures = ::mallinfo2();
    return figures.uordblks + figures.hblkhd;
}
