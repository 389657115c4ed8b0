// SPDX-License-Identifier: MIT
#include "BundleQuarantine.h"

#include "DirectoryWalk.h"
#include "ExtendedAttributes.h"
#include "FileDescriptor.h"
#include "GuestWrittenContent.h"
#include "PlatformError.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace BundleQuarantine {

namespace {

    // Strips the mark from one item, named by its bytes inside the open folder. Only a
    // PlatformError is swallowed, so one unreachable item does not end the walk; any other
    // exception still reaches the caller.
    void removeQuietly(int folder, const QByteArray &name, const QString &path)
    {
        try {
            ExtendedAttributes::removeQuarantineAt(folder, name, path);
        } catch (const PlatformError &) {
            // The item keeps its mark; see the header.
        }
    }

} // namespace

void removeBelow(const QString &folder)
{
    // Every item is reached through its open folder by the bytes of its name, which need not be UTF-8.
    const FileDescriptor opened(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A path that cannot be opened is passed over without error, in keeping with the best-effort
    // rule. That covers a missing path, one that is not a folder, and a link, which O_NOFOLLOW
    // refuses.
    if (opened.isValid())
        removeBelow(opened.get(), folder);
}

void removeBelow(int folder, const QString &folderPath)
{
    QList<QByteArray> names;
    try {
        names = DirectoryWalk::namesIn(folder, folderPath);
    } catch (const PlatformError &) {
        // An unreadable listing ends the strip for this folder with nothing done, rather than
        // throwing.
        return;
    }
    for (const QByteArray &name : std::as_const(names)) {
        const QString path = folderPath + QLatin1Char('/') + QFile::decodeName(name);
        // Dot-names and the guest's part are skipped before any stat, so their subtrees are never
        // entered and their own marks stay.
        if (name.startsWith('.') || GuestWrittenContent::contains(QFile::decodeName(name)))
            continue;
        struct stat status {
        };
        // The stat is of the entry itself, so a link to a folder is not S_ISDIR and is never
        // descended. An entry gone since the listing is skipped.
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            // Opened relative to the parent's descriptor with O_NOFOLLOW, so a folder swapped for
            // a link since the stat fails to open. Only its own mark is then stripped, below.
            const FileDescriptor inside(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inside.isValid())
                DirectoryWalk::forEachItemBelow(inside.get(), path,
                                                {.hidden = DirectoryWalk::HiddenItems::skip, .failures = DirectoryWalk::Failures::passedOver},
                                                [](const DirectoryWalk::Item &item) { removeQuietly(item.folderDescriptor, item.name, item.path); });
        }
        // Runs after the subtree, and also for non-folders and for folders that could not be
        // opened.
        removeQuietly(folder, name, path);
    }
}

} // namespace BundleQuarantine
