// SPDX-License-Identifier: MIT
#include "CIRunnerViewModel.h"

#include "ErrorText.h"
#include "LoggingService.h"
#include "VMCIRunnerService.h"
#include "VMStore.h"

#include <QPointer>

#include <algorithm>

CIRunnerViewModel::CIRunnerViewModel(
    VMCIRunnerService &ciRunner, const VMStore &store, QUuid bundleID, const LoggingService &logging, QObject *parent)
    : QObject(parent)
    , m_ciRunner(ciRunner)
    , m_store(store)
    , m_bundleID(bundleID)
    , m_logging(logging)
{
    // All three service signals feed the same changed(), so the panel rereads its lists and run
    // state whichever of them moved.
    connect(&m_ciRunner, &VMCIRunnerService::configurationsChanged, this, &CIRunnerViewModel::changed);
    connect(&m_ciRunner, &VMCIRunnerService::runHistoryChanged, this, &CIRunnerViewModel::changed);
    connect(&m_ciRunner, &VMCIRunnerService::activeRunChanged, this, &CIRunnerViewModel::changed);
}

const QList<VMCIRunConfiguration> &CIRunnerViewModel::configurations() const
{
    return m_ciRunner.configurations();
}

QList<VMCIRunResult> CIRunnerViewModel::recentRuns() const
{
    return newestRuns(m_ciRunner.runHistory());
}

QList<VMCIRunResult> CIRunnerViewModel::newestRuns(const QList<VMCIRunResult> &history)
{
    // Takes the tail of the history. With 25 runs the start is 25 − 10 = 15, so runs 15–24 remain.
    // With 4 runs the start is clamped to 0 and all four remain.
    return history.mid(std::max<qsizetype>(0, history.size() - shownRuns));
}

const std::optional<VMCIRunResult> &CIRunnerViewModel::activeRun() const
{
    return m_ciRunner.activeRun();
}

bool CIRunnerViewModel::isRunEnabled() const
{
    return isRunEnabled(activeRun());
}

bool CIRunnerViewModel::isRunEnabled(const std::optional<VMCIRunResult> &activeRun)
{
    // Run is offered when no run exists or the latest one has reached completed, failed or
    // timedOut; any other status blocks it.
    return !activeRun || isFinished(activeRun->status);
}

bool CIRunnerViewModel::isFinished(VMCIRunStatus status)
{
    return status == VMCIRunStatus::completed || status == VMCIRunStatus::failed || status == VMCIRunStatus::timedOut;
}

QString CIRunnerViewModel::timeoutText(qint64 timeoutSeconds)
{
    // Integer division drops the remainder: 150 s gives "Timeout: 2m", and anything under 60 s
    // gives "Timeout: 0m".
    return QStringLiteral("Timeout: ") + QString::number(timeoutSeconds / 60) + QLatin1Char('m');
}

bool CIRunnerViewModel::createConfiguration()
{
    if (!m_form.hasName()) {
        Q_EMIT failed(tr("A CI configuration needs a name."));
        return false;
    }
    if (m_form.timeoutSeconds < 1) {
        Q_EMIT failed(tr("The timeout of a CI configuration must be at least 1 second."));
        return false;
    }
    const VMCIRunConfiguration made = VMCIRunConfiguration::fromForm(
        m_form.name, m_form.script, m_form.timeoutSeconds, m_form.snapshotBeforeRun, m_form.shutdownAfterCompletion);
    // The service's list is replaced before storing, so the new configuration shows at once even
    // if the store later fails.
    m_ciRunner.setConfigurations(m_ciRunner.configurations() + QList {made});
    // Starts the save without awaiting it; the empty continuation only ties the task to this
    // object, and create answers true before the store finishes.
    QCoro::connect(save(made.name, tr("saved"), QStringLiteral("Created CI configuration '") + made.name + QLatin1Char('\'')), this, [] {});
    return true;
}

void CIRunnerViewModel::deleteConfiguration(QUuid configurationID)
{
    QList<VMCIRunConfiguration> kept = m_ciRunner.configurations();
    QString name;
    kept.removeIf([&](const VMCIRunConfiguration &configuration) {
        if (configuration.id != configurationID)
            return false;
        name = configuration.name;
        return true;
    });
    // An unchanged size means no configuration had that ID: nothing is stored and nothing is
    // reported.
    if (kept.size() == m_ciRunner.configurations().size())
        return;
    m_ciRunner.setConfigurations(kept);
    QCoro::connect(save(name, tr("deleted"), QString()), this, [] {});
}

QCoro::Task<> CIRunnerViewModel::save(QString name, QString what, QString done)
{
    // The save awaits a worker, so the model may be destroyed meanwhile; the guard lets the
    // coroutine stop before touching any member.
    const QPointer<CIRunnerViewModel> self(this);
    ++m_savesRunning;
    QString failure;
    try {
        co_await m_ciRunner.saveConfigurationsOnWorker();
    } catch (...) {
        failure = ErrorText::describe(std::current_exception());
    }
    if (!self)
        co_return;
    // Overlapping saves each add one and remove one, so the count reaches zero only when the last
    // save ends.
    --m_savesRunning;
    if (!failure.isEmpty())
        Q_EMIT failed(tr("The CI configuration “%1” could not be %2 permanently: %3").arg(name, what, failure));
    else if (!done.isEmpty())
        m_logging.log(done, QStringLiteral("CI"));
    // While another save is still running, changed() is held back; isSaving() then flips to false
    // together with the one signal.
    if (!isSaving())
        Q_EMIT changed();
}

QCoro::Task<> CIRunnerViewModel::run(QUuid configurationID)
{
    // The bundle is looked up when Run is pressed, not when the panel was made, so a VM removed
    // meanwhile is refused with a message.
    const std::optional<VMBundle> bundle = m_store.bundle(m_bundleID);
    if (!bundle) {
        Q_EMIT failed(tr("The CI run cannot start: the VM is no longer in the library."));
        co_return;
    }
    QPointer<CIRunnerViewModel> self(this);
    QString failure;
    try {
        co_await m_ciRunner.startRun(configurationID, *bundle);
    } catch (...) {
        failure = ErrorText::describe(std::current_exception());
    }
    // A failure is only reported if the model still exists after the awaited start.
    if (self && !failure.isEmpty())
        Q_EMIT failed(failure);
}
