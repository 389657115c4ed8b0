// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <thread>

/**
 * What a guest can do to a folder it may write while the host works in it:
 * a thread of its own exchanges the item `name` (and every item whose name
 * begins with `prefix`, when one is given: the hidden names the host makes
 * on the way) with a new link to a folder outside (renameat2 with
 * RENAME_EXCHANGE), and back, over and over as fast as it can, until the
 * object goes. Between two tries of the operation under test, restore()
 * puts back a folder holding a file under `name` if the operation removed it.
 *
 * Nothing here measures time: on correct code no interleaving can change
 * the outside folder, so a test that checks `outside` after a fixed number
 * of tries never fails whatever the timing; how often the broken code is
 * caught depends on the machine, which is why the tries number thousands.
 */
class LinkExchange
{
public:
    /// Watches the folder `outside`: its listing (two levels), its files' contents and modes, and its own mode.
    class Outside
    {
    public:
        explicit Outside(QString path)
            : m_path(std::move(path))
        {
            EXPECT_TRUE(QDir().mkpath(m_path + QStringLiteral("/sub")));
            write(QStringLiteral("keep"));
            write(QStringLiteral("sub/keep"));
            // A mark to see whether a removal of it went through the link; kept only where user attributes work.
            m_hasMark = ::setxattr(QFile::encodeName(m_path).constData(), quarantine, "1", 1, 0) == 0;
            m_snapshot = snapshot();
        }

        const QString &path() const { return m_path; }
        bool isUntouched() const { return snapshot() == m_snapshot; }
        QString snapshot() const
        {
            QStringList lines;
            for (const QString &relative : {QString(), QStringLiteral("/sub")}) {
                const QString folder = m_path + relative;
                lines << folder + QLatin1Char(' ') + QString::number(mode(folder), 8);
                for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
                    const QString item = folder + QLatin1Char('/') + name;
                    QFile file(item);
                    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                    lines << item + QLatin1Char(' ') + QString::number(mode(item), 8) + QLatin1Char(' ') + QString::fromUtf8(content)
                            + QLatin1Char(' ') + QString::number(modificationTime(item));
                }
            }
            if (m_hasMark)
                lines << QStringLiteral("mark ")
                        + QString::number(::getxattr(QFile::encodeName(m_path).constData(), quarantine, nullptr, 0));
            return lines.join(QLatin1Char('\n'));
        }

    private:
        static constexpr char quarantine[] = "user.com.apple.quarantine";

        void write(const QString &relative)
        {
            QFile file(m_path + QLatin1Char('/') + relative);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("kept");
        }
        static mode_t mode(const QString &path)
        {
            struct stat status {
            };
            return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
        }
        static qint64 modificationTime(const QString &path)
        {
            struct stat status {
            };
            return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec
                                                                               : -1;
        }

        QString m_path;
        bool m_hasMark = false;
        QString m_snapshot;
    };

    /**
     * Where a race's folders go: memory rather than a disk where there is one. Each try makes and syncs files, and a
     * sync of a shared disk waits for whatever the machine's other work wrote (a syncfs there costs milliseconds on a
     * busy host, thousands of times over); the race itself does not depend on the medium.
     */
    static QString scratchFolder()
    {
        const QFileInfo memory(QStringLiteral("/dev/shm"));
        return memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
    }

    LinkExchange(const QString &folder, const QString &name, const QString &linkTarget, const QString &prefix = {})
        : m_folder(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
        , m_name(QFile::encodeName(name))
        , m_prefix(QFile::encodeName(prefix))
        , m_linkTarget(QFile::encodeName(linkTarget))
    {
        EXPECT_TRUE(m_folder.isValid()) << folder.toStdString();
        restore();
        m_thread = std::thread([this] {
            while (!m_stop.load(std::memory_order_relaxed)) {
                for (const QByteArray &name : targets())
                    exchange(name);
                // Each rename holds the folder's lock: letting go of the processor between two rounds keeps the host's side from starving.
                sched_yield();
            }
        });
    }
    LinkExchange(const LinkExchange &) = delete;
    LinkExchange &operator=(const LinkExchange &) = delete;
    ~LinkExchange()
    {
        m_stop = true;
        m_thread.join();
    }

    /// How many exchanges took place so far (for messages only: it depends on the machine's load).
    quint64 exchanges() const { return m_exchanges.load(); }

    /// Makes a folder holding a file at `name` where nothing is, without ever following a link.
    void restore()
    {
        ::mkdirat(m_folder.get(), m_name.constData(), 0755);
        const FileDescriptor inside(::openat(m_folder.get(), m_name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inside.isValid())
            const FileDescriptor file(::openat(inside.get(), "file", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    }

private:
    QList<QByteArray> targets() const
    {
        QList<QByteArray> names {m_name};
        if (m_prefix.isEmpty())
            return names;
        const int listing = ::openat(m_folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR *directory = listing < 0 ? nullptr : ::fdopendir(listing)) {
            while (const dirent *entry = ::readdir(directory)) {
                if (QByteArray(entry->d_name).startsWith(m_prefix))
                    names.append(QByteArray(entry->d_name));
            }
            ::closedir(directory);
        } else if (listing >= 0) {
            ::close(listing);
        }
        return names;
    }

    /// A new link in the item's place, and the item back in its own right after.
    void exchange(const QByteArray &name)
    {
        const QByteArray link = ".exchange-link-" + QByteArray::number(m_links++);
        if (::symlinkat(m_linkTarget.constData(), m_folder.get(), link.constData()) != 0)
            return;
        if (::renameat2(m_folder.get(), link.constData(), m_folder.get(), name.constData(), RENAME_EXCHANGE) != 0) {
            ::unlinkat(m_folder.get(), link.constData(), 0);
            return;
        }
        m_exchanges.fetch_add(1, std::memory_order_relaxed);
        // Back: the item returns and the link goes. Should the host have removed the link meanwhile, the item takes its name again.
        if (::renameat2(m_folder.get(), link.constData(), m_folder.get(), name.constData(), RENAME_EXCHANGE) == 0 || errno != ENOENT)
            ::unlinkat(m_folder.get(), link.constData(), 0); // a link now, unless someone else's item came in between: then it stays
        else
            ::renameat2(m_folder.get(), link.constData(), m_folder.get(), name.constData(), RENAME_NOREPLACE);
    }

    FileDescriptor m_folder;
    QByteArray m_name;
    QByteArray m_prefix;
    QByteArray m_linkTarget;
    quint64 m_links = 0;
    std::atomic_bool m_stop = false;
    std::atomic<quint64> m_exchanges = 0;
    std::thread m_thread;
};
