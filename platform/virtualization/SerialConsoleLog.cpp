// SPDX-License-Identifier: MIT
#include "SerialConsoleLog.h"

#include "CappedLogFile.h"
#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// mkfifo() fails with EEXIST when something already exists at `pipePath`, so the pipe is always
// newly made.
SerialConsoleLog::SerialConsoleLog(const QString &pipePath, QString logPath, qint64 limit)
    : m_pipePath(pipePath)
{
    GuiThreadDiskCheck::note("create the pipe", pipePath);
    const QByteArray path = QFile::encodeName(pipePath);
    if (::mkfifo(path.constData(), 0600) != 0)
        throw PlatformError::posix(errno, pipePath);
    // Open before QEMU is started: a writer then finds a reader and never blocks in its open.
    m_pipe = FileDescriptor(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // The pipe exists from here on, so whichever step fails below, it is unlinked before the error
    // is passed on.
    try {
        if (!m_pipe.isValid())
            throw PlatformError::posix(errno, pipePath);
        // The reader is given the raw descriptor; m_pipe still owns it and outlives the reader.
        m_reader.emplace(m_pipe.get(), CappedLogFile(std::move(logPath), limit));
    } catch (...) {
        ::unlink(path.constData());
        throw;
    }
}

SerialConsoleLog::~SerialConsoleLog()
{
    // The reader is reset first, while m_pipe is still open, so it can write out what remains
    // before the pipe is removed.
    m_reader.reset();
    GuiThreadDiskCheck::note("remove", m_pipePath);
    ::unlink(QFile::encodeName(m_pipePath).constData());
}
