// SPDX-License-Identifier: MIT
#include "VMDetailsViewModel.h"

#include "BackgroundWork.h"
#include "BundleCopyTexts.h"
#include "ConfirmedBundleFolder.h"
#include "FileViewer.h"
#include "LoggingService.h"
#include "QEMUMachines.h"
#include "SizeText.h"
#include "VMDetailsActions.h"
#include "VMDiskAnalyticsService.h"
#include "VMGuestAutomationService.h"
#include "VMLinuxGuestToolsService.h"
#include "VMRuntimeService.h"
#include "VMSharedFolderService.h"
#include "VMStore.h"
#include "VMTemplateService.h"
#include "VirtualMachineCoordinator.h"
#include "VirtualMachineError.h"
#include "VirtualMachineSession.h"

#include <QPointer>

#include <cmath>

namespace {

const QString category = QStringLiteral("Details");
constexpr double gibibyte = double(SizeText::bytesPerGB);
/// 2^34 GiB is the first size whose byte count no longer fits 64 bits.
constexpr double largestCapacityGB = 17179869184.0;
/// What a sheet shows of a message the guest wrote; the rest is cut.
constexpr qsizetype longestGuestMessage = 2000;

} // namespace

// Each busy frame raises the busy count by one and clears the message, so a new action never shows
// the news or failure of an earlier one. Frames nest: two actions running at once give a count of
// 2.
VMDetailsViewModel::BusyFrame::BusyFrame(VMDetailsViewModel &model)
    : m_model(&model)
{
    model.setBusyActions(model.m_busyActions + 1);
    model.setErrorMessage(std::nullopt);
}

// The frame lives across co_await points, so the model may be destroyed before it ends. The count
// is lowered only while `m_model` still points at a live model.
VMDetailsViewModel::BusyFrame::~BusyFrame()
{
    if (m_model)
        m_model->setBusyActions(m_model->m_busyActions - 1);
}

// Failures are reported through the frame for the same reason: after a suspension the model may be
// gone, and then the error is dropped.
void VMDetailsViewModel::BusyFrame::fail(const std::exception &error) const
{
    if (m_model)
        m_model->reportFailure(error);
}

// `m_starter` gets the same store and coordinator as the model, plus the QEMU setup, so starts
// through it act on the same library and machines.
VMDetailsViewModel::VMDetailsViewModel(QUuid bundleID, Services services, QObject *parent)
    : QObject(parent)
    , m_bundleID(bundleID)
    , m_store(services.store)
    , m_coordinator(services.coordinator)
    , m_runtime(services.runtime)
    , m_diskImages(services.diskImages)
    , m_guestAutomation(services.guestAutomation)
    , m_templates(services.templates)
    , m_fileViewer(services.fileViewer)
    , m_logging(services.logging)
    , m_hostCapacity(std::move(services.hostCapacity))
    , m_starter(services.store, services.coordinator, services.qemuSetup)
{
    // The connection is queued, so a store change is handled on a later event-loop turn, never
    // inside the store's own emit.
    connect(&m_store, &VMStore::bundlesChanged, this, &VMDetailsViewModel::receiveBundles, Qt::QueuedConnection);
    // The first full read of the list is also queued. Until then the pane relies on the direct
    // lookup below.
    QMetaObject::invokeMethod(
        this, [this] { receiveBundles(m_store.bundles()); }, Qt::QueuedConnection);
    // Runtime changes are not bundle changes in the store. Each one republishes the bundle with
    // the coordinator's effective state, then reconciles the message shown with that state.
    connect(&m_coordinator, &VirtualMachineCoordinator::runtimeStatesChanged, this, [this] {
        // The state is taken before republishing so later steps can tell a real move from a
        // repeat. Example: a repeated signal while running leaves `before == running`, and nothing
        // is cleared.
        const std::optional<VMRuntimeState> before = m_bundle ? std::optional(m_bundle->metadata.runtimeState) : std::nullopt;
        republishBundle();
        // Started meanwhile (a retry from the console, say), or stopped since the failure (as its words ask): why an
        // earlier start failed is no longer news.
        const auto movedTo = [&](VMRuntimeState state) { return runStateIs(state) && before != state; };
        // A start failure is cleared only by a move into running or stopped. A VM that was already
        // stopped when the start failed keeps its failure text.
        if (m_startFailureShown && (movedTo(VMRuntimeState::running) || movedTo(VMRuntimeState::stopped)))
            setErrorMessage(std::nullopt);
        // Resumed or stopped meanwhile: that it waits, paused, is no longer true.
        if (m_pausedNewsShown && !runStateIs(VMRuntimeState::paused))
            setErrorMessage(std::nullopt);
        // A Stop that waits for the guest to shut down says what it waits for, here as in the console, until it ends.
        const std::optional<QString> stopNotice = m_coordinator.qemuStopNotice(m_bundleID);
        // News it covers comes back once the stop has ended.
        if (stopNotice && m_errorMessage != stopNotice && !(m_errorMessage && m_messageKind == MessageKind::failure)) {
            // When a notice already covers the pane, the news saved under it is kept. Otherwise a
            // second notice would save the first notice as the news to restore.
            const std::optional<QString> covered = m_stopNoticeShown ? m_newsUnderStopNotice : m_errorMessage;
            // `announce` clears every shown flag through `setErrorMessage`. That is why the flag
            // and the covered news are assigned only after it.
            announce(*stopNotice);
            m_stopNoticeShown = true;
            m_newsUnderStopNotice = covered;
        } else if (!stopNotice && m_stopNoticeShown) {
            // Once the stop ends, the covered news comes back as information, or the message
            // clears if nothing was covered. `std::exchange` empties the slot so the news cannot
            // come back twice.
            setErrorMessage(std::exchange(m_newsUnderStopNotice, std::nullopt), MessageKind::information);
        }
        // A run changes what the disk holds: a stop, say, ends the installer that filled it.
        if (m_bundle && before != m_bundle->metadata.runtimeState)
            refreshDiskUsage();
    });
    // The machine list signals for every VM, so only this bundle's id is forwarded.
    connect(&m_coordinator.qemuMachines(), &QEMUMachines::runningChanged, this, [this](const QUuid &id) {
        if (id == m_bundleID)
            Q_EMIT isQEMURunningChanged();
    });
    // Leases and their progress are kept per VM, so both signals are filtered by this bundle's id.
    connect(&m_coordinator.leases(), &VMOperationLeases::leasesChanged, this, [this](const QUuid &id) {
        if (id == m_bundleID)
            Q_EMIT operationInProgressChanged();
    });
    connect(&m_coordinator.leases(), &VMOperationLeases::progressChanged, this, [this](const QUuid &id) {
        if (id == m_bundleID)
            Q_EMIT copyProgressChanged();
    });
    // A refused saved state changes what `operationInProgress` and the saved-state texts depend
    // on, so the property is signalled again.
    connect(&m_coordinator, &VirtualMachineCoordinator::savedStateRefused, this, [this](const QUuid &id) {
        if (id == m_bundleID)
            Q_EMIT operationInProgressChanged();
    });
    // The pane gets a bundle at once from a direct store lookup, without waiting for the queued
    // first list. The two refreshes then start the first disk count and the first status read.
    republishBundle();
    refreshDiskUsage();
    refreshGuestAutomationStatus();
}

VMDetailsViewModel::~VMDetailsViewModel() = default;

std::optional<BundleCopyStep> VMDetailsViewModel::copyProgress() const
{
    return m_coordinator.leases().progress(m_bundleID);
}

std::optional<QString> VMDetailsViewModel::copyStatusText() const
{
    const std::optional<BundleCopyStep> step = copyProgress();
    // The status line exists only while the coordinator reports copy progress for this bundle.
    // Without a step there is no text.
    return step ? std::optional<QString>(BundleCopyTexts::statusLine(displayTitle(), *step)) : std::nullopt;
}

std::optional<QString> VMDetailsViewModel::operationInProgress() const
{
    return m_coordinator.leases().refusal(m_bundleID);
}

bool VMDetailsViewModel::isStartInProgress() const
{
    return m_coordinator.isStartInProgress(m_bundleID);
}

bool VMDetailsViewModel::wasSavedStateRefused() const
{
    // Without a bundle, nothing can have been refused.
    return m_bundle && m_coordinator.wasSavedStateRefused(*m_bundle);
}

std::optional<QString> VMDetailsViewModel::savedStateRefusal() const
{
    // Without a bundle there is no refusal text.
    return m_bundle ? m_coordinator.savedStateRefusal(*m_bundle) : std::nullopt;
}

// ---------------------------------------------------------------- published state

void VMDetailsViewModel::setActiveConsoleSession(std::shared_ptr<VirtualMachineSession> session)
{
    // Every assignment signals, including one with an empty pointer.
    m_activeConsoleSession = std::move(session);
    Q_EMIT activeConsoleSessionChanged();
}

// Every new message, empty ones included, resets all three shown flags. Callers that show a start
// failure, paused news or a stop notice must set their flag after this call.
void VMDetailsViewModel::setErrorMessage(const std::optional<QString> &message, MessageKind kind)
{
    m_startFailureShown = false;
    m_pausedNewsShown = false;
    m_stopNoticeShown = false;
    m_errorMessage = message;
    m_messageKind = kind;
    Q_EMIT errorMessageChanged();
}

void VMDetailsViewModel::setBusyActions(int count)
{
    m_busyActions = count;
    Q_EMIT isBusyChanged();
}

void VMDetailsViewModel::setBundle(std::optional<VMBundle> bundle)
{
    m_bundle = std::move(bundle);
    Q_EMIT bundleChanged();
}

bool VMDetailsViewModel::isQEMURunning() const
{
    return m_coordinator.qemuMachines().isRunning(m_bundleID);
}

QString VMDetailsViewModel::hostAllocationText() const
{
    // "Counting…" appears only before the first count ends. A later recount keeps the last figure
    // on screen until its result arrives.
    if (!m_bundleSpaceCounted && m_spaceCount.isRunning())
        return QStringLiteral("Counting…");
    return VMDetailsTexts::hostAllocationText(m_bundleSpaceBytes);
}

QString VMDetailsViewModel::guestToolsStatusSummary() const
{
    // As with the space count, "Checking…" covers only the first read, not later rereads.
    if (!m_guestAutomationStatusRead && m_statusRead.isRunning())
        return QStringLiteral("Checking…");
    return VMDetailsTexts::guestToolsStatusSummary(m_guestAutomationStatus, QDateTime::currentDateTimeUtc());
}

bool VMDetailsViewModel::hasSavedState() const
{
    return m_bundle && m_bundle->metadata.hasSavedState;
}

bool VMDetailsViewModel::canDiscardSavedState() const
{
    // A saved state can be discarded only while the VM is stopped.
    return hasSavedState() && isStopped();
}

bool VMDetailsViewModel::canStart() const
{
    // A start needs a bundle whose install state is installed and a stopped VM. A failed or
    // unfinished install blocks it.
    return m_bundle && m_bundle->metadata.installState == VMInstallState::installed && isStopped();
}

bool VMDetailsViewModel::isWindowsGuest() const
{
    return m_bundle && m_bundle->metadata.guestOSType == VMGuestOSType::windows;
}

bool VMDetailsViewModel::isLinuxGuest() const
{
    return m_bundle && m_bundle->metadata.guestOSType == VMGuestOSType::linux;
}

std::optional<QString> VMDetailsViewModel::latestGuestMessage() const
{
    if (!m_guestAutomationStatus.latestResponse)
        return std::nullopt;
    const QString &message = m_guestAutomationStatus.latestResponse->message;
    // Example: a 2500-character message shows its first 2000 characters plus an ellipsis, 2001 in
    // all. A message of exactly 2000 is shown whole.
    if (message.size() <= longestGuestMessage)
        return message;
    return message.left(longestGuestMessage) + QStringLiteral("…");
}

void VMDetailsViewModel::receiveBundles(const QList<VMBundle> &bundles)
{
    // If the id is not in the list, `found` stays empty and the pane shows the VM as gone from the
    // library.
    std::optional<VMBundle> found;
    for (const VMBundle &bundle : bundles) {
        if (bundle.id() == m_bundleID) {
            found = bundle;
            // The store's recorded state is replaced by the coordinator's effective one, so the
            // pane matches the running machine rather than the last saved record.
            found->metadata.runtimeState = m_coordinator.effectiveRuntimeState(m_bundleID);
            break;
        }
    }
    // A new list may change the bundle's folder or contents, so both the disk figures and the
    // guest status are read again.
    setBundle(std::move(found));
    refreshDiskUsage();
    refreshGuestAutomationStatus();
}

void VMDetailsViewModel::republishBundle()
{
    // The bundle is looked up in the store directly rather than waiting for `bundlesChanged`, with
    // the runtime state again taken from the coordinator.
    std::optional<VMBundle> current = m_store.bundle(m_bundleID);
    if (current)
        current->metadata.runtimeState = m_coordinator.effectiveRuntimeState(m_bundleID);
    setBundle(std::move(current));
}

// ---------------------------------------------------------------- refreshing

void VMDetailsViewModel::refreshDiskUsage()
{
    // A VM that left the library has no disk to show; nothing needs to be read to say so.
    if (!m_bundle && m_diskUsage) {
        // Taking a fresh measure number makes any measure still running older than this clear, so
        // `showDiskUsage` drops its result when it lands.
        showDiskUsage(std::nullopt, ++m_diskMeasuresBegun);
        Q_EMIT diskUsageChanged();
    }
    // The whole bundle is walked, the folder the guest writes included, which may hold any number of items at any depth.
    if (m_spaceCount.request())
        countBundleSpace();
}

// Measure numbers only grow. Example: measures 3 and 4 run, 4 ends first and is shown, then 3 ends
// with 3 < 4 and is ignored. An equal number is accepted.
void VMDetailsViewModel::showDiskUsage(const std::optional<DiskImageService::DiskUsage> &usage, quint64 measure)
{
    // A measure begun earlier that ends later would show the disk as it was before.
    if (measure < m_diskMeasureShown)
        return;
    m_diskMeasureShown = measure;
    m_diskUsage = usage;
}

// This runs on a worker and touches only the service and the bundle copy passed in, never the
// model.
VMDetailsViewModel::DiskMeasure VMDetailsViewModel::measureDiskImage(const DiskImageService *diskImages, const VMBundle &bundle)
{
    DiskMeasure measure;
    try {
        // A failed read leaves `usage` empty, and the texts show it as unavailable.
        measure.usage = diskImages->diskUsage(bundle.layout().diskImageURL());
    } catch (const std::exception &) {
        // shown as unavailable
    }
    // The installer image is looked for even when the disk read failed.
    measure.installImagePresent = VMDetailsTexts::hasInstallImage(bundle);
    return measure;
}

QString VMDetailsViewModel::linuxInstallMediaSummary() const
{
    // A finding counts only for the folder it was made in. A look made before the bundle moved
    // reads as no image.
    const bool present = m_bundle && m_installImageFoundIn == m_bundle->bundleURL;
    return VMDetailsTexts::linuxInstallMediaSummary(m_bundle, present);
}

void VMDetailsViewModel::refreshGuestAutomationStatus()
{
    // The guest writes the folder this reads: its requests and responses are listed whatever their number.
    if (m_statusRead.request()) {
        readGuestAutomationStatus();
        // The signal is sent only while no read has ended yet, so the summary switches to
        // "Checking…" at once.
        if (!m_guestAutomationStatusRead)
            Q_EMIT guestAutomationStatusChanged();
    }
}

bool VMDetailsViewModel::showsBundleAt(const std::optional<QString> &measured) const
{
    // The match is by folder path, and two absent values also match. A measure made with no bundle
    // therefore still applies once the pane has none.
    return (m_bundle ? std::optional(m_bundle->bundleURL) : std::nullopt) == measured;
}

QCoro::Task<> VMDetailsViewModel::countBundleSpace()
{
    // The coroutine may outlive the model. Every resumption checks `self` before touching members.
    const QPointer<VMDetailsViewModel> self(this);
    do {
        // The folder is noted before the work starts, so results can be matched against the bundle
        // shown when they end.
        const std::optional<QString> measured = m_bundle ? std::optional(m_bundle->bundleURL) : std::nullopt;
        DiskMeasure disk;
        std::optional<quint64> bytes;
        std::optional<QString> failure;
        // The number is taken before any suspension, so a measure begun later always carries a
        // larger one.
        const quint64 measure = ++m_diskMeasuresBegun;
        if (measured) {
            disk = co_await BackgroundWork::runFor(m_bundle->bundleURL, &VMDetailsViewModel::measureDiskImage, &m_diskImages, *m_bundle);
            if (!self)
                co_return;
            try {
                // Any failure here is turned into text and logged below. `bytes` stays empty and
                // the text says "Unavailable".
                bytes = co_await BackgroundWork::run(&VMDiskAnalyticsService::allocatedSize, *measured);
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            } catch (...) {
                failure = QStringLiteral("an unknown error");
            }
            if (!self)
                co_return;
        }
        if (failure)
            m_logging.log(QStringLiteral("Could not count the space that %1 takes: %2").arg(displayTitle(), *failure), category);
        // Results apply only if the pane still shows the folder they were taken from.
        if (showsBundleAt(measured)) {
            showDiskUsage(disk.usage, measure);
            m_installImageFoundIn = disk.installImagePresent ? measured : std::nullopt;
            m_bundleSpaceBytes = bytes;
            m_bundleSpaceCounted = true;
            Q_EMIT diskUsageChanged();
        } else {
            // Counted for a folder the pane no longer shows: the figure is dropped and the one shown is counted.
            m_spaceCount.request();
        }
    } while (m_spaceCount.finish());
}

// If `ConfirmedBundleFolder::open` throws, `agentStatus` is never reached and the exception
// reaches the catch in `readGuestAutomationStatus`. Its returned value is dropped.
VMGuestAutomationStatusSnapshot VMDetailsViewModel::confirmedAgentStatus(const VMGuestAutomationService *automation, const VMBundle &bundle)
{
    // The read makes the automation folder where missing: never in a folder that no longer holds this VM.
    static_cast<void>(ConfirmedBundleFolder::open(bundle.bundleURL, {bundle.id(), bundle.metadata.name, false}));
    return automation->agentStatus(bundle);
}

QCoro::Task<> VMDetailsViewModel::readGuestAutomationStatus()
{
    const QPointer<VMDetailsViewModel> self(this);
    do {
        const std::optional<VMBundle> read = m_bundle;
        // With no bundle, or after a failed read, the empty snapshot is what gets shown, and the
        // status still counts as read.
        VMGuestAutomationStatusSnapshot status = VMGuestAutomationStatusSnapshot::empty();
        std::optional<QString> failure;
        if (read) {
            try {
                // The read runs on a worker, with a copy of the bundle taken before it started.
                status = co_await BackgroundWork::run(&VMDetailsViewModel::confirmedAgentStatus, &m_guestAutomation, *read);
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            } catch (...) {
                failure = QStringLiteral("an unknown error");
            }
            if (!self)
                co_return;
        }
        if (failure)
            m_logging.log(QStringLiteral("Could not read the guest tools' status of %1: %2").arg(displayTitle(), *failure), category);
        // As with the space count, a status read for a folder the pane no longer shows is dropped
        // and the read is requested again.
        if (showsBundleAt(read ? std::optional(read->bundleURL) : std::nullopt)) {
            m_guestAutomationStatus = status;
            m_guestAutomationStatusRead = true;
            Q_EMIT guestAutomationStatusChanged();
        } else {
            m_statusRead.request();
        }
    } while (m_statusRead.finish());
}

QCoro::Task<> VMDetailsViewModel::reload()
{
    const QPointer<VMDetailsViewModel> self(this);
    // The id and the logging reference are copied before suspending, so the log line is still
    // written if the model is destroyed during the reload.
    const QUuid id = m_bundleID;
    const LoggingService &logging = m_logging;
    co_await m_store.reload();
    if (self) {
        refreshDiskUsage();
        // Only the disk usage is refreshed here. The store's reload reaches `receiveBundles`
        // through the queued `bundlesChanged`.
        Q_EMIT self->reloaded();
    }
    logging.log(QStringLiteral("Refreshed details for ") + id.toString(QUuid::WithoutBraces).toUpper(), category);
}

// ---------------------------------------------------------------- run actions

QCoro::Task<> VMDetailsViewModel::start()
{
    const QPointer<VMDetailsViewModel> self(this);
    // The decision is empty when the user cancels, true to resume the saved state, and false for a
    // fresh start.
    const std::optional<bool> resume = co_await SavedStateStartQuestion::decide(
        false, SavedStateStartQuestion::before(m_bundle, false, savedStateRefusal()), m_askBeforeDiscardingState);
    if (!self || !resume)
        co_return;
    // The two action names differ, so the in-flight guard keys a resume and a fresh start
    // separately.
    co_await startSession(*resume ? u"resumeSavedState" : u"start", *resume);
}

QCoro::Task<> VMDetailsViewModel::startSession(QStringView action, bool resumeSavedState)
{
    // Without a ticket the start does not run. A held ticket lasts until the coroutine ends.
    const std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(m_bundleID, action);
    if (!ticket)
        co_return;
    BusyFrame frame(*this);
    try {
        std::shared_ptr<VirtualMachineSession> session = co_await m_starter.start(m_bundleID, resumeSavedState);
        // An empty model pointer means the pane was destroyed during the start, so nothing is
        // shown.
        if (!frame.model())
            co_return;
        // A restored state waits, paused: the pane says so and how to go on.
        if (resumeSavedState && session && session->runtimeState() == VMRuntimeState::paused) {
            announce(VMDetailsTexts::restoredPausedNews(session->bundle().metadata.name));
            // The flag is set after `announce`, which clears it, so a later resume or stop can
            // withdraw the news.
            m_pausedNewsShown = true;
        }
        // Without a session object, the view is asked to open a console itself.
        if (session)
            setActiveConsoleSession(std::move(session));
        else
            Q_EMIT consoleRequested();
    } catch (const std::exception &error) {
        // A start the user stopped ended as asked: the pane shows the VM stopped, with no failure to read.
        if (VirtualMachineCoordinator::isStartEndedByStop(error))
            co_return;
        frame.fail(error);
        if (VMDetailsViewModel *model = frame.model())
            model->m_startFailureShown = true;
    }
}

QCoro::Task<> VMDetailsViewModel::resumeSavedState()
{
    co_await startSession(u"resumeSavedState", true);
}

QCoro::Task<> VMDetailsViewModel::pause()
{
    co_await runCoordinatorAction(u"pause", &VirtualMachineCoordinator::pause);
}

QCoro::Task<> VMDetailsViewModel::resume()
{
    co_await runCoordinatorAction(u"resume", &VirtualMachineCoordinator::resume);
}

QCoro::Task<> VMDetailsViewModel::stop()
{
    co_await runCoordinatorAction(u"stop", &VirtualMachineCoordinator::stop);
}

QCoro::Task<> VMDetailsViewModel::saveState()
{
    const QPointer<VMDetailsViewModel> self(this);
    // The name is taken before suspending, so the news names the VM as it was titled when the save
    // began.
    const QString name = displayTitle();
    if (co_await runCoordinatorAction(u"saveState", &VirtualMachineCoordinator::recordSavedState) && self)
        self->announce(QStringLiteral("Saved the state of ") + name);
}

// Returns true only when the action ran and succeeded. A refused ticket or a thrown error gives
// false, and the error is shown through the frame.
QCoro::Task<bool> VMDetailsViewModel::runCoordinatorAction(QStringView action, QCoro::Task<> (VirtualMachineCoordinator::*operation)(QUuid))
{
    const std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(m_bundleID, action);
    if (!ticket)
        co_return false;
    BusyFrame frame(*this);
    try {
        // The operation is a member-function pointer called on the coordinator, with this bundle's
        // id.
        co_await (m_coordinator.*operation)(m_bundleID);
    } catch (const std::exception &error) {
        frame.fail(error);
        co_return false;
    }
    co_return true;
}

QCoro::Task<> VMDetailsViewModel::discardSavedState()
{
    co_await runCoordinatorAction(u"discardSavedState", &VirtualMachineCoordinator::discardSavedState);
}

QCoro::Task<> VMDetailsViewModel::cloneVM()
{
    const std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(m_bundleID, u"clone");
    if (!ticket)
        co_return;
    BusyFrame frame(*this);
    try {
        LeftOutItems leftOut;
        // `leftOut` collects what the copy did not take, and its sentence is appended to the news.
        const VMBundle clone = co_await m_coordinator.cloneVMAsync(m_bundleID, std::nullopt, true, false, &leftOut);
        if (VMDetailsViewModel *model = frame.model())
            model->announce(QStringLiteral("Created ") + clone.metadata.name + leftOut.sentence(QStringLiteral(". ")));
    } catch (const std::exception &error) {
        frame.fail(error);
    }
}

QCoro::Task<> VMDetailsViewModel::deleteVM()
{
    // The id is copied because the model may be destroyed while the deletion runs.
    const QUuid id = m_bundleID;
    const std::optional<ActionsInFlight::Ticket> ticket = m_inFlight.begin(id, u"deleteVM");
    if (!ticket)
        co_return;
    // `deletionBegan` is sent before the busy frame and the deletion. `deletionFailed` is sent
    // only when the deletion throws and the model still exists.
    Q_EMIT deletionBegan(id, displayTitle());
    BusyFrame frame(*this);
    try {
        co_await m_coordinator.deleteVMAsync(id);
    } catch (const std::exception &error) {
        frame.fail(error);
        if (VMDetailsViewModel *model = frame.model())
            Q_EMIT model->deletionFailed(id);
    }
}

// No in-flight ticket is taken here. The return value tells the sheet whether it may close.
QCoro::Task<bool> VMDetailsViewModel::updateStoppedSettings(VMStoppedSettings settings)
{
    BusyFrame frame(*this);
    try {
        co_await m_coordinator.updateStoppedSettingsAsync(m_bundleID, std::move(settings));
    } catch (const std::exception &error) {
        frame.fail(error);
        co_return false;
    }
    if (VMDetailsViewModel *model = frame.model()) {
        // New settings can change what the guest status depends on, so it is read again.
        model->refreshGuestAutomationStatus();
        // The sheet closes on success: the pane says what happened and when it counts.
        model->announce(QStringLiteral("Saved the settings of ") + model->displayTitle()
            + QStringLiteral(". They take effect the next time it starts."));
    }
    co_return true;
}

// No busy frame is used, so opening a console neither raises the busy count nor clears the message
// on entry.
QCoro::Task<> VMDetailsViewModel::openConsoleSession()
{
    const QPointer<VMDetailsViewModel> self(this);
    try {
        std::shared_ptr<VirtualMachineSession> session = co_await m_coordinator.sessionBuiltOnWorker(m_bundleID);
        if (self)
            setActiveConsoleSession(std::move(session));
    } catch (const std::exception &error) {
        if (self)
            reportFailure(error);
    }
}

// ---------------------------------------------------------------- disk

QCoro::Task<> VMDetailsViewModel::expandDisk(double capacityGB)
{
    BusyFrame frame(*this);
    try {
        // NaN, infinities and values at or above 2^34 GB are rejected before conversion.
        if (!std::isfinite(capacityGB) || capacityGB >= largestCapacityGB)
            throw VirtualMachineError::invalidOperation(QStringLiteral("Choose a disk size of a sensible number of GB."));
        if (capacityGB <= 0)
            throw VirtualMachineError::invalidOperation(QStringLiteral("Choose a disk size larger than the current virtual capacity."));
        // The size is rounded up to whole GB. Example: 64.2 becomes 65, times `bytesPerGB`.
        const quint64 bytes = quint64(std::ceil(capacityGB)) * quint64(gibibyte);
        const VMDiskExpansionResult result = co_await m_coordinator.changeDiskCapacity(m_bundleID, bytes);
        VMDetailsViewModel *const model = frame.model();
        if (!model)
            co_return;
        // The automation outcome is kept as text so the pane can show it after the sheet closes.
        model->m_lastDiskExpansionAutomationMessage = VMDetailsTexts::diskExpansionAutomationMessage(result.automationOutcome);
        Q_EMIT model->lastDiskExpansionAutomationMessageChanged();
        // The store's list comes a turn later; the capacity texts show the new size now, and the disk's figures once measured.
        model->republishBundle();
        model->refreshDiskUsage();
        model->refreshGuestAutomationStatus();
        // If the bundle left the library during the change, no measure is taken.
        if (!model->m_bundle)
            co_return;
        // The number is reserved before the measure starts, so older measures, such as the count
        // started just above, cannot overwrite this result if they finish later.
        const quint64 measure = ++model->m_diskMeasuresBegun;
        const DiskMeasure disk = co_await BackgroundWork::runFor(
            model->m_bundle->bundleURL, &VMDetailsViewModel::measureDiskImage, &model->m_diskImages, *model->m_bundle);
        // The model is checked again because the measure suspended the coroutine.
        if (VMDetailsViewModel *const measured = frame.model()) {
            measured->showDiskUsage(disk.usage, measure);
            Q_EMIT measured->diskUsageChanged();
        }
    } catch (const std::exception &error) {
        frame.fail(error);
    }
}

QCoro::Task<> VMDetailsViewModel::saveAsTemplate(QString name, QString description, VMTemplateCategory category)
{
    // Without a bundle nothing is saved, and no busy frame is made.
    if (!m_bundle)
        co_return;
    BusyFrame frame(*this);
    try {
        const VMTemplate saved = co_await m_templates.createTemplate(*m_bundle, name, description, category);
        if (VMDetailsViewModel *const model = frame.model())
            model->announce(QStringLiteral("Saved template “") + saved.name + QStringLiteral("”"));
    } catch (const std::exception &error) {
        frame.fail(error);
    }
}

QCoro::Task<> VMDetailsViewModel::revealGuestToolsPackage()
{
    if (!m_bundle)
        co_return;
    const QPointer<VMDetailsViewModel> self(this);
    try {
        // Failures reported later by the file viewer go through the guarded handler. Errors thrown
        // here show only while the model exists.
        co_await m_guestAutomation.revealToolsPackage(*m_bundle, fileViewerFailureReport());
    } catch (const std::exception &error) {
        if (self)
            reportFailure(error);
    }
}

void VMDetailsViewModel::revealBundle()
{
    // The bundle is looked up in the store directly rather than read from `m_bundle`.
    if (const std::optional<VMBundle> bundle = m_store.bundle(m_bundleID))
        m_fileViewer.revealItem(bundle->bundleURL, fileViewerFailureReport());
}

GuestToolsSetupContent VMDetailsViewModel::guestToolsSetupContent() const
{
    // The guest type is linux for a Linux guest and macOS for every other kind. `actionTitle`
    // starts empty and is filled below.
    GuestToolsSetupContent content {
        displayTitle(),
        {},
        guestToolsVersionText(),
        guestToolsStatusSummary(),
        latestGuestMessage(),
        isLinuxGuest() ? VMGuestOSType::linux : VMGuestOSType::macOS,
        VMSharedFolderService::automationShareName.toString(),
        VMSharedFolderService::linuxGuestTag.toString(),
        VMLinuxGuestToolsService::installerFileName.toString(),
    };
    // The title comes from the same action states the pane's buttons use. It stays empty if the
    // guest-tools action is not among them.
    for (const VMDetailsActionState &state : VMDetailsActions::states(*this)) {
        if (state.action == VMDetailsAction::guestTools)
            content.actionTitle = state.title;
    }
    return content;
}

std::optional<QUrl> VMDetailsViewModel::firstSharedFolderURL() const
{
    // Only the first shared folder is offered, and nothing is offered when there are none.
    if (!m_bundle || m_bundle->sharedFolders.isEmpty())
        return std::nullopt;
    return m_bundle->sharedFolders.first().localURL;
}

FileViewer::FailureHandler VMDetailsViewModel::fileViewerFailureReport()
{
    // The handler holds a guarded pointer, so a failure reported after the model is gone is
    // dropped.
    return [self = QPointer<VMDetailsViewModel>(this)](const QString &reason) {
        if (self)
            self->setErrorMessage(reason);
    };
}

void VMDetailsViewModel::announce(const QString &message)
{
    // Announcements use the information kind, which the runtime handler lets a stop notice cover.
    setErrorMessage(message, MessageKind::information);
}

void VMDetailsViewModel::reportFailure(const std::exception &error)
{
    // A failure is both shown and logged under the "Details" category.
    const QString text = QString::fromUtf8(error.what());
    setErrorMessage(text);
    m_logging.log(text, category);
}
