// SPDX-License-Identifier: MIT
#include "QEMUSetupService.h"

#include "BusyThreadPool.h"
#include "EventLoopWait.h"
#include "FakeHttpServer.h"
#include "FromEventLoop.h"
#include "GzipBomb.h"
#include "LoggingService.h"
#include "TarGzArchive.h"
#include "StrayDescriptor.h"
#include "TemporaryHome.h"
#include "WrittenLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>

namespace {

using TarGzArchive::file;

const QByteArray workingProgram = "#!/bin/sh\necho 'QEMU emulator version 10.2.2'\n";
const QString installAdvice = QStringLiteral("Install it with: sudo apt install qemu-system-arm qemu-efi-aarch64 swtpm");

// A QCoro task starts at once and runs until its first suspension, so when downloadQEMU returns
// without waiting, `done` is already true as runAndFlag returns;
// ASecondCallDuringARunStartsNothing relies on this.
QCoro::Task<> runAndFlag(QEMUSetupService &service, bool &done)
{
    co_await service.downloadQEMU();
    // Set only after downloadQEMU has finished, whether the run installed QEMU or ended with a
    // "Failed: " status; the failure tests wait on this flag like the success test.
    done = true;
}

/// A registry of its own on the loopback interface, a temporary home and a service pointed at both.
class QEMUSetupServiceTest : public ::testing::Test
{
protected:
    // The temporary folder is handed to the service as the place for its download folders, and
    // downloadFolders() lists it afterwards.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(temporaryFolder())); }

    QString installFolder() const { return m_home.applicationData() + QStringLiteral("/QEMU"); }
    QString temporaryFolder() const { return m_home.path() + QStringLiteral("/tmp"); }
    // WrittenLog::read gives the log as written so far, so checks on it see the lines the failed
    // or finished run has just logged.
    QString appLog() const { return WrittenLog::read(m_home.applicationData() + QStringLiteral("/Logs/app.log")); }

    QByteArray package(const QList<TarGzArchive::Entry> &entries) const
    {
        // These bytes are what the registry serves as the blob, and by default startService pins
        // their SHA-256.
        return TarGzArchive::bytes(m_home.path() + QStringLiteral("/package.tar.gz"), entries);
    }

    /// Answers the token request with `token` and the blob request with `blob`.
    void serve(FakeHttpServer::Response token, FakeHttpServer::Response blob)
    {
        // The lambda holds its own copies of both answers. Each call replaces the previous server,
        // so requests() only ever holds the current case's requests.
        m_registry = std::make_unique<FakeHttpServer>([token, blob](const FakeHttpServer::Request &request) {
            // Every path except /token gets the blob answer, including the
            // /v2/.../blobs/sha256:... request checked in the first test.
            return request.url.path() == QStringLiteral("/token") ? token : blob;
        });
    }

    /// A service whose pinned digest is that of `blob`, or `digest` when given, once it has looked for its program.
    QEMUSetupService &makeService(const QByteArray &blob, const QString &digest = {}, QStringList otherPrograms = {})
    {
        // Each call replaces m_service. The old service goes, but the status, progress and
        // downloading lists are not reset; loops that check them clear them themselves.
        startService(blob, digest, std::move(otherPrograms));
        // This is EXPECT rather than ASSERT because the function must still return the service; a
        // look that never answers fails the test but lets it go on.
        EXPECT_TRUE(EventLoopWait::waitUntil([this] { return m_service->isInstallStateKnown(); })) << "the look for the program never answered";
        return *m_service;
    }

    /// makeService() without waiting for the look for the program.
    QEMUSetupService &startService(const QByteArray &blob, const QString &digest = {}, QStringList otherPrograms = {})
    {
        // With no digest given, the pin is the lowercase hex SHA-256 of `blob`, matching what
        // TheInstalls test expects in the blob's path. AFailedBlob passes another digest so that
        // the served blob cannot match.
        const QString pinned = digest.isEmpty() ? QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toHex()) : digest;
        // Without serve(), the service points at a loopback port where no registry runs;
        // AnUnreachableRegistryFailsWithItsReason depends on this.
        const QUrl registry = m_registry ? m_registry->url() : QUrl(QStringLiteral("http://127.0.0.1:1"));
        m_service = std::make_unique<QEMUSetupService>(m_logging,
                                                       QEMUSetupService::Source{registry, QStringLiteral("homebrew/core/qemu"), pinned},
                                                       QEMUSetupService::Places{installFolder(), temporaryFolder(), otherPrograms});
        // The three connections record every emission in order, so the tests can compare whole
        // sequences, for example progresses {0, 0.05, 0.1, 0.6, 0.9, 1.0}.
        QObject::connect(m_service.get(), &QEMUSetupService::statusMessageChanged, [this](const QString &message) { statuses << message; });
        QObject::connect(m_service.get(), &QEMUSetupService::downloadProgressChanged, [this](double progress) { progresses << progress; });
        QObject::connect(m_service.get(), &QEMUSetupService::isDownloadingChanged, [this](bool downloading) { downloadings << downloading; });
        return *m_service;
    }

    void download()
    {
        // runAndFlag runs on the test's own event loop; qWaitFor keeps processing events so the
        // network requests and worker results can go ahead.
        bool done = false;
        // The task is held for the whole wait, so the coroutine keeps running until it sets
        // `done`.
        const QCoro::Task<> task = runAndFlag(*m_service, done);
        // A run that hangs fails here after 30 seconds. It does not block the whole suite.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000)) << "the download did not end";
    }

    QStringList downloadFolders() const
    {
        // Each run makes one folder named qemu-download-* under the temporary folder; these tests
        // check when it is removed and when it stays.
        return QDir(temporaryFolder()).entryList({QStringLiteral("qemu-download-*")}, QDir::Dirs);
    }

    TemporaryHome m_home;
    LoggingService m_logging;
    std::unique_ptr<FakeHttpServer> m_registry;
    // Members are destroyed in reverse order, so the service goes before m_logging and m_home,
    // which it was built with.
    std::unique_ptr<QEMUSetupService> m_service;
    // These three lists are filled by the connections made in startService.
    QStringList statuses;
    QList<double> progresses;
    QList<bool> downloadings;
};

TEST_F(QEMUSetupServiceTest, InstallsThePinnedPackageAndPublishesEachStep)
{
    // The program is packed as 0644; the permissions check below shows that the installed copy is
    // made executable anyway.
    const QByteArray blob = package({file("qemu/10.2.2/bin/qemu-system-aarch64", workingProgram, 0644),
                                     file("qemu/10.2.2/share/qemu/keymaps/en-us", "map")});
    // The token comes in the JSON field "token"; the test later expects it back in the blob
    // request's bearer header.
    serve({200, R"({"token":"secret-token"})"}, {200, blob});
    QEMUSetupService &service = makeService(blob);
    // Nothing exists yet in the install folder, and no other program path was given, so the look
    // answers "not installed".
    ASSERT_FALSE(service.isQEMUInstalled());

    download();

    // Each status pairs with the progress value at the same position below. The failure tests read
    // the stage from the value left behind: 0.05 authentication, 0.1 download, 0.6 extraction, 0.9
    // verification.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Preparing to download QEMU 10.2.2..."),
                                     QStringLiteral("Authenticating with GitHub Container Registry..."),
                                     QStringLiteral("Downloading QEMU 10.2.2 (~105 MB)..."), QStringLiteral("Extracting QEMU..."),
                                     QStringLiteral("Verifying installation..."), QStringLiteral("QEMU 10.2.2 installed successfully.")}));
    EXPECT_EQ(progresses, (QList<double>{0, 0.05, 0.1, 0.6, 0.9, 1.0}));
    // isDownloading changes exactly twice: on as the run starts and off as it ends.
    EXPECT_EQ(downloadings, (QList<bool>{true, false}));
    EXPECT_TRUE(service.isQEMUInstalled());

    // Exactly two requests: the token first, then the blob, with no retries.
    ASSERT_EQ(m_registry->requests().size(), 2);
    const FakeHttpServer::Request &token = m_registry->requests()[0];
    EXPECT_EQ(token.url.path(), QStringLiteral("/token"));
    const QUrlQuery query(token.url);
    // The token request names the registry's host as its service and asks for pull access to the
    // configured repository.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("service")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), QStringLiteral("repository:homebrew/core/qemu:pull"));
    const FakeHttpServer::Request &blobRequest = m_registry->requests()[1];
    // The blob is fetched by the pinned digest, whose hex here is the SHA-256 of the served
    // package.
    EXPECT_EQ(blobRequest.url.path(), QStringLiteral("/v2/homebrew/core/qemu/blobs/sha256:")
                                          + QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(blobRequest.headers.value("authorization"), "Bearer secret-token");

    const QString program = installFolder() + QStringLiteral("/bin/qemu-system-aarch64");
    // The 0x7777 mask keeps all four of Qt's permission nibbles (owner, user, group, other). The
    // expected set amounts to rwxr-xr-x, though the archive held rw-r--r--.
    EXPECT_EQ(QFile::permissions(program) & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                                                        | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    EXPECT_TRUE(QFileInfo::exists(installFolder() + QStringLiteral("/share/qemu/keymaps/en-us")));
    // After a successful install, the run's download folder is gone.
    EXPECT_TRUE(downloadFolders().isEmpty());
    EXPECT_TRUE(appLog().contains(QStringLiteral("[QEMU] Installed QEMU 10.2.2 to ") + installFolder()));
}

TEST_F(QEMUSetupServiceTest, AnyAnswerWithATokenIsAcceptedAndNoOtherIs)
{
    // Each case pairs a token answer with whether its token reaches the blob request.
    const struct {
        int status;
        QByteArray body;
        bool accepted;
    } cases[] = {
        {401, R"({"token":"from-401"})", true},
        {200, "{}", false},
        {200, "not json", false},
        {200, R"(["token"])", false},
        {200, R"({"token":5})", false},
    };
    // The blob always answers 404, so even an accepted token ends in a failed run; an accepted
    // case only checks that a second request carried the token.
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.body.toStdString());
        serve({testCase.status, testCase.body}, {404, {}});
        // A new service per case; its pinned digest is never used, because no blob is ever
        // accepted.
        makeService({});
        statuses.clear();
        progresses.clear();
        download();
        // A 401 that carries a token is still used: the token is what counts, not the status.
        if (testCase.accepted) {
            ASSERT_EQ(m_registry->requests().size(), 2);
            EXPECT_EQ(m_registry->requests()[1].headers.value("authorization"), "Bearer from-401");
        } else {
            // A rejected token answer stops the run before any blob request, at progress 0.05.
            EXPECT_EQ(m_registry->requests().size(), 1);
            EXPECT_EQ(statuses.last(), QStringLiteral("Failed: The restore image download failed: Failed to authenticate with GHCR."));
            EXPECT_EQ(progresses.last(), 0.05);
        }
        EXPECT_FALSE(m_service->isDownloading());
    }
}

TEST_F(QEMUSetupServiceTest, ATokenAnswerPastItsCapIsRefusedAtOnce)
{
    // The body opens a token string and never ends it, and announcedLength -1 means no length is
    // announced up front.
    FakeHttpServer::Response endless(200, R"({"token":")");
    endless.announcedLength = -1;
    endless.endless = true;
    FakeHttpServer::Response hugeAndSlow(200, R"({"token":")");
    // 1 << 30 is 1,073,741,824 bytes, far past the 65,536-byte cap named in the expected message.
    hugeAndSlow.announcedLength = qint64(1) << 30;
    hugeAndSlow.stall = true;
    for (const FakeHttpServer::Response &token : {endless, hugeAndSlow}) {
        SCOPED_TRACE(token.endless ? "endless" : "a length above the cap, sent slowly");
        serve(token, {404, {}});
        makeService({});
        // Neither answer ends by itself within the time this waits: only a refusal ends the run.
        download();
        // Both answers fail with the same cap message, and neither gets past authentication.
        EXPECT_EQ(m_service->statusMessage(),
                  QStringLiteral("Failed: The restore image download failed: Failed to authenticate with GHCR: its answer is larger than 65536 bytes."));
        EXPECT_EQ(m_registry->requests().size(), 1);
        EXPECT_EQ(m_service->downloadProgress(), 0.05);
    }
}

TEST_F(QEMUSetupServiceTest, ATokenAnswerThatCannotBeInflatedFailsAtOnce)
{
    // The gzip body inflates to 256 MiB (268,435,456 bytes) under a Content-Encoding header, so
    // unpacking it is refused rather than finished.
    serve(FakeHttpServer::Response(200, gzipBomb(256 * 1024 * 1024)).withHeader("Content-Encoding", "gzip"), {404, {}});
    makeService({});
    // Waits for half the token's own time-out: only the failure itself can end the run in time.
    download();
    EXPECT_EQ(m_service->statusMessage(),
              QStringLiteral("Failed: The server's compressed answer could not be unpacked: it is damaged, or it would inflate far beyond its size."));
    // Only the token request was made; the blob was never asked for.
    EXPECT_EQ(m_registry->requests().size(), 1);
}

TEST_F(QEMUSetupServiceTest, AFailedBlobLeavesNothingInstalled)
{
    // One valid package serves both cases: once behind a 404, and once with a pin that differs
    // from its digest.
    const QByteArray blob = package({file("qemu/10.2.2/bin/qemu-system-aarch64", workingProgram, 0755)});
    const struct {
        const char *what;
        FakeHttpServer::Response answer;
        QString digest;
        QString status;
    } cases[] = {
        {"not found", {404, "missing"}, {}, QStringLiteral("Failed: The restore image download failed: QEMU download failed with HTTP 404")},
        {"another blob than the pinned one", {200, blob}, QString(64, QLatin1Char('0')),
         QStringLiteral("Failed: The restore image download failed: The downloaded QEMU package does not match its SHA-256 digest.")},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        serve({200, R"({"token":"t"})"}, testCase.answer);
        QEMUSetupService &service = makeService(blob, testCase.digest);
        download();
        EXPECT_EQ(service.statusMessage(), testCase.status);
        // Progress stops at 0.1, the download stage, in both cases.
        EXPECT_EQ(service.downloadProgress(), 0.1);
        EXPECT_FALSE(service.isQEMUInstalled());
        EXPECT_FALSE(service.isDownloading());
        // The install folder is never created when the blob is refused.
        EXPECT_FALSE(QFileInfo::exists(installFolder()));
        // mid(8) drops the 8-character "Failed: " prefix, so the log is expected to hold the bare
        // reason.
        EXPECT_TRUE(appLog().contains(testCase.status.mid(8)));
        // The run's download folder stays, empty: a refused blob is not kept.
        const QStringList folders = downloadFolders();
        // Exactly one download folder stays behind; it is removed before the next case so that
        // this count holds again.
        ASSERT_EQ(folders.size(), 1);
        EXPECT_TRUE(QDir(temporaryFolder() + QLatin1Char('/') + folders.first()).isEmpty());
        QDir(temporaryFolder() + QLatin1Char('/') + folders.first()).removeRecursively();
    }
}

TEST_F(QEMUSetupServiceTest, APackageThatCannotBeInstalledIsRemovedAgain)
{
    // The escaping entry's `..` parts climb out of the extraction folder; the test expects nothing
    // to appear at this path.
    const QString sentinel = m_home.path() + QStringLiteral("/escaped");
    const struct {
        const char *what;
        QList<TarGzArchive::Entry> entries;
        double progress;
        QString status;
    } cases[] = {
        {"an entry escaping the folder",
         {file("qemu/10.2.2/bin/qemu-system-aarch64", workingProgram, 0755), file("qemu/10.2.2/../../../../escaped", "x")},
         0.6,
         QStringLiteral("Failed: The virtual machine encountered an error: Failed to extract QEMU (The archive entry \"qemu/10.2.2/../../../../escaped\" "
                        "would be written outside the target folder.)")},
        {"no program", {file("qemu/10.2.2/share/readme", "x")}, 0.9,
         QStringLiteral("Failed: The virtual machine encountered an error: QEMU binary not found after extraction.")},
        {"a program built for another system",
         {file("qemu/10.2.2/bin/qemu-system-aarch64", QByteArray("\xcf\xfa\xed\xfe\x0c\x00\x00\x01", 8) + QByteArray(4096, '\0'), 0755)},
         0.9,
         QStringLiteral("Failed: The virtual machine encountered an error: The downloaded QEMU cannot run on this system. ") + installAdvice},
        {"a program that fails", {file("qemu/10.2.2/bin/qemu-system-aarch64", "#!/bin/sh\nexit 1\n", 0755)}, 0.9,
         QStringLiteral("Failed: The virtual machine encountered an error: The downloaded QEMU cannot run on this system. ") + installAdvice},
    };
    // Each case shows the stage through its progress: 0.6 when extraction refuses an entry, 0.9
    // when the program is missing, cannot run here, or exits with failure.
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const QByteArray blob = package(testCase.entries);
        serve({200, R"({"token":"t"})"}, {200, blob});
        QEMUSetupService &service = makeService(blob);
        download();
        EXPECT_EQ(service.statusMessage(), testCase.status);
        EXPECT_EQ(service.downloadProgress(), testCase.progress);
        EXPECT_FALSE(service.isQEMUInstalled());
        // A package that fails after extraction is removed again: the install folder does not
        // exist afterwards.
        EXPECT_FALSE(QFileInfo::exists(installFolder()));
        EXPECT_FALSE(QFileInfo::exists(sentinel));
        EXPECT_TRUE(appLog().contains(testCase.status.mid(8)));
        // A fresh look also answers false, so nothing half-installed counts as QEMU.
        EXPECT_FALSE(waitForOutcome(service.refreshInstallState()).get());
        EXPECT_FALSE(service.isQEMUInstalled());
    }
}

TEST_F(QEMUSetupServiceTest, AProgramThatGivesNoAnswerInTimeIsToldAsSilenceAndEnded)
{
    // The program notes its process id and then waits for good, as a stalled or stopped one does.
    const QString pidFile = m_home.path() + QStringLiteral("/version-check.pid");
    // `exec` replaces the shell with sleep under the same process id, so the id written to the
    // file is the process the service must end.
    const QByteArray silent = "#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 600\n";
    const QByteArray blob = package({file("qemu/10.2.2/bin/qemu-system-aarch64", silent, 0755)});
    serve({200, R"({"token":"t"})"}, {200, blob});
    QEMUSetupService &service = makeService(blob);
    // The check is shortened to 300 ms, so the program's 600-second sleep cannot be what ends the
    // run.
    service.setVersionCheckTimeout(std::chrono::milliseconds(300));

    download();

    const QString reason = QStringLiteral("The virtual machine encountered an error: The downloaded QEMU did not answer within 1 second whether it "
                                          "runs, so it was not installed. The host may be busy: try again.");
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Failed: ") + reason);
    // Silence is reported as a busy host, not as a program unsuited to this system, so the install
    // advice is left out.
    EXPECT_FALSE(service.statusMessage().contains(installAdvice));
    EXPECT_FALSE(service.isQEMUInstalled());
    EXPECT_FALSE(QFileInfo::exists(installFolder()));
    EXPECT_TRUE(appLog().contains(reason));
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly)) << "the program never ran";
    const pid_t program = pid_t(pid.readAll().trimmed().toLongLong());
    ASSERT_GT(program, 0);
    // kill with signal 0 only tests whether the process exists; a nonzero result means the service
    // ended the silent program.
    EXPECT_NE(::kill(program, 0), 0) << "the program that gave no answer still runs";
}

TEST_F(QEMUSetupServiceTest, AProgramAtAnotherDepthIsMovedToBin)
{
    // The program sits under libexec/qemu rather than bin; the install is still expected to
    // succeed with the program moved to bin.
    const QByteArray blob = package({file("qemu/10.2.2/libexec/qemu/qemu-system-aarch64", workingProgram, 0755)});
    serve({200, R"({"token":"t"})"}, {200, blob});
    QEMUSetupService &service = makeService(blob);
    download();
    EXPECT_EQ(service.statusMessage(), QStringLiteral("QEMU 10.2.2 installed successfully."));
    EXPECT_TRUE(QFileInfo(installFolder() + QStringLiteral("/bin/qemu-system-aarch64")).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(installFolder() + QStringLiteral("/libexec/qemu/qemu-system-aarch64")));
}

TEST_F(QEMUSetupServiceTest, TheDownloadedProgramIsTriedWithoutTheApplicationsDescriptors)
{
    // StrayDescriptor holds an open descriptor in the test process, as the application might.
    const StrayDescriptor stray;
    const QByteArray program =
        "#!/bin/sh\n[ -e /proc/$$/fd/" + QByteArray::number(stray.number()) + " ] && exit 1\necho 'QEMU emulator version 10.2.2'\n";
    // The script exits 1 if that descriptor number is open in its own process, so the install
    // succeeds only if the descriptor was not passed on to the version check.
    const QByteArray blob = package({file("qemu/10.2.2/bin/qemu-system-aarch64", program, 0755)});
    serve({200, R"({"token":"t"})"}, {200, blob});
    QEMUSetupService &service = makeService(blob);
    download();
    EXPECT_EQ(service.statusMessage(), QStringLiteral("QEMU 10.2.2 installed successfully."));
}

TEST_F(QEMUSetupServiceTest, ASecondCallDuringARunStartsNothing)
{
    const QByteArray blob = package({file("qemu/10.2.2/bin/qemu-system-aarch64", workingProgram, 0755)});
    serve({200, R"({"token":"t"})"}, {200, blob});
    QEMUSetupService &service = makeService(blob);
    bool firstDone = false;
    bool secondDone = false;
    // The first call suspends on the network; the second returns at once while the first is still
    // running.
    const QCoro::Task<> first = runAndFlag(service, firstDone);
    const QCoro::Task<> second = runAndFlag(service, secondDone);
    EXPECT_TRUE(secondDone);
    EXPECT_FALSE(firstDone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstDone; }, 30000));
    // Only one token and one blob request, and one "Preparing" status: the second call started
    // nothing.
    EXPECT_EQ(m_registry->requests().size(), 2);
    EXPECT_EQ(statuses.count(QStringLiteral("Preparing to download QEMU 10.2.2...")), 1);
    EXPECT_TRUE(service.isQEMUInstalled());
}

TEST_F(QEMUSetupServiceTest, AnUnreachableRegistryFailsWithItsReason)
{
    // Without serve(), the service points at a loopback port with no registry.
    makeService({});
    download();
    EXPECT_TRUE(m_service->statusMessage().startsWith(QStringLiteral("Failed: "))) << m_service->statusMessage().toStdString();
    // The reason after "Failed: " is not empty, though its wording comes from the network layer
    // and is not fixed here.
    EXPECT_GT(m_service->statusMessage().size(), 8);
    // The failure happens at authentication, the first network step.
    EXPECT_EQ(m_service->downloadProgress(), 0.05);
    EXPECT_FALSE(m_service->isDownloading());
}

TEST_F(QEMUSetupServiceTest, DestroyingTheServiceDuringARunEndsTheRunQuietly)
{
    // A registry that accepts the connection and never answers.
    QTcpServer silent;
    // The listener never accepts or answers, so the run stays in its token request until the
    // service goes.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // The repository "r" and digest "0" are never used, because the run never gets past its token
    // request.
    m_service = std::make_unique<QEMUSetupService>(
        m_logging, QEMUSetupService::Source{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())), QStringLiteral("r"), QStringLiteral("0")},
        QEMUSetupService::Places{installFolder(), temporaryFolder(), {}});
    bool done = false;
    const QCoro::Task<> task = runAndFlag(*m_service, done);
    // A pending connection means the run is waiting on the network when the service is destroyed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 60000));

    m_service.reset();
    // The run's coroutine still finishes after the service is gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    // Nothing with the [QEMU] prefix is logged for a run ended this way.
    EXPECT_FALSE(appLog().contains(QStringLiteral("[QEMU]")));
}

TEST_F(QEMUSetupServiceTest, QEMUCountsAsInstalledAtAnyOfItsPlaces)
{
    const QString elsewhere = m_home.path() + QStringLiteral("/usr-local-bin/qemu-system-aarch64");
    const QString missing = m_home.path() + QStringLiteral("/opt-homebrew-bin/qemu-system-aarch64");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(elsewhere).path()));
    // An empty, non-executable file is created; the checks below show that a file merely existing
    // at a listed place counts.
    QFile(elsewhere).open(QIODevice::WriteOnly);

    // Listed paths that do not exist count for nothing.
    EXPECT_FALSE(makeService({}, {}, {missing}).isQEMUInstalled());
    EXPECT_TRUE(makeService({}, {}, {missing, elsewhere}).isQEMUInstalled());

    // The install folder's bin counts too, and then qemuInstallDirectory names that folder.
    ASSERT_TRUE(QDir().mkpath(installFolder() + QStringLiteral("/bin")));
    QFile(installFolder() + QStringLiteral("/bin/qemu-system-aarch64")).open(QIODevice::WriteOnly);
    QEMUSetupService &service = makeService({}, {}, {});
    EXPECT_TRUE(service.isQEMUInstalled());
    EXPECT_EQ(service.qemuInstallDirectory(), installFolder());
}

TEST_F(QEMUSetupServiceTest, TheProgramIsLookedForOnAWorkerAndTheAnswerAnnounced)
{
    const QString elsewhere = m_home.path() + QStringLiteral("/usr-bin/qemu-system-aarch64");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(elsewhere).path()));
    QFile(elsewhere).open(QIODevice::WriteOnly);
    std::optional<QSignalSpy> answers;
    {
        // The look waits for a worker: until it answers, nothing says QEMU is missing.
        const BusyThreadPool busy;
        // The service is made from the event loop while every worker of the pool is occupied, so
        // its look is queued and cannot start.
        runFromEventLoop([&] {
            QEMUSetupService &service = startService({}, {}, {elsewhere});
            answers.emplace(&service, &QEMUSetupService::isQEMUInstalledChanged);
        });
        // Until the look answers, the state is unknown and "installed" reads false without any
        // signal announcing it.
        EXPECT_FALSE(m_service->isInstallStateKnown());
        EXPECT_FALSE(m_service->isQEMUInstalled());
    }
    // The answer arrives once `busy` has released the workers.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return !answers->isEmpty(); }));
    EXPECT_EQ(answers->takeFirst(), QVariantList{true});
    EXPECT_TRUE(m_service->isInstallStateKnown());
    EXPECT_TRUE(m_service->isQEMUInstalled());

    // Asked again, as a start asks, it looks again on a worker: a program that went is seen gone.
    QFile::remove(elsewhere);
    // refreshInstallState looks again and returns what it found.
    EXPECT_FALSE(outcomeFromEventLoop([&] { return m_service->refreshInstallState(); }).get());
    EXPECT_FALSE(m_service->isQEMUInstalled());
    // One new emission: the queue was emptied by takeFirst, so the change from installed to
    // missing was announced once.
    EXPECT_EQ(answers->size(), 1);
}

TEST_F(QEMUSetupServiceTest, ALookThatEndsAfterItsServiceWentStillAnswers)
{
    ASSERT_TRUE(QDir().mkpath(installFolder() + QStringLiteral("/bin")));
    QFile(installFolder() + QStringLiteral("/bin/qemu-system-aarch64")).open(QIODevice::WriteOnly);
    std::optional<QCoro::Task<bool>> look;
    {
        // Both the look the service started as it was made and this one are still waiting for a worker when it goes.
        const BusyThreadPool busy;
        // The service's own look starts as it is made, and the pool is busy, so it waits too.
        startService({});
        runFromEventLoop([&] { look.emplace(m_service->refreshInstallState()); });
        // The service is destroyed while both looks are still queued.
        m_service.reset();
    }
    // The awaited look still completes and reports the program in the install folder.
    EXPECT_TRUE(waitForOutcome(std::move(*look)).get());
}

TEST_F(QEMUSetupServiceTest, ThePinnedPackageIsRefusedBeforeAnyByteIsFetched)
{
    const QByteArray blob = package({file("qemu/10.2.2/bin/qemu-system-aarch64", workingProgram, 0755)});
    serve({200, R"({"token":"t"})"}, {200, blob});
    // The package pinned by default, served from here: it is built for macOS on Apple silicon.
    QEMUSetupService::Source source = QEMUSetupService::defaultSource();
    // Only the registry and digest are replaced, so the default source's named system stays and
    // leads to the refusal.
    source.registryURL = m_registry->url();
    source.blobDigest = QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toHex());
    m_service = std::make_unique<QEMUSetupService>(m_logging, source, QEMUSetupService::Places{installFolder(), temporaryFolder(), {}});
    // Only isDownloadingChanged is recorded, to show that no download starts.
    QObject::connect(m_service.get(), &QEMUSetupService::isDownloadingChanged, [this](bool downloading) { downloadings << downloading; });

    download();
    // The refusal comes before any request, even the token one.
    EXPECT_TRUE(m_registry->requests().isEmpty());
    EXPECT_TRUE(downloadings.isEmpty()) << "no download starts";
    const QString reason = QStringLiteral("The virtual machine encountered an error: The QEMU package offered for download is built for darwin/arm64 "
                                          "and cannot run on this system. ")
                           + installAdvice;
    EXPECT_EQ(m_service->statusMessage(), QStringLiteral("Failed: ") + reason);
    EXPECT_TRUE(appLog().contains(QStringLiteral("[QEMU] ") + reason));
    EXPECT_FALSE(m_service->isQEMUInstalled());
    // No download folder is made for a refused package.
    EXPECT_TRUE(downloadFolders().isEmpty());

    // The views ask first; a source named without a system is one built for this host.
    EXPECT_FALSE(m_service->canInstallHere());
    // makeService builds its source without a system, and canInstallHere answers true for it.
    EXPECT_TRUE(makeService({}).canInstallHere());
}

TEST(QEMUSetupServiceDefaults, TheFolderLiesInTheApplicationDataAndIsNotCreated)
{
    const TemporaryHome home;
    EXPECT_EQ(QEMUSetupService::defaultInstallDirectory(), home.applicationData() + QStringLiteral("/QEMU"));
    // Asking for the default folder does not create the application data folder.
    EXPECT_FALSE(QFileInfo::exists(home.applicationData()));
    const QEMUSetupService::Places places = QEMUSetupService::defaultPlaces();
    // Only the first three fallback paths are fixed here; mid(0, 3) ignores any that follow.
    EXPECT_EQ(places.otherProgramPaths.mid(0, 3), (QStringList{QStringLiteral("/opt/homebrew/bin/qemu-system-aarch64"),
                                                                QStringLiteral("/usr/local/bin/qemu-system-aarch64"),
                                                                QStringLiteral("/usr/bin/qemu-system-aarch64")}));
    EXPECT_EQ(QEMUSetupService::defaultSource().registryURL, QUrl(QStringLiteral("https://ghcr.io")));
}

} // namespace
