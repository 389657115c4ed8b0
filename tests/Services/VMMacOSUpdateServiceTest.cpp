// SPDX-License-Identifier: MIT
#include "VMMacOSUpdateService.h"

#include "FakeHttpServer.h"
#include "LoggingService.h"
#include "RestoreImageCatalogService.h"
#include "TaskOutcome.h"
#include "TemporaryHome.h"
#include "TestBundle.h"
#include "TestFiles.h"
#include "VirtualMachineError.h"
#include "VirtualizationError.h"
#include "WrittenLog.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts calls to newestIs1461, so a test can prove that a check made no platform lookup. The
// fixture constructor resets it to zero for each test.
int platformFetches = 0;

// Serves as the platform's latest-supported image lookup when catalog(true) installs it. It yields
// build 23G93 with version 14.6.1, which is why every macOS case expects those two available
// values.
QCoro::Task<MacOSRestoreImage> newestIs1461()
{
    ++platformFetches;
    co_return MacOSRestoreImage{QStringLiteral("https://apple.example/a.ipsw"), QStringLiteral("23G93"), {14, 6, 1}, std::nullopt};
}

class VMMacOSUpdateServiceTest : public ::testing::Test
{
protected:
    VMMacOSUpdateServiceTest()
    {
        platformFetches = 0;
        // Each request goes through m_answer at call time rather than being bound once. A test can
        // therefore assign a new m_answer later, and the server uses it without the responder
        // being installed again.
        m_server.setResponder([this](const FakeHttpServer::Request &request) { return m_answer(request); });
    }

    // Makes a new catalog on each call and destroys the previous one. With platformAnswers false,
    // fetchLatestSupported stays unset, so the catalog can only use /feed.json, which the default
    // m_answer answers with 404.
    RestoreImageCatalogService &catalog(bool platformAnswers)
    {
        RestoreImageCatalogService::Options options;
        options.cacheFolder = m_home.path() + QStringLiteral("/cache");
        if (platformAnswers)
            options.platformImages.fetchLatestSupported = &newestIs1461;
        m_catalog = std::make_unique<RestoreImageCatalogService>(m_logging, m_server.url(QStringLiteral("/feed.json")),
                                                                 ApplicationResources(std::nullopt), options);
        return *m_catalog;
    }

    // Rebuilds both the catalog and the service, resetting m_service. A reference returned by an
    // earlier call then names a destroyed object. Debian has an ISO address on the fake server;
    // Fedora has none. The snapshot callback records every call before it may throw, so a failing
    // snapshot is still counted.
    VMMacOSUpdateService &service(bool platformAnswers = true)
    {
        VMMacOSUpdateService::Options options;
        LinuxDistribution debian;
        debian.name = QStringLiteral("Debian");
        debian.version = QStringLiteral("12.8");
        debian.isoURL = m_server.url(QStringLiteral("/debian.iso"));
        LinuxDistribution noImage;
        noImage.name = QStringLiteral("Fedora");
        options.distributions = {debian, noImage};
        m_service = std::make_unique<VMMacOSUpdateService>(
            catalog(platformAnswers),
            [this](QUuid id, QString name, QString notes, bool isAuto) -> QCoro::Task<VMSnapshot> {
                m_snapshotCalls << std::tuple{id, name, notes, isAuto};
                if (m_snapshotFails)
                    throw VirtualMachineError(VirtualMachineError::Case::invalidOperation, QStringLiteral("No room for a snapshot."));
                co_return VMSnapshot{};
            },
            m_logging, options);
        return *m_service;
    }

    VMBundle bundle(VMGuestOSType guest, std::optional<QString> display, std::optional<QString> build = std::nullopt) const
    {
        // Every bundle shares the folder Guest.vm, so log() always reads one file and earlier
        // cases' lines stay in it. mkpath makes sure the bundle folder exists before a check
        // writes there.
        const VMBundle bundle = TestBundle(m_home.path() + QStringLiteral("/Guest.vm")).guest(guest).guestVersion(display, build);
        QDir().mkpath(bundle.bundleURL);
        return bundle;
    }

    // Cases share this log, so tests compare only its last line, or search it with contains.
    QString log() const { return WrittenLog::read(m_home.path() + QStringLiteral("/Guest.vm/Logs/duvuzodovevav.log")); }

    // Runs a check to completion. get() makes any exception from the check surface in the calling
    // test.
    void check(const VMBundle &vm) { waitForOutcome(m_service->checkForUpdates(vm)).get(); }

    TemporaryHome m_home;
    LoggingService m_logging;
    FakeHttpServer m_server;
    // Default answer: the feed and any ISO request get 404 until a test replaces it.
    std::function<FakeHttpServer::Response(const FakeHttpServer::Request &)> m_answer = [](const FakeHttpServer::Request &) {
        return FakeHttpServer::Response(404);
    };
    std::unique_ptr<RestoreImageCatalogService> m_catalog;
    std::unique_ptr<VMMacOSUpdateService> m_service;
    // One entry per snapshot request: bundle id, name, notes and the automatic flag.
    QList<std::tuple<QUuid, QString, QString, bool>> m_snapshotCalls;
    bool m_snapshotFails = false;
};

TEST_F(VMMacOSUpdateServiceTest, MacOSGuestsCompareLikeWithLike)
{
    // status is the word written to the log, and headline is what updateInfo reports. The third
    // row shows they can differ: with no build known, the version 14.6.1 in the name matches, so
    // the log says up to date, yet the headline still reads Update Available.
    const struct {
        const char *what;
        std::optional<QString> display;
        std::optional<QString> build;
        const char *status;
        const char *headline;
    } cases[] = {
        {"same build", QStringLiteral("macOS 14.6.1"), QStringLiteral("23G93"), "Up to date", "Up to Date"},
        {"older build", QStringLiteral("macOS 14.5"), QStringLiteral("23F79"), "Update available", "Update Available"},
        {"no build, same version in the name", QStringLiteral("macOS 14.6.1"), std::nullopt, "Up to date", "Update Available"},
        {"no build, older version in the name", QStringLiteral("macOS 14.5"), std::nullopt, "Update available", "Update Available"},
        {"nothing known", std::nullopt, std::nullopt, "Update available", "Update Available"},
    };
    // One service serves every case. Each case's bundle reuses the same folder and log.
    VMMacOSUpdateService &updates = service();
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const VMBundle vm = bundle(VMGuestOSType::macOS, testCase.display, testCase.build);
        check(vm);
        const VMMacOSUpdateInfo info = updates.updateInfo().value(vm.id());
        EXPECT_EQ(info.currentBuildVersion, testCase.build);
        EXPECT_EQ(info.currentDisplayName, testCase.display);
        EXPECT_EQ(info.availableVersion, QStringLiteral("14.6.1"));
        EXPECT_EQ(info.availableBuildVersion, QStringLiteral("23G93"));
        EXPECT_FALSE(updates.checkFailures().contains(vm.id()));
        EXPECT_EQ(info.headline(VMGuestOSType::macOS), QString::fromUtf8(testCase.headline));
        EXPECT_TRUE(log().endsWith(QStringLiteral("Checked for macOS updates for Guest: ") + QString::fromUtf8(testCase.status) + QLatin1Char('\n')))
            << log().toStdString();
    }
}

TEST_F(VMMacOSUpdateServiceTest, AChecksThatCouldNotBeMadeIsAFailureNeverUpToDate)
{
    // No platform answer and a 404 feed: the check is recorded as a failure with no available
    // version. The guest's own build, 23F79, is still reported.
    VMMacOSUpdateService &updates = service(false);
    const VMBundle mac = bundle(VMGuestOSType::macOS, QStringLiteral("macOS 14.5"), QStringLiteral("23F79"));
    check(mac);
    EXPECT_FALSE(updates.updateInfo().value(mac.id()).availableVersion);
    EXPECT_EQ(updates.updateInfo().value(mac.id()).currentBuildVersion, QStringLiteral("23F79"));
    EXPECT_TRUE(updates.checkFailures().value(mac.id()).contains(QStringLiteral("no fallback catalog could be loaded")));
    EXPECT_TRUE(log().contains(QStringLiteral("[Update] The latest supported macOS restore image could not be fetched")));

    // Replaces the service, so `updates` now refers to a destroyed object and the rest of the test
    // uses m_service. This one has a platform answer, yet a Windows guest must reach neither it
    // nor the server.
    service();
    // Taken before the Windows check, so the request count shows that check sent nothing.
    const qsizetype requests = m_server.requests().size();
    const VMBundle windows = bundle(VMGuestOSType::windows, QStringLiteral("Windows 11"));
    check(windows);
    EXPECT_EQ(platformFetches, 0);
    EXPECT_EQ(m_server.requests().size(), requests);
    EXPECT_FALSE(m_service->updateInfo().value(windows.id()).availableVersion);
    EXPECT_EQ(m_service->checkFailures().value(windows.id()), QStringLiteral("Update checks are not available for Windows guests."));
}

TEST_F(VMMacOSUpdateServiceTest, LinuxGuestsAskTheDistributionsServer)
{
    const struct {
        const char *what;
        // remoteSize and localSize are compared in bytes.
        qint64 remoteSize; // negative: no length
        int status;
        qint64 localSize;  // negative: no local ISO
        bool newer;
        bool failed;
        // rawLength is for headers that no integer can express: text, a negative value, or a
        // repeated header.
        QByteArray rawLength = {}; // sent as the Content-Length in place of remoteSize when set
    } cases[] = {
        {"no length", -1, 200, 100, false, false},
        {"same size", 5000, 200, 5000, false, false},
        {"smaller remote", 4000, 200, 5000, true, false},
        {"no local image", 5000, 200, -1, true, false},
        {"not found", 5000, 404, 5000, false, true},
        // A length that cannot be read is a failed check, never an unchanged ISO.
        {"a length that is no number", -1, 200, 100, false, true, "12abc"},
        {"a negative length", -1, 200, 100, false, true, "-5000"},
        {"two lengths that differ", -1, 200, 5000, false, true, "5000, 4000"},
        {"the same length twice", -1, 200, 5000, false, false, "5000, 5000"},
    };
    VMMacOSUpdateService &updates = service();
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const VMBundle vm = bundle(VMGuestOSType::linux, QStringLiteral("Debian 12 Desktop"));
        // All cases share Guest.vm, so an ISO left by the previous case must go first.
        QFile::remove(vm.bundleURL + QStringLiteral("/LinuxInstall.iso"));
        if (testCase.localSize >= 0) {
            // An empty file resized to localSize gives the exact byte count without writing any
            // content.
            TestFiles::write(vm.bundleURL + QStringLiteral("/LinuxInstall.iso"), {});
            QFile::resize(vm.bundleURL + QStringLiteral("/LinuxInstall.iso"), testCase.localSize);
        }
        // The check must send only a HEAD request, so it reads headers and never downloads the
        // ISO.
        m_answer = [testCase](const FakeHttpServer::Request &request) {
            EXPECT_EQ(request.method, "HEAD");
            FakeHttpServer::Response response(testCase.status);
            response.announcedLength = testCase.remoteSize;
            if (!testCase.rawLength.isEmpty())
                response.withHeader("Content-Length", testCase.rawLength);
            return response;
        };
        check(vm);
        const VMMacOSUpdateInfo info = updates.updateInfo().value(vm.id());
        EXPECT_EQ(info.currentDisplayName, QStringLiteral("Debian 12 Desktop"));
        EXPECT_EQ(updates.checkFailures().contains(vm.id()), testCase.failed);
        if (testCase.newer) {
            EXPECT_EQ(info.availableVersion, QStringLiteral("Debian 12.8"));
            // The build string is derived from the remote length. For example, a remote length of
            // 4000 gives "remote-4000".
            EXPECT_EQ(info.availableBuildVersion, QStringLiteral("remote-%1").arg(testCase.remoteSize));
            EXPECT_EQ(info.downloadSizeBytes, quint64(testCase.remoteSize));
            EXPECT_TRUE(log().endsWith(QStringLiteral("Checked Linux updates for Guest: Newer ISO available (Debian 12.8)\n")));
        } else {
            // An unchanged or failed check leaves every available field empty, never partly
            // filled.
            EXPECT_FALSE(info.availableVersion || info.availableBuildVersion || info.downloadSizeBytes);
        }
        if (!testCase.newer && !testCase.failed) {
            EXPECT_TRUE(log().endsWith(QStringLiteral("Checked Linux updates for Guest: ISO unchanged\n")));
        }
        if (!testCase.rawLength.isEmpty() && testCase.failed) {
            EXPECT_EQ(updates.checkFailures().value(vm.id()), QStringLiteral("The server announced an invalid length (Content-Length)."));
            EXPECT_TRUE(log().endsWith(QStringLiteral("The server announced an invalid length (Content-Length).\n"))) << log().toStdString();
        }
    }

    // A system no distribution matches, or one without an image address: no request.
    const qsizetype requests = m_server.requests().size();
    // "Plan 9" matches no distribution, and "Fedora 41" matches Fedora, which has no ISO address.
    // Both are recorded as failures, and the count check below shows neither sent a request.
    for (const char *name : {"Plan 9", "Fedora 41"}) {
        const VMBundle vm = bundle(VMGuestOSType::linux, QString::fromUtf8(name));
        check(vm);
        EXPECT_EQ(updates.updateInfo().value(vm.id()).currentDisplayName, QString::fromUtf8(name));
        EXPECT_TRUE(updates.checkFailures().contains(vm.id()));
    }
    EXPECT_EQ(m_server.requests().size(), requests);
}

TEST_F(VMMacOSUpdateServiceTest, OverlappingChecksKeepCheckingUntilTheLastEnds)
{
    VMMacOSUpdateService &updates = service();
    // Every response stalls, so the Linux check's HEAD request stays open until
    // endStalledConnections.
    m_answer = [](const FakeHttpServer::Request &) {
        FakeHttpServer::Response stalled(200);
        stalled.announcedLength = 10;
        stalled.stall = true;
        return stalled;
    };
    const VMBundle slow = bundle(VMGuestOSType::linux, QStringLiteral("Debian"));
    const VMBundle quick = bundle(VMGuestOSType::macOS, QStringLiteral("macOS 14.6.1"), QStringLiteral("23G93"));
    QSignalSpy checking(&updates, &VMMacOSUpdateService::isCheckingChanged);
    bool slowDone = false;
    const auto slowCheck = [&]() -> QCoro::Task<> {
        co_await updates.checkForUpdates(slow);
        slowDone = true;
    };
    // slowTask keeps the Linux check alive while the macOS check runs and finishes beside it.
    const QCoro::Task<> slowTask = slowCheck();
    check(quick);
    EXPECT_TRUE(updates.updateInfo().contains(quick.id()));
    // The quick check has finished, but the slow one is still open, so the service must keep
    // reporting that it is checking.
    EXPECT_TRUE(updates.isChecking());
    EXPECT_FALSE(slowDone);
    m_server.endStalledConnections();
    // Waits up to 60 seconds for the released Linux check. Only then may isChecking turn false,
    // and the last signal must carry false.
    ASSERT_TRUE(QTest::qWaitFor([&] { return slowDone; }, 60000));
    EXPECT_FALSE(updates.isChecking());
    EXPECT_EQ(checking.last().first().toBool(), false);
}

TEST_F(VMMacOSUpdateServiceTest, ThePreUpdateSnapshotFollowsTheStrategy)
{
    VMMacOSUpdateService &updates = service();
    const VMBundle mac = bundle(VMGuestOSType::macOS, QStringLiteral("macOS 14.5"));
    const VMBundle linux = bundle(VMGuestOSType::linux, QStringLiteral("Debian 12"));
    const struct {
        VMMacOSUpdateStrategy strategy;
        // Cases hold references, so mac and linux must be declared before the table and outlive
        // it.
        const VMBundle &vm;
        const char *namePrefix;
        const char *textStart;
    } cases[] = {
        {VMMacOSUpdateStrategy::manual, mac, nullptr, "Open System Settings → General → Software Update"},
        {VMMacOSUpdateStrategy::manual, linux, nullptr, "Run your distribution's package manager"},
        {VMMacOSUpdateStrategy::snapshotThenUpdate, mac, "Pre-Update Snapshot (", "A safety snapshot has been created. Start the VM and apply"},
        {VMMacOSUpdateStrategy::snapshotUpdateVerifyRollback, linux, "Pre-Update Safety Snapshot (",
         "A safety snapshot has been created. Start the VM, update via your package manager"},
    };
    for (const auto &testCase : cases) {
        // Cleared so that each case counts only the snapshot requests it made.
        m_snapshotCalls.clear();
        const QString text = waitForOutcome(updates.createPreUpdateSnapshot(testCase.vm, testCase.strategy)).get();
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(testCase.textStart))) << text.toStdString();
        // Manual strategies return instructions only, and must not request a snapshot.
        if (!testCase.namePrefix) {
            EXPECT_TRUE(m_snapshotCalls.isEmpty());
            continue;
        }
        ASSERT_EQ(m_snapshotCalls.size(), 1);
        const auto &[id, name, notes, isAuto] = m_snapshotCalls.first();
        EXPECT_EQ(id, testCase.vm.id());
        // A snapshot name starts with the strategy's prefix and ends with ')'. The notes are
        // empty, and the automatic flag is set.
        EXPECT_TRUE(name.startsWith(QString::fromUtf8(testCase.namePrefix)) && name.endsWith(QLatin1Char(')'))) << name.toStdString();
        EXPECT_TRUE(notes.isEmpty());
        EXPECT_TRUE(isAuto);
    }

    // The callback now throws, and its VirtualMachineError must reach the caller unchanged.
    m_snapshotFails = true;
    EXPECT_THROW(waitForOutcome(updates.createPreUpdateSnapshot(mac, VMMacOSUpdateStrategy::snapshotThenUpdate)).get(), VirtualMachineError);
}

} // namespace
