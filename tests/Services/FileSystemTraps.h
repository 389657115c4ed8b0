// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include "PlatformError.h"
#include "WriteSteps.h"

#include <atomic>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

/**
 * Ways to make a file operation fail on purpose, also for a test that runs
 * as root (who ignores permission bits).
 */
namespace FileSystemTraps {

/**
 * Marks a file immutable while the object lives: nobody, root included, can
 * remove it or the folder entry that names it. Needs the privilege to set
 * the flag; isSet() says whether it could be had.
 */
class ImmutableFile
{
public:
    explicit ImmutableFile(const QString &path)
        : m_path(path)
    {
        m_set = setFlag(true);
    }
    ~ImmutableFile()
    {
        if (m_set)
            setFlag(false);
    }
    ImmutableFile(const ImmutableFile &) = delete;
    ImmutableFile &operator=(const ImmutableFile &) = delete;

    bool isSet() const { return m_set; }

private:
    bool setFlag(bool immutable) const
    {
        const int file = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(file);
        return done;
    }

    QString m_path;
    bool m_set = false;
};

/**
 * A folder, holding one file, whose mode is 000 while the object lives: a
 * guest's root can leave such a folder in its shared automation folder.
 * Root reads it all the same unless the test gives up its override
 * (WithoutAccessOverride).
 */
class UnreadableFolder
{
public:
    explicit UnreadableFolder(const QString &path)
        : m_path(path)
    {
        QDir().mkpath(path);
        QFile file(path + QStringLiteral("/secret.txt"));
        if (file.open(QIODevice::WriteOnly))
            file.write("guest");
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0);
    }
    ~UnreadableFolder() { ::chmod(QFile::encodeName(m_path).constData(), 0755); }
    UnreadableFolder(const UnreadableFolder &) = delete;
    UnreadableFolder &operator=(const UnreadableFolder &) = delete;

private:
    QString m_path;
};

/**
 * Fails, while the object lives, the copy of every file named `name` as a
 * full disk would (ENOSPC, naming the copy): a tree copy that meets such a
 * file stops half-way.
 */
class FailingCopy
{
public:
    explicit FailingCopy(const QString &name)
    {
        WriteSteps::setHook([suffix = QLatin1Char('/') + name](WriteSteps::Step step, const QString &path) {
            if (step == WriteSteps::Step::copy && path.endsWith(suffix))
                throw PlatformError::posix(ENOSPC, path);
        });
    }
    ~FailingCopy() { WriteSteps::setHook({}); }
    FailingCopy(const FailingCopy &) = delete;
    FailingCopy &operator=(const FailingCopy &) = delete;
};

/**
 * Fails, while the object lives, each write that puts a file in place at
 * `path` (its rename into place), as a full disk would (ENOSPC): the first
 * `times` of them, or every one. count() tells how many were failed.
 */
class FullDiskAt
{
public:
    static constexpr int always = -1;

    explicit FullDiskAt(const QString &path, int times = always)
    {
        WriteSteps::setHook([this, path, times](WriteSteps::Step step, const QString &reached) {
            if (step != WriteSteps::Step::rename || reached != path || (times != always && m_failed.load() >= times))
                return;
            ++m_failed;
            throw PlatformError::posix(ENOSPC, reached);
        });
    }
    ~FullDiskAt() { WriteSteps::setHook({}); }
    FullDiskAt(const FullDiskAt &) = delete;
    FullDiskAt &operator=(const FullDiskAt &) = delete;

    int count() const { return m_failed.load(); }

private:
    std::atomic<int> m_failed = 0;
};

/**
 * Creates nested folders below `base` until the deepest one's path is
 * `length` characters long, puts the file `leaf` in it and returns the
 * folder's path: with FailingCopy(leaf), a copy fails deep in the tree.
 */
inline QString deepFolder(const QString &base, qsizetype length, const QString &leaf)
{
    QString path = base;
    while (path.size() < length)
        path += QLatin1Char('/') + QString(std::min<qsizetype>(200, length - path.size() - 1), QLatin1Char('d'));
    QDir().mkpath(path);
    QFile file(path + QLatin1Char('/') + leaf);
    if (file.open(QIODevice::WriteOnly))
        file.write("x");
    return path;
}

} // namespace FileSystemTraps
