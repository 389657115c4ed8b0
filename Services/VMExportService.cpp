// SPDX-License-Identifier: MIT
#include "VMExportService.h"

#include "ApplicationEnding.h"
#include "BackgroundWork.h"
#include "CopiedBundleSource.h"
#include "CopyFailureText.h"
#include "ExportExclusions.h"
#include "FileOperations.h"
#include "GuestWrittenContent.h"
#include "ItemPathText.h"
#include "ItemReplacement.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "SparseCopy.h"
#include "StagingFolder.h"
#include "StagingMarker.h"
#include "VMStore.h"
#include "VirtualMachineError.h"
#include "ZipArchiveWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

namespace {

const QString logCategory = QStringLiteral("Export");
const QString bundleExtension = QStringLiteral(".vm");
const QString archiveExtension = QStringLiteral(".vmarchive");

QString resultLocation(const QString &destinationDir, const QString &name, const QString &extension)
{
    return QDir::cleanPath(destinationDir + QLatin1Char('/') + name + extension);
}

/// Where the result is made inside its staging folder, and where a result it replaces waits to be removed.
const QString stagedResultName = QStringLiteral("Result");
const QString replacedResultName = QStringLiteral("Replaced");

QString stagedPath(const QString &staging, const QString &name)
{
    return staging + QLatin1Char('/') + name;
}

/// The path with its links resolved, or cleaned up as it stands when it does not exist.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool isSameOrInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

const QString insideOwnBundle = QStringLiteral("The export destination lies inside the VM's own bundle. Choose a folder outside it.");

QString replacesALibraryVM(const QString &result)
{
    return QLatin1Char('"') + QFileInfo(result).fileName()
        + QStringLiteral("\" in that folder is a VM of the library, which an export cannot replace. Choose another name or folder.");
}

/// The destination checks of refuseUnsafeExport() that follow links and look at the disk, for a worker.
void refuseUnsafeDestination(const QString &source, const QString &destinationDir, const QString &result, const QStringList &protectedBundles)
{
    if (isSameOrInside(resolvedPath(destinationDir), resolvedPath(source)))
        throw VirtualMachineError::invalidOperation(insideOwnBundle);
    const QString resolvedResult = resolvedPath(result);
    for (const QString &protectedBundle : protectedBundles) {
        if (FileOperations::isSameFile(result, protectedBundle) || resolvedResult == resolvedPath(protectedBundle))
            throw VirtualMachineError::invalidOperation(replacesALibraryVM(result));
    }
}

/// Refused before anything is written: a copy that stopped at the guest's item would be thrown away anyway.
void refuseUnreadableGuestContent(const std::optional<QString> &unreadable)
{
    if (unreadable)
        throw VirtualMachineError::invalidOperation(*unreadable);
}

void removeIfPresent(const QString &path) noexcept
{
    try {
        if (FileOperations::itemExists(path))
            FileOperations::removeItem(path);
    } catch (...) {
        // Cleaning up after a failure must not hide the failure itself.
    }
}

// The work below runs on a worker thread, on copies of its arguments, with the result made inside a marked staging
// folder beside its place. Each removes what it wrote when it fails, so that only the marker is left for the GUI thread
// to remove; a crash at any point leaves a marked staging folder that the next library load removes.

/// What the export of `bundle` reads: the VM's folder, confirmed to hold it.
CopiedBundleSource::VM exportedVM(const VMBundle &bundle)
{
    return {bundle.bundleURL, bundle.id(), bundle.metadata.name, VirtualMachineError::Case::invalidOperation};
}

/// Copies the VM's folder, read through the folder confirmed to hold it, to `staged`, and confirms the copy at its end.
LeftOutItems copyBundle(const CopiedBundleSource::VM &vm, const QString &staged)
{
    try {
        const CopiedBundleSource source = CopiedBundleSource::open(vm);
        // The copy is its maker's own: its excluded parts can be trimmed, and it can be removed, whatever the VM's write bits.
        const LeftOutItems leftOut
            = SparseCopy::copyTree(source.folder().descriptor(), vm.bundleURL, staged, TreeContentCopy::Permissions::ownerWritable);
        source.confirmCopy(staged);
        ApplicationEnding::throwIfBegun();
        return leftOut;
    } catch (const PlatformError &error) {
        removeIfPresent(staged);
        // The staged copy is ours alone: the user knows the item by its place in the bundle.
        throw error.namingBelow(staged, vm.bundleURL);
    } catch (...) {
        removeIfPresent(staged);
        throw;
    }
}

void trimAndPlaceBundleCopy(const ExportExclusions &exclusions, const QString &staged, const QString &replaced, const QString &result)
{
    try {
        exclusions.trimBundleCopy(staged);
        ItemReplacement::replace(staged, result, replaced);
    } catch (...) {
        removeIfPresent(staged);
        throw;
    }
}

/// The sentence that refuses an archive of the VM `vmName` for an item the zip format cannot hold.
QString archiveRefusal(const ZipEntryLimits::Refusal &refusal, const QString &vmName)
{
    const QString item = ItemPathText::shortened(refusal.relativePath());
    const QLocale numbers(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("\"%1\" in the VM \"%2\" needs a name of %3 bytes in the archive, more than the %4 a zip archive can hold; "
                          "export the VM as a bundle instead, or shorten that path in the guest.")
        .arg(item, vmName, numbers.toString(qint64(refusal.nameBytes())), numbers.toString(qint64(ZipEntryLimits::maximumNameBytes)));
}

/// How far the worker has written an archive; the GUI thread reads it on a timer.
struct ArchiveProgress {
    std::atomic<qint64> total {0};
    std::atomic<qint64> written {0};

    std::optional<double> fraction() const
    {
        const qint64 all = total.load();
        return all > 0 ? std::optional<double>(std::clamp(double(written.load()) / double(all), 0.0, 1.0)) : std::nullopt;
    }
};

/// Writes the archive of the VM's folder, read through the folder confirmed to hold it and confirmed again before it is put in place.
LeftOutItems writeArchive(const ExportExclusions &exclusions, const CopiedBundleSource::VM &vm, const QString &topEntry,
    const QString &staged, const QString &replaced, const QString &archive, const std::shared_ptr<ArchiveProgress> &progress)
{
    try {
        const ZipArchiveWriter::Filter travels = [&exclusions](const QString &relativePath, const struct stat &status) {
            return exclusions.travelsInArchive(relativePath, status);
        };
        const CopiedBundleSource source = CopiedBundleSource::open(vm);
        const int folder = source.folder().descriptor();
        progress->total = ZipArchiveWriter::contentSize(folder, vm.bundleURL, topEntry, travels);
        ZipArchiveWriter writer(staged);
        writer.setProgress([&progress](qint64 written) {
            progress->written = written;
            // Quitting stops the archive here; what it wrote is removed below.
            ApplicationEnding::throwIfBegun();
        });
        const LeftOutItems leftOut = writer.addFolder(folder, vm.bundleURL, topEntry, travels);
        writer.finish();
        source.confirmCopied();
        ApplicationEnding::throwIfBegun();
        ItemReplacement::replace(staged, archive, replaced);
        return leftOut;
    } catch (...) {
        removeIfPresent(staged);
        throw;
    }
}

/**
 * Removes the staging folder of a finished export, with the result it
 * replaced, on a worker, and syncs the folder that held it before the export
 * is reported done: a power cut must not bring a hidden folder back into the
 * user's folder. The result is in place whatever happens here: a folder that
 * cannot be removed is logged and left, marked, to the next library load.
 */
QCoro::Task<> removeStaging(QString staging, const LoggingService &logging, QString bundleURL)
{
    try {
        co_await BackgroundWork::run(&StagingFolder::remove, staging);
    } catch (const std::exception &error) {
        logging.log(QStringLiteral("Could not remove ") + staging + QStringLiteral(": ") + QString::fromUtf8(error.what()), logCategory, bundleURL);
    }
}

} // namespace

VMExportService::VMExportService(const LoggingService &logging, VMStore &store, QObject *parent)
    : QObject(parent)
    , m_logging(logging)
    , m_store(store)
{
}

void VMExportService::setExportProgress(const VMExportProgress &progress)
{
    m_exportProgress = progress;
    Q_EMIT exportProgressChanged();
}

QCoro::Task<QString> VMExportService::exportVM(VMBundle bundle, QString destinationDir, VMExportFormat format,
                                               VMExportConfiguration configuration, LeftOutItems *leftOut, ResultCheck check)
{
    if (bundle.metadata.runtimeState != VMRuntimeState::stopped)
        throw VirtualMachineError::invalidOperation(QStringLiteral("Stop the VM before exporting."));
    setExportProgress(VMExportProgress::preparing());
    const QString name = configuration.resolvedName(bundle.metadata.name);
    if (format == VMExportFormat::compressedArchive)
        co_return co_await exportAsArchive(std::move(bundle), std::move(destinationDir), name, std::move(configuration), leftOut, std::move(check));
    co_return co_await exportAsBundle(std::move(bundle), std::move(destinationDir), name, std::move(configuration), leftOut, std::move(check));
}

QCoro::Task<QString> VMExportService::exportAsBundle(VMBundle bundle, QString destinationDir, QString name,
                                                     VMExportConfiguration configuration, LeftOutItems *leftOut, ResultCheck check)
{
    const QString result = resultLocation(destinationDir, name, bundleExtension);
    const QStringList protectedBundles = refuseUnsafeExport(bundle, destinationDir, name, result);
    const QString source = bundle.bundleURL;
    const ExportExclusions exclusions(configuration);
    const LoggingService &logging = m_logging;
    const RecentDestinations &destinations = m_store.recentDestinations();
    const QPointer<VMExportService> self(this);
    const QPointer<VMStore> store(&m_store);

    setExportProgress(VMExportProgress::copying(0.0));
    if (check)
        co_await check(result);
    co_await BackgroundWork::run(&refuseUnsafeDestination, source, destinationDir, result, protectedBundles);
    refuseUnreadableGuestContent(co_await BackgroundWork::runFor(source, &GuestWrittenContent::unreadableItem, source));
    // Every step that touches the disk runs on a worker; so does the removal of what a failed one left.
    co_await BackgroundWork::run(&RecentDestinations::remember, &destinations, QFileInfo(result).path());
    CopyFailureText::Places places{bundle.metadata.name, source, {}};
    QString staging;
    std::exception_ptr failure;
    try {
        staging = co_await BackgroundWork::run(&StagingFolder::create, QFileInfo(result).path(), QFileInfo(result).fileName());
        places.aliases = {{stagedPath(staging, stagedResultName), source}, {stagedPath(staging, replacedResultName), result}};
        const LeftOutItems passedOver
            = co_await BackgroundWork::runFor(source, &copyBundle, exportedVM(bundle), stagedPath(staging, stagedResultName));
        if (leftOut)
            *leftOut = passedOver;
        if (self)
            self->setExportProgress(VMExportProgress::copying(0.7));
        co_await BackgroundWork::run(&trimAndPlaceBundleCopy, exclusions, stagedPath(staging, stagedResultName), stagedPath(staging, replacedResultName),
                                     result);
        co_await removeStaging(staging, logging, source);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!staging.isEmpty())
            co_await BackgroundWork::run(&StagingMarker::removeMarkedFolderQuietly, staging);
        // The export met another VM's folder: the list shows each VM where its folder is once reloaded.
        if (SourceFolderChanged::isOne(failure) && store)
            co_await store->reload();
        try {
            std::rethrow_exception(failure);
        } catch (const PlatformError &error) {
            throw CopyFailureText::reworded(error, places);
        }
    }
    if (self) {
        self->setExportProgress(VMExportProgress::copying(1.0));
        self->setExportProgress(VMExportProgress::completed(result));
    }
    logging.log(QStringLiteral("Exported ") + bundle.metadata.name + QStringLiteral(" as bundle to ") + result, logCategory, bundle);
    co_return result;
}

QCoro::Task<QString> VMExportService::exportAsArchive(VMBundle bundle, QString destinationDir, QString name,
                                                      VMExportConfiguration configuration, LeftOutItems *leftOut, ResultCheck check)
{
    const QString archive = resultLocation(destinationDir, name, archiveExtension);
    const QStringList protectedBundles = refuseUnsafeExport(bundle, destinationDir, name, archive);
    const QString source = bundle.bundleURL;
    const QString topEntry = name + bundleExtension;
    const ExportExclusions exclusions(configuration);
    const LoggingService &logging = m_logging;
    const RecentDestinations &destinations = m_store.recentDestinations();
    const QPointer<VMExportService> self(this);
    const QPointer<VMStore> store(&m_store);

    // Nothing is staged: the trimmed bundle is streamed straight into the archive.
    setExportProgress(VMExportProgress::copying(0.0));
    setExportProgress(VMExportProgress::copying(0.5));
    setExportProgress(VMExportProgress::compressing(0.0));
    if (check)
        co_await check(archive);
    co_await BackgroundWork::run(&refuseUnsafeDestination, source, destinationDir, archive, protectedBundles);
    refuseUnreadableGuestContent(co_await BackgroundWork::runFor(source, &GuestWrittenContent::unreadableItem, source));
    // Every step that touches the disk runs on a worker; so does the removal of what a failed one left.
    co_await BackgroundWork::run(&RecentDestinations::remember, &destinations, QFileInfo(archive).path());
    const auto progress = std::make_shared<ArchiveProgress>();
    // The worker only counts; the fraction is published from here, a few times a second.
    QTimer poll;
    poll.setInterval(std::chrono::milliseconds(250));
    connect(&poll, &QTimer::timeout, this, [this, progress] {
        if (const std::optional<double> fraction = progress->fraction())
            setExportProgress(VMExportProgress::compressing(*fraction));
    });
    std::optional<QString> compressionFailure;
    std::optional<QString> refusal;
    CopyFailureText::Places places{bundle.metadata.name, source, {}};
    QString staging;
    std::exception_ptr failure;
    try {
        staging = co_await BackgroundWork::run(&StagingFolder::create, QFileInfo(archive).path(), QFileInfo(archive).fileName());
        places.aliases = {{stagedPath(staging, stagedResultName), archive}, {stagedPath(staging, replacedResultName), archive}};
        poll.start();
        const LeftOutItems passedOver = co_await BackgroundWork::runFor(source, &writeArchive, exclusions, exportedVM(bundle), topEntry,
            stagedPath(staging, stagedResultName), stagedPath(staging, replacedResultName), archive, progress);
        if (leftOut)
            *leftOut = passedOver;
        poll.stop();
        co_await removeStaging(staging, logging, source);
    } catch (...) {
        failure = std::current_exception();
    }
    poll.stop();
    if (failure) {
        if (!staging.isEmpty())
            co_await BackgroundWork::run(&StagingMarker::removeMarkedFolderQuietly, staging);
        // The export met another VM's folder: the list shows each VM where its folder is once reloaded.
        if (SourceFolderChanged::isOne(failure) && store)
            co_await store->reload();
        try {
            std::rethrow_exception(failure);
        } catch (const ZipArchiveWriter::CompressionError &error) {
            compressionFailure = QString::fromUtf8(error.what());
        } catch (const ZipEntryLimits::Refusal &error) {
            refusal = archiveRefusal(error, bundle.metadata.name);
        } catch (const PlatformError &error) {
            throw CopyFailureText::reworded(error, places);
        }
    }
    poll.stop();
    if (refusal) {
        if (self)
            self->setExportProgress(VMExportProgress::failed(*refusal));
        throw VirtualMachineError::invalidOperation(*refusal);
    }
    if (compressionFailure) {
        if (self)
            self->setExportProgress(VMExportProgress::failed(QStringLiteral("Compression failed: ") + *compressionFailure));
        throw VirtualMachineError(VirtualMachineError::Case::backupFailed, QStringLiteral("Archive compression failed."));
    }
    if (self) {
        self->setExportProgress(VMExportProgress::compressing(1.0));
        self->setExportProgress(VMExportProgress::completed(archive));
    }
    logging.log(QStringLiteral("Exported ") + bundle.metadata.name + QStringLiteral(" as archive to ") + archive, logCategory, bundle);
    co_return archive;
}

QStringList VMExportService::refuseUnsafeExport(const VMBundle &bundle, const QString &destinationDir, const QString &name,
                                               const QString &result) const
{
    if (name.contains(QLatin1Char('/')))
        throw VirtualMachineError::invalidOperation(QStringLiteral("An export name cannot contain \"/\"."));
    if (isSameOrInside(QDir::cleanPath(destinationDir), QDir::cleanPath(bundle.bundleURL)))
        throw VirtualMachineError::invalidOperation(insideOwnBundle);
    QStringList protectedBundles{bundle.bundleURL};
    for (const VMBundle &entry : m_store.bundles())
        protectedBundles.append(entry.bundleURL);
    for (const QString &protectedBundle : std::as_const(protectedBundles)) {
        if (QDir::cleanPath(result) == QDir::cleanPath(protectedBundle))
            throw VirtualMachineError::invalidOperation(replacesALibraryVM(result));
    }
    return protectedBundles;
}
