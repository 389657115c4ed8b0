// SPDX-License-Identifier: MIT
#include "QuitViewModel.h"

#include "BusyThreadPool.h"
#include "EventLoopWait.h"
#include "ViewModelTestFixture.h"
#include "VirtualMachineErrorExpectation.h"

#include <QDir>
#include <QSignalSpy>

#include <functional>

namespace {

using namespace CoordinatorTesting;
using namespace std::chrono_literals;

// Adds two helpers to ViewModelTest: one that brings an installed VM to running, and one that
// sorts bundle names so checks do not depend on the order the view model returns.
class QuitViewModelTest : public ViewModelTest
{
protected:

    /// An installed VM running on a scripted machine, or through QEMU for a Windows guest.
    VMBundle runningVM(const QString &name, VMGuestOSType guest = VMGuestOSType::linux)
    {
        // The guest type is stored before the start because it picks the start path: Windows
        // guests use startWithQEMU and the rest use the scripted machine.
        const VMBundle bundle = storeChanged(installedBundle(name).id(), [guest](VMBundle &changed) { changed.metadata.guestOSType = guest; });
        if (guest == VMGuestOSType::windows)
            waitForOutcome(coordinator().startWithQEMU(bundle.id())).get();
        else
            EXPECT_EQ(startFailure(bundle.id(), false), QString());
        // The stored state is checked as well, so callers can rely on the bundle being recorded as
        // running and not only on the session.
        EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::running);
        return bundle;
    }

    // Sorts the names so they can be compared with a fixed list; for example {"Win", "Dev"}
    // becomes {"Dev", "Win"}.
    static QStringList names(const QList<VMBundle> &bundles)
    {
        QStringList result;
        for (const VMBundle &bundle : bundles)
            result << bundle.metadata.name;
        result.sort();
        return result;
    }
};

// Tests only the static question() text, on bundles built in memory, so no fixture or coordinator
// is needed.
TEST(QuitViewModelQuestionTest, TheQuestionSaysWhatEachVMIsAndThatASavedStateIsKept)
{
    // Only the name, runtime state and saved-state flag are set; every other field keeps its
    // default.
    const auto vm = [](const char *name, VMRuntimeState state, bool saved = false) {
        VMBundle bundle;
        bundle.metadata.name = QString::fromUtf8(name);
        bundle.metadata.runtimeState = state;
        bundle.metadata.hasSavedState = saved;
        return bundle;
    };
    // The rows pin several rules. A VM restoring its saved state is worded the same as one that is
    // starting. A paused VM with a saved state gets a longer sentence. In a list, each VM that is
    // not running gets a tag in brackets. The "several running" row passes b before A and expects
    // A then b, so the list is sorted without regard to letter case and not kept in the order
    // given.
    const struct {
        const char *what;
        QList<VMBundle> running;
        const char *question;
    } cases[] = {
        {"running", {vm("Dev", VMRuntimeState::running)}, "Dev is running. Quitting Zovozu VM Lab stops it."},
        {"starting", {vm("Dev", VMRuntimeState::starting)}, "Dev is starting. Quitting Zovozu VM Lab stops it."},
        {"restoring its saved state", {vm("Dev", VMRuntimeState::restoring, true)}, "Dev is starting. Quitting Zovozu VM Lab stops it."},
        {"running and starting", {vm("Web", VMRuntimeState::starting), vm("Dev", VMRuntimeState::running)},
            "These virtual machines are running or starting:\nDev\nWeb (starting)\n\nQuitting Zovozu VM Lab stops them."},
        {"paused", {vm("Dev", VMRuntimeState::paused)}, "Dev is paused. Quitting Zovozu VM Lab stops it."},
        {"paused with its state saved", {vm("Dev", VMRuntimeState::paused, true)},
            "Dev is paused, and its state is saved. Quitting Zovozu VM Lab closes the paused machine and keeps the saved state: Resume "
            "Saved State continues from it."},
        {"several running", {vm("b", VMRuntimeState::running), vm("A", VMRuntimeState::running)},
            "These virtual machines are running:\nA\nb\n\nQuitting Zovozu VM Lab stops them."},
        {"running and paused", {vm("Dev", VMRuntimeState::running), vm("Build", VMRuntimeState::paused, true), vm("Web", VMRuntimeState::paused)},
            "These virtual machines are running or paused:\nBuild (paused, state saved)\nDev\nWeb (paused)\n\nQuitting Zovozu VM Lab stops "
            "them. A saved state is kept: Resume Saved State continues from it."},
    };
    for (const auto &row : cases) {
        // SCOPED_TRACE tags any failure inside this loop with the row's label.
        SCOPED_TRACE(row.what);
        // Both sides are compared as std::string.
        EXPECT_EQ(QuitViewModel::question(row.running).toStdString(), std::string(row.question));
    }

    // Work on a VM's files is named too, after the VMs, and quitting says that it stops and leaves nothing.
    using Work = QuitViewModel::Work;
    // Each Work pairs an operation phrase with a VM name, and the question joins them as
    // "<operation> of <name>"; for example {"An export", "Dev"} gives "An export of Dev".
    const struct {
        const char *what;
        QList<VMBundle> running;
        QList<Work> work;
        const char *question;
    } withWork[] = {
        {"an export", {}, {{QStringLiteral("An export"), QStringLiteral("Dev")}},
            "An export of Dev is in progress. Quitting Zovozu VM Lab stops it and removes what it has written so far."},
        {"a backup and a clone", {}, {{QStringLiteral("A backup"), QStringLiteral("Web")}, {QStringLiteral("A clone"), QStringLiteral("Build")}},
            "These operations are in progress:\nA backup of Web\nA clone of Build\n\nQuitting Zovozu VM Lab stops them and removes what "
            "they have written so far."},
        {"a VM and an export", {vm("Dev", VMRuntimeState::running)}, {{QStringLiteral("An export"), QStringLiteral("Web")}},
            "Dev is running. Quitting Zovozu VM Lab stops it.\n\nAn export of Web is in progress. Quitting Zovozu VM Lab stops it and "
            "removes what it has written so far."},
    };
    // The last row shows the order of the parts: the VM paragraph, a blank line, then the
    // paragraph about work.
    for (const auto &row : withWork) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(QuitViewModel::question(row.running, row.work).toStdString(), std::string(row.question));
    }
}

TEST_F(QuitViewModelTest, QuittingDuringAnExportBackupOrCloneAsksFirstThenStopsItAndLeavesNothingBehind)
{
    // Export and backup write into this folder, so it is made before any row starts them.
    const QString folder = outside(QStringLiteral("copies"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Hidden and system entries are listed too, so a hidden staging folder left by cancelled work
    // would still show up.
    const auto entries = [](const QString &place) {
        return QDir(place).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    };
    using Start = std::function<QCoro::Task<>(const VMBundle &)>;
    // Each row gives the text the work is listed under, a coroutine that starts the work, and the
    // folder its output would land in. The clone writes into root(), not the copies folder, so its
    // row watches root().
    const struct {
        const char *operation;
        Start start;
        QString place;
    } rows[] = {
        {"An export",
            [&](const VMBundle &vm) -> QCoro::Task<> { co_await m_operations.exportVM(vm.id(), folder, VMExportFormat::compressedArchive, {}); },
            folder},
        {"A backup", [&](const VMBundle &vm) -> QCoro::Task<> { co_await m_operations.backup(vm.id(), folder); }, folder},
        {"A clone", [&](const VMBundle &vm) -> QCoro::Task<> { co_await coordinator().cloneVMAsync(vm.id(), std::nullopt, true, false); },
            root()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.operation);
        // Each row gets its own VM name, so the rows do not collide in the store.
        const VMBundle vm = installedBundle(QStringLiteral("Dev ") + QString::fromUtf8(row.operation));
        const QStringList before = entries(row.place);
        // The bundle count is taken here so a cancelled clone that still left a listed bundle
        // would fail the last check.
        const qsizetype listed = store().bundles().size();
        // The view model is built before the work starts and then sees it begin, so it follows
        // work that starts after it exists.
        QuitViewModel quit(store(), coordinator(), m_logging);
        // With no VM running and no work under way, quitting needs no question.
        EXPECT_FALSE(quit.needsQuestion());
        // The optionals let both tasks be made inside the pool's scope and then moved out when
        // they are awaited.
        std::optional<QCoro::Task<>> working;
        std::optional<QCoro::Task<>> quitting;
        {
            // The work is started and checked while pool is in scope and before pool.release(), so
            // these checks see it in progress.
            BusyThreadPool pool;
            working.emplace(row.start(vm));
            EXPECT_TRUE(quit.runningVMs().isEmpty());
            // The work entry uses the row's own text as the operation and the VM's metadata name,
            // e.g. {"A backup", "Dev A backup"}.
            EXPECT_EQ(quit.runningWork(), (QList<QuitViewModel::Work>{{QString::fromUtf8(row.operation), vm.metadata.name}}));
            EXPECT_TRUE(quit.needsQuestion()) << "no VM runs, yet quitting would end the work";

            // The quit starts while the work is still held, so it must end the work rather than
            // wait for it to finish.
            quitting.emplace(quit.stopRunningVMs());
            EXPECT_TRUE(quit.isStopping());
            pool.release();
            // The work ends with a userCancelled error, showing that the quit cancelled it.
            EXPECT_TRUE(throwsVirtualMachineError(waitForOutcome(std::move(*working)), VirtualMachineError::Case::userCancelled));
            // The quit task is awaited only after the cancelled work has ended.
            waitForOutcome(std::move(*quitting)).get();
        }
        EXPECT_FALSE(quit.isStopping());
        EXPECT_TRUE(quit.runningWork().isEmpty());
        // Comparing the whole listing means any partial result or staging folder would make it
        // differ.
        EXPECT_EQ(entries(row.place), before) << "neither the result nor its staging folder is left";
        EXPECT_EQ(store().bundles().size(), listed);
    }
    // The confirm button title depends only on the flag passed in: false gives "Stop and Quit",
    // true gives "Stop VMs and Quit".
    EXPECT_EQ(QuitViewModel::confirmTitle(false), QStringLiteral("Stop and Quit"));
    EXPECT_EQ(QuitViewModel::confirmTitle(true), QStringLiteral("Stop VMs and Quit"));
}

// A VM paused through the coordinator still counts among runningVMs, and the question calls it
// paused.
TEST_F(QuitViewModelTest, ThePausedVMsAreListedAsPaused)
{
    const VMBundle bundle = runningVM(QStringLiteral("Dev"));
    waitForOutcome(coordinator().pause(bundle.id())).get();
    QuitViewModel quit(store(), coordinator(), m_logging);
    ASSERT_EQ(quit.runningVMs().size(), 1);
    EXPECT_EQ(QuitViewModel::question(quit.runningVMs()), QStringLiteral("Dev is paused. Quitting Zovozu VM Lab stops it."));
}

// A VM whose start is under way is named as starting, once: not as running, nor again as work in progress.
TEST_F(QuitViewModelTest, AVMThatIsStartingIsNamedAsStartingOnce)
{
    const VMBundle bundle = installedBundle(QStringLiteral("Dev"));
    // The scripted start answers only after 24 hours, so the VM stays in starting for the whole
    // test.
    m_machines.script().enqueue(VirtualMachineScript::Operation::start, ScriptedAnswer::success(std::chrono::hours(24)));
    QCoro::Task<std::shared_ptr<VirtualMachineSession>> starting;
    // The start is begun from the event loop and not awaited, so the VM remains mid-start.
    runFromEventLoop([&] { starting = coordinator().start(bundle.id(), false); });
    // The view model is built only once the coordinator reports starting, so it sees the start
    // under way.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return coordinator().effectiveRuntimeState(bundle.id()) == VMRuntimeState::starting; }));
    QuitViewModel quit(store(), coordinator(), m_logging);
    // Both lists are passed, and the expected text names Dev once, so the start is not reported
    // again as work in progress.
    EXPECT_EQ(QuitViewModel::question(quit.runningVMs(), quit.runningWork()), QStringLiteral("Dev is starting. Quitting Zovozu VM Lab stops it."));
    // The stop is what ends the 24-hour start, so the start task must then report a failure.
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
    EXPECT_TRUE(waitForOutcome(std::move(starting)).failure) << "the stop did not end the start";
}

TEST_F(QuitViewModelTest, QuittingStopsEveryVMThatRunsWindowsGuestsOnQEMUIncluded)
{
    // Dev runs on the scripted machine, Win runs through QEMU, and Idle is never started, so only
    // the first two are listed.
    const VMBundle linux = runningVM(QStringLiteral("Dev"));
    const VMBundle windows = runningVM(QStringLiteral("Win"), VMGuestOSType::windows);
    const VMBundle idle = installedBundle(QStringLiteral("Idle"));
    QuitViewModel quit(store(), coordinator(), m_logging);
    EXPECT_EQ(names(quit.runningVMs()), (QStringList{QStringLiteral("Dev"), QStringLiteral("Win")}));

    // Two isStoppingChanged signals are expected, one on entering the stopping state and one on
    // leaving it.
    QSignalSpy stopping(&quit, &QuitViewModel::isStoppingChanged);
    waitForOutcome(quit.stopRunningVMs()).get();
    EXPECT_EQ(stopping.count(), 2);
    EXPECT_FALSE(quit.isStopping());
    EXPECT_TRUE(quit.runningVMs().isEmpty());
    // An empty m_qemu.running shows that the Windows guest's process was stopped.
    EXPECT_TRUE(m_qemu.running.isEmpty()) << "the Windows guest's QEMU was stopped as the Stop action does";
    // The scripted machine's last call was stop, so the Linux VM got an ordinary stop.
    EXPECT_EQ(m_machines.lastMachine()->calls().last(), Operation::stop);
    // All three VMs, the idle one included, must end stored as stopped, and none may log the "on
    // quitting" correction.
    for (const VMBundle &bundle : {linux, windows, idle}) {
        SCOPED_TRACE(bundle.metadata.name.toStdString());
        EXPECT_EQ(storedState(bundle.id()), VMRuntimeState::stopped);
        EXPECT_FALSE(bundleLog(bundle.bundleURL).contains(QStringLiteral("on quitting"))) << "a clean stop needs no correction";
    }
}

TEST_F(QuitViewModelTest, AStopThatFailsOrNeverEndsInTimeStillLeavesTheVMRecordedAsStopped)
{
    const VMBundle failing = runningVM(QStringLiteral("Failing"));
    // The first VM's stop is scripted to fail with an internal error.
    m_machines.lastMachine()->script().enqueue(Operation::stop,
                                               ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("stuck"))));
    const VMBundle slow = runningVM(QStringLiteral("Slow"));
    // The second VM's stop succeeds, but only after 1500 ms.
    m_machines.lastMachine()->script().enqueue(Operation::stop, ScriptedAnswer::success(1500ms));
    // The fourth argument sets a 100 ms limit, which the 1500 ms stop overruns.
    QuitViewModel quit(store(), coordinator(), m_logging, 100ms);

    waitForOutcome(quit.stopRunningVMs()).get();
    EXPECT_FALSE(quit.isStopping()) << "the quit does not wait for a stop that takes too long";
    // The slow session is still stopping after the quit has returned, so the quit went on without
    // it.
    EXPECT_EQ(coordinator().sessions().session(slow.id())->runtimeState(), VMRuntimeState::stopping);
    const struct {
        VMBundle vm;
        const char *why;
    } cases[] = {
        {failing, "Could not stop Failing on quitting: "},
        {slow, "Slow did not stop within 1 seconds of quitting"},
    };
    // Both the failed and the overdue stop are still stored as stopped, and each log holds the
    // reason and the "Recorded … as stopped on quitting" line.
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.vm.metadata.name.toStdString());
        EXPECT_EQ(storedState(testCase.vm.id()), VMRuntimeState::stopped);
        const QString log = bundleLog(testCase.vm.bundleURL);
        EXPECT_TRUE(log.contains(QString::fromUtf8(testCase.why))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Recorded ") + testCase.vm.metadata.name + QStringLiteral(" as stopped on quitting"))) << log.toStdString();
    }

    // The stop that was given up on ends later and agrees.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return coordinator().sessions().session(slow.id())->runtimeState() == VMRuntimeState::stopped; }));
    // Once the late stop lands, the stored state is still stopped, so the late answer agrees with
    // what the quit recorded.
    EXPECT_EQ(storedState(slow.id()), VMRuntimeState::stopped);
}

} // namespace
