// SPDX-License-Identifier: MIT
#include "ItemReplacement.h"

#include "DiskSync.h"
#include "FileOperations.h"
#include "GuiThreadDiskCheck.h"
#include "HiddenSiblingName.h"
#include "PlatformError.h"

#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>

#include <cerrno>

namespace ItemReplacement {

namespace {

    QByteArray native(const QString &path) { return QFile::encodeName(path); }

    /// An item named relative to an open folder (AT_FDCWD for a path); `path` names it in errors.
    struct Place {
        int folder;
        QByteArray name;
        QString path;
    };

    Place placeOf(const QString &path) { return {AT_FDCWD, native(path), path}; }

    int renameWithFlags(const Place &from, const Place &to, unsigned int flags)
    {
        GuiThreadDiskCheck::note("rename into", to.path);
        return ::renameat2(from.folder, from.name.constData(), to.folder, to.name.constData(), flags) == 0 ? 0 : errno;
    }

    bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

    bool exists(const Place &place)
    {
        struct stat status {
        };
        return ::fstatat(place.folder, place.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    }

    void syncFolderOf(const Place &place)
    {
        if (place.folder == AT_FDCWD)
            DiskSync::syncParentFolder(place.path);
        else
            DiskSync::syncDescriptor(place.folder, place.path);
    }

    QString parentOf(const QString &path) { return path.left(path.lastIndexOf(QLatin1Char('/'))); }

    /// Makes a move between the folders of `from` and `to` survive a power cut: the new entry first, then the old one's going.
    void syncFolders(const Place &from, const Place &to)
    {
        syncFolderOf(to);
        const bool sameFolder = from.folder == AT_FDCWD && to.folder == AT_FDCWD ? parentOf(from.path) == parentOf(to.path)
                                                                                   : from.folder == to.folder;
        if (!sameFolder)
            syncFolderOf(from);
    }

    void removeQuietly(const Place &place)
    {
        try {
            FileOperations::removeItemAt(place.folder, place.name, place.path);
        } catch (const PlatformError &) {
            // The replacement is in place; what is left of the old item is only clutter.
        }
    }

    /// A hidden name beside `name` that nothing uses yet.
    QString asideName(const QString &name)
    {
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        return name.left(slash + 1)
            + HiddenSiblingName::of(name.mid(slash + 1), QStringLiteral(".replaced-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    void moveWithoutReplacing(const Place &item, const Place &destination)
    {
        int error = renameWithFlags(item, destination, RENAME_NOREPLACE);
        if (unsupported(error)) {
            // This file system cannot refuse an existing destination by itself: check first, leaving a short race.
            if (exists(destination))
                error = EEXIST;
            else
                error = renameWithFlags(item, destination, 0);
        }
        if (error != 0)
            throw PlatformError::posix(error, error == EEXIST ? destination.path : item.path);
        syncFolders(item, destination);
    }

    /// For file systems without an exchange: old target aside, replacement in, old target removed.
    void replaceInTwoSteps(const Place &replacement, const Place &target, const Place &aside)
    {
        moveWithoutReplacing(target, aside);
        if (const int error = renameWithFlags(replacement, target, RENAME_NOREPLACE); error != 0) {
            renameWithFlags(aside, target, RENAME_NOREPLACE);
            throw PlatformError::posix(error, target.path);
        }
        // The old item goes only once the new one is in place for good.
        syncFolders(replacement, target);
        removeQuietly(aside);
    }

    void replace(const Place &replacement, const Place &target, const Place &aside)
    {
        const int error = renameWithFlags(replacement, target, RENAME_NOREPLACE);
        if (error == 0)
            return syncFolders(replacement, target);
        if (error != EEXIST && !unsupported(error))
            throw PlatformError::posix(error, replacement.path);
        if (!exists(target)) {
            moveWithoutReplacing(replacement, target);
            return;
        }
        const int exchangeError = renameWithFlags(replacement, target, RENAME_EXCHANGE);
        if (exchangeError == 0) {
            // The old item goes only once the new one is in place for good.
            syncFolders(replacement, target);
            removeQuietly(replacement);
            return;
        }
        if (!unsupported(exchangeError))
            throw PlatformError::posix(exchangeError, target.path);
        replaceInTwoSteps(replacement, target, aside);
    }

} // namespace

void moveWithoutReplacing(const QString &item, const QString &destination)
{
    moveWithoutReplacing(placeOf(item), placeOf(destination));
}

void replace(const QString &replacement, const QString &target)
{
    replace(replacement, target, asideName(target));
}

void replace(const QString &replacement, const QString &target, const QString &aside)
{
    replace(placeOf(replacement), placeOf(target), placeOf(aside));
}

void replaceIn(int folder, const QString &folderPath, const QString &replacement, const QString &target)
{
    const auto place = [&](const QString &name) { return Place {folder, native(name), folderPath + QLatin1Char('/') + name}; };
    replace(place(replacement), place(target), place(asideName(target)));
}

} // namespace ItemReplacement
