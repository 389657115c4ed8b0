// SPDX-License-Identifier: MIT
#pragma once

#include "DownloadProgressSampler.h"
#include "DownloadSpace.h"
#include "DownloadedFileSource.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DownloadResume;
class FileDownload;

/**
 * Fetches one Linux installer ISO to a file. The bytes are streamed into a
 * hidden sibling of the target, and only a complete answer is renamed into
 * place: a 2xx status, as many bytes as the server announced, and an ISO
 * 9660 image as long as its volume says. A transfer that breaks off (the
 * idle time-out, a lost connection, a cancel, a full disk) keeps what
 * arrived when the server named the version it sent (DownloadResume): the
 * next run into the same target asks for the rest, and takes it only when
 * it is the rest of that same version; otherwise that run starts over from
 * zero. Anything else removes the partial file. Failures are sentences that
 * begin "Linux ISO download failed: ". The server's word is not trusted for
 * the disk: an announced length that does not fit, or a body that would take
 * the disk's last free space (DownloadSpace), breaks the transfer off; the
 * body of an error answer is not stored at all. The transfer runs off the
 * GUI thread (FileDownload) in bounded memory; the progress handler hears of
 * it a few times a second, with its speed, which falls while nothing
 * arrives (DownloadProgressSampler). One run per target at a time. GUI
 * thread only.
 *
 * A complete target keeps where it came from (DownloadedFileSource). A run
 * into a target that came from the same address, with no partial file to
 * resume, asks the server whether it changed (If-None-Match,
 * If-Modified-Since) when the server gave a validator: a 304 keeps it as it
 * is, a whole answer replaces it, and a server that cannot be reached at all
 * leaves it as it is, unchecked.
 *
 * @code
 * LinuxISODownload download;
 * co_await download.run(distribution.isoURL, cachedISOPath, [](const LinuxISODownload::Progress &progress) { show(progress); });
 * @endcode
 */
class LinuxISODownload : public QObject
{
    Q_OBJECT

public:
    using Progress = DownloadProgressSampler::Report;
    using ProgressHandler = std::function<void(const Progress &progress)>;
    /// What a run left in the target.
    enum class Outcome {
        /// The file, fetched now.
        downloaded,
        /// The file that was there: the server said it has not changed.
        unchanged,
        /// The file that was there: the server could not be asked.
        unchecked,
    };

    /// `availableSpace` measures the target's volume; FileMeasurements::availableSpace when empty.
    explicit LinuxISODownload(DownloadSpace::Measure availableSpace = {}, QObject *parent = nullptr);

    /// Throws VirtualMachineError userCancelled after cancel(), a runtime error for every other failure.
    QCoro::Task<Outcome> run(QUrl url, QString target, ProgressHandler progress);
    /// The idle time-out of a transfer: one that receives nothing for this long is broken off.
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeout = timeout; }
    /// How often the progress handler hears, and after how long without a byte no time remaining is promised.
    void setProgressTiming(std::chrono::milliseconds interval, std::chrono::milliseconds stallTime)
    {
        m_progressInterval = interval;
        m_stallTime = stallTime;
    }
    /// Stops a running download; run() then fails as cancelled. Nothing happens when none runs.
    void cancel();

    /// Where a download into `target` is written until it is complete.
    static QString partialURL(const QString &target);
    /// What a later run needs to resume the partial file: address, validator and length. Both names fit a file name (HiddenSiblingName).
    static QString resumeDataURL(const QString &target);

private:
    enum class Pass { finished, startOver, unchanged, unchecked };
    /// What an earlier run left: its partial file's resume data, and the source of the copy in place when there is one.
    struct EarlierWork {
        std::shared_ptr<DownloadResume> resume;
        std::optional<DownloadedFileSource> kept;
    };
    /// Reads what an earlier run into `target` left; it reaches the disk, so it runs on a worker.
    static EarlierWork findEarlierWork(const QUrl &url, const QString &target);
    /// One transfer into the partial file; what arrived is then kept or discarded on a worker.
    QCoro::Task<Pass> transfer(QUrl url, QString target, ProgressHandler progress, bool mayStartOver);
    /// The transfer itself; it clears `keepPartial` when what arrived must not be resumed from.
    QCoro::Task<Pass> transferWith(DownloadResume &resume, std::optional<DownloadedFileSource> kept, bool &keepPartial, QUrl url,
                                   QString target, ProgressHandler progress, bool mayStartOver);
    static void keepOrDiscard(const DownloadResume *resume, bool keepPartial);

    DownloadSpace::Measure m_availableSpace;
    std::chrono::milliseconds m_idleTimeout = std::chrono::minutes(5);
    std::chrono::milliseconds m_progressInterval = std::chrono::milliseconds(300);
    std::chrono::milliseconds m_stallTime = std::chrono::seconds(3);
    /// The running transfer, for cancel().
    FileDownload *m_transfer = nullptr;
    bool m_cancelled = false;
};
