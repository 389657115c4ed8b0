// SPDX-License-Identifier: MIT
#include "StoppedProcess.h"

#include "ChildProcess.h"
#include "TaskRunner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

/// The first child of `parent`, once it has one; 0 when none comes.
qint64 firstChild(qint64 parent)
{
    qint64 child = 0;
    (void)QTest::qWaitFor(
        [&] {
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(parent));
            child = children.open(QIODevice::ReadOnly) ? children.readAll().trimmed().split(' ').value(0).toLongLong() : 0;
            return child > 0;
        },
        10'000);
    return child;
}

// A program that serves from a child it waits for, as virtiofsd does: the child stopped is seen in the program's group.
TEST(StoppedProcessTest, SeesAStoppedProcessAndTheGroupThatHoldsIt)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ChildProcess program;
    TaskRunner::run(program.start(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 600 & wait")}, directory.filePath(QStringLiteral("log"))));
    const qint64 leader = program.processId();
    const qint64 child = firstChild(leader);
    ASSERT_GT(child, 0);
    EXPECT_FALSE(StoppedProcess::isStopped(child));
    EXPECT_FALSE(StoppedProcess::inGroup(leader));

    ASSERT_EQ(::kill(pid_t(child), SIGSTOP), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return StoppedProcess::isStopped(child); }, 10'000));
    EXPECT_FALSE(StoppedProcess::isStopped(leader)) << "the program waits for its child, stopped or not";
    EXPECT_TRUE(StoppedProcess::inGroup(leader));

    ASSERT_EQ(::kill(pid_t(child), SIGCONT), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !StoppedProcess::inGroup(leader); }, 10'000));

    TaskRunner::run(program.killGroup(std::chrono::seconds(10)));
    EXPECT_FALSE(StoppedProcess::isStopped(child));
    EXPECT_FALSE(StoppedProcess::inGroup(leader));
    EXPECT_FALSE(StoppedProcess::isStopped(0));
}

} // namespace
