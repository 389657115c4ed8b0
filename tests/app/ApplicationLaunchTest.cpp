// SPDX-License-Identifier: MIT
#include "ApplicationProcess.h"
#include "TemporaryHome.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(ApplicationLaunchTest, StartsOffscreenAndWritesTheApplicationLog)
{
    // Gives the launched application its own data and cache folders, so its log can be found and
    // checked.
    const TemporaryHome home;
    ApplicationProcess application(home);
    ASSERT_TRUE(application.waitForStarted());

    const QString log = application.waitForFile(home.applicationData() + QStringLiteral("/Logs/app.log"), QStringLiteral("started"));
    // Still running: the window stays up until it is closed.
    EXPECT_FALSE(application.finishesWithin(300));
    EXPECT_TRUE(application.isRunning());
    application.stop();

    ASSERT_FALSE(log.isEmpty()) << application.output().toStdString();
    // One line in the log must show a UTC timestamp with milliseconds and the App tag;
    // MultilineOption lets ^ and $ match at each line.
    const QRegularExpression line(QStringLiteral(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] \[App\] Zovozu VM Lab .* started$)"),
                                  QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(log).hasMatch()) << log.toStdString();
}

TEST(ApplicationLaunchTest, ASecondStartOnTheSameLibraryLeavesItToTheFirst)
{
    const TemporaryHome home;
    const QString appLog = home.applicationData() + QStringLiteral("/Logs/app.log");
    ApplicationProcess first(home);
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_FALSE(first.waitForFile(appLog, QStringLiteral("started")).isEmpty()) << first.output().toStdString();

    ApplicationProcess second(home);
    ASSERT_TRUE(second.waitForStarted());
    // The second instance exits with a non-zero code instead of staying open.
    ASSERT_TRUE(second.finishesWithin(ApplicationProcess::hangGuardMs));
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(second.output().contains(QStringLiteral("Zovozu VM Lab is already running with this library; its window was brought to the front.")));
    // The first instance logs that the second start brought its window to the front.
    EXPECT_FALSE(first.waitForFile(appLog, QStringLiteral("Brought the window to the front for a second start")).isEmpty());
    EXPECT_TRUE(first.isRunning());
    // The second start never built its services, so it never logged its start.
    EXPECT_EQ(ApplicationProcess::read(appLog).count(QStringLiteral("] [App] Zovozu VM Lab ")), 1);

    // An instance that ended without unlocking, as on a crash, leaves the library to the next start.
    first.stop();
    ApplicationProcess third(home);
    ASSERT_TRUE(third.waitForStarted());
    const QDeadlineTimer deadline(ApplicationProcess::hangGuardMs);
    // Polls until a second start line appears, the time runs out or the third instance exits;
    // finishesWithin(20) is also the pause between polls.
    while (ApplicationProcess::read(appLog).count(QStringLiteral("] [App] Zovozu VM Lab ")) < 2 && !deadline.hasExpired() && !third.finishesWithin(20)) {
    }
    EXPECT_EQ(ApplicationProcess::read(appLog).count(QStringLiteral("] [App] Zovozu VM Lab ")), 2) << third.output().toStdString();
    // The third instance took the library and keeps running.
    EXPECT_TRUE(third.isRunning());
}
