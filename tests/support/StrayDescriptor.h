// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

/**
 * A descriptor open without close-on-exec, as a library leaves one (libcurl's
 * sockets): a program this process starts must not hold it unless it was
 * handed over. Its number is high, where no shell puts a descriptor of its own.
 *
 * @code
 * const StrayDescriptor stray;
 * run("/bin/sh", {"-c", stray.probe()}); // prints "descriptor 700: not held"
 * @endcode
 */
class StrayDescriptor
{
public:
    StrayDescriptor()
    {
        const int opened = ::open("/dev/null", O_RDONLY);
        m_number = ::fcntl(opened, F_DUPFD, 700);
        ::close(opened);
        EXPECT_GE(m_number, 700);
    }
    ~StrayDescriptor() { ::close(m_number); }
    StrayDescriptor(const StrayDescriptor &) = delete;
    StrayDescriptor &operator=(const StrayDescriptor &) = delete;

    int number() const { return m_number; }

    /// Shell commands that print whether the shell's process holds the descriptor.
    QByteArray probe() const
    {
        const QByteArray number = QByteArray::number(m_number);
        return "if [ -e /proc/$$/fd/" + number + " ]; then echo 'descriptor " + number + ": held'; else echo 'descriptor " + number
            + ": not held'; fi";
    }

    /// What probe() prints when the descriptor did not reach the program.
    QString notHeld() const { return QStringLiteral("descriptor %1: not held\n").arg(m_number); }
    QString held() const { return QStringLiteral("descriptor %1: held\n").arg(m_number); }

    /// Writes a shell script that runs `body` to `path`, executable.
    static void writeScript(const QString &path, const QByteArray &body)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\n" + body + '\n');
        file.close();
        ASSERT_TRUE(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }

private:
    int m_number = -1;
};
