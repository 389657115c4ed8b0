// SPDX-License-Identifier: MIT
#include "GuiThreadDiskCheck.h"

#include "ConfinedFolder.h"
#include "DirectoryWalk.h"
#include "DiskSync.h"
#include "ExtendedAttributes.h"
#include "FileMeasurements.h"
#include "FileOperations.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "ItemAttributes.h"
#include "ItemReplacement.h"
#include "SparseCopy.h"
#include "TaskOutcome.h"
#include "TestFiles.h"
#include "WritableFile.h"

#include <QCoroTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace {

// One report that reached the handler: the operation's wording, and the full path it names. The
// tests compare both with their tables.
struct Finding {
    QString operation;
    QString path;
};

// Shared by every test in this file. The fixture clears it, and each loop clears it again before
// its case. Reports are appended in the order they arrive, so front() is the first report a piece
// of work made.
std::vector<Finding> findings;

// Installed as the check's handler while a fixture lives. It only stores the report, so a test can
// inspect it afterwards.
void record(const char *operation, const QString &path) { findings.push_back({QString::fromLatin1(operation), path}); }

class GuiThreadDiskCheckTest : public ::testing::Test
{
protected:
    // Saves the previous handler and read setting before replacing them, so that the destructor
    // can put both back.
    GuiThreadDiskCheckTest()
        : m_previous(GuiThreadDiskCheck::setHandler(&record))
        , m_readsWereChecked(GuiThreadDiskCheck::readsChecked())
    {
        // As in the application; the tests that look at reads turn them on.
        GuiThreadDiskCheck::setReadsChecked(false);
        // Cleared before "file" is written. Each case clears the list again before it runs its
        // work.
        findings.clear();
        // Most change cases start from "file": they link, rename, copy and sync it.
        TestFiles::write(at(QStringLiteral("file")), "content");
    }
    // Restores the saved handler and read setting, so later tests see the state they had before
    // this fixture.
    ~GuiThreadDiskCheckTest() override
    {
        GuiThreadDiskCheck::setHandler(m_previous);
        GuiThreadDiskCheck::setReadsChecked(m_readsWereChecked);
    }

    // Builds the absolute path under the temporary root. Reports carry paths in this same form, so
    // the expected paths are built with it too.
    QString at(const QString &name) const { return m_root.path() + QLatin1Char('/') + name; }

    QTemporaryDir m_root;
    GuiThreadDiskCheck::Handler m_previous;
    bool m_readsWereChecked;
};

// The cases run in this order because each one uses what earlier cases left behind: "linked" is
// made and then removed, "file" is renamed to "moved" and then moved back, "copy" is made and then
// opened, changed and removed, and "made" is removed last. Reordering the rows breaks the later
// ones.
TEST_F(GuiThreadDiskCheckTest, EachKindOfChangeReachedFromTheEventLoopIsReportedWithItsPath)
{
    struct Case {
        const char *operation;
        const char *path;
        std::function<void()> work;
    };
    const std::vector<Case> cases{
        {"create a temporary file for", "written", [&] { FileOperations::writeAtomically(at(QStringLiteral("written")), "x"); }},
        {"create the folder", "made", [&] { FileOperations::createFolders(at(QStringLiteral("made"))); }},
        {"link", "linked", [&] { FileOperations::createHardLink(at(QStringLiteral("file")), at(QStringLiteral("linked"))); }},
        {"remove", "linked", [&] { FileOperations::removeItem(at(QStringLiteral("linked"))); }},
        {"sync", "file", [&] { DiskSync::syncItem(at(QStringLiteral("file"))); }},
        {"append to", "file", [&] { ConfinedFolder::open(m_root.path()).appendLinesToFile(QStringLiteral("file"), "more\n"); }},
        {"rename", "file", [&] { ConfinedFolder::open(m_root.path()).renameItem(QStringLiteral("file"), QStringLiteral("moved"), false); }},
        {"rename into", "file", [&] { ItemReplacement::moveWithoutReplacing(at(QStringLiteral("moved")), at(QStringLiteral("file"))); }},
        {"create a temporary file for", "copy", [&] { SparseCopy::copyFile(at(QStringLiteral("file")), at(QStringLiteral("copy"))); }},
        {"open for writing", "copy", [&] { WritableFile::open(at(QStringLiteral("copy"))); }},
        {"set the permissions of", "copy", [&] { ItemAttributes::setPermissions(at(QStringLiteral("copy")), 0600); }},
        {"remove the quarantine mark of", "copy", [&] { ExtendedAttributes::removeQuarantine(at(QStringLiteral("copy"))); }},
        {"remove", "copy",
         [&] { FileOperations::removeFileAt(ConfinedFolder::open(m_root.path()).descriptor(), QByteArrayLiteral("copy"), at(QStringLiteral("copy"))); }},
        {"remove", "made", [&] { FileOperations::removeEmptyFolder(at(QStringLiteral("made"))); }},
    };
    // Only the first report of each case is compared, so one call may report more than one change.
    for (const Case &change : cases) {
        SCOPED_TRACE(change.operation);
        findings.clear();
        // The work runs as event-loop work, where every change is expected to be a finding.
        runFromEventLoop(change.work);
        ASSERT_FALSE(findings.empty());
        EXPECT_EQ(findings.front().operation, QString::fromLatin1(change.operation));
        EXPECT_EQ(findings.front().path, at(QString::fromLatin1(change.path)));
    }
}

// Reads are off here, as set by the fixture, so none of these three reads may produce a report.
TEST_F(GuiThreadDiskCheckTest, ReadsAreNoFindings)
{
    runFromEventLoop([&] {
        FileOperations::readFile(at(QStringLiteral("file")));
        FileOperations::folderEntries(m_root.path());
        ConfinedFolder::open(m_root.path()).readFile(QStringLiteral("file"), 1024);
    });
    // The streamed text is evaluated only when the expectation fails, that is, when findings is
    // not empty, so front() is valid there.
    EXPECT_TRUE(findings.empty()) << findings.front().operation.toStdString();
}

// The policy is the GUI thread's, wherever the change is called from: only a worker or an allowance at the
// event-loop level that runs now keeps it from being a finding.
TEST_F(GuiThreadDiskCheckTest, EveryChangeOnTheGuiThreadIsAFindingUnlessAnAllowanceHoldsAtItsLoopLevel)
{
    // The same write is used in every case, so only the place it runs from changes the outcome.
    const auto write = [&] { FileOperations::writeAtomically(at(QStringLiteral("written")), "x"); };
    struct Case {
        const char *where;
        std::function<void()> run;
        bool finding;
    };
    const std::vector<Case> cases{
        // A test's body, like main() before the window shows, runs outside any event loop.
        {"outside any event loop", write, true},
        {"from the event loop", [&] { runFromEventLoop(write); }, true},
        {"on a worker",
         [&] {
             // The test waits for the worker before deleting it, so the write has finished before
             // findings is inspected.
             QThread *worker = QThread::create(write);
             worker->start();
             worker->wait();
             delete worker;
         },
         false},
        {"under an allowance outside any event loop",
         [&] {
             // The allowance lasts until the end of this lambda, and its destructor ends it.
             const GuiThreadDiskAllowance setUp("set-up");
             write();
         },
         false},
        {"under an allowance taken in the event loop",
         [&] {
             runFromEventLoop([&] {
                 const GuiThreadDiskAllowance allowed("allowed");
                 write();
             });
         },
         false},
        // What runs in a wait of the allowed code is another piece of work, a click's or a timer's.
        {"in an event loop run under an allowance taken outside it",
         [&] {
             // This allowance is taken outside the loop, so it does not cover work the loop runs.
             // The expected result is a finding.
             const GuiThreadDiskAllowance setUp("set-up");
             runFromEventLoop(write);
         },
         true},
        {"after the allowance ended",
         [&] {
             {
                 // Both nested allowances end at the closing brace, so the write after it is not
                 // covered.
                 const GuiThreadDiskAllowance outer("outer");
                 const GuiThreadDiskAllowance inner("inner");
             }
             write();
         },
         true},
    };
    for (const Case &place : cases) {
        SCOPED_TRACE(place.where);
        findings.clear();
        place.run();
        // Only whether a report arrived is compared, not how many arrived.
        EXPECT_EQ(!findings.empty(), place.finding);
    }
}

namespace {

    /// An action as the application writes one: its first change comes before its first wait.
    QCoro::Task<> actionThatWritesBeforeItWaits(QString path)
    {
        // The write comes before any suspension, so it runs as soon as the task starts, inside the
        // caller's frame.
        FileOperations::writeAtomically(path, "x");
        // A zero-length sleep still suspends the coroutine, so the action really waits after its
        // write.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }

} // namespace

// The first call comes from outside any event loop and the second from the loop. Both must report
// the write with its path.
TEST_F(GuiThreadDiskCheckTest, AnActionCalledStraightFromATestBodyCountsAsOneStartedByAClick)
{
    findings.clear();
    EXPECT_NO_THROW(waitForOutcome(actionThatWritesBeforeItWaits(at(QStringLiteral("direct")))).get());
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings.front().path, at(QStringLiteral("direct")));

    findings.clear();
    EXPECT_NO_THROW(outcomeFromEventLoop([&] { return actionThatWritesBeforeItWaits(at(QStringLiteral("clicked"))); }).get());
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings.front().path, at(QStringLiteral("clicked")));
}

TEST_F(GuiThreadDiskCheckTest, WithReadsCheckedEachKindOfReadReachedFromTheEventLoopIsReportedWithItsPath)
{
    // Reads are turned on for this test only. The fixture's destructor restores the earlier
    // setting.
    GuiThreadDiskCheck::setReadsChecked(true);
    // Any reports from this set-up are cleared before each case runs.
    FileOperations::createFolders(at(QStringLiteral("folder")));
    TestFiles::write(at(QStringLiteral("folder/inner")), "content");
    struct Case {
        const char *operation;
        const char *path;
        std::function<void()> work;
    };
    const std::vector<Case> cases{
        {"open for reading", "file", [&] { FileOperations::readFile(at(QStringLiteral("file"))); }},
        {"examine", "file", [&] { FileOperations::itemExists(at(QStringLiteral("file"))); }},
        {"examine", "folder", [&] { FileOperations::isFolder(at(QStringLiteral("folder"))); }},
        {"list", "folder", [&] { FileOperations::folderEntries(at(QStringLiteral("folder"))); }},
        {"examine", "file", [&] { FileMeasurements::allocatedSize(at(QStringLiteral("file"))); }},
        {"list", "folder", [&] { FileMeasurements::allocatedSizeOfTree(at(QStringLiteral("folder"))); }},
        {"examine", "file", [&] { ItemAttributes::status(at(QStringLiteral("file"))); }},
        {"open", "folder", [&] { ConfinedFolder::open(at(QStringLiteral("folder"))); }},
        {"list", "folder", [&] { DirectoryWalk::forEachItemBelow(at(QStringLiteral("folder")), {}, [](const DirectoryWalk::Item &) {}); }},
    };
    for (const Case &read : cases) {
        SCOPED_TRACE(read.operation);
        findings.clear();
        runFromEventLoop(read.work);
        // Unlike the change table, each read must produce exactly one report.
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings.front().operation, QString::fromLatin1(read.operation));
        EXPECT_EQ(findings.front().path, at(QString::fromLatin1(read.path)));
    }

    // Reads inside an open folder name the item read.
    const ConfinedFolder folder = ConfinedFolder::open(at(QStringLiteral("folder")));
    findings.clear();
    runFromEventLoop([&] {
        folder.readFile(QStringLiteral("inner"), 1024);
        folder.status(QStringLiteral("inner"));
        folder.listing();
    });
    ASSERT_EQ(findings.size(), 3u);
    // A name read inside an open folder is reported joined to the folder's full path.
    EXPECT_EQ(findings[0].operation + u' ' + findings[0].path, QStringLiteral("open for reading ") + at(QStringLiteral("folder/inner")));
    EXPECT_EQ(findings[1].operation + u' ' + findings[1].path, QStringLiteral("examine ") + at(QStringLiteral("folder/inner")));
    EXPECT_EQ(findings[2].operation + u' ' + findings[2].path, QStringLiteral("list ") + at(QStringLiteral("folder")));

    // The rest of the policy is that of changes: a worker and an allowance are no findings, the test's body included.
    findings.clear();
    {
        // This read happens outside any event loop but under an allowance, so it must not be a
        // finding.
        const GuiThreadDiskAllowance setUp("the test's own set-up");
        FileOperations::readFile(at(QStringLiteral("file")));
    }
    runFromEventLoop([&] {
        // This read happens on a worker started from inside the event-loop work, so it must not be
        // a finding.
        QThread *worker = QThread::create([&] { FileOperations::readFile(at(QStringLiteral("file"))); });
        worker->start();
        worker->wait();
        delete worker;
        // The allowance is taken inside the loop's work, so it covers the listing that follows it.
        const GuiThreadDiskAllowance allowance("test");
        FileOperations::folderEntries(m_root.path());
    });
    EXPECT_TRUE(findings.empty()) << findings.front().operation.toStdString();
}

TEST_F(GuiThreadDiskCheckTest, TheApplicationsHandlerWarnsNamingTheOperationAndThePath)
{
    // With no test handler installed, the test expects a Qt warning that names the operation and
    // the path.
    GuiThreadDiskCheck::setHandler(nullptr);
    // The variable is static because qInstallMessageHandler takes a plain function pointer, so the
    // lambda cannot capture anything. Only the last warning is kept.
    static QString warned;
    warned.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtWarningMsg)
            warned = message;
    });
    runFromEventLoop([&] { FileOperations::removeItem(at(QStringLiteral("file"))); });
    // The previous handler is restored right after the work, before any expectation can log.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warned.contains(QStringLiteral("remove"))) << warned.toStdString();
    EXPECT_TRUE(warned.contains(at(QStringLiteral("file")))) << warned.toStdString();
}

} // namespace
