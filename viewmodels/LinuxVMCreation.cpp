// SPDX-License-Identifier: MIT
#include "LinuxVMCreation.h"

#include "BackgroundWork.h"
#include "DiskImageService.h"
#include "DownloadedFileSource.h"
#include "FileOperations.h"
#include "ISO9660Volume.h"
#include "JSONCoding.h"
#include "LinuxISOCheck.h"
#include "LinuxISODownload.h"
#include "LoggingService.h"
#include "SparseCopy.h"
#include "UnfinishedBundle.h"
#include "VMBundle.h"
#include "VMLinuxBootConfiguration.h"
#include "VMLinuxGuestToolsService.h"
#include "VMLinuxService.h"
#include "VMStore.h"
#include "VirtualMachineError.h"

#include <QDateTime>
#include <QFileInfo>

namespace {
using Stage = VMInstallProgress::Stage;

// Runs on a worker; the size it returns is the one the disk was actually made with, and build()
// passes it on to finish(), which records it in the metadata instead of the size the plan asked
// for.
quint64 createLinuxDisk(const QString &url, quint64 requestedBytes)
{
    return DiskImageService().createDisk(url, requestedBytes, DiskImageService::minimumLinuxDiskSizeBytes);
}

/// The EFI variable store, a copy of the firmware's 64 MiB template, and the boot record beside it.
void makeEFIBoot(const VMLinuxService *linux, const VMBundle::Layout &layout, const QByteArray &boot)
{
    // The variable store is made first and the boot record second; the record is written
    // atomically, so a reader never finds it half written.
    linux->makeEFIVariableStore(layout.efiVariableStoreURL());
    FileOperations::writeAtomically(layout.linuxBootURL(), boot);
}

/// Whether the cached copy may be used: a finished copy of a whole image.
std::optional<QString> completeCachedISO(const VMLinuxService &linux, const QUrl &url)
{
    // Both tests must pass: a cached path whose image is not complete counts as no cached copy at
    // all.
    const std::optional<QString> cached = linux.cachedISOURL(url);
    if (cached && ISO9660Volume::isComplete(*cached))
        return cached;
    return std::nullopt;
}

/// What the ISO cache holds for an address: its whole copy, and where that copy came from.
struct CachedISO {
    std::optional<QString> complete;
    std::optional<DownloadedFileSource> source;
};

/// Tidies the cache for `url` and looks at what it holds; blocking, so it runs on a worker.
CachedISO examineCache(const VMLinuxService *linux, QUrl url)
{
    // removeCopyWithoutAddress runs before anything is looked at, so the checks below see the
    // cache only after it has been tidied.
    linux->removeCopyWithoutAddress(url);
    CachedISO found;
    found.complete = completeCachedISO(*linux, url);
    const std::optional<QString> cacheURL = linux->isoCacheFileURL(url);
    // What is there but not whole is not asked about: it is fetched again.
    if (!found.complete && cacheURL)
        DownloadedFileSource::remove(*cacheURL);
    // The record of where the copy came from is read only for a complete copy; otherwise source
    // stays empty, and fetchISO() downloads again.
    found.source = found.complete ? DownloadedFileSource::read(*found.complete) : std::nullopt;
    return found;
}
} // namespace

LinuxVMCreation::LinuxVMCreation(Collaborators collaborators, Plan plan)
    : m(collaborators)
    , m_plan(std::move(plan))
{
}

LinuxVMCreation::~LinuxVMCreation() = default;

// Example: a distribution with name "Foo", version "2" and architecture "x86_64" gives "Foo 2
// (x86_64)"; a source with no distribution, such as a local ISO, gives "Linux".
QString LinuxVMCreation::distributionLabel(const LinuxInstallSource &source)
{
    const std::optional<LinuxDistribution> distribution = source.distribution();
    if (!distribution)
        return QStringLiteral("Linux");
    return distribution->name + QLatin1Char(' ') + distribution->version + QStringLiteral(" (") + distribution->architecture
        + QLatin1Char(')');
}

void LinuxVMCreation::cancel()
{
    // Each of the three steps reaches a different stage. The flag is checked between steps, the
    // shared stop request ends a SparseCopy under way, and the download is cancelled only when one
    // has been made.
    m_cancelled = true;
    m_stopCopy->store(true);
    if (m_download)
        m_download->cancel();
}

VMBundle LinuxVMCreation::makeBundle() const
{
    // Each call makes a new UUID. The bundle stays in preparingBundle until finish() marks it
    // installed, and its bundleURL is left empty for run() to fill in.
    VMBundle bundle;
    VMMetadata &metadata = bundle.metadata;
    metadata.id = QUuid::createUuid();
    metadata.guestOSType = VMGuestOSType::linux;
    metadata.installState = VMInstallState::preparingBundle;
    metadata.name = m_plan.name;
    // Both timestamps are the same UTC instant, so a new VM has not been updated since it was
    // created.
    metadata.createdAt = metadata.updatedAt = QDateTime::currentDateTimeUtc();
    metadata.diskSizeBytes = m_plan.hardwareProfile.diskSizeBytes;
    metadata.memorySizeBytes = m_plan.hardwareProfile.memorySizeBytes;
    metadata.cpuCount = m_plan.hardwareProfile.cpuCount;
    metadata.sharedFolderCount = m_plan.sharedFolders.size();
    metadata.hardwareProfile = m_plan.hardwareProfile;
    metadata.networkConfiguration = m_plan.networkConfiguration;
    metadata.mediaConfiguration = m_plan.mediaConfiguration;
    metadata.installSource = VMInstallSource::latestSupportedAutomatic();
    bundle.sharedFolders = m_plan.sharedFolders;
    return bundle;
}

QCoro::Task<QUuid> LinuxVMCreation::run(ProgressHandler progress)
{
    progress(VMInstallProgress::step(Stage::preparingBundle, 0.05, QStringLiteral("Creating VM bundle structure...")));
    // Refused before anything is made, so a refusal leaves no bundle behind.
    if (m_plan.hardwareProfile.diskSizeBytes < DiskImageService::minimumLinuxDiskSizeBytes)
        DiskImageService::roundedDiskSize(m_plan.hardwareProfile.diskSizeBytes, DiskImageService::minimumLinuxDiskSizeBytes);
    // A local ISO is checked on a worker before any directory exists, so a refused image leaves
    // nothing on disk.
    if (const std::optional<QUrl> local = m_plan.source.isoURL()) {
        const std::optional<QString> refusal = co_await BackgroundWork::run(&LinuxISOCheck::refusal, local->toLocalFile());
        if (refusal)
            throw VirtualMachineError::invalidOperation(*refusal);
    }

    // Every file of the new bundle is written and synced on a worker; the store publishes each save here.
    VMBundle bundle = makeBundle();
    // The directory is created on a worker from the plan's destination and name, and the path it
    // was given becomes the bundle's URL.
    bundle.bundleURL = co_await BackgroundWork::run(&VMStore::createBundleDirectory, &m.store, m_plan.destinationDirectoryURL, m_plan.name);
    const std::optional<QString> newMirrorRoot = co_await BackgroundWork::run(&UnfinishedBundle::mirrorRootToMake, bundle.bundleURL);
    UnfinishedBundle unfinished(m.store, m.logging, bundle.bundleURL, bundle.id(), newMirrorRoot);
    // The bundle and its mirror root are handed to UnfinishedBundle, and run() returns the id that
    // keepWhenBuilt yields for the awaited build().
    co_return co_await unfinished.keepWhenBuilt(build(std::move(bundle), std::move(progress)));
}

QCoro::Task<QUuid> LinuxVMCreation::build(VMBundle bundle, ProgressHandler progress)
{
    // The bundle name comes from the directory that was actually created, not from the plan's
    // name.
    bundle.metadata.bundleName = QFileInfo(bundle.bundleURL).fileName();
    bundle.metadata.normalize();
    // The save records a bundle outside the library root as tracked.
    co_await m.store.updateBundleAsync(bundle);
    m.logging.log(QStringLiteral("Created bundle skeleton for ") + m_plan.name, QStringLiteral("Store"), bundle);

    // A second save, so the store already holds the skeleton before the source summary and the
    // guest tools are added.
    bundle.metadata.installSourceSummary = m_plan.source.summary();
    co_await m.store.updateBundleAsync(bundle);
    co_await BackgroundWork::run(&VMLinuxGuestToolsService::stageLinuxGuestTools, &m.guestTools, bundle);

    const VMBundle::Layout layout = bundle.layout();
    progress(VMInstallProgress::step(Stage::preparingBundle, 0.10, QStringLiteral("Creating disk image...")));
    const quint64 diskSize = co_await BackgroundWork::run(&createLinuxDisk, layout.diskImageURL(), m_plan.hardwareProfile.diskSizeBytes);

    progress(VMInstallProgress::step(Stage::configuringLinuxEFI, 0.15, QStringLiteral("Creating EFI boot environment...")));
    // The empty string and the empty optional leave the first two fields unset; only the plan's
    // kernel command line and Rosetta choice go into the JSON boot record.
    const VMLinuxBootConfiguration boot {QString(), std::nullopt, m_plan.kernelCommandLine, m_plan.useRosetta};
    co_await BackgroundWork::run(&makeEFIBoot, &m.linux, layout, sharedJSONEncoder().encode(boot));

    const QUuid id = bundle.id();
    const QString bundleURL = bundle.bundleURL;
    // This is true when an ISO was copied into the bundle from a local file or from the cache; it
    // is false after a fresh download into the bundle.
    const bool copied = co_await fetchISO(bundleURL, progress);
    // A cancel that came while the finished download was being cached still ends the creation as cancelled.
    if (m_cancelled)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    co_await finish(id, diskSize);
    progress(VMInstallProgress::step(
        Stage::finalizing, 1.0, distributionLabel(m_plan.source) + QStringLiteral(" is ready. Start the VM to begin installation.")));
    const QString created = QStringLiteral("Created Linux VM '") + m_plan.name + QStringLiteral("' with EFI boot");
    m.logging.log(created, QStringLiteral("Wizard"));
    if (copied)
        m.logging.log(created + QStringLiteral(" and ISO attached"), QStringLiteral("Wizard"));
    co_return id;
}

QCoro::Task<bool> LinuxVMCreation::fetchISO(QString bundleURL, ProgressHandler progress)
{
    const QString isoURL = VMBundle::Layout {bundleURL}.linuxInstallISOURL();
    // A local ISO was already checked in run(), so here it is only copied into the bundle at 20%.
    if (const std::optional<QUrl> local = m_plan.source.isoURL()) {
        co_await copyISO(local->toLocalFile(), isoURL,
            VMInstallProgress::step(Stage::preparingBundle, 0.20, QStringLiteral("Copying ISO to VM bundle...")), progress);
        co_return true;
    }
    const std::optional<LinuxDistribution> distribution = m_plan.source.distribution();
    if (!distribution || !distribution->isoURL)
        throw VirtualMachineError(
            VirtualMachineError::Case::invalidRestoreImage, QStringLiteral("No download URL for the selected Linux distribution."));
    const QString title = distribution->name + QLatin1Char(' ') + distribution->version;
    const QUrl url = *distribution->isoURL;
    // The lambda captures by reference, but each task it returns is awaited at once, so title,
    // isoURL and progress are still alive while it runs.
    const auto useCached = [&](const QString &cached) {
        return copyISO(cached, isoURL,
            VMInstallProgress::step(Stage::downloadingLinuxISO, 0.50, QStringLiteral("Using cached ") + title + QStringLiteral(" ISO...")),
            progress);
    };
    const CachedISO cache = co_await BackgroundWork::run(&examineCache, &m.linux, url);
    const std::optional<QString> &cached = cache.complete;
    const std::optional<DownloadedFileSource> &source = cache.source;
    // A server that gave no validator cannot be asked whether its file changed: the copy it sent serves as it is.
    if (cached && !(source && source->canBeChecked())) {
        co_await useCached(*cached);
        co_return true;
    }
    // The same 10% step reads "Checking" when a cached copy exists and the server can be asked
    // about it, and "Downloading" otherwise.
    progress(VMInstallProgress::step(Stage::downloadingLinuxISO, 0.10,
        (cached ? QStringLiteral("Checking cached ") + title + QStringLiteral(" ISO...")
                : QStringLiteral("Downloading ") + title + QStringLiteral("..."))));
    // When the file was downloaded, or there is no cache to fall back on, fetchISO() is done. When
    // the server said the file is unchanged, or could not be asked, the cached copy is copied into
    // the bundle.
    if (co_await download(url, isoURL, progress) == LinuxISODownload::Outcome::downloaded || !cached)
        co_return false;
    co_await useCached(*cached);
    co_return true;
}

QCoro::Task<> LinuxVMCreation::copyISO(QString source, QString isoURL, VMInstallProgress step, ProgressHandler progress)
{
    // A cancel that came before the copy began ends here, before the progress step is shown.
    if (m_cancelled)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    m_copyingISO = true;
    progress(step);
    try {
        co_await BackgroundWork::run(
            &SparseCopy::copyFileUnlessStopped, source, isoURL, SparseCopy::StopRequest(m_stopCopy), SparseCopy::CopiedBytes());
    } catch (...) {
        // m_copyingISO is reset on both the failure path and the success path. An error raised
        // after a cancel comes out as userCancelled, so a copy ended by the stop request does not
        // read as an I/O failure.
        m_copyingISO = false;
        if (m_cancelled)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
        throw;
    }
    m_copyingISO = false;
}

VMInstallProgress LinuxVMCreation::downloadProgress(const LinuxISODownload::Progress &download)
{
    VMInstallProgress running
        // The figures have a line of their own below (InstallProgressTexts::bytesText).
        = VMInstallProgress::step(Stage::downloadingLinuxISO, 0.10, QStringLiteral("Downloading the ISO image from its server..."));
    running.downloadedBytes = download.received;
    running.bytesPerSecond = download.bytesPerSecond;
    running.estimatedTimeRemaining = download.secondsRemaining;
    // The test avoids dividing by zero when the server gave no size. In that case the fraction
    // stays at 0.10 and no expected byte count is shown.
    if (download.expected >= 1) {
        // The download fills the range from 0.10 to 0.95, and the copy step that follows starts at
        // 0.95. Example: 50 of 100 bytes gives 0.10 + 0.85 × 0.5 = 0.525; more than expected is
        // capped at 0.95.
        running.fractionCompleted = 0.10 + 0.85 * std::min(1.0, double(download.received) / double(download.expected));
        running.expectedBytes = download.expected;
    }
    return running;
}

QCoro::Task<LinuxISODownload::Outcome> LinuxVMCreation::download(QUrl url, QString isoURL, ProgressHandler progress)
{
    if (m_cancelled)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    // The download goes into the cache and is copied into the bundle from there, so what arrived before a break
    // outlives this creation and the next one resumes it. The look-up makes the cache's folder again where it went.
    const std::optional<QString> cacheURL = co_await BackgroundWork::run(&VMLinuxService::isoCacheFileURL, &m.linux, url);
    // A cancel that arrived during the cache look-up is checked here, before a download object
    // exists that cancel() could reach.
    if (m_cancelled)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    // A new download replaces any earlier one, so cancel() always reaches the current download.
    m_download = std::make_unique<LinuxISODownload>();
    const auto report = [progress](const LinuxISODownload::Progress &download) { progress(downloadProgress(download)); };
    // With no cache location, the image is downloaded straight into the bundle and nothing is
    // copied afterwards.
    if (!cacheURL)
        co_return co_await m_download->run(url, isoURL, report);
    const LinuxISODownload::Outcome outcome = co_await m_download->run(url, *cacheURL, report);
    // Only a completed download is copied from the cache into the bundle. The other outcomes are
    // logged, and fetchISO() then copies the cached copy it already found.
    if (outcome == LinuxISODownload::Outcome::downloaded)
        co_await copyISO(*cacheURL, isoURL,
            VMInstallProgress::step(Stage::downloadingLinuxISO, 0.95, QStringLiteral("Copying ISO to VM bundle...")), progress);
    else
        m.logging.log(outcome == LinuxISODownload::Outcome::unchanged
                ? QStringLiteral("The server says the cached ISO from ") + url.toDisplayString() + QStringLiteral(" has not changed")
                : QStringLiteral("Could not ask the server whether the cached ISO from ") + url.toDisplayString()
                    + QStringLiteral(" changed; using it as it is"),
            QStringLiteral("Wizard"));
    co_return outcome;
}

QCoro::Task<> LinuxVMCreation::finish(QUuid id, quint64 diskSizeBytes) const
{
    // Re-read: a rename or colour tag made meanwhile must survive, and a deleted VM must not come back.
    std::optional<VMBundle> current = m.store.bundle(id);
    if (!current)
        throw VirtualMachineError::invalidOperation(QStringLiteral("The VM was deleted while it was being created."));
    VMMetadata &metadata = current->metadata;
    // Both size fields take the disk's real size from createLinuxDisk(), so they agree even when
    // the requested size was adjusted.
    metadata.hardwareProfile.diskSizeBytes = diskSizeBytes;
    metadata.diskSizeBytes = diskSizeBytes;
    metadata.guestOSDisplayName = distributionLabel(m_plan.source);
    metadata.installState = VMInstallState::installed;
    metadata.runtimeState = VMRuntimeState::stopped;
    // Only the metadata of the re-read bundle is written, with the VM now installed and stopped.
    co_await m.store.updateMetadataAsync(*current);
}
