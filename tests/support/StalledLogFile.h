// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

/**
 * A log file on a disk that stops taking writes: a FIFO of one page in its
 * place, whose reader takes nothing until release(). A first line longer
 * than the FIFO holds (stallingLength) leaves whoever writes it waiting, and
 * so every line behind it. release() reads that first line, and lets the
 * writer go on. Should nothing release it (the thread that would is the one
 * waiting), it lets go by itself after `guard` and says so
 * (releasedItself()).
 *
 * @code
 * StalledLogFile stall(applicationLog);
 * logging.log(QString(StalledLogFile::stallingLength, 'x'), category); // the writer now waits
 * ... log beside it ...
 * stall.release();
 * EXPECT_FALSE(stall.releasedItself());
 * @endcode
 */
class StalledLogFile
{
public:
    static constexpr int stallingLength = 16 * 1024;

    explicit StalledLogFile(const QString &path, std::chrono::milliseconds guard = std::chrono::minutes(1))
    {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0) << path.toStdString();
        // Opened for reading first, so that the writer's open goes through and its write is what waits.
        m_fifo = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(m_fifo, 0);
        ::fcntl(m_fifo, F_SETPIPE_SZ, 4096);
        m_reader = std::thread([this, guard] {
            std::unique_lock lock(m_lock);
            if (!m_released.wait_for(lock, guard, [this] { return m_releasing; }))
                m_releasedItself = true;
            lock.unlock();
            readFirstLine();
        });
    }
    ~StalledLogFile()
    {
        release();
        ::close(m_fifo);
    }
    StalledLogFile(const StalledLogFile &) = delete;
    StalledLogFile &operator=(const StalledLogFile &) = delete;

    /// Reads the first line written, and returns once it has it or its writer went away.
    void release()
    {
        {
            const std::lock_guard lock(m_lock);
            m_releasing = true;
        }
        m_released.notify_all();
        if (m_reader.joinable())
            m_reader.join();
    }
    bool releasedItself() const { return m_releasedItself; }
    /// What the writer wrote before it was released, once released.
    const QByteArray &received() const { return m_received; }

private:
    void readFirstLine()
    {
        char buffer[4096];
        for (;;) {
            // No hang-up is reported before a writer came: this waits for its first bytes.
            pollfd readable{m_fifo, POLLIN, 0};
            if (::poll(&readable, 1, -1) < 0)
                continue;
            const ssize_t got = ::read(m_fifo, buffer, sizeof buffer);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (got <= 0)
                return;
            m_received.append(buffer, got);
            if (m_received.endsWith('\n'))
                return;
        }
    }

    int m_fifo = -1;
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_releasing = false;
    bool m_releasedItself = false;
    QByteArray m_received;
    std::thread m_reader;
};
