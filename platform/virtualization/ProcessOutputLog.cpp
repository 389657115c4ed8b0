// SPDX-License-Identifier: MIT
#include "ProcessOutputLog.h"

#include "PlatformError.h"

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr qsizetype chunkSize = 64 * 1024;
/// Room for output that arrives while the reader is busy writing; the kernel may grant less.
constexpr int pipeCapacity = 1024 * 1024;

/**
 * Moves what the pipe holds into the log, at most about `budget` bytes, so a
 * program that never stops writing cannot keep the reader from its stop
 * request. False once the pipe has no writer left (or fails).
 */
bool drain(int pipe, CappedLogFile &log, qint64 budget)
{
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    while (budget > 0) {
        const ssize_t got = ::read(pipe, chunk.data(), size_t(chunk.size()));
        if (got > 0) {
            log.append(chunk.left(got));
            budget -= got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && errno == EAGAIN;
    }
    return true;
}

void readUntilClosedOrStopped(int pipe, int stop, CappedLogFile log)
{
    for (;;) {
        pollfd watched[2] = {{pipe, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[1].revents != 0) {
            drain(pipe, log, pipeCapacity);
            return;
        }
        if (watched[0].revents != 0 && !drain(pipe, log, pipeCapacity))
            return;
    }
}

} // namespace

ProcessOutputLog::ProcessOutputLog(CappedLogFile log)
{
    int output[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw PlatformError::posix(errno, log.path());
    m_readEnd = FileDescriptor(output[0]);
    m_writeEnd = FileDescriptor(output[1]);
    int stop[2] = {-1, -1};
    if (::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0)
        throw PlatformError::posix(errno, log.path());
    m_stopRead = FileDescriptor(stop[0]);
    m_stopWrite = FileDescriptor(stop[1]);
    // Only the reader's end is non-blocking: a program whose output comes faster than it is written waits for room.
    ::fcntl(m_readEnd.get(), F_SETFL, ::fcntl(m_readEnd.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(m_readEnd.get(), F_SETPIPE_SZ, pipeCapacity);
    m_reader = std::thread(readUntilClosedOrStopped, m_readEnd.get(), m_stopRead.get(), std::move(log));
}

ProcessOutputLog::~ProcessOutputLog()
{
    finish();
}

void ProcessOutputLog::finish()
{
    if (!m_reader.joinable())
        return;
    const char stop = 1;
    while (::write(m_stopWrite.get(), &stop, 1) < 0 && errno == EINTR) {
    }
    m_reader.join();
    // A writer that outlives the program (one of its children) gets an error rather than waiting for a reader.
    m_readEnd.reset();
}
