// SPDX-License-Identifier: MIT
#include "LogLineWriter.h"

#include "GuiThreadDiskAllowance.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

LogLineWriter &LogLineWriter::shared()
{
    // Never destroyed: a line may be logged by the destructor of another static, after this one would have gone.
    static LogLineWriter *const writer = [] {
        auto *made = new LogLineWriter;
        std::atexit([] { shared().flush(); });
        return made;
    }();
    return *writer;
}

LogLineWriter::LogLineWriter()
    : m_process(::getpid())
    , m_thread([this] { run(); })
{
    m_thread.detach();
}

void LogLineWriter::append(Write write, bool waitForIt)
{
    // A child forked from this process has no writer thread, and its lock may be held by a thread the fork left behind.
    if (::getpid() != m_process) {
        const GuiThreadDiskAllowance allowance("a forked child has no writer thread");
        write();
        return;
    }
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_pending.size() < maximumPending; });
    m_pending.push_back(std::move(write));
    const unsigned long long mine = ++m_handedIn;
    m_changed.notify_all();
    if (waitForIt)
        m_changed.wait(lock, [this, mine] { return m_written >= mine; });
}

void LogLineWriter::flush()
{
    std::unique_lock lock(m_lock);
    const unsigned long long last = m_handedIn;
    m_changed.wait(lock, [this, last] { return m_written >= last; });
}

void LogLineWriter::run()
{
    // Named as itself: a thread inherits the name of the thread that made it, a pool's worker's say.
    ::pthread_setname_np(::pthread_self(), "Log writer");
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_pending.empty(); });
        Write write = std::move(m_pending.front());
        m_pending.pop_front();
        lock.unlock();
        write(); // never throws: LoggingService catches what its write throws
        lock.lock();
        ++m_written;
        m_changed.notify_all();
    }
}
