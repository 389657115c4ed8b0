// SPDX-License-Identifier: MIT
#include "QueuedCappedLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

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

TEST(QueuedCappedLogTest, AWriterThatFallsBehindKeepsTheNewestOutputWithinTwiceTheLimit)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("qemu.log"));
    QueuedCappedLog log(CappedLogFile(path, 100));
    // The writer is held up (as by a slow disk) in a call of its own, made on its thread.
    std::promise<void> release;
    std::promise<std::thread::id> calledOn;
    log.whenWritten([&] {
        calledOn.set_value(std::this_thread::get_id());
        release.get_future().wait();
    });
    EXPECT_NE(calledOn.get_future().get(), std::this_thread::get_id());

    for (char letter = 'a'; letter <= 'j'; ++letter)
        log.append(QByteArray(30, letter));
    release.set_value();
    log.flush();
    // At most 200 bytes waited, e to j, the oldest dropped; written all, the cap would have kept g to j alone.
    EXPECT_EQ(contentOf(path + QStringLiteral(".1")), QByteArray(30, 'e') + QByteArray(30, 'f') + QByteArray(30, 'g'));
    EXPECT_EQ(contentOf(path), QByteArray(30, 'h') + QByteArray(30, 'i') + QByteArray(30, 'j'));
}

} // namespace
