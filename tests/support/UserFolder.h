// SPDX-License-Identifier: MIT
#pragma once

#include "QtPrinters.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

/**
 * A folder of the user's outside every bundle: what a link in a bundle that
 * came from elsewhere may point to. It holds a file of every name a bundle
 * keeps inside one of its folders, so a link to this folder in place of one
 * of them offers the name the application looks for, and one plain file for
 * links in place of a bundle's files. expectUntouched() checks that every
 * file keeps its content (SHA-256) and its modification time, and that
 * nothing was added or removed.
 *
 * @code
 * const UserFolder user(home + "/Documents");
 * makeLink(user.path(), bundle + "/SavedState");
 * ... // import, save, start
 * user.expectUntouched();
 * @endcode
 */
class UserFolder
{
public:
    explicit UserFolder(QString path)
        : m_path(std::move(path))
    {
        QDir().mkpath(m_path);
        const QStringList names{QStringLiteral("Notes.txt"),      QStringLiteral("MachineState.bin"), QStringLiteral("RestoreImage.json"),
                                QStringLiteral("manifest.json"),  QStringLiteral("Timeline.json"),    QStringLiteral("duvuzodovevav.log"),
                                QStringLiteral("console.log"),    QStringLiteral("qemu.log"),         QStringLiteral("swtpm.log"),
                                QStringLiteral("virtiofsd.log"),  QStringLiteral("Origin.json")};
        for (const QString &name : names) {
            QFile file(m_path + QLatin1Char('/') + name);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
            file.write("the user's own " + name.toUtf8() + '\n');
            file.close();
            // A time long past, so a write of any kind moves it.
            const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
            ::utimensat(AT_FDCWD, QFile::encodeName(file.fileName()).constData(), times, 0);
        }
        m_before = snapshot();
    }

    const QString &path() const { return m_path; }
    /// A plain file of the user's.
    QString file() const { return m_path + QStringLiteral("/Notes.txt"); }

    void expectUntouched(const std::string &context = {}) const { EXPECT_EQ(snapshot(), m_before) << context; }

private:
    /// Each file's name with the hash of its content and its modification time in nanoseconds, one line each.
    QStringList snapshot() const
    {
        QStringList files;
        for (const QString &name : QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QString path = m_path + QLatin1Char('/') + name;
            QFile file(path);
            const QByteArray hash = file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                                                                   : QByteArray("unreadable");
            struct stat status {
            };
            ::lstat(QFile::encodeName(path).constData(), &status);
            files << name + QLatin1Char(' ') + QString::fromLatin1(hash.left(16)) + QLatin1Char(' ')
                         + QString::number(qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec);
        }
        return files;
    }

    QString m_path;
    QStringList m_before;
};
