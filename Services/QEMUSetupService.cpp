// SPDX-License-Identifier: MIT
#include "QEMUSetupService.h"

#include "BackgroundWork.h"
#include "ChildDescriptors.h"
#include "DirectoryWalk.h"
#include "CappedReplyBody.h"
#include "DownloadSpace.h"
#include "ErrorText.h"
#include "FileDownload.h"
#include "FileOperations.h"
#include "HostInstallAdvice.h"
#include "HostProfile.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "NetworkReplies.h"
#include "PathLookup.h"
#include "PlatformError.h"
#include "ReplyGuard.h"
#include "SignalWaiter.h"
#include "TarArchiveExtraction.h"
#include "VirtualMachineError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrlQuery>
#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

namespace {

// Tag under which every failure of a run and the install message go to the application log.
const QString category = QStringLiteral("QEMU");
// The program's file name: programPathIn puts it under bin/, and normalizeInstallLayout looks for
// an item with exactly this name anywhere in what was unpacked.
const QString programName = QStringLiteral("qemu-system-aarch64");
/// The largest token answer read; a registry's is a few hundred bytes.
constexpr qint64 maximumTokenAnswerSize = 64 * 1024;

/// The service went away while a run waited; the run ends without touching it.
struct Abandoned {
};

// Called after each co_await of a run. If the service was deleted while the coroutine was
// suspended, the Abandoned thrown here unwinds the run up to downloadQEMU, which returns without
// touching any member.
void ensureAlive(const QPointer<QEMUSetupService> &self)
{
    if (!self)
        throw Abandoned{};
}

/// Takes away a leftover of the download in the temporary folder (what a failed download received, or the folder of an
/// installed package); for a worker. One that cannot go, or is gone already, is only a leftover there.
void removeDownloadLeftover(const QString &path)
{
    // Errors are swallowed, so a cleanup after a failure never replaces the failure that is being
    // reported.
    try {
        FileOperations::removeItem(path);
    } catch (const PlatformError &) {
    }
}

// Kept out of the coroutines: with UBSan and no optimisation, g++ 12 crashes on a local enumeration inside one.
enum ProgramOutcome { exited, failedToStart };

} // namespace

using NetworkReplies::httpStatus;
using NetworkReplies::timedOut;
using NetworkReplies::transportError;
using NetworkReplies::waitForReply;
using NetworkReplies::waitForReplyOrError;

QString QEMUSetupService::defaultInstallDirectory()
{
    // Falls back to the temporary folder when no writable data location is reported, so the
    // install directory never becomes a path relative to the working directory.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/Zovozu VM Lab/QEMU");
}

QString QEMUSetupService::hostSystem()
{
    // Compared with Source::system by canInstallHere. On macOS on Apple silicon this reads
    // "darwin/arm64", the same form as qemuBottleSystem.
    return QSysInfo::kernelType() + QLatin1Char('/') + QSysInfo::currentCpuArchitecture();
}

QEMUSetupService::Source QEMUSetupService::defaultSource()
{
    // Both the token and the blob come from this registry. The pinned system makes canInstallHere
    // true only on hosts that report the same kernel and architecture.
    return {QUrl(QStringLiteral("https://ghcr.io")), qemuGHCRRepo.toString(), qemuBottleSHA.toString(), qemuBottleSystem.toString()};
}

QEMUSetupService::Places QEMUSetupService::defaultPlaces()
{
    // The two fixed places are looked at first and the host's own list after them. anyProgramAt
    // stops at the first place that leads to a file.
    QStringList others{QStringLiteral("/opt/homebrew/bin/qemu-system-aarch64"), QStringLiteral("/usr/local/bin/qemu-system-aarch64")};
    others << HostProfile::qemuProgramPlaces();
    return {defaultInstallDirectory(), QDir::tempPath(), others};
}

QEMUSetupService::QEMUSetupService(const LoggingService &loggingService, QObject *parent)
    : QEMUSetupService(loggingService, defaultSource(), defaultPlaces(), parent)
{
}

QEMUSetupService::QEMUSetupService(const LoggingService &loggingService, Source source, Places places, QObject *parent)
    : QObject(parent)
    , m_logging(loggingService)
    , m_source(std::move(source))
    , m_places(std::move(places))
{
    // Starts the first look at once, so isInstallStateKnown turns true soon after construction.
    // The handler ignores the answer because refreshInstallState publishes it itself.
    QCoro::connect(refreshInstallState(), this, [](bool) {});
}

QCoro::Task<bool> QEMUSetupService::refreshInstallState()
{
    QPointer<QEMUSetupService> self(this);
    // Each look takes a fresh generation, and setQEMUInstalled bumps the counter too. Example:
    // look A takes 1 and look B takes 2; B publishes and the counter becomes 3. When A's result
    // arrives, 1 is not 3, so A sets nothing and cannot overwrite B's newer answer.
    const quint64 generation = ++m_installStateGeneration;
    // The service's own program path comes first, then the other places. The file checks run on a
    // worker, so the GUI thread never waits on the file system.
    const bool found = co_await BackgroundWork::run(&QEMUSetupService::anyProgramAt, QStringList{programPath()} + m_places.otherProgramPaths);
    // self is tested first, because members must not be read once the service is gone.
    if (self && generation == m_installStateGeneration)
        setQEMUInstalled(found);
    co_return found;
}

bool QEMUSetupService::anyProgramAt(const QStringList &programs)
{
    return std::any_of(programs.begin(), programs.end(), [](const QString &program) { return PathLookup::leadsToFile(program); });
}

QCoro::Task<> QEMUSetupService::downloadQEMU()
{
    // The busy flag is set on the GUI thread before the first suspension, so a second call made
    // while a run is waiting always sees it and returns.
    if (m_isDownloading)
        co_return;
    // Checked before the busy flag is set, so a run refused here never flips isDownloading or
    // progress.
    if (!canInstallHere()) {
        // Known before a byte is fetched: ~105 MB for a package that is removed again after its check.
        const QString text = ErrorText::describe(std::make_exception_ptr(VirtualMachineError(
            VirtualMachineError::Case::runtimeError, QStringLiteral("The QEMU package offered for download is built for %1 and cannot run on this system. "
                                                                    "Install it with: %2")
                                                         .arg(m_source.system, HostInstallAdvice::qemuInstallCommand))));
        setStatusMessage(QStringLiteral("Failed: ") + text);
        m_logging.log(text, category);
        co_return;
    }
    QPointer<QEMUSetupService> self(this);
    setDownloading(true);
    setDownloadProgress(0);
    setStatusMessage(QStringLiteral("Preparing to download QEMU %1...").arg(qemuVersion));

    // The failure is kept rather than handled inside the catch, so that self can be tested before
    // any member is touched.
    std::exception_ptr failure;
    try {
        co_await install();
    } catch (const Abandoned &) {
        // The service is gone. Nothing of it is touched, not even the busy flag.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const QString text = ErrorText::describe(failure);
        setStatusMessage(QStringLiteral("Failed: ") + text);
        m_logging.log(text, category);
    }
    // Cleared after success and failure alike, so a later call can start a new run. Progress and
    // status stay as the run left them.
    setDownloading(false);
}

QCoro::Task<> QEMUSetupService::install()
{
    QPointer<QEMUSetupService> self(this);
    setStatusMessage(QStringLiteral("Authenticating with GitHub Container Registry..."));
    // The fractions 0.05, 0.1, 0.6, 0.9 and 1.0 mark the steps of the run, not bytes received.
    setDownloadProgress(0.05);
    const QString token = co_await requestToken();
    ensureAlive(self);

    setStatusMessage(QStringLiteral("Downloading QEMU %1 (~105 MB)...").arg(qemuVersion));
    setDownloadProgress(0.1);
    // A fresh upper-case UUID for each run keeps the download folders of separate runs apart.
    const QString downloadFolder = m_places.temporaryDirectory + QStringLiteral("/qemu-download-")
                                   + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString archive = co_await downloadBlob(token, downloadFolder);
    ensureAlive(self);

    setDownloadProgress(0.6);
    setStatusMessage(QStringLiteral("Extracting QEMU..."));
    co_await extract(archive);
    ensureAlive(self);

    setDownloadProgress(0.9);
    setStatusMessage(QStringLiteral("Verifying installation..."));
    const QString program = programPath();
    // On a worker: this moves the program into bin/ if the package put it elsewhere, and discards
    // the whole install directory when no program is found at all.
    const bool found = co_await BackgroundWork::run(&QEMUSetupService::prepareProgram, m_places.installDirectory);
    ensureAlive(self);
    if (!found)
        throw VirtualMachineError(VirtualMachineError::Case::runtimeError, QStringLiteral("QEMU binary not found after extraction."));
    // On failure verifyProgram discards the install and throws, so the steps below run only for a
    // program that answered --version.
    co_await verifyProgram(program);
    // The download folder, which still holds the verified archive, goes only once the program is
    // known to run.
    co_await BackgroundWork::run(&removeDownloadLeftover, downloadFolder);
    ensureAlive(self);

    setDownloadProgress(1.0);
    setStatusMessage(QStringLiteral("QEMU %1 installed successfully.").arg(qemuVersion));
    // Bumps the generation, so a look still running from before the install cannot overwrite this
    // answer.
    setQEMUInstalled(true);
    m_logging.log(QStringLiteral("Installed QEMU %1 to %2").arg(qemuVersion, m_places.installDirectory), category);
}

QCoro::Task<QString> QEMUSetupService::requestToken()
{
    QPointer<QEMUSetupService> self(this);
    QUrl url = m_source.registryURL;
    // The token endpoint is on the registry's own host. "service" is that host name, and "scope"
    // asks for pull rights on the repository, as in "repository:<repository>:pull".
    url.setPath(QStringLiteral("/token"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("service"), m_source.registryURL.host());
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("repository:%1:pull").arg(m_source.repository));
    url.setQuery(query);
    QNetworkRequest request(url);
    // The timeout is given in milliseconds: 60 s becomes 60000.
    request.setTransferTimeout(int(std::chrono::milliseconds(tokenTimeout).count()));

    const ReplyGuard reply(m_network.get(request));
    // Collects at most maximumTokenAnswerSize bytes (64 KiB). isTooLarge reports an answer that
    // went past the cap.
    CappedReplyBody answer(reply.get(), maximumTokenAnswerSize);
    // Answers false when tokenTimeout passes before the reply ends.
    const bool finished = co_await waitForReplyOrError(reply.get(), tokenTimeout);
    ensureAlive(self);
    // A reply that was taken away during the wait ends the run silently, like a service that went
    // away.
    if (!reply.get())
        throw Abandoned{};
    // Tested first, so an answer cut at the cap is reported as too large rather than as a timeout
    // or a transport error.
    if (answer.isTooLarge())
        throw VirtualMachineError(VirtualMachineError::Case::restoreImageDownloadFailed,
                                  QStringLiteral("Failed to authenticate with GHCR: its answer is larger than %1 bytes.").arg(maximumTokenAnswerSize));
    if (!finished)
        throw timedOut();
    // The status is not looked at: whatever answer carries a token will do. An answer that failed on the way (say, it does not inflate) is cut.
    if (!httpStatus(*reply.get()) || !reply.get()->isFinished())
        throw transportError(*reply.get());
    const QByteArray body = answer.take();
    // Parsed with exceptions off: malformed text gives a discarded value instead of throwing.
    const Json json = Json::parse(body.begin(), body.end(), nullptr, false);
    // The token field is read only after every shape check has passed, so a malformed answer
    // yields this error and nothing else.
    if (json.is_discarded() || !json.is_object() || !json.contains("token") || !json["token"].is_string())
        throw VirtualMachineError(VirtualMachineError::Case::restoreImageDownloadFailed, QStringLiteral("Failed to authenticate with GHCR."));
    co_return QString::fromStdString(json["token"].get<std::string>());
}

QCoro::Task<QString> QEMUSetupService::downloadBlob(QString token, QString downloadFolder)
{
    QPointer<QEMUSetupService> self(this);
    // The folder is made on a worker before the transfer writes into it.
    co_await BackgroundWork::run(&FileOperations::createFolders, downloadFolder);
    ensureAlive(self);
    // The body is written to .part and renamed to the final name only after its digest matches. An
    // archive under the final name is therefore always the verified package.
    const QString partial = downloadFolder + QStringLiteral("/qemu.tar.gz.part");
    const QString archive = downloadFolder + QStringLiteral("/qemu.tar.gz");
    std::exception_ptr failure;
    try {
        co_await receiveBlob(std::move(token), partial, archive);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is kept and the partial file removed on a worker before the rethrow, because the
    // removal needs a co_await, which a catch handler cannot hold.
    if (failure) {
        // What arrived is gone before the failure is told: a download said to have failed leaves no package behind.
        co_await BackgroundWork::run(&removeDownloadLeftover, partial);
        std::rethrow_exception(failure);
    }
    co_return archive;
}

QCoro::Task<> QEMUSetupService::receiveBlob(QString token, QString partial, QString archive)
{
    QPointer<QEMUSetupService> self(this);
    QUrl url = m_source.registryURL;
    url.setPath(QStringLiteral("/v2/%1/blobs/sha256:%2").arg(m_source.repository, m_source.blobDigest));
    // blobIdleTimeout bounds a stall of the transfer; blobTimeout bounds the whole transfer.
    const FileDownload::Request request{url, {{"Authorization", "Bearer " + token.toUtf8()}}, blobIdleTimeout, blobTimeout};

    // The body goes to the file as it arrives, hashed on the way (on the transfer's thread); 105 MB need not sit in memory.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // Only a status from 200 to 299 is accepted. Any other status gives no value and refuses the
    // body. digest is captured by reference and is declared before transfer, so it outlives every
    // chunk callback.
    FileDownload transfer(
        request, partial, DownloadSpace(m_places.temporaryDirectory),
        [](const HttpAnswer &answer) { return answer.status >= 200 && answer.status <= 299 ? std::optional<qint64>(0) : std::nullopt; },
        [&](QByteArrayView chunk) { digest.addData(chunk); });
    co_await transfer.run();
    ensureAlive(self);

    // The stop reasons are tested before the ending, so a write failure, a full disk or a refused
    // status each get their own message instead of a generic one.
    if (transfer.stop() == FileDownload::Stop::writeFailed)
        throw PlatformError(PlatformError::Domain::file, 0, transfer.errorString(), partial);
    if (transfer.stop() == FileDownload::Stop::outOfSpace)
        throw VirtualMachineError(VirtualMachineError::Case::restoreImageDownloadFailed,
                                  QStringLiteral("There is not enough free space to download QEMU: the disk ran out of free space after %1 bytes.")
                                      .arg(transfer.received()));
    if (transfer.stop() == FileDownload::Stop::refused)
        throw VirtualMachineError(VirtualMachineError::Case::restoreImageDownloadFailed,
                                  QStringLiteral("QEMU download failed with HTTP %1").arg(transfer.answer()->status));
    if (transfer.ending() == FileDownload::Ending::timedOut)
        throw timedOut();
    if (transfer.ending() != FileDownload::Ending::complete)
        throw std::runtime_error(transfer.errorString().toStdString());
    // Nothing is unpacked that is not the very package the digest names.
    if (QString::fromLatin1(digest.result().toHex()) != m_source.blobDigest.toLower())
        throw VirtualMachineError(VirtualMachineError::Case::restoreImageDownloadFailed,
                                  QStringLiteral("The downloaded QEMU package does not match its SHA-256 digest."));
    // The empty third argument is passed to renameItem as it stands.
    co_await BackgroundWork::run(&FileOperations::renameItem, partial, archive, QString());
}

QCoro::Task<> QEMUSetupService::extract(QString archivePath)
{
    QPointer<QEMUSetupService> self(this);
    const QString folder = m_places.installDirectory;
    co_await BackgroundWork::run(&FileOperations::createFolders, folder);
    ensureAlive(self);
    std::exception_ptr failure;
    try {
        co_await BackgroundWork::run(&TarArchiveExtraction::extract, archivePath, folder, 2);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested whether or not extraction failed: after the service is gone, not even the cleanup
    // below runs.
    ensureAlive(self);
    if (!failure)
        co_return;
    // A half-unpacked package must not pass for an installed QEMU later.
    co_await BackgroundWork::run(&QEMUSetupService::discardInstallation, folder);
    // Rethrown to sort it: an ArchiveError becomes a VirtualMachineError carrying its text, and
    // any other exception passes on as it was.
    try {
        std::rethrow_exception(failure);
    } catch (const TarArchiveExtraction::ArchiveError &error) {
        throw VirtualMachineError(VirtualMachineError::Case::runtimeError,
                                  QStringLiteral("Failed to extract QEMU (%1)").arg(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<> QEMUSetupService::verifyProgram(QString program)
{
    QPointer<QEMUSetupService> self(this);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Standard input comes from the null device, so the program cannot wait for input and run into
    // the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    ChildDescriptors::confine(process);
    SignalWaiter waiter;
    // finished maps to exited and a failed start maps to failedToStart. wait answers no value when
    // the timeout passes first.
    waiter.watch(&process, &QProcess::finished, exited);
    waiter.watchFailedStart(&process, failedToStart);
    process.start(program, {QStringLiteral("--version")}, QIODevice::ReadOnly);
    const std::optional<int> outcome = co_await waiter.wait(m_versionCheckTimeout);
    // Only a normal exit with code 0 counts. A crash, a non-zero exit, a failed start or a timeout
    // all leave runs false.
    const bool runs = outcome == exited && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // A program still running after the timeout is killed and waited for, up to one second, before
    // the QProcess is destroyed.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    ensureAlive(self);
    if (runs)
        co_return;
    // Rounded up to whole seconds, so 1500 ms reads as 2 seconds and the message never names less
    // time than was waited.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(m_versionCheckTimeout).count();
    // The install is discarded before either message is thrown.
    co_await BackgroundWork::run(&QEMUSetupService::discardInstallation, m_places.installDirectory);
    // Silence tells nothing of the program: a busy host may be slow to run it, and a second run may find it well.
    if (!outcome) {
        throw VirtualMachineError(VirtualMachineError::Case::runtimeError,
                                  QStringLiteral("The downloaded QEMU did not answer within %1 whether it runs, so it was not installed. "
                                                 "The host may be busy: try again.")
                                      .arg(seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds)));
    }
    throw VirtualMachineError(VirtualMachineError::Case::runtimeError,
                              QStringLiteral("The downloaded QEMU cannot run on this system. Install it with: ")
                                  + HostInstallAdvice::qemuInstallCommand.toString());
}

bool QEMUSetupService::prepareProgram(const QString &installDirectory)
{
    const QString program = programPathIn(installDirectory);
    // The tree is searched only when bin/ does not already hold the program. If the search finds
    // nothing either, the whole directory is discarded and false is returned.
    if (!PathLookup::leadsToFile(program) && !normalizeInstallLayout(installDirectory)) {
        discardInstallation(installDirectory);
        return false;
    }
    ::chmod(QFile::encodeName(program).constData(), 0755); // a failure shows in the check that follows
    return true;
}

bool QEMUSetupService::normalizeInstallLayout(const QString &folder)
{
    // Reached by the bytes of the names: a folder of the package whose name is not UTF-8 still leads to the program.
    const QByteArray wanted = QFile::encodeName(QString(programName));
    bool found = false;
    // Unreadable items are passed over instead of ending the walk. Only the first item whose bytes
    // match the name is used; later matches return at once.
    DirectoryWalk::forEachItemBelow(folder, {.failures = DirectoryWalk::Failures::passedOver}, [&](const DirectoryWalk::Item &item) {
        if (found || item.name != wanted)
            return;
        found = true;
        try {
            // bin/ is made before the rename, so the target folder exists.
            FileOperations::createFolders(folder + QStringLiteral("/bin"));
        } catch (const PlatformError &) {
            return; // the rename below fails too, and the check that follows says so
        }
        const QString program = programPathIn(folder);
        // An item already at the target path is left in place and not replaced.
        if (!PathLookup::leadsToFile(program))
            ::renameat(item.folderDescriptor, item.name.constData(), AT_FDCWD, QFile::encodeName(program).constData());
    });
    // True when any item had the name, whether or not the rename succeeded; the chmod and the
    // version check then decide.
    return found;
}

QString QEMUSetupService::programPath() const
{
    return programPathIn(m_places.installDirectory);
}

QString QEMUSetupService::programPathIn(const QString &installDirectory)
{
    // For example, "/d/QEMU" gives "/d/QEMU/bin/qemu-system-aarch64".
    return installDirectory + QStringLiteral("/bin/") + programName;
}

void QEMUSetupService::discardInstallation(const QString &installDirectory)
{
    try {
        FileOperations::removeItem(installDirectory);
    } catch (const PlatformError &) {
        // Nothing there, or nothing more to do about it.
    }
}

void QEMUSetupService::setQEMUInstalled(bool installed)
{
    // Bumping the generation makes every look started before this call stale, so none of them can
    // publish afterwards.
    ++m_installStateGeneration;
    m_isInstallStateKnown = true;
    m_isQEMUInstalled = installed;
    Q_EMIT isQEMUInstalledChanged(installed);
}

void QEMUSetupService::setDownloading(bool downloading)
{
    // Each setter assigns and signals even when the value is unchanged.
    m_isDownloading = downloading;
    Q_EMIT isDownloadingChanged(downloading);
}

void QEMUSetupService::setDownloadProgress(double progress)
{
    m_downloadProgress = progress;
    Q_EMIT downloadProgressChanged(progress);
}

void QEMUSetupService::setStatusMessage(const QString &message)
{
    m_statusMessage = message;
    Q_EMIT statusMessageChanged(message);
}
