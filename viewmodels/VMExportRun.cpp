// SPDX-License-Identifier: MIT
#include "VMExportRun.h"

#include "BackgroundWork.h"
#include "ExportsInProgress.h"

#include "FileChooser.h"
#include "FileOperations.h"
#include "PathLookup.h"
#include "VMBundleOperations.h"
#include "VMDetailsViewModel.h"
#include "VMStore.h"
#include "VirtualMachineError.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {

QString resolvedPath(const QString &path)
{
    const QString resolved = PathLookup::resolvedPath(path);
    return resolved.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : resolved;
}

} // namespace

VMExportRun::VMExportRun(VMDetailsViewModel &details, Services services, ReplaceConfirmation confirmReplace, QObject *parent)
    : QObject(parent)
    , m_details(&details)
    , m_operations(services.operations)
    , m_store(services.store)
    , m_chooser(services.chooser)
    , m_inProgress(services.inProgress)
    , m_id(details.bundleID())
    , m_confirmReplace(std::move(confirmReplace))
{
    connect(&m_inProgress, &ExportsInProgress::changed, this, [this](const QUuid &id) {
        if (id != m_id)
            return;
        Q_EMIT statusTextChanged();
        Q_EMIT isRunningChanged();
    });
}

bool VMExportRun::isRunning() const
{
    return m_isRunning || m_inProgress.isRunning(m_id);
}

std::optional<QString> VMExportRun::statusText() const
{
    return m_inProgress.statusText(m_id);
}

std::optional<double> VMExportRun::progressFraction() const
{
    return m_inProgress.progressFraction(m_id);
}

std::optional<QString> VMExportRun::destinationRefusal(const QString &folder, const QString &libraryRoot, const QList<VMBundle> &listed)
{
    const QString target = resolvedPath(folder);
    if (target == resolvedPath(libraryRoot))
        return QStringLiteral("Choose a folder outside the VM library.");
    QStringList bundles;
    for (const VMBundle &bundle : listed)
        bundles << resolvedPath(bundle.bundleURL);
    for (QString place = target; !place.isEmpty();) {
        if (place.endsWith(QStringLiteral(".vm")) || bundles.contains(place))
            return QStringLiteral("Choose a folder outside every VM bundle.");
        const QString parent = QFileInfo(place).path();
        if (parent == place)
            break;
        place = parent;
    }
    return std::nullopt;
}

QCoro::Task<> VMExportRun::run(VMExportFormat format, VMExportConfiguration configuration)
{
    if (m_isRunning || !m_details)
        co_return;
    const QPointer<VMExportRun> self(this);
    setRunning(true);
    struct Finish {
        QPointer<VMExportRun> run;
        ~Finish()
        {
            if (run)
                run->setRunning(false);
        }
    } finish {self};

    FileChoiceRequest request;
    request.title = QStringLiteral("Export Here");
    request.message = QStringLiteral("Choose the folder the export is written to.");
    request.canChooseDirectories = true;
    request.canChooseFiles = false;
    const std::optional<QString> folder = co_await m_chooser.choose(request);
    if (!self || !m_details || !folder || folder->isEmpty())
        co_return;
    VMDetailsViewModel &details = *m_details;
    const std::optional<VMBundle> bundle = details.bundle();
    if (!bundle)
        co_return;
    if (!details.isStopped()) {
        details.setErrorMessage(VirtualMachineError::invalidOperation(QStringLiteral("Stop the VM before exporting.")).errorDescription());
        co_return;
    }
    // Links are resolved, and the place looked at, on workers: even a look waits on a slow disk.
    const std::optional<QString> refusal
        = co_await BackgroundWork::run(&VMExportRun::destinationRefusal, *folder, m_store.rootURL(), m_store.bundles());
    if (!self || !m_details)
        co_return;
    if (refusal) {
        m_details->setErrorMessage(VirtualMachineError::invalidOperation(*refusal).errorDescription());
        co_return;
    }
    const QString extension = format == VMExportFormat::compressedArchive ? QStringLiteral(".vmarchive") : QStringLiteral(".vm");
    const QString result = QDir(*folder).filePath(configuration.resolvedName(bundle->metadata.name) + extension);
    const bool taken = co_await BackgroundWork::run(&FileOperations::itemExists, result);
    if (!self || !m_details)
        co_return;
    if (taken) {
        const bool replace = m_confirmReplace && co_await m_confirmReplace(result);
        if (!self || !m_details || !replace)
            co_return;
    }

    // The export is the pane's action now: an earlier message no longer belongs here.
    m_details->setErrorMessage(std::nullopt);
    // The export belongs to the VM: a pane made for it meanwhile shows it, and it leaves as the export ends.
    std::optional<VMLease> shown = m_inProgress.begin(bundle->id());
    try {
        LeftOutItems leftOut;
        const QString location = co_await m_operations.exportVM(bundle->id(), *folder, format, std::move(configuration), &leftOut);
        shown.reset();
        // The pane's one banner carries the end of the run, success or failure.
        if (self && m_details)
            m_details->setErrorMessage(
                QStringLiteral("Exported to ") + location + leftOut.sentence(QStringLiteral(". ")), MessageKind::information);
    } catch (const std::exception &error) {
        shown.reset();
        if (self && m_details)
            m_details->setErrorMessage(QString::fromUtf8(error.what()));
    }
}

void VMExportRun::setRunning(bool running)
{
    m_isRunning = running;
    Q_EMIT isRunningChanged();
}
