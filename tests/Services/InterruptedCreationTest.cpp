// SPDX-License-Identifier: MIT
#include "InterruptedCreation.h"

#include "LoggingService.h"
#include "TemporaryHome.h"
#include "TestBundle.h"
#include "VMBundle.h"

#include <gtest/gtest.h>

namespace {

// Only a creation that this run did not write is settled: a state a bundle rests in, or a creation of this run still
// under way, is left as it is. No time is compared, so a run started in the very second an earlier one was killed
// tells them apart as well.
TEST(InterruptedCreationTest, OnlyACreationThisRunDidNotWriteIsShownAsFailed)
{
    const TemporaryHome home;
    const LoggingService logging;
    const struct {
        const char *what;
        VMInstallState state;
        bool writtenByThisRun;
        bool settled;
    } cases[] = {
        {"a bundle being prepared by an earlier run", VMInstallState::preparingBundle, false, true},
        {"a restore image an earlier run was downloading", VMInstallState::downloadingRestoreImage, false, true},
        {"a macOS installation an earlier run was carrying out", VMInstallState::installingMacOS, false, true},
        {"a bundle being prepared by this run", VMInstallState::preparingBundle, true, false},
        {"a hand-made bundle that was never installed", VMInstallState::notInstalled, false, false},
        {"an installed VM", VMInstallState::installed, false, false},
        {"a VM whose installation failed", VMInstallState::failed, false, false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        VMBundle bundle = TestBundle(home.path() + QStringLiteral("/Dev.vm")).installState(testCase.state);
        const QSet<QUuid> written = testCase.writtenByThisRun ? QSet<QUuid>{bundle.id()} : QSet<QUuid>{QUuid::createUuid()};

        EXPECT_EQ(InterruptedCreation::settle(bundle, written, logging), testCase.settled);
        EXPECT_EQ(bundle.metadata.installState, testCase.settled ? VMInstallState::failed : testCase.state);
    }
}

} // namespace
