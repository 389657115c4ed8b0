// SPDX-License-Identifier: MIT
#pragma once

#include "ProcessGroupHold.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

class ProcessOutputLog;

/**
 * One helper program (QEMU, virtiofsd) owned by this object. It starts with
 * its input from /dev/null and its output appended to a log file, after a
 * line with the time and the whole command (a log that is a link is refused,
 * never written through). The output goes through a pipe
 * into a CappedLogFile, so a program that writes without end keeps only its
 * newest output (the log, then "<log>.1") and fills no disk; it dies with the application
 * (PR_SET_PDEATHSIG), and it is killed for sure when the object goes. It
 * leads a process group of its own: whatever it starts is ended with it.
 * The group's number stays ours (ProcessGroupHold) until the program has
 * been reaped and nothing of its group runs any more; it is never signalled
 * after that, when it may have gone to an unrelated program. What the
 * program left running is watched until it has ended, and the number is
 * let go then, whether or not anyone asks.
 * GUI thread only.
 *
 * @code
 * ChildProcess qemu;
 * co_await qemu.start(program, arguments, layout.logsDirectoryURL() + "/qemu.log");
 * ...
 * co_await qemu.terminate(5s); // SIGTERM, then SIGKILL
 * @endcode
 */
class ChildProcess final : public QObject
{
    Q_OBJECT

public:
    /// The most a log holds before it is moved aside to "<log>.1".
    static constexpr qint64 defaultLogLimit = 4 * 1024 * 1024;

    explicit ChildProcess(QObject *parent = nullptr);
    /// Kills the program with SIGKILL and reaps it when it still runs.
    ~ChildProcess() override;

    /**
     * Starts the program and waits up to `timeout` for it to run. Throws
     * VirtualizationError (internalError) when it cannot be started or the
     * log cannot be written.
     */
    QCoro::Task<> start(QString program, QStringList arguments, QString logFile, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    /// The limit of the log of the program started next.
    void setLogLimit(qint64 limit) { m_logLimit = limit; }

    /// Lets the program started next keep the open descriptor `descriptor` too, which is otherwise closed on exec.
    void inheritDescriptor(int descriptor) { m_inheritedDescriptors.append(descriptor); }

    bool isRunning() const;
    qint64 processId() const;
    /**
     * Whether the program has ended, also when its exit has not been
     * reported yet: exited() comes on a later turn of the event loop, while
     * the program may already be gone.
     */
    bool hasEnded() const;

    /// Waits up to `timeout` for the program to exit by itself; true once it has.
    QCoro::Task<bool> waitForExit(std::chrono::milliseconds timeout);

    /**
     * Asks the program, and every process of its group, to end with SIGTERM,
     * and after `grace` ends them with SIGKILL; true once they have all
     * exited (at most twice `grace`). Also ends what is left of the group of
     * a program that exited.
     */
    QCoro::Task<bool> terminate(std::chrono::milliseconds grace);

    /// Ends the program and its group at once with SIGKILL; exited() follows.
    void kill();

    /**
     * Ends the program and what is left of its group with SIGKILL, also
     * after the program itself has exited, and waits up to `timeout` for
     * all of them to have ended; true once they have.
     */
    QCoro::Task<bool> killGroup(std::chrono::milliseconds timeout);

    /**
     * About the last `maximumBytes` the program wrote to its log since this
     * start, cut at a line boundary and trimmed; what QEMU says before it
     * gives up is the best description of why it did.
     */
    QString logTail(qsizetype maximumBytes = 1024) const;

    /// "exit status 1" or "killed by a signal".
    QString exitDescription() const;

    /// The command as it is logged, each argument quoted for a shell where it needs it.
    static QString commandLineText(const QString &program, const QStringList &arguments);

Q_SIGNALS:
    /// The program has ended, whatever the reason.
    void exited();

private:
    /// Once the program has ended: writes out what it left in the pipe, so that the log holds all it said.
    void finishLog() const;
    /// Sends `signal` to every process left in the program's group.
    void signalGroup(int signal);
    /// Whether a process of the program's group has not ended; the group is let go once all of it has and the program has been reaped.
    bool hasGroupLeft();
    /// Once the program has been reaped: lets the group go now when nothing of it runs, else as soon as that is so.
    void releaseGroupOnceEnded();
    /// Waits up to `timeout`, without blocking the event loop, until nothing of the program's group runs; true once so.
    QCoro::Task<bool> groupEnded(std::chrono::milliseconds timeout);

    QProcess m_process;
    QString m_logFile;
    qint64 m_logLimit = defaultLogLimit;
    qint64 m_logMark = 0;
    /// The log file this run began in: once it has been moved aside, all of the new one is this run's.
    quint64 m_logInode = 0;
    std::unique_ptr<ProcessOutputLog> m_output;
    QList<int> m_inheritedDescriptors;
    /// The process group the program leads, which holds whatever it started; none before it starts and once all of it has ended.
    ProcessGroupHold m_group;
    /// Looks again, while the program has been reaped but what it started runs on, whether the group has ended.
    QTimer m_groupWatch;
};
