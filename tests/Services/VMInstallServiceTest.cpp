// SPDX-License-Identifier: MIT
#include "VMInstallService.h"

#include "AuxiliaryStorageService.h"
#include "DiskImageService.h"
#include "FakeHttpServer.h"
#include "FromEventLoop.h"
#include "HostNetworkService.h"
#include "MacOSInstallBackend.h"
#include "MachineIdentityService.h"
#include "PlatformMacOSInstallBackend.h"
#include "RestoreImageCatalogService.h"
#include "RestoreImageDownloadService.h"
#include "ScriptedVirtualMachineFactory.h"
#include "StoreTestFixture.h"
#include "SysfsNetworkInterfaces.h"
#include "TaskOutcome.h"
#include "TestFiles.h"
#include "VMConfigurationBuilder.h"
#include "VMFirstBootService.h"
#include "VMGuestAutomationService.h"
#include "VMSharedFolderService.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"
#include "VirtualizationError.h"
#include "ZipEndRecord.h"
#include "MacOSInstaller.h"

#include <QTest>
#include <QDir>
#include <QTimer>

namespace {

using Stage = VMInstallProgress::Stage;

// Hardware model descriptor that every supported restore image built below reports in its
// configuration requirements.
const MacHardwareModel hardwareModel{QByteArrayLiteral("model descriptor")};

// Builds the restore image used throughout, with build 23G93 and version 14.6.1. Only when
// supported is true does it get a configuration (hardwareModel, 2, 4ULL << 30 = 4294967296);
// otherwise the configuration stays nullopt.
MacOSRestoreImage restoreImage(const QString &path, bool supported)
{
    MacOSRestoreImage image{path, QStringLiteral("23G93"), {14, 6, 1}, std::nullopt};
    if (supported)
        image.mostFeaturefulSupportedConfiguration = MacOSRestoreImage::ConfigurationRequirements{hardwareModel, 2, 4ULL << 30};
    return image;
}

// Loader handed to the catalog's platformImages option, so any image the catalog loads reports the
// supported configuration.
QCoro::Task<MacOSRestoreImage> loadSupportedImage(QString path)
{
    co_return restoreImage(path, true);
}

/// Answers from a script: whether the host can install, what the image supports, the installer's reports and outcome.
class ScriptedInstallBackend final : public MacOSInstallBackend
{
public:
    // Returned unchanged by hostRefusal; the tests here leave it empty.
    std::optional<QString> refusal;
    bool supportsImage = true;
    // Replayed in order to the progress callback during install, before any error is thrown.
    QList<double> fractions{0.0, 0.5, 1.0};
    // When set, install throws a VirtualizationError with code internalError and this text, after
    // all fractions have been reported.
    std::optional<QString> installerError;
    // Records each restore image path install was given, so tests can check which file reached the
    // installer.
    QStringList installedImages;

    std::optional<QString> hostRefusal() const override { return refusal; }

    QCoro::Task<MacOSRestoreImage> loadRestoreImage(QString path) override { co_return restoreImage(path, supportsImage); }

    // Reports every scripted fraction synchronously, then queues one more report on the event loop
    // and may throw. The queued report fires only after the coroutine has finished.
    QCoro::Task<> install(VirtualMachineConfiguration, QString restoreImagePath, QString, InstallerProgress progress) override
    {
        installedImages << restoreImagePath;
        for (const double fraction : fractions)
            progress(fraction);
        // Reports trail the installer: this one arrives after it finished.
        QTimer::singleShot(0, [progress] { progress(0.97); });
        if (installerError)
            throw VirtualizationError(VirtualizationError::Code::internalError, *installerError);
        co_return;
    }
};

class VMInstallServiceTest : public StoreTest
{
protected:
    VMInstallServiceTest()
    {
        // Template file for m_auxiliary, which is constructed from templatePath(); the file must
        // exist before any install creates auxiliary storage.
        TestFiles::write(templatePath(), QByteArray(4096, 'V'));
        // The folder the user chose for the VM, there as any chosen folder is.
        QDir().mkpath(destination());
        RestoreImageCatalogService::Options catalogOptions;
        catalogOptions.cacheFolder = cacheFolder();
        // Every catalog image load goes through loadSupportedImage, so catalog installs always see
        // a supported image.
        catalogOptions.platformImages.load = &loadSupportedImage;
        m_catalog = std::make_unique<RestoreImageCatalogService>(m_logging, m_server.url(QStringLiteral("/catalog.json")),
                                                                 ApplicationResources(std::nullopt), catalogOptions);
        RestoreImageDownloadService::Options downloadOptions;
        downloadOptions.cacheFolder = cacheFolder();
        // A short interval lets the 600000-byte test download produce several
        // downloadingRestoreImage reports.
        downloadOptions.progressInterval = std::chrono::milliseconds(5);
        m_downloads = std::make_unique<RestoreImageDownloadService>(m_logging, downloadOptions);
    }

    QString cacheFolder() const { return m_home.path() + QStringLiteral("/RestoreImageCache"); }
    QString templatePath() const { return m_home.path() + QStringLiteral("/AAVMF_VARS.fd"); }
    QString destination() const { return m_home.path() + QStringLiteral("/Machines"); }

    // Builds a fresh service from the fixture's shared collaborators; only the install backend
    // changes between tests.
    VMInstallService installService(MacOSInstallBackend &backend)
    {
        return VMInstallService({store(), m_builder, *m_catalog, *m_downloads, m_disks, m_auxiliary, m_identity, m_sharedFolders, m_firstBoot,
                                 m_automation, m_logging, m_access, backend});
    }

    VMInstallRequest request(VMInstallSource source) const
    {
        VMInstallRequest request;
        request.name = QStringLiteral("Sonoma");
        request.hardwareProfile = VMHardwareProfile{4, 8ULL << 30, 40ULL << 30, 1920, 1200, 144};
        request.installSource = std::move(source);
        request.destinationDirectoryURL = destination();
        request.bootstrapRequest = FirstBootBootstrapRequest{true, std::nullopt, {}, QStringLiteral("notes")};
        return request;
    }

    RestoreImageInfo catalogImage() const
    {
        // Points at the fake server's /image.ipsw with state availableRemotely, so the first
        // install of this image has to download it.
        return {QStringLiteral("macOS 14.6.1"), QStringLiteral("14.6.1"), QStringLiteral("23G93"), m_server.url(QStringLiteral("/image.ipsw")),
                std::nullopt, RestoreImageInfo::DownloadState::availableRemotely};
    }

    // Runs one install to completion and collects every progress report in m_reports.
    TaskOutcome<VMBundle> install(MacOSInstallBackend &backend, const VMInstallRequest &installRequest)
    {
        VMInstallService service = installService(backend);
        const TaskOutcome<VMBundle> outcome =
            waitForOutcome(service.install(installRequest, [this](const VMInstallProgress &progress) { m_reports << progress; }));
        // The scripted backend's queued report fires after install returns, so waiting here gives
        // it a chance to reach m_reports. Tests then prove it was dropped.
        QTest::qWait(20); // let trailing installer reports arrive
        return outcome;
    }

    QList<double> fractions() const
    {
        QList<double> list;
        for (const VMInstallProgress &report : m_reports)
            list << report.fractionCompleted;
        return list;
    }
    // True if any collected report carries the given stage.
    bool reported(Stage stage) const
    {
        return std::any_of(m_reports.begin(), m_reports.end(), [stage](const VMInstallProgress &report) { return report.stage == stage; });
    }
    // Hidden folders are included, so a bundle folder that starts with a dot still counts.
    QStringList bundleFolders() const { return QDir(destination()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden); }

    FakeHttpServer m_server;
    std::unique_ptr<RestoreImageCatalogService> m_catalog;
    std::unique_ptr<RestoreImageDownloadService> m_downloads;
    // Members are initialised in declaration order, so m_sharedFolders and m_network exist before
    // m_builder takes references to them.
    const VMSharedFolderService m_sharedFolders{m_bookmarks, m_access};
    const HostNetworkService m_network{SysfsNetworkInterfaces(m_home.path() + QStringLiteral("/net"))};
    const VMConfigurationBuilder m_builder{m_sharedFolders, m_network, m_access, [](const VirtualMachineConfiguration &) {}};
    const DiskImageService m_disks{};
    // Uses templatePath(), which relies only on m_home from the base fixture.
    const AuxiliaryStorageService m_auxiliary{QStringList{templatePath()}};
    const MachineIdentityService m_identity{};
    const VMFirstBootService m_firstBoot{m_logging, ApplicationResources(std::nullopt)};
    const VMGuestAutomationService m_automation{m_logging, m_access, m_viewer, ApplicationResources(std::nullopt)};
    // Filled by the progress callbacks and cleared by tests between installs.
    QList<VMInstallProgress> m_reports;
};

// Uses a local image, so no download stage should appear, and the late 0.97 installer report must
// not show up.
TEST_F(VMInstallServiceTest, ALocalImageInstallsWithoutADownloadAndDropsLateInstallerReports)
{
    ScriptedInstallBackend backend;
    const QUrl image = QUrl::fromLocalFile(m_home.path() + QStringLiteral("/picked.ipsw"));
    const VMBundle bundle = install(backend, request(VMInstallSource::localRestoreImage(image))).get();

    // Installer fractions map to 0.42 + 0.54 * f. So 0.0 gives 0.42, 0.5 gives 0.69 and 1.0 gives
    // 0.96. The late 0.97 would map to about 0.944, and it is absent from the list.
    EXPECT_EQ(fractions(), (QList<double>{0.03, 0.12, 0.35, 0.42, 0.42, 0.42 + 0.54 * 0.5, 0.96, 0.98, 1.0}));
    EXPECT_FALSE(reported(Stage::downloadingRestoreImage));
    EXPECT_EQ(m_reports.last().detail, QStringLiteral("macOS installation complete"));
    EXPECT_EQ(m_reports[2].detail, QStringLiteral("Preparing machine identity"));
    // A local image never carries download byte counts or a resume flag.
    for (const VMInstallProgress &report : m_reports)
        EXPECT_FALSE(report.downloadedBytes || report.isResumingDownload);

    EXPECT_EQ(bundle.metadata.installState, VMInstallState::installed);
    EXPECT_EQ(bundle.metadata.guestOSType, VMGuestOSType::macOS);
    EXPECT_EQ(bundle.metadata.guestOSDisplayName, QStringLiteral("macOS 14.6.1"));
    EXPECT_EQ(bundle.metadata.guestBuildVersion, QStringLiteral("23G93"));
    EXPECT_TRUE(bundle.firstBootConfig);
    EXPECT_EQ(bundle.metadata.diskSizeBytes, bundle.metadata.hardwareProfile.diskSizeBytes);
    // The returned bundle must equal the one the store persisted.
    EXPECT_EQ(store().bundle(bundle.id()), bundle);
    EXPECT_EQ(backend.installedImages, QStringList{image.toLocalFile()});
    const VMBundle::Layout layout = bundle.layout();
    // Each of these bundle files must exist on disk after a successful install.
    for (const QString &item : {layout.diskImageURL(), layout.auxiliaryStorageURL(), layout.hardwareModelURL(),
                                layout.machineIdentifierURL()})
        EXPECT_TRUE(QFileInfo(item).isFile()) << item.toStdString();
    // The bundle's own log records both the skeleton creation and the finished install.
    const QString log = bundleLog(bundle.bundleURL);
    EXPECT_TRUE(log.contains(QStringLiteral("[Store] Created bundle skeleton for Sonoma")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Install] Installed Sonoma")));
}

TEST_F(VMInstallServiceTest, ACatalogImageIsDownloadedOnceAndThenTakenFromTheCache)
{
    // The served file is 600000 bytes with a zip end record appended, which makes the download
    // long enough to yield progress reports.
    const QByteArray ipsw = ZipEndRecord::appendedTo(QByteArray(600000, 'I'));
    TestFiles::write(m_home.path() + QStringLiteral("/served.ipsw"), ipsw);
    // Every request, whatever its path, is answered with served.ipsw.
    m_server.setResponder([this](const FakeHttpServer::Request &request) {
        return FakeHttpServer::fileResponse(request, m_home.path() + QStringLiteral("/served.ipsw"), "\"e\"");
    });
    ScriptedInstallBackend backend;
    const VMBundle first = install(backend, request(VMInstallSource::catalogRestoreImage(catalogImage()))).get();
    ASSERT_TRUE(reported(Stage::downloadingRestoreImage));
    for (const VMInstallProgress &report : m_reports) {
        if (report.stage != Stage::downloadingRestoreImage)
            continue;
        // Download reports must stay inside the 0.18 to 0.32 band of the overall progress.
        EXPECT_GE(report.fractionCompleted, 0.18);
        EXPECT_LE(report.fractionCompleted, 0.32);
        EXPECT_EQ(report.detail, QStringLiteral("Downloading macOS 14.6.1"));
    }
    EXPECT_EQ(first.metadata.restoreImageInfo->downloadState, RestoreImageInfo::DownloadState::cachedLocally);
    // The cached copy must be byte-identical to what was served, and it is the path the installer
    // received.
    const QString cached = first.metadata.restoreImageInfo->localFileURL->toLocalFile();
    EXPECT_EQ(TestFiles::read(cached), ipsw);
    EXPECT_EQ(backend.installedImages, QStringList{cached});

    m_reports.clear();
    // Snapshot of the request count. An unchanged count after the second install shows the cached
    // image was reused without any network traffic.
    const qsizetype requests = m_server.requests().size();
    const VMBundle second = install(backend, request(VMInstallSource::catalogRestoreImage(catalogImage()))).get();
    EXPECT_FALSE(reported(Stage::downloadingRestoreImage));
    EXPECT_EQ(m_server.requests().size(), requests);
    // Installing the same image again still creates a separate bundle folder.
    EXPECT_NE(second.bundleURL, first.bundleURL);
    EXPECT_EQ(second.metadata.installState, VMInstallState::installed);
}

// The real platform backend over a scripted factory refuses this host. The checks prove the
// refusal comes before any report, folder, HTTP request or stored bundle.
TEST_F(VMInstallServiceTest, AHostThatCannotInstallMacOSIsToldBeforeAnythingIsMade)
{
    ScriptedVirtualMachineFactory factory;
    PlatformMacOSInstallBackend platform(factory);
    const TaskOutcome<VMBundle> outcome = install(platform, request(VMInstallSource::catalogRestoreImage(catalogImage())));
    // The host refusal surfaces as installFailed, using the installer's unavailable description as
    // its detail.
    const VirtualMachineError error = thrownVirtualMachineError(outcome);
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::installFailed);
    EXPECT_EQ(error.detail(), MacOSInstaller::unavailableDescription());
    EXPECT_TRUE(m_reports.isEmpty());
    EXPECT_TRUE(bundleFolders().isEmpty());
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_TRUE(store().bundles().isEmpty());
}

TEST_F(VMInstallServiceTest, TheSharedFoldersAreLookedAtOnAWorkerAndAGoneOneStopsTheInstallation)
{
    const QString shared = m_home.path() + QStringLiteral("/Projects");
    ASSERT_TRUE(QDir().mkpath(shared));
    // Builds a local-image request that shares one folder named Projects at the given path, with
    // no bookmark yet.
    const auto sharing = [&](const QString &path) {
        VMInstallRequest sharingRequest = request(VMInstallSource::localRestoreImage(QUrl::fromLocalFile(m_home.path() + QStringLiteral("/a.ipsw"))));
        sharingRequest.sharedFolders = {VMSharedFolder{QUuid::createUuid(), QStringLiteral("Projects"), QUrl::fromLocalFile(path), false, std::nullopt}};
        return sharingRequest;
    };
    ScriptedInstallBackend backend;
    VMInstallService service = installService(backend);
    // Both installs reuse the same service and start from the event loop through
    // outcomeFromEventLoop.
    const auto installFromEventLoop = [&](const VMInstallRequest &installRequest) {
        return outcomeFromEventLoop([&] { return service.install(installRequest, [this](const VMInstallProgress &progress) { m_reports << progress; }); });
    };

    const VMBundle installed = installFromEventLoop(sharing(shared)).get();
    ASSERT_EQ(installed.sharedFolders.size(), 1);
    EXPECT_EQ(installed.sharedFolders.front().localURL, QUrl::fromLocalFile(shared));
    // A successful install stores the shared folder with bookmark data filled in.
    EXPECT_TRUE(installed.sharedFolders.front().bookmarkData) << "the folders are stored resolved";

    m_reports.clear();
    const QStringList folders = bundleFolders();
    // The folder path does not exist, so the install must stop with permissionDenied.
    const VirtualMachineError error = thrownVirtualMachineError(installFromEventLoop(sharing(m_home.path() + QStringLiteral("/Removed"))));
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::permissionDenied);
    EXPECT_EQ(error.detail(), QStringLiteral("The shared folder Projects no longer exists."));
    // Only the first 0.03 report appears, so the folder check runs after that report but before
    // any bundle is created.
    EXPECT_EQ(fractions(), QList<double>{0.03});
    EXPECT_EQ(bundleFolders(), folders) << "no second bundle was made";
    EXPECT_EQ(store().bundles().size(), 1);
}

TEST_F(VMInstallServiceTest, AFailureAfterTheBundleWasSavedLeavesItFailedWithItsDiskAndLog)
{
    // One case fails while the image is being loaded, the other inside the installer. Both happen
    // after the bundle was saved.
    const struct {
        const char *what;
        bool supportsImage;
        std::optional<QString> installerError;
        QString text;
    } cases[] = {
        {"image the host cannot run", false, std::nullopt,
         QStringLiteral("The selected restore image is invalid: This computer does not support the selected restore image.")},
        {"installer error", true, QStringLiteral("The installer stopped."), QStringLiteral("The installer stopped.")},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        m_reports.clear();
        ScriptedInstallBackend backend;
        backend.supportsImage = testCase.supportsImage;
        backend.installerError = testCase.installerError;
        VMInstallRequest failing = request(VMInstallSource::localRestoreImage(QUrl::fromLocalFile(m_home.path() + QStringLiteral("/a.ipsw"))));
        // Naming the request after the case lets the failed bundle be found by name among all
        // stored bundles.
        failing.name = QString::fromUtf8(testCase.what);
        const TaskOutcome<VMBundle> outcome = install(backend, failing);
        EXPECT_THROW(outcome.get(), std::exception);
        // The failed bundle must still be in the store, marked failed, with its disk image,
        // Automation folder and a log line for the error.
        const auto found = std::find_if(store().bundles().begin(), store().bundles().end(),
                                        [&](const VMBundle &bundle) { return bundle.metadata.name == failing.name; });
        ASSERT_NE(found, store().bundles().end());
        const VMBundle failed = *found;
        EXPECT_EQ(failed.metadata.installState, VMInstallState::failed);
        EXPECT_TRUE(QFileInfo(failed.layout().diskImageURL()).isFile());
        EXPECT_TRUE(QFileInfo(failed.bundleURL + QStringLiteral("/Automation")).isDir());
        EXPECT_TRUE(bundleLog(failed.bundleURL).contains(QStringLiteral("[Install] ") + testCase.text));
        // A failed install never reaches finalizing. No report exceeds 0.96, the top of the
        // installer's 0.42 + 0.54 band.
        EXPECT_FALSE(reported(Stage::finalizing));
        for (const VMInstallProgress &report : m_reports)
            EXPECT_LE(report.fractionCompleted, 0.96);
    }
}

} // namespace
