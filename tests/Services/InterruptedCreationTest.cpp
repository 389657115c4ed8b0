// SPDX-License-Identifier: MIT
#include "InterruptedCreation.h"

#include "LoggingService.h"
#include "TemporaryHome.h"
#include "TestBundle.h"
#include "TestFiles.h"
#include "VMBundle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Only a creation cut short before the store started is settled: a state a bundle rests in, or a creation of this
// process still under way, is left as it is.
TEST(InterruptedCreationTest, OnlyACreationCutShortBeforeTheStoreStartedIsShownAsFailed)
{
    const TemporaryHome home;
    const LoggingService logging;
    const struct {
        const char *what;
        VMInstallState state;
        qint64 writtenSecondsBeforeCutoff;
        bool settled;
    } cases[] = {
        {"a bundle being prepared by an earlier run", VMInstallState::preparingBundle, 60, true},
        {"a macOS installation an earlier run was carrying out", VMInstallState::installingMacOS, 60, true},
        {"a bundle being prepared by this run", VMInstallState::preparingBundle, -1, false},
        {"a hand-made bundle that was never installed", VMInstallState::notInstalled, 60, false},
        {"an installed VM", VMInstallState::installed, 60, false},
        {"a VM whose installation failed", VMInstallState::failed, 60, false},
    };
    const QDateTime cutoff = QDateTime::currentDateTimeUtc();
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        VMBundle bundle = TestBundle(home.path() + QStringLiteral("/Dev.vm")).installState(testCase.state);
        ASSERT_TRUE(QDir().mkpath(bundle.bundleURL));
        TestFiles::write(bundle.layout().metadataURL(), "{}");
        QFile metadata(bundle.layout().metadataURL());
        ASSERT_TRUE(metadata.open(QIODevice::ReadWrite));
        ASSERT_TRUE(metadata.setFileTime(cutoff.addSecs(-testCase.writtenSecondsBeforeCutoff), QFileDevice::FileModificationTime));
        metadata.close();

        EXPECT_EQ(InterruptedCreation::settle(bundle, cutoff, logging), testCase.settled);
        EXPECT_EQ(bundle.metadata.installState, testCase.settled ? VMInstallState::failed : testCase.state);
    }
}

} // namespace
