// SPDX-License-Identifier: MIT
#include "ProcessOutputLog.h"

#include "PlatformError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

ProcessOutputLog::ProcessOutputLog(CappedLogFile log)
{
    int output[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw PlatformError::posix(errno, log.path());
    m_readEnd = FileDescriptor(output[0]);
    m_writeEnd = FileDescriptor(output[1]);
    // Only the reader's end is non-blocking: a program whose output comes faster than it is written waits for room.
    ::fcntl(m_readEnd.get(), F_SETFL, ::fcntl(m_readEnd.get(), F_GETFL) | O_NONBLOCK);
    m_reader.emplace(m_readEnd.get(), std::move(log));
}

ProcessOutputLog::~ProcessOutputLog()
{
    finish();
}

void ProcessOutputLog::finish()
{
    if (!m_reader)
        return;
    m_reader.reset();
    // A writer that outlives the program (one of its children) gets an error rather than waiting for a reader.
    m_readEnd.reset();
}
