// SPDX-License-Identifier: MIT
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#ifndef POWER_CUT_FOLDER_PROGRAM
#define POWER_CUT_FOLDER_PROGRAM ""
#endif

/**
 * A folder whose power can be cut: a FUSE mount (power_cut_folder) that
 * keeps, beside what was written, what a disk would still hold after a
 * power cut: each file's data as of its last fsync, each folder's entries as
 * of that folder's last fsync. cutPower() drops everything else and mounts
 * what survived at the same place, so the code under test reads it through
 * the very paths it wrote. settle() is a clean shutdown: everything written
 * so far stays.
 *
 * Needs /dev/fuse and root or fusermount3; where the folder cannot be
 * mounted, unavailable() says why and path() is empty.
 *
 *     PowerCutDisk disk(work.path());
 *     SKIP_WITHOUT_POWER_CUT_FOLDER(disk);
 *     ... write below disk.path() ...
 *     disk.cutPower();
 *     ... read what survived below disk.path() ...
 */
class PowerCutDisk
{
public:
    /// Mounts an empty folder at "<work>/disk"; `work` must exist and stay while the object lives.
    explicit PowerCutDisk(const QString &work)
        : m_work(work)
    {
        QDir().mkpath(mountPoint());
        const QString first = nextTree();
        QDir().mkpath(first);
        mount(first);
    }
    ~PowerCutDisk()
    {
        if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
            QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), mountPoint()});
            m_daemon->waitForFinished(-1);
        }
    }
    PowerCutDisk(const PowerCutDisk &) = delete;
    PowerCutDisk &operator=(const PowerCutDisk &) = delete;

    const std::optional<QString> &unavailable() const { return m_unavailable; }
    QString path() const { return m_unavailable ? QString() : mountPoint(); }

    /// Only what was synced is left: unsynced data, and entries made, renamed or removed in folders not synced since, are gone.
    /// Everything written below path() must be closed first. False (with unavailable() set) when the folder could not be mounted again.
    bool cutPower()
    {
        const QString survived = nextTree();
        if (!unmount(survived))
            return false;
        return mount(survived);
    }

    /// A clean shutdown: everything written so far is kept. Everything written below path() must be closed first.
    bool settle()
    {
        const QString discarded = nextTree();
        if (!unmount(discarded))
            return false;
        return mount(m_backing);
    }

    /**
     * What a power cut at this very moment would leave, set aside while the
     * writes go on (say from a WriteSteps hook, at every step of an action):
     * mountImage() later puts it in place as though the power had been cut
     * then. Any thread; writes below path() may be open.
     */
    QString imageNow()
    {
        const QString name = QStringLiteral("image-") + QString::number(m_images++);
        // The folder answers this request by writing the image, and makes nothing.
        ::mkdir(QFile::encodeName(mountPoint() + QStringLiteral("/.power-cut-") + name).constData(), 0700);
        return m_work + QStringLiteral("/survived-") + name;
    }

    /// Unmounts and mounts an image imageNow() set aside, as after a power cut at its moment. Everything below path() must be closed.
    bool mountImage(const QString &image)
    {
        if (!unmount(nextTree()))
            return false;
        return mount(image);
    }

    /**
     * A digest of the file's length and data extents, holes left out, so a
     * large sparse file (a saved memory) is compared without reading its
     * holes; a missing file has an empty digest.
     */
    static QByteArray dataDigest(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return {};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const off_t length = ::lseek(fd, 0, SEEK_END);
        hash.addData(QByteArray::number(qint64(length)));
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (off_t offset = 0; offset < length;) {
            const off_t start = ::lseek(fd, offset, SEEK_DATA);
            if (start < 0)
                break;
            const off_t end = std::min(::lseek(fd, start, SEEK_HOLE), length);
            hash.addData(QByteArray::number(qint64(start)));
            for (off_t at = start; at < end;) {
                const ssize_t got = ::pread(fd, buffer.data(), size_t(std::min<off_t>(end - at, buffer.size())), at);
                if (got <= 0)
                    break;
                hash.addData(QByteArrayView(buffer.constData(), got));
                at += got;
            }
            offset = end;
        }
        ::close(fd);
        return hash.result();
    }

private:
    QString mountPoint() const { return m_work + QStringLiteral("/disk"); }
    QString nextTree() { return m_work + QStringLiteral("/tree-") + QString::number(m_trees++); }

    bool mount(const QString &backing)
    {
        m_backing = backing;
        const QString program = QStringLiteral(POWER_CUT_FOLDER_PROGRAM);
        if (program.isEmpty())
            return fail(QStringLiteral("the power-cut folder was not built (libfuse3 missing)"));
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            return fail(QStringLiteral("/dev/fuse is missing"));
        m_daemon = std::make_unique<QProcess>();
        m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
        m_daemon->start(program, {backing, m_work + QStringLiteral("/survived"), mountPoint()});
        // The folder says "ready" once mounted, or ends with the reason it could not be.
        while (m_daemon->waitForReadyRead(-1)) {
            if (m_daemon->canReadLine() && m_daemon->readLine().trimmed() == "ready")
                return true;
        }
        m_daemon->waitForFinished(-1);
        return fail(QStringLiteral("the power-cut folder could not be mounted: ") + QString::fromLocal8Bit(m_daemon->readAllStandardError()).trimmed());
    }

    /// Unmounts; what the disk kept is written to `survived`.
    bool unmount(const QString &survived)
    {
        const QString output = m_work + QStringLiteral("/survived");
        QDir(output).removeRecursively();
        QProcess unmounting;
        unmounting.start(QStringLiteral("fusermount3"), {QStringLiteral("-u"), mountPoint()});
        unmounting.waitForFinished(-1);
        if (unmounting.exitStatus() != QProcess::NormalExit || unmounting.exitCode() != 0)
            return fail(QStringLiteral("the power-cut folder could not be unmounted (is a file still open below it?): ")
                        + QString::fromLocal8Bit(unmounting.readAllStandardError()).trimmed());
        m_daemon->waitForFinished(-1);
        if (m_daemon->exitStatus() != QProcess::NormalExit || m_daemon->exitCode() != 0)
            return fail(QStringLiteral("the power-cut folder did not write what survived: ") + QString::fromLocal8Bit(m_daemon->readAllStandardError()));
        // The inode numbers the tree showed go with it.
        QFile::remove(survived + QStringLiteral(".inodes"));
        if (!QDir().rename(output, survived) || !QFile::rename(output + QStringLiteral(".inodes"), survived + QStringLiteral(".inodes")))
            return fail(QStringLiteral("what survived could not be kept"));
        return true;
    }

    bool fail(const QString &reason)
    {
        m_unavailable = reason;
        return false;
    }

    QString m_work;
    int m_trees = 0;
    std::atomic<int> m_images = 0;
    QString m_backing;
    std::unique_ptr<QProcess> m_daemon;
    std::optional<QString> m_unavailable;
};

/**
 * Ends the test when `disk` could not be mounted: skipped with the reason, or
 * failed where the run requires the folder (ZOVOZU_REQUIRE_FUSE is set, as
 * under scripts/dev.sh test).
 */
#define SKIP_WITHOUT_POWER_CUT_FOLDER(disk)                                                                                       \
    do {                                                                                                                           \
        if ((disk).unavailable()) {                                                                                                \
            if (!qEnvironmentVariableIsEmpty("ZOVOZU_REQUIRE_FUSE"))                                                              \
                FAIL() << "No power-cut folder: " << (disk).unavailable()->toStdString();                                          \
            GTEST_SKIP() << "No power-cut folder: " << (disk).unavailable()->toStdString();                                        \
        }                                                                                                                          \
    } while (false)
