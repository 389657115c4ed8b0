// SPDX-License-Identifier: MIT
#include "core/ProcessRunner.h"
#include "core/ToolsError.h"

#include "GuestTestSupport.h"

#include <csignal>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace GuestTools;
using namespace GuestTestSupport;
using namespace std::chrono_literals;

class ProcessRunnerTest : public ::testing::Test
{
protected:
    /// Runs a script with that body and two arguments.
    std::string run(const std::string &body, ProcessRunner::Options options = {})
    {
        writeScript(script, body);
        return ProcessRunner::run(script, {"first argument", "second"}, options);
    }

    /// The error of a run that must fail.
    ToolsError failure(const std::string &body, ProcessRunner::Options options = {})
    {
        try {
            run(body, std::move(options));
        } catch (const ToolsError &error) {
            return error;
        }
        ADD_FAILURE() << "the run succeeded";
        return ToolsError("none", 0, "");
    }

    TemporaryDirectory directory;
    const fs::path script = directory.path() / "tool";
};

TEST_F(ProcessRunnerTest, ReturnsStandardOutputThenStandardError)
{
    EXPECT_EQ(run("echo out; echo err >&2; echo \"$1|$2\""), "out\nfirst argument|second\nerr\n");
    EXPECT_EQ(run("echo only-error >&2"), "only-error\n");
    EXPECT_EQ(run("printf 'out'; printf 'err' >&2", {60s, std::nullopt, false}), "out");
}

TEST_F(ProcessRunnerTest, FailuresCarryTheStatusAndTheOutput)
{
    const ToolsError silent = failure("exit 1");
    EXPECT_EQ(silent.domain(), ToolsError::processRunnerDomain);
    EXPECT_EQ(silent.code(), 1);
    EXPECT_EQ(silent.description(), "Process failed.");

    const ToolsError chatty = failure("echo 'Error: disk not found'; echo 'details' >&2; exit 3");
    EXPECT_EQ(chatty.code(), 3);
    EXPECT_EQ(chatty.description(), "Error: disk not found\ndetails\n");

    const ToolsError killed = failure("kill -TERM $$");
    EXPECT_EQ(killed.code(), SIGTERM);
}

TEST_F(ProcessRunnerTest, ALaunchFailureIsThePlatformError)
{
    try {
        ProcessRunner::run(directory.path() / "missing", {});
        ADD_FAILURE() << "launched a missing program";
    } catch (const ToolsError &error) {
        EXPECT_EQ(error.domain(), ToolsError::posixDomain);
        EXPECT_EQ(error.code(), ENOENT);
    }
}

TEST_F(ProcessRunnerTest, DrainsLargeOutputOnBothStreams)
{
    // Far more than a pipe holds, on both streams at once, interleaved.
    const std::string output = run("i=0; while [ $i -lt 3000 ]; do "
                                   "echo 'out 0123456789012345678901234567890123456789012345678901234567890123456789'; "
                                   "echo 'err 0123456789012345678901234567890123456789012345678901234567890123456789' >&2; "
                                   "i=$((i+1)); done");
    EXPECT_EQ(output.size(), 2u * 3000u * 75u);
    EXPECT_EQ(output.substr(0, 4), "out ");
    EXPECT_EQ(output.substr(3000 * 75, 4), "err ");
}

TEST_F(ProcessRunnerTest, StreamsThatAreNotUTF8CountAsEmpty)
{
    EXPECT_EQ(run("printf '\\377\\376'; echo fine >&2"), "fine\n");
}

TEST_F(ProcessRunnerTest, FeedsStandardInputWhenGiven)
{
    const std::string text = std::string(200000, 'x') + "\nlast line ünïcode";
    EXPECT_EQ(run("cat", {60s, text, true}), text);
    // A child that reads nothing does not stall or kill the runner.
    EXPECT_EQ(run("exec 0<&-; echo done", {60s, text, true}), "done\n");
}

TEST_F(ProcessRunnerTest, TheChildHoldsOnlyItsStreams)
{
    // A descriptor left open across exec, high where no shell puts one of its own.
    const int opened = ::open("/dev/null", O_RDONLY);
    const int stray = ::fcntl(opened, F_DUPFD, 700);
    ::close(opened);
    ASSERT_GE(stray, 700);
    const std::string held = "[ -e /proc/$$/fd/" + std::to_string(stray) + " ] && echo held || echo not held";
    EXPECT_EQ(run(held), "not held\n");
    EXPECT_EQ(run(held, {60s, "input", true}), "not held\n");
    ::close(stray);
}

TEST_F(ProcessRunnerTest, KillsAChildThatOutlivesItsTimeout)
{
    // The child would end by itself after `childLife`: a run that ends sooner, killed, ended at its timeout.
    constexpr auto childLife = 120s;
    const auto start = std::chrono::steady_clock::now();
    const ToolsError error = failure("echo started; exec sleep 120", {300ms, std::nullopt, true});
    EXPECT_LT(std::chrono::steady_clock::now() - start, childLife);
    EXPECT_EQ(error.domain(), ToolsError::processRunnerDomain);
    EXPECT_EQ(error.code(), SIGKILL);

    // Endless output must not keep the runner from watching the clock.
    EXPECT_EQ(failure("exec yes 'endless output'", {300ms, std::nullopt, true}).code(), SIGKILL);
}

TEST_F(ProcessRunnerTest, ABackgroundProcessHoldingThePipesDoesNotHoldTheRun)
{
    // Clipboard tools fork a server that keeps the inherited pipes open. This one lives until the run has returned: a
    // runner that waited for the pipes would end the run only at its timeout, killing the whole group.
    EXPECT_EQ(run("(until [ -e \"$0.release\" ] || [ ! -e \"$0\" ]; do sleep 0.05; done) & echo parent done", {60s, std::nullopt, true}),
              "parent done\n");
    writeFile(script.string() + ".release", "");
}
