// SPDX-License-Identifier: MIT
#include "ConfirmedBundleFolder.h"

#include "BundleItemLinks.h"
#include "FileIdentity.h"
#include "FileOperations.h"
#include "PlatformError.h"
#include "VMBundle.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

namespace {

/// As much as a bundle's metadata ever holds; the load refuses a larger one too.
constexpr qint64 maximumMetadataSize = 1024 * 1024;

/// The identifier the folder's Metadata.json records; none when it has none (no file, or one that names no VM).
std::optional<QUuid> recordedIdentifier(const ConfinedFolder &folder)
{
    const QString name = VMBundle::Layout::metadataFileName.toString();
    QByteArray data;
    try {
        data = folder.readFile(name, maximumMetadataSize);
    } catch (const PlatformError &error) {
        // Missing, or something else than a file in its place: no record of a VM.
        if (error.code() == ENOENT || error.code() == ELOOP || error.code() == EISDIR || error.code() == EINVAL || error.code() == EFBIG)
            return std::nullopt;
        throw;
    }
    const QJsonDocument document = QJsonDocument::fromJson(data);
    const QUuid id(document.object().value(QStringLiteral("id")).toString());
    if (id.isNull())
        return std::nullopt;
    return id;
}

} // namespace

ConfirmedBundleFolder::ConfirmedBundleFolder(ConfinedFolder folder)
    : m_folder(std::move(folder))
{
}

ConfirmedBundleFolder ConfirmedBundleFolder::open(const QString &bundleURL, const Occupant &occupant)
{
    // Only the folder of a VM being made is made here; a listed VM's folder that has gone is not brought back empty.
    if (occupant.beingMade)
        FileOperations::createFolders(bundleURL);
    std::optional<ConfinedFolder> folder;
    try {
        folder.emplace(ConfinedFolder::open(bundleURL));
    } catch (const PlatformError &error) {
        if (error.code() == ENOENT)
            throw vanished(occupant.name, bundleURL);
        if (error.code() == ENOTDIR || error.code() == ELOOP)
            throw BundleFolderChanged(occupant.name, bundleURL);
        throw;
    }
    // A link in place of the record is refused as any link among the bundle's items is, naming it.
    BundleItemLinks::refuseItem(*folder, VMBundle::Layout::metadataFileName);
    const std::optional<QUuid> recorded = recordedIdentifier(*folder);
    if (recorded ? *recorded != occupant.id : !occupant.beingMade)
        throw BundleFolderChanged(occupant.name, bundleURL);
    return ConfirmedBundleFolder(std::move(*folder));
}

void ConfirmedBundleFolder::confirmStillAt(const QString &bundleURL, const QString &name) const
{
    if (!isStillAt(bundleURL))
        throw BundleFolderChanged(name, bundleURL);
}

void ConfirmedBundleFolder::confirmStillAt(const QString &bundleURL, const QString &name, const QString &done) const
{
    if (!isStillAt(bundleURL))
        throw BundleFolderChanged(name, bundleURL, done);
}

bool ConfirmedBundleFolder::isStillAt(const QString &bundleURL) const
{
    struct stat held {};
    struct stat there {};
    if (::fstat(m_folder.descriptor(), &held) != 0)
        throw PlatformError::posix(errno, m_folder.path());
    const FileDescriptor atPath(::open(QFile::encodeName(bundleURL).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return atPath.isValid() && ::fstat(atPath.get(), &there) == 0 && FileIdentity::of(held) == FileIdentity::of(there);
}

VirtualMachineError ConfirmedBundleFolder::vanished(const QString &name, const QString &bundleURL)
{
    return VirtualMachineError::invalidBundle(QStringLiteral("The bundle folder of \"%1\" no longer exists at %2.").arg(name, bundleURL));
}

BundleFolderChanged::BundleFolderChanged(const QString &name, const QString &bundleURL)
    : VirtualMachineError(Case::invalidOperation,
                          QStringLiteral("the folder of \u201c%1\u201d at %2 was changed outside Zovozu VM Lab and no longer holds this VM, so "
                                         "nothing was written to it. The library is reloaded to show each VM where its folder is now.")
                              .arg(name, bundleURL))
{
}

BundleFolderChanged::BundleFolderChanged(const QString &name, const QString &bundleURL, const QString &done)
    : VirtualMachineError(Case::invalidOperation,
                          QStringLiteral("the folder of \u201c%1\u201d at %2 was changed outside Zovozu VM Lab while Zovozu VM Lab worked in "
                                         "it, and no longer holds this VM. %3 The library is reloaded to show each VM where its folder is now.")
                              .arg(name, bundleURL, done))
{
}
