// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/uio.h>

/**
 * The log's bytes that the kernel could not take yet, in a ring of fixed
 * size made once: memory stays bounded however far the disk falls behind.
 * One thread at a time adds or takes (the caller's lock); waiting() reads
 * without a lock and allocates nothing, so a crash handler can hand the
 * bytes to write(2) as they stand.
 */
class LogWaitingBytes
{
public:
    explicit LogWaitingBytes(std::size_t capacity);

    std::size_t capacity() const { return m_capacity; }
    std::size_t size() const { return std::size_t(m_end.load(std::memory_order_acquire) - m_start.load(std::memory_order_acquire)); }
    std::size_t room() const { return m_capacity - size(); }
    bool isEmpty() const { return size() == 0; }

    /// Adds `bytes` behind the others; false, and nothing added, when they do not fit.
    bool add(const char *bytes, std::size_t count);

    /// The waiting bytes as at most two pieces, in order; answers how many pieces. Async-signal-safe.
    int waiting(iovec (&pieces)[2]) const;

    /// Forgets the first `count` waiting bytes, once written.
    void take(std::size_t count);

    /// How many bytes were ever added, and taken: a byte added as the n-th is gone once takenSoFar() reaches n.
    std::uint64_t addedSoFar() const { return m_end.load(std::memory_order_acquire); }
    std::uint64_t takenSoFar() const { return m_start.load(std::memory_order_acquire); }

private:
    const std::size_t m_capacity;
    const std::unique_ptr<char[]> m_bytes;
    std::atomic<std::uint64_t> m_start{0};
    std::atomic<std::uint64_t> m_end{0};
};
