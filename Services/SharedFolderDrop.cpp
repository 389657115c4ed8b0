// SPDX-License-Identifier: MIT
#include "SharedFolderDrop.h"

#include "ConfinedFolder.h"
#include "ConfinedTreeCopy.h"
#include "DirectoryWalk.h"
#include "FileOperations.h"
#include "HiddenSiblingName.h"
#include "ItemReplacement.h"
#include "PathLookup.h"
#include "PlatformError.h"
#include "VirtualMachineError.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace SharedFolderDrop {

namespace {

    /// The bytes of the regular files in the folder `path`, counted without following links.
    quint64 folderBytes(const QString &path)
    {
        quint64 bytes = 0;
        // Entries that cannot be read are passed over instead of failing the count, so the total
        // can fall short. Only regular files add bytes; links are not followed and add nothing.
        DirectoryWalk::forEachItemBelow(path, {.failures = DirectoryWalk::Failures::passedOver}, [&bytes](const DirectoryWalk::Item &item) {
            if (S_ISREG(item.status.st_mode))
                bytes += quint64(item.status.st_size);
        });
        return bytes;
    }

    quint64 itemBytes(const QString &path)
    {
        // A folder counts the regular-file bytes below it, and any other item counts as a regular
        // file's size.
        return FileOperations::isFolder(path) ? folderBytes(path) : PathLookup::regularFileSize(path);
    }

    /// The real path of the shared folder; a missing one is an error, never made.
    QString existingSharedFolder(const QString &sharedFolder)
    {
        // An empty result means the path could not be resolved, which is reported as a missing
        // shared folder.
        const QString folder = PathLookup::resolvedPath(sharedFolder);
        if (folder.isEmpty())
            throw VirtualMachineError::invalidOperation(QStringLiteral("The shared folder “%1” does not exist.").arg(sharedFolder));
        if (!FileOperations::isFolder(folder))
            throw PlatformError::posix(ENOTDIR, sharedFolder);
        return folder;
    }

    quint64 copyFolder(const QString &source, const ConfinedFolder &share, const QString &name)
    {
        const QString &folder = share.path();
        // This refuses copying a folder into itself or its own subtree. For example, source "/a"
        // with share "/a/b" matches the prefix "/a/", and the slash keeps a share "/ab" from
        // matching.
        if (folder == source || folder.startsWith(source + QLatin1Char('/')))
            throw VirtualMachineError::invalidOperation(
                QStringLiteral("The folder “%1” contains the shared folder and cannot be copied into it.").arg(name));
        // The tree is built under a hidden sibling name with a random 12-character suffix. It
        // takes `name` only once complete, so the final name never shows a half-copied tree.
        const QString partName = HiddenSiblingName::of(name, QStringLiteral(".transfer-") + QUuid::createUuid().toString(QUuid::Id128).left(12));
        // Every step goes through the share's open folder without following a link: the guest may change it at any moment.
        try {
            const quint64 bytes = ConfinedTreeCopy::copyTree(source, share.descriptor(), folder, partName);
            ItemReplacement::replaceIn(share.descriptor(), folder, partName, name);
            return bytes;
        } catch (...) {
            // The hidden part is cleaned up on any failure, including failures of the replacement
            // itself.
            try {
                if (share.contains(partName))
                    share.removeItem(partName);
            } catch (const PlatformError &) {
                // The copy's own failure is the one to report; a leftover hidden part harms nothing.
            }
            throw;
        }
    }

} // namespace

quint64 copyInto(const QString &item, const QString &sharedFolder)
{
    const QString folder = existingSharedFolder(sharedFolder);
    // cleanPath drops a trailing slash, so "x/y/" names "y". The root "/" yields an empty name and
    // is refused below.
    const QString name = QFileInfo(QDir::cleanPath(item)).fileName();
    if (name.isEmpty() || name == QStringLiteral(".."))
        throw VirtualMachineError::invalidOperation(QStringLiteral("“%1” cannot be copied into a shared folder.").arg(item));
    const QString source = PathLookup::resolvedPath(item);
    if (source.isEmpty())
        throw PlatformError::posix(ENOENT, item);
    const QString destination = folder + QLatin1Char('/') + name;

    // When the item already is the destination, for example one dropped from the share onto
    // itself, nothing is copied and its size is still returned.
    if (FileOperations::isSameFile(source, destination))
        return itemBytes(source);
    const ConfinedFolder share = ConfinedFolder::open(folder);
    // Folders are tested first. Anything that is neither a folder nor a regular file, such as a
    // socket, is refused.
    if (FileOperations::isFolder(source))
        return copyFolder(source, share, name);
    if (!PathLookup::isFile(source))
        throw VirtualMachineError::invalidOperation(QStringLiteral("“%1” is neither a file nor a folder.").arg(name));
    share.copyFile(source, name);
    return PathLookup::regularFileSize(source);
}

} // namespace SharedFolderDrop
