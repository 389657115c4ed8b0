// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sys/eventfd.h>

#include <gtest/gtest.h>

/**
 * Standard output, standard error or both (as `2>&1 | less`) on a terminal
 * paused with Ctrl+S or a pipe nobody reads: for as long as it lives, the
 * descriptors are one pipe, filled to the brim before anything else is
 * written, whose reader takes nothing until release(). A write to them then
 * waits, as on the terminal, until release(); from then on the reader takes
 * everything that comes. Should nothing release it (the thread that would is
 * the one waiting), it lets go by itself after `guard` and says so
 * (releasedItself()).
 *
 * end() puts the descriptors back and answers what was written to them
 * (after the filling), once every writer has let go of the pipe. Check
 * expectations after it: gtest prints its failures on standard output. A
 * process started meanwhile keeps the pipe for its life: start the log's
 * writer before (a line logged and flushed does).
 *
 * @code
 * StalledStandardStream stall({STDOUT_FILENO});
 * runFromEventLoop([&] { logging.log(...); });   // must return
 * stall.release();
 * const QByteArray printed = stall.end();
 * EXPECT_FALSE(stall.releasedItself());
 * @endcode
 */
class StalledStandardStream
{
public:
    explicit StalledStandardStream(std::initializer_list<int> descriptors, std::chrono::milliseconds guard = std::chrono::minutes(1))
        : m_descriptors(descriptors)
        , m_guard(guard)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        m_read = ends[0];
        // One page: filled at once.
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        // Filled through the pipe's own description, made non-blocking for that only: a write to the descriptors then
        // waits, as it does on a terminal that stopped.
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const QByteArray filling(4096, '\n');
        for (ssize_t written = 0; (written = ::write(ends[1], filling.constData(), size_t(filling.size()))) > 0;)
            m_filled += written;
        ::fcntl(ends[1], F_SETFL, 0);
        for (const int descriptor : m_descriptors) {
            m_saved.push_back(::fcntl(descriptor, F_DUPFD_CLOEXEC, 3));
            ::dup2(ends[1], descriptor);
        }
        ::close(ends[1]);
        m_ending = ::eventfd(0, EFD_CLOEXEC);
        m_reader = std::thread([this] {
            {
                std::unique_lock lock(m_lock);
                if (!m_released.wait_for(lock, m_guard, [this] { return m_releasing; }))
                    m_releasedItself = true;
            }
            readToTheEnd();
        });
    }
    ~StalledStandardStream() { end(); }
    StalledStandardStream(const StalledStandardStream &) = delete;
    StalledStandardStream &operator=(const StalledStandardStream &) = delete;

    /// From now on, everything written is read.
    void release()
    {
        {
            const std::lock_guard lock(m_lock);
            m_releasing = true;
        }
        m_released.notify_all();
    }

    bool releasedItself() const { return m_releasedItself; }

    /// Puts the descriptors back, and answers what was written to them once no writer holds the pipe any more.
    QByteArray end()
    {
        if (m_reader.joinable()) {
            release();
            for (std::size_t index = 0; index < m_descriptors.size(); ++index) {
                ::dup2(m_saved[index], m_descriptors[index]);
                ::close(m_saved[index]);
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t told = ::write(m_ending, &one, sizeof one);
            m_reader.join();
            ::close(m_read);
            ::close(m_ending);
            m_received.remove(0, qMin(m_filled, m_received.size()));
        }
        return m_received;
    }

private:
    /// Reads until every writer has let go once end() put the descriptors back (a write under way then ends first).
    void readToTheEnd()
    {
        char buffer[65536];
        bool ending = false;
        for (;;) {
            pollfd watched[2] = {{m_read, POLLIN, 0}, {ending ? -1 : m_ending, POLLIN, 0}};
            const int ready = ::poll(watched, 2, ending ? int(m_guard.count()) : -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return; // a writer that never lets go: the test says what it got
            if (watched[1].revents) {
                ending = true;
                continue;
            }
            const ssize_t got = ::read(m_read, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            m_received.append(buffer, got);
        }
    }

    const std::vector<int> m_descriptors;
    const std::chrono::milliseconds m_guard;
    std::vector<int> m_saved;
    int m_read = -1;
    int m_ending = -1;
    qsizetype m_filled = 0;
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_releasing = false;
    bool m_releasedItself = false;
    QByteArray m_received;
    std::thread m_reader;
};
