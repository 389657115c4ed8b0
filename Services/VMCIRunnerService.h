// SPDX-License-Identifier: MIT
#pragma once

#include "OrderedFileSaves.h"
#include "StoredJSONFile.h"
#include "VMBundle.h"
#include "VMCIRunConfiguration.h"
#include "VMCIRunResult.h"
#include "VMGuestAutomationResponse.h"
#include "VMRuntimeState.h"
#include "VMSnapshot.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class LoggingService;

/// How the CI runner waits for the guest's answer.
struct VMCIRunnerTiming {
    /// How often the guest's answer is looked for.
    std::chrono::milliseconds pollInterval { 2000 };
    /// Added to a run's timeout before the host gives up waiting: the guest looks for requests every 5 s.
    std::chrono::milliseconds answerMargin { 60'000 };
};

/**
 * The user's CI configurations (named shell scripts with run options) and
 * the runs made of them inside a running VM's guest.
 *
 * Configurations are kept in CIConfigurations.json in the product-stem
 * folder: read once at construction (a missing, unreadable or undecodable
 * file gives an empty list, silently) and written whole by
 * saveConfigurations(); an undecodable file is moved aside first, never
 * overwritten. Runs live in memory only.
 *
 * A run, one at a time: optionally a safety snapshot (through the injected
 * snapshot maker, which pauses a running VM around the copy), then the
 * script is staged as Automation/ci-run-<ID>.sh and a "runCIScript" request
 * with the timeout, environment and output choice is put in
 * Automation/Requests/<ID>.json, both through the confined folder so that a
 * guest that swapped a folder for a link cannot make the host write
 * elsewhere. The guest tools run the script and answer in
 * Responses/<ID>.json (exit code or timed out) with the output beside it in
 * Responses/<ID>.output. The service polls for that answer, copies the
 * output (its first 8 MiB, marked as cut when there was more) to the
 * bundle's Logs/ci-<ID>.log and ends the run as completed
 * (with the exit code), failed or timedOut; with no answer within the
 * timeout plus a margin, or when the VM stops, the run ends without one and
 * the request is withdrawn. Then the next run may start.
 *
 * GUI thread; each list's signal is emitted on every assignment; log lines
 * use the category "CI".
 *
 * @code
 * VMCIRunnerService ci(logging, [&](const QUuid &id) { return coordinator.effectiveRuntimeState(id); },
 *     [&](QUuid id, QString name, QString notes, bool automatic) { return coordinator.createSnapshot(id, name, notes, automatic); });
 * const VMCIRunResult run = co_await ci.startRun(configuration.id, bundle);
 * @endcode
 */
class VMCIRunnerService : public QObject
{
    Q_OBJECT

public:
    using RuntimeStateSource = std::function<VMRuntimeState(const QUuid &bundleID)>;
    using SnapshotMaker = std::function<QCoro::Task<VMSnapshot>(QUuid bundleID, QString name, QString notes, bool isAutoSnapshot)>;

    using Timing = VMCIRunnerTiming;

    static constexpr QStringView storeFileName = u"CIConfigurations.json";
    /// The largest answer read; a response is a few hundred bytes.
    static constexpr qint64 maximumResponseSize = 1024 * 1024;
    /// The most output copied into the log; the guest keeps no more either, and a longer output is cut to its start.
    static constexpr qint64 maximumOutputSize = 8 * 1024 * 1024;

    VMCIRunnerService(const LoggingService &logging, RuntimeStateSource runtimeState, SnapshotMaker makeSnapshot,
        const QString &storeURL = defaultStoreURL(), Timing timing = {}, QObject *parent = nullptr);
    /// Withdraws the request of a run still waiting, so the guest does not run it after the host has gone.
    ~VMCIRunnerService() override;

    const QList<VMCIRunConfiguration> &configurations() const { return m_configurations; }
    /// Replaces the list in memory (the CI panel adds and deletes this way, then calls saveConfigurations()).
    void setConfigurations(const QList<VMCIRunConfiguration> &configurations);
    /// Oldest first; never trimmed.
    const QList<VMCIRunResult> &runHistory() const { return m_runHistory; }
    /// The last run started.
    const std::optional<VMCIRunResult> &activeRun() const { return m_activeRun; }
    const QString &storeURL() const { return m_file.url(); }

    /// Writes the whole list. Throws PlatformError.
    void saveConfigurations();
    /**
     * saveConfigurations() on a worker: the list as it is when asked is
     * written there, and a save asked for earlier never overwrites one asked
     * for later, whichever worker ends first. Throws PlatformError.
     */
    QCoro::Task<> saveConfigurationsOnWorker();

    /**
     * Starts a run of the configuration in the bundle's VM and returns it in
     * status "running". Refused with invalidOperation: an unknown
     * configuration, a run already in progress, a Windows VM, a VM that is
     * not running or paused, a timeout below one second, an environment
     * name a shell cannot export. A failed snapshot or staging write is
     * thrown and records nothing (a script already written is removed).
     */
    QCoro::Task<VMCIRunResult> startRun(QUuid configurationID, VMBundle bundle);

    static QString defaultStoreURL();

Q_SIGNALS:
    void configurationsChanged(const QList<VMCIRunConfiguration> &configurations);
    void runHistoryChanged(const QList<VMCIRunResult> &runHistory);
    void activeRunChanged(const std::optional<VMCIRunResult> &activeRun);

private:
    /// The run being waited for.
    struct PendingRun {
        VMBundle bundle;
        QString configurationName;
        qint64 timeoutSeconds = 0;
        QDeadlineTimer deadline;
    };

    void checkRefusals(const VMCIRunConfiguration &configuration, const VMBundle &bundle) const;
    /// Writes the run's script and request into the bundle's automation folder; for a worker.
    static void stage(const VMCIRunResult &run, const VMCIRunConfiguration &configuration, const VMBundle &bundle);
    /// Looks for the guest's answer on a worker, one look at a time, and ends the run when it is there or can no longer come.
    void poll();
    QCoro::Task<> pollOnce();
    /// The guest's answer to the run `runID` names, when it is there whole; for a worker.
    static std::optional<VMGuestAutomationResponse> guestAnswer(const QString &automationURL, const QUuid &runID);
    /// Ends the run from the guest's answer, or without one as `statusWithoutAnswer` with `failure` as its error.
    QCoro::Task<> finish(VMCIRunResult run, std::optional<VMGuestAutomationResponse> answer, VMCIRunStatus statusWithoutAnswer, QString failure);
    /// Copies the captured output into the bundle's Logs, absent when there is none, then removes what was staged; for a worker.
    static std::optional<QString> keepOutputAndWithdraw(const LoggingService *logging, const VMBundle &bundle, const QString &runID);
    /// Copies the captured output into the bundle's Logs; absent when there is none.
    static std::optional<QString> keepOutput(const LoggingService &logging, const VMBundle &bundle, const QString &runID);
    static void removeStagedFiles(const VMBundle &bundle, const QString &runID);
    void publish(const VMCIRunResult &run);

    const LoggingService &m_logging;
    RuntimeStateSource m_runtimeState;
    SnapshotMaker m_makeSnapshot;
    StoredJSONFile<QList<VMCIRunConfiguration>> m_file;
    OrderedFileSaves<QList<VMCIRunConfiguration>> m_saves{m_file};
    Timing m_timing;
    QList<VMCIRunConfiguration> m_configurations;
    QList<VMCIRunResult> m_runHistory;
    std::optional<VMCIRunResult> m_activeRun;
    /// Set while a run is being started, so that a second start during the snapshot is refused.
    bool m_starting = false;
    std::optional<PendingRun> m_pending;
    QTimer m_pollTimer;
    /// The look for the answer under way, if any.
    std::optional<QCoro::Task<>> m_polling;
    bool m_isPolling = false;
};
