// SPDX-License-Identifier: MIT
#include "LogWaitingBytes.h"

#include <algorithm>
#include <cstring>

LogWaitingBytes::LogWaitingBytes(std::size_t capacity)
    : m_capacity(capacity)
    , m_bytes(new char[capacity])
{
}

bool LogWaitingBytes::add(const char *bytes, std::size_t count)
{
    // Checked before copying, so the bytes are either wholly in the ring or not in it at all.
    if (count > room())
        return false;
    const std::uint64_t end = m_end.load(std::memory_order_relaxed);
    const std::size_t at = std::size_t(end % m_capacity);
    // Copies in at most two pieces around the wrap. With capacity 8, end 14 and 5 bytes, 2 go at 6
    // and 7 and 3 at 0 to 2. The second copy is empty when nothing wraps.
    const std::size_t first = std::min(count, m_capacity - at);
    std::memcpy(m_bytes.get() + at, bytes, first);
    std::memcpy(m_bytes.get(), bytes + first, count - first);
    // Published once copied: a crash handler reading now sees whole bytes only.
    m_end.store(end + count, std::memory_order_release);
    return true;
}

int LogWaitingBytes::waiting(iovec (&pieces)[2]) const
{
    // These acquire loads pair with the release in add(), so every byte counted has already been
    // copied.
    const std::uint64_t start = m_start.load(std::memory_order_acquire);
    const std::uint64_t end = m_end.load(std::memory_order_acquire);
    const std::size_t count = std::size_t(end - start);
    if (count == 0)
        return 0;
    const std::size_t at = std::size_t(start % m_capacity);
    const std::size_t first = std::min(count, m_capacity - at);
    pieces[0] = {m_bytes.get() + at, first};
    if (first == count)
        return 1;
    pieces[1] = {m_bytes.get(), count - first};
    return 2;
}

// Clamped to size(), so the start never passes the end.
void LogWaitingBytes::take(std::size_t count) { m_start.fetch_add(std::min<std::uint64_t>(count, size()), std::memory_order_acq_rel); }
