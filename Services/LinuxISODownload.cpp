// SPDX-License-Identifier: MIT
#include "LinuxISODownload.h"

#include "BackgroundWork.h"
#include "DiskSync.h"
#include "DownloadResume.h"
#include "DownloadedFileSource.h"
#include "FileDownload.h"
#include "FileOperations.h"
#include "HiddenSiblingName.h"
#include "ISO9660Volume.h"
#include "PathLookup.h"
#include "PlatformError.h"
#include "VirtualMachineError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QScopeGuard>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

using namespace std::chrono_literals;

namespace {
constexpr auto wholeTimeout = 7200s;

std::runtime_error downloadFailure(const QString &reason)
{
    return std::runtime_error((QStringLiteral("Linux ISO download failed: ") + reason).toStdString());
}

/// Moves a whole image from the partial file to `target` with the source it came from; throws downloadFailure() when it is not whole. Any thread.
void putInPlace(const DownloadResume &resume, const QString &target, const std::optional<DownloadedFileSource> &source)
{
    if (!ISO9660Volume::isComplete(resume.partialPath()))
        throw downloadFailure(QStringLiteral("the file is not a complete ISO 9660 image."));
    // No moment may pair the new file with the old one's source: a file without one is fetched again.
    DownloadedFileSource::remove(target);
    // The transfer synced the data before it ended; the rename is synced before the image counts as downloaded.
    try {
        FileOperations::renameItem(resume.partialPath(), target);
    } catch (const PlatformError &) {
        throw downloadFailure(QStringLiteral("the file could not be moved into place."));
    }
    DiskSync::syncParentFolder(target);
    resume.forget();
    try {
        if (source)
            source->write(target);
    } catch (const PlatformError &) {
        // Without its source the file is not used again, only fetched again.
    }
}

/// Why the transfer did not end with a 2xx answer and no transfer error, if it did not.
std::optional<QString> unsuccessful(const FileDownload &transfer)
{
    const int status = transfer.answer() ? transfer.answer()->status : 0;
    if (transfer.isAnswered() && (status < 200 || status > 299))
        return QStringLiteral("HTTP %1").arg(status);
    if (transfer.ending() != FileDownload::Ending::complete)
        return transfer.errorString();
    return std::nullopt;
}

/// Judges the answer's headers (on the transfer's thread), and turns a transfer that stopped early into the sentence a user reads.
class AnswerCheck
{
public:
    /// `conditional`: the request asked whether the target changed; a 304 says it did not.
    AnswerCheck(DownloadResume &resume, const DownloadSpace &space, bool conditional)
        : m_resume(resume)
        , m_space(space)
        , m_conditional(conditional)
    {
    }

    std::optional<qint64> judge(const HttpAnswer &answer)
    {
        if (m_conditional && answer.status == 304) {
            notModified = true;
            return std::nullopt;
        }
        DownloadResume::Judgement judgement;
        try {
            judgement = m_resume.judge(answer);
        } catch (const std::runtime_error &) {
            return refuse(QStringLiteral("the server announced an invalid length."));
        }
        switch (judgement.verdict) {
        case DownloadResume::Verdict::fresh:
        case DownloadResume::Verdict::resumed:
            break;
        case DownloadResume::Verdict::startOver:
            startOver = true;
            return std::nullopt;
        case DownloadResume::Verdict::other:
            return std::nullopt; // the status tells what went wrong; its body is not wanted
        }
        announced = judgement.expectedTotal;
        if (judgement.expectedTotal > judgement.start) {
            const quint64 needed = quint64(judgement.expectedTotal - judgement.start);
            if (!m_space.allows(needed))
                return refuse(QStringLiteral("there is not enough free space on the disk for the ISO (") + DownloadSpace::neededText(needed)
                              + QStringLiteral(")."));
        }
        if (judgement.verdict == DownloadResume::Verdict::fresh)
            m_resume.store();
        return judgement.start;
    }

    /// Why the transfer stopped before the server ended it, if it did.
    std::optional<QString> stopReason(const FileDownload &transfer) const
    {
        switch (transfer.stop()) {
        case FileDownload::Stop::none:
        case FileDownload::Stop::cancelled:
            break;
        case FileDownload::Stop::refused:
            return m_refusal;
        case FileDownload::Stop::outOfSpace:
            return QStringLiteral("the disk ran out of free space after %1 bytes.").arg(transfer.received());
        case FileDownload::Stop::writeFailed:
            return transfer.errorString();
        }
        return std::nullopt;
    }

    /// The whole file's length; below 0 when the answer did not say.
    std::atomic<qint64> announced = -1;
    /// The answer cannot continue the partial file: the next transfer starts from zero.
    std::atomic<bool> startOver = false;
    /// The target has not changed since it was fetched.
    std::atomic<bool> notModified = false;

private:
    std::nullopt_t refuse(const QString &reason)
    {
        m_refusal = reason;
        return std::nullopt;
    }

    DownloadResume &m_resume;
    const DownloadSpace &m_space;
    const bool m_conditional;
    std::optional<QString> m_refusal;
};

/// Targets with a run in progress: two runs must never write into one partial file.
QSet<QString> &runningTargets()
{
    static QSet<QString> targets;
    return targets;
}
} // namespace

LinuxISODownload::LinuxISODownload(DownloadSpace::Measure availableSpace, QObject *parent)
    : QObject(parent)
    , m_availableSpace(std::move(availableSpace))
{
}

QString LinuxISODownload::partialURL(const QString &target)
{
    return QFileInfo(target).path() + QLatin1Char('/') + HiddenSiblingName::of(QFileInfo(target).fileName(), QStringLiteral(".download"));
}

QString LinuxISODownload::resumeDataURL(const QString &target)
{
    // Cut as the partial file's name is, so that it too fits in a file name's 255 bytes.
    return QFileInfo(target).path() + QLatin1Char('/') + HiddenSiblingName::of(QFileInfo(target).fileName(), QStringLiteral(".download.resumeData"));
}

void LinuxISODownload::cancel()
{
    m_cancelled = true;
    if (m_transfer)
        m_transfer->cancel();
}

QCoro::Task<LinuxISODownload::Outcome> LinuxISODownload::run(QUrl url, QString target, ProgressHandler progress)
{
    m_cancelled = false;
    const QString key = QFileInfo(target).absoluteFilePath();
    if (runningTargets().contains(key))
        throw downloadFailure(QStringLiteral("this ISO is already being downloaded."));
    runningTargets().insert(key);
    const auto release = qScopeGuard([key] { runningTargets().remove(key); });

    // A partial file that turns out to belong to another version is dropped, and the file is fetched again whole.
    Pass pass = co_await transfer(url, target, progress, true);
    if (pass == Pass::startOver)
        pass = co_await transfer(url, target, progress, false);
    switch (pass) {
    case Pass::unchanged:
        co_return Outcome::unchanged;
    case Pass::unchecked:
        co_return Outcome::unchecked;
    case Pass::finished:
    case Pass::startOver:
        break;
    }
    co_return Outcome::downloaded;
}

QCoro::Task<LinuxISODownload::Pass> LinuxISODownload::transfer(QUrl url, QString target, ProgressHandler progress, bool mayStartOver)
{
    const QPointer<LinuxISODownload> self(this);
    // What an earlier run left beside the target, and the copy in place, are read on a worker: a slow disk never holds the window.
    const EarlierWork earlier = co_await BackgroundWork::run(&LinuxISODownload::findEarlierWork, url, target);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    DownloadResume &resume = *earlier.resume;
    bool keepPartial = true;
    std::optional<Pass> pass;
    std::exception_ptr failure;
    try {
        pass = co_await transferWith(resume, earlier.kept, keepPartial, std::move(url), std::move(target), std::move(progress), mayStartOver);
    } catch (...) {
        failure = std::current_exception();
    }
    // The frame, and `resume`, outlive the wait.
    co_await BackgroundWork::run(&LinuxISODownload::keepOrDiscard, &resume, keepPartial);
    if (failure)
        std::rethrow_exception(failure);
    co_return *pass;
}

LinuxISODownload::EarlierWork LinuxISODownload::findEarlierWork(const QUrl &url, const QString &target)
{
    EarlierWork found{std::make_shared<DownloadResume>(url, partialURL(target), resumeDataURL(target)), std::nullopt};
    if (PathLookup::isFile(target))
        found.kept = DownloadedFileSource::read(target);
    return found;
}

void LinuxISODownload::keepOrDiscard(const DownloadResume *resume, bool keepPartial)
{
    // What arrived stays only when a later run can tell that the rest it gets belongs to it.
    if (!keepPartial || !resume->canResume())
        resume->discard();
}

QCoro::Task<LinuxISODownload::Pass> LinuxISODownload::transferWith(DownloadResume &resume, std::optional<DownloadedFileSource> kept,
                                                                   bool &keepPartial, QUrl url, QString target, ProgressHandler progress,
                                                                   bool mayStartOver)
{
    // The copy already in place is asked about, unless a partial download is being resumed into it.
    const bool conditional = !resume.isResuming() && kept && kept->isFrom(url) && kept->canBeChecked();
    QList<std::pair<QByteArray, QByteArray>> headers = resume.rangeHeaders();
    if (conditional)
        headers += kept->conditionalHeaders();
    const DownloadSpace space(QFileInfo(target).absolutePath(), m_availableSpace);
    AnswerCheck answer(resume, space, conditional);
    FileDownload transfer(FileDownload::Request{url, headers, m_idleTimeout, wholeTimeout}, resume.partialPath(), space,
                          [&](const HttpAnswer &answered) { return answer.judge(answered); }, {}, resume.offset());
    m_transfer = &transfer;
    const QPointer<LinuxISODownload> self(this);
    const auto forget = qScopeGuard([&] {
        if (self)
            m_transfer = nullptr;
    });
    DownloadProgressSampler sampler(m_stallTime.count());
    QElapsedTimer clock;
    clock.start();
    const auto report = [&] {
        // While the server is only asked whether the copy in place changed, there is no download to report.
        if (conditional && transfer.received() == 0 && answer.announced < 0)
            return;
        if (progress)
            progress(sampler.sample(transfer.written(), transfer.received(), answer.announced, clock.elapsed()));
    };
    QTimer reports;
    QObject::connect(&reports, &QTimer::timeout, &reports, report);
    reports.start(m_progressInterval);
    co_await transfer.run();
    reports.stop();

    if (!self || m_cancelled)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    if (answer.notModified)
        co_return Pass::unchanged;
    // Offline, the copy in place is still the one this address served last.
    if (conditional && !transfer.isAnswered() && transfer.stop() == FileDownload::Stop::none)
        co_return Pass::unchecked;
    if (answer.startOver) {
        keepPartial = false;
        if (mayStartOver)
            co_return Pass::startOver;
        throw downloadFailure(QStringLiteral("the server sent a part of another version of the file."));
    }
    std::optional<QString> failure = answer.stopReason(transfer);
    if (!failure)
        failure = unsuccessful(transfer);
    // Whether the rest can follow is read from the partial file's size, on a worker.
    if (failure && co_await BackgroundWork::run(&DownloadResume::canResume, &resume)) {
        if (!failure->endsWith(QLatin1Char('.')))
            *failure += QLatin1Char('.');
        *failure += QStringLiteral(" Retry again to continue from the saved partial download.");
    }
    if (failure)
        throw downloadFailure(*failure);
    report();
    // Whatever the body holds now, it is not the start of a whole image: it does not stay to be resumed.
    keepPartial = false;
    if (answer.announced >= 0 && answer.announced != transfer.received())
        throw downloadFailure(QStringLiteral("the server sent %1 of %2 bytes.").arg(transfer.received()).arg(answer.announced.load()));
    std::optional<DownloadedFileSource> source;
    if (transfer.answer())
        source = DownloadedFileSource::of(url, *transfer.answer());
    // Checking the image and putting it in place reach the disk: a worker does it; the frame, and `resume`, outlive the wait.
    co_await BackgroundWork::run([&resume, target, source = std::move(source)] { putInPlace(resume, target, source); });
    co_return Pass::finished;
}
