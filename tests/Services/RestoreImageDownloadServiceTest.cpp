// SPDX-License-Identifier: MIT
#include "RestoreImageDownloadService.h"

#include "DownloadSpace.h"
#include "FakeHttpServer.h"
#include "FakeHttpServerThread.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskFailure.h"
#include "LoggingService.h"
#include "TaskOutcome.h"
#include "TemporaryHome.h"
#include "TestFiles.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"
#include "ZipEndRecord.h"
#include "WrittenLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using Request = FakeHttpServer::Request;
using Response = FakeHttpServer::Response;

// Tests for RestoreImageDownloadService, run against a local fake HTTP server that serves a
// generated image file and can reshape each answer: cut it short, stall it, or change its status,
// headers, validator or length. The fixture builds the service with short retry and progress
// intervals and records every progress report. Each test then checks the outcome and the cache
// folder's files (the image, its .json record, .part and .resumeData), the requests the server
// saw, and the app log. The checks cover resuming and starting over, retry budgets, cancellation,
// free space, and refusing unsafe names, schemes and lengths.
QByteArray sha256(const QByteArray &data)
{
    // The raw 32-byte digest is compared rather than whole files, so a failing check prints short
    // values.
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

/// Bytes that end as a restore image's archive does.
QByteArray imageBytes(qsizetype size)
{
    // Every byte is written by the loop below, so skipping initialisation is harmless.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype index = 0; index < size; ++index)
        bytes[index] = char((index * 7919) % 251);
    // The appended end record is what lets the service tell a whole archive from a truncated one;
    // the "longer than announced" case below relies on that.
    return ZipEndRecord::appendedTo(bytes);
}

// Each test gets a fresh temporary home, logger and server. m_service is created only by service()
// or a test's own options, so it must exist before onceTrue, cancelOnceTrue or download are used.
class RestoreImageDownloadServiceTest : public ::testing::Test
{
protected:
    // About 3 MiB of body, large enough that cuts at 400000, 500000, 800000 or 1000000 bytes fall
    // inside it and a 3 × 500000 partial still leaves bytes to fetch.
    RestoreImageDownloadServiceTest()
    {
        m_image = imageBytes(3 * 1024 * 1024 + 17);
        // Written before any serve() call, since every responder reads this file on each request.
        TestFiles::write(servedPath(), m_image);
    }

    QString cacheFolder() const { return m_home.path() + QStringLiteral("/cache-folder"); }
    QString servedPath() const { return m_home.path() + QStringLiteral("/served.ipsw"); }
    // Reads the log from disk, so lines the service has written so far are visible while a
    // download is still running.
    QString appLog() const { return WrittenLog::read(m_home.applicationData() + QStringLiteral("/Logs/app.log")); }

    /// The service with short waits between attempts; a transfer is broken off only after `idleTimeout` without a byte.
    RestoreImageDownloadService &service(std::function<quint64(const QString &)> space = {},
                                         std::chrono::milliseconds idleTimeout = RestoreImageDownloadService::Options().idleTimeout)
    {
        // Replaces any previous service. A timer from onceTrue that was parented to the old
        // service is destroyed with it.
        RestoreImageDownloadService::Options options;
        options.cacheFolder = cacheFolder();
        options.retryDelayUnit = std::chrono::milliseconds(20);
        options.idleTimeout = idleTimeout;
        options.progressInterval = std::chrono::milliseconds(20);
        // Without a custom space function, 1 << 40 bytes (1 TiB) are reported free, so no default
        // test hits the space check.
        options.availableSpace = space ? space : [](const QString &) { return quint64(1) << 40; };
        m_service = std::make_unique<RestoreImageDownloadService>(m_logging, options);
        return *m_service;
    }

    /// Answers with the served file; `shape` may change the answer to the n-th request (0-based).
    void serve(std::function<void(int, const Request &, Response &)> shape = {}, QByteArray etag = "\"v1\"")
    {
        // Replaces the responder, so the latest serve() or setResponder call decides every later
        // answer.
        m_server.setResponder([this, shape, etag](const Request &request) {
            Response response = FakeHttpServer::fileResponse(request, servedPath(), etag);
            if (shape)
                shape(int(m_server.requests().size()) - 1, request, response);
            return response;
        });
    }

    // Version 14.6.1 and build 23G93 feed the cache file name, and so does the URL path, which
    // lets info("/other.ipsw") name a different cache file.
    RestoreImageInfo info(const QString &path = QStringLiteral("/image.ipsw")) const
    {
        return {QStringLiteral("macOS 14.6.1"), QStringLiteral("14.6.1"), QStringLiteral("23G93"), m_server.url(path), std::nullopt,
                RestoreImageInfo::DownloadState::availableRemotely};
    }

    /// Does `then` once `reached` holds, looked at as the event loop turns.
    void onceTrue(std::function<bool()> reached, std::function<void()> then)
    {
        // Parented to the service and using it as the connection context, so polling ends at the
        // latest when the service is replaced or destroyed.
        auto *look = new QTimer(m_service.get());
        look->setInterval(5);
        QObject::connect(look, &QTimer::timeout, m_service.get(), [look, reached = std::move(reached), then = std::move(then)] {
            // Checked every 5 ms. `then` runs once only, because the timer stops before it is
            // called.
            if (!reached())
                return;
            look->stop();
            then();
        });
        look->start();
    }

    /// Cancels the running download as soon as `reached` holds.
    void cancelOnceTrue(std::function<bool()> reached)
    {
        onceTrue(std::move(reached), [this] { m_service->cancel(); });
    }

    TaskOutcome<QUrl> download(const RestoreImageInfo &image)
    {
        // Blocks in waitForOutcome until the task ends. Every progress report is appended to
        // m_reports in the order it arrived, and reports from earlier downloads in the same test
        // stay in the list unless it is cleared.
        return waitForOutcome(m_service->download(image, [this](const RestoreImageDownloadProgress &progress) { m_reports.append(progress); }));
    }

    // Holds only for images whose sourceURL comes from info()'s default path on m_server; a
    // download from another server must read its path from the outcome instead.
    QString destination() const { return cacheFolder() + QLatin1Char('/') + RestoreImageDownloadService::cacheFileName(info()); }
    QStringList cacheEntries() const { return QDir(cacheFolder()).entryList(QDir::Files); }

    static QString failureText(const TaskOutcome<QUrl> &outcome)
    {
        // Rethrows the outcome's error as VirtualMachineError; an outcome that succeeded has no
        // error to read, so use this only where a failure is expected.
        return thrownVirtualMachineError(outcome).errorDescription();
    }

    // Members are destroyed in reverse order, so m_service goes first, before the server and the
    // LoggingService it was built with.
    TemporaryHome m_home;
    LoggingService m_logging;
    FakeHttpServer m_server;
    QByteArray m_image;
    std::unique_ptr<RestoreImageDownloadService> m_service;
    QList<RestoreImageDownloadProgress> m_reports;
};

TEST_F(RestoreImageDownloadServiceTest, CacheFileNameIsFixedByVersionBuildAndSource)
{
    const QString name = RestoreImageDownloadService::cacheFileName(info());
    // Dots in the version become underscores, and twelve lowercase hex characters follow the
    // build; the next two checks show that this part is stable for one source and differs for
    // another.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^macOS-14_6_1-23G93-[0-9a-f]{12}\\.ipsw$")).match(name).hasMatch()) << name.toStdString();
    EXPECT_EQ(name, RestoreImageDownloadService::cacheFileName(info()));
    EXPECT_NE(name, RestoreImageDownloadService::cacheFileName(info(QStringLiteral("/other.ipsw"))));

    // Path separators and "..", in either the version or the build, and an empty version must all
    // throw rather than name a file outside the cache folder.
    for (const auto &[version, build] : {std::pair{"../../x", "23G93"}, std::pair{"14.6", "../x"}, std::pair{"14.6", "a/b"}, std::pair{"", "23G93"}}) {
        RestoreImageInfo hostile = info();
        hostile.version = QString::fromUtf8(version);
        hostile.build = QString::fromUtf8(build);
        EXPECT_THROW(RestoreImageDownloadService::cacheFileName(hostile), VirtualMachineError) << version << " " << build;
    }
}

TEST_F(RestoreImageDownloadServiceTest, AFreshDownloadIsCachedWholeWithItsRecordAndProgress)
{
    serve();
    service();
    const TaskOutcome<QUrl> outcome = download(info());
    // ASSERT stops here on failure, because outcome.get() would throw again in the checks below.
    ASSERT_EQ(outcome.get(), QUrl::fromLocalFile(destination()));
    EXPECT_EQ(sha256(TestFiles::read(destination())), sha256(m_image));
    EXPECT_TRUE(QFileInfo::exists(destination() + QStringLiteral(".json")));
    EXPECT_FALSE(QFileInfo::exists(destination() + QStringLiteral(".part")));
    EXPECT_FALSE(QFileInfo::exists(destination() + QStringLiteral(".resumeData")));

    ASSERT_GE(m_reports.size(), 2);
    // The first report comes before any byte, with zero fraction and no known total, speed or time
    // remaining.
    EXPECT_EQ(m_reports.first(), (RestoreImageDownloadProgress{0, 0, std::nullopt, std::nullopt, std::nullopt, false}));
    const RestoreImageDownloadProgress last = m_reports.last();
    // The final report is exactly 1.0 with downloaded and total bytes equal to the image size, no
    // time remaining and zero speed.
    EXPECT_EQ(last, (RestoreImageDownloadProgress{1.0, m_image.size(), m_image.size(), std::nullopt, 0.0, false}));
    for (const RestoreImageDownloadProgress &report : m_reports) {
        EXPECT_GE(report.fractionCompleted, 0.0);
        EXPECT_LE(report.fractionCompleted, 1.0);
    }
    EXPECT_TRUE(appLog().contains(QStringLiteral("Cached restore image at ") + destination()));

    // A second request is answered from the cache, without a transfer.
    m_reports.clear();
    // The request count is saved to show that answering from the cache sends nothing to the
    // server.
    const qsizetype requests = m_server.requests().size();
    EXPECT_EQ(download(info()).get(), QUrl::fromLocalFile(destination()));
    EXPECT_EQ(m_server.requests().size(), requests);
    // A cache hit reports once, repeating the finished download's last report.
    ASSERT_EQ(m_reports.size(), 1);
    EXPECT_EQ(m_reports.first(), last);
}

TEST_F(RestoreImageDownloadServiceTest, AClickThatFindsTheImageOnDiskLeavesTheLookToAWorker)
{
    // Kept alive across both cases, so its check covers each cachedRestoreImageURL and download
    // call made here.
    const GuiThreadDiskFailure::ReadsChecked readsChecked;
    service();
    // The image is placed in the cache by hand; no server is set up, and the final check shows it
    // is never asked.
    TestFiles::write(destination(), m_image);
    RestoreImageInfo local = info();
    // With no remote source and a local file URL set, both calls return the local file itself, and
    // no cache name is needed.
    local.sourceURL.reset();
    local.localFileURL = QUrl::fromLocalFile(servedPath());
    const struct {
        const char *what;
        RestoreImageInfo image;
        QUrl expected;
    } cases[] = {{"an image in the cache", info(), QUrl::fromLocalFile(destination())}, {"an image on the disk already", local, local.localFileURL.value()}};
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Run from the event loop, so both the look-up and the download start on the GUI thread,
        // as a click would start them.
        EXPECT_EQ(outcomeFromEventLoop([&] { return m_service->cachedRestoreImageURL(testCase.image); }).get(), testCase.expected);
        QList<RestoreImageDownloadProgress> reports;
        const auto record = [&reports](const RestoreImageDownloadProgress &progress) { reports.append(progress); };
        EXPECT_EQ(outcomeFromEventLoop([&] { return m_service->download(testCase.image, record); }).get(), testCase.expected);
        // Here too a single finished report is expected, sized by the file found on disk; for the
        // local case that is servedPath, which holds m_image.
        EXPECT_EQ(reports, (QList<RestoreImageDownloadProgress>{{1.0, m_image.size(), m_image.size(), std::nullopt, 0.0, false}}));
    }
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(RestoreImageDownloadServiceTest, OnlyAWholeSuccessfulAnswerIsCached)
{
    const struct {
        const char *what;
        std::function<void(int, const Request &, Response &)> shape;
        QString failure;
        int requests;
    } cases[] = {
        {"404", [](int, const Request &, Response &r) { r = Response(404, "not here"); },
         QStringLiteral("The restore image download failed: HTTP 404"), 1},
        {"500 on every try", [](int, const Request &, Response &r) { r = Response(500, "oops"); },
         QStringLiteral("The restore image download failed: The server answered HTTP 500. Zovozu VM Lab exhausted its automatic retry budget."),
         3},
        {"a 206 nobody asked for", [](int, const Request &, Response &r) { r.status = 206; },
         QStringLiteral("The restore image download failed: HTTP 206"), 1},
        {"a body cut short without a validator",
         [](int, const Request &, Response &r) {
             // Without ETag or Last-Modified headers, the partial data can't be resumed, so the
             // cut counts as a failure and nothing is kept.
             r.headers.clear();
             r.cutAfter = 1000;
         },
         // The network layer itself may send the request once more when the connection drops early.
         QStringLiteral("The restore image download failed: "), -1},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Clears both the cache and any partial data left by the case before.
        QDir(cacheFolder()).removeRecursively();
        serve(testCase.shape);
        service();
        const qsizetype before = m_server.requests().size();
        const TaskOutcome<QUrl> outcome = download(info());
        EXPECT_TRUE(failureText(outcome).startsWith(testCase.failure)) << failureText(outcome).toStdString();
        if (testCase.requests > 0) {
            EXPECT_EQ(m_server.requests().size() - before, testCase.requests);
        }
        EXPECT_FALSE(QFileInfo::exists(destination()));
        // The service must not report a cache entry either, not only leave the file absent.
        EXPECT_FALSE(waitForOutcome(m_service->cachedRestoreImageURL(info())).get());
    }
}

TEST_F(RestoreImageDownloadServiceTest, TwoCutsAreResumedWithoutResendingABodyByte)
{
    const qint64 firstCut = 1000000;
    const qint64 secondCut = 700000;
    // Cut by the range asked for: the network layer may resend a request on its own when a connection drops early.
    serve([&](int, const Request &request, Response &response) {
        const QByteArray range = request.header("range");
        if (range.isEmpty())
            response.cutAfter = firstCut;
        else if (range == "bytes=" + QByteArray::number(firstCut) + '-')
            response.cutAfter = secondCut;
    });
    service();
    // With cuts at 1000000 and 700000, the second resume must ask from 1000000 + 700000 = 1700000.
    ASSERT_EQ(download(info()).get(), QUrl::fromLocalFile(destination()));
    EXPECT_EQ(sha256(TestFiles::read(destination())), sha256(m_image));

    QList<QByteArray> ranges;
    // Repeated requests for the same range are merged, so a resend by the network layer does not
    // change the list.
    for (const Request &request : m_server.requests()) {
        if (ranges.isEmpty() || ranges.last() != request.header("range"))
            ranges << request.header("range");
    }
    EXPECT_EQ(ranges, (QList<QByteArray>{QByteArray(), "bytes=" + QByteArray::number(firstCut) + '-',
                                         "bytes=" + QByteArray::number(firstCut + secondCut) + '-'}));
    // The last resume carries the ETag that the partial data was fetched under, so a changed file
    // can't be joined to it.
    EXPECT_EQ(m_server.requests().last().header("if-range"), "\"v1\"");
    // Only when the network layer repeated no request can the body bytes sent be counted exactly:
    // 1000000 + 700000 + the rest add up to the image once.
    if (m_server.requests().size() == 3) {
        EXPECT_EQ(m_server.bodyBytesSent(), m_image.size());
    }

    const QString log = appLog();
    // The logged delay steps from 1 to 2 second(s) between attempts 2 and 3.
    EXPECT_TRUE(log.contains(QStringLiteral("Restore image download interrupted. Attempt 2 will resume after 1 second(s).")));
    EXPECT_TRUE(log.contains(QStringLiteral("Restore image download interrupted. Attempt 3 will resume after 2 second(s).")));
    EXPECT_TRUE(log.contains(QStringLiteral("Resuming restore image download from saved partial data.")));
    EXPECT_TRUE(std::any_of(m_reports.begin(), m_reports.end(), [](const RestoreImageDownloadProgress &p) { return p.isResumingDownload; }));
}

TEST_F(RestoreImageDownloadServiceTest, ABreakLargerThanTheReadBufferResumesAtTheLastByteThatArrived)
{
    // The server writes on its own thread, so most of the body is still in transit when it hangs up.
    m_image = imageBytes(12 * 1024 * 1024);
    TestFiles::write(servedPath(), m_image);
    // The first resume must ask from 5 × 1048576 + 3 = 5242883, and the second from 5242883 +
    // 4194304 = 9437187.
    const qint64 firstCut = 5 * 1024 * 1024 + 3;
    const qint64 secondCut = 4 * 1024 * 1024;
    // The server runs on its own thread, so bytes keep flowing while the test's event loop is busy
    // with the client.
    FakeHttpServerThread server([path = servedPath(), firstCut, secondCut](const Request &request) {
        Response response = FakeHttpServer::fileResponse(request, path, "\"v1\"");
        const QByteArray range = request.header("range");
        if (range.isEmpty())
            response.cutAfter = firstCut;
        else if (range != "bytes=" + QByteArray::number(firstCut + secondCut) + '-')
            response.cutAfter = secondCut;
        return response;
    });
    RestoreImageInfo image = info();
    // The source points at the threaded server, so the cache file's name differs from
    // destination() and the outcome's path is read instead.
    image.sourceURL = server.url(QStringLiteral("/image.ipsw"));
    service();
    const TaskOutcome<QUrl> outcome = download(image);
    // Stopping the server yields the requests it saw, and this happens before any check, so a
    // failing check cannot leave its thread running.
    const FakeHttpServerThread::Record record = server.stop();
    ASSERT_NO_THROW(outcome.get());
    EXPECT_EQ(sha256(TestFiles::read(outcome.get().toLocalFile())), sha256(m_image));

    // The first break is clean (everything sent arrived before the hang-up), so the resume asks for exactly the rest.
    // On a loaded machine the network layer may send a request again that broke before its answer began, and an
    // attempt may break before its first byte; either asks again from the same place, never from below what the
    // file holds.
    QList<qint64> resumedAt;
    for (const Request &request : record.requests) {
        const QByteArray range = request.header("range");
        if (!range.isEmpty())
            resumedAt << range.mid(6).chopped(1).toLongLong();
    }
    ASSERT_GE(resumedAt.size(), 2);
    EXPECT_EQ(record.requests.first().header("range"), QByteArray());
    EXPECT_EQ(resumedAt.first(), firstCut);
    EXPECT_EQ(resumedAt.last(), firstCut + secondCut);
    // Sorted, not strictly increasing, because a repeated request may ask again from the same
    // offset.
    EXPECT_TRUE(std::is_sorted(resumedAt.cbegin(), resumedAt.cend())) << "resumed below what had arrived";
}

TEST_F(RestoreImageDownloadServiceTest, ThreeCutsExhaustTheBudgetAndTheNextDownloadGoesOn)
{
    bool cutting = true;
    // Captured by reference, so switching it off below changes the answers to the next download.
    serve([&cutting](int, const Request &, Response &response) {
        if (cutting)
            response.cutAfter = 500000;
    });
    service();
    const TaskOutcome<QUrl> first = download(info());
    EXPECT_EQ(failureText(first), QStringLiteral("The restore image download failed: The network connection was interrupted. Zovozu VM Lab exhausted "
                                                 "its automatic retry budget. Retry again to continue from the saved partial download."));
    // Three attempts cut after 500000 bytes each leave 3 × 500000 = 1500000 bytes in the partial
    // file.
    EXPECT_EQ(QFileInfo(destination() + QStringLiteral(".part")).size(), 1500000);
    EXPECT_TRUE(QFileInfo::exists(destination() + QStringLiteral(".resumeData")));
    EXPECT_FALSE(QFileInfo::exists(destination()));

    cutting = false;
    // A new download resumes from the kept partial, as the Range header checked below shows.
    ASSERT_EQ(download(info()).get(), QUrl::fromLocalFile(destination()));
    EXPECT_EQ(sha256(TestFiles::read(destination())), sha256(m_image));
    EXPECT_EQ(m_server.requests().last().header("range"), "bytes=1500000-");
}

TEST_F(RestoreImageDownloadServiceTest, AChangedOrRefusedRangeStartsOverFromZero)
{
    // A different length (2 MiB) from the first image, so the result shows which version was kept.
    const QByteArray newer = imageBytes(2 * 1024 * 1024);
    const struct {
        const char *what;
        std::function<void(int, const Request &, Response &)> second;
    } cases[] = {
        // The file changed: If-Range no longer matches and the server sends all of it.
        {"200 to a range request",
         [&](int, const Request &, Response &response) {
             TestFiles::write(servedPath(), newer);
             // Built from an empty request with no Range header, so the whole new file goes out
             // with a new ETag, as a server does when If-Range no longer matches.
             response = FakeHttpServer::fileResponse(Request{"GET", {}, {}}, servedPath(), "\"v2\"");
         }},
        {"416", [&](int, const Request &, Response &response) { response = Response(416); }},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QDir(cacheFolder()).removeRecursively();
        // Restores the original file, which the case before may have replaced with the newer one.
        TestFiles::write(servedPath(), m_image);
        const qsizetype base = m_server.requests().size();
        // `base` is captured by value, so indexes count from this case's first request.
        serve([&, base](int index, const Request &request, Response &response) {
            if (index - base == 0)
                response.cutAfter = 800000;
            else if (index - base == 1)
                testCase.second(index, request, response);
        });
        service();
        ASSERT_EQ(download(info()).get(), QUrl::fromLocalFile(destination()));
        // Compared with whatever servedPath holds now: the newer file in the first case, the
        // original in the 416 case.
        EXPECT_EQ(sha256(TestFiles::read(destination())), sha256(TestFiles::read(servedPath())));
    }
    EXPECT_TRUE(appLog().contains(QStringLiteral("Downloading restore image from ")));
}

TEST_F(RestoreImageDownloadServiceTest, ARangeOfAnotherVersionIsNeverJoinedToThePartialData)
{
    // The file changes on the server between two cuts, and the server ignores If-Range: it answers the resumed request
    // with a range of the new file. Only the validator and the whole length tell the two versions apart.
    QByteArray newer = imageBytes(2 * 1024 * 1024 + 5);
    // Inverting the first MiB makes the newer file's bytes differ from the old file's at offset
    // 800000, so a join would show in the digest.
    for (qsizetype index = 0; index < 1024 * 1024; ++index)
        newer[index] = char(~newer[index]); // a start unlike the old version's, so a join shows
    const QString newerPath = m_home.path() + QStringLiteral("/newer.ipsw");
    TestFiles::write(newerPath, newer);
    // Stands in for a server that ignores If-Range: without that header, fileResponse answers the
    // range of the new file.
    const auto ignoringIfRange = [](Request request) {
        request.headers.remove("if-range");
        return request;
    };
    const struct {
        const char *what;
        QByteArray firstValidator; // an ETag, or a Last-Modified date when it does not start with a quote
        std::function<Response(const Request &)> changed;
    } cases[] = {
        {"a range with the new file's ETag", "\"v1\"",
         [&](const Request &request) { return FakeHttpServer::fileResponse(ignoringIfRange(request), newerPath, "\"v2\""); }},
        {"a range without any validator", "\"v1\"",
         [&](const Request &request) { return FakeHttpServer::fileResponse(ignoringIfRange(request), newerPath, {}); }},
        {"a range with the same ETag but another whole length", "\"v1\"",
         [&](const Request &request) { return FakeHttpServer::fileResponse(ignoringIfRange(request), newerPath, "\"v1\""); }},
        {"a range with a newer Last-Modified", "Mon, 07 Dec 2026 10:00:00 GMT",
         [&](const Request &request) {
             return FakeHttpServer::fileResponse(ignoringIfRange(request), newerPath, {}).withHeader("Last-Modified", "Fri, 11 Dec 2026 10:00:00 GMT");
         }},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QDir(cacheFolder()).removeRecursively();
        const qsizetype base = m_server.requests().size();
        m_server.setResponder([&, base](const Request &request) {
            // Only the first request of this case gets the old file, cut after 800000 bytes; every
            // later request is answered from the newer file.
            if (m_server.requests().size() - 1 == base) {
                const bool etag = testCase.firstValidator.startsWith('"');
                Response response = FakeHttpServer::fileResponse(request, servedPath(), etag ? testCase.firstValidator : QByteArray());
                if (!etag)
                    response.withHeader("Last-Modified", testCase.firstValidator);
                response.cutAfter = 800000;
                return response;
            }
            return testCase.changed(request);
        });
        service();
        ASSERT_EQ(download(info()).get(), QUrl::fromLocalFile(destination()));
        EXPECT_EQ(sha256(TestFiles::read(destination())), sha256(newer)) << "two versions were joined";

        // The resumed request named what the partial data was fetched under; the answer that did not match it was dropped.
        const QList<Request> requests = m_server.requests().mid(base);
        ASSERT_GE(requests.size(), 3);
        // The first resume asks from exactly the 800000 bytes kept, under the validator they were
        // fetched under.
        EXPECT_EQ(requests.at(1).header("range"), "bytes=800000-");
        EXPECT_EQ(requests.at(1).header("if-range"), testCase.firstValidator);
        // After the mismatching range is dropped, the download starts over without a Range header.
        EXPECT_EQ(requests.last().header("range"), QByteArray());
    }
}

TEST_F(RestoreImageDownloadServiceTest, AnExhaustedBudgetOffersToContinueOnlyFromAPartialThatWasKept)
{
    // Both sentences begin with a space, because they are appended to the failure sentence.
    const QString exhausted = QStringLiteral(" Zovozu VM Lab exhausted its automatic retry budget.");
    const QString offer = QStringLiteral(" Retry again to continue from the saved partial download.");
    const struct {
        const char *what;
        std::function<void(int, const Request &, Response &)> shape;
        QString failure;
    } cases[] = {
        {"500 on every try, nothing saved", [](int, const Request &, Response &r) { r = Response(500, "oops"); },
         QStringLiteral("The server answered HTTP 500.") + exhausted},
        {"a cut, then 500", [](int index, const Request &, Response &r) {
             if (index == 0)
                 r.cutAfter = 500000;
             else
                 r = Response(500, "oops");
         },
         QStringLiteral("The server answered HTTP 500.") + exhausted + offer},
        {"three cuts", [](int, const Request &, Response &r) { r.cutAfter = 500000; },
         QStringLiteral("The network connection was interrupted.") + exhausted + offer},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QDir(cacheFolder()).removeRecursively();
        const qsizetype base = m_server.requests().size();
        // The shape sees indexes relative to this case, so index 0 is always the case's first
        // request.
        serve([&, base](int index, const Request &request, Response &response) { testCase.shape(int(index - base), request, response); });
        service();
        EXPECT_EQ(failureText(download(info())), QStringLiteral("The restore image download failed: ") + testCase.failure);
    }
}

TEST_F(RestoreImageDownloadServiceTest, ABreakFromAServerWithoutAStrongValidatorStartsOverAndLeavesNoPartialData)
{
    const qint64 cut = 1000000;
    // once: only the first answer is cut; everyTime: every answer is cut; cancelled: the first
    // answer stalls at the cut and the test cancels.
    enum class Break { once, everyTime, cancelled };
    const struct {
        const char *what;
        QByteArray etag;
    } servers[] = {{"a weak ETag", "W/\"v1\""}, {"no validator", {}}};
    for (const auto &server : servers) {
        for (const Break shape : {Break::once, Break::everyTime, Break::cancelled}) {
            SCOPED_TRACE(server.what);
            SCOPED_TRACE(int(shape));
            QDir(cacheFolder()).removeRecursively();
            const qsizetype base = m_server.requests().size();
            serve(
                [&, base](int index, const Request &, Response &response) {
                    // `index == base` compares two counts taken from the start of the test, so
                    // only this case's first request is cut when shape is once.
                    if (shape != Break::once || index == base)
                        response.cutAfter = cut;
                    response.stall = shape == Break::cancelled;
                },
                server.etag);
            service();
            if (shape == Break::cancelled)
                cancelOnceTrue([this] { return QFileInfo(destination() + QStringLiteral(".part")).size() == cut; });
            const TaskOutcome<QUrl> outcome = download(info());
            const QList<Request> requests = m_server.requests().mid(base);
            // No request may carry a Range header, for any break shape.
            for (const Request &request : requests)
                EXPECT_EQ(request.header("range"), QByteArray()) << "asked to resume what cannot be resumed";

            switch (shape) {
            case Break::once:
                ASSERT_EQ(outcome.get(), QUrl::fromLocalFile(destination()));
                EXPECT_EQ(sha256(TestFiles::read(destination())), sha256(m_image));
                EXPECT_GE(requests.size(), 2);
                EXPECT_TRUE(appLog().contains(QStringLiteral("Restore image download interrupted. Attempt 2 will start over after 1 second(s).")));
                // After one break and a fresh start, only the image and its record remain in the
                // cache; no .part or .resumeData is left.
                EXPECT_EQ(cacheEntries(), (QStringList{QFileInfo(destination()).fileName(), QFileInfo(destination()).fileName() + QStringLiteral(".json")}));
                break;
            case Break::everyTime:
                // A sentence of our own, not the network library's words about the bytes it missed.
                EXPECT_EQ(failureText(outcome), QStringLiteral("The restore image download failed: The network connection was interrupted. Zovozu VM Lab "
                                                               "exhausted its automatic retry budget."));
                // At least as many requests as attempts; the network layer may add repeats of its
                // own.
                EXPECT_GE(requests.size(), RestoreImageDownloadService::maximumAttempts);
                // Partial data that can't be resumed is removed even when the attempts run out.
                EXPECT_EQ(cacheEntries(), QStringList());
                break;
            case Break::cancelled:
                EXPECT_EQ(failureText(outcome), QStringLiteral("The operation was cancelled."));
                // Even a cancelled download leaves nothing here, unlike with a strong ETag, where
                // the partial is kept.
                EXPECT_EQ(cacheEntries(), QStringList());
                break;
            }
        }
    }
}

TEST_F(RestoreImageDownloadServiceTest, AStalledTransferShowsItsSpeedFallingAndPromisesNoTimeRemaining)
{
    serve([](int index, const Request &, Response &response) {
        if (index == 0) {
            // The first answer sends 600000 bytes and then holds the connection open without
            // sending more.
            response.cutAfter = 600000;
            response.stall = true;
        }
    });
    RestoreImageDownloadService::Options options;
    options.cacheFolder = cacheFolder();
    options.retryDelayUnit = std::chrono::milliseconds(20);
    // A 1500 ms idle timeout against a 200 ms stall time: the stall is reported for over a second
    // before the transfer is broken off, which leaves room for several stalled reports.
    options.idleTimeout = std::chrono::milliseconds(1500);
    options.stallTime = std::chrono::milliseconds(200);
    options.progressInterval = std::chrono::milliseconds(20);
    options.availableSpace = [](const QString &) { return quint64(1) << 40; };
    // Built by hand rather than through service(), because stallTime is set only here.
    m_service = std::make_unique<RestoreImageDownloadService>(m_logging, options);
    ASSERT_EQ(download(info()).get(), QUrl::fromLocalFile(destination()));

    // The first attempt's reports: the bytes that came, then the stall until the idle time-out broke it off.
    QList<RestoreImageDownloadProgress> stalled;
    double fastest = 0;
    for (const RestoreImageDownloadProgress &report : std::as_const(m_reports)) {
        // Stops at the first report of the resumed attempt or the finished download, so only the
        // first attempt's reports are looked at.
        if (report.isResumingDownload || report.fractionCompleted >= 1.0)
            break;
        fastest = std::max(fastest, report.bytesPerSecond.value_or(0));
        // Reports at exactly the cut are the ones made while nothing arrived.
        if (report.downloadedBytes == 600000)
            stalled << report;
    }
    ASSERT_GE(stalled.size(), 2);
    ASSERT_GT(fastest, 0);
    const RestoreImageDownloadProgress last = stalled.last();
    // The message dereferences the optional only when it holds a value, which is just when the
    // check fails.
    EXPECT_EQ(last.estimatedTimeRemaining, std::nullopt) << "a stalled transfer promised " << *last.estimatedTimeRemaining << " s";
    ASSERT_TRUE(last.bytesPerSecond);
    // The speed must fall to below half the fastest speed seen, not just stay where it was.
    EXPECT_LT(*last.bytesPerSecond, fastest / 2);
    EXPECT_EQ(sha256(TestFiles::read(destination())), sha256(m_image));
}

TEST_F(RestoreImageDownloadServiceTest, AStalledTransferIsBrokenOffAndResumed)
{
    serve([](int index, const Request &, Response &response) {
        if (index == 0) {
            response.cutAfter = 600000;
            response.stall = true;
        }
    });
    // Only the idle timeout breaks off the stalled first answer; the next request must resume from
    // the 600000 bytes received.
    service({}, std::chrono::milliseconds(1500));
    ASSERT_EQ(download(info()).get(), QUrl::fromLocalFile(destination()));
    EXPECT_EQ(sha256(TestFiles::read(destination())), sha256(m_image));
    EXPECT_EQ(m_server.requests().last().header("range"), "bytes=600000-");
}

TEST_F(RestoreImageDownloadServiceTest, CancelStopsATransferAndTheWaitBetweenAttemptsAndKeepsThePartialData)
{
    service();
    // Cancelling with nothing running must not store any resume state.
    m_service->cancel(); // nothing runs: nothing happens
    EXPECT_FALSE(appLog().contains(QStringLiteral("Stored resumable")));

    // In a transfer.
    serve([](int, const Request &, Response &response) {
        response.cutAfter = 400000;
        response.stall = true;
    });
    // Waits until the stall has settled at exactly 400000 bytes, so the size check after
    // cancelling is exact.
    cancelOnceTrue([this] { return QFileInfo(destination() + QStringLiteral(".part")).size() == 400000; });
    const TaskOutcome<QUrl> inTransfer = download(info());
    EXPECT_EQ(failureText(inTransfer), QStringLiteral("The operation was cancelled."));
    // The cancelled transfer's bytes stay in the partial file for a later resume.
    EXPECT_EQ(QFileInfo(destination() + QStringLiteral(".part")).size(), 400000);
    EXPECT_TRUE(appLog().contains(QStringLiteral("Stored resumable restore-image state after user cancellation.")));

    // In the wait before the next attempt, which would otherwise last an hour and hold the test until the runner gives up.
    RestoreImageDownloadService::Options options;
    options.cacheFolder = cacheFolder();
    options.retryDelayUnit = std::chrono::hours(1);
    options.availableSpace = [](const QString &) { return quint64(1) << 40; };
    // The new service is created before cancelOnceTrue, so the polling timer belongs to the
    // service that is waiting.
    m_service = std::make_unique<RestoreImageDownloadService>(m_logging, options);
    serve([](int, const Request &, Response &response) { response.cutAfter = 100000; });
    // Cancels once the log announces attempt 2, that is, during the hour-long wait.
    cancelOnceTrue([this] { return appLog().contains(QStringLiteral("Attempt 2 will resume")); });
    const TaskOutcome<QUrl> inWait = download(info());
    EXPECT_EQ(failureText(inWait), QStringLiteral("The operation was cancelled."));
    // Cancelling during the wait must end the task at once, without the image ever being
    // completed.
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

TEST_F(RestoreImageDownloadServiceTest, ASecondDownloadOfTheSameImageIsRefusedWhileOneRuns)
{
    serve([](int index, const Request &, Response &response) {
        if (index == 0)
            response.stall = true, response.cutAfter = 1000;
    });
    service();
    // The second is asked for while the first waits on its stalled transfer, which then breaks and is resumed.
    std::optional<TaskOutcome<QUrl>> second;
    onceTrue([this] { return QFileInfo(destination() + QStringLiteral(".part")).size() == 1000; },
             [this, &second] {
                 // Asked for from inside the polling slot, while the first download is still
                 // running; waitForOutcome returns the refusal before the stalled connection is
                 // ended on the next line.
                 second = waitForOutcome(m_service->download(info(), [](const RestoreImageDownloadProgress &) {}));
                 // Ending the stalled connection breaks the first transfer, which then resumes and
                 // completes.
                 m_server.endStalledConnections();
             });
    const TaskOutcome<QUrl> first = download(info());
    // Shows the second request was made at all, before its refusal text is read.
    ASSERT_TRUE(second);
    EXPECT_EQ(failureText(*second), QStringLiteral("The restore image download failed: This restore image is already being downloaded."));
    EXPECT_EQ(first.get(), QUrl::fromLocalFile(destination()));
    EXPECT_EQ(sha256(TestFiles::read(destination())), sha256(m_image));
}

TEST_F(RestoreImageDownloadServiceTest, RefusesWhatDoesNotFitOrDoesNotMatchItsAnnouncedLength)
{
    // 256 MiB, far beyond the image and the free space, so that reaching it would mean the
    // download failed to stop.
    const qint64 served = 256 * 1024 * 1024; // where a body that never ends is cut off, should the download not stop it
    // 4 MiB of room above the reserve, less than the image needs.
    const quint64 free = 4 * 1024 * 1024;
    const struct {
        const char *what;
        std::function<void(int, const Request &, Response &)> shape;
        QString failure;
        bool partialKept;
    } cases[] = {
        {"an endless body without a validator",
         [&](int, const Request &, Response &r) {
             r = Response(200, m_image);
             // With no announced length, only the bytes written can run into the space limit.
             r.announcedLength = -1;
             r.endless = true;
             // Without these headers set, fileResponse adds its default ETag to this body, so the
             // partial can be resumed later.
             r.cutAfter = served;
         },
         QStringLiteral("The restore image download failed: There is not enough free space for the restore image: the disk ran out of free space after "),
         false},
        {"an endless body with a validator, to resume once there is room",
         [&](int, const Request &, Response &r) {
             r.announcedLength = -1;
             r.endless = true;
             r.cutAfter = served;
         },
         QStringLiteral("The restore image download failed: There is not enough free space for the restore image: the disk ran out of free space after "),
         true},
        {"a body longer than announced", [&](int, const Request &, Response &r) { r.announcedLength = m_image.size() - 1000; },
         QStringLiteral("The restore image download failed: The downloaded file is not a whole restore image: it ends before its archive does."), false},
        {"a length that is no number",
         [&](int, const Request &, Response &r) {
             r.announcedLength = -1;
             r.withHeader("Content-Length", "12abc");
         },
         QStringLiteral("The restore image download failed: The server announced an invalid length (Content-Length)."), false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QDir(cacheFolder()).removeRecursively();
        serve(testCase.shape);
        const QString partial = destination() + QStringLiteral(".part");
        // The free space reported shrinks as the partial grows, down to the reserve once 4 MiB
        // (4194304 bytes) are on disk: an empty partial shows reserve + 4194304 free.
        service([&](const QString &) { return DownloadSpace::reserve + free - std::min<quint64>(free, quint64(QFileInfo(partial).size())); });
        // The server's counter covers the whole test, so the bytes sent in this case are the
        // difference.
        const qint64 sentBefore = m_server.bodyBytesSent();
        const TaskOutcome<QUrl> outcome = download(info());
        EXPECT_TRUE(failureText(outcome).startsWith(testCase.failure)) << failureText(outcome).toStdString();
        EXPECT_FALSE(QFileInfo::exists(destination()));
        EXPECT_FALSE(waitForOutcome(m_service->cachedRestoreImageURL(info())).get());
        // The partial and its resume data are kept only when the body carried a validator; both
        // stay or both go.
        EXPECT_EQ(QFileInfo::exists(partial), testCase.partialKept);
        EXPECT_EQ(QFileInfo::exists(destination() + QStringLiteral(".resumeData")), testCase.partialKept);
        // Broken off early: the server never got to send the body it would have sent to the end.
        EXPECT_LT(m_server.bodyBytesSent() - sentBefore, served / 2);
    }
}

TEST_F(RestoreImageDownloadServiceTest, RefusesWhatCannotBeCachedSafely)
{
    serve();
    // Only 1000 bytes free, far below the image plus the reserve, so the check must fail before
    // any file is made.
    service([](const QString &) { return quint64(1000); });
    EXPECT_EQ(failureText(download(info())),
              QStringLiteral("The restore image download failed: There is not enough free space for the restore image "
                             "(67 MB are needed, including a reserve of 64 MB kept free)."));
    // The failure leaves the cache folder without files.
    EXPECT_TRUE(cacheEntries().isEmpty()) << cacheEntries().join(QLatin1Char(' ')).toStdString();

    service();
    RestoreImageInfo local = info();
    local.sourceURL.reset();
    // Neither a remote nor a local URL is set.
    EXPECT_EQ(failureText(download(local)), QStringLiteral("The restore image download failed: No remote restore image URL was provided."));
    local.localFileURL = QUrl::fromLocalFile(QStringLiteral("/nowhere/picked.ipsw"));
    // A local file URL is returned as it stands, even for a path that does not exist.
    EXPECT_EQ(download(local).get(), *local.localFileURL);

    RestoreImageInfo fileScheme = info();
    // A file URL as the remote source must be refused, even though the file exists.
    fileScheme.sourceURL = QUrl::fromLocalFile(servedPath());
    EXPECT_EQ(failureText(download(fileScheme)), QStringLiteral("The restore image download failed: Restore images are downloaded over https only."));
}

} // namespace
