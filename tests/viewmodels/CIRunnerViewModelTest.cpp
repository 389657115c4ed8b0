// SPDX-License-Identifier: MIT
#include "CIRunnerViewModel.h"

#include "EventLoopWait.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "TestFiles.h"
#include "ViewModelTestFixture.h"
#include "WrittenLog.h"

#include <QSignalSpy>

namespace {

using namespace CoordinatorTesting;

// Fixture that builds the CI runner panel over the fixture's library, on the shared runner service
// or on one the test passes, and reads back what the panel stored and logged.
class CIRunnerViewModelTest : public ViewModelTest
{
protected:
    CIRunnerViewModel &panel(const QUuid &bundleID, VMCIRunnerService &ci)
    {
        // Each call replaces the panel made before, and the unique_ptr destroys it, so only the
        // reference from the latest call may still be used.
        m_panel = std::make_unique<CIRunnerViewModel>(ci, store(), bundleID, m_logging);
        return *m_panel;
    }
    CIRunnerViewModel &panel(const QUuid &bundleID) { return panel(bundleID, m_ciRunner); }

    // WrittenLog::read first waits until every line logged so far is in the file, so a check right
    // after an action sees that action's line.
    QString applicationLog() const { return WrittenLog::read(m_home.applicationData() + QStringLiteral("/Logs/app.log")); }

    /// A runner whose store cannot be written: a file stands where its folder should be.
    std::unique_ptr<VMCIRunnerService> unwritableRunner()
    {
        // The allowance spans both the file written here and the runner made below, which reads
        // its store as it is made, all on the GUI thread.
        const GuiThreadDiskAllowance setUp("the test blocks the runner's folder and makes the runner, which reads its store");
        // A plain file named blocked stands where the store's folder would go, so every write to
        // blocked/CIConfigurations.json fails.
        TestFiles::write(m_home.path() + QStringLiteral("/blocked"), "a file");
        // The runtime-state lookup answers stopped for any bundle ID.
        return std::make_unique<VMCIRunnerService>(m_logging, [](const QUuid &) { return VMRuntimeState::stopped; }, m_snapshotMaker,
                                                   m_home.path() + QStringLiteral("/blocked/CIConfigurations.json"));
    }

    /// Presses Create in the panel, as a click does, and waits until the list is stored; what createConfiguration() answered.
    static bool create(CIRunnerViewModel &model)
    {
        // createConfiguration() answers at once, while the store write it starts ends later; the
        // wait on isSaving() lets the caller read the stored file afterwards.
        bool created = false;
        runFromEventLoop([&] { created = model.createConfiguration(); });
        EXPECT_TRUE(EventLoopWait::waitUntil([&] { return !model.isSaving(); }));
        return created;
    }

    /// Presses Delete on the configuration, as a click does, and waits until the list is stored.
    static void remove(CIRunnerViewModel &model, const QUuid &configurationID)
    {
        runFromEventLoop([&] { model.deleteConfiguration(configurationID); });
        // Deleting also writes the list on its own; the wait keeps the next stored() from reading
        // the list as it stood before.
        EXPECT_TRUE(EventLoopWait::waitUntil([&] { return !model.isSaving(); }));
    }

    /// What the store holds; the test reads it back for itself.
    QByteArray stored() const
    {
        const GuiThreadDiskAllowance check("the test reads the stored list back");
        // The store file is read on the GUI thread, which the allowance above covers.
        return TestFiles::read(m_ciRunner.storeURL());
    }

    // Keeps the latest panel alive between calls to panel().
    std::unique_ptr<CIRunnerViewModel> m_panel;
};

// The name keeps its surrounding spaces everywhere: in the list, in the stored file and in the log
// line, quoted as typed.
TEST_F(CIRunnerViewModelTest, ANewConfigurationIsListedAtOnceStoredAndLoggedWithItsNameAsTyped)
{
    CIRunnerViewModel &model = panel(installedBundle().id());
    QSignalSpy changed(&model, &CIRunnerViewModel::changed);
    QSignalSpy failed(&model, &CIRunnerViewModel::failed);
    CIConfigurationForm form;
    form.name = QStringLiteral("  Nightly  ");
    form.timeoutSeconds = 90;
    form.snapshotBeforeRun = false;
    model.setForm(form);

    // ASSERT: without a created configuration, first() below would read an empty list.
    ASSERT_TRUE(create(model));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    ASSERT_EQ(model.configurations().size(), 1);
    const VMCIRunConfiguration &made = model.configurations().first();
    EXPECT_EQ(made.name, QStringLiteral("  Nightly  "));
    EXPECT_EQ(made.scriptContent, CIConfigurationForm::defaultScript());
    EXPECT_EQ(made.timeoutSeconds, 90);
    EXPECT_FALSE(made.snapshotBeforeRun);
    EXPECT_TRUE(made.shutdownAfterCompletion);
    // A substring check: the stored list holds the name among the rest of the configuration.
    EXPECT_TRUE(stored().contains("Nightly"));
    EXPECT_TRUE(applicationLog().contains(QStringLiteral("Created CI configuration '  Nightly  '")));
    // Creating does not clear the form, so a second Create right after would make another
    // configuration from the same values.
    EXPECT_EQ(model.form(), form) << "the form keeps what was typed";

    remove(model, made.id);
    EXPECT_TRUE(model.configurations().isEmpty());
    EXPECT_FALSE(stored().contains("Nightly"));
    EXPECT_EQ(failed.count(), 0);

    // A configuration deleted while its creation is still being stored stays deleted on disk.
    form.name = QStringLiteral("Weekly");
    model.setForm(form);
    // Both presses run in one event-loop turn, so the deletion comes while the creation's write is
    // still pending; the later write must win and leave Weekly out of the store.
    runFromEventLoop([&] {
        ASSERT_TRUE(model.createConfiguration());
        model.deleteConfiguration(model.configurations().first().id);
    });
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return !model.isSaving(); }));
    EXPECT_TRUE(model.configurations().isEmpty());
    EXPECT_FALSE(stored().contains("Weekly"));
    EXPECT_EQ(failed.count(), 0);
}

// Four forms, each refused: a name of only blanks, an empty name, a timeout of 0 and one of -5
// seconds; nothing is added.
TEST_F(CIRunnerViewModelTest, AFormWithoutANameOrWithATimeoutBelowOneSecondIsRefused)
{
    CIRunnerViewModel &model = panel(installedBundle().id());
    QSignalSpy failed(&model, &CIRunnerViewModel::failed);
    const QList<std::pair<QString, qint64>> forms{{QStringLiteral(" \t "), 3600}, {QString(), 3600}, {QStringLiteral("Build"), 0}, {QStringLiteral("Build"), -5}};
    for (const auto &[name, timeout] : forms) {
        CIConfigurationForm form;
        form.name = name;
        form.timeoutSeconds = timeout;
        model.setForm(form);
        // A refusal is answered synchronously, so these calls need no event loop and no wait for a
        // write.
        EXPECT_FALSE(model.createConfiguration()) << name.toStdString() << ' ' << timeout;
    }
    // Each refusal emits failed once: four forms, four signals.
    EXPECT_EQ(failed.count(), forms.size());
    EXPECT_TRUE(model.configurations().isEmpty());
    // The last form, timeout -5, gives the message naming the one-second minimum.
    EXPECT_TRUE(failed.last().first().toString().contains(QStringLiteral("at least 1 second")));
}

// The panel keeps a configuration it could not store: create() still answers true, failed carries
// the reason, and no creation line reaches the log.
TEST_F(CIRunnerViewModelTest, AConfigurationThatCannotBeStoredIsReportedOnCreateAndDelete)
{
    const std::unique_ptr<VMCIRunnerService> runner = unwritableRunner();
    CIRunnerViewModel &model = panel(installedBundle().id(), *runner);
    QSignalSpy failed(&model, &CIRunnerViewModel::failed);
    EXPECT_TRUE(create(model));
    ASSERT_EQ(failed.count(), 1);
    // "CI Run" is the name a default form gives a new configuration, as this message shows.
    EXPECT_TRUE(failed.first().first().toString().startsWith(QStringLiteral("The CI configuration “CI Run” could not be saved permanently: ")));
    ASSERT_EQ(model.configurations().size(), 1) << "it stays listed for this session";
    EXPECT_FALSE(applicationLog().contains(QStringLiteral("Created CI configuration")));

    remove(model, model.configurations().first().id);
    EXPECT_TRUE(model.configurations().isEmpty());
    // The deletion also fails to reach the store, which makes a second signal; the configuration
    // is gone from the list all the same.
    ASSERT_EQ(failed.count(), 2);
    EXPECT_TRUE(failed.last().first().toString().contains(QStringLiteral("could not be deleted permanently")));
}

TEST_F(CIRunnerViewModelTest, ARunThatCannotStartIsReported)
{
    const VMBundle stopped = installedBundle();
    CIRunnerViewModel &model = panel(stopped.id());
    QSignalSpy failed(&model, &CIRunnerViewModel::failed);
    ASSERT_TRUE(create(model));
    const QUuid configuration = model.configurations().first().id;

    // The run is refused before it starts because the runtime-state lookup of the fixture answers
    // stopped.
    waitForOutcome(model.run(configuration)).get();
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.last().first().toString(), refused("Start the VM before starting a CI run in it."));
    // No active run is left behind after the refusal.
    EXPECT_FALSE(model.activeRun());

    // A panel for a bundle ID no library holds; its run fails for that reason, whichever
    // configuration ID it is given.
    CIRunnerViewModel &orphan = panel(QUuid::createUuid());
    QSignalSpy orphanFailed(&orphan, &CIRunnerViewModel::failed);
    waitForOutcome(orphan.run(configuration)).get();
    ASSERT_EQ(orphanFailed.count(), 1);
    EXPECT_TRUE(orphanFailed.first().first().toString().contains(QStringLiteral("no longer in the library")));
}

// A run may start when there is no last run, or when the last one ended as completed, failed or
// timedOut; each status in between counts as a run in progress.
TEST(CIRunnerPresentationTest, RunsAreOfferedOnlyWhenNoRunIsInProgress)
{
    EXPECT_TRUE(CIRunnerViewModel::isRunEnabled(std::nullopt));
    const QList<std::pair<VMCIRunStatus, bool>> cases{
        {VMCIRunStatus::idle, false},      {VMCIRunStatus::preparing, false}, {VMCIRunStatus::snapshotting, false},
        {VMCIRunStatus::running, false},   {VMCIRunStatus::capturing, false}, {VMCIRunStatus::restoring, false},
        {VMCIRunStatus::completed, true},  {VMCIRunStatus::failed, true},     {VMCIRunStatus::timedOut, true},
    };
    for (const auto &[status, enabled] : cases) {
        VMCIRunResult run;
        run.status = status;
        EXPECT_EQ(CIRunnerViewModel::isRunEnabled(run), enabled) << displayName(status).toStdString();
    }
}

// The history is ordered oldest first, with exitCode numbering the runs 0 to 11; newestRuns keeps
// the last ten, 2 to 11, and keeps a shorter history whole.
TEST(CIRunnerPresentationTest, TheTenNewestRunsAreListedAndTimeoutsInWholeMinutes)
{
    QList<VMCIRunResult> history;
    for (int index = 0; index < 12; ++index) {
        VMCIRunResult run;
        run.exitCode = index;
        history << run;
    }
    const QList<VMCIRunResult> newest = CIRunnerViewModel::newestRuns(history);
    ASSERT_EQ(newest.size(), 10);
    EXPECT_EQ(newest.first().exitCode, 2);
    EXPECT_EQ(newest.last().exitCode, 11);
    EXPECT_EQ(CIRunnerViewModel::newestRuns(history.mid(0, 3)).size(), 3);

    // timeoutText divides the seconds by 60 and drops the remainder: 3600 gives 60m, 90 gives 1m,
    // 59 gives 0m.
    EXPECT_EQ(CIRunnerViewModel::timeoutText(3600), QStringLiteral("Timeout: 60m"));
    EXPECT_EQ(CIRunnerViewModel::timeoutText(90), QStringLiteral("Timeout: 1m"));
    EXPECT_EQ(CIRunnerViewModel::timeoutText(59), QStringLiteral("Timeout: 0m"));
}

} // namespace
