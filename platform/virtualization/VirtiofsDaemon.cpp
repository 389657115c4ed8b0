// SPDX-License-Identifier: MIT
#include "VirtiofsDaemon.h"

#include "ChildDescriptors.h"
#include "HostProfile.h"
#include "ProcessorUse.h"
#include "ShareTreeFolder.h"
#include "VirtualizationError.h"
#include "WorkerPool.h"

#include <QCoroFuture>
#include <QCoroProcess>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QtConcurrent>

#include <algorithm>
#include <fcntl.h>

namespace {

/*
 * Runs as root of a new user and mount namespace. The paths arrive as
 * positional parameters, never inside the script text. The runtime folder may
 * itself lie under /run: the shell keeps it as its working folder before
 * /run is covered and binds it back in place afterwards, so the socket
 * appears where QEMU looks for it.
 */
constexpr auto script = R"(set -eu
runtime=$1 root=$2 socket=$3 program=$4 verify=$5 mode=$6 tree=$7
shift 7
cd "$runtime"
if [ "$mode" = single ]; then
    mount --bind "$1" "$root"
    if [ "$2" = ro ]; then mount -o remount,bind,ro "$root"; fi
else
    if [ -n "$tree" ]; then
        mount --bind "$tree" "$root"
    else
        mount -t tmpfs -o mode=0755 tmpfs "$root"
    fi
    while [ $# -ge 3 ]; do
        [ -d "$root/$1" ] || mkdir "$root/$1"
        mount --bind "$2" "$root/$1"
        if [ "$3" = ro ]; then mount -o remount,bind,ro "$root/$1"; fi
        shift 3
    done
    mount -o remount,bind,ro "$root"
fi
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p "$runtime"
mount --rbind . "$runtime"
set -- --socket-path="$socket" --shared-dir="$root" --cache=auto --announce-submounts --migration-on-error=guest-error
if [ "$verify" = yes ]; then set -- "$@" --migration-verify-handles; fi
exec "$program" "$@"
)";

/// What virtiofsd lists under "features" in its vhost-user back-end description.
constexpr QLatin1String precopyMigrationFeature("migrate-precopy");

QStringList capabilityArguments()
{
    return {QStringLiteral("--print-capabilities")};
}

QString access(const SharedDirectory &directory)
{
    return directory.readOnly ? QStringLiteral("ro") : QStringLiteral("rw");
}

} // namespace

QStringList VirtiofsDaemon::arguments(const Launch &launch)
{
    QStringList arguments{QStringLiteral("-Urm"), QStringLiteral("sh"), QStringLiteral("-c"), QString::fromUtf8(script), QStringLiteral("sh"),
                          launch.runtimeDirectory, launch.rootPath, launch.socketPath, launch.virtiofsdProgram,
                          launch.verifyHandles ? QStringLiteral("yes") : QStringLiteral("no")};
    if (const auto *single = std::get_if<SingleDirectoryShare>(&launch.share)) {
        arguments << QStringLiteral("single") << QString() << single->directory.path << access(single->directory);
        return arguments;
    }
    arguments << QStringLiteral("multiple") << launch.treeFolder;
    for (const MultipleDirectoryShare::Entry &entry : std::get<MultipleDirectoryShare>(launch.share).entries())
        arguments << entry.name << entry.directory.path << access(entry.directory);
    return arguments;
}

QCoro::Task<> VirtiofsDaemon::start(Launch launch, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    const QPointer<ChildProcess> process(&m_process);
    // The tree of shared folders is made, and the shares' file systems looked at, on a worker.
    const auto [verifyHandles, failure] = co_await QtConcurrent::run(WorkerPool::instance(), &VirtiofsDaemon::prepareShares, launch);
    if (failure)
        std::rethrow_exception(failure);
    if (!process)
        throw VirtualizationError(VirtualizationError::Code::operationCancelled, QStringLiteral("The shared-folder server was abandoned."));
    launch.verifyHandles = verifyHandles;
    co_await m_process.start(launch.unshareProgram, arguments(launch), launch.logFile, timeout);
    // virtiofsd tells no one when it listens; its socket appearing is the sign.
    while (!QFileInfo(launch.socketPath).exists()) {
        if (!process)
            throw VirtualizationError(VirtualizationError::Code::operationCancelled, QStringLiteral("The shared-folder server was abandoned."));
        if (!process->isRunning() || deadline.hasExpired()) {
            throw VirtualizationError(VirtualizationError::Code::internalError,
                                      startFailure(process->logTail(), !process->isRunning(), timeout));
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
}

std::pair<bool, std::exception_ptr> VirtiofsDaemon::prepareShares(const Launch &launch)
{
    try {
        if (const auto *multiple = std::get_if<MultipleDirectoryShare>(&launch.share); multiple && !launch.treeFolder.isEmpty())
            ShareTreeFolder::prepare(launch.treeFolder, multiple->names());
        return {canVerifyHandles(launch), nullptr};
    } catch (...) {
        return {false, std::current_exception()};
    }
}

bool VirtiofsDaemon::canVerifyHandles(const Launch &launch)
{
    if (const auto *single = std::get_if<SingleDirectoryShare>(&launch.share))
        return givesFileHandles(single->directory.path);
    if (launch.treeFolder.isEmpty() || !givesFileHandles(launch.treeFolder))
        return false;
    const auto &entries = std::get<MultipleDirectoryShare>(launch.share).entries();
    return std::all_of(entries.begin(), entries.end(), [](const MultipleDirectoryShare::Entry &entry) { return givesFileHandles(entry.directory.path); });
}

bool VirtiofsDaemon::givesFileHandles(const QString &path)
{
    struct Handle {
        file_handle header;
        unsigned char bytes[MAX_HANDLE_SZ];
    } handle{};
    handle.header.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    return ::name_to_handle_at(AT_FDCWD, QFile::encodeName(path).constData(), &handle.header, &mountId, AT_SYMLINK_FOLLOW) == 0;
}

QCoro::Task<VirtiofsDaemon::MigrationSupport> VirtiofsDaemon::migratesState(QString program, std::chrono::milliseconds timeout)
{
    // A plain blocking probe on a worker: awaiting a QProcess with a timeout through QCoro leaves its
    // finished() connection behind, and killing the program after the timeout then resumes a task that is gone.
    co_return co_await QtConcurrent::run(WorkerPool::instance(), &VirtiofsDaemon::probeMigration, program, timeout);
}

VirtiofsDaemon::MigrationSupport VirtiofsDaemon::probeMigration(const QString &program, std::chrono::milliseconds timeout)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    ChildDescriptors::confine(process);
    process.start(program, capabilityArguments(), QIODevice::ReadOnly);
    // Only the time in which the program neither ran nor waited for a processor counts toward the limit: on a host
    // busy with other work a program that is getting on may take many times the limit to answer.
    ProcessorUse use(process.processId());
    const std::chrono::milliseconds look = std::max<std::chrono::milliseconds>(timeout / 8, std::chrono::milliseconds(1));
    // One that spins without end is still given up, however busy the host.
    const QDeadlineTimer cap(std::max<std::chrono::milliseconds>(20 * timeout, std::chrono::minutes(1)));
    std::chrono::milliseconds still(0);
    const auto stillTooLong = [&] {
        if (!use.advanced())
            still += look;
        return still >= timeout || cap.hasExpired();
    };
    // A program that could not be run is no server that migrates; one that was slow to start or to answer tells nothing.
    while (!process.waitForStarted(int(look.count()))) {
        if (process.error() != QProcess::Timedout)
            return MigrationSupport::refuses;
        if (process.state() == QProcess::NotRunning || stillTooLong())
            return MigrationSupport::unanswered;
    }
    while (!process.waitForFinished(int(look.count()))) {
        if (process.state() == QProcess::NotRunning || stillTooLong()) {
            process.kill();
            process.waitForFinished();
            return MigrationSupport::unanswered;
        }
    }
    const bool migrates
        = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && listsPrecopyMigration(process.readAllStandardOutput());
    return migrates ? MigrationSupport::migrates : MigrationSupport::refuses;
}

bool VirtiofsDaemon::listsPrecopyMigration(const QByteArray &capabilities)
{
    const QJsonArray features = QJsonDocument::fromJson(capabilities).object().value(QStringLiteral("features")).toArray();
    return features.contains(QJsonValue(QString(precopyMigrationFeature)));
}

QString VirtiofsDaemon::startFailure(const QString &logSinceStart, bool ended, std::chrono::milliseconds timeout)
{
    const QString report = QLatin1Char(' ') + reportInLog.toString();
    // "sh: 27: exec: /usr/libexec/virtiofsd: not found": the shell that sets up its folders found no program to run.
    static const QRegularExpression missingProgram(QStringLiteral(R"(exec: .*: (?:not found|No such file or directory|Permission denied)$)"));
    // util-linux: "mount: <root>: special device <folder> does not exist.", followed by a hint about dmesg.
    static const QRegularExpression goneFolder(QStringLiteral(R"(^mount: .*special device (.+) does not exist)"));
    const QStringList lines = logSinceStart.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The cause is the last line that tells one; notes and hints may follow it.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString said = line->trimmed();
        if (missingProgram.match(said).hasMatch())
            return QStringLiteral("The shared-folder server could not start. ") + HostProfile::virtiofsdMissingAdvice();
        if (const QRegularExpressionMatch gone = goneFolder.match(said); gone.hasMatch())
            return QStringLiteral("The shared-folder server could not start: the shared folder \u201c%1\u201d does not exist.")
                .arg(gone.captured(1));
        if (said.startsWith(QStringLiteral("mount: ")))
            return QStringLiteral("The shared-folder server could not start: a shared folder could not be made available to it.") + report;
        if (said.contains(QStringLiteral("pid file"), Qt::CaseInsensitive))
            return QStringLiteral("The shared-folder server could not start: it could not set up its own run folder.") + report;
    }
    if (!ended)
        return QStringLiteral("The shared-folder server did not start within %1 seconds.")
                   .arg(std::chrono::ceil<std::chrono::seconds>(timeout).count())
            + report;
    return QStringLiteral("The shared-folder server stopped as it started.") + report;
}

QString VirtiofsDaemon::lastWords(const QString &logSinceStart)
{
    // "[2026-01-01T00:00:00Z WARN  virtiofsd::limits] ...": a note written along the way, not the reason it ended.
    static const QRegularExpression routine(QStringLiteral(R"(^\[\S+\s+(?:TRACE|DEBUG|INFO|WARN)\s)"));
    const QStringList lines = logSinceStart.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const auto last = std::find_if(lines.crbegin(), lines.crend(), [](const QString &line) { return !routine.match(line).hasMatch(); });
    return last == lines.crend() ? QString() : last->trimmed();
}
