// SPDX-License-Identifier: MIT
#include "LogWriterProcess.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <sys/wait.h>

extern char **environ;

namespace {

constexpr const char programName[] = "DuvuzodOvevavLogWriter";

} // namespace

LogWriterProcess::LogWriterProcess(pid_t pid, FileDescriptor replies)
    : m_pid(pid)
    , m_replies(std::move(replies))
{
}

// Prefers the program beside this executable, found through /proc/self/exe. readlink() does not
// end the path with a NUL, so its length is used and one byte of the buffer is held back.
// Otherwise it falls back on the path given at build time, if one was given, or answers empty.
QString LogWriterProcess::program()
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        QByteArray beside(self, length);
        beside = beside.left(beside.lastIndexOf('/') + 1) + programName;
        if (::access(beside.constData(), X_OK) == 0)
            return QFile::decodeName(beside);
    }
#ifdef ZOVOZU_LOG_WRITER_PROGRAM
    return QStringLiteral(ZOVOZU_LOG_WRITER_PROGRAM);
#else
    return {};
#endif
}

std::optional<LogWriterProcess> LogWriterProcess::start(int records, QString &whyNot)
{
    const QByteArray path = QFile::encodeName(program());
    if (path.isEmpty() || ::access(path.constData(), X_OK) != 0) {
        whyNot = QStringLiteral("its program %1 is missing").arg(QFile::decodeName(path.isEmpty() ? QByteArray(programName) : path));
        return std::nullopt;
    }
    int replies[2];
    // Both ends are close-on-exec so that other children do not inherit them. dup2() in the child
    // gives fds 3 and 4 without that flag, which is how the writer reads the records on 3 and
    // writes its replies on 4.
    if (::pipe2(replies, O_CLOEXEC) != 0) {
        whyNot = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    FileDescriptor repliesRead(replies[0]);
    const FileDescriptor repliesWrite(replies[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, records, 3);
    posix_spawn_file_actions_adddup2(&actions, repliesWrite.get(), 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // The child starts with no signal blocked and every handler back at its default, whatever this
    // process had set. It also gets a process group of its own, so signals sent to this process's
    // group do not reach it.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char *const arguments[] = {const_cast<char *>(programName), nullptr};
    pid_t pid = -1;
    // posix_spawn() returns its error instead of setting errno, hence strerror(failure).
    const int failure = ::posix_spawn(&pid, path.constData(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        whyNot = QStringLiteral("%1 could not start: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(failure)));
        return std::nullopt;
    }
    return LogWriterProcess(pid, std::move(repliesRead));
}

QString LogWriterProcess::reap()
{
    int status = 0;
    // Blocks until the writer ends and retries when a signal interrupts the wait. Any other
    // failure leaves only the generic answer.
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR)
            return QStringLiteral("it ended");
    }
    if (WIFSIGNALED(status))
        return QStringLiteral("it was ended by signal %1").arg(WTERMSIG(status));
    return QStringLiteral("it exited with status %1").arg(WEXITSTATUS(status));
}
