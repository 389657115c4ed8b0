// SPDX-License-Identifier: MIT
#pragma once

#include "ConfinedFolder.h"
#include "VirtualMachineError.h"

#include <QString>
#include <QUuid>

#include <exception>

/**
 * A VM's bundle folder, opened for a write and confirmed to hold that VM.
 * A folder moved or exchanged outside the application (two bundles'
 * folders swapped in a file manager) may hold another VM at the place the
 * library knows: a write by path would put one VM's record into the other's
 * folder. The folder is opened once without following a link, the
 * identifier in the Metadata.json of that open folder is compared with the
 * VM's, and the write goes on through the same descriptor, so a folder
 * swapped after the look cannot take the write.
 *
 * Every write of a bundle goes through here (BundleWriter, and the store's
 * writes in order). Blocking: on a worker.
 *
 * @code
 * const ConfirmedBundleFolder bundle = ConfirmedBundleFolder::open(url, {id, name});
 * bundle.folder().writeFileAtomically(QStringLiteral("Metadata.json"), data);
 * @endcode
 */
class ConfirmedBundleFolder
{
public:
    /// The VM the folder must hold for a write to go on.
    struct Occupant {
        /// The identifier its Metadata.json records.
        QUuid id;
        /// The VM's name as the library holds it now, for the sentence of a refusal.
        QString name;
        /// A VM being made: its folder may hold no Metadata.json yet, and is made when missing.
        bool beingMade = false;
    };

    /**
     * Opens the folder at `bundleURL` and confirms it. A folder that is gone
     * throws BundleFolderChanged::gone(); a link or a file in its place, or a folder that
     * holds another VM or none, throws BundleFolderChanged. Nothing is
     * written before the folder is confirmed.
     */
    static ConfirmedBundleFolder open(const QString &bundleURL, const Occupant &occupant);

    const ConfinedFolder &folder() const { return m_folder; }

    /**
     * Throws BundleFolderChanged unless `bundleURL` still leads to this very
     * folder, no link followed: work that ran in the folder by its
     * descriptor looks again at its end, before it tells the user or leaves
     * anything in place, so that a folder swapped meanwhile is told.
     */
    void confirmStillAt(const QString &bundleURL, const QString &name) const;
    /**
     * confirmStillAt() for work that has already changed the folder by its
     * descriptor: the refusal says `done`, what the work did in the VM's own
     * folder, rather than that nothing was written.
     */
    void confirmStillAt(const QString &bundleURL, const QString &name, const QString &done) const;

    /// The refusal of a write of the VM `name` whose folder is no longer at `bundleURL`.
    static VirtualMachineError vanished(const QString &name, const QString &bundleURL);

private:
    explicit ConfirmedBundleFolder(ConfinedFolder folder);
    bool isStillAt(const QString &bundleURL) const;

    ConfinedFolder m_folder;
};

/**
 * The refusal of a write whose VM's folder no longer holds that VM: it was
 * changed outside the application. The library store reloads the library
 * when it sees one, so the list shows each VM where its folder is now.
 */
class BundleFolderChanged : public VirtualMachineError
{
public:
    BundleFolderChanged(const QString &name, const QString &bundleURL);
    /// The refusal told once work in the VM's own folder is done all the same: `done` is the sentence that says what it did.
    BundleFolderChanged(const QString &name, const QString &bundleURL, const QString &done);

    /// The refusal of work whose VM's folder is no longer there at all: moved away, renamed or removed outside the application.
    static BundleFolderChanged gone(const QString &name, const QString &bundleURL);
    /// Whether the folder was not there at all (gone()), rather than another VM's or a link.
    bool isGone() const { return m_gone; }

    /**
     * A failure of work in the folder of the VM `name` told in plain words
     * when the user may not write there (a folder or file made read-only, a
     * disk mounted read-only); any other failure is given back as it is.
     */
    static std::exception_ptr explained(std::exception_ptr failure, const QString &name, const QString &bundleURL);

private:
    BundleFolderChanged(Case errorCase, const QString &sentence);

    bool m_gone = false;
};
