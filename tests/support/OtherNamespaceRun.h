// SPDX-License-Identifier: MIT
#pragma once

#include "LoneThreadFork.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

/**
 * Work of another run of the application that lives in a namespace of its
 * own, as in a container or a sandbox (`unshare -n`, `unshare -p -f
 * --mount-proc`): a child process enters a new network namespace, or a new
 * PID namespace with its own /proc in which it is process 1, and runs the
 * work there. The work calls its `pause` argument where the test looks at
 * what it has made; finish() lets it go on and end. Without root, the child
 * takes a user namespace of its own first; where the kernel allows neither,
 * waitUntilPaused() says why, for the test to skip.
 *
 * @code
 * OtherNamespaceRun run(OtherNamespaceRun::Kind::network, [&](const std::function<void()> &pause) { ...; pause(); ... });
 * if (const std::optional<std::string> reason = run.waitUntilPaused()) GTEST_SKIP() << *reason;
 * ... look ...
 * EXPECT_TRUE(run.finish());
 * @endcode
 */
class OtherNamespaceRun
{
public:
    enum class Kind { network, processIDs };
    using Work = std::function<void(const std::function<void()> &pause)>;

    OtherNamespaceRun(Kind kind, const Work &work)
    {
        if (::pipe2(m_paused, O_CLOEXEC) != 0 || ::pipe2(m_release, O_CLOEXEC) != 0)
            return;
        m_child = LoneThreadFork::fork();
        if (m_child == 0) {
            ::close(m_paused[0]);
            ::close(m_release[1]);
            runChild(kind, work);
        }
        ::close(m_paused[1]);
        ::close(m_release[0]);
    }
    OtherNamespaceRun(const OtherNamespaceRun &) = delete;
    OtherNamespaceRun &operator=(const OtherNamespaceRun &) = delete;
    /// A run still paused goes on to its end.
    ~OtherNamespaceRun() { finish(); }

    /// Waits until the work has paused; the reason when it never can, because no such namespace could be entered.
    std::optional<std::string> waitUntilPaused()
    {
        if (m_child < 0)
            return std::string("no child process could be started");
        char answer[256] = {};
        const ssize_t length = ::read(m_paused[0], answer, sizeof answer - 1);
        if (length > 0 && answer[0] == 'R')
            return std::nullopt;
        if (length > 0 && answer[0] == 'S')
            return std::string(answer + 1, size_t(length - 1));
        return std::string("the work ended before it paused");
    }

    /// Lets the work go on and waits for its end: whether it ended without an error.
    bool finish()
    {
        if (m_child <= 0)
            return false;
        ::close(m_release[1]);
        ::close(m_paused[0]);
        int status = 0;
        const bool reaped = ::waitpid(m_child, &status, 0) == m_child;
        m_child = 0;
        return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    [[noreturn]] void runChild(Kind kind, const Work &work)
    {
        const std::string refusal = enter(kind);
        if (!refusal.empty()) {
            const std::string message = 'S' + refusal;
            (void)::write(m_paused[1], message.data(), message.size());
            ::_exit(3);
        }
        const auto pause = [this] {
            (void)::write(m_paused[1], "R", 1);
            char ignored;
            (void)::read(m_release[0], &ignored, 1); // until the test lets it go on
        };
        try {
            work(pause);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "the work in another namespace failed: %s\n", error.what());
            ::_exit(1);
        }
        ::_exit(0);
    }

    /// Moves this process (or, for PIDs, a child it waits for) into the namespace; why it could not, or nothing.
    std::string enter(Kind kind)
    {
        const int flags = kind == Kind::network ? CLONE_NEWNET : CLONE_NEWPID | CLONE_NEWNS;
        if (::unshare(flags) != 0) {
            const uid_t user = ::geteuid();
            const gid_t group = ::getegid();
            if (::unshare(CLONE_NEWUSER | flags) != 0)
                return std::string("no namespace could be made: ") + std::strerror(errno);
            // A kernel without setgroups control has no such file.
            if ((!writeFile("/proc/self/setgroups", "deny") && errno != ENOENT) || !writeFile("/proc/self/uid_map", mapping(user))
                || !writeFile("/proc/self/gid_map", mapping(group)))
                return std::string("the user namespace could not map this user: ") + std::strerror(errno);
        }
        if (kind == Kind::network)
            return {};
        // The first child in the new PID namespace is its process 1; it sees its own processes in a /proc of its own.
        const pid_t first = ::fork();
        if (first < 0)
            return std::string("no process in the new namespace: ") + std::strerror(errno);
        if (first > 0) {
            // Only the work holds the pipes, so that the test hears of its end, whenever it comes.
            ::close(m_paused[1]);
            ::close(m_release[0]);
            int status = 0;
            ::waitpid(first, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            return std::string("no /proc of the new namespace could be mounted: ") + std::strerror(errno);
        return {};
    }

    static std::string mapping(unsigned id) { return std::to_string(id) + ' ' + std::to_string(id) + " 1"; }

    static bool writeFile(const char *path, const std::string &text)
    {
        const int file = ::open(path, O_WRONLY | O_CLOEXEC);
        if (file < 0)
            return false;
        const bool written = ::write(file, text.data(), text.size()) == ssize_t(text.size());
        ::close(file);
        return written;
    }

    pid_t m_child = -1;
    int m_paused[2] = {-1, -1};
    int m_release[2] = {-1, -1};
};
