// SPDX-License-Identifier: MIT
#include "BundleLoader.h"

#include "BundleItemLinks.h"
#include "BundleSkeleton.h"
#include "ConfinedFolder.h"
#include "CopyFailureText.h"
#include "DisplayFormatters.h"
#include "FileMeasurements.h"
#include "FileOperations.h"
#include "JSONCoding.h"
#include "JSONNestingGauge.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "ProtectionMirror.h"
#include "SavedStateOrigin.h"
#include "VMBundle.h"
#include "VirtualMachineConfiguration.h"
#include "VirtualMachineError.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

#include <cerrno>
#include <optional>

namespace {

/// Bundle files are small; anything larger is not one of ours and is not read into memory.
constexpr qint64 maximumBundleFileSize = 16 * 1024 * 1024;
/// A metadata record with the longest names and notes a user could type stays far below this.
constexpr qint64 maximumMetadataFileSize = 1024 * 1024;

/**
 * Why an item of a bundle from elsewhere has a shape no bundle of ours has, in the application's words and
 * naming the item by its place in the bundle; none for any other failure, which is told as it is.
 */
std::optional<QString> oddItemSentence(const PlatformError &error, const ConfinedFolder &bundle, qint64 maximumSize)
{
    if (error.domain() != PlatformError::Domain::posix || !error.path().startsWith(bundle.path() + QLatin1Char('/')))
        return std::nullopt;
    QString shape;
    switch (error.code()) {
    case EISDIR:
        shape = QStringLiteral("is a folder, not a file");
        break;
    case EINVAL:
        shape = QStringLiteral("is not a regular file");
        break;
    case ENOTDIR:
        shape = QStringLiteral("is not a folder");
        break;
    case EFBIG:
        shape = QStringLiteral("is larger than any the application writes (%1 at most)").arg(DisplayFormatters::byteCountText(maximumSize));
        break;
    default:
        return std::nullopt;
    }
    const QString item = CopyFailureText::bundleItemWords(error.path().mid(bundle.path().size() + 1));
    return QStringLiteral("%1 in the bundle \u201c%2\u201d %3.").arg(item, BundleSkeleton::lastPathComponent(bundle.path()), shape);
}

/**
 * A stored JSON file, refused while it is read at the first bracket that
 * nests deeper than any decode accepts: such a file is neither read whole
 * nor measured nor parsed. A folder, a FIFO, a device or a file past
 * `maximumSize` in its place is refused at once, in a sentence that names it.
 */
QByteArray readJSONFile(const ConfinedFolder &bundle, QStringView relativePath, qint64 maximumSize)
{
    JSONNestingGauge nesting;
    const auto inspect = [&nesting](QByteArrayView piece) { nesting.feed(piece); };
    try {
        // Reached from the bundle's own folder, one name at a time, so no link at any level leads the read out of it.
        const qsizetype slash = relativePath.indexOf(QLatin1Char('/'));
        if (slash < 0)
            return bundle.readFile(relativePath.toString(), maximumSize, inspect);
        return bundle.subfolder(relativePath.left(slash).toString()).readFile(relativePath.mid(slash + 1).toString(), maximumSize, inspect);
    } catch (const PlatformError &error) {
        if (const std::optional<QString> sentence = oddItemSentence(error, bundle, maximumSize))
            throw VirtualMachineError::invalidBundle(*sentence);
        throw;
    }
}

template <typename T>
T decodeFile(const ConfinedFolder &bundle, QStringView relativePath, qint64 maximumSize = maximumBundleFileSize)
{
    return sharedJSONDecoder().decode<T>(readJSONFile(bundle, relativePath, maximumSize));
}

/// A list longer than any VM can use is refused before it is parsed whole, so its cost does not grow with its length.
QList<VMSharedFolder> decodeSharedFolders(const ConfinedFolder &bundle)
{
    const QByteArray data = readJSONFile(bundle, VMBundle::Layout::sharedFoldersFileName, maximumBundleFileSize);
    if (sharedJSONDecoder().isArrayLongerThan(data, std::size_t(maximumSharedFolderCount)))
        throw VirtualMachineError::invalidBundle(QStringLiteral("%1 lists more shared folders than a VM can have (at most %2).")
                                                     .arg(VMBundle::Layout::sharedFoldersFileName)
                                                     .arg(maximumSharedFolderCount));
    return sharedJSONDecoder().decode<QList<VMSharedFolder>>(data);
}

/// A bundle folder is loaded only as itself: a link could make the repair and the logs write wherever it points.
void refuseUnusableFolder(const QString &url)
{
    struct stat status {
    };
    if (::lstat(QFile::encodeName(url).constData(), &status) != 0) {
        // The listing shows a name the file system cannot be asked for when its bytes are not UTF-8.
        if (BundleSkeleton::lastPathComponent(url).contains(QChar::ReplacementCharacter))
            throw VirtualMachineError::invalidBundle(QStringLiteral("The folder name is not valid UTF-8. Rename the folder to load it."));
        return;
    }
    if (S_ISLNK(status.st_mode))
        throw VirtualMachineError::invalidBundle(QStringLiteral("The bundle folder is a symbolic link. Linked bundle folders are not loaded."));
}

/// Values no VM can run with are brought into range, as the configuration builders would; the returned text names what changed.
QStringList clampedHardware(VMHardwareProfile &profile)
{
    QStringList changed;
    if (profile.cpuCount < VirtualMachineConfiguration::minimumAllowedCPUCount()) {
        changed << QStringLiteral("CPU count %1").arg(profile.cpuCount);
        profile.cpuCount = VirtualMachineConfiguration::minimumAllowedCPUCount();
    }
    if (profile.memorySizeBytes == 0) {
        changed << QStringLiteral("memory size 0");
        profile.memorySizeBytes = VirtualMachineConfiguration::minimumAllowedMemorySize();
    }
    if (profile.displayWidth <= 0 || profile.displayHeight <= 0 || profile.displayPixelsPerInch <= 0) {
        changed << QStringLiteral("display %1 x %2 at %3 pixels per inch").arg(profile.displayWidth).arg(profile.displayHeight).arg(profile.displayPixelsPerInch);
        const auto standard = VMHardwareProfile::geometry(VMHardwareProfile::DisplayPreset::wuxga1920x1200);
        profile.displayWidth = standard.width;
        profile.displayHeight = standard.height;
        profile.displayPixelsPerInch = standard.pixelsPerInch;
    }
    return changed;
}

VMGuestOSType derivedGuestOSType(const VMBundle::Layout &layout)
{
    const bool linuxFiles = FileOperations::itemExists(layout.linuxBootURL()) || FileOperations::itemExists(layout.efiVariableStoreURL());
    return linuxFiles && !FileOperations::itemExists(layout.hardwareModelURL()) ? VMGuestOSType::linux : VMGuestOSType::macOS;
}

std::optional<VMSavedState> savedStateOnDisk(const VMBundle::Layout &layout)
{
    const QString file = layout.savedStateFileURL();
    if (!FileOperations::itemExists(file))
        return std::nullopt;
    VMSavedState state;
    state.relativePath = VMBundle::Layout::savedStateFileRelativePath.toString();
    try {
        state.createdAt = FileMeasurements::birthTime(file);
    } catch (const std::exception &) {
        state.createdAt = QDateTime::currentDateTimeUtc();
    }
    try {
        // A sparse file: what it takes on disk, as a save records it.
        state.fileSizeBytes = FileMeasurements::allocatedSize(file);
    } catch (const std::exception &) {
        // The size is only shown when known.
    }
    return state;
}

} // namespace

QString BundleLoader::RuntimeStateReset::message() const
{
    return QStringLiteral("Reset transient runtime state for %1 from %2 to stopped during library load").arg(name, toRaw(stored));
}

BundleLoader::BundleLoader(const ProtectionMirror &mirror, const LoggingService &logging, QSet<QUuid> runningIDs)
    : BundleLoader(mirror, logging, [&logging, running = std::move(runningIDs)](const RuntimeStateReset &reset) {
        if (!running.contains(reset.id))
            logging.log(reset.message(), QStringLiteral("Store"), reset.bundleURL);
    })
{
}

BundleLoader::BundleLoader(const ProtectionMirror &mirror, const LoggingService &logging, ResetReport report)
    : m_mirror(mirror)
    , m_logging(logging)
    , m_reportReset(std::move(report))
{
}

VMBundle BundleLoader::loadBundle(const QString &url, bool allowRecovery) const
{
    refuseUnusableFolder(url);
    const VMBundle::Layout layout{url};
    using Layout = VMBundle::Layout;
    std::optional<ConfinedFolder> folder;
    try {
        folder.emplace(ConfinedFolder::open(url));
    } catch (const PlatformError &error) {
        // A bundle that is not there is told below as its missing metadata.
        if (error.domain() != PlatformError::Domain::posix || error.code() != ENOENT)
            throw;
    }
    if (folder)
        BundleItemLinks::refuse(*folder);
    if (!folder || !folder->contains(Layout::metadataFileName.toString())) {
        const QString detail = VMBundle::Layout::metadataFileName.toString();
        if (allowRecovery && m_mirror.recoverProtectedFiles(url))
            return loadBundle(url, false);
        throw VirtualMachineError(VirtualMachineError::Case::missingBundleFile, detail);
    }

    VMBundle bundle;
    bundle.bundleURL = url;
    VMMetadata &metadata = bundle.metadata;
    metadata = decodeFile<VMMetadata>(*folder, Layout::metadataFileName, maximumMetadataFileSize);
    if (metadata.schemaVersion >= 3)
        throw VirtualMachineError::invalidBundle(QStringLiteral("Unsupported schema version %1.").arg(metadata.schemaVersion));

    metadata.bundleName = BundleSkeleton::lastPathComponent(url);
    const VMRuntimeState storedState = metadata.runtimeState;
    metadata.runtimeState = VMRuntimeState::stopped;
    if (!metadata.guestOSType)
        metadata.guestOSType = derivedGuestOSType(layout);

    if (FileOperations::itemExists(layout.sharedFoldersURL()))
        bundle.sharedFolders = decodeSharedFolders(*folder);
    if (FileOperations::itemExists(layout.firstBootManifestURL()))
        bundle.firstBootConfig = decodeFile<VMFirstBootConfig>(*folder, Layout::firstBootManifestRelativePath);
    metadata.sharedFolderCount = bundle.sharedFolders.size();
    metadata.firstBootEnabled = bundle.firstBootConfig && bundle.firstBootConfig->enabled;

    // The file on disk is what counts; what its record says of the QEMU and the machine that saved it is kept with it,
    // as the restore must give the state that machine again. The state's own record of its machine, written with it,
    // stands when the metadata lost its record (written after the state, it is lost to a crash between the two).
    const std::optional<VMSavedState> recorded = metadata.savedState;
    metadata.savedState = savedStateOnDisk(layout);
    if (metadata.savedState) {
        if (recorded)
            metadata.savedState->qemuVersion = recorded->qemuVersion;
        metadata.savedState->machineModel = SavedStateOrigin::machineModel(*folder);
        if (!metadata.savedState->machineModel && recorded)
            metadata.savedState->machineModel = recorded->machineModel;
    }
    metadata.hasSavedState = metadata.savedState.has_value();

    if (FileOperations::itemExists(layout.restoreImageInfoURL())) {
        try {
            metadata.restoreImageInfo = decodeFile<RestoreImageInfo>(*folder, Layout::restoreImageInfoRelativePath);
        } catch (const std::exception &) {
            // A damaged restore-image record only loses the display of the image; the VM still loads.
            metadata.restoreImageInfo.reset();
        }
    }

    const QStringList clamped = clampedHardware(metadata.hardwareProfile);
    metadata.normalize();

    const QList<VMBundle::Layout::Requirement> missing = layout.missingRequirements(metadata);
    // After a repair the second pass reads the bundle again and reports the reset itself; reporting it here too would log it twice.
    if (!missing.isEmpty() && allowRecovery && m_mirror.recoverProtectedFiles(url))
        return loadBundle(url, false);

    if (storedState != VMRuntimeState::stopped)
        m_reportReset({metadata.id, metadata.name, storedState, url});
    if (!clamped.isEmpty())
        m_logging.log(QStringLiteral("Corrected values no VM can run with in the settings of %1: %2").arg(metadata.name, clamped.join(QStringLiteral(", "))),
                      QStringLiteral("Store"), url);
    if (missing.isEmpty())
        return bundle;

    QStringList names;
    bool onlyAbsentFolders = true;
    for (const auto &requirement : missing) {
        names << requirement.displayName;
        onlyAbsentFolders = onlyAbsentFolders && requirement.isDirectory && !FileOperations::itemExists(requirement.url);
    }
    QString detail = QStringLiteral("Missing required bundle components: ") + names.join(QStringLiteral(", "));
    // A bundle that lacks nothing but folders (one unpacked from an archive that left them out) is mended by hand.
    if (onlyAbsentFolders)
        detail += (names.size() == 1 ? QStringLiteral(". An empty folder of that name will do: create it inside \"%1\", then try again.")
                                     : QStringLiteral(". Empty folders of those names will do: create them inside \"%1\", then try again."))
                      .arg(metadata.bundleName);
    throw VirtualMachineError::invalidBundle(detail);
}

std::optional<VMSavedState> BundleLoader::savedStateRecord(const VMBundle::Layout &layout)
{
    return savedStateOnDisk(layout);
}
