// SPDX-License-Identifier: MIT
#include "VMInstallService.h"

#include "AuxiliaryStorageService.h"
#include "BackgroundWork.h"
#include "DiskImageService.h"
#include "ErrorText.h"
#include "LoggingService.h"
#include "MacOSInstallBackend.h"
#include "MachineIdentityService.h"
#include "RestoreImageCatalogService.h"
#include "RestoreImageDownloadService.h"
#include "SecurityScope.h"
#include "VMConfigurationBuilder.h"
#include "VMFirstBootService.h"
#include "VMGuestAutomationService.h"
#include "VMSharedFolderService.h"
#include "VMStore.h"
#include "VirtualMachineError.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <exception>

namespace {

using Stage = VMInstallProgress::Stage;

VMInstallProgress report(Stage stage, double fraction, const QString &detail)
{
    VMInstallProgress progress;
    progress.stage = stage;
    progress.fractionCompleted = fraction;
    progress.detail = detail;
    return progress;
}

} // namespace

struct VMInstallService::ResolvedImage {
    RestoreImageInfo info;
    QString path;
};

/// Lets installer reports through only while the installation runs; reports may trail its end.
struct VMInstallService::InstallerGate {
    ProgressHandler handler;
    bool open = false;
};

VMInstallService::VMInstallService(Collaborators collaborators, QObject *parent)
    : QObject(parent)
    , m(collaborators)
{
}

// Every resume after a co_await first checks `self`, because the service may have been destroyed
// while the coroutine was suspended. A destroyed service ends the run as userCancelled, since `m`
// would then refer into a dead object.
QCoro::Task<VMBundle> VMInstallService::install(VMInstallRequest request, ProgressHandler progress)
{
    QPointer<VMInstallService> self(this);
    // A host that cannot install macOS is told so before a bundle is made or gigabytes are fetched.
    if (const std::optional<QString> refusal = m.backend.hostRefusal())
        throw VirtualMachineError(VirtualMachineError::Case::installFailed, *refusal);

    progress(report(Stage::preparingBundle, 0.03, QStringLiteral("Preparing VM bundle")));
    // The folders are resolved before the bundle exists, because createBundle records how many
    // there are.
    const QList<VMSharedFolder> sharedFolders =
        co_await BackgroundWork::run(&VMSharedFolderService::resolveSharedFolders, &m.sharedFolderService, request.sharedFolders);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    VMBundle bundle = co_await createBundle(request, sharedFolders);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    // This first save writes the record with installState notInstalled. From this point, a failure
    // leaves a bundle in the library.
    co_await save(bundle);
    // The registry of bundles outside the library is a file of its own, written under its own lock.
    co_await BackgroundWork::run(&VMStore::trackBundle, &m.store, bundle.bundleURL);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    m.loggingService.log(QStringLiteral("Created bundle skeleton for ") + request.name, QStringLiteral("Store"), bundle);

    // Shared, so the forwarder given to the backend keeps the gate alive even after install() has
    // returned.
    auto gate = std::make_shared<InstallerGate>();
    // co_await is not allowed inside a catch handler, so the error is kept here and handled after
    // the block. That handling can await the save that marks the bundle failed.
    std::exception_ptr failure;
    try {
        // The bundle's own files are written on a worker, in the order of its saves (writeInOrder holds the bundle's scope).
        const VMGuestAutomationService *automation = &m.guestAutomationService;
        // The bundle is captured by value because the write runs on a worker, not in this frame.
        const BundleWriteQueue::Write ensureAutomationRoot = [automation, bundle] { automation->ensureAutomationRoot(bundle); };
        co_await m.store.writeInOrder(bundle, ensureAutomationRoot);
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        bundle.metadata.installState = VMInstallState::preparingBundle;
        co_await save(bundle);
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        // The worker writes the size that createDisk returns into this shared slot. It is read
        // only after writeInOrder has been awaited.
        const auto diskSize = std::make_shared<quint64>(0);
        const DiskImageService *disks = &m.diskImageService;
        const BundleWriteQueue::Write createDisk = [disks, diskSize, url = bundle.layout().diskImageURL(), size = request.hardwareProfile.diskSizeBytes] {
            *diskSize = disks->createDisk(url, size);
        };
        co_await m.store.writeInOrder(bundle, createDisk);
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        // Both size fields take the size that createDisk reported, not the requested
        // diskSizeBytes.
        bundle.metadata.hardwareProfile.diskSizeBytes = *diskSize;
        bundle.metadata.diskSizeBytes = *diskSize;
        co_await save(bundle);

        progress(report(Stage::resolvingRestoreImage, 0.12, QStringLiteral("Resolving restore image")));
        const ResolvedImage image = co_await resolveRestoreImage(request, bundle, progress);
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        co_await installSystem(request, bundle, image, progress, gate);
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);

        progress(report(Stage::finalizing, 0.98, QStringLiteral("Finalizing VM metadata")));
        // Only a finished installation moves the bundle to installed and stopped; every earlier
        // save leaves an in-progress state.
        bundle.metadata.installState = VMInstallState::installed;
        bundle.metadata.runtimeState = VMRuntimeState::stopped;
        co_await save(bundle);
    } catch (...) {
        failure = std::current_exception();
    }
    // The gate is closed and its handler dropped on success and failure alike. Installer reports
    // that arrive later then stop at the gate and never reach the caller's callback.
    gate->open = false;
    gate->handler = nullptr;
    if (failure) {
        // The store is reached through `m`, so the failed state is saved and logged only while the
        // service still exists.
        if (self) {
            bundle.metadata.installState = VMInstallState::failed;
            try {
                co_await save(bundle);
            } catch (...) {
                // The error that ended the installation is the one to report.
            }
            if (self)
                m.loggingService.log(ErrorText::describe(failure), QStringLiteral("Install"), bundle);
        }
        // The original error is rethrown even when the service is gone, so cancellation does not
        // hide it.
        std::rethrow_exception(failure);
    }
    // A service destroyed during the last save still turns a finished run into userCancelled.
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    progress(report(Stage::finalizing, 1.0, QStringLiteral("macOS installation complete")));
    m.loggingService.log(QStringLiteral("Installed ") + request.name, QStringLiteral("Install"), bundle);
    // Returns the store's copy of the bundle by id. If the store does not hold that id, the local
    // copy is returned instead.
    co_return m.store.bundle(bundle.id()).value_or(bundle);
}

QCoro::Task<VMBundle> VMInstallService::createBundle(VMInstallRequest request, QList<VMSharedFolder> sharedFolders) const
{
    // The destination becomes an absolute, cleaned path, and the security scope and the store both
    // work on that path.
    const QString destination = QDir::cleanPath(QFileInfo(request.destinationDirectoryURL).absoluteFilePath());
    QString folder;
    {
        // Held on this thread while the worker makes the folder.
        const SecurityScope scope(m.access, destination);
        folder = co_await BackgroundWork::run(&VMStore::createBundleDirectory, &m.store, destination, request.name);
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    VMMetadata metadata;
    metadata.schemaVersion = 2;
    metadata.id = QUuid::createUuid();
    metadata.guestOSType = VMGuestOSType::macOS;
    metadata.name = request.name;
    // bundleName comes from the folder the store actually created, not from request.name.
    metadata.bundleName = QFileInfo(folder).fileName();
    metadata.createdAt = now;
    metadata.updatedAt = now;
    metadata.diskSizeBytes = request.hardwareProfile.diskSizeBytes;
    metadata.memorySizeBytes = request.hardwareProfile.memorySizeBytes;
    metadata.cpuCount = request.hardwareProfile.cpuCount;
    metadata.runtimeState = VMRuntimeState::stopped;
    metadata.installState = VMInstallState::notInstalled;
    metadata.sharedFolderCount = sharedFolders.size();
    metadata.hardwareProfile = request.hardwareProfile;
    metadata.networkConfiguration = request.networkConfiguration;
    metadata.mediaConfiguration = request.mediaConfiguration;
    metadata.installSource = request.installSource;
    // Normalizes only after every field is set, so it sees the complete record.
    metadata.normalize();
    // firstBootConfig stays empty until installSystem prepares the bootstrap folder.
    co_return VMBundle{folder, metadata, sharedFolders, std::nullopt};
}

// The image comes from one of three sources. A local file is used as it is. A chosen catalog entry
// or the latest supported image is taken from the cache, or downloaded if it is not cached.
QCoro::Task<VMInstallService::ResolvedImage> VMInstallService::resolveRestoreImage(VMInstallRequest request, VMBundle &bundle,
                                                                                   ProgressHandler &progress)
{
    const VMInstallSource &source = request.installSource;
    // A local file skips the cache and the download, so the state stays preparingBundle and no
    // download progress is sent.
    if (const std::optional<QUrl> file = source.fileURL()) {
        bundle.metadata.installState = VMInstallState::preparingBundle;
        co_await save(bundle);
        const RestoreImageInfo info = co_await m.restoreImageCatalogService.loadRestoreImage(*file);
        co_return ResolvedImage{info, file->toLocalFile()};
    }

    RestoreImageInfo info;
    QString downloadText;
    if (const std::optional<RestoreImageInfo> chosen = source.restoreImageInfo()) {
        info = *chosen;
        downloadText = QStringLiteral("Downloading ") + info.displayName;
    } else {
        info = co_await m.restoreImageCatalogService.fetchLatestRestoreImage();
        downloadText = QStringLiteral("Downloading latest supported macOS");
    }

    QUrl location;
    // The cache is checked first. On a hit, no downloading state is saved and no download progress
    // is reported.
    if (const std::optional<QUrl> cached = co_await m.restoreImageDownloadService.cachedRestoreImageURL(info)) {
        location = *cached;
    } else {
        bundle.metadata.installState = VMInstallState::downloadingRestoreImage;
        co_await save(bundle);
        progress(report(Stage::downloadingRestoreImage, 0.18, downloadText));
        const QString resumingText = QStringLiteral("Resuming ") + info.displayName;
        // Maps the download's fraction 0…1 onto 0.18…0.32; halfway gives 0.18 + 0.14 × 0.5 = 0.25.
        // The captured `progress` reference stays valid because the download is awaited within
        // this frame.
        const auto forward = [&progress, downloadText, resumingText](const RestoreImageDownloadProgress &download) {
            VMInstallProgress mapped = report(Stage::downloadingRestoreImage, 0.18 + 0.14 * download.fractionCompleted,
                                              download.isResumingDownload ? resumingText : downloadText);
            mapped.downloadedBytes = download.downloadedBytes;
            mapped.expectedBytes = download.expectedBytes;
            mapped.bytesPerSecond = download.bytesPerSecond;
            mapped.estimatedTimeRemaining = download.estimatedTimeRemaining;
            mapped.isResumingDownload = download.isResumingDownload;
            progress(mapped);
        };
        location = co_await m.restoreImageDownloadService.download(info, forward);
    }
    // The cached and the downloaded paths both end here, so every resolved image carries its local
    // file and the cachedLocally state.
    info.localFileURL = location;
    info.downloadState = RestoreImageInfo::DownloadState::cachedLocally;
    co_return ResolvedImage{info, location.toLocalFile()};
}

QCoro::Task<> VMInstallService::installSystem(VMInstallRequest request, VMBundle &bundle, ResolvedImage image, ProgressHandler &progress,
                                              std::shared_ptr<InstallerGate> gate)
{
    const MacOSRestoreImage restoreImage = co_await m.backend.loadRestoreImage(image.path);
    // Without a supported configuration, nothing can be built from the image. The run fails before
    // any identity file is written.
    if (!restoreImage.mostFeaturefulSupportedConfiguration)
        throw VirtualMachineError(VirtualMachineError::Case::invalidRestoreImage, QStringLiteral("This computer does not support the selected restore image."));
    const MacOSRestoreImage::ConfigurationRequirements &requirements = *restoreImage.mostFeaturefulSupportedConfiguration;

    progress(report(Stage::validatingRestoreImage, 0.35, QStringLiteral("Preparing machine identity")));
    const auto firstBootConfig = std::make_shared<std::optional<VMFirstBootConfig>>();
    // Writes the machine identity, then the auxiliary storage, then the first-boot folder, all on
    // one queued worker write. All three use the hardware model from the image's requirements.
    const BundleWriteQueue::Write prepareMachine = [identity = &m.machineIdentityService, storage = &m.auxiliaryStorageService,
                                                    firstBoot = &m.firstBootService, bundle, hardwareModel = requirements.hardwareModel,
                                                    bootstrap = request.bootstrapRequest, firstBootConfig] {
        identity->writeIdentity(bundle.layout(), hardwareModel);
        storage->createAuxiliaryStorage(bundle.layout().auxiliaryStorageURL(), hardwareModel, true);
        *firstBootConfig = firstBoot->prepareBootstrapFolder(bundle, bootstrap);
    };
    co_await m.store.writeInOrder(bundle, prepareMachine);
    // Copies the first-boot result from the shared slot only after the write has been awaited.
    bundle.firstBootConfig = *firstBootConfig;

    bundle.metadata.restoreImageInfo = image.info;
    bundle.metadata.guestOSDisplayName = image.info.displayName;
    bundle.metadata.guestBuildVersion = image.info.build;
    bundle.metadata.installState = VMInstallState::installingMacOS;
    co_await save(bundle);

    progress(report(Stage::installingMacOS, 0.42, QStringLiteral("Installing macOS")));
    // Building reads the bundle's identity files: on a worker.
    const VMBuiltConfiguration built
        = co_await BackgroundWork::run(&VMConfigurationBuilder::buildMacConfiguration, &m.configurationBuilder, bundle, requirements);
    // The gate opens only after the configuration is built, so progress can reach the caller only
    // while the backend install is running.
    gate->handler = progress;
    gate->open = true;
    // Maps the installer's fraction 0…1 onto 0.42…0.96; halfway gives 0.42 + 0.54 × 0.5 = 0.69.
    const auto forward = [gate](double fraction) {
        if (gate->open && gate->handler)
            gate->handler(report(Stage::installingMacOS, 0.42 + 0.54 * fraction, QStringLiteral("Installing macOS")));
    };
    // The failure is held here so that the security-scoped URLs opened while building are released
    // whether the install succeeds or fails.
    std::exception_ptr failure;
    try {
        co_await m.backend.install(built.configuration, image.path, bundle.layout().logsDirectoryURL(), forward);
    } catch (...) {
        failure = std::current_exception();
    }
    // The gate closes here, before install() clears the handler.
    gate->open = false;
    for (const QString &url : built.accessedSecurityScopedURLs)
        m.access.stopAccessing(url);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> VMInstallService::save(VMBundle &bundle) const
{
    // Only updatedAt is copied back from the store's result, so the caller's other fields stay as
    // they were.
    const VMBundle saved = co_await m.store.updateBundleAsync(bundle);
    bundle.metadata.updatedAt = saved.metadata.updatedAt;
}
