// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"

#include <QString>

#include <optional>

#include <sys/types.h>

/**
 * Starts the log's writer process (DuvuzodOvevavLogWriter), found beside
 * the running program or where the build put it. It reads records from
 * `records` (the read end of the log's pipe) and answers through a pipe of
 * its own. It runs in a process group of its own, so a signal to the
 * application's terminal does not end it before it has written what the
 * application left; it ends once every holder of the pipe's write end has
 * closed it and all is written. posix_spawn starts it without a fork of
 * this process, which may hold any lock of any thread.
 */
class LogWriterProcess
{
public:
    /// The started process, or none with the reason in `whyNot` when there is no program or it cannot start.
    static std::optional<LogWriterProcess> start(int records, QString &whyNot);

    pid_t pid() const { return m_pid; }
    /// The read end of the process's replies (LogWriterReply).
    int replies() const { return m_replies.get(); }

    /// Collects the ended process (call once its replies have ended), and says how it ended.
    QString reap();

    /// Where the program is looked for: beside the running program, then where the build put it.
    static QString program();

private:
    LogWriterProcess(pid_t pid, FileDescriptor replies);

    pid_t m_pid;
    FileDescriptor m_replies;
};
