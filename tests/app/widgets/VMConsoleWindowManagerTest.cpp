// SPDX-License-Identifier: MIT
#include "VMConsoleWindowManager.h"

#include "ConsoleWindow.h"
#include "FileBookmarkService.h"
#include "HostSecurityScopedAccess.h"
#include "LoggingService.h"
#include "ScriptedSession.h"
#include "TemporaryHome.h"
#include "VMHardwareProfile.h"
#include "VMSharedFolderService.h"
#include "VirtualMachineSession.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Only the display size is set; every other field keeps its default.
VMHardwareProfile display(qint64 width, qint64 height)
{
    VMHardwareProfile profile;
    profile.displayWidth = width;
    profile.displayHeight = height;
    return profile;
}

// The first size follows the guest display but stays within the minimum of 980 x 760 and the 92 %
// caps. In the third case those caps trace as 1440 × 0.92 = 1324.8 and 900 × 0.92 = 828. A width
// of 0 and a height of −5 fall back to the minima.
TEST(VMConsoleWindowManagerTest, TheFirstSizeFollowsTheGuestDisplayWithinTheScreen)
{
    const struct {
        qint64 width, height;
        std::optional<QRectF> area;
        QSizeF expected;
    } cases[] = {
        { 1920, 1080, QRectF(0, 25, 2560, 1415), QSizeF(1574.4, 977.6) },
        { 1024, 768, QRectF(0, 25, 2560, 1415), QSizeF(980, 760) }, // both minima
        { 1920, 1200, QRectF(0, 0, 1440, 900), QSizeF(1324.8, 828) }, // both 92 % caps
        { 1920, 1200, std::nullopt, QSizeF(1324.8, 828) }, // no screen: 1440 x 900
        { 0, -5, QRectF(0, 0, 1440, 900), QSizeF(980, 760) },
    };
    for (const auto &sample : cases) {
        // With no screen area given, initialContentRect works against a 1440 x 900 area at the
        // origin, as the fourth case shows.
        const QRectF rect = VMConsoleWindowManager::initialContentRect(display(sample.width, sample.height), sample.area);
        EXPECT_NEAR(rect.width(), sample.expected.width(), 1e-9) << sample.width;
        EXPECT_NEAR(rect.height(), sample.expected.height(), 1e-9) << sample.width;
        // Whatever its size, the rectangle is centred in the area, and in the fallback area when
        // none is given.
        const QRectF area = sample.area.value_or(QRectF(0, 0, 1440, 900));
        EXPECT_NEAR(rect.center().x(), area.center().x(), 1e-9);
        EXPECT_NEAR(rect.center().y(), area.center().y(), 1e-9);
    }
}

// A candidate that covers an open window, or nearly does, moves by 32 pixels on each axis until it
// is clear. For example, 173,43 becomes 205,75, and with two cascaded windows it becomes 237,107.
// For `low`, moving down gives a right edge of 590 + 32 + 1000 = 1622, past 1600, and a bottom of
// 190 + 32 + 800 = 1022, past 1000, so it moves up to 558,158. A screen-sized window still moves
// down to 32,57, past the screen's edge.
TEST(VMConsoleWindowManagerTest, ANewWindowIsPlacedWhereTheOnesAlreadyOpenStayInSight)
{
    const QRectF area(0, 25, 1600, 975);
    const QRectF centred(173, 43, 1000, 800);
    const QRectF low(590, 190, 1000, 800);
    const struct {
        const char *what;
        QRectF candidate;
        QList<QRectF> occupied;
        QPointF expected;
    } cases[] = {
        {"nothing open", centred, {}, QPointF(173, 43)},
        {"one window elsewhere", centred, {QRectF(600, 100, 900, 700)}, QPointF(173, 43)},
        {"one window at the same place", centred, {centred}, QPointF(205, 75)},
        {"one a few pixels off", centred, {centred.translated(5, -3)}, QPointF(205, 75)},
        {"two cascaded", centred, {centred, centred.translated(32, 32)}, QPointF(237, 107)},
        {"down would leave the screen: up instead", low, {low}, QPointF(558, 158)},
        {"a window as large as the screen goes past its edge", QRectF(0, 25, 1600, 975), {QRectF(0, 25, 1600, 975)}, QPointF(32, 57)},
    };
    for (const auto &sample : cases) {
        const QRectF placed = VMConsoleWindowManager::placedClearOf(sample.candidate, sample.occupied, area);
        // Only the top-left corner changes; the size is always the candidate's.
        EXPECT_EQ(placed.topLeft(), sample.expected) << sample.what;
        EXPECT_EQ(placed.size(), sample.candidate.size()) << sample.what;
    }
}

// Members are built in declaration order: m_sharedFolders needs m_bookmarks and m_access above it,
// and the sessions come last. They are therefore destroyed first, before the manager.
class VMConsoleWindowManagerWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings the windows write go under this organisation name in INI format.
        QCoreApplication::setOrganizationName(QStringLiteral("ConsoleWindowTest"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // Every report is kept, including null ones, so the tests can check the last one.
        m_manager->setOnActiveSessionChange([this](VirtualMachineSession *session) { m_reports.append(session); });
    }

    std::unique_ptr<VirtualMachineSession> makeSession(const QString &name)
    {
        return makeScriptedSession(m_home.path(), name, m_sharedFolders, m_logging);
    }

    static void settle()
    {
        // Five rounds let events posted while handling earlier ones run. The explicit
        // DeferredDelete pass runs deleteLater deletions, which processEvents here leaves pending.
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    TemporaryHome m_home;
    const LoggingService m_logging {};
    FileBookmarkService m_bookmarks;
    HostSecurityScopedAccess m_access;
    const VMSharedFolderService m_sharedFolders { m_bookmarks, m_access };
    // Created before the sessions, so the manager outlives them only when a test resets it itself.
    std::unique_ptr<VMConsoleWindowManager> m_manager = std::make_unique<VMConsoleWindowManager>();
    QList<VirtualMachineSession *> m_reports;
    std::unique_ptr<VirtualMachineSession> m_first = makeSession(QStringLiteral("First"));
    std::unique_ptr<VirtualMachineSession> m_second = makeSession(QStringLiteral("Second"));
};

TEST_F(VMConsoleWindowManagerWindowsTest, OpeningAgainReusesTheWindowWithTheNewContentAndTitle)
{
    // The QPointer turns null when the label is deleted, which is how the check below sees the
    // replaced view gone.
    QPointer<QLabel> firstContent = new QLabel(QStringLiteral("first"));
    m_manager->openConsole(*m_first, firstContent);
    ConsoleWindow *window = m_manager->window(m_first->id());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("First Console"));
    // The autosave name uses the session id in upper case without braces.
    EXPECT_EQ(window->autosaveName(), QStringLiteral("VMConsole-") + m_first->id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_GE(window->width(), 820);

    VMBundle renamed = m_first->bundle();
    renamed.metadata.name = QStringLiteral("Renamed");
    // Renaming the session's bundle changes the open window's title at once, with no reopening.
    m_first->setBundle(renamed);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Renamed Console"));

    auto *secondContent = new QLabel(QStringLiteral("second"));
    m_manager->openConsole(*m_first, secondContent);
    // Lets the replaced label's deferred deletion run before the pointer is checked.
    settle();
    EXPECT_EQ(m_manager->window(m_first->id()), window);
    EXPECT_EQ(m_manager->windowCount(), 1);
    EXPECT_EQ(window->content(), secondContent);
    EXPECT_FALSE(firstContent); // the replaced view is gone
    EXPECT_GE(m_reports.size(), 2); // each opening, and each time the window becomes active
    // Every report so far names the first session; none is null.
    EXPECT_EQ(m_reports.count(m_first.get()), m_reports.size());
}

TEST_F(VMConsoleWindowManagerWindowsTest, ClosingReportsTheWindowThatIsActiveThenOrNone)
{
    m_manager->openConsole(*m_first, new QLabel);
    m_manager->openConsole(*m_second, new QLabel);
    settle();
    // The second window is made active so that closing the first has an active window to report.
    QApplication::setActiveWindow(m_manager->window(m_second->id()));
    settle();
    m_reports.clear();

    m_manager->closeWindow(m_first->id());
    settle();
    EXPECT_FALSE(m_manager->window(m_first->id()));
    ASSERT_FALSE(m_reports.isEmpty());
    EXPECT_EQ(m_reports.last(), m_second.get());

    m_manager->closeWindow(m_second->id());
    settle();
    EXPECT_EQ(m_manager->windowCount(), 0);
    // With the last window closed, the report is null.
    EXPECT_EQ(m_reports.last(), nullptr);

    m_reports.clear();
    // A random id matches no window, so closing it must report nothing.
    m_manager->closeWindow(QUuid::createUuid()); // no window: nothing happens
    EXPECT_TRUE(m_reports.isEmpty());
}

TEST_F(VMConsoleWindowManagerWindowsTest, AWindowThatBecomesActiveIsReportedAndItsGeometryIsKept)
{
    m_manager->openConsole(*m_first, new QLabel);
    m_manager->openConsole(*m_second, new QLabel);
    settle();
    m_reports.clear();
    QApplication::setActiveWindow(m_manager->window(m_first->id()));
    settle();
    ASSERT_FALSE(m_reports.isEmpty());
    EXPECT_EQ(m_reports.last(), m_first.get());

    // The geometry is set just before closing, so the size restored on reopening comes from what
    // closing kept.
    m_manager->window(m_first->id())->setGeometry(100, 120, 900, 700);
    m_manager->closeWindow(m_first->id());
    settle();
    m_manager->openConsole(*m_first, new QLabel);
    EXPECT_EQ(m_manager->window(m_first->id())->size(), QSize(900, 700));
}

// The manager is destroyed while its window is still open, then the events are settled and the
// session is destroyed. The test passes if none of this crashes.
TEST_F(VMConsoleWindowManagerWindowsTest, TheManagerMayGoBeforeItsWindows)
{
    m_manager->openConsole(*m_first, new QLabel);
    m_manager.reset();
    settle();
    m_first.reset();
    SUCCEED();
}

} // namespace
