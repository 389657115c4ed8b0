// SPDX-License-Identifier: MIT
#pragma once

#include "CappedLogFile.h"
#include "FileDescriptor.h"
#include "PipeLogReader.h"

#include <optional>

/**
 * A pipe for a helper program's output, read on a thread of its own into a
 * CappedLogFile: a program that writes without end (a server spinning on an
 * error) fills neither the disk nor memory, and a busy GUI thread never holds
 * it up. The program gets writeEnd() as its output; the reader runs until
 * every writer has closed the pipe, or until finish(), which first writes out
 * what the pipe still holds.
 *
 * @code
 * ProcessOutputLog output(CappedLogFile(path, limit));
 * // in the child: dup2(output.writeEnd(), STDOUT_FILENO); ...
 * output.closeWriteEnd(); // once the child has its copy
 * @endcode
 */
class ProcessOutputLog
{
public:
    /// Throws PlatformError when no pipe can be made.
    explicit ProcessOutputLog(CappedLogFile log);
    /// finish()
    ~ProcessOutputLog();
    ProcessOutputLog(const ProcessOutputLog &) = delete;
    ProcessOutputLog &operator=(const ProcessOutputLog &) = delete;

    /// The descriptor the program writes to (closed on exec unless duplicated), -1 once closed.
    int writeEnd() const { return m_writeEnd.get(); }
    /// Closes this process's copy of the writing end, so that the reader sees the end when the program's copies close.
    void closeWriteEnd() { m_writeEnd.reset(); }
    /// Writes out what the pipe holds now and stops reading; the program's output from then on is lost.
    void finish();

private:
    FileDescriptor m_readEnd;
    FileDescriptor m_writeEnd;
    /// Goes before the read end it reads.
    std::optional<PipeLogReader> m_reader;
};
