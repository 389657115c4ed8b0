// SPDX-License-Identifier: MIT
#pragma once

#include "ActionsInFlight.h"
#include "BundleCopyStep.h"
#include "FileViewer.h"
#include "MessageKind.h"
#include "SavedStateStartQuestion.h"
#include "VMBundle.h"
#include "VMColorTag.h"
#include "VMDetailsActions.h"
#include "VMSortOrder.h"
#include "VMStarter.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

class FileChooser;
class LoggingService;
class QEMUSetupService;
class VMBundleOperations;
class VMDetailsViewModel;
class VMStore;
class VirtualMachineCoordinator;

/**
 * The state of the main window's library and its actions: the VMs as shown
 * (filtered by the search text, in the chosen order), the selection, the
 * banner that reports the last action and the VM waiting for its delete
 * confirmation; start, stop, rename, colour tag, delete, import, backup and
 * clone.
 *
 * The list follows the store's, delivered one turn of the event loop after
 * each change, with each VM's run state as the coordinator knows it now (a
 * Windows VM under QEMU shows running; a reload never shows a running VM as
 * stopped). Actions report failures in bannerMessage and the application
 * log ("Library"), never by throwing (deleteBundle excepted); each clears
 * the banner as it begins, so that a message belongs to the last action;
 * they read the
 * current bundle from the store when they run, and a second press of an
 * action already running on the same VM is ignored. Every published
 * property announces every assignment. GUI thread only.
 *
 * @code
 * LibraryViewModel library({store, coordinator, operations, chooser, viewer, logging});
 * library.setSearchText(QStringLiteral("linux"));
 * library.applyFilterAndSort();
 * co_await library.start(*library.selectedBundleID(), false);
 * @endcode
 */
class LibraryViewModel final : public QObject
{
    Q_OBJECT

public:
    struct Services {
        VMStore &store;
        VirtualMachineCoordinator &coordinator;
        VMBundleOperations &operations;
        FileChooser &chooser;
        FileViewer &fileViewer;
        const LoggingService &logging;
        /// Installs QEMU before a Windows guest starts; none starts it with the QEMU the host has.
        QEMUSetupService *qemuSetup = nullptr;
    };

    explicit LibraryViewModel(Services services, QObject *parent = nullptr);
    ~LibraryViewModel() override;

    // Published
    const QList<VMBundle> &bundles() const { return m_bundles; }
    const std::optional<QUuid> &selectedBundleID() const { return m_selectedBundleID; }
    void setSelectedBundleID(const std::optional<QUuid> &id);
    /// The user picks a VM (in the list, or by creating it): the message of an earlier action goes when the selection changes.
    void select(const std::optional<QUuid> &id);
    /// Selects a VM the user just made; the messages of earlier actions, here and in the pane, go.
    void selectCreated(const QUuid &id);
    const std::optional<QString> &bannerMessage() const { return m_bannerMessage; }
    /// A side note under the banner's message, told apart and more quietly (a file manager that did not answer); none mostly.
    const std::optional<QString> &bannerDetail() const { return m_bannerDetail; }
    /// Whether the banner reports something done or something that failed.
    MessageKind bannerKind() const { return m_bannerKind; }
    void setBannerMessage(const std::optional<QString> &message, MessageKind kind = MessageKind::failure,
        const std::optional<QString> &detail = std::nullopt);
    const std::optional<QUuid> &pendingDeletionBundleID() const { return m_pendingDeletionBundleID; }
    void setPendingDeletionBundleID(const std::optional<QUuid> &id);
    const QString &searchText() const { return m_searchText; }
    /// Whoever changes the search text calls applyFilterAndSort() afterwards. A changed search clears the banner.
    void setSearchText(const QString &text);
    VMSortOrder sortOrder() const { return m_sortOrder; }
    /// Whoever changes the order calls applyFilterAndSort() afterwards.
    void setSortOrder(VMSortOrder order);

    /// The library the list comes from.
    VMStore &store() const { return m_store; }

    /// Whether one of the actions below runs on the VM now.
    bool isBusy(const QUuid &id) const { return m_inFlight.runsOn(id); }
    /// What decides the VM's actions in the list and the menus: the bundle as the list shows it and whether an action runs on it.
    VMDetailsActions::Inputs actionInputs(const VMBundle &bundle) const;
    /// How far a clone or backup of the VM has come, whichever screen started it; none while none runs. copyProgressChanged() tells.
    std::optional<BundleCopyStep> copyProgress(const QUuid &id) const;

    /// The last list the store delivered, in its order.
    const QList<VMBundle> &allBundles() const { return m_allBundles; }

    // Derived
    /// The selected VM when the visible list shows it.
    std::optional<VMBundle> selectedBundle() const;
    bool isSelectedBundleStopped() const;
    std::optional<QString> pendingDeletionBundleName() const;

    /// Recomputes the visible list from the last delivered one, the search text and the order.
    void applyFilterAndSort();
    /// Whether the VM's name, guest system, run state or colour tag contains `query` (trimmed and lowercased already).
    static bool bundleMatchesSearch(const VMBundle &bundle, const QString &query);

    // Actions
    /// Reads the library folder again; a failure shows in the banner.
    QCoro::Task<> reload();
    /// Selects the VM, then shows its bundle in the file manager; where none answers, the banner says so.
    void revealBundle(const QUuid &id);
    /**
     * Starts the VM as every Start does (VMStarter), then asks for its console with consoleRequested(). A plain start of
     * a VM with a saved state asks `ask` first (the window that offered Start asks it) and starts afresh, resumes or
     * does nothing as answered; without `ask` it discards the state as asked.
     */
    QCoro::Task<> start(QUuid id, bool resumeSavedState, SavedStateStartQuestion::Asker ask = {});
    QCoro::Task<> stop(QUuid id);
    /// Both write the bundle's metadata, so a long operation on the VM's files refuses them (the banner says so): an export
    /// would hold the new name under the old one.
    /// The name and the colour tag are written on a worker; the list shows them once they are stored.
    QCoro::Task<> renameBundle(QUuid id, QString name);
    QCoro::Task<> setColorTag(QUuid id, std::optional<VMColorTag> tag);
    /// Whether the VM may be renamed now, asked before the name sheet opens: the refusal goes to the banner and the answer is false.
    bool mayRename(const QUuid &id);
    /**
     * Deletes the VM waiting for its confirmation. A deleted VM is told in the banner ("Deleted Dev"); when it was the
     * selected one, nothing is selected afterwards, so that no other VM's actions take its place under the pointer.
     */
    QCoro::Task<> deletePendingBundle();
    /// Deletes the VM as deletePendingBundle() does; the coordinator's refusal goes to the banner unchanged.
    QCoro::Task<> deleteBundle(QUuid id);
    /**
     * Whether the VM may be deleted now, asked before the confirmation: the
     * refusal deleteBundle() would give (a VM that runs, a file operation
     * under way) goes to the banner and the answer is false.
     */
    bool mayDelete(const QUuid &id);
    /// Asks for a bundle to import, in the folder of the last import (kept in the settings), else in the home folder.
    QCoro::Task<> importBundle();
    QCoro::Task<> backupBundle(QUuid id);
    QCoro::Task<> cloneBundle(QUuid id);

    /**
     * The window tells one action's outcome at a time: anything the details
     * pane of `details` says or clears (each of its actions clears its
     * message as it begins) takes the library's message away, and the
     * library's next message takes the pane's. A VM the pane deletes is told
     * in the library's banner and leaves nothing selected, as a delete here
     * does. Holds while both live.
     */
    void shareBannerWith(VMDetailsViewModel &details);

    /// What the banner says when the application log cannot be written at all: told once for each Logs folder, whenever it is found.
    static QString logUnwritableMessage(const QString &logsFolder);
    /// What the banner says while the library's folder does not answer.
    static QString libraryFolderNotAnsweringMessage(const QString &folder);

Q_SIGNALS:
    void bundlesChanged();
    void selectedBundleIDChanged();
    void bannerMessageChanged();
    void pendingDeletionBundleIDChanged();
    void searchTextChanged();
    void sortOrderChanged();
    /// An action began or ended on some VM: isBusy() may answer otherwise.
    void busyChanged();
    /// An action of the library began; the details pane's message of an earlier action goes with it.
    void actionBegan();
    /// A long operation on a VM's files began or ended, or its saved state was refused: what the actions allow for it changed.
    void operationsInProgressChanged();
    /// A clone or backup of the VM moved on, began or ended.
    void copyProgressChanged(const QUuid &id);
    /// A start succeeded: the VM's console should open (or come to the front), as it does for a start in the details pane.
    void consoleRequested(const QUuid &id);

private:
    /// Where the import dialog opens: `last`, the folder of the last import, while it is there. Blocking.
    static QString importStartFolder(const QString &last);
    /// Whether a copy of the VM may begin now; a long operation holding its files refuses it in the banner.
    bool mayCopy(const QUuid &id);
    void receiveBundles(const QList<VMBundle> &bundles);
    /// After the VM left the library: the first visible VM that is not it, or none.
    void selectFirstVisibleExcept(const QUuid &gone);
    /// A delete of the VM begins: once it has left the library, it is told and leaves nothing selected.
    void beginDeletion(const QUuid &id, const QString &name);
    /// The VM's delete failed: it stays, and so does the selection.
    void endFailedDeletion(const QUuid &id);
    /// Tells of each VM whose delete began and that has left `bundles`; a selected one leaves nothing selected.
    void finishDeletions(const QList<VMBundle> &bundles);
    /// Drops the message of an earlier action as a new one begins, here and in a pane that shares the banner.
    void beginAction();
    /// Why a backup may not go into `destination` (the library folder or inside one of `bundles`), or none. Blocking: links are resolved.
    static std::optional<QString> backupDestinationRefusal(
        const QString &destination, const QString &libraryRoot, const QList<VMBundle> &bundles);
    /// Shows that the VM's shared folders stopped, until a new run of it serves them again.
    void showSharedFoldersStopped(const QUuid &id, const QString &message);
    /// Takes the news of stopped shared folders out of the banner once the VM's current run has them again.
    void dropOutdatedSharedFoldersNews();
    /// Takes out of the banner why a start failed once the VM runs after all (a retry from its console, say) or has been
    /// stopped since (as a failure's words ask), and that a restored VM waits, paused, once it no longer does.
    void dropOutdatedRunNews();
    /// Shows the failure in the banner and logs it; returns its text.
    QString report(const std::exception &error);
    void showLogUnwritable(const QString &logsFolder);
    void log(const QString &message) const;
    /// Puts why no file manager could show an item into the banner, while this view model lives.
    FileViewer::FailureHandler fileViewerFailureReport();

    VMStore &m_store;
    VirtualMachineCoordinator &m_coordinator;
    VMBundleOperations &m_operations;
    FileChooser &m_chooser;
    FileViewer &m_fileViewer;
    const LoggingService &m_logging;
    const VMStarter m_starter;

    QList<VMBundle> m_bundles;
    std::optional<QUuid> m_selectedBundleID;
    std::optional<QString> m_bannerMessage;
    std::optional<QString> m_bannerDetail;
    /// Set while the library clears the details pane's message in favour of its own.
    bool m_clearingPaneMessage = false;
    MessageKind m_bannerKind = MessageKind::failure;
    /// The VM whose stopped shared folders the banner tells of, while it does.
    std::optional<QUuid> m_sharedFoldersNewsID;
    /// The VM whose failed start the banner tells of, while it does, and the state the failure left it in.
    std::optional<QUuid> m_startFailureID;
    VMRuntimeState m_startFailureState = VMRuntimeState::stopped;
    /// The VM whose restored, paused state the banner tells of, while it does.
    std::optional<QUuid> m_pausedNewsID;
    std::optional<QUuid> m_pendingDeletionBundleID;
    /// The VMs whose delete began here or in a pane, by name, until they are seen gone or the delete fails.
    QHash<QUuid, QString> m_deletions;
    QString m_searchText;
    VMSortOrder m_sortOrder = VMSortOrder::dateCreatedNewest;
    QList<VMBundle> m_allBundles;
    ActionsInFlight m_inFlight;
};
