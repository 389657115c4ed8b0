// SPDX-License-Identifier: MIT
#include "LogLineWriter.h"

#include <pthread.h>

#include <cstdlib>

LogLineWriter &LogLineWriter::shared()
{
    // Never destroyed: a line may be logged by the destructor of another static, after this one would have gone.
    static LogLineWriter *const writer = [] {
        auto *made = new LogLineWriter;
        std::atexit([] { shared().flush(); });
        // A fork copies the lines waiting but not the thread that writes them: the parent writes those, the child its own.
        ::pthread_atfork([] { shared().m_lock.lock(); }, [] { shared().m_lock.unlock(); },
                         [] {
                             LogLineWriter &writer = shared();
                             writer.m_pending.clear();
                             writer.m_written = writer.m_handedIn;
                             writer.m_inForkedChild = true;
                             writer.m_lock.unlock();
                         });
        return made;
    }();
    return *writer;
}

LogLineWriter::LogLineWriter()
    : m_thread([this] { run(); })
{
    m_thread.detach();
}

void LogLineWriter::append(Write write, bool waitForIt)
{
    std::unique_lock lock(m_lock);
    if (m_inForkedChild) {
        lock.unlock();
        write();
        return;
    }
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
