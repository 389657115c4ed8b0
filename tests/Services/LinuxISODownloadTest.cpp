// SPDX-License-Identifier: MIT
#include "LinuxISODownload.h"

#include "DisplayFormatters.h"
#include "DownloadedFileSource.h"
#include "FakeHttpServer.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "IsoImage.h"
#include "TemporaryHome.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace {

using Response = FakeHttpServer::Response;

// Sizes in these tests count in this unit; download() assumes 64 of them free unless a case says
// otherwise.
constexpr qint64 mebibyte = 1024 * 1024;

using Request = FakeHttpServer::Request;

// Reports the result through its reference parameters. `url` and `target` are taken by value, so
// the coroutine frame keeps its own copies. `done` is set on both paths, which lets the wait in
// download() stop.
QCoro::Task<> runAndRecord(LinuxISODownload &download, QUrl url, QString target, std::optional<QString> &failure,
                           std::optional<LinuxISODownload::Outcome> &outcome, bool &done)
{
    // Only a std::exception becomes a failure text. In that case `outcome` keeps whatever it held
    // before, and download() resets it first.
    try {
        outcome = co_await download.run(url, target, {});
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    done = true;
}

// Each test gets a fresh temporary home holding a small ISO 9660 image as the source, plus a fake
// HTTP server. download() runs LinuxISODownload against that server and waits for the result.
class LinuxISODownloadTest : public ::testing::Test
{
protected:
    LinuxISODownloadTest()
    {
        // One README of 1,500,000 bytes makes the image larger than the 700,000-byte cut in the
        // resume test. It is also too large for the half-size free space in the space test.
        EXPECT_TRUE(IsoImage::write(m_home.path() + QStringLiteral("/source.iso"), {{"README.TXT", QByteArray(1'500'000, 'r')}}));
        m_iso = TestFiles::read(m_home.path() + QStringLiteral("/source.iso"));
        // The download writes its partial file beside the target, so the Guest.vm folder must
        // exist before any run.
        EXPECT_TRUE(QDir().mkpath(QFileInfo(target()).path()));
    }

    // This is where each run stores the image. Tests clear it before a case whose result depends
    // on it being absent.
    QString target() const { return m_home.path() + QStringLiteral("/Guest.vm/LinuxInstall.iso"); }

    /// Downloads `response` onto a disk with `free` bytes beyond the reserve, less what the download wrote; the failure, if any.
    std::optional<QString> download(const Response &response, qint64 free)
    {
        // The responder captures `response` by reference. That is valid only while this call runs,
        // because the server keeps the responder after the call returns.
        m_server.setResponder([&](const FakeHttpServer::Request &) { return response; });
        return download(free);
    }

    /// Downloads from the server as it answers now.
    std::optional<QString> download(qint64 free = 64 * mebibyte)
    {
        // The free-space callback measures the partial file here, so space shrinks as the download
        // writes.
        const QString partial = LinuxISODownload::partialURL(target());
        // Reports reserve + (free − partial size), never below the reserve. Example: free = 4 MiB
        // with 1 MiB written gives reserve + 3 MiB. Once 4 MiB or more has been written, it gives
        // just the reserve, which is how an endless body runs out of space.
        LinuxISODownload download([&](const QString &) {
            return DownloadSpace::reserve + quint64(std::max<qint64>(0, free - QFileInfo(partial).size()));
        });
        // Long enough that a loaded machine never starves a healthy transfer into it; the stalled cases wait it out.
        download.setIdleTimeout(std::chrono::seconds(3));
        // Filled only when runAndRecord catches an exception; stays empty on success.
        std::optional<QString> failure;
        bool done = false;
        // Cleared so a failed run leaves no outcome from an earlier run behind.
        m_outcome.reset();
        // The task object is held here, so the coroutine is not dropped while this function waits
        // for it.
        const QCoro::Task<> task = runAndRecord(download, m_url.value_or(m_server.url(QStringLiteral("/debian.iso"))), target(), failure, m_outcome, done);
        // qWaitFor keeps the event loop turning so the transfer can progress. If the run has not
        // ended, it is cancelled and awaited again before returning. Otherwise the coroutine would
        // still refer to this frame's locals.
        if (!QTest::qWaitFor([&] { return done; }, 60000)) {
            download.cancel();
            EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
            return QStringLiteral("(the download did not end)");
        }
        // nullopt means the download succeeded.
        return failure;
    }

    TemporaryHome m_home;
    FakeHttpServer m_server;
    // The source image's bytes, compared with what ends up at the target.
    QByteArray m_iso;
    /// Where download() fetches from; the server's /debian.iso when none.
    std::optional<QUrl> m_url;
    /// What the last download() left, when it did not fail.
    std::optional<LinuxISODownload::Outcome> m_outcome;
};

// Every case must leave no partial file. It must also stop the transfer before half of the 256 MiB
// cut-off is sent, so a bad body is refused while it streams rather than after.
TEST_F(LinuxISODownloadTest, RefusesWhatDoesNotFitOrDoesNotMatchItsAnnouncedLength)
{
    const qint64 served = 256 * mebibyte; // where a body that never ends is cut off, should the download not stop it
    Response endless(200, m_iso);
    // Without an announced length no space check can happen up front. Only the running check
    // against free space can stop this body.
    endless.announcedLength = -1;
    endless.endless = true;
    endless.cutAfter = served;
    Response unreadableLength(200, m_iso);
    unreadableLength.announcedLength = -1;
    // Announced as text that is not a number, which the download must refuse with "invalid
    // length".
    unreadableLength.withHeader("Content-Length", "12abc");
    Response longerThanAnnounced(200, m_iso);
    // Announcing half the real size makes the download end early, with a truncated image. That
    // fails the ISO 9660 check.
    longerThanAnnounced.announcedLength = m_iso.size() / 2;
    // An error status with an endless body must fail on the status alone, without reading the body
    // out.
    Response endlessError(404, "missing");
    endlessError.announcedLength = -1;
    endlessError.endless = true;
    endlessError.cutAfter = served;
    const struct {
        const char *what;
        Response response;
        qint64 free;
        QString failure; // a prefix; empty: the download succeeds
    } cases[] = {
        {"a whole image", Response(200, m_iso), 4 * mebibyte, {}},
        {"an endless body", endless, 4 * mebibyte, QStringLiteral("Linux ISO download failed: the disk ran out of free space after ")},
        {"an announced length the disk cannot hold", Response(200, m_iso), m_iso.size() / 2,
         QStringLiteral("Linux ISO download failed: there is not enough free space on the disk for the ISO (%1 are needed, including a reserve of 64 MB "
                        "kept free).")
             .arg(DisplayFormatters::byteCountText(DownloadSpace::reserve + quint64(m_iso.size())))},
        {"a length that is no number", unreadableLength, 4 * mebibyte, QStringLiteral("Linux ISO download failed: the server announced an invalid length.")},
        {"a body longer than announced", longerThanAnnounced, 4 * mebibyte,
         QStringLiteral("Linux ISO download failed: the file is not a complete ISO 9660 image.")},
        {"an error answer that never ends", endlessError, 4 * mebibyte, QStringLiteral("Linux ISO download failed: HTTP 404")},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Removed so a success in the previous case does not leave the target present for this
        // one.
        QFile::remove(target());
        // Taken per case, because the server's byte count runs across every download in the test.
        const qint64 sentBefore = m_server.bodyBytesSent();
        const std::optional<QString> failure = download(testCase.response, testCase.free);
        if (testCase.failure.isEmpty()) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_EQ(TestFiles::read(target()), m_iso);
        } else {
            EXPECT_TRUE(failure && failure->startsWith(testCase.failure)) << failure.value_or(QStringLiteral("(none)")).toStdString();
            EXPECT_FALSE(QFileInfo::exists(target()));
        }
        EXPECT_FALSE(QFileInfo::exists(LinuxISODownload::partialURL(target())));
        // Broken off early: the server never got to send the body it would have sent to the end.
        EXPECT_LT(m_server.bodyBytesSent() - sentBefore, served / 2);
    }
}

// The first try always breaks off at byte 700,000. The second try must either resume from there
// under the same ETag, or start over when the version or range does not match. The result must
// never mix bytes from two files.
TEST_F(LinuxISODownloadTest, ABrokenDownloadIsResumedOnlyWithTheRestOfTheSameVersion)
{
    // Another version of the image behind the same address, for the servers that change it between two tries.
    const QString newerPath = m_home.path() + QStringLiteral("/newer.iso");
    // Differs from the source in content and size, so joining its tail to the source's head would
    // fail the comparison at 405.
    EXPECT_TRUE(IsoImage::write(newerPath, {{"README.TXT", QByteArray(1'700'000, 'n')}}));
    const QString sourcePath = m_home.path() + QStringLiteral("/source.iso");
    // A resumed request therefore asks for "bytes=700000-", as the expected ranges show.
    const qint64 cut = 700'000;
    // Drops If-Range so the server sends a range of the changed file anyway. The download must
    // notice the new ETag and fetch the whole file again, giving the second request with an empty
    // range.
    const auto ignoringIfRange = [](Request request) {
        request.headers.remove("if-range");
        return request;
    };
    // Serves the source under ETag "v1" and stops after the cut. With `stall` set, the connection
    // then stays idle until the 3-second idle timeout ends it; otherwise the connection is lost.
    const auto brokenOff = [&](bool stall) {
        return [&, stall](const Request &request) {
            Response response = FakeHttpServer::fileResponse(request, sourcePath, "\"v1\"");
            response.cutAfter = cut;
            response.stall = stall;
            return response;
        };
    };
    const struct {
        const char *what;
        FakeHttpServer::Responder first;
        FakeHttpServer::Responder second;
        QList<QByteArray> secondRanges; // the ranges the second try asks for
        QString result;
    } cases[] = {
        {"the idle time-out, then the rest", brokenOff(true), [&](const Request &r) { return FakeHttpServer::fileResponse(r, sourcePath, "\"v1\""); },
         {"bytes=700000-"}, sourcePath},
        {"a lost connection, then the rest", brokenOff(false),
         [&](const Request &r) { return FakeHttpServer::fileResponse(r, sourcePath, "\"v1\""); }, {"bytes=700000-"}, sourcePath},
        {"a changed file sent whole", brokenOff(false), [&](const Request &r) { return FakeHttpServer::fileResponse(r, newerPath, "\"v2\""); },
         {"bytes=700000-"}, newerPath},
        {"a range of the changed file, If-Range ignored", brokenOff(false),
         [&](const Request &r) { return FakeHttpServer::fileResponse(ignoringIfRange(r), newerPath, "\"v2\""); }, {"bytes=700000-", ""}, newerPath},
        {"a range that starts elsewhere", brokenOff(false),
         [&](const Request &r) {
             // When a range is asked for, this answers with one starting at byte 1000 instead. The
             // download must reject it and ask again for the whole file.
             Response response = FakeHttpServer::fileResponse(r, sourcePath, "\"v1\"");
             if (!r.header("range").isEmpty()) {
                 response = FakeHttpServer::fileResponse(Request{"GET", {}, {{"range", "bytes=1000-"}}}, sourcePath, "\"v1\"");
             }
             return response;
         },
         {"bytes=700000-", ""}, sourcePath},
        {"a cut without a validator, so nothing to resume",
         [&](const Request &r) {
             // No ETag is sent, so the partial bytes cannot be tied to a version and are not kept.
             Response response = FakeHttpServer::fileResponse(r, sourcePath, {});
             response.cutAfter = cut;
             return response;
         },
         [&](const Request &r) { return FakeHttpServer::fileResponse(r, sourcePath, {}); }, {""}, sourcePath},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QFile::remove(target());
        m_server.setResponder(testCase.first);
        const std::optional<QString> broken = download();
        ASSERT_TRUE(broken);
        // The partial file is kept exactly when the second try starts with a range request. Only
        // then does the failure text end with the retry hint.
        const bool kept = QFileInfo::exists(LinuxISODownload::partialURL(target()));
        EXPECT_EQ(kept, testCase.secondRanges.first() != QByteArray());
        EXPECT_EQ(broken->endsWith(QStringLiteral(" Retry again to continue from the saved partial download.")), kept) << broken->toStdString();

        // Marks where this case's second try begins in the server's request log.
        const qsizetype base = m_server.requests().size();
        m_server.setResponder(testCase.second);
        EXPECT_EQ(download(), std::nullopt);
        EXPECT_EQ(TestFiles::read(target()), TestFiles::read(testCase.result)) << "two versions were joined";
        QList<QByteArray> ranges;
        // An empty entry stands for a request for the whole file.
        for (const Request &request : m_server.requests().mid(base))
            ranges << request.header("range");
        EXPECT_EQ(ranges, testCase.secondRanges);
        // After a success, neither the partial file nor its resume data may remain.
        EXPECT_FALSE(QFileInfo::exists(LinuxISODownload::partialURL(target())));
        EXPECT_FALSE(QFileInfo::exists(LinuxISODownload::resumeDataURL(target())));
    }
}

// A copy fetched earlier is revalidated with a conditional request on the same address. A 304 must
// cost no body bytes, a changed version must replace the copy, and a different address must be
// fetched unconditionally.
TEST_F(LinuxISODownloadTest, AKeptCopyIsAskedAboutAndFetchedAgainOnlyWhenItChanged)
{
    const QString newerPath = m_home.path() + QStringLiteral("/newer.iso");
    EXPECT_TRUE(IsoImage::write(newerPath, {{"README.TXT", QByteArray(1'700'000, 'n')}}));
    const QString sourcePath = m_home.path() + QStringLiteral("/source.iso");
    using Outcome = LinuxISODownload::Outcome;
    /// A static file server that names each version by an ETag, a Last-Modified date or both, and answers 304 to a request that names the one it has.
    struct Server {
        // Whether the server names versions by ETag; when it does, only If-None-Match decides a
        // 304.
        bool etag;
        // Whether Last-Modified is sent. It decides a 304 through If-Modified-Since only when
        // there is no ETag.
        bool lastModified;
    };
    const struct {
        const char *what;
        Server server;
        QByteArray condition; // the header the second request names the kept copy by
    } cases[] = {
        {"an ETag", {true, false}, "if-none-match"},
        {"a Last-Modified date", {false, true}, "if-modified-since"},
        {"both", {true, true}, "if-none-match"},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QFile::remove(target());
        // The responder captures this by reference, so reassigning it below switches the version
        // being served.
        QString served = sourcePath;
        m_server.setResponder([&](const Request &request) {
            const bool newer = served == newerPath;
            const QByteArray etag = newer ? "\"v2\"" : "\"v1\"";
            const QByteArray date = newer ? "Tue, 01 Dec 2026 10:00:00 GMT" : "Mon, 30 Nov 2026 10:00:00 GMT";
            // An exact string match is needed. With both validators, only the ETag counts, which
            // is why the "both" case expects If-None-Match.
            const bool same = (testCase.server.etag && request.header("if-none-match") == etag)
                || (!testCase.server.etag && testCase.server.lastModified && request.header("if-modified-since") == date);
            Response response = same ? Response(304) : FakeHttpServer::fileResponse(request, served, testCase.server.etag ? etag : QByteArray());
            // Added to 304 answers as well as full ones.
            if (testCase.server.lastModified)
                response.withHeader("Last-Modified", date);
            return response;
        });
        ASSERT_EQ(download(), std::nullopt);
        EXPECT_EQ(m_outcome, Outcome::downloaded);

        // Unchanged: asked about, and not one byte fetched again.
        const qint64 sentBefore = m_server.bodyBytesSent();
        ASSERT_EQ(download(), std::nullopt);
        EXPECT_EQ(m_outcome, Outcome::unchanged);
        // The second request must have named the kept copy through the expected header.
        EXPECT_FALSE(m_server.requests().last().header(testCase.condition).isEmpty());
        EXPECT_EQ(m_server.bodyBytesSent(), sentBefore);
        EXPECT_EQ(TestFiles::read(target()), m_iso);

        // Changed: the new version replaces it, and is what the next question names.
        served = newerPath;
        ASSERT_EQ(download(), std::nullopt);
        EXPECT_EQ(m_outcome, Outcome::downloaded);
        EXPECT_EQ(TestFiles::read(target()), TestFiles::read(newerPath));
        ASSERT_EQ(download(), std::nullopt);
        EXPECT_EQ(m_outcome, Outcome::unchanged);

        // Another address is never answered with this copy, nor asked about it.
        m_url = m_server.url(QStringLiteral("/elsewhere/debian.iso"));
        // The target still holds the newer image here, so reading back m_iso shows the other
        // address really refetched.
        served = sourcePath;
        ASSERT_EQ(download(), std::nullopt);
        EXPECT_EQ(m_outcome, Outcome::downloaded);
        // No conditional header may be sent, because the kept copy came from another address.
        EXPECT_TRUE(m_server.requests().last().header(testCase.condition).isEmpty());
        EXPECT_EQ(TestFiles::read(target()), m_iso);
        m_url.reset();
    }

    // A server that cannot be reached leaves the copy it sent as it is, unchecked.
    m_url = QUrl(QStringLiteral("http://127.0.0.1:9/debian.iso"));
    {
        // Only the writing of the source record happens inside this scope.
        const GuiThreadDiskAllowance setUp("the test records where the kept copy came from");
        // Marks the current target, left from the loop with m_iso, as fetched from an address
        // nothing listens on, under ETag "v1". The check then fails to connect, and the copy must
        // be kept as it is.
        DownloadedFileSource{m_url->toString(QUrl::FullyEncoded), "\"v1\"", {}}.write(target());
    }
    ASSERT_EQ(download(), std::nullopt);
    EXPECT_EQ(m_outcome, Outcome::unchecked);
    EXPECT_EQ(TestFiles::read(target()), m_iso);
}

} // namespace

// The three cases run one success and two failures. After each, the target exists only on success,
// and neither the partial file nor the resume data remains.
TEST_F(LinuxISODownloadTest, WhatArrivedIsKeptOrDiscardedOffTheGuiThread)
{
    // Started as a click starts it: the suite fails on a removal of the partial file or its companion on the GUI thread.
    const struct {
        const char *what;
        Response response;
        bool downloaded;
    } cases[] = {
        {"a whole image", Response(200, m_iso), true},
        {"a body longer than announced", [&] {
             Response longer(200, m_iso);
             longer.announcedLength = m_iso.size() / 2;
             return longer;
         }(),
         false},
        {"an error answer", Response(404, "missing"), false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QFile::remove(target());
        m_server.setResponder([&](const FakeHttpServer::Request &) { return testCase.response; });
        // Free space stays fixed at the reserve plus 64 MiB, more than enough for any of these
        // bodies.
        LinuxISODownload download([](const QString &) { return DownloadSpace::reserve + quint64(64 * mebibyte); });
        const TaskOutcome<LinuxISODownload::Outcome> outcome
            = outcomeFromEventLoop([&] { return download.run(m_server.url(QStringLiteral("/debian.iso")), target(), {}); });
        // A failure must be present exactly when nothing is expected at the target.
        EXPECT_EQ(!outcome.failure, testCase.downloaded);
        EXPECT_EQ(QFileInfo::exists(target()), testCase.downloaded);
        EXPECT_FALSE(QFileInfo::exists(LinuxISODownload::partialURL(target())));
        EXPECT_FALSE(QFileInfo::exists(LinuxISODownload::resumeDataURL(target())));
    }
}
