// SPDX-License-Identifier: MIT
#include "QEMUEngine.h"

#include "BundleItemLinks.h"
#include "ConfinedFolder.h"
#include "FileOperations.h"
#include "HostInstallAdvice.h"
#include "HostProfile.h"
#include "JSONCoding.h"
#include "PathLookup.h"
#include "PlatformError.h"
#include "QEMUExecutor.h"
#include "QEMUSetupService.h"
#include "QemuCommandLine.h"
#include "VMWindowsConfiguration.h"
#include "VirtualMachineError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

// Doubles the commas of a path so it stays one value inside a key=value option; -bios and -cdrom
// take plain names and skip it.
QString escaped(const QString &path)
{
    return QemuCommandLine::escapedOptionValue(path);
}

/// The bundle's file at `url`, opened for QEMU to inherit and kept in `files`; the name QEMU opens it by.
QString passFile(const VMBundle &bundle, const QString &url, InheritedFile::Access access, std::vector<std::shared_ptr<const InheritedFile>> &files)
{
    // The opened file is kept alive by `files` for as long as the command line that names it; QEMU
    // gets the descriptor's path in the child, never the bundle's name for it.
    try {
        return files.emplace_back(std::make_shared<const InheritedFile>(InheritedFile::open(url, access)))->pathInChild();
    } catch (const PlatformError &error) {
        // ELOOP or ENOTDIR means a link stands where the item belongs, which makes the bundle
        // invalid; any other failure to open is a runtime error naming only the file.
        if (error.domain() == PlatformError::Domain::posix && (error.code() == ELOOP || error.code() == ENOTDIR))
            throw VirtualMachineError::invalidBundle(BundleItemLinks::sentence(bundle.bundleURL, QFileInfo(url).fileName()));
        throw VirtualMachineError(VirtualMachineError::Case::runtimeError,
                                  QStringLiteral("\u201c%1\u201d of the VM cannot be opened: %2").arg(QFileInfo(url).fileName(), error.description()));
    }
}

} // namespace

// Detects the host's profile once and leaves the existence test to the default below.
QEMUEngine::QEMUEngine(const LoggingService &loggingService)
    : QEMUEngine(loggingService, QEMUEngineProfile::forHost(HostProfile::detect()))
{
}

// An empty `fileExists` falls back to PathLookup::leadsToFile, so only callers that pass one, such
// as tests, see another file system.
QEMUEngine::QEMUEngine(const LoggingService &loggingService, QEMUEngineProfile profile, FileExists fileExists)
    : m_logging(loggingService)
    , m_profile(std::move(profile))
    , m_fileExists(fileExists ? std::move(fileExists) : FileExists(&PathLookup::leadsToFile))
{
}

QEMUEngine::Launch QEMUEngine::prepareLaunch(const VMBundle &bundle) const
{
    // Fails before any file of the bundle is opened, with the profile's advice as the message.
    const std::optional<QString> program = locateQEMUBinary();
    if (!program || !m_fileExists(*program))
        throw VirtualMachineError(VirtualMachineError::Case::runtimeError, m_profile.qemuMissingAdvice);

    Launch launch;
    launch.program = *program;
    QEMUExecutor::Companions &companions = launch.companions;
    companions.runtimeFolder = runtimeFolder(bundle);
    // The limit counts encoded bytes: a 70-byte runtime directory, a slash, the 36-character
    // identifier, a slash and "vnc.sock" make 116 bytes, which throws.
    const QString displaySocket = companions.runtimeFolder + QLatin1Char('/') + displaySocketName.toString();
    if (QFile::encodeName(displaySocket).size() > maximumSocketPathLength)
        throw VirtualMachineError(VirtualMachineError::Case::runtimeError,
                                  QStringLiteral("The display socket path is too long for this system: ") + displaySocket);
    // swtpm is looked for before the command line is built, so a missing emulator stops the start
    // before any descriptor is opened.
    if (usesTPM(bundle)) {
        companions.tpmEmulatorProgram = locateTPMEmulator();
        if (!companions.tpmEmulatorProgram)
            throw VirtualMachineError(VirtualMachineError::Case::runtimeError, m_profile.tpmEmulatorMissingAdvice);
    }
    // Built last, after every check that can fail cheaply; its open files move into the companions
    // so the executor keeps them for the child.
    CommandLine commandLine = buildCommandLine(bundle);
    launch.arguments = std::move(commandLine.arguments);
    companions.inheritedFiles = std::move(commandLine.files);
    return launch;
}

std::unique_ptr<QEMUExecutor> QEMUEngine::makeExecutor(const VMBundle &bundle, Launch launch) const
{
    auto executor = std::make_unique<QEMUExecutor>(std::move(launch.program), std::move(launch.arguments), bundle, m_logging, std::move(launch.companions));
    // QEMU answers on its monitor once it runs the guest; until then the VM is starting.
    executor->awaitGuestThrough(bundle.layout().qemuMonitorSocketURL());
    return executor;
}

std::unique_ptr<QEMUExecutor> QEMUEngine::makeExecutor(const VMBundle &bundle) const
{
    // Does the disk work of prepareLaunch() on the caller's thread.
    return makeExecutor(bundle, prepareLaunch(bundle));
}

std::optional<QString> QEMUEngine::locateQEMUBinary() const
{
    // Priority order: the application's own install, then the two Homebrew prefixes, then the
    // profile's extra places.
    QStringList places{QEMUSetupService::defaultInstallDirectory() + QStringLiteral("/bin/") + programName.toString(),
                       QStringLiteral("/opt/homebrew/bin/qemu-system-aarch64"), QStringLiteral("/usr/local/bin/qemu-system-aarch64")};
    return firstExisting(places + m_profile.extraProgramPlaces);
}

std::optional<QString> QEMUEngine::locateFirmware(const VMBundle &bundle) const
{
    // The bundle's own firmware wins; one found only on the host is passed to QEMU by path instead
    // of being opened.
    return firstExisting(QStringList{bundle.layout().efiFirmwareURL()} + hostFirmwarePlaces());
}

QStringList QEMUEngine::hostFirmwarePlaces() const
{
    return QStringList{QStringLiteral("/opt/homebrew/share/qemu/edk2-aarch64-code.fd"), QStringLiteral("/usr/local/share/qemu/edk2-aarch64-code.fd")}
        + m_profile.extraFirmwarePlaces;
}

std::optional<QString> QEMUEngine::locateTPMEmulator() const
{
    return firstExisting(m_profile.tpmEmulatorPlaces);
}

bool QEMUEngine::usesTPM(const VMBundle &bundle) const
{
    const QString path = bundle.layout().windowsConfigURL();
    // No file means a TPM; only a readable, decodable file whose enableTPM is false turns it off.
    if (!m_fileExists(path))
        return true;
    try {
        return sharedJSONDecoder().decode<VMWindowsConfiguration>(FileOperations::readFile(path, maximumConfigurationSize)).enableTPM;
    } catch (const std::exception &) {
        return true; // unreadable or undecodable: as if there were no file
    }
}

QString QEMUEngine::runtimeFolder(const VMBundle &bundle) const
{
    // E.g. the runtime directory plus "/1B4E28BA-2FA1-11D2-883F-0016D3CCA427": one folder per VM,
    // the identifier upper-cased without braces.
    return m_profile.runtimeDirectory + QLatin1Char('/') + bundle.id().toString(QUuid::WithoutBraces).toUpper();
}

QEMUEngine::CommandLine QEMUEngine::buildCommandLine(const VMBundle &bundle) const
{
    const VMBundle::Layout layout = bundle.layout();
    const VMHardwareProfile &hardware = bundle.metadata.hardwareProfile;
    // A bundle from elsewhere may hold a link where its disk or an image belongs; its load refused one, and so does every start.
    BundleItemLinks::refuse(ConfinedFolder::open(bundle.bundleURL));
    CommandLine commandLine;
    QStringList &arguments = commandLine.arguments;
    // Every file passed is appended to commandLine.files, so arguments and descriptors always
    // travel together.
    const auto pass = [&commandLine, &bundle](const QString &url, InheritedFile::Access access) {
        return passFile(bundle, url, access, commandLine.files);
    };
    // The machine the VM recorded at its first start; a bundle from before machines were recorded runs QEMU's newest.
    const std::optional<VMMachineModel> &machine = bundle.metadata.machineModel;
    // Machine type and CPU model come from the same record; without one, "virt" with the profile's
    // accelerator, and highmem is on either way.
    arguments << QStringLiteral("-machine")
              << QStringLiteral("%1,accel=%2,highmem=on").arg(machine ? machine->machineType : QStringLiteral("virt"), m_profile.acceleratorName);
    arguments << QStringLiteral("-cpu") << (machine ? machine->cpuModel : m_profile.cpuModel);
    arguments << QStringLiteral("-smp") << QString::number(hardware.cpuCount);
    // Whole MiB only: 4294967296 bytes give "4096M", and any remainder under a MiB is dropped.
    arguments << QStringLiteral("-m") << QString::number(hardware.memorySizeBytes / (1024 * 1024)) + QLatin1Char('M');
    // -bios and -cdrom take a plain file name, not a key=value list, so their paths stay as they are.
    if (const std::optional<QString> firmware = locateFirmware(bundle))
        arguments << QStringLiteral("-bios") << (*firmware == layout.efiFirmwareURL() ? pass(*firmware, InheritedFile::Access::readOnly) : *firmware);
    // The display and input devices are fixed: a ramfb framebuffer, and a USB keyboard and tablet
    // on the xHCI controller added before them.
    arguments << QStringLiteral("-device") << QStringLiteral("ramfb");
    arguments << QStringLiteral("-device") << QStringLiteral("qemu-xhci");
    arguments << QStringLiteral("-device") << QStringLiteral("usb-kbd");
    arguments << QStringLiteral("-device") << QStringLiteral("usb-tablet");
    // Each image is added only when it exists; the disk is opened read-write and cached
    // writethrough, the ISOs read-only.
    if (m_fileExists(layout.diskImageURL()))
        arguments << QStringLiteral("-drive") << QStringLiteral("file=%1,if=virtio,format=raw,cache=writethrough").arg(escaped(pass(layout.diskImageURL(), InheritedFile::Access::readWrite)));
    // "-boot d" asks for the CD-ROM first, so while the install ISO is in the bundle every start
    // boots from it.
    if (m_fileExists(layout.windowsInstallISOURL()))
        arguments << QStringLiteral("-cdrom") << pass(layout.windowsInstallISOURL(), InheritedFile::Access::readOnly) << QStringLiteral("-boot")
                  << QStringLiteral("d");
    // The drivers ISO becomes a second CD-ROM drive at index 1, beside the install ISO.
    if (m_fileExists(layout.virtioDriversISOURL()))
        arguments << QStringLiteral("-drive") << QStringLiteral("file=%1,media=cdrom,index=1").arg(escaped(pass(layout.virtioDriversISOURL(), InheritedFile::Access::readOnly)));
    // User-mode networking: net0 ties the virtio card to a backend that needs no privileges on the
    // host.
    arguments << QStringLiteral("-device") << QStringLiteral("virtio-net-pci,netdev=net0");
    arguments << QStringLiteral("-netdev") << QStringLiteral("user,id=net0");
    // Must agree with the check in prepareLaunch(), which found swtpm; its socket is a bare name,
    // resolved in the bundle folder where QEMU runs.
    if (usesTPM(bundle)) {
        arguments << QStringLiteral("-chardev") << QStringLiteral("socket,id=chrtpm,path=") + VMBundle::Layout::tpmSocketFileName.toString();
        arguments << QStringLiteral("-tpmdev") << QStringLiteral("emulator,id=tpm0,chardev=chrtpm");
        arguments << QStringLiteral("-device") << QStringLiteral("tpm-tis-device,tpmdev=tpm0");
    }
    const std::optional<VMMediaConfiguration> &media = bundle.metadata.mediaConfiguration;
    // No media configuration means speaker on and microphone off; a speaker switched off leaves
    // out the audio backend and the codec altogether.
    if (!media || media->isSpeakerEnabled) {
        arguments << QStringLiteral("-audiodev") << m_profile.audioDriver + QStringLiteral(",id=audio0");
        arguments << QStringLiteral("-device") << QStringLiteral("intel-hda");
        // A duplex codec would let the guest record the host's microphone although it is switched off.
        const bool microphone = media && media->isMicrophoneEnabled;
        arguments << QStringLiteral("-device") << (microphone ? QStringLiteral("hda-duplex,audiodev=audio0") : QStringLiteral("hda-output,audiodev=audio0"));
    }
    // Unlike the other sockets this path is absolute, the same one prepareLaunch() checked against
    // the length limit, and escaped because it sits in an option value.
    arguments << QStringLiteral("-vnc") << QStringLiteral("unix:") + escaped(runtimeFolder(bundle) + QLatin1Char('/') + displaySocketName.toString());
    // A bare file name in the bundle folder; makeExecutor() waits for QEMU to answer on it.
    arguments << QStringLiteral("-monitor")
              << QStringLiteral("unix:%1,server,nowait").arg(VMBundle::Layout::qemuMonitorSocketFileName);
    // QEMU opens no window of its own; the display is reached only through the VNC socket.
    arguments << QStringLiteral("-nographic");
    return commandLine;
}

std::optional<QString> QEMUEngine::firstExisting(const QStringList &places) const
{
    // The order of `places` is the priority; none accepted by m_fileExists gives nullopt.
    for (const QString &place : places) {
        if (m_fileExists(place))
            return place;
    }
    return std::nullopt;
}

QStringList QEMUEngine::missingHostPackages() const
{
    QStringList missing;
    // Listed in install order; only the host's firmware places count, since a bundle's own copy
    // serves one VM, and swtpm is reported even when no VM uses a TPM.
    if (!locateQEMUBinary())
        missing << HostInstallAdvice::qemuPackage.toString();
    if (!firstExisting(hostFirmwarePlaces()))
        missing << HostInstallAdvice::firmwarePackage.toString();
    if (!locateTPMEmulator())
        missing << HostInstallAdvice::tpmEmulatorPackage.toString();
    return missing;
}
