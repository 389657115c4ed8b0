// SPDX-License-Identifier: MIT
#include "VirtualMachineConfiguration.h"

#include "GuiThreadDiskCheck.h"
#include "SystemHostCapacity.h"
#include "VirtualizationError.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

// 2^20 = 1,048,576 bytes; it rounds the host's memory down and turns byte counts into MiB for
// messages.
constexpr quint64 mebibyte = quint64(1) << 20;
/// QEMU refuses longer virtio-fs tags.
constexpr qsizetype maximumTagBytes = 36;
/// The kernel's limit on an interface name, IFNAMSIZ less the terminating zero.
constexpr qsizetype maximumInterfaceNameLength = 15;

// Every check reports through this, so each failure is an invalidConfiguration error, and code
// after a call may take the check as passed.
[[noreturn]] void refuse(const QString &detail)
{
    throw VirtualizationError(VirtualizationError::Code::invalidConfiguration, detail);
}

/// A file the machine uses must be one itself: a link, even to a file, could lead QEMU out of the bundle.
void requireRegularFile(const QString &url, const QString &what)
{
    GuiThreadDiskCheck::noteRead("examine", url);
    const QFileInfo file(url);
    // The link test must come before isFile(), because QFileInfo::isFile() follows links: a link
    // to a real file would pass it.
    if (file.isSymLink())
        refuse(QStringLiteral("The %1 “%2” is a symbolic link. A VM uses only the files inside its bundle: replace the link with a copy of what it points to.")
                   .arg(what, file.fileName()));
    if (!file.isFile())
        refuse(QStringLiteral("The %1 does not exist: %2").arg(what, url));
}

QString macOSRefusal()
{
    return QStringLiteral("macOS cannot run on this host: QEMU cannot boot a macOS guest.");
}

// A count of zero or one passes; only two or more are refused.
void requireAtMostOne(qsizetype count, const QString &what)
{
    if (count > 1)
        refuse(QStringLiteral("A virtual machine on this host can have only one %1.").arg(what));
}

void validateBootLoader(const BootLoader &bootLoader)
{
    if (std::holds_alternative<MacOSBootLoader>(bootLoader))
        refuse(QStringLiteral("The macOS boot loader needs the Mac platform."));
    // With the macOS loader refused, the loader is read as the EFI one.
    const auto &efi = std::get<EFIBootLoader>(bootLoader);
    // A missing store is refused before url() is read from it.
    if (!efi.variableStore)
        refuse(QStringLiteral("The EFI boot loader has no variable store."));
    requireRegularFile(efi.variableStore->url(), QStringLiteral("EFI variable store"));
}

void validateStorage(const QList<StorageDeviceConfiguration> &devices)
{
    for (const StorageDeviceConfiguration &device : devices) {
        requireRegularFile(device.attachment.url, QStringLiteral("disk image"));
    }
}

void validateGraphics(const QList<GraphicsDeviceConfiguration> &devices)
{
    requireAtMostOne(devices.size(), QStringLiteral("graphics device"));
    for (const GraphicsDeviceConfiguration &device : devices) {
        if (device.kind == GraphicsDeviceConfiguration::Kind::mac)
            refuse(QStringLiteral("Mac graphics devices need the Mac platform."));
        // With the check below, each graphics device has exactly one display: none is refused, and
        // so are two or more.
        if (device.displays.isEmpty())
            refuse(QStringLiteral("A graphics device needs a display."));
        requireAtMostOne(device.displays.size(), QStringLiteral("display"));
        for (const GraphicsDisplayConfiguration &display : device.displays) {
            // Both sides must be positive; 1920 by 0 is refused.
            if (display.widthInPixels <= 0 || display.heightInPixels <= 0)
                refuse(QStringLiteral("A display of %1 by %2 pixels is not possible.").arg(display.widthInPixels).arg(display.heightInPixels));
        }
    }
}

void validateSound(const QList<SoundDeviceConfiguration> &devices)
{
    requireAtMostOne(devices.size(), QStringLiteral("audio device"));
    for (const SoundDeviceConfiguration &device : devices) {
        if (device.streams.isEmpty())
            refuse(QStringLiteral("An audio device needs at least one stream."));
        // Streams that are not input are counted as output: three streams with one input leave two
        // outputs, which is refused.
        qsizetype inputs = 0;
        for (const SoundStreamConfiguration &stream : device.streams)
            inputs += stream.direction == SoundStreamConfiguration::Direction::input ? 1 : 0;
        requireAtMostOne(inputs, QStringLiteral("audio input stream"));
        requireAtMostOne(device.streams.size() - inputs, QStringLiteral("audio output stream"));
    }
}

void validateInput(const QList<KeyboardConfiguration> &keyboards, const QList<PointingDeviceConfiguration> &pointingDevices)
{
    for (const KeyboardConfiguration &keyboard : keyboards) {
        if (keyboard.kind == KeyboardConfiguration::Kind::mac)
            refuse(QStringLiteral("The Mac keyboard needs the Mac platform."));
    }
    for (const PointingDeviceConfiguration &device : pointingDevices) {
        if (device.kind == PointingDeviceConfiguration::Kind::macTrackpad)
            refuse(QStringLiteral("The Mac trackpad needs the Mac platform."));
    }
}

bool isInterfaceName(const QString &name)
{
    // Accepts 1 to 15 characters, and neither "." nor "..": "eth0" passes, while a 16-character
    // name or "br0/x" fails.
    if (name.isEmpty() || name.size() > maximumInterfaceNameLength || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar character : name) {
        // The code point limit keeps names ASCII, since isLetterOrNumber() alone would also accept
        // letters such as 'é'.
        const bool allowed = (character.unicode() < 0x80 && character.isLetterOrNumber()) || character == QLatin1Char('-')
                             || character == QLatin1Char('_') || character == QLatin1Char('.');
        if (!allowed)
            return false;
    }
    return true;
}

void validateNetwork(const QList<NetworkDeviceConfiguration> &devices)
{
    for (const NetworkDeviceConfiguration &device : devices) {
        // Only bridged attachments name an interface; every other attachment passes this check.
        if (const auto *bridged = std::get_if<BridgedNetworkDeviceAttachment>(&device.attachment)) {
            if (!isInterfaceName(bridged->interfaceIdentifier))
                refuse(QStringLiteral("\"%1\" is not the name of a network interface.").arg(bridged->interfaceIdentifier));
        }
        // A device with no MAC address set passes; only a set multicast address is refused.
        if (device.macAddress && device.macAddress->isMulticast())
            refuse(QStringLiteral("The MAC address %1 is a multicast address.").arg(device.macAddress->toString()));
    }
}

void validateSerialPorts(const QList<SerialPortConfiguration> &ports)
{
    requireAtMostOne(ports.size(), QStringLiteral("serial port"));
    for (const SerialPortConfiguration &port : ports) {
        GuiThreadDiskCheck::noteRead("examine", port.outputFileURL);
        // The output file need not exist yet: the path must be absolute and its folder must exist,
        // so "/tmp/serial.log" passes where /tmp is a folder, and "serial.log" fails.
        if (!QDir::isAbsolutePath(port.outputFileURL) || !QFileInfo(QFileInfo(port.outputFileURL).absolutePath()).isDir())
            refuse(QStringLiteral("The serial port output file cannot be created: %1").arg(port.outputFileURL));
    }
}

void requireSharedFolder(const SharedDirectory &directory)
{
    GuiThreadDiskCheck::noteRead("examine", directory.path);
    // The path must be absolute and name a folder; QFileInfo::isDir() follows links, so a link to
    // a folder passes here.
    if (!QDir::isAbsolutePath(directory.path) || !QFileInfo(directory.path).isDir())
        refuse(QStringLiteral("The shared folder does not exist: %1").arg(directory.path));
}

bool isShareName(const QString &name)
{
    // A share name must be usable as a single folder name: not empty, not "." or "..", and with no
    // '/' or NUL.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
           && !name.contains(QChar(0));
}

void validateDirectorySharing(const QList<VirtioFileSystemDeviceConfiguration> &devices)
{
    QSet<QString> tags;
    for (const VirtioFileSystemDeviceConfiguration &device : devices) {
        // The tag is counted in UTF-8 bytes, not characters: 18 'é' make 36 bytes and pass, while
        // 19 make 38 and fail.
        if (device.tag.isEmpty() || device.tag.toUtf8().size() > maximumTagBytes)
            refuse(QStringLiteral("The file-system tag \"%1\" must have 1 to %2 bytes.").arg(device.tag).arg(maximumTagBytes));
        // The tag is looked up before it is inserted, so its second use is refused.
        if (tags.contains(device.tag))
            refuse(QStringLiteral("Two file-system devices have the tag \"%1\".").arg(device.tag));
        tags.insert(device.tag);
        // A single share has only its folder checked; names exist and are checked only for
        // multiple shares.
        if (const auto *single = std::get_if<SingleDirectoryShare>(&device.share)) {
            requireSharedFolder(single->directory);
            continue;
        }
        for (const MultipleDirectoryShare::Entry &entry : std::get<MultipleDirectoryShare>(device.share).entries()) {
            if (!isShareName(entry.name))
                refuse(QStringLiteral("\"%1\" cannot name a shared folder.").arg(entry.name));
            requireSharedFolder(entry.directory);
        }
    }
}

} // namespace

qint64 VirtualMachineConfiguration::maximumAllowedCPUCount(const HostCapacity &host)
{
    // A host reporting fewer processors than the minimum still allows the minimum, so the allowed
    // range is never empty.
    return std::max(host.processorCount, minimumAllowedCPUCount());
}

quint64 VirtualMachineConfiguration::maximumAllowedMemorySize(const HostCapacity &host)
{
    // Rounds down to whole MiB: a host with 8,000,000,000 bytes allows at most 7,629 MiB, which is
    // 7,999,586,304 bytes.
    return std::max(host.physicalMemoryBytes / mebibyte * mebibyte, minimumAllowedMemorySize());
}

void VirtualMachineConfiguration::validate() const
{
    // Asks the system for its capacity; the overload below takes any capacity.
    validate(systemHostCapacity());
}

void VirtualMachineConfiguration::validate(const HostCapacity &host) const
{
    // The platform is checked first, so a macOS configuration is refused before anything else is
    // looked at.
    if (std::holds_alternative<MacPlatformConfiguration>(platform))
        refuse(macOSRefusal());
    validateBootLoader(bootLoader);

    const qint64 maximumCPUs = maximumAllowedCPUCount(host);
    // With a minimum of 1 CPU, an 8-processor host allows 1 to 8, and a request for 12 is refused.
    if (cpuCount < minimumAllowedCPUCount() || cpuCount > maximumCPUs)
        refuse(QStringLiteral("%1 CPUs were requested; this host allows %2 to %3.").arg(cpuCount).arg(minimumAllowedCPUCount()).arg(maximumCPUs));
    const quint64 maximumMemory = maximumAllowedMemorySize(host);
    if (memorySize < minimumAllowedMemorySize() || memorySize > maximumMemory)
        refuse(QStringLiteral("%1 MiB of memory were requested; this host allows %2 to %3 MiB.")
                   .arg(memorySize / mebibyte)
                   .arg(minimumAllowedMemorySize() / mebibyte)
                   .arg(maximumMemory / mebibyte));
    // Checked after the range, so an out-of-range size is reported with its MiB rounded down by
    // the integer division above.
    if (memorySize % mebibyte != 0)
        refuse(QStringLiteral("The memory size must be a whole number of MiB."));

    // Each check throws on its first failure, so only the first problem in this order is reported.
    validateStorage(storageDevices);
    validateGraphics(graphicsDevices);
    validateSound(audioDevices);
    validateInput(keyboards, pointingDevices);
    validateNetwork(networkDevices);
    requireAtMostOne(memoryBalloonDevices.size(), QStringLiteral("memory balloon device"));
    validateSerialPorts(serialPorts);
    validateDirectorySharing(directorySharingDevices);
}

void VirtualMachineConfiguration::validateSaveRestoreSupport() const
{
    // Refuses only the Mac platform, and with notSupported rather than invalidConfiguration.
    if (std::holds_alternative<MacPlatformConfiguration>(platform))
        throw VirtualizationError(VirtualizationError::Code::notSupported, macOSRefusal());
}
