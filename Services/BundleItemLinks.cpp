// SPDX-License-Identifier: MIT
#include "BundleItemLinks.h"

#include "BundleSkeleton.h"
#include "ConfinedFolder.h"
#include "ItemAttributes.h"
#include "PlatformError.h"
#include "VMBundle.h"
#include "VirtualMachineError.h"

#include <cerrno>
#include <optional>

namespace BundleItemLinks {

namespace {

    using Layout = VMBundle::Layout;
    using Kind = ItemAttributes::Status::Kind;

    /// The folder in which swtpm keeps a Windows guest's TPM state (TPMEmulator::stateFolderName).
    constexpr QStringView tpmStateDirectoryName = u"TPM";
    /// The log files the application and its helpers write in Logs/.
    constexpr QStringView logFileNames[] = {u"duvuzodovevav.log", u"console.log", u"qemu.log", u"swtpm.log", u"virtiofsd.log"};

    /// The kind of `name` in `folder` itself (a link is not followed); none when nothing is there.
    std::optional<Kind> kindOf(const ConfinedFolder &folder, const QString &name)
    {
        // ENOENT and ENOTDIR both count as nothing being there, so a missing layout item passes.
        // Any other failure, such as refused permission, is rethrown rather than read as absence.
        try {
            return folder.status(name).kind;
        } catch (const PlatformError &error) {
            if (error.domain() == PlatformError::Domain::posix && (error.code() == ENOENT || error.code() == ENOTDIR))
                return std::nullopt;
            throw;
        }
    }

    // Only Kind::link throws: a missing item (nullopt), a file or a folder passes. `name` is what
    // is looked up in `folder`, which may be a subfolder, while `relativePath` only fills the
    // sentence.
    void refuseIfLink(const ConfinedFolder &folder, const QString &name, QStringView relativePath, const QString &bundleURL)
    {
        if (kindOf(folder, name) == Kind::link)
            throw VirtualMachineError::invalidBundle(sentence(bundleURL, relativePath));
    }

} // namespace

// The order of this list is the order in which refuse() checks the items and throws at the first
// link.
QStringList layoutItems()
{
    QStringList items;
    for (const QStringView name : {Layout::metadataFileName, Layout::sharedFoldersFileName, Layout::diskImageFileName, Layout::diskGrowthHistoryFileName,
                                   Layout::auxiliaryStorageFileName, Layout::machineIdentifierFileName, Layout::hardwareModelFileName,
                                   Layout::linuxBootFileName, Layout::efiVariableStoreFileName, Layout::linuxInstallImageFileName,
                                   Layout::windowsConfigFileName, Layout::windowsInstallImageFileName, Layout::virtioDriversImageFileName,
                                   Layout::efiFirmwareFileName, Layout::tpmSocketFileName, Layout::qemuMonitorSocketFileName,
                                   Layout::savedStateDirectoryName, Layout::savedStateFileRelativePath, Layout::restoreImagesDirectoryName,
                                   Layout::restoreImageInfoRelativePath, Layout::bootstrapDirectoryName, Layout::firstBootManifestRelativePath,
                                   Layout::snapshotsDirectoryName, Layout::snapshotTimelineRelativePath, Layout::automationDirectoryName,
                                   tpmStateDirectoryName, Layout::logsDirectoryName})
        items << name.toString();
    // Where a saved state was made, beside it (SavedStateOrigin).
    items << Layout::savedStateDirectoryName.toString() + QStringLiteral("/Origin.json");
    for (const QStringView name : logFileNames)
        items << Layout::logsDirectoryName.toString() + QLatin1Char('/') + name.toString();
    return items;
}

// Checks the layout items first and then the snapshot entries, stopping at the first link met;
// nothing in the bundle is changed.
void refuse(const ConfinedFolder &bundle)
{
    for (const QString &item : layoutItems())
        refuseItem(bundle, item);
    // Each snapshot is a folder of its own, named in the timeline; a link there would be copied from on a restore.
    if (kindOf(bundle, Layout::snapshotsDirectoryName.toString()) == Kind::folder) {
        // A link at the snapshots folder was already refused by the layout loop, and a missing one
        // or a file skips this, so only a real folder is opened here.
        const ConfinedFolder snapshots = bundle.subfolder(Layout::snapshotsDirectoryName.toString());
        ConfinedFolder::Listing listing = snapshots.listing();
        // An entry whose status could not be read is not refused; only an entry listed as a link
        // throws.
        while (const std::optional<ConfinedFolder::Entry> entry = listing.next()) {
            if (entry->status && entry->status->kind == Kind::link)
                throw VirtualMachineError::invalidBundle(
                    sentence(bundle.path(), Layout::snapshotsDirectoryName.toString() + QLatin1Char('/') + entry->name));
        }
    }
}

void refuseItem(const ConfinedFolder &bundle, QStringView relativePath)
{
    // Only the first slash splits the path: "Logs/qemu.log" gives the folder "Logs" and the name
    // "qemu.log", and anything after that slash is looked up as one name in that subfolder.
    const qsizetype slash = relativePath.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return refuseIfLink(bundle, relativePath.toString(), relativePath, bundle.path());
    const QString folderName = relativePath.left(slash).toString();
    const std::optional<Kind> folderKind = kindOf(bundle, folderName);
    // A link at the folder level is refused by the folder's own name, before any name inside it is
    // looked at. A missing folder, or a file in its place, leaves nothing inside to check.
    if (folderKind == Kind::link)
        throw VirtualMachineError::invalidBundle(sentence(bundle.path(), folderName));
    if (folderKind == Kind::folder)
        refuseIfLink(bundle.subfolder(folderName), relativePath.mid(slash + 1).toString(), relativePath, bundle.path());
}

// The bundle is named by its last path component only, so the message shows the folder's name
// rather than its full path.
QString sentence(const QString &bundleURL, QStringView relativePath)
{
    return QStringLiteral("\u201c%1\u201d in the bundle \u201c%2\u201d is a symbolic link. A VM bundle must hold its own files and folders: "
                          "replace the link with a copy of what it points to.")
        .arg(relativePath.toString(), BundleSkeleton::lastPathComponent(bundleURL));
}

} // namespace BundleItemLinks
