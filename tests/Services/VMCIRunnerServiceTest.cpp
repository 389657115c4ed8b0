// SPDX-License-Identifier: MIT
#include "VMCIRunnerService.h"

#include "FileOperations.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "HostSecurityScopedAccess.h"
#include "JSONCoding.h"
#include "LinuxGuestSandbox.h"
#include "LoggingService.h"
#include "QtPrinters.h"
#include "RecordingFakes.h"
#include "TaskOutcome.h"
#include "TemporaryHome.h"
#include "TestFiles.h"
#include "VMGuestAutomationRequest.h"
#include "VMGuestAutomationService.h"
#include "VMLinuxGuestToolsService.h"
#include "VirtualMachineError.h"
#include "WrittenLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

using TestFiles::read;
using TestFiles::write;

VMCIRunConfiguration configuration(const QString &script, qint64 timeoutSeconds = 30)
{
    VMCIRunConfiguration made = VMCIRunConfiguration::fromForm(QStringLiteral("Unit tests"), script, timeoutSeconds, false, false);
    // Without the trim, a configuration read back from the stored file would not compare equal to
    // this one, and the reload check in the stored-configurations test would fail. For example,
    // 12:00:00.734 becomes 12:00:00.000.
    made.createdAt = made.createdAt.addMSecs(-made.createdAt.time().msec()); // the file keeps whole seconds
    return made;
}

// Polls every 50 ms for up to 60 seconds. It returns true once kill with signal 0 fails with
// ESRCH, or once /proc shows the process as a zombie. It returns false if the deadline passes
// first.
bool processIsGone(qint64 pid)
{
    // A killed process is reaped by whoever inherits it; give that a moment.
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        // Signal 0 delivers nothing and only tests for the process. errno is read only after kill
        // has failed, so a failure with any other errno (such as EPERM) does not count as gone.
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            return true;
        QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
        // In /proc/<pid>/stat the state letter follows the command name, which is closed by a
        // parenthesis. So ") Z " marks a process that has ended but still holds its pid.
        if (status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z "))
            return true; // a zombie runs nothing
        QThread::msleep(50);
    }
    return false;
}

/// A CI runner over a Linux bundle whose guest side is a sandbox running the staged agent; the VM "runs" unless told otherwise.
class VMCIRunnerServiceTest : public ::testing::Test
{
protected:
    // Runs before each test. It lays out the bundle's automation folders and writes an empty
    // marker file into Automation. The agent subclass calls this only after its own skip check.
    void SetUp() override
    {
        // The allowance lives until SetUp returns, so it covers both the folder creation and the
        // marker write.
        const GuiThreadDiskAllowance setUp("the test lays out the guest's automation folder");
        VMGuestAutomationService::createAutomationFolders(m_bundle);
        write(automation(QStringLiteral("DuvuzodOvevavAutomationRoot.marker")), {});
    }

    /// The application makes its service at start-up, which reads the stored configurations there and then.
    static std::unique_ptr<VMCIRunnerService> madeAtStartUp(const std::function<std::unique_ptr<VMCIRunnerService>()> &make)
    {
        // The allowance is held only around make(), so the whole construction of the service,
        // including its first read of the stored list, falls inside it.
        const GuiThreadDiskAllowance startUp("the service reads its stored configurations when it is made, at start-up");
        return make();
    }

    static QStringList entriesOf(const QString &folder)
    {
        // The tests use this to check that Requests is empty, that it holds exactly the expected
        // files, or that a folder has only the expected entries.
        const GuiThreadDiskAllowance check("the test lists the folder");
        return FileOperations::folderEntries(folder);
    }

    QString automation(const QString &name = {}) const
    {
        // With no name this is the Automation folder itself. Otherwise the name is joined with a
        // slash. Callers that pass "Requests/" append the run id to the result themselves, giving
        // ".../Automation/Requests/<ID>".
        return m_bundle.bundleURL + QStringLiteral("/Automation") + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
    }

    VMCIRunConfiguration add(VMCIRunConfiguration made)
    {
        // The whole list is replaced with the old list plus this one. The same value is returned
        // so the test keeps its id for startRun.
        m_service.setConfigurations(m_service.configurations() + QList { made });
        return made;
    }

    VMCIRunResult start(const VMCIRunConfiguration &made, const VMBundle &bundle)
    {
        // Drives startRun's task on an event loop and returns its result. A refusal surfaces from
        // get() as a VirtualMachineError, which the refusal test catches.
        return outcomeFromEventLoop([&] { return m_service.startRun(made.id, bundle); }).get();
    }

    /// Lets the service poll until the run has ended, for at most `milliseconds`: a limit only for a run that never ends.
    VMCIRunResult waitForTheEnd(int milliseconds = 120'000)
    {
        // The deadline only stops a run that never ends. A run that ends sooner returns as soon as
        // its status changes.
        const QDeadlineTimer deadline(milliseconds);
        const auto ended = [this] {
            // Only running and capturing count as still in progress. Any other status, including
            // failed and timedOut, ends the wait.
            const VMCIRunStatus status = m_service.activeRun()->status;
            return status != VMCIRunStatus::running && status != VMCIRunStatus::capturing;
        };
        // The loop leaves on the deadline, when there is no active run, or when the run has ended.
        // processEvents hands the service's queued work up to 20 ms each round between short
        // sleeps.
        while (!deadline.hasExpired() && m_service.activeRun() && !ended()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        // The run is read back even if the deadline passed, so a run that never ended is returned
        // with its last status. The test's own status check then fails.
        return *m_service.activeRun();
    }

    /// Writes the guest's answer as guest tools would.
    void answer(const VMCIRunResult &run, const VMGuestAutomationResponse &response, const QByteArray &output = {})
    {
        const GuiThreadDiskAllowance guest("the test answers as the guest does");
        // The guest's files are named by the run id in upper case without braces, the same stem
        // the tests use for requests and staged scripts.
        const QString id = run.id.toString(QUuid::WithoutBraces).toUpper();
        // A null output writes no .output file at all. An empty but non-null array would still
        // write an empty one.
        if (!output.isNull())
            write(automation(QStringLiteral("Responses/")) + id + QStringLiteral(".output"), output);
        // The output is written before the JSON answer. So once the answer file exists, its output
        // file is already in place.
        write(automation(QStringLiteral("Responses/")) + id + QStringLiteral(".json"), sharedJSONEncoder().encode(response));
    }

    TemporaryHome m_home;
    LoggingService m_logging;
    LinuxGuestSandbox m_sandbox;
    // The bundle sits inside the sandbox's host folder as Guest.vm and is named Builder. That is
    // the name the run log line expects.
    VMBundle m_bundle = LinuxGuestSandbox::linuxBundleAt(m_sandbox.hostPath(QStringLiteral("Guest.vm")), QStringLiteral("Builder"));
    // Every id the service asks about gets this value. Tests set it to stopped or paused to change
    // what the service sees mid-test.
    VMRuntimeState m_state = VMRuntimeState::running;
    // Each snapshot request is recorded as "name|notes|auto", with the last part empty when not
    // automatic. The snapshot test matches this form with a regular expression.
    QList<QString> m_snapshotNames;
    // Declared after m_home, m_logging, m_state and m_snapshotNames, because its lambdas and store
    // path use them and members are initialised in declaration order.
    std::unique_ptr<VMCIRunnerService> m_made = madeAtStartUp([this] {
        return std::make_unique<VMCIRunnerService>(m_logging, [this](const QUuid &) { return m_state; },
            [this](QUuid, QString name, QString notes, bool automatic) -> QCoro::Task<VMSnapshot> {
                m_snapshotNames.append(name + QLatin1Char('|') + notes + QLatin1Char('|') + (automatic ? QStringLiteral("auto") : QString()));
                co_return VMSnapshot {};
            },
            m_home.path() + QStringLiteral("/stem/CIConfigurations.json"), VMCIRunnerTiming { std::chrono::milliseconds(20), std::chrono::milliseconds(1500) });
    });
    // An alias so tests can write m_service. It stays valid only while m_made owns the object.
    VMCIRunnerService &m_service = *m_made;
};

// ---- Through the real Linux agent --------------------------------------------------------------

class VMCIRunnerThroughTheLinuxAgentTest : public VMCIRunnerServiceTest
{
protected:
    void SetUp() override
    {
        // The skip comes before the base SetUp, so a skipped test leaves no automation folder
        // behind.
        if (!m_sandbox.hasJSONReader())
            GTEST_SKIP() << "neither python3 nor jq is installed";
        VMCIRunnerServiceTest::SetUp();
        const GuiThreadDiskAllowance setUp("the test stages the guest tools as their worker does");
        // Staging puts the agent script into the bundle's Automation folder, where runAgent starts
        // it and where the outdated-agent test edits it.
        m_tools.stageLinuxGuestTools(m_bundle);
        // A fake mount that links the bundle's Automation folder into its last argument, the mount
        // point, in place of a real mount. "${@: -1}" is bash for the last argument.
        m_sandbox.addTool(QStringLiteral("mount"), "ln -s \"$SANDBOX/Guest.vm/Automation\" \"${@: -1}/KestrumAutomation\"");
    }

    /// One pass of the agent inside the guest.
    void runAgent()
    {
        // One pass of the staged agent inside the sandbox. The assertion prints the agent's output
        // when the run did not finish.
        const LinuxGuestSandbox::Result result = m_sandbox.run(QStringLiteral("Guest.vm/Automation/duvuzodovevav-linux-agent.sh"));
        ASSERT_TRUE(result.finished) << result.output.toStdString();
    }

    VMLinuxGuestToolsService m_tools { m_logging };
};

TEST_F(VMCIRunnerThroughTheLinuxAgentTest, AScriptThatExitsWithThreeIsReportedWithItsOutputAndItsEnvironmentArrivesLiterally)
{
    // The script writes to both streams, prints the two variables in brackets, and checks whether
    // its own request file still exists. It then exits with 3.
    VMCIRunConfiguration made = configuration(QStringLiteral("echo \"to standard output\"\n"
                                                             "echo \"to standard error\" >&2\n"
                                                             "printf 'A=[%s] B=[%s]\\n' \"$FIRST\" \"$SECOND\"\n"
                                                             "[ -e \"$SANDBOX/Guest.vm/Automation/Requests/$RUN_ID.json\" ] && echo 'request still there'\n"
                                                             "exit 3"));
    // The values would change under any shell evaluation. They contain a newline, a command
    // substitution that would create "injected", backticks, a semicolon, quotes and a trailing
    // backslash. All of these must reach the script unchanged.
    made.environmentVariables = { { QStringLiteral("FIRST"), QStringLiteral("two\nlines") },
        { QStringLiteral("SECOND"), QStringLiteral("$(touch \"$SANDBOX/injected\") `id` ; \"quoted\" \\") } };
    add(made);
    // start returns as soon as the request is written and the script staged. No agent has run yet,
    // so the status is still running.
    VMCIRunResult run = start(made, m_bundle);
    // The script learns its own identifier only to look for its request; that is what the test needs, not what users get.
    const QString runID = run.id.toString(QUuid::WithoutBraces).toUpper();
    {
        const QString script = automation(QStringLiteral("ci-run-")) + runID + QStringLiteral(".sh");
        // The staged script is rewritten in place before the agent runs, so "$RUN_ID" becomes the
        // real id. Nothing else in the script changes.
        write(script, read(script).replace("$RUN_ID", runID.toUtf8()));
    }
    EXPECT_EQ(run.status, VMCIRunStatus::running);
    EXPECT_TRUE(QFileInfo::exists(automation(QStringLiteral("Requests/")) + runID + QStringLiteral(".json")));

    // A single agent pass must handle the request completely. The missing "request still there"
    // line shows the request was removed before the script ran.
    runAgent();
    const VMCIRunResult ended = waitForTheEnd();

    // A non-zero exit is still a completed run. The code is kept in exitCode rather than turned
    // into a failure.
    EXPECT_EQ(ended.status, VMCIRunStatus::completed);
    EXPECT_EQ(ended.exitCode, 3);
    ASSERT_TRUE(ended.outputPath);
    // The captured output is moved into the bundle's Logs folder as ci-<ID>.log.
    EXPECT_EQ(*ended.outputPath, m_bundle.bundleURL + QStringLiteral("/Logs/ci-") + runID + QStringLiteral(".log"));
    const QByteArray output = read(*ended.outputPath);
    EXPECT_TRUE(output.contains("to standard output\n")) << output.toStdString();
    EXPECT_TRUE(output.contains("to standard error\n")) << output.toStdString();
    // Both values arrive literally: the newline stays inside the brackets and the substitution
    // text is printed rather than run.
    EXPECT_TRUE(output.contains("A=[two\nlines] B=[$(touch \"$SANDBOX/injected\") `id` ; \"quoted\" \\]")) << output.toStdString();
    EXPECT_FALSE(output.contains("request still there"));
    EXPECT_FALSE(QFileInfo::exists(m_sandbox.hostPath(QStringLiteral("injected"))));
    EXPECT_TRUE(ended.completedAt);
    EXPECT_TRUE(ended.durationSeconds && *ended.durationSeconds >= 0);
    // What was staged for the run is gone; the next run may start.
    EXPECT_FALSE(QFileInfo::exists(automation(QStringLiteral("ci-run-")) + runID + QStringLiteral(".sh")));
    EXPECT_FALSE(QFileInfo::exists(automation(QStringLiteral("Responses/")) + runID + QStringLiteral(".output")));
    // The history holds exactly the one ended run, equal field by field to what waitForTheEnd
    // returned.
    EXPECT_EQ(m_service.runHistory(), QList { ended });
    // A second start succeeds only because the first run is no longer active.
    EXPECT_EQ(start(made, m_bundle).status, VMCIRunStatus::running);
}

TEST_F(VMCIRunnerThroughTheLinuxAgentTest, AScriptPastItsTimeoutEndsAsTimedOutWithNothingLeftRunning)
{
    // The script must reach its last sleep before the timeout comes; on a busy machine a timeout that came
    // first is followed by a run with twice the time. Every run is stopped with everything it started.
    for (qint64 timeoutSeconds = 1;; timeoutSeconds *= 2) {
        SCOPED_TRACE(timeoutSeconds);
        // Pid files from an earlier round are removed, so a stale pid from that round is not
        // checked again.
        for (const char *file : { "child.pid", "script.pid" })
            QFile::remove(m_sandbox.hostPath(QString::fromLatin1(file)));
        // The script starts a background sleep and records its pid, records its own pid, prints
        // "started", and then sleeps in the foreground until it is stopped.
        const VMCIRunConfiguration made = add(configuration(QStringLiteral("/bin/sleep 100 &\n"
                                                                           "echo $! >\"$SANDBOX/child.pid\"\n"
                                                                           "echo $$ >\"$SANDBOX/script.pid\"\n"
                                                                           "echo started\n"
                                                                           "/bin/sleep 100\n"),
            timeoutSeconds));
        // Each round adds a fresh configuration. The previous round's run has already ended, so
        // this start is not refused.
        start(made, m_bundle);

        runAgent();
        const VMCIRunResult ended = waitForTheEnd();

        EXPECT_EQ(ended.status, VMCIRunStatus::timedOut);
        EXPECT_FALSE(ended.exitCode);
        // The stated seconds are the configuration's timeout. In the 4-second round, for example,
        // the message says "within 4 seconds".
        EXPECT_EQ(ended.errorMessage, QStringLiteral("The CI script did not finish within %1 seconds and was stopped.").arg(timeoutSeconds));
        ASSERT_TRUE(ended.outputPath);
        int started = 0;
        for (const char *file : { "child.pid", "script.pid" }) {
            // A missing or empty file reads as 0 and is skipped, so only pids that were written
            // are checked.
            const qint64 pid = m_sandbox.read(QString::fromLatin1(file)).trimmed().toLongLong();
            if (pid <= 0)
                continue;
            ++started;
            // Both the script and its background child must be gone, which shows the stop reached
            // everything the script started.
            EXPECT_TRUE(processIsGone(pid)) << file << " " << pid;
        }
        // The round counts only if both pids were written and the output is exactly "started\n".
        // Otherwise the timeout came too early and the next round doubles it.
        if (started == 2 && read(*ended.outputPath) == "started\n")
            break;
        ASSERT_LT(timeoutSeconds, 64) << "the script never reached its sleep before its timeout";
    }
}

TEST_F(VMCIRunnerThroughTheLinuxAgentTest, AgentsThatDoNotKnowTheCommandEndTheRunAsFailedAskingForAnUpdate)
{
    // The agent as it was before CI runs: it answers every command but disk growth as unknown.
    const QString agent = automation(QStringLiteral("duvuzodovevav-linux-agent.sh"));
    // The agent's check for runCIScript is made to compare against a string no request carries.
    // runCIScript then reaches the agent's unknown-command answer.
    write(agent, read(agent).replace("\"$command\" = \"runCIScript\"", "\"$command\" = \"no such command\""));
    const VMCIRunConfiguration made = add(configuration(QStringLiteral("exit 0")));
    start(made, m_bundle);

    runAgent();
    const VMCIRunResult ended = waitForTheEnd();

    // An unknown-command answer ends the run as failed, not completed or timedOut. The message
    // must ask for the guest tools to be updated.
    EXPECT_EQ(ended.status, VMCIRunStatus::failed);
    EXPECT_TRUE(ended.errorMessage && ended.errorMessage->contains(QStringLiteral("The guest tools need updating")))
        << ended.errorMessage.value_or(QString()).toStdString();
}

// ---- The host on its own -------------------------------------------------------------------------

TEST_F(VMCIRunnerServiceTest, WithoutAnAnswerTheRunTimesOutAndItsRequestIsWithdrawn)
{
    // A 1-second script timeout, and no agent is ever run, so nothing answers the request.
    const VMCIRunConfiguration made = add(configuration(QStringLiteral("true"), 1));
    const VMCIRunResult run = start(made, m_bundle);
    const QString runID = run.id.toString(QUuid::WithoutBraces).toUpper();
    // The request file is the JSON the service wrote. Decoding it shows the command, the timeout
    // and output capture as the guest will read them.
    const auto request = sharedJSONDecoder().decode<VMGuestAutomationRequest>(
        read(automation(QStringLiteral("Requests/")) + runID + QStringLiteral(".json")));
    EXPECT_EQ(request.command, VMGuestAutomationCommand::runCIScript);
    EXPECT_EQ(request.timeoutSeconds, 1);
    EXPECT_EQ(request.captureOutput, true);
    // The staged script holds the configured script text byte for byte, with nothing prepended or
    // appended.
    EXPECT_EQ(read(automation(QStringLiteral("ci-run-")) + runID + QStringLiteral(".sh")), "true");

    // With no answer, only the service's own wait can end the run.
    const VMCIRunResult ended = waitForTheEnd();

    EXPECT_EQ(ended.status, VMCIRunStatus::timedOut);
    EXPECT_EQ(ended.errorMessage,
        QStringLiteral("The guest did not answer within 3 seconds. Make sure the guest tools are installed and up to date."));
    // When the wait ends, the request is withdrawn and the staged script removed, so a guest that
    // starts later finds nothing to run.
    EXPECT_FALSE(QFileInfo::exists(automation(QStringLiteral("Requests/")) + runID + QStringLiteral(".json")));
    EXPECT_FALSE(QFileInfo::exists(automation(QStringLiteral("ci-run-")) + runID + QStringLiteral(".sh")));
    // The end of the run is logged in the bundle's own log under the [CI] tag, with the
    // configuration name, the bundle name and the status.
    EXPECT_TRUE(WrittenLog::read(m_bundle.bundleURL + QStringLiteral("/Logs/duvuzodovevav.log")).contains(QStringLiteral("[CI] CI run 'Unit tests' for Builder ended as timedOut")));
}

TEST_F(VMCIRunnerServiceTest, TheGuestsAnswerDecidesTheOutcome)
{
    // Each row pairs a guest response with the status, exit code and error message the run must
    // end with. The success flag alone does not decide: "exit 1" has success false yet ends
    // completed with code 1. A response marked timed out ends timedOut. One with neither an exit
    // code nor a timeout ends failed with the guest's message.
    const struct {
        const char *name;
        VMGuestAutomationResponse response;
        VMCIRunStatus status;
        std::optional<qint64> exitCode;
        std::optional<QString> errorMessage;
    } cases[] = {
        { "exit 0", { {}, true, {}, QStringLiteral("The CI script exited with code 0."), 0, {} }, VMCIRunStatus::completed, 0, {} },
        { "exit 1", { {}, false, {}, QStringLiteral("The CI script exited with code 1."), 1, {} }, VMCIRunStatus::completed, 1, {} },
        { "timed out", { {}, false, {}, QStringLiteral("Stopped."), {}, true }, VMCIRunStatus::timedOut, {}, QStringLiteral("Stopped.") },
        { "no script", { {}, false, {}, QStringLiteral("The CI script could not be read."), {}, {} }, VMCIRunStatus::failed, {},
            QStringLiteral("The CI script could not be read.") },
    };
    const VMCIRunConfiguration made = add(configuration(QStringLiteral("true")));
    for (const auto &scenario : cases) {
        SCOPED_TRACE(scenario.name);
        // All four runs use the same configuration, one after another. Each has ended before the
        // next start, so none is refused as already in progress.
        const VMCIRunResult run = start(made, m_bundle);
        VMGuestAutomationResponse response = scenario.response;
        // The request id is set to this run's id. An answer naming another request is ignored, as
        // the next test shows.
        response.requestID = run.id;
        response.handledAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
        // "printed" is written as the run's output and must be what its output file holds,
        // whatever the outcome.
        answer(run, response, "printed");
        const VMCIRunResult ended = waitForTheEnd();
        EXPECT_EQ(ended.status, scenario.status);
        EXPECT_EQ(ended.exitCode, scenario.exitCode);
        EXPECT_EQ(ended.errorMessage, scenario.errorMessage);
        ASSERT_TRUE(ended.outputPath);
        EXPECT_EQ(read(*ended.outputPath), "printed");
    }
    // Every answered run, failed and timed out ones included, is kept in the history.
    EXPECT_EQ(m_service.runHistory().size(), 4);
}

TEST_F(VMCIRunnerServiceTest, AnOutputPastTheCapKeepsItsStartAndSaysItWasCut)
{
    constexpr qint64 cap = VMCIRunnerService::maximumOutputSize;
    // The notice ends the kept output and names the cap in bytes.
    const QByteArray notice = QStringLiteral("\n[The output was cut here: only its first %1 bytes are kept.]\n").arg(cap).toUtf8();
    const struct {
        const char *name;
        QByteArray output;
        QByteArray kept;
    } cases[] = {
        { "exactly the cap", QByteArray(cap, 'a'), QByteArray(cap, 'a') },
        { "one byte more", QByteArray(cap, 'a') + "b", QByteArray(cap, 'a') + notice },
        { "far more", QByteArray(cap, 'a') + QByteArray(2 * cap, 'b'), QByteArray(cap, 'a') + notice },
    };
    const VMCIRunConfiguration made = add(configuration(QStringLiteral("true")));
    for (const auto &scenario : cases) {
        SCOPED_TRACE(scenario.name);
        const VMCIRunResult run = start(made, m_bundle);
        answer(run, { run.id, true, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC), QStringLiteral("Done."), 0, {} }, scenario.output);
        const VMCIRunResult ended = waitForTheEnd();
        EXPECT_EQ(ended.status, VMCIRunStatus::completed);
        ASSERT_TRUE(ended.outputPath);
        // Compared with == inside EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print
        // two outputs of several megabytes.
        EXPECT_TRUE(read(*ended.outputPath) == scenario.kept);
    }
    const QString log = WrittenLog::read(m_bundle.bundleURL + QStringLiteral("/Logs/duvuzodovevav.log"));
    // Only the two rows past the cap log the cut, so exactly two log lines are expected.
    EXPECT_EQ(log.count(QStringLiteral("was longer than %1 bytes; only its start was kept in ").arg(cap)), 2) << log.toStdString();
}

TEST_F(VMCIRunnerServiceTest, AnAnswerToAnotherRequestOrAVMThatStopsIsNotTakenForTheRunsAnswer)
{
    const VMCIRunConfiguration made = add(configuration(QStringLiteral("true")));
    const VMCIRunResult run = start(made, m_bundle);
    // An answer is written under this run's file name, but it carries a fresh id as its request
    // id.
    answer(run, { QUuid::createUuid(), true, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC), QStringLiteral("Someone else's"), 0, {} });
    // Ten rounds of the event loop give the service time to read the answer. A run still running
    // afterwards shows the answer was not taken as its own.
    for (int round = 0; round < 10; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(m_service.activeRun()->status, VMCIRunStatus::running);

    // Once the runtime source reports stopped, the service must end the run without any answer.
    m_state = VMRuntimeState::stopped;
    const VMCIRunResult ended = waitForTheEnd();
    EXPECT_EQ(ended.status, VMCIRunStatus::failed);
    EXPECT_EQ(ended.errorMessage, QStringLiteral("The VM stopped before the CI script finished."));
}

TEST_F(VMCIRunnerServiceTest, RunsThatCannotStartAreRefusedWithASentence)
{
    const VMCIRunConfiguration good = add(configuration(QStringLiteral("true")));
    // A timeout of 0 is refused at start.
    VMCIRunConfiguration shortTimeout = add(configuration(QStringLiteral("true"), 0));
    VMCIRunConfiguration badName = configuration(QStringLiteral("true"));
    // A variable name that begins with a digit is refused at start.
    badName.environmentVariables = { { QStringLiteral("1ST"), QStringLiteral("x") } };
    add(badName);
    VMBundle windows = m_bundle;
    // A copy of the bundle marked as a Windows guest; only the guest OS type differs.
    windows.metadata.guestOSType = VMGuestOSType::windows;

    // Returns the refusal's description, or "started" when startRun succeeded. Each refusal can
    // then be compared as one string.
    const auto refusal = [&](const QUuid &id, const VMBundle &bundle) -> QString {
        try {
            outcomeFromEventLoop([&] { return m_service.startRun(id, bundle); }).get();
        } catch (const VirtualMachineError &error) {
            return error.errorDescription();
        }
        return QStringLiteral("started");
    };
    const QString prefix = QStringLiteral("This action cannot be completed: ");
    // The checks are made in this order: unknown id, then Windows guest, then timeout, then
    // variable name, then stopped VM. Each case fails only the check it is meant to reach.
    EXPECT_EQ(refusal(QUuid::createUuid(), m_bundle), prefix + QStringLiteral("CI configuration not found."));
    EXPECT_EQ(refusal(good.id, windows),
        prefix + QStringLiteral("CI runs need the guest tools' automation folder, which Windows VMs do not have."));
    EXPECT_EQ(refusal(shortTimeout.id, m_bundle), prefix + QStringLiteral("The CI configuration's timeout must be at least 1 second."));
    EXPECT_TRUE(refusal(badName.id, m_bundle).startsWith(prefix + QStringLiteral("The environment variable name \"1ST\" is not valid")));
    m_state = VMRuntimeState::stopped;
    EXPECT_EQ(refusal(good.id, m_bundle), prefix + QStringLiteral("Start the VM before starting a CI run in it."));
    // None of the refusals recorded a run or wrote a request.
    EXPECT_TRUE(m_service.runHistory().isEmpty());
    EXPECT_TRUE(entriesOf(automation(QStringLiteral("Requests"))).isEmpty());

    m_state = VMRuntimeState::paused;
    // A paused VM is accepted for a start. The second start of the same configuration is refused
    // only because the first is still active.
    EXPECT_EQ(refusal(good.id, m_bundle), QStringLiteral("started"));
    EXPECT_EQ(refusal(good.id, m_bundle), prefix + QStringLiteral("A CI run is already in progress."));
}

TEST_F(VMCIRunnerServiceTest, ASnapshotIsTakenFirstWhenAsked)
{
    VMCIRunConfiguration made = configuration(QStringLiteral("true"));
    made.snapshotBeforeRun = true;
    add(made);
    // The snapshot is already recorded when start returns, so it is taken before the run is handed
    // to the guest.
    start(made, m_bundle);
    ASSERT_EQ(m_snapshotNames.size(), 1);
    // The name starts with "CI: Unit tests - " and continues with at least one character. The
    // notes are empty and the snapshot is marked automatic.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^CI: Unit tests - .+\\|\\|auto$")).match(m_snapshotNames[0]).hasMatch())
        << m_snapshotNames[0].toStdString();
}

TEST_F(VMCIRunnerServiceTest, ARequestsFolderSwappedForALinkLeadsNoWriteOutOfTheBundle)
{
    const QString outside = m_home.path() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    // The Requests folder is replaced by a link to a folder outside the bundle before the run
    // starts.
    QDir(automation(QStringLiteral("Requests"))).removeRecursively();
    TestFiles::makeLink(outside, automation(QStringLiteral("Requests")));
    const VMCIRunConfiguration made = add(configuration(QStringLiteral("true")));

    const VMCIRunResult run = start(made, m_bundle);

    // Nothing reached the outside folder. Requests is a real folder again and holds the run's
    // request.
    EXPECT_TRUE(entriesOf(outside).isEmpty());
    EXPECT_TRUE(QFileInfo(automation(QStringLiteral("Requests"))).isDir());
    EXPECT_FALSE(QFileInfo(automation(QStringLiteral("Requests"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(automation(QStringLiteral("Requests/")) + run.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json")));
}

TEST_F(VMCIRunnerServiceTest, ADiskRequestLeavesAPendingCIRequestAlone)
{
    HostSecurityScopedAccess access;
    RecordingFileViewer viewer;
    // A separate automation service on the same bundle, which queues the disk requests.
    const VMGuestAutomationService automationService(m_logging, access, viewer, ApplicationResources(std::nullopt));
    const VMCIRunResult run = start(add(configuration(QStringLiteral("true"))), m_bundle);
    {
        const GuiThreadDiskAllowance worker("the test queues disk requests as the disk growth's worker does");
        automationService.enqueueRequest(m_bundle);
        automationService.enqueueRequest(m_bundle);
    }
    const QStringList pending = entriesOf(automation(QStringLiteral("Requests")));
    // The CI request plus the two disk enqueues give two entries. So the CI request survives, and
    // the two disk enqueues together leave a single file.
    EXPECT_EQ(pending.size(), 2);
    EXPECT_TRUE(pending.contains(run.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json")));
}

TEST_F(VMCIRunnerServiceTest, ARunStillWaitingWhenTheApplicationQuitsIsWithdrawn)
{
    QString runID;
    {
        // A second service reads the same store path, with a runtime source that always reports
        // running and no snapshot maker.
        const std::unique_ptr<VMCIRunnerService> owned = madeAtStartUp([this] {
            return std::make_unique<VMCIRunnerService>(m_logging, [](const QUuid &) { return VMRuntimeState::running; }, VMCIRunnerService::SnapshotMaker {},
                m_home.path() + QStringLiteral("/stem/CIConfigurations.json"));
        });
        // Holding only a reference, the service is destroyed when owned goes out of scope at the
        // end of the block.
        VMCIRunnerService &service = *owned;
        const VMCIRunConfiguration made = configuration(QStringLiteral("true"));
        service.setConfigurations({ made });
        runID = outcomeFromEventLoop([&] { return service.startRun(made.id, m_bundle); }).get().id.toString(QUuid::WithoutBraces).toUpper();
        EXPECT_TRUE(QFileInfo::exists(automation(QStringLiteral("Requests/")) + runID + QStringLiteral(".json")));
    }
    // Destroying the service while its run still waited withdrew the request and removed the
    // staged script.
    EXPECT_FALSE(QFileInfo::exists(automation(QStringLiteral("Requests/")) + runID + QStringLiteral(".json")));
    EXPECT_FALSE(QFileInfo::exists(automation(QStringLiteral("ci-run-")) + runID + QStringLiteral(".sh")));
}

// ---- The stored configurations ---------------------------------------------------------------------

TEST_F(VMCIRunnerServiceTest, ConfigurationsAreStoredAsABareArrayAndAnUndecodableFileIsMovedAsideBeforeASave)
{
    // The service's blocking save and its reading when it is made, each as the application calls them.
    const auto save = [this] {
        const GuiThreadDiskAllowance save("the test saves the list with the service's blocking save");
        m_service.saveConfigurations();
    };
    // Each call makes a fresh service that reads the current store file at construction. It has no
    // runtime source and no snapshot maker.
    const auto madeAgain = [this] {
        return madeAtStartUp([this] { return std::make_unique<VMCIRunnerService>(m_logging, VMCIRunnerService::RuntimeStateSource {}, VMCIRunnerService::SnapshotMaker {}, m_service.storeURL()); });
    };
    save();
    // An empty list is saved as a bare "[]", with no enclosing object.
    EXPECT_EQ(read(m_service.storeURL()), "[]");

    const VMCIRunConfiguration made = add(configuration(QStringLiteral("make test")));
    save();
    // The round trip compares equal only because configuration() trimmed createdAt to whole
    // seconds.
    EXPECT_EQ(madeAgain()->configurations(), QList { made });

    // Truncated JSON that no decoder can read.
    write(m_service.storeURL(), "[{\"id\": ");
    const std::unique_ptr<VMCIRunnerService> reloaded = madeAgain();
    // An unreadable file yields an empty list rather than an error.
    EXPECT_TRUE(reloaded->configurations().isEmpty());
    // This save goes through m_service, so the unreadable file must be moved aside before the new
    // list replaces it.
    save();
    const QString folder = QFileInfo(m_service.storeURL()).path();
    QStringList entries = entriesOf(folder);
    entries.removeOne(QStringLiteral("CIConfigurations.json"));
    // Apart from the new store file, exactly one entry remains: the unreadable file under an
    // ".unreadable-" name, byte for byte as it was.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("CIConfigurations.json.unreadable-")));
    EXPECT_EQ(read(folder + QLatin1Char('/') + entries[0]), "[{\"id\": ");
    // The failed read is logged in the application's log, not in a bundle log.
    EXPECT_TRUE(WrittenLog::read(m_home.applicationData() + QStringLiteral("/Logs/app.log")).contains(QStringLiteral("CIConfigurations.json could not be read")));
}

} // namespace
