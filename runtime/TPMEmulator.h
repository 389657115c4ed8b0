// SPDX-License-Identifier: MIT
#pragma once

#include "ProcessGroupHold.h"
#include "QueuedCappedLog.h"

#include <QCoroTask>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>

/**
 * The swtpm process that serves one machine's TPM 2.0 on the bundle's
 * tpm.sock, which QEMU's TPM device connects to. It runs in the bundle
 * folder with its state in the bundle's TPM folder, so the guest keeps its
 * TPM from one start to the next; its output goes to a capped
 * Logs/swtpm.log. swtpm ends by itself once QEMU has disconnected; the
 * object ends it for sure when it goes, and it dies with the application.
 * It leads a process group of its own, held while it may be signalled
 * (ProcessGroupHold): it is ended with everything it started, also when it
 * was stopped. GUI thread only.
 *
 * @code
 * TPMEmulator tpm(QStringLiteral("/usr/bin/swtpm"), bundle.bundleURL);
 * co_await tpm.start(10s); // returns once tpm.sock is served
 * @endcode
 */
class TPMEmulator final : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView stateFolderName = u"TPM";
    static constexpr qint64 logSizeLimit = 1024 * 1024;

    TPMEmulator(QString program, QString bundleFolder, QObject *parent = nullptr);
    /// Ends swtpm when it still runs: SIGTERM, then SIGKILL.
    ~TPMEmulator() override;

    /// The arguments of swtpm, relative to the bundle folder.
    static QStringList arguments();

    /**
     * Removes a socket left behind, starts swtpm and returns once its socket
     * is there, waiting at most `timeout`. Throws VirtualMachineError
     * (runtimeError) when swtpm cannot be started, exits early or serves no
     * socket in time; swtpm is ended then.
     */
    QCoro::Task<> start(std::chrono::milliseconds timeout);

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 processId() const { return m_process.processId(); }
    QString socketPath() const;
    /// Ends swtpm and whatever it started (SIGTERM, then SIGKILL); a start under way then fails at its next look.
    void stop();
    /// Whether a process of swtpm's group was stopped (SIGSTOP, a debugger): it answers QEMU no more.
    bool isStalled() const;

    /// What a start that failed for swtpm's sake says to do next.
    static constexpr QStringView whatToPress = u"Press Stop, then start the VM again.";

private:
    /// Makes the state folder in `bundleFolder` and removes the socket left behind at `socketPath`; on a worker, throws PlatformError.
    static void prepare(const QString &bundleFolder, const QString &socketPath);
    /// Whether `path` is a socket; on a worker.
    static bool isSocket(const QString &path);
    [[noreturn]] void fail(const QString &reason);

    QString m_program;
    QString m_bundleFolder;
    QueuedCappedLog m_log;
    QProcess m_process;
    /// The process group swtpm leads; none before it starts and once it has been ended.
    ProcessGroupHold m_group;
    /// stop() was called: a start under way launches nothing more and ends at its next step.
    bool m_stopped = false;
};
