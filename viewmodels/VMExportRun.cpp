// SPDX-License-Identifier: MIT
#include "VMExportRun.h"

#include "ExportsInProgress.h"

#include "BackgroundWork.h"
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

const QString outsideTheLibrary = QStringLiteral("Choose a folder outside the VM library.");
const QString outsideEveryBundle = QStringLiteral("Choose a folder outside every VM bundle.");

/// Why `folder` may not receive an export, with every path compared as it is given.
std::optional<QString> refusalOf(const QString &folder, const QString &root, const QStringList &bundles)
{
    if (folder == root)
        return outsideTheLibrary;
    for (QString place = folder; !place.isEmpty();) {
        if (place.endsWith(QStringLiteral(".vm")) || bundles.contains(place))
            return outsideEveryBundle;
        const QString parent = QFileInfo(place).path();
        if (parent == place)
            break;
        place = parent;
    }
    return std::nullopt;
}

/// The path with its links resolved, or cleaned up as it stands when it does not exist.
QString resolvedPath(const QString &path)
{
    const QString resolved = PathLookup::resolvedPath(path);
    return resolved.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : resolved;
}

/// What the disk says of an export's place: a refusal once links are followed, and whether an item holds the result's name.
struct DestinationLook {
    std::optional<QString> refusal;
    bool resultExists = false;
};

/// Runs on a worker: every path here may be on a slow or unplugged disk.
DestinationLook lookAtDestination(const QString &folder, const QString &root, const QStringList &bundles, const QString &result)
{
    QStringList resolvedBundles;
    for (const QString &bundle : bundles)
        resolvedBundles << resolvedPath(bundle);
    return {refusalOf(resolvedPath(folder), resolvedPath(root), resolvedBundles), FileOperations::itemExists(result)};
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

std::optional<QString> VMExportRun::destinationRefusal(const QString &folder) const
{
    return refusalOf(QDir::cleanPath(folder), QDir::cleanPath(m_store.rootURL()), libraryBundles());
}

QStringList VMExportRun::libraryBundles() const
{
    QStringList bundles;
    for (const VMBundle &bundle : m_store.bundles())
        bundles << QDir::cleanPath(bundle.bundleURL);
    return bundles;
}

VMExportService::ResultCheck VMExportRun::destinationCheck(const QString &folder)
{
    return [self = QPointer<VMExportRun>(this), folder, root = m_store.rootURL(), bundles = libraryBundles()](
               QString result) { return checkDestination(self, folder, root, bundles, std::move(result)); };
}

QCoro::Task<> VMExportRun::checkDestination(QPointer<VMExportRun> self, QString folder, QString root, QStringList bundles, QString result)
{
    const DestinationLook look = co_await BackgroundWork::run(&lookAtDestination, folder, root, bundles, result);
    if (look.refusal)
        throw VirtualMachineError::invalidOperation(*look.refusal);
    if (!look.resultExists)
        co_return;
    const bool replace = self && self->m_confirmReplace && co_await self->m_confirmReplace(result);
    if (!replace)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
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
    if (const std::optional<QString> refusal = destinationRefusal(*folder)) {
        details.setErrorMessage(VirtualMachineError::invalidOperation(*refusal).errorDescription());
        co_return;
    }

    // The export is the pane's action now: an earlier message no longer belongs here.
    details.setErrorMessage(std::nullopt);
    // The export belongs to the VM: a pane made for it meanwhile shows it, and it leaves as the export ends.
    std::optional<VMLease> shown = m_inProgress.begin(bundle->id());
    try {
        LeftOutItems leftOut;
        // The folder is looked at again with its links followed, and the user asked before an item of the result's name is
        // replaced, by the export itself once it has begun: the disk is read on a worker, and nothing is written before.
        const QString location
            = co_await m_operations.exportVM(bundle->id(), *folder, format, std::move(configuration), &leftOut, destinationCheck(*folder));
        shown.reset();
        // The pane's one banner carries the end of the run, success or failure.
        if (self && m_details)
            m_details->setErrorMessage(
                QStringLiteral("Exported to ") + location + leftOut.sentence(QStringLiteral(". ")), MessageKind::information);
    } catch (const VirtualMachineError &error) {
        shown.reset();
        // Declining to replace an item ends the run without a word.
        if (self && m_details && error.errorCase() != VirtualMachineError::Case::userCancelled)
            m_details->setErrorMessage(QString::fromUtf8(error.what()));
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
