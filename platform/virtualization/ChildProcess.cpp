// SPDX-License-Identifier: MIT
#include "ChildProcess.h"

#include "CappedLogFile.h"
#include "ChildDescriptors.h"
#include "FileDescriptor.h"
#include "PlatformError.h"
#include "ProcessOutputLog.h"
#include "SignalWaiter.h"
#include "VirtualizationError.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalBlocker>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

namespace {

enum Outcome { started, failed, ended };

QString quotedForShell(const QString &argument)
{
    static const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=:,@+%");
    const bool needsQuotes = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), [](QChar c) { return !plain.contains(c); });
    if (!needsQuotes)
        return argument;
    QString quoted = argument;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

ChildProcess::ChildProcess(QObject *parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::finished, this, [this] {
        finishLog();
        Q_EMIT exited();
    });
    m_process.setChildProcessModifier([this] {
        // A helper must not outlive the application that drives it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Its output goes to the pipe that is read into its capped log.
        if (m_output && m_output->writeEnd() >= 0) {
            ::dup2(m_output->writeEnd(), STDOUT_FILENO);
            ::dup2(m_output->writeEnd(), STDERR_FILENO);
        }
        // Runs in the child only: the parent's descriptors stay closed on any other exec.
        ChildDescriptors::keepOnly(m_inheritedDescriptors);
    });
}

ChildProcess::~ChildProcess()
{
    const QSignalBlocker blocker(m_process);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QCoro::Task<> ChildProcess::start(QString program, QStringList arguments, QString logFile, std::chrono::milliseconds timeout)
{
    m_logFile = logFile;
    // A log in a bundle from elsewhere may be a link: it is refused, never written through.
    {
        const FileDescriptor log(::open(QFile::encodeName(logFile).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
        struct stat status {
        };
        if (!log.isValid() || ::fstat(log.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            const int error = log.isValid() ? EINVAL : errno;
            throw VirtualizationError(VirtualizationError::Code::internalError,
                                      QStringLiteral("The log file %1 cannot be written: %2").arg(logFile, QString::fromLocal8Bit(std::strerror(error))));
        }
    }
    m_output.reset();
    CappedLogFile capped(logFile, m_logLimit);
    const QString header = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
                           + commandLineText(program, arguments) + QLatin1Char('\n');
    capped.append(header.toUtf8());
    struct stat status {
    };
    if (::lstat(QFile::encodeName(logFile).constData(), &status) == 0) {
        m_logMark = status.st_size;
        m_logInode = status.st_ino;
    }
    try {
        m_output = std::make_unique<ProcessOutputLog>(std::move(capped));
    } catch (const PlatformError &error) {
        throw VirtualizationError(VirtualizationError::Code::internalError,
                                  QStringLiteral("The output of %1 cannot be logged: %2").arg(QFileInfo(program).fileName(), error.description()));
    }

    // The child's output is its end of the pipe, put in place of these by the child process modifier.
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());

    QPointer<ChildProcess> self(this);
    SignalWaiter waiter;
    waiter.watch(&m_process, &QProcess::started, started);
    waiter.watch(&m_process, &QProcess::errorOccurred, failed, [](QProcess::ProcessError error) { return error == QProcess::FailedToStart; });
    waiter.watchDestruction(this, failed);
    m_process.start(program, arguments);
    // The program has its copies now (or never will): the log ends when they are closed.
    m_output->closeWriteEnd();
    const auto outcome = co_await waiter.wait(timeout);
    if (!self || outcome != started) {
        const QString reason = self ? m_process.errorString() : QStringLiteral("it was abandoned");
        throw VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("%1 could not be started: %2").arg(QFileInfo(program).fileName(), reason));
    }
}

bool ChildProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

qint64 ChildProcess::processId() const
{
    return m_process.processId();
}

bool ChildProcess::hasEnded() const
{
    if (!isRunning())
        return true;
    const auto pid = pid_t(m_process.processId());
    if (pid <= 0)
        return false;
    // WNOWAIT only looks: the child stays for QProcess to reap and report.
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == pid;
}

QCoro::Task<bool> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (!isRunning())
        co_return true;
    QPointer<ChildProcess> self(this);
    SignalWaiter waiter;
    waiter.watch(this, &ChildProcess::exited, ended);
    waiter.watchDestruction(this, ended);
    co_await waiter.wait(timeout);
    co_return !self || !self->isRunning();
}

QCoro::Task<bool> ChildProcess::terminate(std::chrono::milliseconds grace)
{
    QPointer<ChildProcess> self(this);
    if (!isRunning())
        co_return true;
    m_process.terminate();
    if (co_await waitForExit(grace))
        co_return true;
    if (!self)
        co_return true;
    m_process.kill();
    co_return co_await waitForExit(grace);
}

void ChildProcess::kill()
{
    if (isRunning())
        m_process.kill();
}

void ChildProcess::finishLog() const
{
    if (m_output && hasEnded())
        m_output->finish();
}

QString ChildProcess::logTail(qsizetype maximumBytes) const
{
    finishLog();
    if (m_logFile.isEmpty())
        return {};
    const FileDescriptor opened(::open(QFile::encodeName(m_logFile).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {
    };
    QFile log;
    if (!opened.isValid() || ::fstat(opened.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || !log.open(opened.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    const bool sameFile = status.st_ino == m_logInode;
    const qint64 mark = sameFile ? m_logMark : 0;
    const qint64 start = std::max(mark, log.size() - maximumBytes);
    if (!log.seek(start))
        return {};
    QByteArray tail = log.readAll();
    if (start > mark) {
        const qsizetype newline = tail.indexOf('\n');
        tail = newline >= 0 ? tail.mid(newline + 1) : QByteArray();
    }
    return QString::fromUtf8(tail).trimmed();
}

QString ChildProcess::exitDescription() const
{
    if (m_process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("killed by a signal");
    return QStringLiteral("exit status %1").arg(m_process.exitCode());
}

QString ChildProcess::commandLineText(const QString &program, const QStringList &arguments)
{
    QStringList words{quotedForShell(program)};
    for (const QString &argument : arguments)
        words << quotedForShell(argument);
    return words.join(QLatin1Char(' '));
}
