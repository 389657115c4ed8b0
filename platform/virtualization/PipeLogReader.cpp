// SPDX-License-Identifier: MIT
#include "PipeLogReader.h"

#include "PlatformError.h"

#include <QByteArray>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr qsizetype chunkSize = 64 * 1024;

/**
 * Moves what the pipe holds into the log, at most about `budget` bytes, so a
 * writer that never stops cannot keep the reader from its stop request.
 * False once the pipe has no writer left (or fails).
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
            drain(pipe, log, PipeLogReader::pipeCapacity);
            return;
        }
        // Linux reports no hang-up on a named pipe that has not had a writer yet, so this waits for the first one.
        if (watched[0].revents != 0 && !drain(pipe, log, PipeLogReader::pipeCapacity))
            return;
    }
}

} // namespace

PipeLogReader::PipeLogReader(int pipe, CappedLogFile log)
{
    int stop[2] = {-1, -1};
    if (::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0)
        throw PlatformError::posix(errno, log.path());
    m_stopRead = FileDescriptor(stop[0]);
    m_stopWrite = FileDescriptor(stop[1]);
    ::fcntl(pipe, F_SETPIPE_SZ, pipeCapacity);
    m_reader = std::thread(readUntilClosedOrStopped, pipe, m_stopRead.get(), std::move(log));
}

PipeLogReader::~PipeLogReader()
{
    finish();
}

void PipeLogReader::finish()
{
    if (!m_reader.joinable())
        return;
    const char stop = 1;
    while (::write(m_stopWrite.get(), &stop, 1) < 0 && errno == EINTR) {
    }
    m_reader.join();
}
