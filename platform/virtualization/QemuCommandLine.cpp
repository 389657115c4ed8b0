// SPDX-License-Identifier: MIT
#include "QemuCommandLine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// memoryMebibytes() divides by this and drops any remainder: 1536 MiB of bytes gives "1536M", and
// 1 GiB plus one byte still gives "1024M".
constexpr quint64 mebibyte = quint64(1) << 20;
// The balloon's device id, the name of its I/O thread and memoryBalloonPath() are all built from
// this one identifier, so the path the monitor is given names the device created here.
const QString memoryBalloonIdentifier = QStringLiteral("balloon0");

// Collects the argument list in order. Each option and its value are separate list entries, so a
// value needs no shell quoting, only QEMU's own comma escaping.
class Builder
{
public:
    void add(const QString &option, const QString &value) { m_arguments << option << value; }
    void add(const QString &option) { m_arguments << option; }
    void addJSON(const QString &option, const QJsonObject &value)
    {
        // Compact JSON makes the whole object one argument. Commas inside JSON strings need no
        // doubling, so paths given this way are not passed through escaped().
        add(option, QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact)));
    }
    void device(const QJsonObject &value) { addJSON(QStringLiteral("-device"), value); }
    const QStringList &arguments() const { return m_arguments; }

private:
    QStringList m_arguments;
};

// Doubles each comma, because QEMU's key=value options split on single commas: a path "a,b"
// becomes "a,,b".
QString escaped(const QString &value)
{
    return QemuCommandLine::escapedOptionValue(value);
}

QString memoryMebibytes(quint64 bytes)
{
    return QStringLiteral("%1M").arg(bytes / mebibyte);
}

void addMachine(Builder &builder, const QemuCommandLine::Inputs &inputs)
{
    const VirtualMachineConfiguration &configuration = inputs.configuration;
    const bool sharesMemory = !configuration.directorySharingDevices.isEmpty();
    const std::optional<VMMachineModel> &model = configuration.machineModel;
    // The machine type comes from the model when there is one, else "virt". pflash0 and pflash1
    // name the node-name values of the two block devices that addFirmware() creates.
    QString machine = (model ? model->machineType : QStringLiteral("virt")) + QStringLiteral(",gic-version=max,pflash0=firmware-code,pflash1=firmware-vars");
    // sharesMemory is true exactly when directory sharing devices exist, the same test that makes
    // addDirectorySharing() emit its devices. The backend is named "ram" both here and in the
    // -object below.
    if (sharesMemory)
        machine += QStringLiteral(",memory-backend=ram");
    builder.add(QStringLiteral("-machine"), machine);
    builder.add(QStringLiteral("-accel"), inputs.profile.acceleratorName());
    // The CPU model follows the machine model when one is set, else the profile's default, so a
    // model's machine type and CPU are always used together.
    builder.add(QStringLiteral("-cpu"), model ? model->cpuModel : inputs.profile.cpuModel());
    builder.add(QStringLiteral("-smp"), QString::number(configuration.cpuCount));
    builder.add(QStringLiteral("-m"), memoryMebibytes(configuration.memorySize));
    // virtiofsd reaches into guest memory, which it can only do through a shared file descriptor. A file QEMU opens by
    // name, rather than a memfd of its own, is one a save may leave out and copy itself (x-ignore-shared).
    if (sharesMemory)
        builder.add(QStringLiteral("-object"), QStringLiteral("memory-backend-file,id=ram,size=%1,share=on,mem-path=%2")
                                                   .arg(memoryMebibytes(configuration.memorySize), escaped(inputs.paths.guestMemory)));
    builder.add(QStringLiteral("-uuid"), inputs.machineIdentifier.toString(QUuid::WithoutBraces));
}

void addFirmware(Builder &builder, const QemuCommandLine::Inputs &inputs)
{
    // The firmware code is opened read-only. The variable store is writable, so the firmware can
    // keep its settings in it between starts.
    builder.addJSON(QStringLiteral("-blockdev"), {{QStringLiteral("driver"), QStringLiteral("file")},
                                                  {QStringLiteral("node-name"), QStringLiteral("firmware-code")},
                                                  {QStringLiteral("filename"), inputs.profile.firmwareCodePath},
                                                  {QStringLiteral("read-only"), true}});
    builder.addJSON(QStringLiteral("-blockdev"), {{QStringLiteral("driver"), QStringLiteral("file")},
                                                  {QStringLiteral("node-name"), QStringLiteral("firmware-vars")},
                                                  {QStringLiteral("filename"), inputs.paths.variableStore},
                                                  {QStringLiteral("read-only"), false}});
    // These set the firmware entries named IPv4PXESupport and IPv6PXESupport to "n".
    builder.add(QStringLiteral("-fw_cfg"), QStringLiteral("name=opt/org.tianocore/IPv4PXESupport,string=n"));
    builder.add(QStringLiteral("-fw_cfg"), QStringLiteral("name=opt/org.tianocore/IPv6PXESupport,string=n"));
}

// True when any disk is USB mass storage or any keyboard or pointing device exists. Each of these
// names bus usb.0, which only the qemu-xhci controller that arguments() adds under id "usb"
// provides.
bool needsUSB(const VirtualMachineConfiguration &configuration)
{
    const bool usbStorage = std::any_of(configuration.storageDevices.begin(), configuration.storageDevices.end(), [](const auto &device) {
        return device.kind == StorageDeviceConfiguration::Kind::usbMassStorage;
    });
    return usbStorage || !configuration.keyboards.isEmpty() || !configuration.pointingDevices.isEmpty();
}

void addStorage(Builder &builder, const QemuCommandLine::Inputs &inputs)
{
    const VirtualMachineConfiguration &configuration = inputs.configuration;
    // paths.storage runs parallel to storageDevices, one path per device at the same index. Only
    // debug builds check this before indexing.
    Q_ASSERT(inputs.paths.storage.size() == configuration.storageDevices.size());
    using Attachment = DiskImageStorageDeviceAttachment;
    for (qsizetype index = 0; index < configuration.storageDevices.size(); ++index) {
        const StorageDeviceConfiguration &device = configuration.storageDevices[index];
        const Attachment &attachment = device.attachment;
        // Nodes are named disk0, disk1 and so on. The index is also the bootindex, so the first
        // configured disk is tried first.
        const QString node = QStringLiteral("disk%1").arg(index);
        // "direct" bypasses the host page cache when the attachment is uncached. "no-flush" makes
        // the guest's flush requests do nothing when synchronization is none.
        const QJsonObject cache{{QStringLiteral("direct"), attachment.cachingMode == Attachment::CachingMode::uncached},
                                {QStringLiteral("no-flush"), attachment.synchronizationMode == Attachment::SynchronizationMode::none}};
        builder.addJSON(QStringLiteral("-blockdev"), {{QStringLiteral("driver"), QStringLiteral("file")},
                                                      {QStringLiteral("node-name"), node},
                                                      {QStringLiteral("filename"), inputs.paths.storage[index]},
                                                      {QStringLiteral("read-only"), attachment.readOnly},
                                                      {QStringLiteral("cache"), cache}});
        QJsonObject options{{QStringLiteral("drive"), node}, {QStringLiteral("bootindex"), int(index)}};
        // virtioBlock becomes a PCI virtio disk. Every other kind becomes a removable USB disk on
        // the xHCI bus.
        if (device.kind == StorageDeviceConfiguration::Kind::virtioBlock) {
            options.insert(QStringLiteral("driver"), QStringLiteral("virtio-blk-pci"));
        } else {
            options.insert(QStringLiteral("driver"), QStringLiteral("usb-storage"));
            options.insert(QStringLiteral("bus"), QStringLiteral("usb.0"));
            options.insert(QStringLiteral("removable"), true);
        }
        builder.device(options);
    }
}

void addDisplay(Builder &builder, const QemuCommandLine::Inputs &inputs)
{
    // No local window is ever opened. The guest's screen is reached only through the VNC socket
    // added below.
    builder.add(QStringLiteral("-display"), QStringLiteral("none"));
    for (const GraphicsDeviceConfiguration &device : inputs.configuration.graphicsDevices) {
        // constFirst() requires each graphics device to have at least one display. Only the first
        // display sets the resolution.
        const GraphicsDisplayConfiguration &display = device.displays.constFirst();
        builder.device({{QStringLiteral("driver"), QStringLiteral("virtio-gpu-pci")},
                        {QStringLiteral("xres"), display.widthInPixels},
                        {QStringLiteral("yres"), display.heightInPixels}});
    }
    // One VNC server on a Unix socket serves all graphics devices. None is created when the
    // machine has no graphics device.
    if (!inputs.configuration.graphicsDevices.isEmpty())
        builder.add(QStringLiteral("-vnc"), QStringLiteral("unix:") + escaped(inputs.paths.displaySocket));
}

void addSound(Builder &builder, const QemuCommandLine::Inputs &inputs)
{
    for (const SoundDeviceConfiguration &device : inputs.configuration.audioDevices) {
        // Any input stream selects the duplex codec, because QEMU's HDA codecs offer no input-only
        // form.
        const bool hasInput = std::any_of(device.streams.begin(), device.streams.end(), [](const SoundStreamConfiguration &stream) {
            return stream.direction == SoundStreamConfiguration::Direction::input;
        });
        builder.add(QStringLiteral("-audiodev"), inputs.profile.audioDriver + QStringLiteral(",id=audio0"));
        builder.device({{QStringLiteral("driver"), QStringLiteral("intel-hda")}, {QStringLiteral("id"), QStringLiteral("sound0")}});
        // QEMU's HDA codecs come as output only or as input and output together.
        builder.device({{QStringLiteral("driver"), hasInput ? QStringLiteral("hda-duplex") : QStringLiteral("hda-output")},
                        {QStringLiteral("bus"), QStringLiteral("sound0.0")},
                        {QStringLiteral("audiodev"), QStringLiteral("audio0")}});
    }
}

void addInput(Builder &builder, const VirtualMachineConfiguration &configuration)
{
    // One USB keyboard per configured keyboard and one USB tablet per pointing device. All of them
    // sit on the controller's bus usb.0.
    for (qsizetype index = 0; index < configuration.keyboards.size(); ++index)
        builder.device({{QStringLiteral("driver"), QStringLiteral("usb-kbd")}, {QStringLiteral("bus"), QStringLiteral("usb.0")}});
    for (qsizetype index = 0; index < configuration.pointingDevices.size(); ++index)
        builder.device({{QStringLiteral("driver"), QStringLiteral("usb-tablet")}, {QStringLiteral("bus"), QStringLiteral("usb.0")}});
}

void addNetwork(Builder &builder, const QemuCommandLine::Inputs &inputs)
{
    const auto &devices = inputs.configuration.networkDevices;
    for (qsizetype index = 0; index < devices.size(); ++index) {
        // Backends are named net0, net1 and so on. Each device refers to its backend by this id,
        // and takes the MAC address at the same index, so macAddresses needs one entry per network
        // device.
        const QString id = QStringLiteral("net%1").arg(index);
        // A bridged attachment joins the host bridge named by its interface identifier. Any other
        // attachment gets QEMU's user-mode network.
        if (const auto *bridged = std::get_if<BridgedNetworkDeviceAttachment>(&devices[index].attachment))
            builder.add(QStringLiteral("-netdev"), QStringLiteral("bridge,id=%1,br=%2").arg(id, bridged->interfaceIdentifier));
        else
            builder.add(QStringLiteral("-netdev"), QStringLiteral("user,id=%1").arg(id));
        builder.device({{QStringLiteral("driver"), QStringLiteral("virtio-net-pci")},
                        {QStringLiteral("netdev"), id},
                        {QStringLiteral("mac"), inputs.macAddresses[index].toString()}});
    }
}

void addSupportDevices(Builder &builder, const VirtualMachineConfiguration &configuration)
{
    // One random-number device per entropy device. The balloon below is added only once, however
    // many balloon devices are configured.
    for (qsizetype index = 0; index < configuration.entropyDevices.size(); ++index)
        builder.device({{QStringLiteral("driver"), QStringLiteral("virtio-rng-pci")}});
    // The guest hands freed memory back to the host while it runs, and names its free pages while its state is
    // saved, so that the save neither reads nor writes them; the hints arrive on a thread of their own.
    if (!configuration.memoryBalloonDevices.isEmpty()) {
        const QString thread = memoryBalloonIdentifier + QStringLiteral("-io");
        builder.add(QStringLiteral("-object"), QStringLiteral("iothread,id=") + thread);
        builder.device({{QStringLiteral("driver"), QStringLiteral("virtio-balloon-pci")},
                        {QStringLiteral("id"), memoryBalloonIdentifier},
                        {QStringLiteral("free-page-reporting"), true},
                        {QStringLiteral("free-page-hint"), true},
                        {QStringLiteral("iothread"), thread}});
    }
}

void addSerialPort(Builder &builder, const QemuCommandLine::Inputs &inputs)
{
    // The console goes to the pipe that feeds its capped log; the socket lets a console window type into it.
    if (!inputs.configuration.serialPorts.isEmpty()) {
        // server=on makes QEMU listen on the socket, and wait=off lets the guest start before any
        // client connects. logappend keeps earlier output in the log file.
        builder.add(QStringLiteral("-chardev"), QStringLiteral("socket,id=serial0,path=%1,server=on,wait=off,logfile=%2,logappend=on")
                                                    .arg(escaped(inputs.paths.serialSocket), escaped(inputs.paths.serialLog)));
        builder.add(QStringLiteral("-serial"), QStringLiteral("chardev:serial0"));
    }
}

void addDirectorySharing(Builder &builder, const QemuCommandLine::Inputs &inputs)
{
    const auto &devices = inputs.configuration.directorySharingDevices;
    for (qsizetype index = 0; index < devices.size(); ++index) {
        // Each share gets a chardev fs0, fs1, and so on, connected to the socket at the same index
        // in fileSystemSockets. The tag is the name the guest mounts it by.
        const QString id = QStringLiteral("fs%1").arg(index);
        builder.add(QStringLiteral("-chardev"), QStringLiteral("socket,id=%1,path=%2").arg(id, escaped(inputs.paths.fileSystemSockets[index])));
        builder.device({{QStringLiteral("driver"), QStringLiteral("vhost-user-fs-pci")},
                        {QStringLiteral("chardev"), id},
                        {QStringLiteral("tag"), devices[index].tag}});
    }
}

void addMonitor(Builder &builder, const QemuCommandLine::Inputs &inputs)
{
    // The monitor speaks QMP (mode=control) on a listening socket without waiting for a client.
    // The pid file records QEMU's process id.
    builder.add(QStringLiteral("-chardev"), QStringLiteral("socket,id=monitor,path=%1,server=on,wait=off").arg(escaped(inputs.paths.monitorSocket)));
    builder.add(QStringLiteral("-mon"), QStringLiteral("chardev=monitor,mode=control"));
    builder.add(QStringLiteral("-pidfile"), inputs.paths.pidFile);
}

} // namespace

QStringList QemuCommandLine::arguments(const Inputs &inputs)
{
    const VirtualMachineConfiguration &configuration = inputs.configuration;
    Builder builder;
    // With defaults and user configuration off, the machine holds only the devices listed here.
    builder.add(QStringLiteral("-nodefaults"));
    builder.add(QStringLiteral("-no-user-config"));
    addMachine(builder, inputs);
    addFirmware(builder, inputs);
    // The USB controller is added before storage and input, whose USB devices name its bus.
    if (needsUSB(configuration))
        builder.device({{QStringLiteral("driver"), QStringLiteral("qemu-xhci")}, {QStringLiteral("id"), QStringLiteral("usb")}});
    addStorage(builder, inputs);
    addDisplay(builder, inputs);
    addSound(builder, inputs);
    addInput(builder, configuration);
    addNetwork(builder, inputs);
    addSupportDevices(builder, configuration);
    addSerialPort(builder, inputs);
    addDirectorySharing(builder, inputs);
    addMonitor(builder, inputs);
    // -S starts the machine with its processors stopped until a "cont" arrives through the
    // monitor. With incoming state, -incoming defer also waits for the migration source to be
    // given through the monitor.
    builder.add(QStringLiteral("-S"));
    if (inputs.incomingState)
        builder.add(QStringLiteral("-incoming"), QStringLiteral("defer"));
    return builder.arguments();
}

QString QemuCommandLine::escapedOptionValue(QString value)
{
    // The parameter is a copy, so replace() changes only that copy, which is then returned.
    return value.replace(QLatin1Char(','), QLatin1String(",,"));
}

QString QemuCommandLine::memoryBalloonPath()
{
    // The path of the balloon's virtio backend among the devices created with an id, for example
    // "/machine/peripheral/balloon0/virtio-backend".
    return QStringLiteral("/machine/peripheral/") + memoryBalloonIdentifier + QStringLiteral("/virtio-backend");
}
