// SPDX-License-Identifier: MIT
// A stand-in for qemu-system-aarch64 that runs no guest: it serves the
// monitor socket named on its command line, appends the name of every
// command it receives to the file in FAKE_QEMU_COMMANDS, keeps the run state
// QEMU would report, and ends each migration with the status in
// FAKE_QEMU_MIGRATION ("completed" unless told otherwise). A migration that
// "stalls" never ends and reports the same bytes written until it is cancelled;
// one that "hangs" holds QEMU up, which answers nothing more; a "slow" one ends
// after eight questions of its status, having written more at each. Like QEMU, it lets
// a guest that ran when a migration began run on when the migration fails.
// Its balloon's guest driver takes free-page hints when FAKE_QEMU_BALLOON_DRIVER is set. From the
// command named in FAKE_QEMU_UNANSWERED on, it answers nothing.
// Given guest memory (a memory-backend-file), it has a shared folder's device
// whose request queue's rings lie in that memory. With FAKE_QEMU_UNTAKEN_REQUEST
// set, the first pause catches the guest with a request it has just put on
// the queue and that its server has not taken; the server takes what waits
// when the machine runs again, as one does that is handed the guest's notice anew.
// With FAKE_QEMU_FILES set, it reports what it reads at each block device's file name.
// With FAKE_QEMU_NO_MONITOR set to "sleep" or "spin" it never opens its monitor: it waits
// for nothing, or works without end, as a QEMU stuck in its start would. Once it has opened its
// monitor: with FAKE_QEMU_NO_GREETING set it never greets and waits for nothing, as a QEMU held up
// by a server it waits for does; FAKE_QEMU_WORK_BEFORE_GREETING (milliseconds) has it work that long
// before it greets, as a QEMU slow to start on a busy host does; the command named in
// FAKE_QEMU_STOP_AT stops its process (SIGSTOP) when it arrives.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>

#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

QString monitorPath(const QStringList &arguments)
{
    const QString prefix = QStringLiteral("socket,id=monitor,path=");
    for (qsizetype index = 0; index + 1 < arguments.size(); ++index) {
        if (arguments[index] == QLatin1String("-chardev") && arguments[index + 1].startsWith(prefix))
            return arguments[index + 1].mid(prefix.size()).section(QLatin1Char(','), 0, 0);
    }
    return {};
}

/// The file behind the guest's memory, from -object memory-backend-file,...,mem-path=<path>; empty without one.
QString guestMemoryPath(const QStringList &arguments)
{
    for (qsizetype index = 0; index + 1 < arguments.size(); ++index) {
        if (arguments[index] == QLatin1String("-object") && arguments[index + 1].startsWith(QLatin1String("memory-backend-file,")))
            return arguments[index + 1].section(QStringLiteral("mem-path="), 1, 1).section(QLatin1Char(','), 0, 0);
    }
    return {};
}

/// A shared folder's request queue in guest memory, at the places a guest driver could have put it.
class FileSystemQueue
{
public:
    static constexpr quint64 memoryBase = quint64(1) << 30;
    static constexpr quint64 availableRing = memoryBase + 0x2000;
    static constexpr quint64 usedRing = memoryBase + 0x2400;

    explicit FileSystemQueue(const QString &memoryPath)
        : m_memory(memoryPath.isEmpty() ? -1 : ::open(QFile::encodeName(memoryPath).constData(), O_RDWR | O_CLOEXEC))
    {
        // The ring's index sits after its flags.
        writeIndex(availableRing + 2, m_put);
        writeIndex(usedRing + 2, m_taken);
    }
    ~FileSystemQueue()
    {
        if (m_memory >= 0)
            ::close(m_memory);
    }
    FileSystemQueue(const FileSystemQueue &) = delete;
    FileSystemQueue &operator=(const FileSystemQueue &) = delete;

    bool exists() const { return m_memory >= 0; }
    int taken() const { return m_taken; }
    /// The machine pauses; the first time, as told, just after the guest put a request on the queue.
    void pause()
    {
        if (m_paused++ == 0 && qEnvironmentVariableIsSet("FAKE_QEMU_UNTAKEN_REQUEST"))
            writeIndex(availableRing + 2, ++m_put);
    }
    /// The machine runs: the server takes and answers every request that waits.
    void serve()
    {
        m_taken = m_put;
        writeIndex(usedRing + 2, m_taken);
    }

private:
    void writeIndex(quint64 address, quint16 index) const
    {
        uchar bytes[2];
        qToLittleEndian(index, bytes);
        if (m_memory >= 0)
            (void)::pwrite(m_memory, bytes, 2, off_t(address - memoryBase));
    }

    int m_memory;
    quint16 m_put = 8;
    quint16 m_taken = 8;
    int m_paused = 0;
};

class FakeMonitor final : public QObject
{
public:
    FakeMonitor(QLocalSocket *client, const QString &memoryPath)
        : m_client(client)
        , m_migrationOutcome(qEnvironmentVariable("FAKE_QEMU_MIGRATION", QStringLiteral("completed")))
        , m_queue(memoryPath)
    {
        connect(m_client, &QLocalSocket::readyRead, this, &FakeMonitor::readCommands);
        connect(m_client, &QLocalSocket::disconnected, qApp, &QCoreApplication::quit);
        if (qEnvironmentVariableIsSet("FAKE_QEMU_NO_GREETING"))
            return;
        if (const int work = qEnvironmentVariableIntValue("FAKE_QEMU_WORK_BEFORE_GREETING"); work > 0) {
            QElapsedTimer working;
            working.start();
            while (working.elapsed() < work) {
            }
        }
        send({{QStringLiteral("QMP"), QJsonObject{{QStringLiteral("version"), QJsonObject()}, {QStringLiteral("capabilities"), QJsonArray()}}}});
    }

private:
    void readCommands()
    {
        while (m_client->canReadLine()) {
            const QJsonObject command = QJsonDocument::fromJson(m_client->readLine()).object();
            const QString name = command.value(QStringLiteral("execute")).toString();
            record(name);
            if (!name.isEmpty() && name == qEnvironmentVariable("FAKE_QEMU_STOP_AT"))
                ::raise(SIGSTOP);
            // A QEMU held up by a shared folder's server that stopped answering answers nothing more.
            if (name == qEnvironmentVariable("FAKE_QEMU_UNANSWERED"))
                m_holdsUp = true;
            if (!m_holdsUp)
                answer(command, name);
        }
    }

    void answer(const QJsonObject &command, const QString &name)
    {
        QJsonObject result;
        const QJsonObject arguments = command.value(QStringLiteral("arguments")).toObject();
        const bool fileSystem = arguments.value(QStringLiteral("path")).toString() == QLatin1String("/fs");
        if (name == QLatin1String("cont")) {
            m_status = QStringLiteral("running");
            if (m_queue.exists())
                m_queue.serve();
        } else if (name == QLatin1String("stop")) {
            m_status = QStringLiteral("paused");
            if (m_queue.exists())
                m_queue.pause();
        } else if (name == QLatin1String("query-status")) {
            result.insert(QStringLiteral("status"), m_status);
        } else if (name == QLatin1String("x-query-virtio")) {
            QJsonArray devices;
            if (m_queue.exists())
                devices << QJsonObject{{QStringLiteral("name"), QStringLiteral("virtio-user-fs")},
                                       {QStringLiteral("path"), QStringLiteral("/fs")}};
            send({{QStringLiteral("return"), devices}, {QStringLiteral("id"), command.value(QStringLiteral("id"))}});
            return;
        } else if (name == QLatin1String("x-query-virtio-status") && fileSystem) {
            result.insert(QStringLiteral("vhost-started"), m_status == QLatin1String("running"));
            result.insert(QStringLiteral("num-vqs"), 2);
        } else if (name == QLatin1String("x-query-virtio-queue-status") && fileSystem) {
            // Queue 0 was never set up by the guest; queue 1 carries the requests.
            const bool requests = arguments.value(QStringLiteral("queue")).toInt() == 1;
            result.insert(QStringLiteral("vring-avail"), requests ? qint64(FileSystemQueue::availableRing) : 0);
            result.insert(QStringLiteral("vring-used"), requests ? qint64(FileSystemQueue::usedRing) : 0);
            result.insert(QStringLiteral("last-avail-idx"), requests ? m_queue.taken() : 0);
        } else if (name == QLatin1String("x-query-virtio-status")) {
            QJsonArray features;
            if (qEnvironmentVariableIsSet("FAKE_QEMU_BALLOON_DRIVER"))
                features << QStringLiteral("VIRTIO_BALLOON_F_FREE_PAGE_HINT: VQ reporting free pages enabled");
            result.insert(QStringLiteral("guest-features"), QJsonObject{{QStringLiteral("dev-features"), features}});
        } else if (name == QLatin1String("query-migrate") && m_migrationOutcome == QLatin1String("failed")) {
            result.insert(QStringLiteral("error-desc"), QStringLiteral("No space left on device"));
        } else if (name == QLatin1String("query-migrate") && m_migrating) {
            if (m_migrationOutcome == QLatin1String("slow"))
                ++m_statusQuestions;
            result.insert(QStringLiteral("status"), QStringLiteral("active"));
            result.insert(QStringLiteral("ram"), QJsonObject{{QStringLiteral("transferred"), 4096 * (m_statusQuestions + 1)}});
        } else if (name == QLatin1String("migrate_cancel")) {
            m_migrating = false;
        }
        send({{QStringLiteral("return"), result}, {QStringLiteral("id"), command.value(QStringLiteral("id"))}});
        if (name == QLatin1String("migrate") && m_migrationOutcome == QLatin1String("hangs")) {
            m_holdsUp = true;
        } else if (name == QLatin1String("migrate") && (m_migrationOutcome == QLatin1String("stalls") || m_migrationOutcome == QLatin1String("slow"))) {
            m_migrating = true;
        } else if (name == QLatin1String("migrate_cancel")) {
            sendMigration(QStringLiteral("cancelled"));
        } else if (name == QLatin1String("query-migrate") && m_migrating && m_statusQuestions >= 8) {
            m_migrating = false;
            m_status = QStringLiteral("postmigrate");
            sendMigration(QStringLiteral("completed"));
        } else if (name == QLatin1String("migrate")) {
            if (m_migrationOutcome == QLatin1String("completed"))
                m_status = QStringLiteral("postmigrate");
            sendMigration(m_migrationOutcome);
        } else if (name == QLatin1String("quit")) {
            m_client->flush();
            // A QEMU whose shared folders' server stopped answering waits for it as it quits, however long; SIGTERM
            // only asks it again to quit.
            if (qEnvironmentVariableIsSet("FAKE_QEMU_QUIT_WAITS")) {
                ::signal(SIGTERM, SIG_IGN);
                for (;;)
                    ::pause();
            }
            QCoreApplication::quit();
        }
    }

    void sendMigration(const QString &status)
    {
        send({{QStringLiteral("event"), QStringLiteral("MIGRATION")}, {QStringLiteral("data"), QJsonObject{{QStringLiteral("status"), status}}}});
    }

    void send(const QJsonObject &message)
    {
        m_client->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + "\r\n");
    }

    static void record(const QString &name)
    {
        QFile log(qEnvironmentVariable("FAKE_QEMU_COMMANDS"));
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write(name.toUtf8() + '\n');
    }

    QLocalSocket *m_client;
    const QString m_migrationOutcome;
    FileSystemQueue m_queue;
    QString m_status = QStringLiteral("prelaunch");
    bool m_holdsUp = false;
    bool m_migrating = false;
    int m_statusQuestions = 0;
};

} // namespace

/**
 * Opens the file of each -blockdev as QEMU would, by the name it is given, and appends a line to the file in
 * FAKE_QEMU_FILES: the node's name, the name it was given and the first line of what it read there.
 */
void reportBlockFiles(const QStringList &arguments)
{
    const QString report = qEnvironmentVariable("FAKE_QEMU_FILES");
    if (report.isEmpty())
        return;
    QFile out(report);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    for (qsizetype index = 0; index + 1 < arguments.size(); ++index) {
        if (arguments[index] != QLatin1String("-blockdev"))
            continue;
        const QJsonObject options = QJsonDocument::fromJson(arguments[index + 1].toUtf8()).object();
        const QString name = options.value(QStringLiteral("filename")).toString();
        QFile file(name);
        const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray("unreadable");
        out.write(options.value(QStringLiteral("node-name")).toString().toUtf8() + ' ' + name.toUtf8() + ' ' + content + '\n');
    }
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    reportBlockFiles(application.arguments());
    const QByteArray stuck = qgetenv("FAKE_QEMU_NO_MONITOR");
    if (stuck == "sleep") {
        for (;;)
            ::pause();
    }
    if (stuck == "exit") {
        // A QEMU that gives up at once, as one does when it cannot open a file it was given.
        std::fputs("qemu-system-aarch64: -drive if=none,id=disk: Could not open 'Disk.img': Permission denied\n", stderr);
        return 1;
    }
    if (stuck == "spin") {
        for (volatile quint64 turns = 0;; turns = turns + 1) {
        }
    }
    const QString path = monitorPath(application.arguments());
    if (path.isEmpty())
        return 2;
    QLocalServer server;
    if (!server.listen(path))
        return 3;
    std::unique_ptr<FakeMonitor> monitor;
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        if (!monitor)
            monitor = std::make_unique<FakeMonitor>(server.nextPendingConnection(), guestMemoryPath(application.arguments()));
    });
    return application.exec();
}
