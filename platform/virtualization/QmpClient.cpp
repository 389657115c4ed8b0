// SPDX-License-Identifier: MIT
#include "QmpClient.h"

#include "SignalWaiter.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(qmpLog, "zovozu.qmp", QtInfoMsg)

const QString capabilitiesCommand = QStringLiteral("qmp_capabilities");

// These are the values SignalWaiter settles with. A wait returns one of them, or none when its
// time ran out.
enum Outcome { done, failed };

/// The line that runs `command`; built outside the coroutine, where GCC 12 mishandles braced initialisation.
QByteArray commandMessage(const QString &id, const QString &command, const QJsonObject &arguments)
{
    // For example, {"execute":"qmp_capabilities","id":"zovozu-1"}. An empty arguments object is
    // left out, and "\r\n" ends the line.
    QJsonObject message{{QStringLiteral("execute"), command}, {QStringLiteral("id"), id}};
    if (!arguments.isEmpty())
        message.insert(QStringLiteral("arguments"), arguments);
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + "\r\n";
}

// An empty command and an empty class are what mark an Error as a failed connection rather than a
// QEMU error reply.
QmpClient::Error connectionError(const QString &description)
{
    return QmpClient::Error(QString(), QString(), description);
}

} // namespace

// Shared so that the waiting coroutine keeps it after it leaves m_queue or m_inFlight. Either
// result or error is set before finished is settled: done for a reply, failed when fail() gives it
// up.
struct QmpClient::PendingCommand {
    QString id;
    QString name;
    QByteArray message;
    std::optional<QJsonValue> result;
    std::optional<Error> error;
    SignalWaiter finished;
};

// what() gets the command as a prefix, as in "cont: description"; with no command it is the
// description alone.
QmpClient::Error::Error(QString command, QString errorClass, const QString &description, bool unanswered)
    : std::runtime_error((command.isEmpty() ? description : command + QStringLiteral(": ") + description).toStdString())
    , m_command(std::move(command))
    , m_errorClass(std::move(errorClass))
    , m_description(description)
    , m_unanswered(unanswered)
{
}

QmpClient::QmpClient(Handlers handlers, QObject *parent)
    : QObject(parent)
    , m_handlers(std::move(handlers))
{
    Q_ASSERT(m_handlers.event && m_handlers.closed);
    connect(&m_socket, &QLocalSocket::readyRead, this, &QmpClient::readIncoming);
    // The data still buffered is read first, so that a last reply or event is handled before the
    // connection fails.
    connect(&m_socket, &QLocalSocket::disconnected, this, [this] {
        // Our own abort() ends the connection too; what it leaves unread is of no interest.
        if (m_failure)
            return;
        readIncoming();
        fail(QStringLiteral("QEMU closed its monitor connection."));
    });
    connect(&m_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        // While connecting, connectToMonitor() handles errors itself.
        if (m_failure || (!m_ready && !m_greetingWaiter))
            return;
        if (error == QLocalSocket::PeerClosedError)
            readIncoming();
        fail(QStringLiteral("QEMU's monitor connection failed: %1").arg(m_socket.errorString()));
    });
}

QmpClient::~QmpClient()
{
    // The socket's signals are cut before fail() aborts it, so that the lambdas above do not run
    // on a half-destroyed client. With notify false, the closed handler is not called.
    m_socket.disconnect(this);
    fail(QStringLiteral("The monitor connection was closed."), false);
}

/// The start-up's time: `quiet` at a time, given again while the peer runs and works, never past `limit` in all.
class QmpClient::StartupDeadline
{
public:
    StartupDeadline(Peer peer, Patience patience)
        : m_peer(std::move(peer))
        , m_quietTime(patience.quiet)
        , m_quiet(patience.quiet)
        , m_limit(patience.limit)
    {
        m_started.start();
    }

    std::chrono::milliseconds remaining() const
    {
        // The sooner of the two deadlines, never negative. For example, 12 s of quiet time left
        // and 4 min of limit gives 12 s.
        return std::chrono::milliseconds(std::max<qint64>(std::min(m_quiet.remainingTime(), m_limit.remainingTime()), 0));
    }
    bool hasExpired() const { return m_quiet.hasExpired() || m_limit.hasExpired(); }
    bool peerAlive() const { return m_peer.alive(); }
    const Peer &peer() const { return m_peer; }
    qint64 elapsedSeconds() const { return m_started.elapsed() / 1000; }

    /// Once the quiet time has passed: whether the wait goes on, for another quiet time.
    bool renew()
    {
        // Asking working() each time means that every renewal needs fresh work since the last one.
        // An empty working never renews.
        if (m_limit.hasExpired() || !m_peer.alive() || !m_peer.working || !m_peer.working())
            return false;
        m_quiet.setRemainingTime(m_quietTime);
        return true;
    }

    /// Waits for `waiter` while the start-up lasts; none when it did not settle in time.
    QCoro::Task<std::optional<int>> wait(SignalWaiter &waiter)
    {
        // A settled waiter returns at once, with done or failed. A timeout only loops while
        // renew() grants another quiet time.
        while (true) {
            const std::optional<int> outcome = co_await waiter.wait(remaining());
            if (outcome || !renew())
                co_return outcome;
        }
    }

private:
    Peer m_peer;
    std::chrono::milliseconds m_quietTime;
    QDeadlineTimer m_quiet;
    QDeadlineTimer m_limit;
    QElapsedTimer m_started;
};

QCoro::Task<> QmpClient::connectToMonitor(QString socketPath, Peer peer)
{
    return connectToMonitor(std::move(socketPath), std::move(peer), Patience{});
}

QCoro::Task<> QmpClient::connectToMonitor(QString socketPath, Peer peer, Patience patience)
{
    const QPointer<QmpClient> self(this);
    // The limit counts from here, so the time spent opening the socket also counts against it.
    const auto deadline = std::make_shared<StartupDeadline>(std::move(peer), patience);
    // Opening the socket is no work that a busy host drags out: its time is not renewed. Only the time the peer waited for
    // a processor is added to it, as a peer that got none could not have opened anything meanwhile.
    const std::chrono::milliseconds openingTime = std::min(patience.opening, patience.limit);
    // The parameter `peer` has been moved into the deadline, so the lambda reads the copy held
    // there.
    const auto waitedForProcessor = [&peer = deadline->peer()] {
        return peer.waitedForProcessor ? peer.waitedForProcessor() : std::chrono::milliseconds(0);
    };
    const std::chrono::milliseconds waitedBefore = waitedForProcessor();
    QElapsedTimer sinceOpening;
    sinceOpening.start();
    const auto openingLeft = [&] {
        // For example, with opening at 25 s, 3 s of processor waiting since the start and 20 s
        // elapsed, 28 s are granted and 8 s are left.
        const std::chrono::milliseconds granted = openingTime + (waitedForProcessor() - waitedBefore);
        return std::max(granted - std::chrono::milliseconds(sinceOpening.elapsed()), std::chrono::milliseconds(0));
    };
    const QString abandonedText = QStringLiteral("The connection to QEMU's monitor was abandoned.");
    // A wait of this coroutine that close() or the client's end cuts short: what the connection was given up for is thrown.
    const auto givenUp = [&]() -> std::optional<Error> {
        if (!self)
            return connectionError(abandonedText);
        if (m_failure)
            return connectionError(*m_failure);
        return std::nullopt;
    };
    std::chrono::milliseconds pause(10);
    while (true) {
        // Each try gets a fresh waiter. It is stored in m_connectWaiter so that fail() can end the
        // wait.
        const auto attempt = std::make_shared<SignalWaiter>();
        attempt->watch(&m_socket, &QLocalSocket::connected, done);
        attempt->watch(&m_socket, &QLocalSocket::errorOccurred, failed);
        m_connectWaiter = attempt;
        m_socket.connectToServer(socketPath);
        const auto outcome = co_await attempt->wait(openingLeft());
        if (const std::optional<Error> ended = givenUp())
            throw *ended;
        m_connectWaiter.reset();
        if (outcome == done)
            break;
        const QLocalSocket::LocalSocketError error = m_socket.error();
        const QString description = m_socket.errorString();
        // The abort resets the socket, so the next connectToServer() starts from a clean state.
        m_socket.abort();
        // Only a missing socket or a refused connection means that QEMU has not opened it yet. An
        // outcome of none means the time ran out and is never retried.
        const bool retry = outcome && (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError);
        // The socket lies in the run's private folder, which means nothing to a user; QEMU's log names it with the rest of
        // its command line.
        if (retry && !deadline->peerAlive())
            throw connectionError(QStringLiteral("QEMU ended before it opened its monitor."));
        // The seconds quoted are patience.opening rounded up (1500 ms shows as 2), without the
        // extra time granted for processor waiting.
        if (!outcome || (retry && openingLeft() == std::chrono::milliseconds(0)))
            throw Error(QString(), QString(),
                        QStringLiteral("QEMU did not open its monitor within %1 seconds.")
                            .arg(std::chrono::ceil<std::chrono::seconds>(patience.opening).count()),
                        true);
        if (!retry)
            throw connectionError(QStringLiteral("QEMU's monitor could not be reached: %1").arg(description));
        // Nothing is watched on this waiter, so it acts as a sleep that only fail() can cut short.
        const auto pauseWaiter = std::make_shared<SignalWaiter>();
        m_connectWaiter = pauseWaiter;
        co_await pauseWaiter->wait(std::min(pause, openingLeft()));
        if (const std::optional<Error> ended = givenUp())
            throw *ended;
        m_connectWaiter.reset();
        // A try is cheap, and QEMU's monitor is often there between two: a longer pause would only delay every start and
        // restore by up to as much.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }

    const auto greeting = std::make_shared<SignalWaiter>();
    m_greetingWaiter = greeting;
    // readIncoming() may already have handled the greeting, for example from data that came with
    // the connection, before this point was reached.
    if (m_greeted)
        greeting->settle(done);
    // Unlike the opening, the greeting wait gets quiet-time renewals.
    const auto outcome = co_await deadline->wait(*greeting);
    if (!self)
        throw connectionError(abandonedText);
    m_greetingWaiter.reset();
    // The outcome is failed, or none when no greeting came in time. fail() is told not to notify
    // because the error is thrown to the caller.
    if (outcome != done) {
        const QString reason = m_failure.value_or(QStringLiteral("QEMU sent no greeting on its monitor."));
        fail(reason, false);
        throw connectionError(reason);
    }
    // From here on, m_ready lets a failure reach the closed handler, including one while
    // capabilities are negotiated.
    m_ready = true;
    // A failure may have come between the greeting settling and this coroutine resuming.
    if (m_failure)
        throw Error(capabilitiesCommand, QString(), *m_failure);
    const std::shared_ptr<PendingCommand> capabilities = enqueue(capabilitiesCommand, QJsonObject());
    const auto answer = co_await deadline->wait(capabilities->finished);
    // If `self` is null, replyOf() only throws and does not touch the destroyed client.
    replyOf(self, *capabilities, answer,
            QStringLiteral("QEMU did not answer %1 within %2 seconds.").arg(capabilitiesCommand).arg(deadline->elapsedSeconds()));
}

QCoro::Task<QJsonValue> QmpClient::execute(QString command, QJsonObject arguments, std::chrono::milliseconds timeout)
{
    const QPointer<QmpClient> self(this);
    if (m_failure)
        throw Error(command, QString(), *m_failure);
    if (!m_ready)
        throw Error(command, QString(), QStringLiteral("QEMU's monitor is not connected."));

    const std::shared_ptr<PendingCommand> pending = enqueue(command, arguments);
    const auto outcome = co_await pending->finished.wait(timeout);
    // The timeout is shown in seconds, as in 30000 ms giving "30".
    co_return replyOf(self, *pending, outcome, QStringLiteral("QEMU did not answer %1 within %2 seconds.").arg(command).arg(timeout.count() / 1000.0));
}

std::shared_ptr<QmpClient::PendingCommand> QmpClient::enqueue(const QString &command, const QJsonObject &arguments)
{
    const auto pending = std::make_shared<PendingCommand>();
    // Ids count up from zovozu-1; on a normal start that is qmp_capabilities.
    pending->id = QStringLiteral("zovozu-%1").arg(++m_lastCommandNumber);
    pending->name = command;
    pending->message = commandMessage(pending->id, command, arguments);
    m_queue.push_back(pending);
    // A command enqueued before the greeting, or behind one in flight, waits in m_queue until
    // sendNext() is called again.
    sendNext();
    return pending;
}

QJsonValue QmpClient::replyOf(QmpClient *client, const PendingCommand &pending, std::optional<int> outcome, const QString &unansweredText)
{
    // No reply in time: later replies could no longer be matched to their commands, so the whole
    // connection fails. The error is marked unanswered.
    if (!outcome) {
        if (client)
            client->fail(unansweredText);
        throw Error(pending.name, QString(), unansweredText, true);
    }
    // The error is either QEMU's error reply or the reason fail() gave when it abandoned the
    // command.
    if (pending.error)
        throw *pending.error;
    return *pending.result;
}

void QmpClient::close()
{
    fail(QStringLiteral("The monitor connection was closed."), false);
}

void QmpClient::readIncoming()
{
    m_buffer += m_socket.readAll();
    qsizetype start = 0;
    // handleLine() may call fail(), which clears m_buffer. The loop stops then, and the check
    // below keeps remove() off the cleared buffer.
    while (!m_failure) {
        const qsizetype end = m_buffer.indexOf('\n', start);
        if (end < 0)
            break;
        const QByteArray line = m_buffer.mid(start, end - start).trimmed();
        start = end + 1;
        if (!line.isEmpty())
            handleLine(line);
    }
    if (m_failure)
        return;
    // Only the unfinished last line stays. The size limit applies to it alone: a partial line over
    // 10 MiB fails the connection.
    m_buffer.remove(0, start);
    if (m_buffer.size() > maximumMessageSize)
        fail(QStringLiteral("QEMU's monitor sent a message longer than %1 bytes.").arg(maximumMessageSize));
}

void QmpClient::handleLine(const QByteArray &line)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (!document.isObject()) {
        fail(QStringLiteral("QEMU's monitor sent something that is not a JSON object: %1").arg(parseError.errorString()));
        return;
    }
    const QJsonObject message = document.object();
    if (message.contains(QStringLiteral("QMP"))) {
        qCDebug(qmpLog) << "greeting" << line;
        m_greeted = true;
        const QJsonObject version =
            message.value(QStringLiteral("QMP")).toObject().value(QStringLiteral("version")).toObject().value(QStringLiteral("qemu")).toObject();
        // For example, major 8, minor 2 and micro 1 give "8.2.1". A missing minor or micro reads
        // as 0.
        if (version.contains(QStringLiteral("major")))
            m_qemuVersion = QStringLiteral("%1.%2.%3")
                                .arg(version.value(QStringLiteral("major")).toInt())
                                .arg(version.value(QStringLiteral("minor")).toInt())
                                .arg(version.value(QStringLiteral("micro")).toInt());
        if (m_greetingWaiter)
            m_greetingWaiter->settle(done);
        // Commands queued before the greeting, such as qmp_capabilities, are written now.
        sendNext();
    } else if (message.contains(QStringLiteral("event"))) {
        qCDebug(qmpLog) << "event" << line;
        const Event event{message.value(QStringLiteral("event")).toString(), message.value(QStringLiteral("data")).toObject()};
        m_handlers.event(event);
        Q_EMIT eventReceived(event);
    } else if (message.contains(QStringLiteral("return")) || message.contains(QStringLiteral("error"))) {
        handleReply(message);
    } else {
        qCWarning(qmpLog) << "ignoring an unknown message from QEMU's monitor:" << line;
    }
}

void QmpClient::handleReply(const QJsonObject &message)
{
    // A reply with no id reads as an empty string, so it can never match a command's id.
    const QString id = message.value(QStringLiteral("id")).toString();
    if (!m_inFlight) {
        fail(QStringLiteral("QEMU's monitor answered a command that was never sent (id \"%1\").").arg(id));
        return;
    }
    // Only one command is ever in flight, so a reply must carry exactly that command's id.
    if (id != m_inFlight->id) {
        fail(QStringLiteral("QEMU's monitor answered \"%1\" while \"%2\" was waiting.").arg(id, m_inFlight->id));
        return;
    }
    const std::shared_ptr<PendingCommand> command = std::exchange(m_inFlight, nullptr);
    qCDebug(qmpLog) << "reply to" << command->name << QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (message.contains(QStringLiteral("error"))) {
        const QJsonObject error = message.value(QStringLiteral("error")).toObject();
        command->error.emplace(command->name, error.value(QStringLiteral("class")).toString(), error.value(QStringLiteral("desc")).toString());
    } else {
        command->result = message.value(QStringLiteral("return"));
    }
    // The result or error is filled in before the settle, so replyOf() finds it.
    command->finished.settle(done);
    sendNext();
}

void QmpClient::sendNext()
{
    // This keeps one command on the wire at a time, and none before the greeting or after a
    // failure.
    if (m_inFlight || m_queue.empty() || !m_greeted || m_failure)
        return;
    m_inFlight = m_queue.front();
    m_queue.pop_front();
    qCDebug(qmpLog) << "sending" << m_inFlight->message.trimmed();
    m_socket.write(m_inFlight->message);
}

void QmpClient::fail(const QString &reason, bool notify)
{
    // Only the first reason counts. Later calls, including those from the destructor or close(),
    // do nothing.
    if (m_failure)
        return;
    m_failure = reason;
    qCDebug(qmpLog) << "monitor connection ended:" << reason;
    m_socket.abort();
    m_buffer.clear();
    std::deque<std::shared_ptr<PendingCommand>> abandoned = std::move(m_queue);
    // The in-flight command goes to the front, so abandoned commands are failed in the order they
    // were sent.
    if (m_inFlight)
        abandoned.push_front(std::exchange(m_inFlight, nullptr));
    for (const auto &command : abandoned) {
        command->error.emplace(command->name, QString(), reason);
        command->finished.settle(failed);
    }
    if (m_greetingWaiter)
        m_greetingWaiter->settle(failed);
    // This ends connectToMonitor()'s current wait for a try or a pause, whose givenUp() then
    // throws this reason.
    if (m_connectWaiter)
        m_connectWaiter->settle(failed);
    // Until the connection is up, connectToMonitor() reports failures to its caller.
    if (notify && m_ready)
        m_handlers.closed(reason);
}
