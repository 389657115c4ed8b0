// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#ifndef STALLING_FOLDER_PROGRAM
#define STALLING_FOLDER_PROGRAM ""
#endif

/**
 * A folder whose calls can be held, the way a USB or network disk that went
 * away behaves: a FUSE mount (stalling_folder) of "<work>/backing" at
 * "<work>/disk" or a mount point of the test's choice. While held(), every call below path() waits (lookups,
 * attributes, listings, open, read, write, mkdir, rename...); answer() lets
 * them go on. The backing folder can be read and filled directly at any time
 * (backingPath()), which is how a test prepares what the disk holds.
 *
 * The end unmounts lazily and ends the folder's program, so calls still held
 * fail (ENOTCONN) rather than hang the test.
 *
 * Needs /dev/fuse and root or fusermount3; where the folder cannot be
 * mounted, unavailable() says why and path() is empty.
 *
 *     StallingDisk disk(work.path());
 *     SKIP_WITHOUT_STALLING_FOLDER(disk);
 *     disk.hold();
 *     ... start what reaches below disk.path() ...
 *     disk.waitUntilCallHeld();   // it now waits on the disk
 *     disk.answer();
 */
class StallingDisk
{
public:
    /// Mounts "<work>/backing" at "<work>/disk"; `work` must exist and stay while the object lives.
    explicit StallingDisk(const QString &work)
        : StallingDisk(work, work + QStringLiteral("/disk"))
    {
    }
    /// Mounts "<work>/backing" at `mountPoint` (made where missing), so that the held folder is one the code under test looks for by name.
    StallingDisk(const QString &work, const QString &at)
        : m_work(work)
        , m_mountPoint(at)
    {
        QDir().mkpath(backingPath());
        QDir().mkpath(mountPoint());
        mount();
    }
    ~StallingDisk() { end(); }
    StallingDisk(const StallingDisk &) = delete;
    StallingDisk &operator=(const StallingDisk &) = delete;

    const std::optional<QString> &unavailable() const { return m_unavailable; }
    /// The held folder; empty when it could not be mounted.
    QString path() const { return m_unavailable ? QString() : mountPoint(); }
    /// The folder behind path(), never held.
    QString backingPath() const { return m_work + QStringLiteral("/backing"); }

    /// Calls below path() wait from the moment this returns.
    void hold() { command("hold", "holding"); }
    /// Held calls go on, and later ones are served at once.
    void answer() { command("answer", "answering"); }

    /// Blocks until a call below path() waits (one held since the last hold() or the last call of this); false if the folder ended.
    bool waitUntilCallHeld()
    {
        while (m_heldCalls == 0) {
            if (!readLine())
                return false;
        }
        --m_heldCalls;
        return true;
    }

    /// Unmounts lazily and ends the folder's program: calls still held fail. Idempotent.
    void end()
    {
        if (!m_daemon || m_daemon->state() == QProcess::NotRunning)
            return;
        QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), mountPoint()});
        m_daemon->kill();
        m_daemon->waitForFinished(-1);
    }

private:
    QString mountPoint() const { return m_mountPoint; }

    void mount()
    {
        const QString program = QStringLiteral(STALLING_FOLDER_PROGRAM);
        if (program.isEmpty()) {
            m_unavailable = QStringLiteral("the stalling folder was not built (libfuse3 missing)");
            return;
        }
        if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
            m_unavailable = QStringLiteral("/dev/fuse is missing");
            return;
        }
        m_daemon = std::make_unique<QProcess>();
        m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
        m_daemon->start(program, {backingPath(), mountPoint()});
        // The folder says "ready" once mounted, or ends with the reason it could not be.
        while (readLine()) {
            if (m_lastLine == "ready")
                return;
        }
        m_daemon->waitForFinished(-1);
        m_unavailable = QStringLiteral("the stalling folder could not be mounted: ")
            + QString::fromLocal8Bit(m_daemon->readAllStandardError()).trimmed();
    }

    /// Sends a command and waits for the folder's acknowledgement, so that it holds (or answers) once this returns.
    void command(const QByteArray &line, const QByteArray &acknowledgement)
    {
        if (!m_daemon || m_daemon->state() != QProcess::Running)
            return;
        m_daemon->write(line + '\n');
        m_daemon->waitForBytesWritten(-1);
        while (readLine() && m_lastLine != acknowledgement) { }
        if (line == "hold")
            m_heldCalls = 0;
    }

    /// Reads the next line of the folder's output into m_lastLine; counts held calls. False once the folder ended.
    bool readLine()
    {
        while (!m_daemon->canReadLine()) {
            if (!m_daemon->waitForReadyRead(-1))
                return false;
        }
        m_lastLine = m_daemon->readLine().trimmed();
        if (m_lastLine.startsWith("waiting "))
            ++m_heldCalls;
        return true;
    }

    QString m_work;
    QString m_mountPoint;
    std::unique_ptr<QProcess> m_daemon;
    std::optional<QString> m_unavailable;
    QByteArray m_lastLine;
    int m_heldCalls = 0;
};

/**
 * Ends the test when `disk` could not be mounted: skipped with the reason, or
 * failed where the run requires the folder (ZOVOZU_REQUIRE_FUSE is set, as
 * under scripts/dev.sh test).
 */
#define SKIP_WITHOUT_STALLING_FOLDER(disk)                                                                                                 \
    do {                                                                                                                                   \
        if ((disk).unavailable()) {                                                                                                        \
            if (!qEnvironmentVariableIsEmpty("ZOVOZU_REQUIRE_FUSE"))                                                                       \
                FAIL() << "No stalling folder: " << (disk).unavailable()->toStdString();                                                   \
            GTEST_SKIP() << "No stalling folder: " << (disk).unavailable()->toStdString();                                                 \
        }                                                                                                                                  \
    } while (false)
