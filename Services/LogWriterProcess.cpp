// SPDX-License-Identifier: MIT
#include "LogWriterProcess.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <sys/wait.h>

extern char **environ;

namespace {

constexpr const char programName[] = "DuvuzodOvevavLogWriter";

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

LogWriterProcess::LogWriterProcess(pid_t pid, FileDescriptor replies)
    : m_pid(pid)
    , m_replies(std::move(replies))
{
}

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

std::optional<LogWriterProcess> LogWriterProcess::start(int records)
{
    const QByteArray path = QFile::encodeName(program());
    if (path.isEmpty() || ::access(path.constData(), X_OK) != 0) {
        say("[Logging] The log's writer program " + path + " is missing: the application writes its log itself\n");
        return std::nullopt;
    }
    int replies[2];
    if (::pipe2(replies, O_CLOEXEC) != 0) {
        say(QByteArray("[Logging] The log's writer could not start: ") + std::strerror(errno) + '\n');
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
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char *const arguments[] = {const_cast<char *>(programName), nullptr};
    pid_t pid = -1;
    const int failure = ::posix_spawn(&pid, path.constData(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        say("[Logging] The log's writer " + path + " could not start: " + std::strerror(failure) + '\n');
        return std::nullopt;
    }
    return LogWriterProcess(pid, std::move(repliesRead));
}

void LogWriterProcess::reap()
{
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}
