// SPDX-License-Identifier: MIT
#pragma once

#include "VMBundle.h"
#include "VMExportConfiguration.h"
#include "VMExportFormat.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class ExportsInProgress;
class FileChooser;
class VMBundleOperations;
class VMDetailsViewModel;
class VMStore;

/**
 * Exports the details pane's VM once the export sheet has been filled in:
 * asks for a folder ("Export Here"), checks that the VM is stopped and that
 * the folder is neither the library folder nor inside a VM bundle, asks
 * before an item of the result's name is replaced, and exports through the
 * bundle operations, which hold the VM's lease while the copy runs.
 *
 * While its VM's export runs, statusText() and progressFraction() follow
 * the export service's phase and fraction, kept by ExportsInProgress for the
 * VM: a run made for a pane that came after the one that started the export
 * shows it too; the message of an earlier action is cleared
 * as the export begins, since the pane's banner belongs to the last one. How
 * it ended (where the result lies, a refusal or a failure) goes to the
 * details view model's errorMessage, which the pane shows in its banner. A
 * second run while one is under way is ignored. GUI thread only.
 */
class VMExportRun final : public QObject
{
    Q_OBJECT

public:
    struct Services {
        VMBundleOperations &operations;
        const VMStore &store;
        FileChooser &chooser;
        ExportsInProgress &inProgress;
    };
    /// Asks whether the item at the path may be replaced; true replaces it.
    using ReplaceConfirmation = std::function<QCoro::Task<bool>(QString path)>;

    VMExportRun(VMDetailsViewModel &details, Services services, ReplaceConfirmation confirmReplace, QObject *parent = nullptr);

    /// The question asked before an existing item is replaced; the pane that shows the run supplies it.
    void setReplaceConfirmation(ReplaceConfirmation confirmReplace) { m_confirmReplace = std::move(confirmReplace); }

    QCoro::Task<> run(VMExportFormat format, VMExportConfiguration configuration);

    /// Whether this run asks its questions, or an export of its VM runs, whichever pane started it.
    bool isRunning() const;
    /// The pane's line on a running export of its VM: how far it has come; none when no export runs.
    std::optional<QString> statusText() const;
    /// How much of the running phase is done, 0 to 1; none while it is not known (announced with statusTextChanged).
    std::optional<double> progressFraction() const;

    /// Why `folder` may not receive an export; none when it may.
    static std::optional<QString> destinationRefusal(const QString &folder, const QString &libraryRoot, const QList<VMBundle> &listed);

Q_SIGNALS:
    void isRunningChanged();
    void statusTextChanged();

private:
    void setRunning(bool running);

    QPointer<VMDetailsViewModel> m_details;
    VMBundleOperations &m_operations;
    const VMStore &m_store;
    FileChooser &m_chooser;
    ExportsInProgress &m_inProgress;
    const QUuid m_id;
    ReplaceConfirmation m_confirmReplace;
    bool m_isRunning = false;
};
