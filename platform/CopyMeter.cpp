// SPDX-License-Identifier: MIT
#include "CopyMeter.h"

namespace {

// The meter that counts on this thread. Each constructor saves the previous one and each
// destructor restores it, so meters must end in reverse order of creation.
thread_local std::atomic<quint64> *current = nullptr;

} // namespace

CopyMeter::CopyMeter(std::atomic<quint64> &counted)
    : m_counted(&counted)
    , m_outer(current)
{
    current = m_counted;
}

CopyMeter::~CopyMeter()
{
    current = m_outer;
}

void CopyMeter::add(quint64 bytes)
{
    if (current)
        current->fetch_add(bytes, std::memory_order_relaxed);
}

bool CopyMeter::isCounting()
{
    return current != nullptr;
}
