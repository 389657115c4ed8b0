// SPDX-License-Identifier: MIT
#pragma once

#include <sys/uio.h>

#include <cstddef>

namespace WrittenPieces {

/**
 * Moves `pieces` and `count` past the first `written` bytes that a writev()
 * took, so that the next writev() starts where this one stopped. Touches
 * only the pieces themselves: safe in a signal handler.
 */
inline void pass(iovec *&pieces, int &count, std::size_t written)
{
    while (count > 0 && written >= pieces->iov_len) {
        written -= pieces->iov_len;
        ++pieces;
        --count;
    }
    if (count > 0) {
        pieces->iov_base = static_cast<char *>(pieces->iov_base) + written;
        pieces->iov_len -= written;
    }
}

} // namespace WrittenPieces
