// SPDX-License-Identifier: MIT
#include "BundleWriter.h"

#include "BundleItemLinks.h"
#include "BundleQuarantine.h"
#include "BundleSkeleton.h"
#include "ConfinedFolder.h"
#include "FileOperations.h"
#include "JSONCoding.h"
#include "ProtectionMirror.h"
#include "TrackedBundles.h"
#include "VMBundle.h"

#include <QDir>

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

/// Leaves the folder in place but empty, hidden entries included; a link in its place is not ours to empty.
void emptyFolder(const QString &folder)
{
    if (FileOperations::isFolder(folder))
        FileOperations::removeEntries(folder);
}

} // namespace

BundleWriter::BundleWriter(const ProtectionMirror &mirror, const TrackedBundles &tracked)
    : m_mirror(mirror)
    , m_tracked(tracked)
{
}

void BundleWriter::writeBundle(const VMBundle &bundle) const
{
    const VMBundle::Layout layout = bundle.layout();
    const JSONEncoder &encoder = sharedJSONEncoder();

    // A bundle from elsewhere may have brought a link in place of one of its items: nothing is made or written through one.
    if (FileOperations::isFolder(bundle.bundleURL))
        BundleItemLinks::refuse(ConfinedFolder::open(bundle.bundleURL));
    BundleSkeleton::ensureStandardSubfolders(bundle.bundleURL);
    BundleSkeleton::markBundleFolder(bundle.bundleURL);
    const ConfinedFolder folder = ConfinedFolder::open(bundle.bundleURL);
    FileOperations::writeAtomically(layout.metadataURL(), encoder.encode(bundle.metadata));
    FileOperations::writeAtomically(layout.sharedFoldersURL(), encoder.encode(bundle.sharedFolders));

    if (bundle.firstBootConfig && bundle.firstBootConfig->enabled) {
        subfolderOf(folder, Layout::bootstrapDirectoryName).writeFileAtomically(firstBootManifestName, encoder.encode(*bundle.firstBootConfig));
    } else {
        removeIfPresent(folder, Layout::bootstrapDirectoryName, firstBootManifestName);
        emptyFolder(layout.bootstrapDirectoryURL());
    }

    if (bundle.metadata.restoreImageInfo)
        subfolderOf(folder, Layout::restoreImagesDirectoryName).writeFileAtomically(restoreImageInfoName, encoder.encode(*bundle.metadata.restoreImageInfo));
    else
        removeIfPresent(folder, Layout::restoreImagesDirectoryName, restoreImageInfoName);

    BundleQuarantine::removeBelow(bundle.bundleURL);
    m_mirror.refreshProtection(bundle);
    BundleQuarantine::removeBelow(ProtectionMirror::mirrorURL(bundle.bundleURL));
    m_tracked.trackBundle(bundle.bundleURL);
}
