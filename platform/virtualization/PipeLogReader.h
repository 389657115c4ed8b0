// SPDX-License-Identifier: MIT
#pragma once

#include "CappedLogFile.h"
#include "FileDescriptor.h"

#include <thread>

/**
 * Reads a pipe into a CappedLogFile on a thread of its own, until every
 * writer has closed the pipe or finish() is called; finish() first writes
 * out what the pipe still holds. Whatever a helper or a guest writes without
 * end fills neither the disk nor memory, and a busy GUI thread never holds
 * the writer up. The pipe's read end, non-blocking, stays the caller's and
 * must outlive this reader.
 */
class PipeLogReader
{
public:
    /// Starts reading `pipe`; throws PlatformError (naming the log) when no pipe can be made to stop it.
    PipeLogReader(int pipe, CappedLogFile log);
    /// finish()
    ~PipeLogReader();
    PipeLogReader(const PipeLogReader &) = delete;
    PipeLogReader &operator=(const PipeLogReader &) = delete;

    /// Room asked for in the pipe for output that arrives while the reader writes; the kernel may grant less.
    static constexpr int pipeCapacity = 1024 * 1024;

    /// Writes out what the pipe holds now and stops reading.
    void finish();

private:
    FileDescriptor m_stopRead;
    FileDescriptor m_stopWrite;
    std::thread m_reader;
};
