// SPDX-License-Identifier: MIT
#include "VMCIRunnerService.h"

#include "BackgroundWork.h"
#include "ConfinedFolder.h"
#include "FileOperations.h"
#include "GuiThreadDiskAllowance.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "ProductStemFolder.h"
#include "VMGuestAutomationRequest.h"
#include "VMGuestAutomationService.h"
#include "VirtualMachineError.h"

#include <QDateTime>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>

#include <cerrno>

namespace {

// Log category for every message this service writes, also handed to the configuration file's
// store.
const QString category = QStringLiteral("CI");

// Every staged file of a run is named from this form of its id, so stage(), guestAnswer(),
// keepOutput() and removeStagedFiles() must all use it to meet the same files.
QString upperCaseID(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
// For run name R: the script is "ci-run-R.sh" in the automation folder, the request "R.json" under
// requests, the guest's answer "R.json" and its output "R.output" under responses.
QString scriptFileName(const QString &runID) { return QStringLiteral("ci-run-") + runID + QStringLiteral(".sh"); }
QString requestFileName(const QString &runID) { return runID + QStringLiteral(".json"); }
QString outputFileName(const QString &runID) { return runID + QStringLiteral(".output"); }

// Drops the milliseconds so stored times hold whole seconds: 12:00:05.734 becomes 12:00:05.000.
QDateTime wholeSecondNow()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return now.addMSecs(-now.time().msec());
}

// Preparing, snapshotting, running and capturing are not finished; a finished active run no longer
// blocks startRun() and makes a late poll result be ignored.
bool isFinished(VMCIRunStatus status)
{
    return status == VMCIRunStatus::completed || status == VMCIRunStatus::failed || status == VMCIRunStatus::timedOut;
}

/// Runs a step whose failure must not hide the outcome being reported.
template <typename Step> void ignoringFailure(Step &&step)
{
    // Only std::exception is swallowed; anything else still propagates to the caller.
    try {
        step();
    } catch (const std::exception &) {
    }
}

} // namespace

// A store that loads nothing (no value) starts with an empty list. The poll timer is only
// connected here; startRun() starts it and poll() or finish() stop it.
VMCIRunnerService::VMCIRunnerService(const LoggingService &logging, RuntimeStateSource runtimeState, SnapshotMaker makeSnapshot,
    const QString &storeURL, Timing timing, QObject *parent)
    : QObject(parent)
    , m_logging(logging)
    , m_runtimeState(std::move(runtimeState))
    , m_makeSnapshot(std::move(makeSnapshot))
    , m_file(storeURL, logging, category)
    , m_timing(timing)
    , m_configurations(m_file.load().value_or(QList<VMCIRunConfiguration> {}))
{
    m_pollTimer.setInterval(m_timing.pollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &VMCIRunnerService::poll);
}

VMCIRunnerService::~VMCIRunnerService()
{
    // A run staged in the guest's automation folder but never finished has its script, request and
    // output removed here, synchronously on the GUI thread, since no poll will look at it after
    // the service is gone.
    if (m_pending && m_activeRun) {
        const GuiThreadDiskAllowance allowance("a run still waiting when the application quits is withdrawn before it ends");
        removeStagedFiles(m_pending->bundle, upperCaseID(m_activeRun->id));
    }
}

// The store file sits directly in the product's stem folder.
QString VMCIRunnerService::defaultStoreURL() { return productStemFolder() + QLatin1Char('/') + storeFileName.toString(); }

// Changes only the list in memory and tells listeners; nothing is written until
// saveConfigurations() or saveConfigurationsOnWorker() runs.
void VMCIRunnerService::setConfigurations(const QList<VMCIRunConfiguration> &configurations)
{
    m_configurations = configurations;
    Q_EMIT configurationsChanged(m_configurations);
}

void VMCIRunnerService::saveConfigurations() { m_file.save(m_configurations); }

// Hands the current list to m_saves, which writes it off the GUI thread.
QCoro::Task<> VMCIRunnerService::saveConfigurationsOnWorker()
{
    co_await m_saves.save(m_configurations);
}

// ---- Starting --------------------------------------------------------------------------------

QCoro::Task<VMCIRunResult> VMCIRunnerService::startRun(QUuid configurationID, VMBundle bundle)
{
    // Looked up by id and then copied, so configuration edits made while the start awaits do not
    // change the run being started.
    const auto found = std::find_if(m_configurations.cbegin(), m_configurations.cend(),
        [&](const VMCIRunConfiguration &entry) { return entry.id == configurationID; });
    if (found == m_configurations.cend())
        throw VirtualMachineError::invalidOperation(QStringLiteral("CI configuration not found."));
    const VMCIRunConfiguration configuration = *found;
    // m_starting covers the snapshot and staging awaits, before m_activeRun exists; without it a
    // second call during those awaits would stage a second run.
    if (m_starting || (m_activeRun && !isFinished(m_activeRun->status)))
        throw VirtualMachineError::invalidOperation(QStringLiteral("A CI run is already in progress."));
    checkRefusals(configuration, bundle);
    // Each await may outlive the service; after one, members are touched only while this pointer
    // still holds the object.
    const QPointer<VMCIRunnerService> self(this);

    // The run is built locally and enters the history only once staging succeeded, so a failed
    // start leaves no entry behind.
    VMCIRunResult run;
    run.id = QUuid::createUuid();
    run.configurationID = configuration.id;
    run.bundleID = bundle.metadata.id;
    run.status = VMCIRunStatus::preparing;
    run.startedAt = wholeSecondNow();

    if (configuration.snapshotBeforeRun) {
        run.status = VMCIRunStatus::snapshotting;
        // The snapshot is named from the configuration and the local time, for example "CI: Build
        // - " followed by the short date and time.
        const QString name = QStringLiteral("CI: ") + configuration.name + QStringLiteral(" - ")
            + QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
        m_starting = true;
        try {
            co_await m_makeSnapshot(bundle.metadata.id, name, QString(), true);
        } catch (...) {
            // Reset only if the service still exists: a destroyed service has no flag left to
            // write.
            if (self)
                m_starting = false;
            throw;
        }
        if (!self)
            throw VirtualMachineError::invalidOperation(QStringLiteral("The CI runner was closed."));
        m_starting = false;
        // The VM may have stopped while its disk was copied.
        checkRefusals(configuration, bundle);
    }

    m_starting = true;
    try {
        // Staging writes files in the bundle, so it runs on a worker; m_starting stays set until
        // it returns.
        co_await BackgroundWork::run(&VMCIRunnerService::stage, run, configuration, bundle);
    } catch (...) {
        if (self)
            m_starting = false;
        throw;
    }
    if (!self) {
        // The service went away while staging: the files just written are withdrawn so no request
        // is left for a run nobody waits for.
        co_await BackgroundWork::run(&VMCIRunnerService::removeStagedFiles, bundle, upperCaseID(run.id));
        throw VirtualMachineError::invalidOperation(QStringLiteral("The CI runner was closed."));
    }
    m_starting = false;

    run.status = VMCIRunStatus::running;
    // The wait ends at the guest's timeout plus the answer margin: a 600-second timeout with a
    // 30-second margin gives up after 630 seconds, leaving the guest time to report its own
    // timeout first.
    m_pending = PendingRun { bundle, configuration.name, configuration.timeoutSeconds,
        QDeadlineTimer(std::chrono::seconds(configuration.timeoutSeconds) + m_timing.answerMargin) };
    m_runHistory.append(run);
    m_activeRun = run;
    Q_EMIT runHistoryChanged(m_runHistory);
    Q_EMIT activeRunChanged(m_activeRun);
    // poll() looks for the guest's answer at each interval from now on.
    m_pollTimer.start();
    m_logging.log(QStringLiteral("Started CI run '") + configuration.name + QStringLiteral("' for ") + bundle.metadata.name, category,
        bundle);
    co_return run;
}

// Every refusal is thrown before anything is written to the guest; startRun() repeats the check
// after a snapshot because the VM's state may have changed meanwhile.
void VMCIRunnerService::checkRefusals(const VMCIRunConfiguration &configuration, const VMBundle &bundle) const
{
    if (bundle.metadata.guestOSType == VMGuestOSType::windows)
        throw VirtualMachineError::invalidOperation(
            QStringLiteral("CI runs need the guest tools' automation folder, which Windows VMs do not have."));
    const VMRuntimeState state = m_runtimeState(bundle.metadata.id);
    if (state != VMRuntimeState::running && state != VMRuntimeState::paused)
        throw VirtualMachineError::invalidOperation(QStringLiteral("Start the VM before starting a CI run in it."));
    if (configuration.timeoutSeconds < 1)
        throw VirtualMachineError::invalidOperation(QStringLiteral("The CI configuration's timeout must be at least 1 second."));
    // A name must start with a letter or underscore: "_HOME2" passes, "1PATH", "MY-VAR" and an
    // empty name are refused.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    for (auto variable = configuration.environmentVariables.cbegin(); variable != configuration.environmentVariables.cend(); ++variable) {
        if (!name.match(variable.key()).hasMatch())
            throw VirtualMachineError::invalidOperation(QStringLiteral("The environment variable name \"") + variable.key()
                + QStringLiteral("\" is not valid: use letters, digits and underscores, and do not begin with a digit."));
    }
}

// Runs on a worker thread: writes the script, then the request that asks the guest to run it.
void VMCIRunnerService::stage(const VMCIRunResult &run, const VMCIRunConfiguration &configuration, const VMBundle &bundle)
{
    const QString runID = upperCaseID(run.id);
    const ConfinedFolder automation = VMGuestAutomationService::createAutomationFolders(bundle);
    // The script is written before the request, so whenever the request exists its script is there
    // too.
    automation.writeFileAtomically(scriptFileName(runID), configuration.scriptContent.toUtf8());

    VMGuestAutomationRequest request;
    request.id = run.id;
    request.command = VMGuestAutomationCommand::runCIScript;
    request.createdAt = wholeSecondNow();
    request.requestedDiskSizeBytes = 0;
    request.timeoutSeconds = configuration.timeoutSeconds;
    request.environment = configuration.environmentVariables;
    request.captureOutput = configuration.captureOutput;
    try {
        automation.subfolder(VMGuestAutomationService::requestsDirectoryName.toString())
            .writeFileAtomically(requestFileName(runID), sharedJSONEncoder().encode(request));
    } catch (...) {
        // A request that could not be written leaves no script behind; the request's own failure
        // is what the caller sees.
        ignoringFailure([&] { automation.removeFile(scriptFileName(runID)); });
        throw;
    }
}

// ---- Waiting for the answer ------------------------------------------------------------------

void VMCIRunnerService::poll()
{
    // Nothing is waited for: the timer is stopped rather than ticking on.
    if (!m_pending || !m_activeRun) {
        m_pollTimer.stop();
        return;
    }
    // A look that takes longer than the interval is not doubled.
    if (m_isPolling)
        return;
    // The look's task is kept in m_polling, owned by the service while it runs on past this call.
    m_polling.emplace(pollOnce());
}

QCoro::Task<> VMCIRunnerService::pollOnce()
{
    // Cleared below only after the await and only while the service lives, so overlapping ticks
    // return early meanwhile.
    m_isPolling = true;
    const QPointer<VMCIRunnerService> self(this);
    // Kept so that, after the await, the answer is used only if this same run is still the active
    // one.
    const QUuid runID = m_activeRun->id;
    const std::optional<VMGuestAutomationResponse> answer
        = co_await BackgroundWork::run(&VMCIRunnerService::guestAnswer, m_pending->bundle.layout().automationDirectoryURL(), runID);
    if (!self)
        co_return;
    m_isPolling = false;
    // Ended meanwhile (the service quits) or another run took its place: this look is about nothing any more.
    if (!m_pending || !m_activeRun || m_activeRun->id != runID || isFinished(m_activeRun->status) || m_activeRun->status == VMCIRunStatus::capturing)
        co_return;
    // An answer ends the run; the fallback status passed is not used when an answer exists.
    if (answer) {
        co_await finish(*m_activeRun, answer, VMCIRunStatus::failed, {});
        co_return;
    }
    // The VM is checked only when no answer was found, so an answer written just before the VM
    // stopped still counts.
    const VMRuntimeState state = m_runtimeState(m_pending->bundle.metadata.id);
    if (state != VMRuntimeState::running && state != VMRuntimeState::paused) {
        co_await finish(*m_activeRun, std::nullopt, VMCIRunStatus::failed, QStringLiteral("The VM stopped before the CI script finished."));
        co_return;
    }
    if (m_pending->deadline.hasExpired()) {
        // The message counts the margin rounded up to whole seconds: a 600-second timeout with a
        // 1.5-second margin reports 602 seconds.
        const qint64 waited = m_pending->timeoutSeconds + qint64(std::chrono::ceil<std::chrono::seconds>(m_timing.answerMargin).count());
        co_await finish(*m_activeRun, std::nullopt, VMCIRunStatus::timedOut,
            QStringLiteral("The guest did not answer within %1 seconds. Make sure the guest tools are installed and up to date.").arg(waited));
    }
}

// Runs on a worker thread. No value means "not yet": no response file, one still being written,
// one that fails to decode, or one answering another request.
std::optional<VMGuestAutomationResponse> VMCIRunnerService::guestAnswer(const QString &automationURL, const QUuid &runID)
{
    const QString runName = upperCaseID(runID);
    try {
        const ConfinedFolder responses
            = ConfinedFolder::open(automationURL).subfolder(VMGuestAutomationService::responsesDirectoryName.toString());
        if (!responses.contains(requestFileName(runName)))
            return std::nullopt;
        const auto answer
            = sharedJSONDecoder().decode<VMGuestAutomationResponse>(responses.readFile(requestFileName(runName), maximumResponseSize));
        if (answer.requestID != runID)
            return std::nullopt;
        return answer;
    } catch (const std::exception &) {
        return std::nullopt; // missing, half there or not ours: looked at again on the next poll
    }
}

// Publishes the run as capturing first, so a poll finishing meanwhile ignores it, then keeps the
// output and withdraws the staged files on a worker before the final status is set.
QCoro::Task<> VMCIRunnerService::finish(
    VMCIRunResult run, std::optional<VMGuestAutomationResponse> answer, VMCIRunStatus statusWithoutAnswer, QString failure)
{
    m_pollTimer.stop();
    // Copied because m_pending is reset while this coroutine still needs the bundle and
    // configuration name.
    const PendingRun pending = *m_pending;
    const QString runID = upperCaseID(run.id);
    const QPointer<VMCIRunnerService> self(this);
    // Passed to the worker as a pointer to the service's logging service.
    const LoggingService &logging = m_logging;

    run.status = VMCIRunStatus::capturing;
    publish(run);
    run.outputPath = co_await BackgroundWork::run(&VMCIRunnerService::keepOutputAndWithdraw, &logging, pending.bundle, runID);
    if (!self)
        co_return;
    m_pending.reset();

    const QDateTime now = wholeSecondNow();
    run.completedAt = now;
    // Measured from the whole-second start to the current time with milliseconds: 90500 ms gives
    // 90.5.
    run.durationSeconds = double(run.startedAt.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
    if (!answer) {
        run.status = statusWithoutAnswer;
        run.errorMessage = failure;
    } else if (answer->timedOut.value_or(false)) {
        run.status = VMCIRunStatus::timedOut;
        run.errorMessage = answer->message;
    } else if (answer->exitCode) {
        run.status = VMCIRunStatus::completed;
        run.exitCode = answer->exitCode;
    } else {
        run.status = VMCIRunStatus::failed;
        // Tools from before CI runs answer "Unknown command: runCIScript".
        run.errorMessage = answer->message.startsWith(QStringLiteral("Unknown command"))
            ? QStringLiteral("The guest tools need updating to run CI scripts: install them again from the VM's automation folder (")
                + answer->message + QStringLiteral(").")
            : answer->message;
    }
    publish(run);
    // For example "CI run 'Build' for Ubuntu ended as" followed by the raw status, then the exit
    // code or the error message when there is one.
    m_logging.log(QStringLiteral("CI run '") + pending.configurationName + QStringLiteral("' for ") + pending.bundle.metadata.name
            + QStringLiteral(" ended as ") + toRaw(run.status)
            + (run.exitCode ? QStringLiteral(" with exit code ") + QString::number(*run.exitCode) : QString())
            + (run.errorMessage ? QStringLiteral(": ") + *run.errorMessage : QString()),
        category, pending.bundle.bundleURL);
}

std::optional<QString> VMCIRunnerService::keepOutputAndWithdraw(const LoggingService *logging, const VMBundle &bundle, const QString &runID)
{
    // The output is kept before the staged files are removed, since removal deletes the output
    // file being read.
    std::optional<QString> kept = keepOutput(*logging, bundle, runID);
    removeStagedFiles(bundle, runID);
    return kept;
}

// Copies the guest's output into the bundle's Logs folder and answers where it lies; no output
// file, or any failure (logged), answers no value.
std::optional<QString> VMCIRunnerService::keepOutput(const LoggingService &logging, const VMBundle &bundle, const QString &runID)
{
    try {
        const ConfinedFolder responses = ConfinedFolder::open(bundle.layout().automationDirectoryURL())
                                             .subfolder(VMGuestAutomationService::responsesDirectoryName.toString());
        if (!responses.contains(outputFileName(runID)))
            return std::nullopt;
        FileOperations::FileStart output = responses.readFileStart(outputFileName(runID), maximumOutputSize);
        // A longer output keeps its start, as the guest tools do; the log says where it was cut rather than losing it all.
        if (!output.isWhole)
            output.data += QStringLiteral("\n[The output was cut here: only its first %1 bytes are kept.]\n").arg(maximumOutputSize).toUtf8();
        // Reached from the bundle's own folder: a Logs brought in as a link is replaced by a real folder, never written through.
        const ConfinedFolder logs = ConfinedFolder::open(bundle.bundleURL).createSubfolder(VMBundle::Layout::logsDirectoryName.toString());
        // Named after the run, so runs of the same bundle do not overwrite each other's logs.
        const QString name = QStringLiteral("ci-") + runID + QStringLiteral(".log");
        logs.writeFileAtomically(name, output.data);
        const QString path = logs.pathOf(name);
        if (!output.isWhole)
            logging.log(QStringLiteral("The output of CI run %1 was longer than %2 bytes; only its start was kept in %3").arg(runID).arg(maximumOutputSize).arg(path),
                category, bundle.bundleURL);
        return path;
    } catch (const std::exception &error) {
        logging.log(QStringLiteral("The output of CI run ") + runID + QStringLiteral(" could not be kept: ") + QString::fromUtf8(error.what()),
            category, bundle);
        return std::nullopt;
    }
}

// Each file is removed on its own: a missing or unremovable one does not keep the others from
// going.
void VMCIRunnerService::removeStagedFiles(const VMBundle &bundle, const QString &runID)
{
    const QString automation = bundle.layout().automationDirectoryURL();
    const auto remove = [](const ConfinedFolder &folder, const QString &name) {
        if (folder.contains(name))
            folder.removeFile(name);
    };
    ignoringFailure([&] { remove(ConfinedFolder::open(automation), scriptFileName(runID)); });
    ignoringFailure([&] {
        remove(ConfinedFolder::open(automation).subfolder(VMGuestAutomationService::requestsDirectoryName.toString()), requestFileName(runID));
    });
    ignoringFailure([&] {
        remove(ConfinedFolder::open(automation).subfolder(VMGuestAutomationService::responsesDirectoryName.toString()), outputFileName(runID));
    });
}

void VMCIRunnerService::publish(const VMCIRunResult &run)
{
    // Every history entry with the run's id is replaced, then the active run is set and both lists
    // are announced.
    for (VMCIRunResult &entry : m_runHistory) {
        if (entry.id == run.id)
            entry = run;
    }
    m_activeRun = run;
    Q_EMIT runHistoryChanged(m_runHistory);
    Q_EMIT activeRunChanged(m_activeRun);
}
