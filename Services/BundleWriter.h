// SPDX-License-Identifier: MIT
#pragma once

#include "ConfirmedBundleFolder.h"

#include <functional>

class ProtectionMirror;
class TrackedBundles;
struct VMBundle;

/**
 * Puts one bundle on disk: in full (the folder skeleton and its backup flag,
 * Metadata.json, SharedFolders.json, the first-boot manifest and the
 * restore-image record, each written whole and atomically), or only its
 * Metadata.json and SharedFolders.json. A full write then strips the
 * quarantine mark from the host's own items (BundleQuarantine: never from
 * what the guest wrote, and never failing the write) and refreshes the
 * protection mirror.
 *
 * Each write first confirms, through the folder it then writes in, that the
 * folder still holds the VM (ConfirmedBundleFolder), and records a bundle
 * outside the library root as tracked before it changes the bundle: a
 * registry that cannot be read or written fails the write with nothing of
 * the bundle changed.
 *
 * The metadata is written as given: the library store has already refreshed
 * and normalised it and holds access to the folder. The first failing step
 * ends the write and is thrown; files written before it stay. It keeps no
 * state: the store runs it on worker threads, one write of a bundle at a time.
 */
class BundleWriter
{
public:
    using Occupant = ConfirmedBundleFolder::Occupant;

    BundleWriter(const ProtectionMirror &mirror, const TrackedBundles &tracked);

    /// Writes the bundle in full into its folder, once that is confirmed to hold `occupant`.
    void writeBundle(const VMBundle &bundle, const Occupant &occupant) const;
    /// Writes Metadata.json and SharedFolders.json, each whole and synced, once the folder is confirmed to hold `occupant`.
    static void writeMetadataFiles(const VMBundle &bundle, const Occupant &occupant);

private:
    void writeBundleFiles(const VMBundle &bundle, const Occupant &occupant) const;
    /// Runs `write`, telling a refusal to write in the folder in plain words (BundleFolderChanged::explained()).
    static void tellingRefusals(const VMBundle &bundle, const Occupant &occupant, const std::function<void()> &write);

    const ProtectionMirror &m_mirror;
    const TrackedBundles &m_tracked;
};
