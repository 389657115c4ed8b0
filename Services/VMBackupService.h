// SPDX-License-Identifier: MIT
#pragma once

#include "BundleCopyStep.h"
#include "LeftOutItems.h"
#include "VMBundle.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

class LoggingService;
class SecurityScopedAccess;
class StagedBundleCopy;
class VMStore;

/**
 * Copies a stopped VM's bundle of the library into a folder the user chose,
 * as it is: the copy keeps the source's metadata, identifier included, and
 * is not added to the library.
 *
 * The copy takes a free name made from the VM's name ("<destination>/<name>.vm",
 * numbered until free), is made under a hidden name and given its final name
 * only once complete; a failed copy is removed and fails with backupFailed,
 * naming the VM's item, never the hidden folder. Before anything is written,
 * the guest's part of the bundle is read through (GuestWrittenContent): an
 * item there that cannot be read fails the backup with a sentence that names
 * it. The destination is remembered among the store's recent destinations
 * before anything is staged there, so a backup cut short is cleaned up by the
 * next load. Sockets, FIFOs and devices are left out and, with `leftOut`,
 * counted there. Each backup is logged to the source bundle's log with the
 * category "Store".
 *
 * The backup only reads the VM: it copies through the folder it confirmed to
 * hold the VM and looks again at the end (CopiedBundleSource), so a VM
 * whose folder its user may read but not write is backed up too, and the
 * copy is its user's to change and remove. The copy carries no extended
 * attributes, so the source's quarantine marks stay where they are. A
 * folder that held another VM fails the backup with SourceFolderChanged,
 * leaves no copy and reloads the library.
 *
 * backupBundle() blocks for the length of the copy; backupBundleAsync() runs
 * every step that touches the disk on a worker thread, and the service must
 * outlive it (the application makes it once).
 *
 * @code
 * const QString copy = co_await backups.backupBundleAsync(id, QStringLiteral("/media/backups"));
 * @endcode
 */
class VMBackupService
{
public:
    VMBackupService(VMStore &store, SecurityScopedAccess &access, const LoggingService &logging);

    /// Copies the VM `id` into `destination` and returns where the copy lies.
    QString backupBundle(const QUuid &id, const QString &destination, LeftOutItems *leftOut = nullptr) const;
    /// backupBundle() on a worker thread; `progress` hears each phase and how much of the bundle is copied.
    QCoro::Task<QString> backupBundleAsync(QUuid id, QString destination, LeftOutItems *leftOut = nullptr, BundleCopyProgress progress = {}) const;
    /// "<destination>/<name>.vm", numbered until free, creating `destination`; nothing is created at the result.
    static QString backupDestinationURL(const QString &destination, const VMBundle &bundle);

private:
    VMBundle bundleForBackup(const QUuid &id) const;
    /// Fails the backup with `unreadable`, the sentence naming an item the guest wrote that the copy could not read.
    static void refuseUnreadableGuestContent(const std::optional<QString> &unreadable);
    QString reserveBackupURL(const QString &destination, const VMBundle &bundle) const;
    QString completeBackup(const VMBundle &bundle, StagedBundleCopy &staged, const QString &destination, const QString &target) const;
    /// completeBackup() of the copy staged at `stagedURL`, for a worker thread: answers where the backup lies.
    static QString placeBackup(const QString &stagedURL, const QString &destination, const QString &target, const VMBundle &bundle);
    void log(const QString &message, const VMBundle &bundle) const;

    VMStore &m_store;
    SecurityScopedAccess &m_access;
    const LoggingService &m_logging;
};
