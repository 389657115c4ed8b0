// SPDX-License-Identifier: MIT
#pragma once

#include "ConfirmedBundleFolder.h"

#include <exception>
#include <functional>

class LoggingService;
class ProtectionMirror;
class TrackedBundles;
struct VMBundle;

/**
 * Puts one bundle on disk: in full (the folder skeleton and its backup flag,
 * Metadata.json, SharedFolders.json, the first-boot manifest and the
 * restore-image record), or only its Metadata.json and SharedFolders.json.
 * A full write then empties the first-boot folder when first boot is off,
 * strips the quarantine mark from the host's own items (BundleQuarantine:
 * never from what the guest wrote) and refreshes the protection mirror.
 *
 * Each write first confirms, through the folder it then writes in, that the
 * folder still holds the VM (ConfirmedBundleFolder), and records a bundle
 * outside the library root as tracked before it changes the bundle: a
 * registry that cannot be read or written fails the write with nothing of
 * the bundle changed. Everything is reached through that open folder, so a
 * folder swapped for another VM's meanwhile receives nothing of this one.
 *
 * The files of the bundle that a load reads change as one
 * (FileGroupReplacement): a failure at any of them leaves them all as they
 * were, and so does a folder found no longer at the VM's place once they
 * are in place (BundleFolderChanged). What comes after them never fails
 * the write, since the bundle is stored by then: the first-boot folder
 * left full, a mark left, or a mirror that could not be refreshed (it only
 * serves a later repair) is logged.
 *
 * The metadata is written as given: the library store has already refreshed
 * and normalised it and holds access to the folder. It keeps no state: the
 * store runs it on worker threads, one write of a bundle at a time.
 */
class BundleWriter
{
public:
    using Occupant = ConfirmedBundleFolder::Occupant;

    BundleWriter(const ProtectionMirror &mirror, const TrackedBundles &tracked, const LoggingService &logging);

    /// Writes the bundle in full into its folder, once that is confirmed to hold `occupant`.
    void writeBundle(const VMBundle &bundle, const Occupant &occupant) const;
    /// Writes Metadata.json and SharedFolders.json, each whole and synced, both or neither, in a folder confirmed to hold `occupant`.
    static void writeMetadataFiles(const VMBundle &bundle, const Occupant &occupant);

private:
    void writeBundleFiles(const VMBundle &bundle, const Occupant &occupant) const;
    /// Runs `write`, telling a refusal to write in the folder in plain words (BundleFolderChanged::explained()).
    static void tellingRefusals(const VMBundle &bundle, const Occupant &occupant, const std::function<void()> &write);
    void refreshMirror(const VMBundle &bundle, const ConfirmedBundleFolder &confirmed, const QString &name) const;
    void logNotDone(const QString &what, const VMBundle &bundle, const std::exception &error) const;

    const ProtectionMirror &m_mirror;
    const TrackedBundles &m_tracked;
    const LoggingService &m_logging;
};
