// SPDX-License-Identifier: MIT
#include "DownloadProgressSampler.h"

#include <gtest/gtest.h>

namespace {

TEST(DownloadProgressSamplerTest, AStallShowsTheSpeedFallingAndPromisesNoTimeRemaining)
{
    constexpr qint64 stallTime = 3000;
    constexpr qint64 expected = 48'000'000;
    constexpr qint64 resumedFrom = 10'000'000;
    DownloadProgressSampler sampler(stallTime);
    // A resumed download: 1 MB every 300 ms on top of what an earlier try left, for 3 s.
    DownloadProgressSampler::Report report;
    qint64 now = 0;
    for (qint64 written = 1'000'000; written <= 10'000'000; written += 1'000'000) {
        now += 300;
        report = sampler.sample(written, resumedFrom + written, expected, now);
    }
    EXPECT_EQ(report.received, 20'000'000);
    EXPECT_EQ(report.expected, expected);
    ASSERT_TRUE(report.bytesPerSecond);
    // What the earlier try left is no speed of this one.
    EXPECT_NEAR(*report.bytesPerSecond, 1'000'000 / 0.3, 1);
    ASSERT_TRUE(report.secondsRemaining);
    EXPECT_NEAR(*report.secondsRemaining, 28'000'000 / (1'000'000 / 0.3), 0.01);

    // Then nothing arrives for 300 s: the speed falls at every report, and once stalled no time remaining is promised.
    const double arriving = *report.bytesPerSecond;
    double previous = arriving;
    for (int sample = 1; now < 300'000; ++sample) {
        now += 300;
        report = sampler.sample(10'000'000, 20'000'000, expected, now);
        ASSERT_TRUE(report.bytesPerSecond);
        ASSERT_LT(*report.bytesPerSecond, previous) << sample;
        previous = *report.bytesPerSecond;
        EXPECT_EQ(report.secondsRemaining.has_value(), sample * 300 < stallTime) << sample;
    }
    EXPECT_LT(*report.bytesPerSecond, 1.0);

    // Bytes again: a time remaining again.
    now += 300;
    report = sampler.sample(11'000'000, 21'000'000, expected, now);
    EXPECT_TRUE(report.secondsRemaining);

    // Without an announced length there is nothing to count down.
    DownloadProgressSampler unknown(stallTime);
    unknown.sample(1'000'000, 1'000'000, -1, 300);
    EXPECT_EQ(unknown.sample(2'000'000, 2'000'000, -1, 600).secondsRemaining, std::nullopt);
}

} // namespace
