// SPDX-License-Identifier: MIT
#include "ApplicationProcess.h"
#include "EventLoopWait.h"
#include "OwnXServer.h"
#include "StallingDisk.h"
#include "TemporaryHome.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

namespace {

/**
 * The library's folder (<data root>/VirtualMachines) on a disk whose calls are
 * held, as a USB or network disk that went away holds them, and the
 * application started on its own X server, where the test sees its windows
 * and presses its keys.
 */
class LibraryFolderStallTest : public ::testing::Test
{
protected:
    QString libraryFolder() const { return home.applicationData() + QStringLiteral("/VirtualMachines"); }
    QString appLog() const { return home.applicationData() + QStringLiteral("/Logs/app.log"); }
    QString lockPath() const { return home.applicationData() + QStringLiteral("/Library.lock"); }

    /// Whether another process could take the library's lock now.
    bool lockIsFree() const
    {
        const int descriptor = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CLOEXEC);
        if (descriptor < 0)
            return true;
        const bool free = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
        ::close(descriptor);
        return free;
    }

    /// Waits, with the event loop running, until `condition` holds or the application's hang guard passes.
    static bool eventually(const std::function<bool()> &condition)
    {
        return EventLoopWait::waitUntil(condition, std::chrono::milliseconds(ApplicationProcess::hangGuardMs));
    }

    const TemporaryHome home;
    const QTemporaryDir work;
    StallingDisk disk{work.path(), libraryFolder()};
    OwnXServer display;
};

#define SKIP_WITHOUT_FOLDER_OR_DISPLAY()                                                                                                   \
    do {                                                                                                                                   \
        SKIP_WITHOUT_STALLING_FOLDER(disk);                                                                                                \
        if (display.unavailable())                                                                                                         \
            GTEST_SKIP() << display.unavailable()->toStdString();                                                                          \
    } while (false)

} // namespace

TEST_F(LibraryFolderStallTest, ALaunchShowsTheWindowAndNamesTheLibraryFolderThatDoesNotAnswer)
{
    SKIP_WITHOUT_FOLDER_OR_DISPLAY();
    disk.hold();
    ApplicationProcess application(home, {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}, {QStringLiteral("DISPLAY"), display.name()}});
    ASSERT_TRUE(application.waitForStarted());

    // Every call to the folder is still held: the window shows, and its banner says which folder waits and what to check.
    EXPECT_TRUE(eventually([&] { return display.shownWindowOf(application.processId(), QStringLiteral("Zovozu VM Lab")).has_value(); }))
        << application.output().toStdString();
    const QString log = application.waitForFile(appLog(), QStringLiteral("does not answer"));
    EXPECT_TRUE(log.contains(QStringLiteral("The library folder \"%1\" does not answer. Check that the disk").arg(libraryFolder())))
        << log.toStdString() << application.output().toStdString();

    // Once the folder answers, the library fills in.
    disk.answer();
    EXPECT_FALSE(application.waitForFile(appLog(), QStringLiteral("Loaded 0 VM bundle(s)")).isEmpty()) << application.output().toStdString();
}

TEST_F(LibraryFolderStallTest, QuitEndsThoughWorkWaitsOnTheLibraryFolderAndLeavesTheLibraryToTheNextStart)
{
    SKIP_WITHOUT_FOLDER_OR_DISPLAY();
    disk.hold();
    ApplicationProcess application(home, {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}, {QStringLiteral("DISPLAY"), display.name()}});
    ASSERT_TRUE(application.waitForStarted());
    std::optional<OwnXServer::Window> window;
    ASSERT_TRUE(eventually([&] { return (window = display.shownWindowOf(application.processId(), QStringLiteral("Zovozu VM Lab"))).has_value(); }))
        << application.output().toStdString();
    // The library's load waits in the folder: the work the end would wait for.
    ASSERT_FALSE(application.waitForFile(appLog(), QStringLiteral("does not answer")).isEmpty()) << application.output().toStdString();

    display.pressControlAnd(*window, 'q');

    // It ends while the folder still holds every call, and the next start can take the library.
    ASSERT_TRUE(application.finishesWithin(ApplicationProcess::hangGuardMs)) << application.output().toStdString();
    EXPECT_TRUE(lockIsFree());
    EXPECT_TRUE(ApplicationProcess::read(appLog()).contains(QStringLiteral("Ended without the work that still waits on a disk that does not answer")));
}

TEST_F(LibraryFolderStallTest, AStartWhileTheFirstIsEndingSaysSoInItsOwnWindowAndOpensOnceItHasEnded)
{
    SKIP_WITHOUT_FOLDER_OR_DISPLAY();
    // An instance that is ending holds the library's lock and no longer answers later starts.
    ASSERT_TRUE(QDir().mkpath(home.applicationData()));
    QFile lock(lockPath());
    ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
    ASSERT_EQ(::flock(lock.handle(), LOCK_EX | LOCK_NB), 0);

    ApplicationProcess application(home, {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}, {QStringLiteral("DISPLAY"), display.name()}});
    ASSERT_TRUE(application.waitForStarted());
    EXPECT_TRUE(eventually([&] { return display.shownWindowOf(application.processId(), QStringLiteral("Waiting for the Library")).has_value(); }))
        << application.output().toStdString();
    EXPECT_TRUE(application.isRunning());
    EXPECT_FALSE(QFile::exists(appLog()));

    lock.close();
    EXPECT_FALSE(application.waitForFile(appLog(), QStringLiteral("started")).isEmpty()) << application.output().toStdString();
    EXPECT_TRUE(eventually([&] { return display.shownWindowOf(application.processId(), QStringLiteral("Zovozu VM Lab")).has_value(); }));
    EXPECT_FALSE(display.shownWindowOf(application.processId(), QStringLiteral("Waiting for the Library")));
}
