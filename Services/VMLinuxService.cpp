// SPDX-License-Identifier: MIT
#include "VMLinuxService.h"

#include "AppDirectories.h"
#include "BundleItemLinks.h"
#include "ConfinedFolder.h"
#include "DownloadedFileSource.h"
#include "FileNameBytes.h"
#include "FileOperations.h"
#include "ItemAttributes.h"
#include "LinuxISODownload.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "SecurityScopedAccess.h"
#include "VMSharedFolderService.h"
#include "VirtualMachineError.h"
#include "VirtualizationError.h"

#include <QCryptographicHash>
#include <QDir>

#include <algorithm>

// The network device maker receives the sentence it reports when no bridged interface was
// selected. The template list is moved into the service.
VMLinuxService::VMLinuxService(const LoggingService &loggingService, const VMSharedFolderService &sharedFolderService,
                               const HostNetworkService &hostNetworkService, SecurityScopedAccess &access, QStringList variableStoreTemplates)
    : m_loggingService(loggingService)
    , m_sharedFolderService(sharedFolderService)
    , m_access(access)
    , m_networkDeviceMaker(hostNetworkService, QStringLiteral("No bridged network interface was selected for this Linux VM."))
    , m_variableStoreTemplates(std::move(variableStoreTemplates))
{
}

// A bundle counts as Linux EFI if its metadata says linux, or if it already holds a Linux boot
// file or an EFI variable store.
bool VMLinuxService::isLinuxEFIBundle(const VMBundle &bundle) const
{
    if (bundle.metadata.guestOSType == VMGuestOSType::linux)
        return true;
    const VMBundle::Layout layout = bundle.layout();
    return FileOperations::itemExists(layout.linuxBootURL()) || FileOperations::itemExists(layout.efiVariableStoreURL());
}

// Clamps each dimension on its own. A profile wider than maximumScanoutWidth is narrowed to it
// while its height stays unchanged.
GraphicsDisplayConfiguration VMLinuxService::scanout(const VMHardwareProfile &profile)
{
    return GraphicsDisplayConfiguration{std::min(profile.displayWidth, maximumScanoutWidth), std::min(profile.displayHeight, maximumScanoutHeight),
                                        std::nullopt};
}

VMBuiltConfiguration VMLinuxService::makeConfiguration(const VMBundle &bundle, bool attachInstallISO) const
{
    const VMBundle::Layout layout = bundle.layout();
    const VMMetadata &metadata = bundle.metadata;
    VirtualMachineConfiguration configuration;

    // A bundle from elsewhere may hold a link where its disk, firmware store or installer belongs; its
    // load refused one, and so does every start, for it may have come since. The machine opens each file
    // itself again, without following a link, and hands QEMU the open file.
    BundleItemLinks::refuse(ConfinedFolder::open(bundle.bundleURL));

    const QString variableStoreURL = layout.efiVariableStoreURL();
    // An existing variable store is reused, so firmware settings survive between starts. Only a
    // missing store is created from a template.
    configuration.bootLoader = EFIBootLoader{FileOperations::itemExists(variableStoreURL) ? EFIVariableStore(variableStoreURL)
                                                                                           : makeEFIVariableStore(variableStoreURL)};
    configuration.platform = GenericPlatformConfiguration{};

    const VMHardwareProfile &profile = metadata.hardwareProfile;
    // Values below the platform minimums are raised to them; a cpuCount of 0 becomes
    // minimumAllowedCPUCount().
    configuration.cpuCount = std::max(VirtualMachineConfiguration::minimumAllowedCPUCount(), profile.cpuCount);
    configuration.memorySize = std::max(VirtualMachineConfiguration::minimumAllowedMemorySize(), profile.memorySizeBytes);

    // The disk is attached only if its file exists. It is writable, with automatic caching and
    // full synchronization.
    if (FileOperations::itemExists(layout.diskImageURL())) {
        DiskImageStorageDeviceAttachment disk;
        disk.url = layout.diskImageURL();
        disk.readOnly = false;
        disk.cachingMode = DiskImageStorageDeviceAttachment::CachingMode::automatic;
        disk.synchronizationMode = DiskImageStorageDeviceAttachment::SynchronizationMode::full;
        configuration.storageDevices << StorageDeviceConfiguration{StorageDeviceConfiguration::Kind::virtioBlock, disk};
    }
    // The installer ISO is attached read-only as USB mass storage, and only when the caller asks
    // for it and the file exists.
    if (attachInstallISO && FileOperations::itemExists(layout.linuxInstallISOURL()))
        configuration.storageDevices << StorageDeviceConfiguration{StorageDeviceConfiguration::Kind::usbMassStorage,
                                                                   makeDiskAttachment(layout.linuxInstallISOURL(), true)};

    configuration.graphicsDevices << GraphicsDeviceConfiguration{GraphicsDeviceConfiguration::Kind::virtio, {scanout(profile)}};
    configuration.keyboards << KeyboardConfiguration{KeyboardConfiguration::Kind::usb};
    configuration.pointingDevices << PointingDeviceConfiguration{PointingDeviceConfiguration::Kind::usbScreenCoordinate};

    SoundDeviceConfiguration sound;
    const auto &media = metadata.mediaConfiguration;
    // With no media configuration, output audio is on and input is off. The microphone is added
    // only when it is explicitly enabled.
    if (!media || media->isSpeakerEnabled)
        sound.streams << SoundStreamConfiguration{SoundStreamConfiguration::Direction::output};
    if (media && media->isMicrophoneEnabled)
        sound.streams << SoundStreamConfiguration{SoundStreamConfiguration::Direction::input};
    // An audio device is added only if at least one stream was chosen.
    if (!sound.streams.isEmpty())
        configuration.audioDevices << sound;

    configuration.networkDevices << m_networkDeviceMaker.make(metadata.networkConfiguration);
    configuration.entropyDevices << EntropyDeviceConfiguration{};
    configuration.memoryBalloonDevices << MemoryBalloonDeviceConfiguration{};

    // QEMU appends the console to this file and would follow a link placed there (or in
    // place of Logs) out of the bundle; both are replaced by real items first.
    ConfinedFolder::create(layout.logsDirectoryURL());
    const QString consoleURL = layout.rootURL + QLatin1Char('/') + serialConsoleRelativePath.toString();
    if (FileOperations::itemExists(consoleURL) && ItemAttributes::status(consoleURL).kind == ItemAttributes::Status::Kind::link)
        FileOperations::removeItem(consoleURL);
    configuration.serialPorts << SerialPortConfiguration{consoleURL};

    const VMSharedFolderService::DirectorySharing sharing = m_sharedFolderService.makeDirectorySharingDevice(bundle);
    // A guest may ask for Rosetta in LinuxBoot.json, but no translation layer can be shared
    // with a guest on this host, so it always runs without one, as on a host without Rosetta.
    configuration.directorySharingDevices = sharing.devices;

    // On a validation failure, the URLs opened for directory sharing are released here, because
    // the caller never receives them.
    try {
        configuration.validate();
    } catch (const VirtualizationError &error) {
        for (const QString &url : sharing.accessedSecurityScopedURLs)
            m_access.stopAccessing(url);
        throw VirtualMachineError(VirtualMachineError::Case::configurationValidationFailed, error.localizedDescription());
    }

    m_loggingService.log(QStringLiteral("Built Linux EFI configuration for ") + metadata.name + QStringLiteral(" (ISO attached: ")
                             + (attachInstallISO ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')'),
                         QStringLiteral("Linux"), bundle);
    // After a successful build, the caller owns the accessed URLs and must stop accessing them.
    return VMBuiltConfiguration{configuration, sharing.accessedSecurityScopedURLs};
}

// Does the same file preparation that makeConfiguration does, without building a configuration: it
// creates a missing variable store and the Logs folder, and removes a link at the console path.
void VMLinuxService::prepareFiles(const VMBundle &bundle) const
{
    const VMBundle::Layout layout = bundle.layout();
    if (!FileOperations::itemExists(layout.efiVariableStoreURL()))
        makeEFIVariableStore(layout.efiVariableStoreURL());
    ConfinedFolder::create(layout.logsDirectoryURL());
    const QString consoleURL = layout.rootURL + QLatin1Char('/') + serialConsoleRelativePath.toString();
    if (FileOperations::itemExists(consoleURL) && ItemAttributes::status(consoleURL).kind == ItemAttributes::Status::Kind::link)
        FileOperations::removeItem(consoleURL);
}

EFIVariableStore VMLinuxService::makeEFIVariableStore(const QString &url) const
{
    return EFIVariableStore::create(url, MacAuxiliaryStorage::findVariableStoreTemplate(m_variableStoreTemplates));
}

DiskImageStorageDeviceAttachment VMLinuxService::makeDiskAttachment(const QString &url, bool readOnly) const
{
    DiskImageStorageDeviceAttachment attachment;
    attachment.url = url;
    attachment.readOnly = readOnly;
    return attachment;
}

// If the cache directory cannot be found, a folder under the system temp path is used instead.
QString VMLinuxService::isoCacheDirectory() const
{
    QString cache;
    try {
        cache = AppDirectories::cacheDirectory();
    } catch (const PlatformError &) {
        cache = QDir::tempPath() + QStringLiteral("/DuvuzodOvevavISOCache");
    }
    const QString directory = cache + QStringLiteral("/LinuxISOs");
    try {
        FileOperations::createFolders(directory);
    } catch (const PlatformError &) {
        // The download into it names the folder in its failure.
    }
    return directory;
}

namespace {

// Byte limits on the stem and the extension keep the cached name and its hidden companions inside
// a file name's 255 bytes.
constexpr qsizetype maximumStemBytes = 160;
constexpr qsizetype maximumExtensionBytes = 16;

/// The address's own file name, when it names a file.
std::optional<QString> remoteFileName(const QUrl &remoteURL)
{
    // A URL ending in '/' has an empty file name and returns nothing, and so does a file name of
    // "." or "..".
    const QString name = remoteURL.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return name;
}

} // namespace

// Names the cache file as stem, '-', the first 12 hex digits of the URL's SHA-256, then the
// extension. For "debian.iso" the result is "debian-<digest>.iso". Because the dot must come after
// the first character, ".iso" gets no extension, and an extension longer than 16 bytes stays in
// the stem.
std::optional<QString> VMLinuxService::isoCacheFileURL(const QUrl &remoteURL) const
{
    const std::optional<QString> name = remoteFileName(remoteURL);
    if (!name)
        return std::nullopt;
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(remoteURL.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    // Room for the hidden names of the partial download and its companions within a file name's 255 bytes, counted as
    // the file system takes them: at most 160 + 1 + 12 + 16 = 189 bytes, and ".<name>.download.resumeData" 210.
    const qsizetype dot = name->lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 && FileNameBytes::size(name->mid(dot)) <= maximumExtensionBytes ? name->mid(dot) : QString();
    const QString stem = FileNameBytes::cut(name->left(name->size() - extension.size()), maximumStemBytes);
    return isoCacheDirectory() + QLatin1Char('/') + stem + QLatin1Char('-') + digest + extension;
}

// Removes a copy cached under the bare remote file name, together with its partial download and
// resume data. Nothing is removed if that name equals the digest name or the copy has a recorded
// source. Only regular files are removed, and each failure is logged before the next path is
// tried.
void VMLinuxService::removeCopyWithoutAddress(const QUrl &remoteURL) const
{
    const std::optional<QString> name = remoteFileName(remoteURL);
    if (!name)
        return;
    const QString earlier = isoCacheDirectory() + QLatin1Char('/') + *name;
    if (earlier == isoCacheFileURL(remoteURL) || DownloadedFileSource::read(earlier))
        return;
    for (const QString &path : {earlier, LinuxISODownload::partialURL(earlier), LinuxISODownload::resumeDataURL(earlier)}) {
        try {
            if (FileOperations::itemExists(path) && ItemAttributes::status(path).kind == ItemAttributes::Status::Kind::file)
                FileOperations::removeItem(path);
        } catch (const PlatformError &error) {
            m_loggingService.log(QStringLiteral("Could not remove the cached ISO %1: %2").arg(path, error.description()),
                                 QStringLiteral("Linux"));
        }
    }
}

// A cached ISO counts only if it is a regular file larger than minimumCachedISOSize and its
// recorded source matches the URL. Any PlatformError counts as no cached copy.
std::optional<QString> VMLinuxService::cachedISOURL(const QUrl &remoteURL) const
{
    const std::optional<QString> candidate = isoCacheFileURL(remoteURL);
    if (!candidate)
        return std::nullopt;
    try {
        const ItemAttributes::Status status = ItemAttributes::status(*candidate);
        const std::optional<DownloadedFileSource> source = DownloadedFileSource::read(*candidate);
        if (status.kind == ItemAttributes::Status::Kind::file && status.size > minimumCachedISOSize && source && source->isFrom(remoteURL))
            return *candidate;
    } catch (const PlatformError &) {
    }
    return std::nullopt;
}
