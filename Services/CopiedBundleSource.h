// SPDX-License-Identifier: MIT
#pragma once

#include "ConfirmedBundleFolder.h"
#include "LeftOutItems.h"
#include "VirtualMachineError.h"

#include <QString>
#include <QUuid>

#include <exception>

/**
 * The folder of a VM that a copy reads: a backup, a clone, an export. A
 * folder moved or exchanged outside the application (two VMs' folders
 * swapped in a file manager, a link put in place of one) may hold another
 * VM at the place the library knows, and a copy made by path would copy
 * that VM under this one's name. Here the folder is opened once and
 * confirmed to hold the VM (ConfirmedBundleFolder), the copy reads every
 * item through that open folder and never looks the path up again, and
 * before the copy is put in place or reported, confirmCopy() looks again:
 * the folder must still be where the list has it, and the copy's record
 * must name the same VM. A copy that met another VM fails with
 * SourceFolderChanged; its caller removes what it made and reloads the
 * library. Nothing is ever written into the source, so a VM whose folder
 * its user may read but not write is copied all the same.
 *
 * Blocking: on a worker.
 *
 * @code
 * const CopiedBundleSource source = CopiedBundleSource::open({bundle.bundleURL, bundle.id(), bundle.metadata.name, Case::backupFailed});
 * const LeftOutItems leftOut = source.copyInto(stagedURL); // confirmed at its end
 * @endcode
 */
class CopiedBundleSource
{
public:
    /// The VM a copy reads, as the library lists it.
    struct VM {
        QString bundleURL;
        QUuid id;
        /// Its name as the list shows it, for the sentence of a refusal.
        QString name;
        /// The case of the copy's failures: that of a backup, a clone or an export.
        VirtualMachineError::Case failure = VirtualMachineError::Case::invalidOperation;
    };

    /**
     * Opens the VM's folder and confirms that it holds the VM. A link or
     * another item in its place, or a folder that holds another VM or none,
     * throws SourceFolderChanged; a folder that is gone throws
     * PlatformError (ENOENT) naming it, as a copy of a missing folder does.
     */
    static CopiedBundleSource open(const VM &vm);

    const VM &vm() const { return m_vm; }
    /// The open folder, through which everything of the copy is read.
    const ConfinedFolder &folder() const { return m_folder.folder(); }

    /**
     * Copies everything in the folder, sparsely, into the existing folder
     * `stagedURL` (keeping what it holds already, as
     * SparseCopy::copyTreeInto() does), the copy writable by its owner,
     * then confirmCopy() of it. A failure names the item by its place in
     * the VM's folder, never in the staged one; what was copied stays for
     * the caller to remove. Answers the sockets, FIFOs and devices left out.
     */
    LeftOutItems copyInto(const QString &stagedURL) const;

    /**
     * Throws SourceFolderChanged unless the folder is still where the list
     * has it and the Metadata.json of the copy at `copyURL` names the VM:
     * for the end of a copy, before it is put in place or reported.
     */
    void confirmCopy(const QString &copyURL) const;
    /// confirmCopy() of a copy that is no folder (an archive): the folder's own record is read again, through the open folder.
    void confirmCopied() const;

private:
    CopiedBundleSource(VM vm, ConfirmedBundleFolder folder);
    /// Throws SourceFolderChanged unless the folder is still where the list has it and `record` names the VM.
    void confirm(const ConfinedFolder &record) const;

    VM m_vm;
    ConfirmedBundleFolder m_folder;
};

/**
 * The failure of a copy whose VM's folder held another VM, before or while
 * it was copied (CopiedBundleSource): no copy was made, and the library is
 * reloaded so the list shows each VM where its folder is now.
 */
class SourceFolderChanged : public VirtualMachineError
{
public:
    SourceFolderChanged(Case errorCase, const QString &name, const QString &bundleURL);

    /// Whether `failure` is such a failure, after which the library is reloaded.
    static bool isOne(const std::exception_ptr &failure);
};
