// SPDX-License-Identifier: MIT
#include "QmpClient.h"

#include "EventLoopWait.h"
#include "FakeQmpServer.h"
#include "QtPrinters.h"
#include "TaskRunner.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Exercises QmpClient against FakeQmpServer on a Unix socket in a temporary folder per test.
// connectToMonitor waits for the socket and the server's greeting, sends qmp_capabilities and only
// then completes; execute then sends commands one at a time with increasing ids and matches
// replies by id. Events reach both the handler and the eventReceived signal, and a broken
// connection fails the pending and every later command while telling the close handler once. While
// connecting, the client consults a Peer (alive, working, waitedForProcessor) and is bounded by
// the opening, quiet and limit times; alivePeer always reports itself alive.
const QmpClient::Peer alivePeer{.alive = [] { return true; }};

// events and closedReasons record the two handlers' calls; each test gets its own temporary
// folder, hence its own socketPath.
class QmpClientTest : public ::testing::Test
{
protected:
    QString socketPath() const { return m_directory.path() + QStringLiteral("/qmp.sock"); }

    std::unique_ptr<QmpClient> makeClient()
    {
        // The first handler receives events, the second the reason when the connection ends by
        // itself; close() does not call it, as a test below checks.
        return std::make_unique<QmpClient>(QmpClient::Handlers{
            [this](const QmpClient::Event &event) { events << event.name; },
            [this](const QString &reason) { closedReasons << reason; },
        });
    }

    /// A client connected to `server` through the whole handshake.
    std::unique_ptr<QmpClient> connectedClient(FakeQmpServer &server)
    {
        auto client = makeClient();
        TaskRunner::run(client->connectToMonitor(socketPath(), alivePeer));
        // The handshake sends exactly one command, qmp_capabilities, before connectToMonitor
        // completes.
        EXPECT_EQ(server.receivedCommands(), QList<QString>{QStringLiteral("qmp_capabilities")});
        return client;
    }

    QStringList events;
    QStringList closedReasons;

private:
    QTemporaryDir m_directory;
};

TEST_F(QmpClientTest, WritesNothingBeforeTheGreetingAndNegotiatesCapabilitiesFirst)
{
    // false: the server waits for greet() instead of greeting on connect, so the test can see that
    // the client writes nothing before it.
    FakeQmpServer server(socketPath(), false);
    auto client = makeClient();
    auto connecting = client->connectToMonitor(socketPath(), alivePeer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasClient(); }, 60000));
    // 200 ms give the client time to write anything it would, before the check.
    QTest::qWait(200);
    EXPECT_TRUE(server.received().isEmpty());

    server.greet();
    TaskRunner::run(std::move(connecting));
    ASSERT_EQ(server.received().size(), 1);
    EXPECT_EQ(server.received().first().value(QStringLiteral("execute")).toString(), QStringLiteral("qmp_capabilities"));
    // Ids count up per client: the capabilities command is the first and query-status below the
    // second.
    EXPECT_EQ(server.received().first().value(QStringLiteral("id")).toString(), QStringLiteral("zovozu-1"));

    server.setResponder([](const QJsonObject &command) {
        return QList<QByteArray>{FakeQmpServer::reply(command, QJsonObject{{QStringLiteral("status"), QStringLiteral("paused")}})};
    });
    const QJsonValue status = TaskRunner::run(client->execute(QStringLiteral("query-status")));
    EXPECT_EQ(status.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("paused"));
    EXPECT_EQ(server.received().last().value(QStringLiteral("id")).toString(), QStringLiteral("zovozu-2"));
    EXPECT_TRUE(closedReasons.isEmpty());
}

TEST_F(QmpClientTest, SendsOneCommandAtATimeAndMatchesRepliesById)
{
    FakeQmpServer server(socketPath());
    auto client = connectedClient(server);
    QList<QJsonObject> held;
    // The responder holds commands without replying, so the test decides when each reply goes out.
    server.setResponder([&held](const QJsonObject &command) {
        held << command;
        return QList<QByteArray>{};
    });

    auto first = client->execute(QStringLiteral("first"), {{QStringLiteral("n"), 1}});
    auto second = client->execute(QStringLiteral("second"));
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return !held.isEmpty(); }));
    QTest::qWait(100); // time for a second command that should not be sent yet
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held[0].value(QStringLiteral("arguments")).toObject().value(QStringLiteral("n")).toInt(), 1);

    // reply(held[0], 1) answers with the return value 1; only after it does the client send the
    // second command.
    server.send(FakeQmpServer::reply(held[0], 1));
    EXPECT_EQ(TaskRunner::run(std::move(first)).toInt(), 1);
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return held.size() >= 2; }));
    ASSERT_EQ(held.size(), 2);
    EXPECT_EQ(held[1].value(QStringLiteral("execute")).toString(), QStringLiteral("second"));
    server.send(FakeQmpServer::reply(held[1], 2));
    EXPECT_EQ(TaskRunner::run(std::move(second)).toInt(), 2);
}

TEST_F(QmpClientTest, ErrorReplyCarriesQemusClassAndDescriptionAndLeavesTheConnectionUsable)
{
    FakeQmpServer server(socketPath());
    auto client = connectedClient(server);
    server.setResponder([](const QJsonObject &command) {
        if (command.value(QStringLiteral("execute")) == QStringLiteral("migrate"))
            return QList<QByteArray>{FakeQmpServer::errorReply(command, QStringLiteral("GenericError"), QStringLiteral("no way"))};
        return QList<QByteArray>{FakeQmpServer::reply(command)};
    });

    try {
        TaskRunner::run(client->execute(QStringLiteral("migrate")));
        ADD_FAILURE() << "the error reply was taken for success";
    } catch (const QmpClient::Error &error) {
        EXPECT_EQ(error.command(), QStringLiteral("migrate"));
        EXPECT_EQ(error.errorClass(), QStringLiteral("GenericError"));
        EXPECT_EQ(error.description(), QStringLiteral("no way"));
        // what() joins the command and the description: "migrate: no way".
        EXPECT_STREQ(error.what(), "migrate: no way");
    }
    // An error reply leaves the connection open, so the next command succeeds.
    EXPECT_NO_THROW(TaskRunner::run(client->execute(QStringLiteral("cont"))));
    EXPECT_TRUE(client->isConnected());
}

TEST_F(QmpClientTest, EventsReachTheHandlerAndTheSignalBetweenReplies)
{
    FakeQmpServer server(socketPath());
    auto client = connectedClient(server);
    QStringList signalled;
    QObject::connect(client.get(), &QmpClient::eventReceived, [&signalled](const QmpClient::Event &event) {
        signalled << event.name + QLatin1Char(':') + event.data.value(QStringLiteral("status")).toString();
    });
    server.setResponder([](const QJsonObject &command) {
        // One reply framed by two events: the reply completes the command between them, and both
        // events must still reach the handler and the signal.
        return QList<QByteArray>{FakeQmpServer::event(QStringLiteral("MIGRATION"), {{QStringLiteral("status"), QStringLiteral("setup")}}),
                                 FakeQmpServer::reply(command),
                                 FakeQmpServer::event(QStringLiteral("MIGRATION"), {{QStringLiteral("status"), QStringLiteral("completed")}})};
    });

    TaskRunner::run(client->execute(QStringLiteral("migrate")));
    // The event after the reply may come in a later read.
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return signalled.size() >= 2; }));
    EXPECT_EQ(events, QStringList({QStringLiteral("MIGRATION"), QStringLiteral("MIGRATION")}));
    EXPECT_EQ(signalled, QStringList({QStringLiteral("MIGRATION:setup"), QStringLiteral("MIGRATION:completed")}));
}

// One way to break the connection, the parameter of QmpClientFailureTest; name also becomes the
// test's name.
struct BrokenConnection {
    const char *name;
    /// Breaks the connection while the command `pending` waits for its reply.
    std::function<void(FakeQmpServer &, const QJsonObject &pending)> breakIt;
};

class QmpClientFailureTest : public QmpClientTest, public ::testing::WithParamInterface<BrokenConnection>
{
};

TEST_P(QmpClientFailureTest, FailsThePendingCommandEveryLaterOneAndTellsTheHandlerOnce)
{
    FakeQmpServer server(socketPath());
    auto client = connectedClient(server);
    QList<QJsonObject> held;
    server.setResponder([&held](const QJsonObject &command) {
        held << command;
        return QList<QByteArray>{};
    });
    auto pending = client->execute(QStringLiteral("stop"));
    auto queued = client->execute(QStringLiteral("cont"));
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return !held.isEmpty(); }));
    ASSERT_EQ(held.size(), 1);

    // Breaks the connection while stop is pending and cont is queued behind it.
    GetParam().breakIt(server, held[0]);
    EXPECT_THROW(TaskRunner::run(std::move(pending)), QmpClient::Error);
    EXPECT_THROW(TaskRunner::run(std::move(queued)), QmpClient::Error);
    QTest::qWait(50); // time for a second report that should not come
    EXPECT_EQ(closedReasons.size(), 1);
    EXPECT_FALSE(client->isConnected());
    ASSERT_TRUE(client->failure().has_value());
    try {
        TaskRunner::run(client->execute(QStringLiteral("query-status")));
        ADD_FAILURE() << "a command ran on a failed connection";
    } catch (const QmpClient::Error &error) {
        // A later command fails with the stored failure text as its description.
        EXPECT_EQ(error.description(), *client->failure());
    }
    // No command reached the server after the break.
    EXPECT_EQ(held.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, QmpClientFailureTest,
    ::testing::Values(
        BrokenConnection{"EndOfFile", [](FakeQmpServer &server, const QJsonObject &) { server.disconnectClient(); }},
        BrokenConnection{"ReplyToAnotherId",
                         [](FakeQmpServer &server, const QJsonObject &) { server.send(R"({"return": {}, "id": "zovozu-99"})"); }},
        BrokenConnection{"NotJSON", [](FakeQmpServer &server, const QJsonObject &) { server.send("{this is not json"); }},
        BrokenConnection{"OversizedMessage",
                         [](FakeQmpServer &server, const QJsonObject &) {
                             // 1024 bytes beyond the client's maximumMessageSize, in one raw
                             // write.
                             server.sendRaw(QByteArray(QmpClient::maximumMessageSize + 1024, 'x'));
                         }}),
    [](const ::testing::TestParamInfo<BrokenConnection> &info) { return std::string(info.param.name); });

TEST_F(QmpClientTest, ReplyWithNothingPendingClosesTheConnection)
{
    FakeQmpServer server(socketPath());
    auto client = connectedClient(server);
    // The last command received is qmp_capabilities, already answered, so a second reply to it
    // finds nothing pending.
    const QJsonObject answered = server.received().last();

    server.send(FakeQmpServer::reply(answered));
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return !closedReasons.isEmpty(); }));
    EXPECT_EQ(closedReasons.size(), 1);
    EXPECT_THROW(TaskRunner::run(client->execute(QStringLiteral("cont"))), QmpClient::Error);
}

TEST_F(QmpClientTest, UnansweredCommandTimesOutAndClosesTheConnection)
{
    FakeQmpServer server(socketPath());
    auto client = connectedClient(server);
    server.setResponder([](const QJsonObject &) { return QList<QByteArray>{}; });

    try {
        // 100 ms is the command's own timeout, execute's third argument.
        TaskRunner::run(client->execute(QStringLiteral("query-status"), {}, 100ms));
        ADD_FAILURE() << "an unanswered command succeeded";
    } catch (const QmpClient::Error &error) {
        EXPECT_TRUE(error.unanswered()) << "the caller can tell a QEMU that does not answer from one that went";
    }
    EXPECT_EQ(closedReasons.size(), 1);
    try {
        TaskRunner::run(client->execute(QStringLiteral("cont")));
        ADD_FAILURE() << "a command ran on a failed connection";
    } catch (const QmpClient::Error &error) {
        // Later commands fail from the closed connection, not as unanswered ones.
        EXPECT_FALSE(error.unanswered());
    }
}

TEST_F(QmpClientTest, CloseFailsPendingCommandsWithoutCallingTheHandler)
{
    FakeQmpServer server(socketPath());
    auto client = connectedClient(server);
    server.setResponder([](const QJsonObject &) { return QList<QByteArray>{}; });
    auto pending = client->execute(QStringLiteral("query-status"));
    // Gives the command time to reach the server before the close.
    QTest::qWait(20);

    client->close();
    EXPECT_THROW(TaskRunner::run(std::move(pending)), QmpClient::Error);
    // Destroying the client after close must not call the close handler either.
    client.reset();
    QTest::qWait(20);
    EXPECT_TRUE(closedReasons.isEmpty());
}

TEST_F(QmpClientTest, DestroyingTheClientFailsItsPendingCommand)
{
    FakeQmpServer server(socketPath());
    auto client = connectedClient(server);
    server.setResponder([](const QJsonObject &) { return QList<QByteArray>{}; });
    auto pending = client->execute(QStringLiteral("query-status"));
    QTest::qWait(20);

    client.reset();
    EXPECT_THROW(TaskRunner::run(std::move(pending)), QmpClient::Error);
}

TEST_F(QmpClientTest, KeepsTryingWhileTheSocketIsMissingAndThePeerLives)
{
    auto client = makeClient();
    std::unique_ptr<FakeQmpServer> server;
    // The server appears only after 300 ms; until then the socket is missing and the client keeps
    // trying, since alivePeer says the peer lives.
    QTimer::singleShot(300, [&] { server = std::make_unique<FakeQmpServer>(socketPath()); });

    TaskRunner::run(client->connectToMonitor(socketPath(), alivePeer));
    EXPECT_TRUE(client->isConnected());
}

TEST_F(QmpClientTest, GivesUpOnAMissingSocketOnceThePeerIsGone)
{
    auto client = makeClient();
    // A wait for the peer's patience would outlast the runner's limit, which throws something else.
    try {
        // quiet and limit of an hour, so only the dead peer can end the wait.
        TaskRunner::run(client->connectToMonitor(socketPath(), {.alive = [] { return false; }}, {.quiet = 1h, .limit = 1h}));
        ADD_FAILURE() << "connected to nothing";
    } catch (const QmpClient::Error &error) {
        // The socket lies in the run's private folder, which tells a user nothing.
        EXPECT_EQ(error.description(), QStringLiteral("QEMU ended before it opened its monitor.")) << error.what();
    }
}

TEST_F(QmpClientTest, APeerThatNeverOpensItsMonitorIsGivenUpOnAtTheOpeningTimeWorkingOrNot)
{
    for (const bool working : {false, true}) {
        SCOPED_TRACE(working ? "working" : "idle");
        auto client = makeClient();
        const QmpClient::Peer peer{.alive = [] { return true; }, .working = [working] { return working; }};
        try {
            // The quiet time would be renewed for a working peer until the hour is out; the opening time is not.
            TaskRunner::run(client->connectToMonitor(socketPath(), peer, {.opening = 300ms, .quiet = 100ms, .limit = 1h}));
            ADD_FAILURE() << "connected to nothing";
        } catch (const QmpClient::Error &error) {
            EXPECT_TRUE(error.unanswered());
            // The socket lies in the run's private folder, which tells a user nothing.
            EXPECT_EQ(error.description(), QStringLiteral("QEMU did not open its monitor within 1 seconds."));
        }
    }
}

// On a busy host a QEMU that is still starting may get no processor for a long while: that time is not its opening's.
// The peer here waited for a processor all along, and opens its monitor only once more than the opening time has passed.
TEST_F(QmpClientTest, TheOpeningTimeLeavesOutWhatThePeerWaitedForAProcessor)
{
    constexpr std::chrono::milliseconds opening = 300ms;
    auto client = makeClient();
    std::unique_ptr<FakeQmpServer> server;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Reports the whole elapsed time as spent waiting for a processor, and creates the server
    // inside the callback once that passes 300 ms; a client that counted this time against the
    // opening would give up before the server exists.
    const QmpClient::Peer starved{.alive = [] { return true; }, .waitedForProcessor = [&] {
                                      const std::chrono::milliseconds waited(sinceStart.elapsed());
                                      if (waited > opening && !server)
                                          server = std::make_unique<FakeQmpServer>(socketPath());
                                      return waited;
                                  }};
    TaskRunner::run(client->connectToMonitor(socketPath(), starved, {.opening = opening, .quiet = 1h, .limit = 1h}));
    EXPECT_TRUE(client->isConnected());
}

TEST_F(QmpClientTest, CloseEndsAnAttemptToConnectAtOnce)
{
    auto client = makeClient();
    QmpClient *const connecting = client.get();
    // Delay 0 runs close on the first pass of the event loop after the attempt begins.
    QTimer::singleShot(0, connecting, [connecting] { connecting->close(); });
    try {
        TaskRunner::run(client->connectToMonitor(socketPath(), alivePeer, {.opening = 1h, .quiet = 1h, .limit = 1h}));
        ADD_FAILURE() << "connected to nothing";
    } catch (const QmpClient::Error &error) {
        EXPECT_FALSE(error.unanswered());
        EXPECT_EQ(error.description(), QStringLiteral("The monitor connection was closed."));
    }
}

TEST_F(QmpClientTest, GivesUpWhenNoGreetingComes)
{
    FakeQmpServer server(socketPath(), false);
    auto client = makeClient();
    // The 300 ms quiet time ends the wait; no command is sent and the close handler is not called.
    EXPECT_THROW(TaskRunner::run(client->connectToMonitor(socketPath(), alivePeer, {.quiet = 300ms})), QmpClient::Error);
    EXPECT_TRUE(server.received().isEmpty());
    EXPECT_TRUE(closedReasons.isEmpty());
}

TEST_F(QmpClientTest, WaitsPastItsQuietTimeForAPeerThatKeepsWorkingOnItsStart)
{
    // The answer the peer is late with comes on the third look at its work, each a quiet time after the last.
    const struct {
        const char *name;
        bool greetsOnConnect;
    } cases[] = {
        {"a late greeting", false},
        {"a late answer to the capabilities", true},
    };
    for (const auto &late : cases) {
        SCOPED_TRACE(late.name);
        FakeQmpServer server(socketPath(), late.greetsOnConnect);
        QList<QJsonObject> held;
        if (late.greetsOnConnect)
            server.setResponder([&held](const QJsonObject &command) {
                held << command;
                return QList<QByteArray>{};
            });
        bool greeted = late.greetsOnConnect;
        int looks = 0;
        // Counts the looks; from the third on it greets once, guarded by std::exchange on greeted,
        // answers every held command, and always reports working.
        const QmpClient::Peer starting{.alive = [] { return true; }, .working = [&] {
                                           if (++looks < 3)
                                               return true;
                                           if (!std::exchange(greeted, true))
                                               server.greet();
                                           for (const QJsonObject &command : std::exchange(held, {}))
                                               server.send(FakeQmpServer::reply(command));
                                           return true;
                                       }};
        auto client = makeClient();
        // With a quiet time of 20 ms, the answer comes on the third look, about 60 ms in, past a
        // single quiet time.
        TaskRunner::run(client->connectToMonitor(socketPath(), starting, {.quiet = 20ms}));
        EXPECT_TRUE(client->isConnected());
        EXPECT_GE(looks, 3);
        EXPECT_EQ(server.receivedCommands(), QList<QString>{QStringLiteral("qmp_capabilities")});
    }
}

TEST_F(QmpClientTest, GivesUpAtItsLimitOnAPeerThatWorksWithoutAnswering)
{
    const struct {
        const char *name;
        bool greetsOnConnect;
        const char *error;
    } cases[] = {
        {"no greeting", false, "QEMU sent no greeting on its monitor."},
        {"no answer to the capabilities", true, "did not answer qmp_capabilities"},
    };
    for (const auto &mute : cases) {
        SCOPED_TRACE(mute.name);
        FakeQmpServer server(socketPath(), mute.greetsOnConnect);
        server.setResponder([](const QJsonObject &) { return QList<QByteArray>{}; });
        int looks = 0;
        // Always reports working, since looks starts at 0 and only grows, while counting the
        // looks.
        const QmpClient::Peer busy{.alive = [] { return true; }, .working = [&] { return ++looks > 0; }};
        auto client = makeClient();
        try {
            // The limit is the client's own clock under test; it is long beside the quiet time, so that a busy host
            // still looks at the peer's work more than once before it.
            TaskRunner::run(client->connectToMonitor(socketPath(), busy, {.quiet = 10ms, .limit = 1s}));
            ADD_FAILURE() << "connected to a monitor that never answered";
        } catch (const QmpClient::Error &error) {
            // The description must contain the case's text.
            EXPECT_TRUE(error.description().contains(QString::fromUtf8(mute.error))) << error.what();
        }
        EXPECT_GT(looks, 1) << "the wait went on while the peer worked";
        EXPECT_FALSE(client->isConnected());
    }
}

} // namespace
