// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <signal.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

/// What statfs() reports for a FUSE file system.
inline constexpr long fuseSuperMagic = 0x65735546;

/// How a slow folder answers, beyond the rate at which it takes writes.
struct SlowFolderPace {
    /// Added to each sync of a file or a folder.
    std::chrono::milliseconds syncDelay{0};
    /// Added to each lookup of a name, each stat, each open of a file or folder and each listing.
    std::chrono::milliseconds lookupDelay{0};
    /// Whether the kernel may keep the folder's attributes and names between two calls; without it, every stat and every
    /// component of every path reaches the folder.
    bool kernelCaching = true;
};

/// The slow folder mounted over a backing folder; unmounted with the object. It takes writes at `rate` MiB/s and answers
/// at the given pace.
class SlowFolder
{
public:
    SlowFolder(const QString &program, const QString &backing, const QString &mountPoint, double rate, const SlowFolderPace &pace = {})
        : m_mountPoint(mountPoint)
    {
        QDir().mkpath(backing);
        QDir().mkpath(mountPoint);
        const std::string programPath = QFile::encodeName(program).toStdString();
        const std::string backingPath = QFile::encodeName(backing).toStdString();
        const std::string rateText = std::to_string(rate);
        const std::string mountPath = QFile::encodeName(mountPoint).toStdString();
        std::vector<std::string> options{programPath, backingPath, rateText, mountPath, "--sync-ms=" + std::to_string(pace.syncDelay.count()),
                                         "--lookup-ms=" + std::to_string(pace.lookupDelay.count())};
        if (!pace.kernelCaching)
            options.emplace_back("--uncached");
        std::vector<char *> arguments;
        for (std::string &option : options)
            arguments.push_back(option.data());
        arguments.push_back(nullptr);
        if (::posix_spawn(&m_pid, programPath.c_str(), nullptr, nullptr, arguments.data(), environ) != 0) {
            m_pid = 0;
            return;
        }
        // The mount takes a moment; a bench may look again and again.
        for (int tries = 0; tries < 200 && !isMounted(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~SlowFolder()
    {
        // The FUSE process unmounts the folder as it ends.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    SlowFolder(const SlowFolder &) = delete;
    SlowFolder &operator=(const SlowFolder &) = delete;

    bool isMounted() const
    {
        struct statfs status {};
        return ::statfs(QFile::encodeName(m_mountPoint).constData(), &status) == 0 && status.f_type == fuseSuperMagic;
    }

private:
    QString m_mountPoint;
    pid_t m_pid = 0;
};
