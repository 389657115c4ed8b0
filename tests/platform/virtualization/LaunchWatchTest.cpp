// SPDX-License-Identifier: MIT
#include "LaunchWatch.h"

#include "EventLoopWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

namespace {

// A start that moves at every look is never given up, however long it has gone on: only the time in which it stood
// still counts. One that moved past its limit, stood still for a moment and moved again is not given up at that
// moment, and one that then stands still is given up once it has for the limit.
TEST(LaunchWatchTest, OnlyTheTimeAStartStoodStillCountsTowardItsLimit)
{
    // At a look every 2 ms or more, 300 looks take longer than the limit.
    constexpr int movingLooks = 300;
    const struct {
        const char *name;
        std::function<bool(int)> movesAt;
        int lastMovingLook;
    } cases[] = {
        {"still from the first look", [](int) { return false; }, 0},
        {"moving past its limit, then still", [](int look) { return look <= movingLooks; }, movingLooks},
        {"moving past its limit, still for a look, moving again, then still",
            [](int look) { return look <= 2 * movingLooks + 1 && look != movingLooks + 1; }, 2 * movingLooks + 1},
    };
    for (const auto &example : cases) {
        SCOPED_TRACE(example.name);
        int looks = 0;
        int looksWhenGivenUp = -1;
        LaunchWatch watch(
            500ms, 2ms, [&] { return example.movesAt(++looks); }, [&] { looksWhenGivenUp = looks; });
        ASSERT_TRUE(EventLoopWait::waitUntil([&] { return watch.hasGivenUp(); }));
        EXPECT_GT(looksWhenGivenUp, example.lastMovingLook) << "given up while it moved";
        EXPECT_EQ(watch.remaining(), 0ms);
    }
}

TEST(LaunchWatchTest, AStartThatKeepsMovingIsGivenUpAtTheLongestAllTheSame)
{
    bool gaveUp = false;
    LaunchWatch watch(
        20ms, 5ms, [] { return true; }, [&] { gaveUp = true; }, 60ms);
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return gaveUp; }));
    // It never stood still: the whole limit is left when the longest ends it.
    EXPECT_EQ(watch.remaining(), 20ms);
}

} // namespace
