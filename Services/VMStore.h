// SPDX-License-Identifier: MIT
#pragma once

#include "BundleDeletion.h"
#include "BundleLoader.h"
#include "BundleWriteQueue.h"
#include "BundleWriter.h"
#include "ConfirmedBundleFolder.h"
#include "FileViewer.h"
#include "LibraryChangeJournal.h"
#include "ProtectionMirror.h"
#include "RecentDestinations.h"
#include "SecurityScope.h"
#include "TrackedBundles.h"
#include "VMBundle.h"
#include "VMRuntimeState.h"
#include "VirtualMachineError.h"
#include "WorkUnderWay.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class FileBookmarkService;
class LoggingService;
class SecurityScopedAccess;
class LeftoverSweeper;

/**
 * The library of VM bundles: the one published list every screen reads, and
 * the only path by which a changed bundle reaches the disk. Bundles live in
 * the library root folder or, tracked by bookmark, anywhere else.
 *
 * Every change is made on a copy of a VMBundle and handed to updateBundle()
 * (full write) or updateMetadata() (metadata and shared folders only); the
 * list takes a change only once the write succeeded, and after a write that
 * failed it shows the VM as the disk holds it (read back), so the window
 * never shows what was not stored. bundlesChanged() is emitted on every
 * publish. Every write first confirms that the VM's folder still holds that
 * VM (ConfirmedBundleFolder); one whose folder was changed outside the
 * application writes nothing, fails with BundleFolderChanged and reloads the
 * library, so the list shows each VM where its folder is now. Lives on the GUI thread; all log lines use the
 * category "Store".
 *
 * @code
 * VMBundle changed = *store.bundle(id);
 * changed.metadata.name = QStringLiteral("Build Agent");
 * store.updateBundle(changed);
 * @endcode
 */
class VMStore : public QObject
{
    Q_OBJECT

public:
    struct Services {
        const LoggingService &logging;
        FileBookmarkService &bookmarks;
        SecurityScopedAccess &access;
        FileViewer &fileViewer;
    };

    /// The run state of a VM that something runs right now, none for a VM that nothing runs.
    using LiveRuntimeStates = std::function<std::optional<VMRuntimeState>(const QUuid &id)>;

    /// Without a root, the default library folder (or "DuvuzodOvevav" in the temporary folder when that cannot be had).
    explicit VMStore(Services services, std::optional<QString> rootURL = std::nullopt, QObject *parent = nullptr);

    /**
     * Where a reload learns which VMs run: loading resets every stored run
     * state to stopped, which is true only of VMs that nothing runs, so a VM
     * that runs is published with its live state instead. Unset, every VM
     * counts as not running.
     */
    void setLiveRuntimeStates(LiveRuntimeStates states) { m_liveRuntimeStates = std::move(states); }

    // State and lookup
    const QList<VMBundle> &bundles() const { return m_bundles; }
    const QString &rootURL() const { return m_tracked.rootURL(); }
    const QString &registryURL() const { return m_tracked.registryURL(); }
    /**
     * The VM's newest bundle: the one a write queued on a worker will store,
     * else the one in the list. Every change starts from it. Only a VM of
     * the list has one.
     */
    std::optional<VMBundle> bundle(const QUuid &id) const;
    /// Shows the VM's bundle in the file manager; why it could not goes to `failed`.
    void showInFileManager(const QUuid &id, FileViewer::FailureHandler failed) const;
    bool isOutsideLibraryRoot(const QString &url) const { return m_tracked.isOutsideLibraryRoot(url); }

    // Saving, reloading and registration
    /// Writes the bundle in full on this thread, once the writes of it that updateBundleAsync() queued have ended, and publishes it.
    void updateBundle(const VMBundle &bundle);
    /**
     * updateBundle() with the writing on a worker thread: the checks run
     * here at once, the list is published here once the bundle is synced,
     * and the saved bundle is returned. Writes of one bundle run one after
     * another in the order they were asked for; a failed write is thrown,
     * and the list shows the VM as the disk holds it then. From the moment
     * it is asked for until it has ended, bundle() answers with the changed
     * bundle, so a change asked for meanwhile starts from it and not from
     * the list as it was; should it fail, such a change is moved onto what
     * the disk holds instead and never carries the failed one along. `before`, when
     * given, runs on the worker first, in the same order (the removal of a
     * file the new record no longer names).
     */
    QCoro::Task<VMBundle> updateBundleAsync(VMBundle changed, BundleWriteQueue::Write before = {});
    /**
     * Runs `write` on a worker in the order of the bundle's writes, changing
     * nothing in the list, once the bundle's folder is confirmed to hold the
     * VM (ConfirmedBundleFolder), as for every write of the store. A folder
     * changed outside the application is refused, and the library reloaded
     * before the refusal is thrown.
     */
    QCoro::Task<> writeInOrder(const VMBundle &bundle, BundleWriteQueue::Write write);
    /// The work of writeInFolder(): it reads and writes the VM's files only through the confirmed folder's descriptor.
    using FolderWrite = std::function<void(const ConfirmedBundleFolder &bundleFolder)>;
    /**
     * writeInOrder() whose work is handed the folder it confirmed, so that
     * everything it does is done there (the *at calls under its
     * descriptor), never by a path looked up again: a folder swapped or
     * replaced while it works receives nothing of this VM, and the work may
     * look at its end whether the folder is still where the list says
     * (ConfirmedBundleFolder::confirmStillAt()). A BundleFolderChanged
     * thrown by the work reloads the library as the confirmation's does.
     */
    QCoro::Task<> writeInFolder(const VMBundle &bundle, FolderWrite write);
    /// Whether `failure` is work refused because the VM's folder changed outside the application (BundleFolderChanged).
    static bool isFolderChange(const std::exception_ptr &failure);
    /// Reloads the library after work that `failure` ended, when that work found its folder changed; work outside the store calls it too.
    QCoro::Task<> reloadAfterFolderChange(std::exception_ptr failure);
    void updateMetadata(const VMBundle &bundle);
    /// updateMetadata() with the writing on a worker thread, in the order of updateBundleAsync().
    QCoro::Task<VMBundle> updateMetadataAsync(VMBundle changed);
    /**
     * Rebuilds the list from disk; never fails (a failure publishes an empty
     * library and logs why). The bundles are read on a worker thread; the
     * list is published here when they all are, with the saves, deletions
     * and registrations made meanwhile applied over what was read. Then
     * the protection mirrors of bundles that are gone and listed nowhere,
     * neither in the list just published nor in the registry of tracked
     * bundles, are removed (AbandonedMirrors). A reload first waits for
     * the deletions asked for before it (deleteBundleAsync()), so it never
     * finds a folder half set aside and brings it back.
     */
    QCoro::Task<> reload();

    /**
     * How long a reload waits for the library's folder to answer a first look before it says that the folder does not
     * answer (libraryFolderNotAnswering) and lists the VMs kept on other disks meanwhile; 3 s. The tests shorten it.
     */
    static std::chrono::milliseconds libraryFolderAnswerLimit();
    static void setLibraryFolderAnswerLimit(std::chrono::milliseconds limit);
    /**
     * Reads every bundle of the root and every tracked one, blocking. A
     * bundle that fails to load is skipped with a log line. Of two bundles
     * with one identifier, the one whose folder still has the name its
     * metadata records wins, else the older folder: a stray copy never
     * hides its original. Leftovers of interrupted work from before this
     * store existed are removed on the way (LeftoverSweeper), in the root,
     * in every folder that holds a bundle of the library and in the recent
     * destinations of backups and exports; a copy that such work put in
     * place without its protection mirror gets one. The mirrors of
     * bundles that are gone and listed nowhere (the list as it stands, the
     * registry) are removed as by reload().
     */
    QList<VMBundle> loadLibraryBundles() const;
    /// The root folder's entries, hidden ones left out, sorted by name so the same bundle wins every time.
    QList<QString> libraryRootBundleURLs() const { return libraryRootBundleURLs(rootURL()); }
    static QList<QString> libraryRootBundleURLs(const QString &rootURL);
    /// What registerExistingBundle() does with a bundle whose identifier the library holds at another place.
    enum class IdentityClash {
        refuse,
        /// The bundle (a backup copy of a VM in the library) becomes a VM of its own: a new identifier is written into it.
        takeNewIdentity,
    };
    /**
     * Adds a bundle the user picked; registering a listed bundle again from
     * its own place is no clash. A bundle named as another VM of the library
     * (a backup of it, say) is renamed to the first free name ("My Debian 2")
     * and the name written into it, so no two cards read the same.
     */
    VMBundle registerExistingBundle(const QString &url, IdentityClash clash = IdentityClash::refuse);
    /**
     * registerExistingBundle() with every read and write on a worker: the
     * bundle is loaded, tracked and, when it takes a new name or identity,
     * written there, and published here.
     */
    QCoro::Task<VMBundle> registerExistingBundleAsync(QString url, IdentityClash clash = IdentityClash::refuse);

    /**
     * A new, safely named bundle folder with its standard subfolders inside
     * `destination`; a failure leaves no part of it. Only the library root is
     * made when missing: any other destination must be a folder already.
     */
    QString createBundleDirectory(const QString &destination, const QString &name) const;

    // Deletion
    /**
     * Takes the VM out of the library and off the disk: its folder, its
     * protection mirror and its registry entry. The folder is first set
     * aside, durably, under a hidden name (BundleDeletion); only then does
     * the VM leave the list, and the folder and the mirror are removed on a
     * worker thread (a failure there is logged, and the next load after this
     * process has ended removes what is left). A folder that cannot be set
     * aside fails with invalidOperation, naming the reason, and the VM stays. A VM whose folder
     * is gone just leaves the list. An unknown identifier is no error. The
     * caller has made sure the VM is stopped.
     */
    void deleteBundle(const QUuid &id);
    /**
     * deleteBundle() with the folder set aside on a worker, in the order of
     * the bundle's writes: the VM leaves the list once it is, and a refusal
     * is thrown from the task. It first waits for the reloads asked for
     * before it. From then on no write of the VM is made: one asked for
     * is refused as its folder is gone, also one queued behind the deletion.
     */
    QCoro::Task<> deleteBundleAsync(QUuid id);
    /// Blocks until the folders that deletions set aside are removed; never on the GUI thread of the application.
    void waitForRemovals();
    /**
     * Resumes once the folders that deletions set aside so far are removed,
     * blocking no thread: for the cleanup of a creation that failed, which
     * then removes the folder it made for their mirrors.
     */
    QCoro::Task<> removalsEnded();
    /**
     * Takes a VM whose bundle folder has gone out of the list, and nothing
     * more: no file is touched, its protection mirror stays and a tracked
     * bundle stays tracked, so a reload lists it again once its folder is
     * back (a disk reconnected). An untracked bundle that is still gone at
     * a later load loses its mirror there (AbandonedMirrors). A VM whose folder is there, or an unknown
     * identifier, is left alone. The folder is looked for on a worker.
     */
    QCoro::Task<> forgetVanishedBundle(QUuid id);
    /// Removes the bundle's protection mirror (failures ignored) and then its folder (failures thrown).
    void removeBundleFromDisk(const QString &url) const;
    /// Removes the item at `url` with all its content when something is there; throws PlatformError.
    static void removeItemIfPresent(const QString &url);

    // Bundle files
    VMBundle loadBundle(const QString &url, bool allowRecovery) const { return m_loader.loadBundle(url, allowRecovery); }
    const ProtectionMirror &protectionMirror() const { return m_mirror; }
    /// Security-scoped access to a bundle for as long as the result lives: on its location in the root; outside, where its bookmark last led (known from memory, no disk).
    std::unique_ptr<SecurityScope> bundleScope(const QString &url) const;

    /// The folders that backups and exports wrote into lately, where a load looks for what they left when cut short.
    const RecentDestinations &recentDestinations() const { return m_destinations; }

    // Tracked bundles outside the root
    const TrackedBundles &trackedBundles() const { return m_tracked; }
    void trackBundle(const QString &url) const { m_tracked.trackBundle(url); }
    void untrackBundle(const QString &url) const { m_tracked.untrackBundle(url); }

Q_SIGNALS:
    void bundlesChanged(const QList<VMBundle> &bundles);
    /// A reload could not read the library; the list it published is empty. `reason` is what the user reads.
    void reloadFailed(const QString &reason);
    /// The library's folder did not answer a reload's first look in time; the list holds the VMs kept on other disks until it does.
    void libraryFolderNotAnswering(const QString &folder);
    /// The folder that did not answer has answered: the reload goes on and lists the whole library.
    void libraryFolderAnswered();
    /// The folder of a VM deleted from the list, or its protection copy, could not be removed: `message` says what is left and where.
    void deletedFolderLeftBehind(const QString &message);

private:
    /// `bundle`'s name, or the first free one when a VM of the library at another place than `location` has it.
    QString freeNameFor(const VMBundle &bundle, const QString &location) const;
    static VMBundle refreshedForSave(const VMBundle &bundle);
    using Occupant = ConfirmedBundleFolder::Occupant;
    /// Writes the bundle it is given, on a worker.
    using BundleWrite = std::function<void(const VMBundle &bundle)>;
    /// What a write of `bundle` expects its folder to hold: the VM as the list has it, or a VM being made when the list has none.
    Occupant occupantOf(const VMBundle &bundle) const;
    /// updateBundle() of a folder that holds `occupant` (the VM itself, but for a bundle registered under a new identifier).
    void updateBundleHeldBy(const VMBundle &bundle, const Occupant &occupant);
    /**
     * Queues `write` of the refreshed bundle behind the earlier writes of its
     * folder, then publishes what it stored unless something newer was. A
     * change made from one still queued that failed is moved onto what that
     * one left on the disk first (QueuedChangeRebase); a failed write
     * publishes what the disk holds.
     */
    QCoro::Task<VMBundle> saveOnWorker(VMBundle refreshed, BundleWrite write, std::optional<QString> scopedLocation = std::nullopt);
    /// updateBundleAsync() holding access at `scopedLocation` when given, found on a worker already, instead of looking it up here.
    /// `occupant`, when given, is what the folder holds instead of occupantOf() (a bundle taking a new identifier).
    QCoro::Task<VMBundle> updateBundleScopedAtAsync(VMBundle changed, std::optional<QString> scopedLocation, BundleWriteQueue::Write before = {},
                                                    std::optional<Occupant> occupant = std::nullopt);
    /// The bundle as the disk holds it now, none when it cannot be read; for any thread.
    static std::optional<VMBundle> readBack(const QString &url, const LoggingService *logging);
    /// After the failed change numbered `asked`, lists the VM as the disk holds it, unless a newer change was published or the VM is not listed.
    void showWhatTheDiskHolds(VMBundle onDisk, quint64 asked);
    /// Moves the VM's queued changes made from a change that failed, or that was moved itself, onto what it left.
    void expectQueuedChanges(const QUuid &id);
    /// Takes the change numbered `asked` off the VM's queue; once none is left, forgets what the changes left.
    void retireQueuedChange(const QUuid &id, quint64 asked);
    QList<QString> libraryCandidateURLs() const { return libraryCandidateURLs(m_tracked); }
    static QList<QString> libraryCandidateURLs(const TrackedBundles &tracked);
    /// What a load on a worker found: the bundles, and the stored run states it reset, for the GUI thread to judge.
    struct DetachedLoad {
        QList<VMBundle> bundles;
        QList<BundleLoader::RuntimeStateReset> resets;
        /// The protection mirrors of bundles that were gone and listed nowhere (AbandonedMirrors), for the store to claim against the list it publishes.
        QList<QString> abandonedMirrors;
    };
    /// The scan of loadLibraryBundles() with nothing of the store: it outlives a store destroyed while it runs.
    /// Where a load looks for leftovers besides the folders of its candidates.
    struct SweptPlaces {
        QString root;
        /// The folder of the library's own lists.
        QString registryFolder;
        QList<QString> destinations;
        /// Every bundle the registry tracks, found now or not: their mirrors stay while their disk may be unplugged.
        QSet<QString> trackedPaths;
        /// The second data folder, of the application-wide lists (templates, CI configurations, private networks).
        QString listsFolder;
    };
    static DetachedLoad loadDetached(const QList<QString> &candidates, const SweptPlaces &places, const LoggingService *logging,
                                     const QDateTime &startedAt, const QSet<QUuid> &writtenHere);
    /// reload()'s whole scan on a worker: the root made where missing, listed with the registry and the recent destinations, and loaded.
    /// What a reload lists while the library's folder does not answer: the tracked bundles outside it, loaded without any sweep.
    static DetachedLoad loadTrackedOutsideRootDetached(const TrackedBundles &tracked, const LoggingService *logging);
    static DetachedLoad loadLibraryDetached(const TrackedBundles &tracked, const RecentDestinations &destinations, const LoggingService *logging,
                                            const QDateTime &startedAt, const QSet<QUuid> &writtenHere);
    /**
     * Logs the resets of VMs that do not run now; a VM that started while the
     * library was read kept its live state. What this store saved or deleted
     * meanwhile was not left over either.
     */
    void logLeftOverRuntimeStates(const QList<BundleLoader::RuntimeStateReset> &resets, const QSet<QUuid> &changedMeanwhile) const;
    /// The VMs that something runs now, of all the list has held.
    QSet<QUuid> runningIDs() const;
    SweptPlaces sweptPlaces() const { return sweptPlaces(m_tracked, m_destinations); }
    static SweptPlaces sweptPlaces(const TrackedBundles &tracked, const RecentDestinations &destinations);
    /// Also collects, in `abandonedMirrors`, the mirrors beside the library's bundles whose bundle is gone and listed nowhere.
    /// A VM being made that is not among `writtenHere` was left so by a run that ended (InterruptedCreation).
    static QList<VMBundle> loadCandidates(const QList<QString> &candidates, const SweptPlaces &places, const BundleLoader &loader,
                                          const ProtectionMirror &mirror, const LeftoverSweeper &sweeper, const QSet<QUuid> &writtenHere,
                                          const LoggingService &logging, QList<QString> &abandonedMirrors);
    /**
     * Takes the abandoned mirrors a load found away from their bundles' names
     * (AbandonedMirrors::claim), checking each again against the disk, the
     * published list and the registry; where they lie now, for removal.
     * None when the registry cannot be read.
     */
    QList<QString> claimAbandonedMirrors(const QList<QString> &mirrors) const;
    /// The bundles that keep their mirror: those listed and those tracked but not deleted by hand; none when the registry cannot be read.
    std::optional<QSet<QString>> mirrorKeepers() const;
    /// The part of mirrorKeepers() that reads the disk (the registry, and whether each tracked bundle was deleted by hand), for a worker.
    static std::optional<QSet<QString>> trackedKeepers(const TrackedBundles &tracked, const LoggingService *logging);
    /// claimAbandonedMirrors() with each rename in its bundle's write queue, after the writes asked for before; the claimed mirrors.
    QCoro::Task<QList<QString>> claimAbandonedMirrorsInOrder(QList<QString> mirrors);
    /// The tracked bundles whose mirrors stay: all but those deleted by hand from a folder that is still there (AbandonedMirrors).
    static QSet<QString> trackedMirrorKeepers(const QSet<QString> &trackedPaths);
    /// A copy renamed into place by a process that ended before it protected the copy (its StagingMarker is still there) gets its mirror now.
    static void protectInterruptedCopy(const VMBundle &bundle, const ProtectionMirror &mirror, const LoggingService &logging);
    /// Whether `candidate`, not `other`, is the original of two bundles with one identifier.
    static bool isOriginalOf(const VMBundle &candidate, const VMBundle &other);
    /// Refuses a chosen item that is not a .vm bundle: an archive gets advice on how to import it.
    static void refuseUnregistrable(const QString &location);
    /// The listed VM of `loaded`'s identifier at another place than `location`; refused when `clash` says so.
    std::optional<VMBundle> clashingBundle(const VMBundle &loaded, const QString &location, IdentityClash clash) const;
    /// Refuses what cannot be a bundle (refuseUnregistrable()), then loads the one at `location`; for a worker.
    static VMBundle loadForRegistration(const std::shared_ptr<const BundleLoader> &loader, const QString &location);
    /// On a worker: refuses what cannot be registered and answers where access to the bundle at `location` is held.
    static QString registrationScope(const TrackedBundles *tracked, const QString &location);
    /// On a worker: tracks the bundle at `location` and answers where access to it is held from now on.
    static QString trackForRegistration(const TrackedBundles *tracked, const QString &location);
    /// Refuses a write of a VM this store deleted; no disk is looked at.
    void refuseDeletedBundle(const VMBundle &bundle) const;
    /// The bundle as loaded, with its live run state when something runs it.
    VMBundle withLiveRuntimeState(VMBundle bundle) const;
    /// Removes folders that a deletion of the VM `vmName` set aside, on a worker thread; failures are logged and told here while the store lives.
    /// `mirrorFolderOf`, when not empty, names a deleted bundle whose mirror folder goes too once empty (removeDeleted()).
    void removeInBackground(const QList<QString> &setAside, const QString &vmName, const QString &setAsideFolder, const QString &mirrorFolderOf);
    /// The work of removeInBackground() on the worker: the folders set aside, then the mirror folder beside `mirrorFolderOf` if empty.
    static QList<BundleDeletion::Leftover> removeDeleted(const QList<QString> &setAside, const QString &mirrorFolderOf);
    /// The deleted bundle whose mirror folder goes with it once empty: one in a user's folder, not the library's.
    QString mirrorFolderToClear(const QString &bundleURL) const;
    /// The user's sentence for what is left of a folder a deletion set aside (`setAsideFolder`, the VM's own, or its mirror).
    static QString leftoverSentence(const BundleDeletion::Leftover &leftover, const QString &vmName, const QString &setAsideFolder);
    /// The VM as the list holds it, changes queued on workers left out.
    std::optional<VMBundle> listedBundle(const QUuid &id) const;
    /// The folder that holds a bundle outside the root, where a load looks for what a deletion cut short left: what
    /// RecentDestinations must hold before the bundle at `url` is set aside for deletion, if any.
    std::optional<QString> deletionPlace(const QString &url) const;
    /// Sets the bundle's folder aside for its deletion, on this thread; none when it is gone already. Throws deletionRefusal().
    std::optional<QString> setAsideForDeletion(const VMBundle &bundle);
    /// Logs why the bundle could not be set aside and returns what the user reads.
    VirtualMachineError deletionRefusal(const VMBundle &bundle, const std::exception &error) const;
    /// Takes the deleted VM out of the list; the bundles listed now, by folder.
    QSet<QString> publishDeletion(const VMBundle &bundle);
    /// Takes a deleted bundle out of the registry of tracked bundles; a failure leaves its entry. Any thread.
    static void untrackDeleted(const TrackedBundles *tracked, const QString &bundleURL);
    /// AbandonedMirrors::claim() for a worker.
    static std::optional<QString> claimMirrorOfDeleted(const QString &mirror, const QSet<QString> &listed, const LoggingService *logging);
    void publish(QList<VMBundle> bundles);
    void publishSaved(const VMBundle &bundle);
    /// Notes the change numbered `asked` as the VM's published one: a save that ends on a worker publishes only when nothing asked for later was.
    void notePublishedChange(const QUuid &id, quint64 asked);
    void publishSaved(const VMBundle &bundle, quint64 asked);
    void log(const QString &message, const QString &bundleURL = {}) const;

    const LoggingService &m_logging;
    SecurityScopedAccess &m_access;
    FileViewer &m_fileViewer;
    TrackedBundles m_tracked;
    RecentDestinations m_destinations;
    ProtectionMirror m_mirror;
    BundleWriter m_writer;
    BundleWriteQueue m_writes;
    /// Numbers every change in the order it was asked for.
    quint64 m_changeCount = 0;
    /// The number of the change each VM's listed bundle holds.
    QHash<QUuid, quint64> m_lastPublishedChange;
    /// A change queued on a worker: what it was made from, what it asks for and what it will store.
    struct PendingChange {
        quint64 asked = 0;
        /// The number of the queued change it was made from; 0 when made from the listed bundle.
        quint64 madeFrom = 0;
        /// The bundle it was made from; none for a VM the list does not hold yet.
        std::optional<VMBundle> base;
        VMBundle changed;
        /// What it will store: `changed`, or `changed` moved onto what a failed change before it left.
        VMBundle expected;
    };
    /// The changes of each VM queued on workers, in the order they were asked for; the last is what bundle() answers.
    QHash<QUuid, QList<PendingChange>> m_pendingChanges;
    /// The numbers of the VM's changes that have ended while others were still queued.
    QHash<QUuid, QList<quint64>> m_retiredChanges;
    /**
     * What a change left on the disk where that is not what it asked for:
     * what the disk holds after a failed write, what a moved change stored.
     * By change number; shared with the workers, which fill it.
     */
    struct ChangeOutcomes {
        QMutex lock;
        QHash<quint64, VMBundle> differing;
    };
    std::shared_ptr<ChangeOutcomes> m_outcomes = std::make_shared<ChangeOutcomes>();
    BundleLoader m_loader;
    LiveRuntimeStates m_liveRuntimeStates;
    /// Leftovers of interrupted work changed before this moment cannot belong to work of this store.
    QDateTime m_startedAt;
    QList<VMBundle> m_bundles;
    /// The list's changes while a reload reads the disk, for it to apply over what it read.
    LibraryChangeJournal m_changesDuringReload;
    /// Every VM the list has held: a VM is started from the list, and it goes on running when a failed reload empties the list.
    QSet<QUuid> m_listedIDs;
    /// Every VM this store has written: a creation of this run in flight is among them, one an earlier run left is not.
    QSet<QUuid> m_writtenHere;
    /// The VMs this store deleted: nothing writes their folders again.
    QSet<QUuid> m_deletedIDs;
    /// Reloads and deletions never overlap: each waits for those of the other kind asked for before it.
    WorkUnderWay m_reloadsUnderWay;
    WorkUnderWay m_deletionsUnderWay;
    /// The removals of deleted VMs' folders that may still run on a worker.
    QList<QFuture<QList<BundleDeletion::Leftover>>> m_removals;
};
