// SPDX-License-Identifier: MIT
#include "ProcessorUse.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

TEST(ProcessorUseTest, SeesAProcessAtWorkAndNotOneThatIsGone)
{
    ProcessorUse own(QCoreApplication::applicationPid());
    volatile quint64 sum = 0;
    // The process works until its clock ticks, however long a busy host makes that take.
    while (!own.advanced())
        for (int step = 0; step < 100000; ++step)
            sum = sum + step;
    EXPECT_TRUE(ProcessorUse::ticksOf(QCoreApplication::applicationPid()).has_value());

    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 processId = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    ProcessorUse gone(processId);
    EXPECT_FALSE(gone.advanced());
    EXPECT_FALSE(ProcessorUse::ticksOf(processId).has_value());
    EXPECT_FALSE(ProcessorUse(0).advanced());
}

} // namespace
