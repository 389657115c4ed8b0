// SPDX-License-Identifier: MIT
#include "BundleWriter.h"

#include "BundleItemLinks.h"
#include "BundleQuarantine.h"
#include "ConfinedFolder.h"
#include "ExtendedAttributes.h"
#include "FileOperations.h"
#include "JSONCoding.h"
#include "PlatformError.h"
#include "ProtectionMirror.h"
#include "TrackedBundles.h"
#include "VMBundle.h"


namespace {

using Layout = VMBundle::Layout;

// The names inside their folders, as the layout's relative paths end.
const QString firstBootManifestName = Layout::firstBootManifestRelativePath.mid(Layout::bootstrapDirectoryName.size() + 1).toString();
const QString restoreImageInfoName = Layout::restoreImageInfoRelativePath.mid(Layout::restoreImagesDirectoryName.size() + 1).toString();

/// The folder `name` of the bundle, a real one: the skeleton made it, and a link there was refused.
ConfinedFolder subfolderOf(const ConfinedFolder &bundle, QStringView name)
{
    return bundle.subfolder(name.toString());
}

/// Removes the file `name` of the bundle's folder `folderName`, reached from the bundle's own folder without following a link.
void removeIfPresent(const ConfinedFolder &bundle, QStringView folderName, const QString &name)
{
    const ConfinedFolder folder = subfolderOf(bundle, folderName);
    if (folder.contains(name))
        folder.removeItem(name);
}

/// Leaves the folder in place but empty, hidden entries included (names that are not UTF-8 too); a link in its place is not ours to empty.
void emptyFolder(const QString &folder)
{
    if (FileOperations::isFolder(folder))
        FileOperations::removeEntries(folder);
}

/// Makes sure the standard subfolders are in the bundle's open folder; a link in place of one was refused before.
void ensureStandardSubfolders(const ConfinedFolder &bundle)
{
    for (const QStringView name : {Layout::savedStateDirectoryName, Layout::bootstrapDirectoryName, Layout::restoreImagesDirectoryName,
                                   Layout::logsDirectoryName})
        static_cast<void>(bundle.createSubfolder(name.toString()));
}

/// Metadata.json and SharedFolders.json of the bundle, into its open folder.
void writeMetadataInto(const ConfinedFolder &folder, const VMBundle &bundle)
{
    const JSONEncoder &encoder = sharedJSONEncoder();
    folder.writeFileAtomically(Layout::metadataFileName.toString(), encoder.encode(bundle.metadata));
    folder.writeFileAtomically(Layout::sharedFoldersFileName.toString(), encoder.encode(bundle.sharedFolders));
}

} // namespace

BundleWriter::BundleWriter(const ProtectionMirror &mirror, const TrackedBundles &tracked)
    : m_mirror(mirror)
    , m_tracked(tracked)
{
}

void BundleWriter::writeBundle(const VMBundle &bundle, const Occupant &occupant) const
{
    tellingRefusals(bundle, occupant, [&] { writeBundleFiles(bundle, occupant); });
}

void BundleWriter::writeBundleFiles(const VMBundle &bundle, const Occupant &occupant) const
{
    const JSONEncoder &encoder = sharedJSONEncoder();
    const ConfirmedBundleFolder confirmed = ConfirmedBundleFolder::open(bundle.bundleURL, occupant);
    const ConfinedFolder &folder = confirmed.folder();
    // A bundle from elsewhere may have brought a link in place of one of its items: nothing is made or written through one.
    BundleItemLinks::refuse(folder);
    // Before the bundle changes: a registry that cannot be written fails the write with the bundle as it was.
    m_tracked.trackBundle(bundle.bundleURL);
    ensureStandardSubfolders(folder);
    ExtendedAttributes::setExcludedFromBackup(folder.descriptor(), bundle.bundleURL);
    writeMetadataInto(folder, bundle);

    if (bundle.firstBootConfig && bundle.firstBootConfig->enabled) {
        subfolderOf(folder, Layout::bootstrapDirectoryName).writeFileAtomically(firstBootManifestName, encoder.encode(*bundle.firstBootConfig));
    } else {
        removeIfPresent(folder, Layout::bootstrapDirectoryName, firstBootManifestName);
        emptyFolder(bundle.layout().bootstrapDirectoryURL());
    }

    if (bundle.metadata.restoreImageInfo)
        subfolderOf(folder, Layout::restoreImagesDirectoryName).writeFileAtomically(restoreImageInfoName, encoder.encode(*bundle.metadata.restoreImageInfo));
    else
        removeIfPresent(folder, Layout::restoreImagesDirectoryName, restoreImageInfoName);

    BundleQuarantine::removeBelow(bundle.bundleURL);
    m_mirror.refreshProtection(bundle);
    BundleQuarantine::removeBelow(ProtectionMirror::mirrorURL(bundle.bundleURL));
}

void BundleWriter::writeMetadataFiles(const VMBundle &bundle, const Occupant &occupant)
{
    tellingRefusals(bundle, occupant, [&] { writeMetadataInto(ConfirmedBundleFolder::open(bundle.bundleURL, occupant).folder(), bundle); });
}

void BundleWriter::tellingRefusals(const VMBundle &bundle, const Occupant &occupant, const std::function<void()> &write)
{
    try {
        write();
    } catch (const PlatformError &) {
        std::rethrow_exception(BundleFolderChanged::explained(std::current_exception(), occupant.name, bundle.bundleURL));
    }
}
