// SPDX-License-Identifier: MIT
#include "QueuedCappedLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(QueuedCappedLogTest, WritesInTheOrderHandedInAndFlushAndTheEndWaitForIt)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("qemu.log"));
    std::optional<QueuedCappedLog> log(std::in_place, CappedLogFile(path, 1024 * 1024));
    EXPECT_EQ(log->path(), path);
    EXPECT_EQ(log->maximumPending(), 2 * 1024 * 1024);

    QByteArray expected;
    for (int round = 0; round < 2000; ++round) {
        const QByteArray chunk = QByteArray::number(round) + QByteArray(round % 7, char('a' + round % 26)) + '\n';
        log->append(chunk);
        expected += chunk;
        if (round == 999) {
            log->flush();
            EXPECT_EQ(contentOf(path), expected);
        }
    }
    log.reset(); // writes out what still waits
    EXPECT_EQ(contentOf(path), expected);
}

TEST(QueuedCappedLogTest, KeepsTheCapOfItsLog)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("qemu.log"));
    QueuedCappedLog log(CappedLogFile(path, 100));
    log.append(QByteArray(60, 'a'));
    log.append(QByteArray(30, 'b'));
    log.append(QByteArray(20, 'c'));
    log.append({}); // nothing to write, and nothing for a flush to wait on
    log.flush();
    EXPECT_EQ(contentOf(path + QStringLiteral(".1")), QByteArray(60, 'a') + QByteArray(30, 'b'));
    EXPECT_EQ(contentOf(path), QByteArray(20, 'c'));
}

} // namespace
