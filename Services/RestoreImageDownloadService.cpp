// SPDX-License-Identifier: MIT
#include "RestoreImageDownloadService.h"

#include "AppDirectories.h"
#include "BackgroundWork.h"
#include "DiskSync.h"
#include "DownloadResume.h"
#include "DownloadSpace.h"
#include "FileOperations.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "FileDownload.h"
#include "PathLookup.h"
#include "PlatformError.h"
#include "RestoreImageCatalogService.h"
#include "TransferSpeed.h"
#include "SignalWaiter.h"
#include "VersionString.h"
#include "VirtualMachineError.h"
#include "ZipArchiveEnd.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

const QString category = QStringLiteral("RestoreImage");
const QString invalidResumeText = QStringLiteral("Saved partial download data became invalid and will be restarted.");
const QString interruptedText = QStringLiteral("The network connection was interrupted.");

/// The longest a whole attempt may take; the idle time-out ends a stalled one much sooner.
constexpr std::chrono::hours attemptLimit{48};

/// Thrown by one attempt when another attempt may succeed; never leaves the service.
struct RetryableDownloadError {
    QString message;
};

VirtualMachineError downloadFailed(const QString &detail)
{
    return VirtualMachineError(VirtualMachineError::Case::restoreImageDownloadFailed, detail);
}

void removeQuietly(const QString &path)
{
    try {
        FileOperations::removeFile(path);
    } catch (const PlatformError &) {
        // What stays is replaced by the next download.
    }
}

qint64 fileSize(const QString &path) { return qint64(PathLookup::regularFileSize(path)); }

/// One transfer attempt: what it asks for, and how it judges the answer and what arrived.
class Attempt
{
public:
    /// `saved` is what the partial file may continue from, read on a worker (readResume()).
    explicit Attempt(DownloadResume saved)
        : resume(std::move(saved))
        , resuming(resume.isResuming())
        , offset(resume.offset())
    {
    }

    FileDownload::Request request(const QUrl &url, std::chrono::milliseconds idleTimeout) const
    {
        return FileDownload::Request{url, resume.rangeHeaders(), idleTimeout, attemptLimit};
    }

    /// Where in the partial file the answer's body starts, or none when the body is not wanted. On the transfer's thread.
    std::optional<qint64> judgeAnswer(const HttpAnswer &answer, const DownloadSpace &space)
    {
        status = answer.status;
        DownloadResume::Judgement judgement;
        try {
            judgement = resume.judge(answer);
        } catch (const std::runtime_error &) {
            return refuse(Verdict::invalidLength);
        }
        switch (judgement.verdict) {
        case DownloadResume::Verdict::fresh:
        case DownloadResume::Verdict::resumed:
            break;
        case DownloadResume::Verdict::startOver:
            return refuse(Verdict::unresumable);
        case DownloadResume::Verdict::other:
            return refuse(Verdict::httpFailure);
        }
        expectedTotal = judgement.expectedTotal;
        if (expectedTotal > judgement.start) {
            neededSpace = quint64(expectedTotal - judgement.start);
            if (!space.allows(neededSpace))
                return refuse(Verdict::noSpace);
        }
        if (judgement.verdict == DownloadResume::Verdict::fresh)
            resume.store();
        return judgement.start;
    }

    /// Throws when the transfer was refused or stopped before its end.
    void checkStop(const FileDownload &transfer) const
    {
        switch (transfer.stop()) {
        case FileDownload::Stop::none:
        case FileDownload::Stop::cancelled:
            return;
        case FileDownload::Stop::refused:
            break;
        case FileDownload::Stop::outOfSpace:
            // What arrived stays for a later download to resume from, once there is room; without a validator it is only in the way.
            if (!resume.canResume())
                resume.discard();
            throw downloadFailed(QStringLiteral("There is not enough free space for the restore image: the disk ran out of free space after %1 bytes.")
                                     .arg(transfer.received()));
        case FileDownload::Stop::writeFailed:
            throw PlatformError(PlatformError::Domain::file, 0, transfer.errorString(), resume.partialPath());
        }
        switch (verdict) {
        case Verdict::none:
            return;
        case Verdict::unresumable:
            throw startOver();
        case Verdict::httpFailure:
            if (status >= 500 || status == 429)
                throw RetryableDownloadError{QStringLiteral("The server answered HTTP %1.").arg(status)};
            throw downloadFailed(QStringLiteral("HTTP %1").arg(status));
        case Verdict::invalidLength:
            throw downloadFailed(QStringLiteral("The server announced an invalid length (Content-Length)."));
        case Verdict::noSpace:
            throw downloadFailed(QStringLiteral("There is not enough free space for the restore image (") + DownloadSpace::neededText(neededSpace)
                                 + QStringLiteral(")."));
        }
    }

    /// The partial file, when it holds the whole image; throws otherwise.
    QString completedFile(const FileDownload &transfer) const
    {
        const QString &partialPath = resume.partialPath();
        const FileDownload::Ending ending = transfer.ending();
        const qint64 size = fileSize(partialPath);
        const bool complete = ending == FileDownload::Ending::complete && (expectedTotal < 0 ? size > 0 : size == expectedTotal);
        if (complete && ZipArchiveEnd::isComplete(partialPath))
            return partialPath;
        if (complete) {
            // The body ended where the server said it would, yet the image's archive does not: the announced length (or the close) was wrong.
            resume.discard();
            throw downloadFailed(QStringLiteral("The downloaded file is not a whole restore image: it ends before its archive does."));
        }

        // The transfer broke off (or ended short of the length announced).
        const bool transient = ending != FileDownload::Ending::failed;
        if (transient && resume.canResume())
            throw RetryableDownloadError{interruptedText};
        if (resuming)
            throw startOver();
        // Without a strong validator what arrived can never be continued: it only takes room, and a break starts over.
        resume.discard();
        if (ending == FileDownload::Ending::broken || ending == FileDownload::Ending::timedOut)
            throw RetryableDownloadError{interruptedText};
        if (ending == FileDownload::Ending::complete)
            throw downloadFailed(size == 0 ? QStringLiteral("The download finished without a file.")
                                           : QStringLiteral("The download ended before the whole file arrived."));
        throw downloadFailed(transfer.errorString());
    }

    /// After a cancel: partial data that no later download can continue goes. Whether what arrived was kept.
    bool dropUnresumable() const
    {
        if (resume.canResume())
            return true;
        resume.discard();
        return false;
    }

    DownloadResume resume;
    /// Whether the attempt asks for the rest of a partial file, and the partial file's size then.
    const bool resuming;
    const qint64 offset;
    /// The whole image's length as the answer announced it; below 0 when it did not. Set on the transfer's thread, read by the progress reports.
    std::atomic<qint64> expectedTotal = -1;

private:
    enum class Verdict { none, unresumable, httpFailure, invalidLength, noSpace };

    std::nullopt_t refuse(Verdict reason)
    {
        verdict = reason;
        return std::nullopt;
    }

    /// The saved partial data cannot be resumed from: it goes, and the next attempt starts from zero.
    RetryableDownloadError startOver() const
    {
        resume.discard();
        return RetryableDownloadError{invalidResumeText};
    }

    Verdict verdict = Verdict::none;
    int status = 0;
    quint64 neededSpace = 0;
};

/// Reports an attempt's progress on a timer; no time remaining is promised while nothing arrives.
class ProgressSampler
{
public:
    ProgressSampler(const FileDownload &transfer, const Attempt &attempt, const RestoreImageDownloadService::ProgressHandler &handler,
                    std::chrono::milliseconds interval, std::chrono::milliseconds stallTime)
        : m_transfer(transfer)
        , m_attempt(attempt)
        , m_handler(handler)
        , m_speed(stallTime.count())
    {
        m_clock.start();
        m_handler({0, 0, std::nullopt, std::nullopt, std::nullopt, m_attempt.resuming});
        m_timer.setInterval(interval);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { sample(); });
        m_timer.start();
    }

    void stop() { m_timer.stop(); }

private:
    void sample()
    {
        const qint64 received = m_transfer.received();
        m_speed.sample(m_transfer.written(), m_clock.elapsed());
        const std::optional<double> speed = m_speed.bytesPerSecond();
        RestoreImageDownloadProgress progress;
        progress.downloadedBytes = received;
        progress.bytesPerSecond = speed;
        progress.isResumingDownload = m_attempt.resuming;
        const qint64 expected = m_attempt.expectedTotal;
        if (expected >= 1) {
            progress.expectedBytes = expected;
            progress.fractionCompleted = std::clamp(double(received) / double(expected), 0.0, 1.0);
            if (speed && *speed > 0 && received < expected && !m_speed.isStalled())
                progress.estimatedTimeRemaining = double(expected - received) / *speed;
        }
        m_handler(progress);
    }

    const FileDownload &m_transfer;
    const Attempt &m_attempt;
    const RestoreImageDownloadService::ProgressHandler &m_handler;
    QElapsedTimer m_clock;
    QTimer m_timer;
    TransferSpeed m_speed;
};

bool dropUnresumable(const Attempt *attempt)
{
    return attempt->dropUnresumable();
}

/// What a download may continue from (its companion file, the partial file's size); it may remove stale data. Blocking.
DownloadResume readResume(QUrl source, QString partialPath, QString resumeDataPath)
{
    return DownloadResume(source, std::move(partialPath), std::move(resumeDataPath));
}

const QString keptAfterCancelText = QStringLiteral("Stored resumable restore-image state after user cancellation.");

/// The whole image's partial file; throws when the transfer stopped or ended short. Blocking.
QString judgeTransfer(const Attempt *attempt, const FileDownload *transfer)
{
    attempt->checkStop(*transfer);
    return attempt->completedFile(*transfer);
}

/// Turns the whole partial file into the cached image with its record. Blocking; returns the image's size.
qint64 storeCachedImage(QString partial, QString destination, QByteArray record)
{
    // Renamed over the old file, never deleted first: a failed move leaves the old one in place.
    // The transfer synced the data before it ended; the rename is synced before the image counts as cached.
    FileOperations::renameItem(partial, destination);
    DiskSync::syncParentFolder(destination);
    FileOperations::writeAtomically(destination + QStringLiteral(".json"), record);
    removeQuietly(destination + QStringLiteral(".resumeData"));
    return fileSize(destination);
}

} // namespace

struct RestoreImageDownloadService::ActiveDownload {
    QString resumeDataPath;
    QString partialPath;
    QPointer<FileDownload> transfer;
    bool cancelled = false;
};

RestoreImageDownloadService::RestoreImageDownloadService(const LoggingService &logging)
    : RestoreImageDownloadService(logging, Options())
{
}

RestoreImageDownloadService::RestoreImageDownloadService(const LoggingService &logging, Options options, QObject *parent)
    : QObject(parent)
    , m_logging(logging)
    , m_options(std::move(options))
{
}

RestoreImageDownloadService::~RestoreImageDownloadService()
{
    for (const std::shared_ptr<ActiveDownload> &active : std::as_const(m_active)) {
        active->cancelled = true;
        if (active->transfer)
            active->transfer->cancel();
    }
}

QString RestoreImageDownloadService::cacheFileName(const RestoreImageInfo &info)
{
    if (!VersionString::isWellFormedVersion(info.version) || !VersionString::isWellFormedBuild(info.build))
        throw downloadFailed(QStringLiteral("The restore image's version or build is not valid."));
    const QByteArray source = info.sourceURL.value_or(QUrl()).toString(QUrl::FullyEncoded).toUtf8();
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(source, QCryptographicHash::Sha256).toHex().left(12));
    return QStringLiteral("macOS-%1-%2-%3.ipsw").arg(QString(info.version).replace(QLatin1Char('.'), QLatin1Char('_')), info.build, digest);
}

namespace {

/// The folder the cache keeps its images in: the one the options name, else the cache folder, made when missing. Blocking.
QString cacheFolderOf(const std::optional<QString> &chosen)
{
    if (chosen)
        return *chosen;
    try {
        return AppDirectories::cacheDirectory();
    } catch (const PlatformError &) {
        return QDir::tempPath() + QStringLiteral("/DuvuzodOvevavRestoreCache");
    }
}

/// Where the cache keeps an image, and the length of the file there (0 when there is none).
struct CacheLook {
    QString path;
    qint64 size = 0;
};

/// Looks for the cached file of an image with a source URL. Blocking; throws VirtualMachineError when the image's version or build could name another file.
CacheLook lookInCache(RestoreImageInfo info, std::optional<QString> chosenFolder)
{
    const QString path = cacheFolderOf(chosenFolder) + QLatin1Char('/') + RestoreImageDownloadService::cacheFileName(info);
    return {path, fileSize(path)};
}

} // namespace

QCoro::Task<std::optional<QUrl>> RestoreImageDownloadService::cachedRestoreImageURL(RestoreImageInfo info) const
{
    if (!info.sourceURL)
        co_return info.localFileURL;
    CacheLook look;
    try {
        look = co_await BackgroundWork::run(&lookInCache, info, m_options.cacheFolder);
    } catch (const VirtualMachineError &) {
        // A name we would not make cannot be in the cache.
        co_return std::nullopt;
    }
    co_return look.size > 0 ? std::optional<QUrl>(QUrl::fromLocalFile(look.path)) : std::nullopt;
}

QCoro::Task<QUrl> RestoreImageDownloadService::download(RestoreImageInfo info, ProgressHandler progressHandler)
{
    if (!progressHandler)
        progressHandler = [](const RestoreImageDownloadProgress &) {};
    QPointer<RestoreImageDownloadService> self(this);
    if (!info.sourceURL) {
        if (!info.localFileURL)
            throw downloadFailed(QStringLiteral("No remote restore image URL was provided."));
        const QUrl local = *info.localFileURL;
        const qint64 size = co_await BackgroundWork::run(&fileSize, local.toLocalFile());
        progressHandler({1.0, size, size, std::nullopt, 0.0, false});
        co_return local;
    }
    // Even a look at the cache waits on a slow disk, so it is taken on a worker.
    std::optional<CacheLook> look;
    std::optional<VirtualMachineError> unusableName;
    try {
        look = co_await BackgroundWork::run(&lookInCache, info, m_options.cacheFolder);
    } catch (const VirtualMachineError &error) {
        unusableName = error;
    }
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    if (look && look->size > 0) {
        progressHandler({1.0, look->size, look->size, std::nullopt, 0.0, false});
        co_return QUrl::fromLocalFile(look->path);
    }
    if (!RestoreImageCatalogService::isAcceptableDownloadURL(*info.sourceURL))
        throw downloadFailed(QStringLiteral("Restore images are downloaded over https only."));
    if (unusableName)
        throw *unusableName;
    const QString destination = look->path;
    if (m_active.contains(destination))
        throw downloadFailed(QStringLiteral("This restore image is already being downloaded."));

    auto active = std::make_shared<ActiveDownload>();
    active->resumeDataPath = destination + QStringLiteral(".resumeData");
    active->partialPath = destination + QStringLiteral(".part");
    m_active.insert(destination, active);
    const auto unregister = qScopeGuard([&] {
        if (self && m_active.value(destination) == active)
            m_active.remove(destination);
    });

    for (int attempt = 0;; ++attempt) {
        if (active->cancelled || !self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        QString interruption;
        try {
            const QString partial = co_await runAttempt(*info.sourceURL, destination, progressHandler, active);
            if (!self)
                throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
            co_return co_await finishDownload(info, partial, destination, progressHandler);
        } catch (const RetryableDownloadError &error) {
            interruption = error.message;
        }
        // Whether what arrived can be continued is looked for on a worker: even a look waits on a slow disk.
        const bool resumable = co_await BackgroundWork::run(&DownloadResume::isSaved, active->partialPath, active->resumeDataPath);
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        if (attempt == maximumAttempts - 1) {
            QString detail = interruption + QStringLiteral(" Zovozu VM Lab exhausted its automatic retry budget.");
            if (resumable)
                detail += QStringLiteral(" Retry again to continue from the saved partial download.");
            throw downloadFailed(detail);
        }
        log(QStringLiteral("Restore image download interrupted. Attempt %1 will %2 after %3 second(s).")
                .arg(attempt + 2)
                .arg(resumable ? QStringLiteral("resume") : QStringLiteral("start over"))
                .arg(attempt + 1));
        const bool waited = co_await waitBeforeRetry(m_options.retryDelayUnit * (attempt + 1), active);
        if (!waited) {
            if (self && resumable)
                log(keptAfterCancelText);
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        }
    }
}

void RestoreImageDownloadService::cancel()
{
    if (m_active.isEmpty())
        return;
    for (const std::shared_ptr<ActiveDownload> &active : std::as_const(m_active)) {
        active->cancelled = true;
        // What was kept is told by the download once its transfer or its wait ended, when a worker looked.
        if (active->transfer)
            active->transfer->cancel();
    }
    Q_EMIT cancelRequested();
}

QCoro::Task<bool> RestoreImageDownloadService::waitBeforeRetry(std::chrono::milliseconds delay, std::shared_ptr<ActiveDownload> active)
{
    enum { cancelled, gone };
    SignalWaiter waiter;
    waiter.watch(this, &RestoreImageDownloadService::cancelRequested, cancelled);
    waiter.watchDestruction(this, gone);
    const std::optional<int> outcome = co_await waiter.wait(delay);
    co_return !outcome && !active->cancelled;
}

QCoro::Task<QString> RestoreImageDownloadService::runAttempt(QUrl source, QString destination, ProgressHandler &progressHandler,
                                                             std::shared_ptr<ActiveDownload> active)
{
    QPointer<RestoreImageDownloadService> self(this);
    // The companion file is read, and stale data removed, on a worker.
    Attempt attempt(co_await BackgroundWork::run(&readResume, source, active->partialPath, active->resumeDataPath));
    if (!self || active->cancelled)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    if (attempt.resuming)
        log(QStringLiteral("Resuming restore image download from saved partial data."));
    else
        log(QStringLiteral("Downloading restore image from ") + attempt.resume.source());
    const QString folder = QFileInfo(destination).absolutePath();
    co_await BackgroundWork::run(&FileOperations::createFolders, folder);
    if (!self || active->cancelled)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);

    const DownloadSpace space(folder, m_options.availableSpace);
    FileDownload transfer(
        attempt.request(source, m_options.idleTimeout), active->partialPath, space,
        [&](const HttpAnswer &answer) { return attempt.judgeAnswer(answer, space); }, {}, attempt.offset);
    active->transfer = &transfer;
    ProgressSampler sampler(transfer, attempt, progressHandler, m_options.progressInterval, m_options.stallTime);

    co_await transfer.run();
    sampler.stop();
    active->transfer = nullptr;
    // Judging what arrived reads the partial file and may remove it: on a worker, while this frame keeps both alive.
    if (!self || active->cancelled) {
        const bool kept = co_await BackgroundWork::run(&dropUnresumable, &attempt);
        if (self && kept)
            log(keptAfterCancelText);
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    }
    co_return co_await BackgroundWork::run(&judgeTransfer, &attempt, &transfer);
}

QCoro::Task<QUrl> RestoreImageDownloadService::finishDownload(RestoreImageInfo info, QString partial, QString destination,
                                                              const ProgressHandler &progressHandler)
{
    QPointer<RestoreImageDownloadService> self(this);
    RestoreImageInfo cached = std::move(info);
    cached.localFileURL = QUrl::fromLocalFile(destination);
    cached.downloadState = RestoreImageInfo::DownloadState::cachedLocally;
    const qint64 size = co_await BackgroundWork::run(&storeCachedImage, partial, destination, sharedJSONEncoder().encode(cached));
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    progressHandler({1.0, size, size, std::nullopt, 0.0, false});
    log(QStringLiteral("Cached restore image at ") + destination);
    co_return QUrl::fromLocalFile(destination);
}

void RestoreImageDownloadService::log(const QString &message) const
{
    m_logging.log(message, category);
}
