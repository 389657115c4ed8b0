// SPDX-License-Identifier: MIT
#include "OtherNamespaceRun.h"
#include "ProcessRun.h"
#include "RunLocks.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

namespace {

TEST(ProcessRunTest, TheNamesOfOneRunCarryItsTagAndAForkedChildIsAnotherRun)
{
    const QByteArray tag = ProcessRun::tag();
    ASSERT_FALSE(tag.isEmpty());
    EXPECT_EQ(ProcessRun::tag(), tag);
    const QByteArray name = ".Metadata.json" + ProcessRun::temporarySuffix();
    EXPECT_NE(name, ".Metadata.json" + ProcessRun::temporarySuffix()) << "two temporary names of one run collide";
    EXPECT_EQ(ProcessRun::tagOf(name), tag);
    EXPECT_EQ(ProcessRun::tagOf(".Dev.vm.linking-" + ProcessRun::temporarySuffix().mid(1)), tag);

    // A child forked from this process writes names a sweep in this one must take for another run's.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const QByteArray childTag = ProcessRun::tag();
        (void)::write(pipe[1], childTag.constData(), size_t(childTag.size()));
        ::_exit(0);
    }
    ::close(pipe[1]);
    char buffer[32] = {};
    const ssize_t length = ::read(pipe[0], buffer, sizeof buffer);
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_GT(length, 0);
    EXPECT_NE(QByteArray(buffer, int(length)), tag);

    // A test that starts the application again within this process makes it another run.
    ProcessRun::beginAnotherRun();
    EXPECT_NE(ProcessRun::tag(), tag);
    EXPECT_EQ(ProcessRun::tagOf(name), tag);
}

TEST(ProcessRunTest, OnlyANameThatEndsAsATemporaryNameOfSomeRunNamesARun)
{
    const struct {
        const char *name;
        std::optional<QByteArray> tag;
    } cases[] = {
        {".Metadata.json.k2j4h5g6-rabc123", QByteArrayLiteral("abc123")},
        {".Dev.vm.abandoned-k2j4-rz9", QByteArrayLiteral("z9")},
        {".Metadata.json.k2j4h5g6f7d8", std::nullopt},
        {".LinuxInstall.iso.download", std::nullopt},
        {".Metadata.json.k2j4-r", std::nullopt},
        {".Metadata.json.-rabc", std::nullopt},
        {".Metadata.json.K2J4-rabc", std::nullopt},
        {".Metadata.json.k2j4-rab/c", std::nullopt},
        {"notes-rabc", std::nullopt},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(ProcessRun::tagOf(testCase.name), testCase.tag);
    }
}

TEST(ProcessRunTest, ARunCountsAsRunningUntilItsProcessEndsOrItBeginsAnother)
{
    EXPECT_TRUE(ProcessRun::isRunning(ProcessRun::tag()));
    EXPECT_FALSE(ProcessRun::isRunning("neverarun"));

    int tagPipe[2];
    int holdPipe[2];
    ASSERT_EQ(::pipe(tagPipe), 0);
    ASSERT_EQ(::pipe(holdPipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(holdPipe[1]);
        const QByteArray childTag = ProcessRun::tag();
        (void)::write(tagPipe[1], childTag.constData(), size_t(childTag.size()));
        ::close(tagPipe[1]);
        char ignored;
        (void)::read(holdPipe[0], &ignored, 1); // until the parent lets it end
        ::_exit(0);
    }
    ::close(tagPipe[1]);
    ::close(holdPipe[0]);
    char buffer[32] = {};
    const ssize_t length = ::read(tagPipe[0], buffer, sizeof buffer);
    ::close(tagPipe[0]);
    ASSERT_GT(length, 0);
    const QByteArray childTag(buffer, int(length));

    EXPECT_TRUE(ProcessRun::isRunning(childTag)) << "another process's run that goes on";
    ::close(holdPipe[1]);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(ProcessRun::isRunning(childTag)) << "a run whose process has ended";

    const QByteArray before = ProcessRun::tag();
    ProcessRun::beginAnotherRun();
    EXPECT_FALSE(ProcessRun::isRunning(before));
    EXPECT_TRUE(ProcessRun::isRunning(ProcessRun::tag()));
}

// A run in a network namespace of its own cannot be reached by its socket from here, nor this one from there: the lock
// on its file tells, either way, and the file goes with the first clean-up after the run has ended, never before.
TEST(ProcessRunTest, ARunInAnotherNetworkNamespaceCountsAsRunningUntilItEnds)
{
    const TemporaryHome home;
    ProcessRun::beginAnotherRun(); // this run's file in this home
    const QByteArray ownTag = ProcessRun::tag();
    int tagPipe[2];
    ASSERT_EQ(::pipe(tagPipe), 0);
    OtherNamespaceRun run(OtherNamespaceRun::Kind::network, [&](const std::function<void()> &pause) {
        const QByteArray answer = (ProcessRun::isRunning(ownTag) ? "1" : "0") + ProcessRun::tag();
        (void)::write(tagPipe[1], answer.constData(), size_t(answer.size()));
        pause();
    });
    ::close(tagPipe[1]);
    if (const std::optional<std::string> reason = run.waitUntilPaused())
        GTEST_SKIP() << *reason;
    char buffer[32] = {};
    const ssize_t length = ::read(tagPipe[0], buffer, sizeof buffer);
    ::close(tagPipe[0]);
    ASSERT_GT(length, 1);
    EXPECT_EQ(buffer[0], '1') << "this run counts as ended in the other namespace";
    const QByteArray otherTag(buffer + 1, int(length - 1));

    EXPECT_TRUE(ProcessRun::isRunning(otherTag));
    RunLocks::removeReleased();
    EXPECT_TRUE(ProcessRun::isRunning(otherTag)) << "the file of a run that goes on was removed";

    ASSERT_TRUE(run.finish());
    EXPECT_FALSE(ProcessRun::isRunning(otherTag));
    EXPECT_EQ(RunLocks::stateOf(otherTag), RunLocks::State::released);
    RunLocks::removeReleased();
    EXPECT_EQ(RunLocks::stateOf(otherTag), RunLocks::State::missing);
    EXPECT_FALSE(ProcessRun::isRunning(otherTag));
}

// A data folder on a file system without unnamed files (O_TMPFILE fails with EOPNOTSUPP) nor flags for a rename
// (RENAME_NOREPLACE fails with EINVAL), some without hard links too: a run there still has its locked file, so a run in
// a network namespace of its own still counts as running from here, where its socket is not seen, until it ends.
TEST(ProcessRunTest, ARunOnAFileSystemLackingTheUsualWaysToNameItsFileStillCountsAsRunning)
{
    const struct {
        const char *fileSystem;
        std::function<int(RunLocks::Call)> refusal;
    } fileSystems[] = {
        {"without unnamed files nor flags for a rename",
         [](RunLocks::Call call) { return call == RunLocks::Call::openUnnamed ? EOPNOTSUPP : call == RunLocks::Call::renameWithoutReplacing ? EINVAL : 0; }},
        {"without hard links either",
         [](RunLocks::Call call) { return call == RunLocks::Call::openUnnamed ? EOPNOTSUPP : call == RunLocks::Call::renameWithoutReplacing ? EINVAL : EPERM; }},
    };
    for (const auto &lacking : fileSystems) {
        SCOPED_TRACE(lacking.fileSystem);
        const TemporaryHome home;
        ProcessRun::beginAnotherRun();
        int tagPipe[2];
        ASSERT_EQ(::pipe(tagPipe), 0);
        OtherNamespaceRun run(OtherNamespaceRun::Kind::network, [&](const std::function<void()> &pause) {
            RunLocks::setRefusalForTesting(lacking.refusal);
            const QByteArray tag = ProcessRun::tag();
            (void)::write(tagPipe[1], tag.constData(), size_t(tag.size()));
            pause();
        });
        ::close(tagPipe[1]);
        if (const std::optional<std::string> reason = run.waitUntilPaused())
            GTEST_SKIP() << *reason;
        char buffer[32] = {};
        const ssize_t length = ::read(tagPipe[0], buffer, sizeof buffer);
        ::close(tagPipe[0]);
        ASSERT_GT(length, 0);
        const QByteArray otherTag(buffer, int(length));

        EXPECT_EQ(RunLocks::stateOf(otherTag), RunLocks::State::held);
        RunLocks::removeReleased();
        EXPECT_TRUE(ProcessRun::isRunning(otherTag)) << "a run that goes on counts as ended";

        ASSERT_TRUE(run.finish());
        EXPECT_FALSE(ProcessRun::isRunning(otherTag));
        RunLocks::removeReleased();
        EXPECT_EQ(RunLocks::stateOf(otherTag), RunLocks::State::missing);
    }
}

} // namespace
