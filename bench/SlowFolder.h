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

extern char **environ;

/// What statfs() reports for a FUSE file system.
inline constexpr long fuseSuperMagic = 0x65735546;

/// The slow folder mounted over a backing folder; unmounted with the object. Each sync of a file or folder takes `syncDelay` more.
class SlowFolder
{
public:
    SlowFolder(const QString &program, const QString &backing, const QString &mountPoint, double rate,
               std::chrono::milliseconds syncDelay = std::chrono::milliseconds(0))
        : m_mountPoint(mountPoint)
    {
        QDir().mkpath(backing);
        QDir().mkpath(mountPoint);
        const std::string programPath = QFile::encodeName(program).toStdString();
        const std::string backingPath = QFile::encodeName(backing).toStdString();
        const std::string rateText = std::to_string(rate);
        const std::string mountPath = QFile::encodeName(mountPoint).toStdString();
        const std::string syncText = "--sync-ms=" + std::to_string(syncDelay.count());
        char *arguments[] = {const_cast<char *>(programPath.c_str()), const_cast<char *>(backingPath.c_str()), const_cast<char *>(rateText.c_str()),
                             const_cast<char *>(mountPath.c_str()), const_cast<char *>(syncText.c_str()), nullptr};
        if (::posix_spawn(&m_pid, programPath.c_str(), nullptr, nullptr, arguments, environ) != 0) {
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
