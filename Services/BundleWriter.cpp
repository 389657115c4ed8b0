// SPDX-License-Identifier: MIT
#include "BundleWriter.h"

#include "BundleItemLinks.h"
#include "BundleQuarantine.h"
#include "ConfinedFolder.h"
#include "ExtendedAttributes.h"
#include "FileGroupReplacement.h"
#include "FileOperations.h"
#include "JSONCoding.h"
#include "LoggingService.h"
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

/// Leaves the folder in place but empty, hidden entries included (names that are not UTF-8 too), reached through its open folder.
void emptyFolder(const ConfinedFolder &folder)
{
    FileOperations::removeEntriesIn(folder.descriptor(), folder.path());
}

/// Makes sure the standard subfolders are in the bundle's open folder; a link in place of one was refused before.
void ensureStandardSubfolders(const ConfinedFolder &bundle)
{
    for (const QStringView name : {Layout::savedStateDirectoryName, Layout::bootstrapDirectoryName, Layout::restoreImagesDirectoryName,
                                   Layout::logsDirectoryName})
        static_cast<void>(bundle.createSubfolder(name.toString()));
}

/// Metadata.json and SharedFolders.json of the bundle, into its open folder once the group is put in place.
void stageMetadata(FileGroupReplacement &files, const ConfinedFolder &folder, const VMBundle &bundle)
{
    const JSONEncoder &encoder = sharedJSONEncoder();
    files.write(folder, Layout::metadataFileName.toString(), encoder.encode(bundle.metadata));
    files.write(folder, Layout::sharedFoldersFileName.toString(), encoder.encode(bundle.sharedFolders));
}

/**
 * Puts the files in place in the confirmed folder, and takes them back when the folder has left the VM's place
 * meanwhile: the files are that VM's, but the place now holds whatever was moved there, so the write is refused
 * (BundleFolderChanged) with nothing of it left, and the library is reloaded.
 */
void putInPlaceAtItsPlace(FileGroupReplacement &files, const ConfirmedBundleFolder &confirmed, const QString &bundleURL,
                          const QString &name)
{
    files.putInPlace();
    try {
        confirmed.confirmStillAt(bundleURL, name);
    } catch (...) {
        files.undo();
        throw;
    }
}

} // namespace

BundleWriter::BundleWriter(const ProtectionMirror &mirror, const TrackedBundles &tracked, const LoggingService &logging)
    : m_mirror(mirror)
    , m_tracked(tracked)
    , m_logging(logging)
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

    // The files a load reads together change together: a failure at any of them leaves them all as they were.
    const ConfinedFolder bootstrap = subfolderOf(folder, Layout::bootstrapDirectoryName);
    const ConfinedFolder restoreImages = subfolderOf(folder, Layout::restoreImagesDirectoryName);
    const bool firstBoot = bundle.firstBootConfig && bundle.firstBootConfig->enabled;
    {
        FileGroupReplacement files;
        stageMetadata(files, folder, bundle);
        if (firstBoot)
            files.write(bootstrap, firstBootManifestName, encoder.encode(*bundle.firstBootConfig));
        else
            files.remove(bootstrap, firstBootManifestName);
        if (bundle.metadata.restoreImageInfo)
            files.write(restoreImages, restoreImageInfoName, encoder.encode(*bundle.metadata.restoreImageInfo));
        else
            files.remove(restoreImages, restoreImageInfoName);
        putInPlaceAtItsPlace(files, confirmed, bundle.bundleURL, occupant.name);
    }

    // What follows the stored record neither undoes it nor fails the write: the settings are stored, and saying
    // otherwise would show the user values the disk does not hold.
    if (!firstBoot) {
        try {
            emptyFolder(bootstrap);
        } catch (const std::exception &error) {
            logNotDone(QStringLiteral("empty the first-boot folder of"), bundle, error);
        }
    }
    BundleQuarantine::removeBelow(folder.descriptor(), bundle.bundleURL);
    refreshMirror(bundle, confirmed, occupant.name);
}

void BundleWriter::refreshMirror(const VMBundle &bundle, const ConfirmedBundleFolder &confirmed, const QString &name) const
{
    // The mirror is named after the folder's place: a folder that has left it meanwhile is not the one to mirror there.
    try {
        confirmed.confirmStillAt(bundle.bundleURL, name);
    } catch (const BundleFolderChanged &) {
        m_logging.log(QStringLiteral("Did not refresh the protection of %1: its folder left %2 while it was stored")
                          .arg(bundle.metadata.name, bundle.bundleURL),
                      QStringLiteral("Store"));
        return;
    }
    // The mirror only helps to repair the bundle later: a stale one is logged, never a failure of the write that
    // stored the bundle.
    try {
        m_mirror.refreshProtection(bundle, confirmed.folder());
    } catch (const std::exception &error) {
        logNotDone(QStringLiteral("refresh the protection of"), bundle, error);
    }
    BundleQuarantine::removeBelow(ProtectionMirror::mirrorURL(bundle.bundleURL));
}

void BundleWriter::logNotDone(const QString &what, const VMBundle &bundle, const std::exception &error) const
{
    m_logging.log(QStringLiteral("Could not %1 %2 after storing it: %3").arg(what, bundle.metadata.name, QString::fromUtf8(error.what())),
                  QStringLiteral("Store"), bundle);
}

void BundleWriter::writeMetadataFiles(const VMBundle &bundle, const Occupant &occupant)
{
    tellingRefusals(bundle, occupant, [&] {
        const ConfirmedBundleFolder confirmed = ConfirmedBundleFolder::open(bundle.bundleURL, occupant);
        FileGroupReplacement files;
        stageMetadata(files, confirmed.folder(), bundle);
        putInPlaceAtItsPlace(files, confirmed, bundle.bundleURL, occupant.name);
    });
}

void BundleWriter::tellingRefusals(const VMBundle &bundle, const Occupant &occupant, const std::function<void()> &write)
{
    try {
        write();
    } catch (const PlatformError &) {
        std::rethrow_exception(BundleFolderChanged::explained(std::current_exception(), occupant.name, bundle.bundleURL));
    }
}
