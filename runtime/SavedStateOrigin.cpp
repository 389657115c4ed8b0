// SPDX-License-Identifier: MIT
#include "SavedStateOrigin.h"

#include "DiskSync.h"
#include "FileOperations.h"
#include "JSONCoding.h"
#include "PlatformError.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace {

const QString originFileName = QStringLiteral("Origin.json");

// A saved state is tied to the VM's id and to the inode of the bundle folder. A copied folder gets
// another inode even when it keeps the id.
struct Origin {
    QUuid vmID;
    quint64 folderInode = 0;
};

void to_json(Json &json, const Origin &origin)
{
    JSONObjectWriter writer;
    writer.set("folderInode", origin.folderInode);
    writer.set("vmID", origin.vmID);
    json = writer.take();
}

void from_json(const Json &json, Origin &origin)
{
    const JSONObjectReader reader(json);
    origin.folderInode = reader.required<quint64>("folderInode");
    origin.vmID = reader.required<QUuid>("vmID");
}

QString originURL(const VMBundle::Layout &layout)
{
    return layout.savedStateDirectoryURL() + QLatin1Char('/') + originFileName;
}

QString originURL(const VMBundle &bundle)
{
    return originURL(bundle.layout());
}

// A failed stat throws a PlatformError naming the folder.
quint64 folderInode(const QString &folder)
{
    struct stat status {
    };
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        throw PlatformError::posix(errno, folder);
    return quint64(status.st_ino);
}

Origin originOf(const VMBundle &bundle)
{
    return {bundle.id(), folderInode(bundle.bundleURL)};
}

} // namespace

void SavedStateOrigin::record(const VMBundle &bundle)
{
    // The record is written atomically, so a reader finds either the previous record or this one
    // whole.
    FileOperations::writeAtomically(originURL(bundle), sharedJSONEncoder().encode(originOf(bundle)));
}

bool SavedStateOrigin::isFromAnotherBundle(const VMBundle &bundle)
{
    // Any failure to read, decode or stat counts as "not from another bundle".
    try {
        const QString url = originURL(bundle);
        if (!FileOperations::itemExists(url))
            return false;
        const Origin recorded = sharedJSONDecoder().decode<Origin>(FileOperations::readFile(url, 4096));
        const Origin current = originOf(bundle);
        // A difference in either field marks another bundle. For example, with the same id, a
        // recorded inode of 100 against 200 now gives true.
        return recorded.vmID != current.vmID || recorded.folderInode != current.folderInode;
    } catch (const std::exception &) {
        return false;
    }
}

// Returns true only when a record existed and was removed. Errors from the removal are not caught
// here.
bool SavedStateOrigin::remove(const QString &bundleURL)
{
    const QString url = originURL(VMBundle::Layout{bundleURL});
    if (!FileOperations::itemExists(url))
        return false;
    FileOperations::removeItem(url);
    return true;
}

void SavedStateOrigin::forget(const VMBundle &bundle) noexcept
{
    try {
        const QString url = originURL(bundle);
        // Removal errors are swallowed along with sync errors, which keeps forget() noexcept.
        if (FileOperations::itemExists(url))
            FileOperations::removeItem(url);
        // Synced even when there was none: the save removed its staging folder beside it just before, and counted on the record to sync that.
        DiskSync::syncParentFolder(url);
    } catch (const std::exception &) {
        // An origin left behind names this bundle or the one it was copied from; the restore decides then.
    }
}
