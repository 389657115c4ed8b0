// SPDX-License-Identifier: MIT
#include "ProtectionMirror.h"

#include "BundleSkeleton.h"
#include "ConfinedFolder.h"
#include "DiskSync.h"
#include "ExtendedAttributes.h"
#include "FileOperations.h"
#include "HiddenSiblingName.h"
#include "ItemAttributes.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "ProcessRun.h"
#include "VMBundle.h"

#include <QFileInfo>

#include <cerrno>

#include <array>
#include <optional>

namespace {

using Layout = VMBundle::Layout;

constexpr std::array copiedItems{Layout::metadataFileName, Layout::sharedFoldersFileName};
// The name inside its folder, as the layout's relative path ends.
const QString restoreImageInfoName = Layout::restoreImageInfoRelativePath.mid(Layout::restoreImagesDirectoryName.size() + 1).toString();

constexpr std::array linkedItems{Layout::diskImageFileName, Layout::auxiliaryStorageFileName, Layout::machineIdentifierFileName,
                                 Layout::hardwareModelFileName};

using Kind = ItemAttributes::Status::Kind;

QString parentFolder(const QString &path)
{
    return QFileInfo(path).path();
}

/// The attributes of `name` in the open folder, none when nothing is there.
std::optional<ItemAttributes::Status> statusOf(const ConfinedFolder &folder, const QString &name)
{
    try {
        return folder.status(name);
    } catch (const PlatformError &error) {
        if (error.code() == ENOENT)
            return std::nullopt;
        throw;
    }
}

/// The folder `name` of the open folder, none when nothing is there; a link or a file there fails.
std::optional<ConfinedFolder> subfolderIfPresent(const ConfinedFolder &folder, const QString &name)
{
    try {
        return folder.subfolder(name);
    } catch (const PlatformError &error) {
        if (error.code() == ENOENT)
            return std::nullopt;
        throw;
    }
}

/// Whatever is in the way of a file being renamed to `name`: only a folder is, since a rename replaces a file or link.
void clearWayFor(const ConfinedFolder &mirror, const QString &name)
{
    if (const std::optional<ItemAttributes::Status> status = statusOf(mirror, name); status && status->kind == Kind::folder)
        mirror.removeItem(name);
}

/// The copy replaces the old one by a rename, so the mirror never lacks the item, not even for a moment.
void copyItem(const ConfinedFolder &bundle, const ConfinedFolder &mirror, const QString &name)
{
    if (!bundle.contains(name))
        return;
    clearWayFor(mirror, name);
    mirror.copyFileFrom(bundle, name, name);
}

/**
 * A hard link where the file system allows one, else a sparse copy; either replaces the mirror's item in one step.
 * Only a regular file of the bundle is linked: a link in its place is none of the VM's data.
 */
void linkItem(const ConfinedFolder &bundle, const ConfinedFolder &mirror, const QString &name)
{
    const std::optional<ItemAttributes::Status> source = statusOf(bundle, name);
    if (!source || source->kind != Kind::file)
        return;
    if (const std::optional<ItemAttributes::Status> mirrored = statusOf(mirror, name);
        mirrored && mirrored->device == source->device && mirrored->inode == source->inode)
        return;
    clearWayFor(mirror, name);
    const QString staged
        = HiddenSiblingName::of(name, QStringLiteral(".linking-") + QString::fromLatin1(ProcessRun::temporarySuffix().mid(1)));
    try {
        mirror.linkItem(bundle, name, staged);
    } catch (const PlatformError &) {
        mirror.copyFileFrom(bundle, name, name);
        return;
    }
    try {
        // The name may have been given to another item since it was looked at: only a file is kept.
        if (mirror.status(staged).kind != Kind::file)
            throw PlatformError::posix(EINVAL, bundle.pathOf(name));
        mirror.renameItem(staged, name, true);
        DiskSync::syncDescriptor(mirror.descriptor(), mirror.pathOf(name));
    } catch (...) {
        try {
            mirror.removeFile(staged);
        } catch (const PlatformError &) {
            // A temporary name of this run, swept by a later load.
        }
        throw;
    }
}

/// The mirror folder of the bundle, a real one (a link in its place gives way to a folder of its own).
ConfinedFolder mirrorFolderOf(const QString &bundleURL)
{
    const QString name = BundleSkeleton::lastPathComponent(bundleURL);
    try {
        return ConfinedFolder::create(ProtectionMirror::mirrorRootURL(bundleURL)).createSubfolder(name);
    } catch (const PlatformError &error) {
        if (error.code() != ENOENT)
            throw;
        // The delete of the last other VM of this folder removed the mirror folder, empty, since it was opened.
        return ConfinedFolder::create(ProtectionMirror::mirrorRootURL(bundleURL)).createSubfolder(name);
    }
}

/// Restores the regular file `name` of the mirror into the bundle when the bundle has nothing of that name, never replacing an item.
void restoreItem(const ConfinedFolder &mirror, const ConfinedFolder &bundle, const QString &name)
{
    const std::optional<ItemAttributes::Status> source = statusOf(mirror, name);
    // Only a regular file of the mirror is restored: a link there could lead to any file of the user.
    if (!source || source->kind != Kind::file || bundle.contains(name))
        return;
    try {
        bundle.linkItem(mirror, name, name);
    } catch (const PlatformError &error) {
        if (error.code() == EEXIST)
            return;
        bundle.copyFileFrom(mirror, name, name);
    }
}

} // namespace

ProtectionMirror::ProtectionMirror(const LoggingService &logging)
    : m_logging(logging)
{
}

QString ProtectionMirror::mirrorRootURL(const QString &bundleURL)
{
    return mirrorRootIn(parentFolder(BundleSkeleton::standardizedFileURL(bundleURL)));
}

QString ProtectionMirror::mirrorRootIn(const QString &folder)
{
    return folder + QStringLiteral("/.DuvuzodOvevavProtection");
}

QString ProtectionMirror::mirrorURL(const QString &bundleURL)
{
    return mirrorRootURL(bundleURL) + QLatin1Char('/') + BundleSkeleton::lastPathComponent(bundleURL);
}

void ProtectionMirror::removeMirrorRootIfEmpty(const QString &bundleURL)
{
    const QString root = mirrorRootURL(bundleURL);
    // Only an empty folder goes, never a link: a mirror saved meanwhile keeps its folder.
    try {
        FileOperations::removeEmptyFolder(root);
    } catch (const PlatformError &) {
        return;
    }
    try {
        DiskSync::syncParentFolder(root);
    } catch (const std::exception &) {
        // Not synced: a power cut may bring back an empty folder, which the next delete beside it removes.
    }
}

void ProtectionMirror::refreshProtection(const VMBundle &bundle) const
{
    // "/.": the bundle's place as it leads, a link there included, as this refresh has always read it; its items are
    // still reached without following a link.
    refreshProtection(bundle, ConfinedFolder::open(bundle.bundleURL + QStringLiteral("/.")));
}

void ProtectionMirror::refreshProtection(const VMBundle &bundle, const ConfinedFolder &bundleFolder) const
{
    const ConfinedFolder mirror = mirrorFolderOf(bundle.bundleURL);
    for (const QStringView item : copiedItems)
        copyItem(bundleFolder, mirror, item.toString());
    const QString restoreImages = Layout::restoreImagesDirectoryName.toString();
    const std::optional<ConfinedFolder> images = subfolderIfPresent(bundleFolder, restoreImages);
    if (images && images->contains(restoreImageInfoName)) {
        copyItem(*images, mirror.createSubfolder(restoreImages), restoreImageInfoName);
    } else if (const std::optional<ConfinedFolder> mirrored = subfolderIfPresent(mirror, restoreImages);
               mirrored && mirrored->contains(restoreImageInfoName)) {
        mirrored->removeItem(restoreImageInfoName);
    }
    for (const QStringView item : linkedItems)
        linkItem(bundleFolder, mirror, item.toString());
}

bool ProtectionMirror::recoverProtectedFiles(const QString &bundleURL) const
{
    // The mirror is read without following links: one planted there would repair the bundle with files from elsewhere.
    std::optional<ConfinedFolder> mirror;
    try {
        mirror = ConfinedFolder::open(mirrorRootURL(bundleURL)).subfolder(BundleSkeleton::lastPathComponent(bundleURL));
    } catch (const PlatformError &) {
        return false;
    }
    // Only a bundle folder that is there is repaired: one that has gone (moved away while the library was read) is not
    // brought back from its mirror.
    std::optional<ConfinedFolder> bundle;
    try {
        bundle = ConfinedFolder::open(bundleURL);
    } catch (const PlatformError &) {
        return false;
    }

    for (const QStringView name : {Layout::savedStateDirectoryName, Layout::bootstrapDirectoryName, Layout::restoreImagesDirectoryName,
                                   Layout::logsDirectoryName})
        static_cast<void>(bundle->createSubfolder(name.toString()));
    ExtendedAttributes::setExcludedFromBackup(bundle->descriptor(), bundleURL);
    for (const QStringView item : copiedItems)
        restoreItem(*mirror, *bundle, item.toString());
    const QString restoreImages = Layout::restoreImagesDirectoryName.toString();
    if (const std::optional<ConfinedFolder> images = subfolderIfPresent(*mirror, restoreImages))
        restoreItem(*images, bundle->subfolder(restoreImages), restoreImageInfoName);
    for (const QStringView item : linkedItems)
        restoreItem(*mirror, *bundle, item.toString());

    const bool recovered = bundle->contains(Layout::metadataFileName.toString());
    if (recovered)
        m_logging.log(QStringLiteral("Recovered protected VM bundle files for ") + BundleSkeleton::lastPathComponent(bundleURL),
                      QStringLiteral("Store"), bundleURL);
    return recovered;
}
