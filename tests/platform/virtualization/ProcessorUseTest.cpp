// SPDX-License-Identifier: MIT
#include "ProcessorUse.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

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

// QEMU starved of processors (reniced beside busy loops) may go a whole look without a clock tick of its own, its
// threads runnable but waiting: that wait is work, and only a process that neither runs nor waits stands still.
TEST(ProcessorUseTest, CountsTimeSpentWaitingForAProcessorAsWork)
{
    using Sample = ProcessorUse::Sample;
    const struct {
        const char *what;
        std::optional<Sample> before;
        std::optional<Sample> after;
        bool advanced;
    } cases[] = {
        {"neither ran nor waited", Sample{100, 5'000'000}, Sample{100, 5'000'000}, false},
        {"ran a clock tick", Sample{100, 5'000'000}, Sample{101, 5'000'000}, true},
        {"starved: waited for a processor, no tick", Sample{100, 5'000'000}, Sample{100, 900'000'000}, true},
        {"a thread that waited has ended", Sample{100, 5'000'000}, Sample{100, 1'000'000}, true},
        {"gone", Sample{100, 5'000'000}, std::nullopt, false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        std::optional<Sample> reading = testCase.before;
        ProcessorUse use(4242, [&reading](qint64 processId) {
            EXPECT_EQ(processId, 4242);
            return reading;
        });
        reading = testCase.after;
        EXPECT_EQ(use.advanced(), testCase.advanced);
        EXPECT_FALSE(use.advanced()) << "judged since the last look alone";
    }

    // The wait is read from the kernel's own count for every thread.
    const qint64 own = QCoreApplication::applicationPid();
    if (!QFileInfo::exists(QStringLiteral("/proc/%1/schedstat").arg(own)))
        GTEST_SKIP() << "this kernel keeps no scheduler statistics";
    ASSERT_TRUE(ProcessorUse::runDelayOf(own).has_value());
    EXPECT_GE(*ProcessorUse::runDelayOf(own), 0);
    EXPECT_FALSE(ProcessorUse::runDelayOf(0).has_value());
}

} // namespace
