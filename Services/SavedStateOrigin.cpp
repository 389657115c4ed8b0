// SPDX-License-Identifier: MIT
#include "SavedStateOrigin.h"

#include "ConfinedFolder.h"
#include "DiskSync.h"
#include "JSONCoding.h"
#include "OwnTemporaryFiles.h"
#include "PlatformError.h"

#include <QFile>

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace {

const QString originFileName = OwnTemporaryFiles::savedStateOriginFileName.toString();

constexpr qsizetype maximumOriginSize = 4096;

struct Origin {
    QUuid vmID;
    quint64 folderInode = 0;
    /// Absent in a record of a state saved before it was recorded here, or saved on QEMU's plain "virt" of the day.
    std::optional<VMMachineModel> machineModel;
};

void to_json(Json &json, const Origin &origin)
{
    JSONObjectWriter writer;
    writer.set("folderInode", origin.folderInode);
    writer.set("machineModel", origin.machineModel);
    writer.set("vmID", origin.vmID);
    json = writer.take();
}

void from_json(const Json &json, Origin &origin)
{
    const JSONObjectReader reader(json);
    origin.folderInode = reader.required<quint64>("folderInode");
    origin.machineModel = reader.optional<VMMachineModel>("machineModel");
    origin.vmID = reader.required<QUuid>("vmID");
}

/// The bundle's SavedState folder, reached from the bundle's own folder without following a link at either level.
ConfinedFolder savedStateFolder(const QString &bundleURL)
{
    return ConfinedFolder::open(bundleURL).subfolder(VMBundle::Layout::savedStateDirectoryName.toString());
}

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
    return {bundle.id(), folderInode(bundle.bundleURL), std::nullopt};
}

} // namespace

void SavedStateOrigin::record(const QUuid &vm, const ConfinedFolder &bundleFolder, const ConfinedFolder &savedState,
                              const std::optional<VMMachineModel> &machineModel)
{
    struct stat status {
    };
    if (::fstat(bundleFolder.descriptor(), &status) != 0)
        throw PlatformError::posix(errno, bundleFolder.path());
    savedState.writeFileAtomically(originFileName, sharedJSONEncoder().encode(Origin{vm, quint64(status.st_ino), machineModel}));
}

std::optional<VMMachineModel> SavedStateOrigin::machineModel(const ConfinedFolder &bundleFolder)
{
    try {
        const ConfinedFolder folder = bundleFolder.subfolder(VMBundle::Layout::savedStateDirectoryName.toString());
        if (!folder.contains(originFileName))
            return std::nullopt;
        return sharedJSONDecoder().decode<Origin>(folder.readFile(originFileName, maximumOriginSize)).machineModel;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool SavedStateOrigin::isFromAnotherBundle(const VMBundle &bundle)
{
    try {
        const ConfinedFolder folder = savedStateFolder(bundle.bundleURL);
        if (!folder.contains(originFileName))
            return false;
        const Origin recorded = sharedJSONDecoder().decode<Origin>(folder.readFile(originFileName, maximumOriginSize));
        const Origin current = originOf(bundle);
        return recorded.vmID != current.vmID || recorded.folderInode != current.folderInode;
    } catch (const std::exception &) {
        return false;
    }
}

bool SavedStateOrigin::remove(const QString &bundleURL)
{
    std::optional<ConfinedFolder> folder;
    try {
        folder.emplace(savedStateFolder(bundleURL));
    } catch (const PlatformError &error) {
        // No folder, no record; a link in its place holds none of ours either, and is refused where the state is used.
        if (error.domain() == PlatformError::Domain::posix && (error.code() == ENOENT || error.code() == ENOTDIR))
            return false;
        throw;
    }
    if (!folder->contains(originFileName))
        return false;
    folder->removeItem(originFileName);
    return true;
}

void SavedStateOrigin::forget(const ConfinedFolder &savedState) noexcept
{
    try {
        if (savedState.contains(originFileName))
            savedState.removeItem(originFileName);
        // Synced even when there was none: the save removed its staging folder beside it just before, and counted on the record to sync that.
        DiskSync::syncDescriptor(savedState.descriptor(), savedState.path());
    } catch (const std::exception &) {
        // An origin left behind names this bundle or the one it was copied from; the restore decides then.
    }
}
