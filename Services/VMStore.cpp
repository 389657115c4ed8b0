// SPDX-License-Identifier: MIT
#include "VMStore.h"

#include "AbandonedMirrors.h"
#include "AppDirectories.h"
#include "BackgroundWork.h"
#include "BundleDeletion.h"
#include "BundleFolderNaming.h"
#include "BundleQuarantine.h"
#include "BundleSkeleton.h"
#include "DiskSync.h"
#include "DisplayFormatters.h"
#include "FileMeasurements.h"
#include "FileOperations.h"
#include "FileViewer.h"
#include "FreeName.h"
#include "HostInstallAdvice.h"
#include "InterruptedCreation.h"
#include "JSONCoding.h"
#include "LeftoverSweeper.h"
#include "LoggingService.h"
#include "OwnTemporaryFiles.h"
#include "PlatformError.h"
#include "ProductStemFolder.h"
#include "QueuedChangeRebase.h"
#include "SecurityScope.h"
#include "SignalEmission.h"
#include "StagingMarker.h"
#include "VirtualMachineError.h"
#include "WorkerPool.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <utility>

using BundleSkeleton::lastPathComponent;
using BundleSkeleton::standardizedFileURL;

namespace {

/// A name as one word of a shell command: single quotes, each quote inside closed, escaped and opened again.
QString shellWord(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

/**
 * How to unpack an exported archive without filling the disk: the disk image in it is sparse (a 64 GB image may hold
 * a few GB), and most zip tools write every zero of it. bsdtar's -S leaves the zeros as holes.
 */
QString archiveImportAdvice(const QString &fileName)
{
    return QStringLiteral("\u201c%1\u201d is a compressed archive of a VM. Extract it with \u201cbsdtar -xSf %2\u201d (%3), which keeps its disk "
                          "image sparse, then import the .vm bundle it holds. Other tools such as unzip write the disk image out in full, "
                          "which can fill the disk.")
        .arg(fileName, shellWord(fileName), HostInstallAdvice::installCommand({HostInstallAdvice::archiveToolsPackage.toString()}));
}

QString defaultRootURL()
{
    try {
        // Only the place: the load makes it on a worker, since its disk may not answer.
        return AppDirectories::libraryRootPath();
    } catch (const std::exception &) {
        return QDir::tempPath() + QStringLiteral("/DuvuzodOvevav");
    }
}

QString defaultRegistryURL()
{
    try {
        return AppDirectories::applicationSupportRoot() + QLatin1Char('/') + OwnTemporaryFiles::trackedBundlesFileName.toString();
    } catch (const std::exception &) {
        return QDir::tempPath() + QLatin1Char('/') + OwnTemporaryFiles::trackedBundlesFileName.toString();
    }
}

std::atomic<std::chrono::milliseconds> folderAnswerLimit{std::chrono::seconds(3)};

/// The first look at the library's folder: made where missing. The failure, if any, is left to the load that follows.
void lookAtRoot(const QString &root)
{
    try {
        FileOperations::createFolders(root);
    } catch (...) {
    }
}

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

QString describeFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return describe(error);
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

} // namespace

VMStore::VMStore(Services services, std::optional<QString> rootURL, QObject *parent)
    : QObject(parent)
    , m_logging(services.logging)
    , m_access(services.access)
    , m_fileViewer(services.fileViewer)
    , m_tracked(rootURL ? standardizedFileURL(*rootURL) : defaultRootURL(), defaultRegistryURL(), services.bookmarks, services.access, services.logging)
    , m_destinations(QFileInfo(m_tracked.registryURL()).path() + QLatin1Char('/') + OwnTemporaryFiles::recentDestinationsFileName.toString(), services.logging)
    , m_mirror(services.logging)
    , m_writer(m_mirror, m_tracked, services.logging)
    , m_loader(m_mirror, services.logging)
    , m_startedAt(QDateTime::currentDateTimeUtc())
{
}

std::optional<VMBundle> VMStore::bundle(const QUuid &id) const
{
    const auto found = std::find_if(m_bundles.cbegin(), m_bundles.cend(), [&](const VMBundle &entry) { return entry.id() == id; });
    if (found == m_bundles.cend())
        return std::nullopt;
    // A write asked for after the listed bundle's change holds what the VM will be.
    if (const auto pending = m_pendingChanges.constFind(id);
        pending != m_pendingChanges.cend() && !pending->isEmpty() && pending->constLast().asked > m_lastPublishedChange.value(id))
        return pending->constLast().expected;
    return *found;
}

void VMStore::showInFileManager(const QUuid &id, FileViewer::FailureHandler failed) const
{
    if (const auto found = bundle(id))
        m_fileViewer.revealItem(found->bundleURL, std::move(failed));
}

VMBundle VMStore::refreshedForSave(const VMBundle &bundle)
{
    // A longer list would be written but never loaded again, which would hide the VM from the library.
    if (bundle.sharedFolders.size() > maximumSharedFolderCount)
        throw VirtualMachineError::invalidOperation(QStringLiteral("A VM can have at most %1 shared folders.").arg(maximumSharedFolderCount));
    VMBundle copy = bundle;
    VMMetadata &metadata = copy.metadata;
    metadata.bundleName = lastPathComponent(copy.bundleURL);
    metadata.sharedFolderCount = copy.sharedFolders.size();
    metadata.firstBootEnabled = copy.firstBootConfig && copy.firstBootConfig->enabled;
    metadata.hasSavedState = metadata.savedState.has_value();
    // Whole seconds, as the file keeps them, so the published copy equals what a reload reads back.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    metadata.updatedAt = now.addMSecs(-now.time().msec());
    metadata.normalize();
    return copy;
}

void VMStore::refuseDeletedBundle(const VMBundle &bundle) const
{
    // Writing would bring back a skeleton of a bundle that was deleted.
    if (m_deletedIDs.contains(bundle.id()))
        throw ConfirmedBundleFolder::vanished(occupantOf(bundle).name, bundle.bundleURL);
}

ConfirmedBundleFolder::Occupant VMStore::occupantOf(const VMBundle &bundle) const
{
    // A refusal names the VM as it is, not as the change would have made it.
    if (const std::optional<VMBundle> listed = listedBundle(bundle.id()))
        return {bundle.id(), listed->metadata.name, false};
    return {bundle.id(), bundle.metadata.name, true};
}

bool VMStore::isFolderChange(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const BundleFolderChanged &) {
        return true;
    } catch (...) {
        return false;
    }
}

QCoro::Task<> VMStore::reloadAfterFolderChange(std::exception_ptr failure)
{
    if (!isFolderChange(failure))
        co_return;
    log(QStringLiteral("Reloading the library: ") + describeFailure(failure));
    co_await reload();
}

void VMStore::updateBundle(const VMBundle &bundle)
{
    updateBundleHeldBy(bundle, occupantOf(bundle));
}

void VMStore::updateBundleHeldBy(const VMBundle &bundle, const Occupant &occupant)
{
    // A write queued earlier must not land over this one.
    m_writes.waitFor(bundle.bundleURL);
    refuseDeletedBundle(bundle);
    const VMBundle refreshed = refreshedForSave(bundle);
    try {
        if (!isOutsideLibraryRoot(refreshed.bundleURL)) {
            const SecurityScope scope(m_access, refreshed.bundleURL);
            m_writer.writeBundle(refreshed, occupant);
        } else {
            m_tracked.withTrackedSecurityScope(refreshed.bundleURL, [&] { m_writer.writeBundle(refreshed, occupant); });
        }
    } catch (const BundleFolderChanged &) {
        // The folder is another VM's now: nothing of it is this VM's to show, and a reload lists each VM where it is.
        static_cast<void>(reload());
        throw;
    } catch (...) {
        // The write may have stopped half-way: the list shows what it left, as the next launch will.
        if (listedBundle(refreshed.id())) {
            if (std::optional<VMBundle> onDisk = readBack(refreshed.bundleURL, &m_logging))
                showWhatTheDiskHolds(std::move(*onDisk), ++m_changeCount);
        }
        throw;
    }
    publishSaved(refreshed);
}

QCoro::Task<VMBundle> VMStore::updateBundleAsync(VMBundle changed, BundleWriteQueue::Write before)
{
    co_return co_await updateBundleScopedAtAsync(std::move(changed), std::nullopt, std::move(before));
}

QCoro::Task<VMBundle> VMStore::updateBundleScopedAtAsync(VMBundle changed, std::optional<QString> scopedLocation, BundleWriteQueue::Write before,
                                                         std::optional<Occupant> occupant)
{
    // Whether the folder is still there, and still the VM's, is seen by the write, on the worker.
    refuseDeletedBundle(changed);
    VMBundle refreshed = refreshedForSave(changed);
    const BundleWriter *writer = &m_writer;
    BundleWrite write = [writer, before = std::move(before), occupant = occupant.value_or(occupantOf(changed))](const VMBundle &bundle) {
        if (before) {
            // What runs first is confirmed as the write itself is, so that it too never reaches another VM's folder.
            static_cast<void>(ConfirmedBundleFolder::open(bundle.bundleURL, occupant));
            before();
        }
        writer->writeBundle(bundle, occupant);
    };
    co_return co_await saveOnWorker(std::move(refreshed), std::move(write), std::move(scopedLocation));
}

QCoro::Task<VMBundle> VMStore::updateMetadataAsync(VMBundle changed)
{
    refuseDeletedBundle(changed);
    VMBundle refreshed = refreshedForSave(changed);
    BundleWrite write = [occupant = occupantOf(changed)](const VMBundle &bundle) { BundleWriter::writeMetadataFiles(bundle, occupant); };
    co_return co_await saveOnWorker(std::move(refreshed), std::move(write));
}

QCoro::Task<VMBundle> VMStore::saveOnWorker(VMBundle refreshed, BundleWrite write, std::optional<QString> scopedLocation)
{
    const QPointer<VMStore> self(this);
    // Held on this thread for as long as the worker writes.
    const std::unique_ptr<SecurityScope> scope
        = scopedLocation ? std::make_unique<SecurityScope>(m_access, *scopedLocation) : bundleScope(refreshed.bundleURL);
    const quint64 asked = ++m_changeCount;
    const QUuid id = refreshed.id();
    // The caller made its change from bundle(): the newest change still queued, else the listed bundle.
    PendingChange change{asked, 0, listedBundle(id), refreshed, refreshed};
    QList<PendingChange> &queue = m_pendingChanges[id];
    if (!queue.isEmpty() && queue.constLast().asked > m_lastPublishedChange.value(id)) {
        change.madeFrom = queue.constLast().asked;
        change.base = queue.constLast().expected;
    }
    queue.append(change);

    // What the disk holds once the write has ended, told by the worker.
    const auto stored = std::make_shared<std::optional<VMBundle>>();
    const std::shared_ptr<ChangeOutcomes> outcomes = m_outcomes;
    const LoggingService *const logging = &m_logging;
    BundleWriteQueue::Write job = [write = std::move(write), change, outcomes, stored, logging] {
        VMBundle effective = change.changed;
        std::optional<VMBundle> before = change.base;
        if (change.madeFrom != 0) {
            const QMutexLocker lock(&outcomes->lock);
            // The change it was made from failed, or was itself moved: this one starts from what that one left.
            if (const auto left = outcomes->differing.constFind(change.madeFrom); left != outcomes->differing.cend()) {
                effective = QueuedChangeRebase::rebased(change.changed, *change.base, *left);
                before = *left;
            }
        }
        try {
            write(effective);
        } catch (const BundleFolderChanged &) {
            // The folder holds another VM: nothing read there is this VM's. The changes queued behind start from what this one was made from.
            if (before) {
                const QMutexLocker lock(&outcomes->lock);
                outcomes->differing.insert(change.asked, *before);
            }
            throw;
        } catch (...) {
            std::optional<VMBundle> onDisk = readBack(effective.bundleURL, logging);
            if (!onDisk)
                onDisk = before;
            if (onDisk) {
                // A load tells nothing of the run state; it stays as the change found it.
                onDisk->metadata.runtimeState = (before ? *before : effective).metadata.runtimeState;
                const QMutexLocker lock(&outcomes->lock);
                outcomes->differing.insert(change.asked, *onDisk);
            }
            *stored = std::move(onDisk);
            throw;
        }
        if (effective != change.changed) {
            const QMutexLocker lock(&outcomes->lock);
            outcomes->differing.insert(change.asked, effective);
        }
        *stored = std::move(effective);
    };

    std::exception_ptr failure;
    try {
        co_await m_writes.run(refreshed.bundleURL, std::move(job));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return stored->value_or(refreshed);
    }
    if (failure) {
        if (*stored)
            showWhatTheDiskHolds(**stored, asked);
        // Before the change leaves the queue: the changes made from it start from what it left.
        expectQueuedChanges(id);
        retireQueuedChange(id, asked);
        co_await reloadAfterFolderChange(failure);
        std::rethrow_exception(failure);
    }
    retireQueuedChange(id, asked);
    const VMBundle written = stored->value_or(refreshed);
    // A change asked for later and published already (a save made here meanwhile, a deletion) is newer than this one.
    if (m_lastPublishedChange.value(id) < asked)
        publishSaved(written, asked);
    co_return bundle(id).value_or(written);
}

std::optional<VMBundle> VMStore::readBack(const QString &url, const LoggingService *logging)
{
    try {
        const ProtectionMirror mirror(*logging);
        // Nothing is repaired here, and a stored run state is not reported: the load is only looked at.
        const BundleLoader loader(mirror, *logging, [](const BundleLoader::RuntimeStateReset &) {});
        return loader.loadBundle(url, false);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void VMStore::showWhatTheDiskHolds(VMBundle onDisk, quint64 asked)
{
    const std::optional<VMBundle> listed = listedBundle(onDisk.id());
    if (!listed || m_lastPublishedChange.value(onDisk.id()) >= asked)
        return;
    onDisk.metadata.runtimeState = listed->metadata.runtimeState;
    onDisk = withLiveRuntimeState(std::move(onDisk));
    if (onDisk != *listed)
        publishSaved(onDisk, asked);
}

void VMStore::expectQueuedChanges(const QUuid &id)
{
    const auto queue = m_pendingChanges.find(id);
    if (queue == m_pendingChanges.end())
        return;
    QHash<quint64, VMBundle> left;
    {
        const QMutexLocker lock(&m_outcomes->lock);
        left = m_outcomes->differing;
    }
    // In the order asked for, as the worker writes them; a change that has not run yet is expected to succeed.
    for (PendingChange &change : *queue) {
        if (const auto known = left.constFind(change.asked); known != left.cend()) {
            change.expected = *known;
        } else if (const auto from = left.constFind(change.madeFrom); change.madeFrom != 0 && from != left.cend()) {
            change.expected = QueuedChangeRebase::rebased(change.changed, *change.base, *from);
            left.insert(change.asked, change.expected);
        }
    }
}

void VMStore::retireQueuedChange(const QUuid &id, quint64 asked)
{
    QList<quint64> &retired = m_retiredChanges[id];
    retired.append(asked);
    if (const auto queue = m_pendingChanges.find(id); queue != m_pendingChanges.end()) {
        queue->removeIf([asked](const PendingChange &change) { return change.asked == asked; });
        if (!queue->isEmpty())
            return;
        m_pendingChanges.erase(queue);
    }
    // No change of the VM is queued any more: none will look for what these left.
    {
        const QMutexLocker lock(&m_outcomes->lock);
        for (const quint64 number : std::as_const(retired))
            m_outcomes->differing.remove(number);
    }
    m_retiredChanges.remove(id);
}

QCoro::Task<> VMStore::writeInOrder(const VMBundle &bundle, BundleWriteQueue::Write write)
{
    co_await writeInFolder(bundle, [write = std::move(write)](const ConfirmedBundleFolder &) { write(); });
}

QCoro::Task<> VMStore::writeInFolder(const VMBundle &bundle, FolderWrite write)
{
    const QPointer<VMStore> self(this);
    const QString url = bundle.bundleURL;
    // Held on this thread for as long as the worker writes.
    const std::unique_ptr<SecurityScope> scope = bundleScope(url);
    BundleWriteQueue::Write confirmed = [url, occupant = occupantOf(bundle), write = std::move(write)] {
        try {
            write(ConfirmedBundleFolder::open(url, occupant));
        } catch (const PlatformError &) {
            std::rethrow_exception(BundleFolderChanged::explained(std::current_exception(), occupant.name, url));
        }
    };
    std::exception_ptr failure;
    try {
        co_await m_writes.run(url, std::move(confirmed));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        co_await reloadAfterFolderChange(failure);
    if (failure)
        std::rethrow_exception(failure);
}

void VMStore::updateMetadata(const VMBundle &bundle)
{
    m_writes.waitFor(bundle.bundleURL);
    refuseDeletedBundle(bundle);
    const VMBundle refreshed = refreshedForSave(bundle);
    try {
        const SecurityScope scope(m_access, refreshed.bundleURL);
        BundleWriter::writeMetadataFiles(refreshed, occupantOf(bundle));
    } catch (const BundleFolderChanged &) {
        static_cast<void>(reload());
        throw;
    }
    publishSaved(refreshed);
}

QCoro::Task<> VMStore::reload()
{
    const QPointer<VMStore> self(this);
    // A deletion asked for earlier sets its folder aside first: read meanwhile, the folder would be found half gone and
    // brought back from its protection mirror, and the VM would come back with it.
    const WorkUnderWay::Piece reading = m_reloadsUnderWay.begin();
    if (const QList<QFuture<void>> deletions = m_deletionsUnderWay.underWay(); !deletions.isEmpty()) {
        co_await WorkUnderWay::allEnded(deletions);
        if (!self)
            co_return;
    }
    // The worker may read a bundle before a save, deletion or registration made here while it runs.
    const LibraryChangeJournal::Mark since = m_changesDuringReload.begin();
    bool journalEnded = false;
    const auto endJournal = [&] {
        if (!std::exchange(journalEnded, true))
            m_changesDuringReload.end();
    };
    try {
        // A folder whose disk went away holds every call to it for as long as it likes: the library then says so and
        // lists what other disks hold, and fills in once the folder answers.
        QFutureWatcher<void> look;
        SignalEmission lookAnswered(&look, &QFutureWatcherBase::finished, libraryFolderAnswerLimit());
        const QFuture<void> looking = QtConcurrent::run(WorkerPool::instance(), &lookAtRoot, m_tracked.rootURL());
        look.setFuture(looking);
        if (!co_await lookAnswered) {
            if (!self)
                co_return;
            Q_EMIT libraryFolderNotAnswering(rootURL());
            DetachedLoad outside = co_await BackgroundWork::run(&VMStore::loadTrackedOutsideRootDetached, m_tracked, &m_logging);
            if (!self)
                co_return;
            QList<VMBundle> listed = std::move(outside.bundles);
            for (VMBundle &bundle : listed)
                bundle = withLiveRuntimeState(std::move(bundle));
            publish(m_changesDuringReload.appliedSince(since, std::move(listed)));
            co_await looking;
            if (!self)
                co_return;
            Q_EMIT libraryFolderAnswered();
        }
        // Listing the library and reading and decoding every bundle take long for a large or hostile library, and even a
        // look at the root waits on a slow disk: all of it runs on a worker, and only the list it yields is published here.
        DetachedLoad detached
            = co_await BackgroundWork::run(&VMStore::loadLibraryDetached, m_tracked, m_destinations, &m_logging, m_startedAt, m_writtenHere);
        if (!self)
            co_return;
        logLeftOverRuntimeStates(detached.resets, m_changesDuringReload.changedSince(since));
        QList<VMBundle> loaded = std::move(detached.bundles);
        for (VMBundle &bundle : loaded)
            bundle = withLiveRuntimeState(std::move(bundle));
        loaded = m_changesDuringReload.appliedSince(since, std::move(loaded));
        endJournal();
        std::stable_sort(loaded.begin(), loaded.end(),
                         [](const VMBundle &left, const VMBundle &right) { return left.metadata.createdAt > right.metadata.createdAt; });
        const qsizetype count = loaded.size();
        publish(std::move(loaded));
        log(QStringLiteral("Loaded %1 VM bundle(s) from %2").arg(count).arg(rootURL()));
        // Claimed here, against the list just published; the removal of a whole disk image's last link runs on a worker.
        const QList<QString> claimed = co_await claimAbandonedMirrorsInOrder(std::move(detached.abandonedMirrors));
        if (self && !claimed.isEmpty())
            co_await BackgroundWork::run(&AbandonedMirrors::remove, claimed, &m_logging);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        endJournal();
        publish({});
        log(describe(error));
        Q_EMIT reloadFailed(describe(error));
    }
}

QList<VMBundle> VMStore::loadLibraryBundles() const
{
    QList<QString> abandonedMirrors;
    QList<VMBundle> loaded = loadCandidates(libraryCandidateURLs(), sweptPlaces(), BundleLoader(m_mirror, m_logging, runningIDs()), m_mirror,
                                            LeftoverSweeper(m_logging, m_startedAt), m_writtenHere, m_logging, abandonedMirrors);
    AbandonedMirrors::remove(claimAbandonedMirrors(abandonedMirrors), &m_logging);
    return loaded;
}

VMStore::SweptPlaces VMStore::sweptPlaces(const TrackedBundles &tracked, const RecentDestinations &destinations)
{
    SweptPlaces places{tracked.rootURL(), QFileInfo(tracked.registryURL()).path(), destinations.folders(), {}, productStemFolder()};
    for (const TrackedVMBundleReference &reference : tracked.readTrackedRegistry())
        places.trackedPaths.insert(standardizedFileURL(reference.lastKnownPath));
    return places;
}

QList<QString> VMStore::claimAbandonedMirrors(const QList<QString> &mirrors) const
{
    if (mirrors.isEmpty())
        return {};
    const std::optional<QSet<QString>> listed = mirrorKeepers();
    if (!listed)
        return {};
    QList<QString> claimed;
    for (const QString &mirror : mirrors) {
        if (std::optional<QString> taken = AbandonedMirrors::claim(mirror, *listed, m_logging))
            claimed.append(std::move(*taken));
    }
    return claimed;
}

std::optional<QSet<QString>> VMStore::mirrorKeepers() const
{
    std::optional<QSet<QString>> listed = trackedKeepers(m_tracked, &m_logging);
    if (!listed)
        return std::nullopt;
    for (const VMBundle &bundle : m_bundles)
        listed->insert(standardizedFileURL(bundle.bundleURL));
    return listed;
}

std::optional<QSet<QString>> VMStore::trackedKeepers(const TrackedBundles &tracked, const LoggingService *logging)
{
    try {
        QSet<QString> paths;
        for (const TrackedVMBundleReference &reference : tracked.readTrackedRegistry())
            paths.insert(standardizedFileURL(reference.lastKnownPath));
        return trackedMirrorKeepers(paths);
    } catch (const std::exception &error) {
        logging->log(QStringLiteral("Kept the protection mirrors of bundles that are gone: the tracked bundles could not be read: ") + describe(error),
                     QStringLiteral("Store"));
        return std::nullopt;
    }
}

QCoro::Task<QList<QString>> VMStore::claimAbandonedMirrorsInOrder(QList<QString> mirrors)
{
    if (mirrors.isEmpty())
        co_return QList<QString>();
    const QPointer<VMStore> self(this);
    // The registry and the tracked folders are read on a worker; the list published here is added after it.
    std::optional<QSet<QString>> listed = co_await BackgroundWork::run(&VMStore::trackedKeepers, m_tracked, &m_logging);
    if (!self || !listed)
        co_return QList<QString>();
    for (const VMBundle &bundle : std::as_const(m_bundles))
        listed->insert(standardizedFileURL(bundle.bundleURL));
    const LoggingService *const logging = &m_logging;
    QList<QString> claimed;
    for (const QString &mirror : std::as_const(mirrors)) {
        // In the queue of the bundle at the mirror's place: a save of a bundle there asked for meanwhile writes its
        // fresh mirror after this rename, and none asked for before loses its mirror to it.
        const QString bundleURL = QFileInfo(QFileInfo(mirror).path()).path() + QLatin1Char('/') + QFileInfo(mirror).fileName();
        auto taken = std::make_shared<std::optional<QString>>();
        try {
            co_await m_writes.run(bundleURL, [taken, mirror, listed = *listed, logging] { *taken = AbandonedMirrors::claim(mirror, listed, *logging); });
        } catch (const std::exception &) {
            // claim() logs and throws nothing; the next load tries again.
        }
        if (!self)
            co_return claimed;
        if (*taken)
            claimed.append(std::move(**taken));
    }
    co_return claimed;
}

QSet<QString> VMStore::trackedMirrorKeepers(const QSet<QString> &trackedPaths)
{
    QSet<QString> keepers;
    for (const QString &path : trackedPaths) {
        if (!AbandonedMirrors::isDeletedByHand(path))
            keepers.insert(path);
    }
    return keepers;
}

QList<QString> VMStore::libraryCandidateURLs(const TrackedBundles &tracked)
{
    return libraryRootBundleURLs(tracked.rootURL()) + tracked.trackedBundleURLs();
}

VMStore::DetachedLoad VMStore::loadTrackedOutsideRootDetached(const TrackedBundles &tracked, const LoggingService *logging)
{
    const QString root = standardizedFileURL(tracked.rootURL()) + QLatin1Char('/');
    const ProtectionMirror mirror(*logging);
    DetachedLoad load;
    const BundleLoader loader(mirror, *logging, [&load](const BundleLoader::RuntimeStateReset &reset) { load.resets.append(reset); });
    for (const QString &candidate : tracked.trackedBundleURLs()) {
        const QString location = standardizedFileURL(candidate);
        if (location.startsWith(root))
            continue;
        try {
            load.bundles.append(loader.loadBundle(location, false));
        } catch (const std::exception &) {
            // The whole load that follows once the library's folder answers says why.
        }
    }
    return load;
}

std::chrono::milliseconds VMStore::libraryFolderAnswerLimit()
{
    return folderAnswerLimit.load();
}

void VMStore::setLibraryFolderAnswerLimit(std::chrono::milliseconds limit)
{
    folderAnswerLimit = limit;
}

VMStore::DetachedLoad VMStore::loadLibraryDetached(const TrackedBundles &tracked, const RecentDestinations &destinations, const LoggingService *logging,
                                                   const QDateTime &startedAt, const QSet<QUuid> &writtenHere)
{
    FileOperations::createFolders(tracked.rootURL());
    return loadDetached(libraryCandidateURLs(tracked), sweptPlaces(tracked, destinations), logging, startedAt, writtenHere);
}

VMStore::DetachedLoad VMStore::loadDetached(const QList<QString> &candidates, const SweptPlaces &places, const LoggingService *logging,
                                            const QDateTime &startedAt, const QSet<QUuid> &writtenHere)
{
    const ProtectionMirror mirror(*logging);
    DetachedLoad load;
    const BundleLoader loader(mirror, *logging, [&load](const BundleLoader::RuntimeStateReset &reset) { load.resets.append(reset); });
    load.bundles
        = loadCandidates(candidates, places, loader, mirror, LeftoverSweeper(*logging, startedAt), writtenHere, *logging, load.abandonedMirrors);
    return load;
}

void VMStore::logLeftOverRuntimeStates(const QList<BundleLoader::RuntimeStateReset> &resets, const QSet<QUuid> &changedMeanwhile) const
{
    for (const BundleLoader::RuntimeStateReset &reset : resets) {
        if (changedMeanwhile.contains(reset.id))
            continue;
        if (!m_liveRuntimeStates || !m_liveRuntimeStates(reset.id))
            m_logging.log(reset.message(), QStringLiteral("Store"), reset.bundleURL);
    }
}

QSet<QUuid> VMStore::runningIDs() const
{
    QSet<QUuid> running;
    if (m_liveRuntimeStates) {
        for (const QUuid &id : m_listedIDs) {
            if (m_liveRuntimeStates(id))
                running.insert(id);
        }
    }
    return running;
}

QList<VMBundle> VMStore::loadCandidates(const QList<QString> &candidates, const SweptPlaces &places, const BundleLoader &loader,
                                        const ProtectionMirror &mirror, const LeftoverSweeper &sweeper, const QSet<QUuid> &writtenHere,
                                        const LoggingService &logging, QList<QString> &abandonedMirrors)
{
    const auto log = [&](const QString &message) { logging.log(message, QStringLiteral("Store")); };
    QSet<QString> seenPaths;
    // The root even when it holds no bundle: a clone cut short may have outlived its source.
    QSet<QString> sweptFolders{standardizedFileURL(places.root)};
    sweeper.sweepStagingFolders(places.root);
    sweeper.sweepApplicationFolder(places.registryFolder);
    sweeper.sweepApplicationFolder(places.listsFolder);
    sweeper.sweepEndedRuns();
    QHash<QUuid, qsizetype> acceptedIndex;
    QList<VMBundle> accepted;
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).suffix() != QStringLiteral("vm"))
            continue;
        const QString location = standardizedFileURL(candidate);
        if (seenPaths.contains(location))
            continue;
        seenPaths.insert(location);
        if (const QString folder = QFileInfo(location).path(); !sweptFolders.contains(folder)) {
            sweptFolders.insert(folder);
            sweeper.sweepStagingFolders(folder);
        }

        try {
            VMBundle loaded = loader.loadBundle(location, true);
            sweeper.sweepBundle(location);
            InterruptedCreation::settle(loaded, writtenHere, logging);
            protectInterruptedCopy(loaded, mirror, logging);
            const auto existing = acceptedIndex.constFind(loaded.id());
            if (existing == acceptedIndex.cend()) {
                acceptedIndex.insert(loaded.id(), accepted.size());
                accepted.append(std::move(loaded));
                continue;
            }
            VMBundle &kept = accepted[*existing];
            if (isOriginalOf(loaded, kept))
                std::swap(kept, loaded);
            log(QStringLiteral("Skipping duplicate VM identifier for %1 at %2").arg(loaded.metadata.name, loaded.bundleURL));
        } catch (const std::exception &error) {
            log(QStringLiteral("Skipping invalid bundle at %1: %2").arg(lastPathComponent(location), describe(error)));
        }
    }
    // Only now that every candidate is known: the mirror of a bundle listed anywhere stays, found or not, unless it
    // was tracked and deleted by hand, which the folder that held it shows: then that folder is looked at too.
    const QSet<QString> keepers = trackedMirrorKeepers(places.trackedPaths);
    const QSet<QString> listed = seenPaths + keepers;
    QSet<QString> mirrorFolders = sweptFolders;
    for (const QString &tracked : places.trackedPaths) {
        if (!keepers.contains(tracked))
            mirrorFolders.insert(QFileInfo(tracked).path());
    }
    for (const QString &folder : std::as_const(mirrorFolders)) {
        sweeper.sweepClaimedMirrors(folder);
        abandonedMirrors.append(AbandonedMirrors::find(folder, listed));
    }
    // Last, so that a copy put in place in a folder of the library is protected above before its marker goes.
    for (const QString &destination : places.destinations) {
        if (!sweptFolders.contains(standardizedFileURL(destination))) {
            sweptFolders.insert(standardizedFileURL(destination));
            sweeper.sweepDestination(destination);
        }
    }
    return accepted;
}

void VMStore::protectInterruptedCopy(const VMBundle &bundle, const ProtectionMirror &mirror, const LoggingService &logging)
{
    if (!StagingMarker::marksLeftover(bundle.bundleURL))
        return;
    try {
        mirror.refreshProtection(bundle);
        StagingMarker::remove(bundle.bundleURL);
        logging.log(QStringLiteral("Protected %1, put in place by work that was cut short").arg(bundle.metadata.name), QStringLiteral("Store"),
                    bundle);
    } catch (const std::exception &error) {
        logging.log(QStringLiteral("Could not protect %1, put in place by work that was cut short: %2").arg(bundle.metadata.name, describe(error)),
                    QStringLiteral("Store"), bundle);
    }
}

bool VMStore::isOriginalOf(const VMBundle &candidate, const VMBundle &other)
{
    // A copy made by hand or left by an interrupted clone carries the name of the folder it was copied from.
    const auto keepsItsName = [](const VMBundle &bundle) {
        try {
            const QByteArray stored = FileOperations::readFile(bundle.layout().metadataURL());
            return sharedJSONDecoder().decode<VMMetadata>(stored).bundleName == lastPathComponent(bundle.bundleURL);
        } catch (const std::exception &) {
            return false;
        }
    };
    const bool candidateKeeps = keepsItsName(candidate);
    if (candidateKeeps != keepsItsName(other))
        return candidateKeeps;
    const auto bornAt = [](const VMBundle &bundle) {
        try {
            return FileMeasurements::birthTime(bundle.bundleURL);
        } catch (const std::exception &) {
            return QDateTime();
        }
    };
    const QDateTime candidateBorn = bornAt(candidate);
    const QDateTime otherBorn = bornAt(other);
    return candidateBorn.isValid() && otherBorn.isValid() && candidateBorn < otherBorn;
}

QList<QString> VMStore::libraryRootBundleURLs(const QString &rootURL)
{
    FileOperations::createFolders(rootURL);
    QList<QString> urls;
    for (const QString &name : FileOperations::folderEntries(rootURL)) {
        if (!name.startsWith(QLatin1Char('.')))
            urls.append(rootURL + QLatin1Char('/') + name);
    }
    std::sort(urls.begin(), urls.end());
    return urls;
}

void VMStore::refuseUnregistrable(const QString &location)
{
    const QString suffix = QFileInfo(location).suffix();
    // An export as a compressed archive is the usual thing a user has at hand; it cannot be imported as it is.
    if (suffix.compare(QStringLiteral("vmarchive"), Qt::CaseInsensitive) == 0 && !FileOperations::isFolder(location))
        throw VirtualMachineError(VirtualMachineError::Case::libraryRegistrationFailed, archiveImportAdvice(QFileInfo(location).fileName()));
    if (suffix != QStringLiteral("vm"))
        throw VirtualMachineError(VirtualMachineError::Case::libraryRegistrationFailed, QStringLiteral("Choose a valid .vm bundle."));
}

std::optional<VMBundle> VMStore::clashingBundle(const VMBundle &loaded, const QString &location, IdentityClash clash) const
{
    const std::optional<VMBundle> existing = bundle(loaded.id());
    if (!existing || standardizedFileURL(existing->bundleURL) == location)
        return std::nullopt;
    if (clash == IdentityClash::refuse)
        throw VirtualMachineError(VirtualMachineError::Case::libraryRegistrationFailed,
                                  QStringLiteral("A VM named \"%1\" is already registered from %2.").arg(existing->metadata.name, existing->bundleURL));
    return existing;
}

QCoro::Task<VMBundle> VMStore::registerExistingBundleAsync(QString url, IdentityClash clash)
{
    const QString location = standardizedFileURL(url);
    const QPointer<VMStore> self(this);
    // The chosen item and, for a bundle outside the library, the registry that tracks it are looked at on a worker.
    const QString scopedLocation = co_await BackgroundWork::run(&registrationScope, &m_tracked, location);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    // Held on this thread for as long as the workers read and write.
    const SecurityScope scope(m_access, scopedLocation);
    // Registering again a bundle the list holds must not report the run state of a VM that runs as left over.
    const auto loader = std::make_shared<const BundleLoader>(m_mirror, m_logging, runningIDs());
    VMBundle loaded = co_await BackgroundWork::run(&loadForRegistration, loader, location);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    clashingBundle(loaded, location, clash);
    // Where the writes below hold access, known from the registry as it is once the bundle is tracked.
    const QString trackedLocation = co_await BackgroundWork::run(&trackForRegistration, &m_tracked, location);
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);

    // Looked at again: a VM of that identifier may have been registered meanwhile.
    if (const std::optional<VMBundle> existing = clashingBundle(loaded, location, clash)) {
        // Two entries with one identifier would act on each other's VM: the copy takes its own, as a clone does.
        const Occupant held{loaded.id(), loaded.metadata.name, false};
        loaded.metadata.name = freeNameFor(loaded, location);
        loaded.metadata.id = QUuid::createUuid();
        const VMBundle saved = co_await updateBundleScopedAtAsync(loaded, trackedLocation, {}, held);
        if (self)
            log(QStringLiteral("Registered existing VM bundle at %1 as a new VM: its identifier belongs to the VM at %2").arg(location, existing->bundleURL),
                location);
        co_return saved;
    }
    loaded = withLiveRuntimeState(std::move(loaded));
    if (const QString name = freeNameFor(loaded, location); name != loaded.metadata.name) {
        loaded.metadata.name = name;
        loaded = co_await updateBundleScopedAtAsync(loaded, trackedLocation);
    } else {
        publishSaved(loaded);
    }
    if (self)
        log(QStringLiteral("Registered existing VM bundle at ") + location, location);
    co_return loaded;
}

VMBundle VMStore::loadForRegistration(const std::shared_ptr<const BundleLoader> &loader, const QString &location)
{
    refuseUnregistrable(location);
    return loader->loadBundle(location, true);
}

QString VMStore::registrationScope(const TrackedBundles *tracked, const QString &location)
{
    refuseUnregistrable(location);
    return tracked->isOutsideLibraryRoot(location) ? tracked->scopedLocation(location) : location;
}

QString VMStore::trackForRegistration(const TrackedBundles *tracked, const QString &location)
{
    tracked->trackBundle(location);
    return tracked->isOutsideLibraryRoot(location) ? tracked->scopedLocation(location) : location;
}

VMBundle VMStore::registerExistingBundle(const QString &url, IdentityClash clash)
{
    const QString location = standardizedFileURL(url);
    refuseUnregistrable(location);

    // Registering again a bundle the list holds must not report the run state of a VM that runs as left over.
    const BundleLoader loader(m_mirror, m_logging, runningIDs());
    VMBundle loaded;
    if (!isOutsideLibraryRoot(location)) {
        const SecurityScope scope(m_access, location);
        loaded = loader.loadBundle(location, true);
    } else {
        loaded = m_tracked.withTrackedSecurityScope(location, [&] { return loader.loadBundle(location, true); });
    }

    if (const auto existing = bundle(loaded.id()); existing && standardizedFileURL(existing->bundleURL) != location) {
        if (clash == IdentityClash::refuse)
            throw VirtualMachineError(VirtualMachineError::Case::libraryRegistrationFailed,
                                      QStringLiteral("A VM named \"%1\" is already registered from %2.").arg(existing->metadata.name, existing->bundleURL));
        // Two entries with one identifier would act on each other's VM: the copy takes its own, as a clone does.
        const Occupant held{loaded.id(), loaded.metadata.name, false};
        loaded.metadata.name = freeNameFor(loaded, location);
        loaded.metadata.id = QUuid::createUuid();
        m_tracked.trackBundle(location);
        updateBundleHeldBy(loaded, held);
        log(QStringLiteral("Registered existing VM bundle at %1 as a new VM: its identifier belongs to the VM at %2").arg(location, existing->bundleURL),
            location);
        return bundle(loaded.id()).value_or(loaded);
    }

    m_tracked.trackBundle(location);
    loaded = withLiveRuntimeState(std::move(loaded));
    if (const QString name = freeNameFor(loaded, location); name != loaded.metadata.name) {
        loaded.metadata.name = name;
        updateBundle(loaded);
        loaded = bundle(loaded.id()).value_or(loaded);
    } else {
        publishSaved(loaded);
    }
    log(QStringLiteral("Registered existing VM bundle at ") + location, location);
    return loaded;
}

QString VMStore::freeNameFor(const VMBundle &bundle, const QString &location) const
{
    QSet<QString> names;
    for (const VMBundle &listed : m_bundles) {
        if (standardizedFileURL(listed.bundleURL) != location)
            names.insert(listed.metadata.name);
    }
    return FreeName::first(bundle.metadata.name, [&names](const QString &name) { return names.contains(name); });
}

QString VMStore::createBundleDirectory(const QString &destination, const QString &name) const
{
    const QString folder = standardizedFileURL(destination);
    // The library's own folder is made when missing. A folder the user chose is not: made again, it would take the VM
    // wherever its path leads now (onto the disk that holds the mount point of a disk unplugged).
    if (folder == standardizedFileURL(rootURL()))
        FileOperations::createFolders(folder);
    const QString bundleURL = BundleFolderNaming::availableBundleURL(folder, BundleFolderNaming::sanitizedBaseName(name));
    // Only the bundle's own folder is made inside the destination, which must be there.
    FileOperations::createFolder(bundleURL, 0777);
    try {
        DiskSync::syncParentFolder(bundleURL);
        BundleSkeleton::ensureStandardSubfolders(bundleURL);
    } catch (...) {
        // The name was free: what stands there now was made here, and a bundle cut short is no bundle.
        try {
            removeItemIfPresent(bundleURL);
        } catch (const std::exception &) {
            // The failure that stopped the creation is the one to report.
        }
        throw;
    }
    return bundleURL;
}

void VMStore::deleteBundle(const QUuid &id)
{
    const std::optional<VMBundle> bundle = listedBundle(id);
    if (!bundle)
        return;
    m_writes.waitFor(bundle->bundleURL);
    const std::optional<QString> setAside = setAsideForDeletion(*bundle);
    untrackDeleted(&m_tracked, bundle->bundleURL);
    const QSet<QString> listed = publishDeletion(*bundle);
    QList<QString> removals;
    if (setAside)
        removals.append(*setAside);
    if (std::optional<QString> mirror = AbandonedMirrors::claim(ProtectionMirror::mirrorURL(bundle->bundleURL), listed, m_logging))
        removals.append(std::move(*mirror));
    removeInBackground(removals, bundle->metadata.name, setAside.value_or(QString()), mirrorFolderToClear(bundle->bundleURL));
}

QCoro::Task<> VMStore::deleteBundleAsync(QUuid id)
{
    if (!listedBundle(id))
        co_return;
    const QPointer<VMStore> self(this);
    // A reload asked for later waits for this deletion; one under way reads the folder, and must not find it half gone.
    std::optional<WorkUnderWay::Piece> deleting(m_deletionsUnderWay.begin());
    if (const QList<QFuture<void>> reloads = m_reloadsUnderWay.underWay(); !reloads.isEmpty()) {
        co_await WorkUnderWay::allEnded(reloads);
        if (!self)
            throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    }
    const std::optional<VMBundle> bundle = listedBundle(id);
    if (!bundle)
        co_return;
    const QString url = bundle->bundleURL;
    // Set aside on a worker, after the writes of the bundle asked for before; the VM stays listed until it is.
    const auto setAside = std::make_shared<std::optional<QString>>();
    std::exception_ptr failure;
    try {
        const auto scope = bundleScope(url);
        // The registry of tracked bundles leaves it there too, once its folder is set aside. A folder that holds
        // another VM now (swapped outside the application) is that VM's, and is not taken.
        co_await m_writes.run(url, [setAside, url, occupant = occupantOf(*bundle), tracked = &m_tracked, destinations = &m_destinations,
                                    place = deletionPlace(url)] {
            if (place)
                destinations->remember(*place);
            if (FileOperations::itemExists(url)) {
                static_cast<void>(ConfirmedBundleFolder::open(url, occupant));
                *setAside = BundleDeletion::setAside(url);
            }
            untrackDeleted(tracked, url);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!self)
            std::rethrow_exception(failure);
        // The reload waits for the deletions under way: this one has ended.
        deleting.reset();
        co_await reloadAfterFolderChange(failure);
        if (!self)
            std::rethrow_exception(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const BundleFolderChanged &) {
            // Its sentence says what became of the VM already.
            throw;
        } catch (const std::exception &error) {
            throw deletionRefusal(*bundle, error);
        }
    }
    if (!self)
        co_return;
    const QSet<QString> listed = publishDeletion(*bundle);
    QList<QString> removals;
    if (*setAside)
        removals.append(**setAside);
    const LoggingService *const logging = &m_logging;
    if (std::optional<QString> mirror = co_await BackgroundWork::run(&VMStore::claimMirrorOfDeleted, ProtectionMirror::mirrorURL(url), listed, logging))
        removals.append(std::move(*mirror));
    // Without the store, the next load removes what this leaves.
    if (self)
        removeInBackground(removals, bundle->metadata.name, setAside->value_or(QString()), mirrorFolderToClear(url));
    else if (!removals.isEmpty())
        static_cast<void>(QtConcurrent::run(WorkerPool::instance(), &VMStore::removeDeleted, removals, QString()));

}

std::optional<QString> VMStore::claimMirrorOfDeleted(const QString &mirror, const QSet<QString> &listed, const LoggingService *logging)
{
    return AbandonedMirrors::claim(mirror, listed, *logging);
}

std::optional<VMBundle> VMStore::listedBundle(const QUuid &id) const
{
    const auto found = std::find_if(m_bundles.cbegin(), m_bundles.cend(), [&](const VMBundle &entry) { return entry.id() == id; });
    if (found == m_bundles.cend())
        return std::nullopt;
    return *found;
}

std::optional<QString> VMStore::deletionPlace(const QString &url) const
{
    // What the folder set aside leaves when cut short is looked for at each load: here in the folder of the
    // library's bundles, elsewhere where backups and exports left theirs.
    if (isOutsideLibraryRoot(url))
        return QFileInfo(url).path();
    return std::nullopt;
}

std::optional<QString> VMStore::setAsideForDeletion(const VMBundle &bundle)
{
    const QString &url = bundle.bundleURL;
    // The VM leaves the library only once its folder is out of sight for good: a delete reported done stays done
    // after a power cut, and one that fails leaves the VM as it was.
    // A folder that is gone already (a disk wiped behind the library's back) has nothing to set aside.
    if (!FileOperations::itemExists(url))
        return std::nullopt;
    try {
        const auto scope = bundleScope(url);
        if (const std::optional<QString> place = deletionPlace(url))
            m_destinations.remember(*place);
        return BundleDeletion::setAside(url);
    } catch (const std::exception &error) {
        throw deletionRefusal(bundle, error);
    }
}

VirtualMachineError VMStore::deletionRefusal(const VMBundle &bundle, const std::exception &error) const
{
    log(QStringLiteral("Could not delete %1 at %2: %3").arg(bundle.metadata.name, bundle.bundleURL, describe(error)), bundle.bundleURL);
    return VirtualMachineError::invalidOperation(
        QStringLiteral("\"%1\" could not be deleted, so it stays in the library: %2").arg(bundle.metadata.name, describe(error)));
}

void VMStore::untrackDeleted(const TrackedBundles *tracked, const QString &bundleURL)
{
    try {
        tracked->untrackBundle(bundleURL);
    } catch (const std::exception &) {
        // The entry stays until the next untrack of this path; the VM leaves the library all the same.
    }
}

QSet<QString> VMStore::publishDeletion(const VMBundle &bundle)
{
    const QUuid id = bundle.id();
    QList<VMBundle> remaining = m_bundles;
    remaining.removeIf([&](const VMBundle &entry) { return entry.id() == id; });
    m_changesDuringReload.recordDeleted(id);
    m_pendingChanges.remove(id);
    notePublishedChange(id, ++m_changeCount);
    m_deletedIDs.insert(id);
    publish(std::move(remaining));
    log(QStringLiteral("Deleted VM bundle ") + bundle.metadata.name);
    // Its mirror, now abandoned, is taken out of the bundle's name in one step too; a load removes one left there.
    QSet<QString> listed;
    for (const VMBundle &entry : std::as_const(m_bundles))
        listed.insert(standardizedFileURL(entry.bundleURL));
    return listed;
}

QString VMStore::leftoverSentence(const BundleDeletion::Leftover &leftover, const QString &vmName, const QString &setAsideFolder)
{
    const QString what = leftover.folder == setAsideFolder ? QStringLiteral("its folder") : QStringLiteral("its protection copy");
    // Everything else was removed: what stays is named, with what it takes.
    const QString size = DisplayFormatters::byteCountText(leftover.bytesLeft);
    QString left = size + QStringLiteral(" stay");
    if (!leftover.firstItem.isEmpty() && leftover.itemsLeft <= 1)
        left = QStringLiteral("\u201c%1\u201d (%2) stays").arg(leftover.firstItem, size);
    else if (!leftover.firstItem.isEmpty())
        left = QStringLiteral("\u201c%1\u201d and %2 other item%3 (%4) stay")
                   .arg(leftover.firstItem, QString::number(leftover.itemsLeft - 1), leftover.itemsLeft == 2 ? QString() : QStringLiteral("s"), size);
    return QStringLiteral("\u201c%1\u201d left the library, but %2 could not be removed completely: %3 in the hidden folder \u201c%4\u201d. "
                          "Remove that folder by hand to free the space; the library tries again when it next starts. (%5)")
        .arg(vmName, what, left, leftover.folder, leftover.reason);
}

QString VMStore::mirrorFolderToClear(const QString &bundleURL) const
{
    // The library's own folder keeps its mirror folder; a user's folder is left as it was before the VM came.
    return isOutsideLibraryRoot(bundleURL) ? bundleURL : QString();
}

QList<BundleDeletion::Leftover> VMStore::removeDeleted(const QList<QString> &setAside, const QString &mirrorFolderOf)
{
    QList<BundleDeletion::Leftover> leftovers = BundleDeletion::remove(setAside);
    if (!mirrorFolderOf.isEmpty())
        ProtectionMirror::removeMirrorRootIfEmpty(mirrorFolderOf);
    return leftovers;
}

void VMStore::removeInBackground(const QList<QString> &setAside, const QString &vmName, const QString &setAsideFolder, const QString &mirrorFolderOf)
{
    if (setAside.isEmpty() && mirrorFolderOf.isEmpty())
        return;
    QFuture<QList<BundleDeletion::Leftover>> removal
        = QtConcurrent::run(WorkerPool::instance(), &VMStore::removeDeleted, setAside, mirrorFolderOf);
    // The watcher goes with the store: a failure after the store is gone is logged by nobody, and the next load finds what it left.
    auto *watcher = new QFutureWatcher<QList<BundleDeletion::Leftover>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, vmName, setAsideFolder] {
        for (const BundleDeletion::Leftover &leftover : watcher->result()) {
            log(leftover.logLine());
            Q_EMIT deletedFolderLeftBehind(leftoverSentence(leftover, vmName, setAsideFolder));
        }
        watcher->deleteLater();
    });
    watcher->setFuture(removal);
    m_removals.removeIf([](const QFuture<QList<BundleDeletion::Leftover>> &earlier) { return earlier.isFinished(); });
    m_removals.append(std::move(removal));
}

void VMStore::waitForRemovals()
{
    for (QFuture<QList<BundleDeletion::Leftover>> &removal : m_removals)
        removal.waitForFinished();
    m_removals.clear();
}

QCoro::Task<> VMStore::removalsEnded()
{
    // Those asked for so far: a removal asked for while this waits is not waited for.
    const QList<QFuture<QList<BundleDeletion::Leftover>>> removals = m_removals;
    for (const QFuture<QList<BundleDeletion::Leftover>> &removal : removals)
        co_await removal;
}

QCoro::Task<> VMStore::forgetVanishedBundle(QUuid id)
{
    const std::optional<VMBundle> listed = bundle(id);
    if (!listed)
        co_return;
    const QPointer<VMStore> self(this);
    const bool present = co_await BackgroundWork::runFor(listed->bundleURL, &FileOperations::isFolder, listed->bundleURL);
    if (!self || present)
        co_return;
    // What was looked at must still be what the list holds: a VM moved meanwhile is not this one.
    const std::optional<VMBundle> found = bundle(id);
    if (!found || found->bundleURL != listed->bundleURL)
        co_return;
    QList<VMBundle> remaining = m_bundles;
    remaining.removeIf([&](const VMBundle &entry) { return entry.id() == id; });
    m_changesDuringReload.recordDeleted(id);
    m_pendingChanges.remove(id);
    notePublishedChange(id, ++m_changeCount);
    publish(std::move(remaining));
    log(QStringLiteral("Took %1 out of the list: its bundle folder no longer exists at %2").arg(found->metadata.name, found->bundleURL));
}

void VMStore::removeBundleFromDisk(const QString &url) const
{
    const QString mirror = ProtectionMirror::mirrorURL(url);
    // Best effort: only the removal below decides whether the bundle is gone.
    for (const QString &folder : {url, mirror})
        BundleQuarantine::removeBelow(folder);
    try {
        removeItemIfPresent(mirror);
    } catch (const std::exception &) {
        // A stale mirror costs only space; the bundle folder is what counts.
    }
    removeItemIfPresent(url);
}

void VMStore::removeItemIfPresent(const QString &url)
{
    if (FileOperations::itemExists(url))
        FileOperations::removeItem(url);
}

std::unique_ptr<SecurityScope> VMStore::bundleScope(const QString &url) const
{
    if (!isOutsideLibraryRoot(url))
        return std::make_unique<SecurityScope>(m_access, url);
    // The scope is taken where the write is queued, so that writes keep the order they were asked in: for a VM kept
    // outside the library, at the location the registry last gave, on a worker, rather than by reading it here.
    return std::make_unique<SecurityScope>(m_access, m_tracked.knownScopedLocation(url));
}

VMBundle VMStore::withLiveRuntimeState(VMBundle bundle) const
{
    if (m_liveRuntimeStates) {
        if (const std::optional<VMRuntimeState> live = m_liveRuntimeStates(bundle.id()))
            bundle.metadata.runtimeState = *live;
    }
    return bundle;
}

void VMStore::publish(QList<VMBundle> bundles)
{
    m_bundles = std::move(bundles);
    for (const VMBundle &bundle : std::as_const(m_bundles)) {
        m_listedIDs.insert(bundle.id());
        // Listed again (its backup imported, say): it is no longer the VM whose folder was deleted.
        m_deletedIDs.remove(bundle.id());
    }
    Q_EMIT bundlesChanged(m_bundles);
}

void VMStore::publishSaved(const VMBundle &bundle)
{
    publishSaved(bundle, ++m_changeCount);
}

void VMStore::publishSaved(const VMBundle &bundle, quint64 asked)
{
    QList<VMBundle> updated = m_bundles;
    const auto existing = std::find_if(updated.begin(), updated.end(), [&](const VMBundle &entry) { return entry.id() == bundle.id(); });
    if (existing != updated.end())
        *existing = bundle;
    else
        updated.prepend(bundle);
    m_changesDuringReload.recordSaved(bundle);
    m_writtenHere.insert(bundle.id());
    notePublishedChange(bundle.id(), asked);
    publish(std::move(updated));
}

void VMStore::notePublishedChange(const QUuid &id, quint64 asked)
{
    m_lastPublishedChange.insert(id, asked);
}

void VMStore::log(const QString &message, const QString &bundleURL) const
{
    m_logging.log(message, QStringLiteral("Store"), bundleURL);
}
