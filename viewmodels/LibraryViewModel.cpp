// SPDX-License-Identifier: MIT
#include "LibraryViewModel.h"

#include "AppDirectories.h"
#include "BackgroundWork.h"
#include "FileChooser.h"
#include "FileViewer.h"
#include "LoggingService.h"
#include "PathLookup.h"
#include "SettingsWriter.h"
#include "UnwritableLogNotice.h"
#include "VMBundleOperations.h"
#include "VMDetailsTexts.h"
#include "VMDetailsViewModel.h"
#include "VMStore.h"
#include "VirtualMachineCoordinator.h"
#include "VirtualMachineSession.h"
#include "VirtualMachineSessionTable.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace {

const QString category = QStringLiteral("Library");

/// The settings key of the folder the last import came from; the next import dialog opens there.
const QString lastImportFolderKey = QStringLiteral("Library/LastImportFolder");

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

/// Whether `left` comes before `right` in `order`; equal keys keep their order under the stable sort.
bool precedes(const VMBundle &left, const VMBundle &right, VMSortOrder order, const QCollator &collator)
{
    const VMMetadata &a = left.metadata;
    const VMMetadata &b = right.metadata;
    switch (order) {
    case VMSortOrder::dateCreatedNewest:
        return a.createdAt > b.createdAt;
    case VMSortOrder::dateCreatedOldest:
        return a.createdAt < b.createdAt;
    case VMSortOrder::dateModifiedNewest:
        return a.updatedAt > b.updatedAt;
    case VMSortOrder::name:
        return collator.compare(a.name, b.name) < 0;
    case VMSortOrder::diskSize:
        return a.diskSizeBytes > b.diskSizeBytes;
    }
    return false;
}

} // namespace

QString LibraryViewModel::logUnwritableMessage(const QString &logsFolder)
{
    return QStringLiteral("Zovozu VM Lab cannot write its log. Check that the disk holding \"%1\" has room and that this folder can be "
                          "written to.")
        .arg(QDir::toNativeSeparators(logsFolder));
}

QString LibraryViewModel::libraryFolderNotAnsweringMessage(const QString &folder)
{
    return QStringLiteral("The library folder \"%1\" does not answer. Check that the disk that holds it is connected and turned on, or "
                          "that its network share is reachable. VMs kept on other disks can be used meanwhile; the library fills in once "
                          "the folder answers.")
        .arg(QDir::toNativeSeparators(folder));
}

void LibraryViewModel::showLogUnwritable(const QString &logsFolder)
{
    setBannerMessage(logUnwritableMessage(logsFolder));
}

LibraryViewModel::LibraryViewModel(Services services, QObject *parent)
    : QObject(parent)
    , m_store(services.store)
    , m_coordinator(services.coordinator)
    , m_operations(services.operations)
    , m_chooser(services.chooser)
    , m_fileViewer(services.fileViewer)
    , m_logging(services.logging)
    , m_starter(services.store, services.coordinator, services.qemuSetup)
{
    m_inFlight.setChangeHandler([this] { Q_EMIT busyChanged(); });
    // The store's list reaches the view model on a later turn, never inside the call that changed it.
    connect(&m_store, &VMStore::bundlesChanged, this, &LibraryViewModel::receiveBundles, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [this] { receiveBundles(m_store.bundles()); }, Qt::QueuedConnection);
    connect(&m_coordinator, &VirtualMachineCoordinator::runtimeStatesChanged, this, &LibraryViewModel::applyFilterAndSort);
    connect(&m_coordinator.leases(), &VMOperationLeases::leasesChanged, this, &LibraryViewModel::operationsInProgressChanged);
    connect(&m_coordinator.leases(), &VMOperationLeases::progressChanged, this, &LibraryViewModel::copyProgressChanged);
    connect(&m_coordinator, &VirtualMachineCoordinator::savedStateRefused, this, &LibraryViewModel::operationsInProgressChanged);
    connect(&m_coordinator, &VirtualMachineCoordinator::runtimeStatesChanged, this, &LibraryViewModel::dropOutdatedSharedFoldersNews);
    connect(&m_coordinator, &VirtualMachineCoordinator::runtimeStatesChanged, this, &LibraryViewModel::dropOutdatedRunNews);
    // The details pane of a VM that left the list goes with it, and its message too; the library keeps it.
    connect(
        &m_coordinator, &VirtualMachineCoordinator::bundleVanished, this, [this](const QString &message) { setBannerMessage(message); });
    // A running VM whose shared folders stopped shows nothing else: its guest's file calls just hang.
    connect(&m_coordinator, &VirtualMachineCoordinator::sharedFoldersStopped, this, &LibraryViewModel::showSharedFoldersStopped);
    // A log that cannot be written at all is found on the log's thread, maybe before this view model was made.
    connect(&UnwritableLogNotice::shared(), &UnwritableLogNotice::applicationLogUnwritable, this, &LibraryViewModel::showLogUnwritable,
        Qt::QueuedConnection);
    if (const std::optional<QString> folder = UnwritableLogNotice::shared().unwritableFolder();
        folder && *folder == AppDirectories::logsDirectoryPath())
        QMetaObject::invokeMethod(
            this, [this, folder = *folder] { showLogUnwritable(folder); }, Qt::QueuedConnection);
    // A deleted VM's folder that stays on disk takes its space: say what is left and where.
    // It says that the VM left the library: told after any word of the deletion, whichever comes first.
    connect(&m_store, &VMStore::deletedFolderLeftBehind, this, [this](const QString &message) {
        finishDeletions(m_store.bundles());
        setBannerMessage(message);
    });
    // A library folder whose disk went away would read as an empty library: say which folder waits, until it answers.
    connect(&m_store, &VMStore::libraryFolderNotAnswering, this, [this](const QString &folder) {
        const QString message = libraryFolderNotAnsweringMessage(folder);
        setBannerMessage(message);
        log(message);
    });
    connect(&m_store, &VMStore::libraryFolderAnswered, this, [this] {
        if (m_bannerMessage && *m_bannerMessage == libraryFolderNotAnsweringMessage(m_store.rootURL()))
            setBannerMessage(std::nullopt);
        log(QStringLiteral("The library folder %1 answers again").arg(m_store.rootURL()));
    });
    // An empty list after a failed reload would read as an empty library: say why instead.
    connect(
        &m_store, &VMStore::reloadFailed, this,
        [this](const QString &reason) {
            const QString message = QStringLiteral("The library could not be loaded: ") + reason;
            setBannerMessage(message);
            log(message);
        },
        Qt::QueuedConnection);
}

LibraryViewModel::~LibraryViewModel() = default;

void LibraryViewModel::setSelectedBundleID(const std::optional<QUuid> &id)
{
    m_selectedBundleID = id;
    Q_EMIT selectedBundleIDChanged();
}

void LibraryViewModel::select(const std::optional<QUuid> &id)
{
    if (id != m_selectedBundleID && m_bannerMessage)
        setBannerMessage(std::nullopt);
    setSelectedBundleID(id);
}

void LibraryViewModel::selectCreated(const QUuid &id)
{
    // Making a VM is an action of its own: whatever an earlier one said goes, even when the list already selected it.
    beginAction();
    setSelectedBundleID(id);
}

void LibraryViewModel::beginAction()
{
    setBannerMessage(std::nullopt);
    Q_EMIT actionBegan();
}

void LibraryViewModel::shareBannerWith(VMDetailsViewModel &details)
{
    // A VM deleted from its pane is told here: the pane goes with it.
    connect(&details, &VMDetailsViewModel::deletionBegan, this, &LibraryViewModel::beginDeletion);
    connect(&details, &VMDetailsViewModel::deletionFailed, this, &LibraryViewModel::endFailedDeletion);
    // An action begun here is the last one: the pane's message of an earlier one goes.
    connect(this, &LibraryViewModel::actionBegan, &details, [this, &details] {
        if (!details.errorMessage())
            return;
        m_clearingPaneMessage = true;
        details.setErrorMessage(std::nullopt);
        m_clearingPaneMessage = false;
    });
    connect(&details, &VMDetailsViewModel::errorMessageChanged, this, [this] {
        if (m_bannerMessage && !m_clearingPaneMessage)
            setBannerMessage(std::nullopt);
    });
    connect(this, &LibraryViewModel::bannerMessageChanged, &details, [this, &details] {
        if (!m_bannerMessage || !details.errorMessage())
            return;
        // The pane's message goes for ours; its going must not take ours with it.
        m_clearingPaneMessage = true;
        details.setErrorMessage(std::nullopt);
        m_clearingPaneMessage = false;
    });
}

void LibraryViewModel::setBannerMessage(const std::optional<QString> &message, MessageKind kind, const std::optional<QString> &detail)
{
    m_sharedFoldersNewsID.reset();
    m_startFailureID.reset();
    m_pausedNewsID.reset();
    m_bannerMessage = message;
    m_bannerDetail = message ? detail : std::nullopt;
    m_bannerKind = kind;
    Q_EMIT bannerMessageChanged();
}

void LibraryViewModel::showSharedFoldersStopped(const QUuid &id, const QString &message)
{
    setBannerMessage(message);
    m_sharedFoldersNewsID = id;
}

void LibraryViewModel::dropOutdatedSharedFoldersNews()
{
    if (!m_sharedFoldersNewsID)
        return;
    // A new run serves the shared folders afresh; its session forgets that the last run's stopped.
    const std::shared_ptr<VirtualMachineSession> session = m_coordinator.sessions().session(*m_sharedFoldersNewsID);
    if (!session || !session->sharedFoldersStopMessage())
        setBannerMessage(std::nullopt);
}

void LibraryViewModel::dropOutdatedRunNews()
{
    if (m_startFailureID) {
        // Running after all, or stopped since the failure left it failed: why the start failed is no longer news. A start
        // that failed before anything ran leaves the VM stopped, and stays news until the VM runs.
        const VMRuntimeState state = m_coordinator.effectiveRuntimeState(*m_startFailureID);
        if (state == VMRuntimeState::running || (state == VMRuntimeState::stopped && m_startFailureState != VMRuntimeState::stopped))
            setBannerMessage(std::nullopt);
    }
    // Resumed or stopped meanwhile: that the restored VM waits, paused, is no longer true.
    if (m_pausedNewsID && m_coordinator.effectiveRuntimeState(*m_pausedNewsID) != VMRuntimeState::paused)
        setBannerMessage(std::nullopt);
}

void LibraryViewModel::setPendingDeletionBundleID(const std::optional<QUuid> &id)
{
    m_pendingDeletionBundleID = id;
    Q_EMIT pendingDeletionBundleIDChanged();
}

void LibraryViewModel::setSearchText(const QString &text)
{
    // A new search is the user's next step: what was said about the list before may no longer hold ("No VM is selected").
    if (text != m_searchText && m_bannerMessage)
        setBannerMessage(std::nullopt);
    m_searchText = text;
    Q_EMIT searchTextChanged();
}

void LibraryViewModel::setSortOrder(VMSortOrder order)
{
    m_sortOrder = order;
    Q_EMIT sortOrderChanged();
}

std::optional<VMBundle> LibraryViewModel::selectedBundle() const
{
    if (!m_selectedBundleID)
        return std::nullopt;
    const auto found
        = std::find_if(m_bundles.cbegin(), m_bundles.cend(), [&](const VMBundle &bundle) { return bundle.id() == *m_selectedBundleID; });
    return found == m_bundles.cend() ? std::nullopt : std::optional<VMBundle>(*found);
}

bool LibraryViewModel::isSelectedBundleStopped() const
{
    const std::optional<VMBundle> selected = selectedBundle();
    return selected && selected->metadata.runtimeState == VMRuntimeState::stopped;
}

std::optional<QString> LibraryViewModel::pendingDeletionBundleName() const
{
    if (!m_pendingDeletionBundleID)
        return std::nullopt;
    for (const VMBundle &bundle : m_bundles) {
        if (bundle.id() == *m_pendingDeletionBundleID)
            return bundle.metadata.name;
    }
    return std::nullopt;
}

void LibraryViewModel::applyFilterAndSort()
{
    const QString query = m_searchText.trimmed().toLower();
    QList<VMBundle> shown;
    for (VMBundle bundle : m_allBundles) {
        // What the VM is doing now, not what its metadata last recorded.
        bundle.metadata.runtimeState = m_coordinator.effectiveRuntimeState(bundle.id());
        if (query.isEmpty() || bundleMatchesSearch(bundle, query))
            shown.append(std::move(bundle));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(shown.begin(), shown.end(),
        [&](const VMBundle &left, const VMBundle &right) { return precedes(left, right, m_sortOrder, collator); });
    m_bundles = std::move(shown);
    Q_EMIT bundlesChanged();
}

bool LibraryViewModel::bundleMatchesSearch(const VMBundle &bundle, const QString &query)
{
    const VMMetadata &metadata = bundle.metadata;
    QStringList texts {metadata.name};
    if (metadata.guestOSDisplayName)
        texts << *metadata.guestOSDisplayName;
    if (metadata.guestOSType)
        texts << displayName(*metadata.guestOSType);
    texts << displayName(metadata.runtimeState);
    if (metadata.colorTag)
        texts << toRaw(*metadata.colorTag);
    return std::any_of(texts.cbegin(), texts.cend(), [&](const QString &text) { return text.toLower().contains(query); });
}

std::optional<BundleCopyStep> LibraryViewModel::copyProgress(const QUuid &id) const
{
    return m_coordinator.leases().progress(id);
}

VMDetailsActions::Inputs LibraryViewModel::actionInputs(const VMBundle &bundle) const
{
    const QUuid id = bundle.id();
    const std::optional<QString> refusal = m_coordinator.savedStateRefusal(bundle);
    return {bundle, isBusy(id), {}, {}, {}, m_coordinator.leases().refusal(id), refusal.has_value(), m_coordinator.isStartInProgress(id),
        refusal};
}

QCoro::Task<> LibraryViewModel::reload()
{
    co_await m_store.reload();
}

void LibraryViewModel::revealBundle(const QUuid &id)
{
    setSelectedBundleID(id);
    if (m_selectedBundleID)
        m_store.showInFileManager(*m_selectedBundleID, fileViewerFailureReport());
}

QCoro::Task<> LibraryViewModel::start(QUuid id, bool resumeSavedState, SavedStateStartQuestion::Asker ask)
{
    const QPointer<LibraryViewModel> self(this);
    const std::optional<VMBundle> bundle = m_store.bundle(id);
    const std::optional<bool> resume = co_await SavedStateStartQuestion::decide(resumeSavedState,
        SavedStateStartQuestion::before(bundle, resumeSavedState, bundle ? m_coordinator.savedStateRefusal(*bundle) : std::nullopt),
        std::move(ask));
    if (!self || !resume)
        co_return;
    resumeSavedState = *resume;
    const std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(id, u"start");
    if (!ticket)
        co_return;
    beginAction();
    try {
        const std::shared_ptr<VirtualMachineSession> session = co_await m_starter.start(id, resumeSavedState);
        if (self) {
            // A restored state waits, paused: the banner says so and how to go on.
            if (resumeSavedState && session && session->runtimeState() == VMRuntimeState::paused) {
                setBannerMessage(VMDetailsTexts::restoredPausedNews(session->bundle().metadata.name), MessageKind::information);
                m_pausedNewsID = id;
            } else
                setBannerMessage(std::nullopt);
            Q_EMIT consoleRequested(id);
        }
    } catch (const std::exception &error) {
        // A start the user stopped ended as asked: nothing failed.
        if (self && !VirtualMachineCoordinator::isStartEndedByStop(error)) {
            report(error);
            m_startFailureID = id;
            m_startFailureState = m_coordinator.effectiveRuntimeState(id);
        }
    }
}

QCoro::Task<> LibraryViewModel::stop(QUuid id)
{
    const std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(id, u"stop");
    if (!ticket)
        co_return;
    beginAction();
    const QPointer<LibraryViewModel> self(this);
    try {
        co_await m_coordinator.stop(id);
        if (self)
            setBannerMessage(std::nullopt);
    } catch (const std::exception &error) {
        if (self)
            report(error);
    }
}

QCoro::Task<> LibraryViewModel::renameBundle(QUuid id, QString name)
{
    std::optional<VMBundle> bundle = m_store.bundle(id);
    const QString trimmed = name.trimmed();
    if (!bundle || trimmed.isEmpty())
        co_return;
    bundle->metadata.name = trimmed;
    const QPointer<LibraryViewModel> self(this);
    try {
        m_coordinator.leases().requireNone(id);
        co_await m_store.updateBundleAsync(*bundle);
        if (self)
            log(QStringLiteral("Renamed VM to '") + trimmed + QLatin1Char('\''));
    } catch (const std::exception &error) {
        if (self)
            report(error);
    }
}

QCoro::Task<> LibraryViewModel::setColorTag(QUuid id, std::optional<VMColorTag> tag)
{
    std::optional<VMBundle> bundle = m_store.bundle(id);
    if (!bundle)
        co_return;
    bundle->metadata.colorTag = tag;
    const QPointer<LibraryViewModel> self(this);
    try {
        m_coordinator.leases().requireNone(id);
        co_await m_store.updateBundleAsync(*bundle);
    } catch (const std::exception &error) {
        if (self)
            setBannerMessage(describe(error));
    }
}

QCoro::Task<> LibraryViewModel::deletePendingBundle()
{
    const std::optional<QUuid> id = m_pendingDeletionBundleID;
    if (!id)
        co_return;
    const std::optional<VMBundle> bundle = m_store.bundle(*id);
    beginDeletion(*id, bundle ? bundle->metadata.name : QString());
    std::optional<QString> failure;
    const QPointer<LibraryViewModel> self(this);
    try {
        co_await m_coordinator.deleteVMAsync(*id);
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    setPendingDeletionBundleID(std::nullopt);
    if (failure) {
        endFailedDeletion(*id);
        setBannerMessage(failure);
        log(*failure);
        co_return;
    }
    finishDeletions(m_store.bundles());
}

QCoro::Task<> LibraryViewModel::deleteBundle(QUuid id)
{
    const std::optional<VMBundle> bundle = m_store.bundle(id);
    beginDeletion(id, bundle ? bundle->metadata.name : QString());
    const QPointer<LibraryViewModel> self(this);
    try {
        co_await m_coordinator.deleteVMAsync(id);
    } catch (const std::exception &error) {
        if (self) {
            endFailedDeletion(id);
            setBannerMessage(describe(error));
        }
        co_return;
    }
    if (self)
        finishDeletions(m_store.bundles());
}

void LibraryViewModel::beginDeletion(const QUuid &id, const QString &name)
{
    m_deletions.insert(id, name);
}

void LibraryViewModel::endFailedDeletion(const QUuid &id)
{
    m_deletions.remove(id);
}

void LibraryViewModel::finishDeletions(const QList<VMBundle> &bundles)
{
    const auto present = [&bundles](const QUuid &id) {
        return std::any_of(bundles.cbegin(), bundles.cend(), [&id](const VMBundle &bundle) { return bundle.id() == id; });
    };
    for (const QUuid &id : m_deletions.keys()) {
        if (present(id))
            continue;
        const QString name = m_deletions.take(id);
        if (m_selectedBundleID == id)
            selectFirstVisibleExcept(id);
        setBannerMessage(QStringLiteral("Deleted ") + name, MessageKind::information);
    }
}

bool LibraryViewModel::mayCopy(const QUuid &id)
{
    // A long operation on the VM's files refuses the copy: say so before asking where it should go.
    try {
        m_coordinator.leases().requireNone(id);
        return true;
    } catch (const std::exception &error) {
        setBannerMessage(describe(error));
        return false;
    }
}

bool LibraryViewModel::mayRename(const QUuid &id)
{
    if (const std::optional<QString> refusal = m_coordinator.leases().refusal(id)) {
        setBannerMessage(refusal);
        return false;
    }
    return true;
}

bool LibraryViewModel::mayDelete(const QUuid &id)
{
    try {
        m_coordinator.requireDeletable(id);
        return true;
    } catch (const std::exception &error) {
        setBannerMessage(describe(error));
        return false;
    }
}

QString LibraryViewModel::importStartFolder(const QString &last)
{
    // The library's own folder holds nothing to import: the place of the last import, or the home folder.
    return !last.isEmpty() && PathLookup::leadsToFolder(last) ? last : QDir::homePath();
}

QCoro::Task<> LibraryViewModel::importBundle()
{
    FileChoiceRequest request;
    request.title = QStringLiteral("Import VM Bundle");
    request.message = QStringLiteral("Choose a .vm bundle from any drive, including backups and external SSDs.");
    request.canChooseDirectories = true;
    request.canChooseFiles = true;
    request.allowedExtensions = {QStringLiteral("vm")};
    const QPointer<LibraryViewModel> self(this);
    request.startFolder
        = co_await BackgroundWork::run(&LibraryViewModel::importStartFolder, SettingsWriter::value(lastImportFolderKey).toString());
    if (!self)
        co_return;
    const std::optional<QString> chosen = co_await m_chooser.choose(request);
    if (!self || !chosen || chosen->isEmpty())
        co_return;
    SettingsWriter::setValue(lastImportFolderKey, QFileInfo(QDir::cleanPath(*chosen)).absolutePath());
    beginAction();
    try {
        // A backup of a VM still in the library comes in as a VM of its own.
        const VMBundle imported = co_await m_store.registerExistingBundleAsync(*chosen, VMStore::IdentityClash::takeNewIdentity);
        if (!self)
            co_return;
        setSelectedBundleID(imported.id());
        setBannerMessage(QStringLiteral("Imported ") + imported.metadata.name, MessageKind::information);
    } catch (const std::exception &error) {
        if (self)
            report(error);
    }
}

QCoro::Task<> LibraryViewModel::backupBundle(QUuid id)
{
    const std::optional<VMBundle> bundle = m_store.bundle(id);
    if (!bundle || !mayCopy(id))
        co_return;
    const std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(id, u"backup");
    if (!ticket)
        co_return;
    FileChoiceRequest request;
    request.title = QStringLiteral("Choose Backup Folder");
    request.message = QStringLiteral("Zovozu VM Lab will copy the full .vm bundle into this folder for backup.");
    request.canChooseDirectories = true;
    request.canChooseFiles = false;
    // Not the bundle's own folder: a backup inside the library is refused.
    request.startFolder = QDir::homePath();
    const QPointer<LibraryViewModel> self(this);
    const std::optional<QString> chosen = co_await m_chooser.choose(request);
    if (!self || !chosen || chosen->isEmpty())
        co_return;
    beginAction();
    const std::optional<QString> refusal
        = co_await BackgroundWork::run(&LibraryViewModel::backupDestinationRefusal, *chosen, m_store.rootURL(), m_store.bundles());
    if (!self)
        co_return;
    if (refusal) {
        setBannerMessage(*refusal);
        log(*refusal);
        co_return;
    }
    try {
        LeftOutItems leftOut;
        const QString copy = co_await m_operations.backup(id, *chosen, &leftOut);
        if (!self)
            co_return;
        const QString done = QStringLiteral("Backed up ") + bundle->metadata.name + leftOut.sentence(QStringLiteral(". "));
        setBannerMessage(done, MessageKind::information);
        // The copy is made: a file manager that does not answer is a side note under the success, which says where the copy is.
        m_fileViewer.revealItem(copy, [self, done, copy](const QString &) {
            if (self && self->m_bannerMessage == done)
                self->setBannerMessage(done, MessageKind::information,
                    QStringLiteral("The backup is in “") + QDir::toNativeSeparators(copy)
                        + QStringLiteral("”; no file manager could be opened to show it."));
        });
    } catch (const std::exception &error) {
        if (self)
            report(error);
    }
}

FileViewer::FailureHandler LibraryViewModel::fileViewerFailureReport()
{
    return [self = QPointer<LibraryViewModel>(this)](const QString &reason) {
        if (self)
            self->setBannerMessage(reason);
    };
}

std::optional<QString> LibraryViewModel::backupDestinationRefusal(
    const QString &destination, const QString &libraryRoot, const QList<VMBundle> &bundles)
{
    // A copy keeps its VM's identifier: inside the library it could load in place of the original at the next reload.
    const auto resolved = [](const QString &path) {
        const QString real = PathLookup::resolvedPath(path);
        return QDir::cleanPath(real.isEmpty() ? QFileInfo(path).absoluteFilePath() : real);
    };
    const QString folder = resolved(destination);
    const auto isWithin = [&folder](const QString &outer) { return folder == outer || folder.startsWith(outer + QLatin1Char('/')); };
    if (folder == resolved(libraryRoot))
        return QStringLiteral("Choose a backup folder outside the VM library: a copy there could take the original VM's place.");
    for (const VMBundle &bundle : bundles) {
        if (isWithin(resolved(bundle.bundleURL)))
            return QStringLiteral("Choose a backup folder outside the VM bundle \"%1\".").arg(bundle.metadata.name);
    }
    return std::nullopt;
}

QCoro::Task<> LibraryViewModel::cloneBundle(QUuid id)
{
    const std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(id, u"clone");
    if (!ticket)
        co_return;
    beginAction();
    const QPointer<LibraryViewModel> self(this);
    try {
        LeftOutItems leftOut;
        const VMBundle clone = co_await m_coordinator.cloneVMAsync(id, std::nullopt, true, false, &leftOut);
        if (!self)
            co_return;
        setSelectedBundleID(clone.id());
        setBannerMessage(
            QStringLiteral("Created ") + clone.metadata.name + leftOut.sentence(QStringLiteral(". ")), MessageKind::information);
    } catch (const std::exception &error) {
        if (self)
            report(error);
    }
}

void LibraryViewModel::receiveBundles(const QList<VMBundle> &bundles)
{
    m_allBundles = bundles;
    applyFilterAndSort();
    finishDeletions(m_allBundles);
    const bool selectionInLibrary = m_selectedBundleID
        && std::any_of(
            m_allBundles.cbegin(), m_allBundles.cend(), [&](const VMBundle &bundle) { return bundle.id() == *m_selectedBundleID; });
    if (!selectionInLibrary)
        setSelectedBundleID(m_bundles.isEmpty() ? std::nullopt : std::optional<QUuid>(m_bundles.first().id()));
}

void LibraryViewModel::selectFirstVisibleExcept(const QUuid &gone)
{
    // The store's new list may not have arrived yet: the deleted VM may still be shown.
    const auto next = std::find_if(m_bundles.cbegin(), m_bundles.cend(), [&](const VMBundle &bundle) { return bundle.id() != gone; });
    setSelectedBundleID(next == m_bundles.cend() ? std::nullopt : std::optional<QUuid>(next->id()));
}

QString LibraryViewModel::report(const std::exception &error)
{
    const QString text = describe(error);
    setBannerMessage(text);
    log(text);
    return text;
}

void LibraryViewModel::log(const QString &message) const
{
    m_logging.log(message, category);
}
