// SPDX-License-Identifier: MIT
#include "ChildProcess.h"

#include "CappedLogFile.h"
#include "ChildDescriptors.h"
#include "FileDescriptor.h"
#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"
#include "ProcessOutputLog.h"
#include "SignalWaiter.h"
#include "VirtualizationError.h"
#include "WorkerPool.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalBlocker>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

enum Outcome { started, failed, ended };

/// How often the end of the processes a program left behind is looked for.
constexpr auto groupPollInterval = std::chrono::milliseconds(10);
/// How often it is looked for when nobody waits on it, only to let the group's number go.
constexpr auto groupWatchInterval = std::chrono::milliseconds(200);

/**
 * Whether a process that has not ended is left in the process group `group`:
 * one that ended and waits to be reaped (a zombie) counts as ended.
 */
bool groupHasLiveProcess(pid_t group)
{
    if (group <= 0)
        return false;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(proc.filePath(entry) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp ...": the name may hold anything, so the fields are counted from its last parenthesis.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 3 || fields[2].toLongLong() != group)
            continue;
        if (fields[0] != "Z" && fields[0] != "X")
            return true;
    }
    return false;
}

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
        // A program that leaves nothing behind lets its group's number go at once.
        releaseGroupOnceEnded();
        Q_EMIT exited();
    });
    // The hold's keeper stays unreaped while it holds the number: once nothing of the group runs, it goes.
    m_groupWatch.setInterval(groupWatchInterval);
    connect(&m_groupWatch, &QTimer::timeout, this, &ChildProcess::hasGroupLeft);
    m_process.setChildProcessModifier([this] {
        // A helper must not outlive the application that drives it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // It leads a process group of its own, which holds whatever it starts in turn (virtiofsd's sandboxed
        // child): they end with it, even when they have been stopped or have lost their parent.
        ::setpgid(0, 0);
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
    const pid_t group = m_group.group();
    const bool groupLeft = hasGroupLeft();
    if (groupLeft)
        ::kill(-group, SIGKILL);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Killed, the rest of the group ends at once; a process that lost its parent is reaped by another.
    if (groupLeft) {
        const QDeadlineTimer deadline(std::chrono::seconds(5));
        while (groupHasLiveProcess(group) && !deadline.hasExpired())
            std::this_thread::sleep_for(groupPollInterval);
    }
}

namespace {

/// The log a child writes into, checked and opened on a worker, with where this run's output starts in it.
struct OpenedLog {
    std::shared_ptr<CappedLogFile> log;
    qint64 mark = 0;
    quint64 inode = 0;
    std::exception_ptr failure;
};

OpenedLog openLog(QString logFile, qint64 limit, QByteArray header)
{
    OpenedLog opened;
    try {
        GuiThreadDiskCheck::note("append to", logFile);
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
        opened.log = std::make_shared<CappedLogFile>(logFile, limit);
        opened.log->append(header);
        struct stat status {
        };
        if (::lstat(QFile::encodeName(logFile).constData(), &status) == 0) {
            opened.mark = status.st_size;
            opened.inode = status.st_ino;
        }
    } catch (...) {
        opened.failure = std::current_exception();
    }
    return opened;
}

} // namespace

QCoro::Task<> ChildProcess::start(QString program, QStringList arguments, QString logFile, std::chrono::milliseconds timeout)
{
    m_logFile = logFile;
    m_output.reset();
    QPointer<ChildProcess> self(this);
    const QByteArray header = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + commandLineText(program, arguments)
                               + QLatin1Char('\n'))
                                  .toUtf8();
    OpenedLog opened = co_await WorkerPool::runFor(logFile.section(QLatin1Char('/'), 0, -2), &openLog, logFile, m_logLimit, header);
    if (opened.failure)
        std::rethrow_exception(opened.failure);
    if (!self)
        throw VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("%1 could not be started: it was abandoned").arg(QFileInfo(program).fileName()));
    m_logMark = opened.mark;
    m_logInode = opened.inode;
    CappedLogFile capped = std::move(*opened.log);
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

    SignalWaiter waiter;
    waiter.watch(&m_process, &QProcess::started, started);
    waiter.watch(&m_process, &QProcess::errorOccurred, failed, [](QProcess::ProcessError error) { return error == QProcess::FailedToStart; });
    waiter.watchDestruction(this, failed);
    m_process.start(program, arguments);
    // Held before the event loop can reap the program, while its number is surely its own.
    m_group = ProcessGroupHold::join(pid_t(m_process.processId()));
    // The program has its copies now (or never will): the log ends when they are closed.
    m_output->closeWriteEnd();
    const auto outcome = co_await waiter.wait(timeout);
    if (!self || outcome != started) {
        // A program that could not start leaves no group; one that is slow to start is ended with its group later.
        if (self)
            releaseGroupOnceEnded();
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
    if (isRunning()) {
        signalGroup(SIGTERM);
        m_process.terminate();
        co_await waitForExit(grace);
        if (!self)
            co_return true;
    }
    // What is still there now is made to end; a stopped process keeps SIGTERM for later, but SIGKILL reaches it.
    co_return co_await killGroup(grace);
}

QCoro::Task<bool> ChildProcess::killGroup(std::chrono::milliseconds timeout)
{
    QPointer<ChildProcess> self(this);
    kill();
    const bool exited = co_await waitForExit(timeout);
    if (!self)
        co_return exited;
    co_return co_await groupEnded(timeout) && exited;
}

QCoro::Task<bool> ChildProcess::groupEnded(std::chrono::milliseconds timeout)
{
    // Destroyed meanwhile, the object has killed what was left and waited for it.
    QPointer<ChildProcess> self(this);
    const QDeadlineTimer deadline(timeout);
    while (self && self->hasGroupLeft()) {
        if (deadline.hasExpired())
            co_return false;
        co_await QCoro::sleepFor(groupPollInterval);
    }
    co_return true;
}

void ChildProcess::kill()
{
    signalGroup(SIGKILL);
    if (isRunning())
        m_process.kill();
}

void ChildProcess::signalGroup(int signal)
{
    if (hasGroupLeft())
        ::kill(-m_group.group(), signal);
}

bool ChildProcess::hasGroupLeft()
{
    // While it is held, every process in the group of its number is one the program made or one of theirs.
    if (groupHasLiveProcess(m_group.group()))
        return true;
    // Once the program has been reaped and nothing of its group runs, nothing can join the group any more: its number
    // is let go, to lead another group one day, and never signalled again.
    if (!isRunning()) {
        m_group.release();
        m_groupWatch.stop();
    }
    return false;
}

void ChildProcess::releaseGroupOnceEnded()
{
    if (hasGroupLeft() && !isRunning())
        m_groupWatch.start();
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
