// SPDX-License-Identifier: MIT
#include "QEMUEngine.h"

#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "HostProfile.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "QtPrinters.h"
#include "QEMUExecutor.h"
#include "QEMUExecutorRegistry.h"
#include "RegisteredQEMUMachines.h"
#include "TemporaryHome.h"
#include "TestFiles.h"
#include "UserFolder.h"
#include "TestBundle.h"
#include "VMWindowsConfiguration.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <optional>

namespace {

// 2^30 bytes. The fixture's 8 * gibibyte is 8589934592 bytes, which the command line shows as
// 8192M.
constexpr quint64 gibibyte = quint64(1) << 30;
// A suffix, not a path: downloadedQEMU() joins it to the temporary home's application data folder,
// because that folder is known only at run time.
const QString downloadedQEMUSuffix = QStringLiteral("/QEMU/bin/qemu-system-aarch64");
const QString optHomebrewQEMU = QStringLiteral("/opt/homebrew/bin/qemu-system-aarch64");
const QString usrLocalQEMU = QStringLiteral("/usr/local/bin/qemu-system-aarch64");
const QString debianQEMU = QStringLiteral("/usr/bin/qemu-system-aarch64");
const QString optHomebrewFirmware = QStringLiteral("/opt/homebrew/share/qemu/edk2-aarch64-code.fd");
const QString usrLocalFirmware = QStringLiteral("/usr/local/share/qemu/edk2-aarch64-code.fd");
// The two Debian firmware places, searched by the Linux profile in this order: QEMU_EFI.fd is
// chosen over AAVMF_CODE.fd when both exist.
const QString debianFirmware = QStringLiteral("/usr/share/qemu-efi-aarch64/QEMU_EFI.fd");
const QString debianFlashFirmware = QStringLiteral("/usr/share/AAVMF/AAVMF_CODE.fd");

/// The host the engine was first written for: Apple's hypervisor, Core Audio, Homebrew.
QEMUEngineProfile macProfile()
{
    QEMUEngineProfile profile;
    // Every field is set by hand, since no HostProfile is used here. The runtime folder is a fixed
    // path so that the -vnc argument can be compared character for character.
    profile.acceleratorName = QStringLiteral("hvf");
    profile.cpuModel = QStringLiteral("host");
    profile.audioDriver = QStringLiteral("coreaudio");
    profile.tpmEmulatorPlaces = {QStringLiteral("/opt/homebrew/bin/swtpm")};
    profile.qemuMissingAdvice = QStringLiteral("QEMU is not installed. Install it with: brew install qemu");
    profile.tpmEmulatorMissingAdvice = QStringLiteral("The TPM emulator swtpm is not installed. Install it with: brew install swtpm");
    profile.runtimeDirectory = QStringLiteral("/Users/me/Library/Caches/zovozu");
    return profile;
}

/// This kind of host, described rather than detected so the test is the same everywhere.
QEMUEngineProfile linuxProfile(HostProfile::Accelerator accelerator = HostProfile::Accelerator::tcg, const QString &audio = QStringLiteral("alsa"))
{
    // Only the accelerator, the audio driver and the runtime folder are given. forHost derives the
    // CPU model, the extra program and firmware places, the swtpm place and the install advice
    // from them, as the tests below check.
    HostProfile host;
    host.accelerator = accelerator;
    host.audioDriver = audio;
    host.runtimeDirectory = QStringLiteral("/run/user/1000/zovozu");
    return QEMUEngineProfile::forHost(host);
}

/// A Windows bundle in a temporary folder; files outside it exist when listed in `hostFiles`.
class QEMUEngineTest : public ::testing::Test
{
protected:
    // Runs after the constructor has set the bundle's path, and makes that folder so the helpers
    // can write files into it.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(m_bundle.bundleURL)); }

    // The fixed id makes the runtime subfolder, and with it the -vnc path, predictable. It appears
    // upper-case in the expected arguments.
    QEMUEngineTest()
    {
        m_bundle = TestBundle(m_home.path() + QStringLiteral("/Win11.vm"))
                       .id(QUuid(QStringLiteral("{0b5c3f52-7a3e-4b8e-9d55-3c1a2f4e6d70}")))
                       .guest(VMGuestOSType::windows)
                       .cpus(4)
                       .memory(8 * gibibyte);
    }

    // Each call builds a fresh engine over the current hostFiles, so a test can change the set
    // between calls. The lambda captures this, so it reads the set at the moment the engine asks.
    QEMUEngine engine(const QEMUEngineProfile &profile) const
    {
        // The disk answers only inside the test's own folder; the host's places exist when listed.
        return QEMUEngine(m_logging, profile, [this](const QString &path) {
            // A listed path counts as present whether or not it exists. A path under the temporary
            // home counts only when it is a real regular file. Every other host path counts as
            // missing, so the real machine's programs are never found.
            return hostFiles.contains(path) || (path.startsWith(m_home.path() + QLatin1Char('/')) && QFileInfo(path).isFile());
        });
    }

    QString inBundle(const QString &name) const { return m_bundle.bundleURL + QLatin1Char('/') + name; }
    // Writes an empty file unless content is given. An ASSERT failing inside this void helper
    // returns from the helper only; the test body carries on.
    void createInBundle(const QString &name, const QByteArray &content = {}) const
    {
        QFile file(inBundle(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // isoPath names the install image by file name only. Secure boot and acceleration are always
    // on; enableTPM is the one field the tests vary.
    void writeWindowsConfiguration(bool enableTPM) const
    {
        VMWindowsConfiguration configuration;
        configuration.isoPath = QStringLiteral("WindowsInstall.iso");
        configuration.enableTPM = enableTPM;
        configuration.enableSecureBoot = true;
        configuration.useHypervisorAcceleration = true;
        createInBundle(QStringLiteral("WindowsConfig.json"), sharedJSONEncoder().encode(configuration));
    }
    // Where a downloaded QEMU would sit under this test's own application data folder: the first
    // place either profile searches.
    QString downloadedQEMU() const { return m_home.applicationData() + downloadedQEMUSuffix; }

    /**
     * The command line as QEMU would read it, with each inherited descriptor's name replaced by the file
     * it leads to: the descriptor is open in this process too, under the same number.
     */
    QStringList argumentsOf(const QEMUEngine &tested) const { return resolved(tested.buildCommandLine(m_bundle).arguments); }

    // Works on a copy of the list. Each /proc/self/fd/N name inside an argument is replaced by the
    // link target of that entry, which is the path of the file the descriptor was opened on. This
    // only works where /proc exists.
    static QStringList resolved(QStringList arguments)
    {
        static const QRegularExpression descriptorPath(QStringLiteral("/proc/self/fd/[0-9]+"));
        for (QString &argument : arguments) {
            QRegularExpressionMatch match;
            // Matching restarts from the start of the argument after each replacement, so an
            // argument holding several descriptor names has all of them replaced before the loop
            // ends.
            while ((match = descriptorPath.match(argument)).hasMatch())
                argument.replace(match.capturedStart(), match.capturedLength(), QFile::symLinkTarget(match.captured()));
        }
        return arguments;
    }

    /// The option values that follow each occurrence of `option`.
    static QStringList valuesOf(const QStringList &arguments, const QString &option)
    {
        QStringList values;
        // Stops one short of the end, so an option given as the very last argument yields no
        // value. Repeated options yield one value each, in order.
        for (qsizetype index = 0; index + 1 < arguments.size(); ++index) {
            if (arguments[index] == option)
                values << arguments[index + 1];
        }
        return values;
    }

    // Held by the body only: a start the test runs from the event loop counts.
    const GuiThreadDiskAllowance m_worker{"the test prepares launches itself, as a start's worker does"};
    // Members are made in declaration order and destroyed in reverse, so the disk allowance is
    // held before the home is created and is still held when the home is removed.
    TemporaryHome m_home;
    LoggingService m_logging;
    VMBundle m_bundle;
    // Host paths the engine treats as existing. The set starts empty, so programs and firmware are
    // found only where a test lists them.
    QSet<QString> hostFiles;
};

// Every file the command line can name is created in the bundle, so no option is dropped for a
// missing file. The expected list fixes both the options and their order.
TEST_F(QEMUEngineTest, BuildsTheWholeCommandLineInOrderOnTheOriginalHost)
{
    for (const QString &name : {QStringLiteral("QEMU_EFI.fd"), QStringLiteral("Disk.img"), QStringLiteral("WindowsInstall.iso"), QStringLiteral("virtio-win.iso")})
        createInBundle(name);
    const QString bundle = m_bundle.bundleURL;

    // The firmware, disk, install disc with -boot d, and driver disc appear because those files
    // exist in the bundle. The TPM is on because no configuration file exists to turn it off.
    EXPECT_EQ(argumentsOf(engine(macProfile())),
              (QStringList{QStringLiteral("-machine"), QStringLiteral("virt,accel=hvf,highmem=on"),
                           QStringLiteral("-cpu"), QStringLiteral("host"),
                           QStringLiteral("-smp"), QStringLiteral("4"),
                           QStringLiteral("-m"), QStringLiteral("8192M"),
                           QStringLiteral("-bios"), bundle + QStringLiteral("/QEMU_EFI.fd"),
                           QStringLiteral("-device"), QStringLiteral("ramfb"),
                           QStringLiteral("-device"), QStringLiteral("qemu-xhci"),
                           QStringLiteral("-device"), QStringLiteral("usb-kbd"),
                           QStringLiteral("-device"), QStringLiteral("usb-tablet"),
                           QStringLiteral("-drive"), QStringLiteral("file=") + bundle + QStringLiteral("/Disk.img,if=virtio,format=raw,cache=writethrough"),
                           QStringLiteral("-cdrom"), bundle + QStringLiteral("/WindowsInstall.iso"),
                           QStringLiteral("-boot"), QStringLiteral("d"),
                           QStringLiteral("-drive"), QStringLiteral("file=") + bundle + QStringLiteral("/virtio-win.iso,media=cdrom,index=1"),
                           QStringLiteral("-device"), QStringLiteral("virtio-net-pci,netdev=net0"),
                           QStringLiteral("-netdev"), QStringLiteral("user,id=net0"),
                           QStringLiteral("-chardev"), QStringLiteral("socket,id=chrtpm,path=tpm.sock"),
                           QStringLiteral("-tpmdev"), QStringLiteral("emulator,id=tpm0,chardev=chrtpm"),
                           QStringLiteral("-device"), QStringLiteral("tpm-tis-device,tpmdev=tpm0"),
                           QStringLiteral("-audiodev"), QStringLiteral("coreaudio,id=audio0"),
                           QStringLiteral("-device"), QStringLiteral("intel-hda"),
                           QStringLiteral("-device"), QStringLiteral("hda-output,audiodev=audio0"),
                           QStringLiteral("-vnc"), QStringLiteral("unix:/Users/me/Library/Caches/zovozu/0B5C3F52-7A3E-4B8E-9D55-3C1A2F4E6D70/vnc.sock"),
                           QStringLiteral("-monitor"), QStringLiteral("unix:qemu-monitor.sock,server,nowait"),
                           QStringLiteral("-nographic")}));
}

// No bundle files exist here, so the -drive, -cdrom and -boot options drop out, and -bios takes
// the first Debian firmware place. The tcg accelerator brings the max CPU model in place of host.
TEST_F(QEMUEngineTest, ThisHostSubstitutesAcceleratorCPUAudioAndFirmware)
{
    hostFiles = {debianFirmware, debianFlashFirmware};
    EXPECT_EQ(argumentsOf(engine(linuxProfile())),
              (QStringList{QStringLiteral("-machine"), QStringLiteral("virt,accel=tcg,highmem=on"),
                           QStringLiteral("-cpu"), QStringLiteral("max"),
                           QStringLiteral("-smp"), QStringLiteral("4"),
                           QStringLiteral("-m"), QStringLiteral("8192M"),
                           QStringLiteral("-bios"), debianFirmware,
                           QStringLiteral("-device"), QStringLiteral("ramfb"),
                           QStringLiteral("-device"), QStringLiteral("qemu-xhci"),
                           QStringLiteral("-device"), QStringLiteral("usb-kbd"),
                           QStringLiteral("-device"), QStringLiteral("usb-tablet"),
                           QStringLiteral("-device"), QStringLiteral("virtio-net-pci,netdev=net0"),
                           QStringLiteral("-netdev"), QStringLiteral("user,id=net0"),
                           QStringLiteral("-chardev"), QStringLiteral("socket,id=chrtpm,path=tpm.sock"),
                           QStringLiteral("-tpmdev"), QStringLiteral("emulator,id=tpm0,chardev=chrtpm"),
                           QStringLiteral("-device"), QStringLiteral("tpm-tis-device,tpmdev=tpm0"),
                           QStringLiteral("-audiodev"), QStringLiteral("alsa,id=audio0"),
                           QStringLiteral("-device"), QStringLiteral("intel-hda"),
                           QStringLiteral("-device"), QStringLiteral("hda-output,audiodev=audio0"),
                           QStringLiteral("-vnc"), QStringLiteral("unix:/run/user/1000/zovozu/0B5C3F52-7A3E-4B8E-9D55-3C1A2F4E6D70/vnc.sock"),
                           QStringLiteral("-monitor"), QStringLiteral("unix:qemu-monitor.sock,server,nowait"),
                           QStringLiteral("-nographic")}));

    // Each row gives an accelerator and an audio driver, and the machine and CPU values they must
    // produce. kvm gives the host CPU and tcg gives max; the audio driver is passed through
    // unchanged into -audiodev.
    const struct {
        HostProfile::Accelerator accelerator;
        QString audio;
        QString machine;
        QString cpu;
    } hosts[] = {
        {HostProfile::Accelerator::kvm, QStringLiteral("pa"), QStringLiteral("virt,accel=kvm,highmem=on"), QStringLiteral("host")},
        {HostProfile::Accelerator::tcg, QStringLiteral("none"), QStringLiteral("virt,accel=tcg,highmem=on"), QStringLiteral("max")},
    };
    for (const auto &host : hosts) {
        const QStringList arguments = argumentsOf(engine(linuxProfile(host.accelerator, host.audio)));
        EXPECT_EQ(valuesOf(arguments, QStringLiteral("-machine")), QStringList{host.machine});
        EXPECT_EQ(valuesOf(arguments, QStringLiteral("-cpu")), QStringList{host.cpu});
        EXPECT_EQ(valuesOf(arguments, QStringLiteral("-audiodev")), QStringList{host.audio + QStringLiteral(",id=audio0")});
    }
}

TEST_F(QEMUEngineTest, AWindowsVMRunsTheMachineItRecordedWhateverTheHostsDefaults)
{
    hostFiles = {debianFirmware, debianFlashFirmware};
    // A recorded model replaces both the machine type and the CPU model. The accelerator still
    // comes from the host, giving virt-10.0,accel=tcg,highmem=on.
    m_bundle.metadata.machineModel = VMMachineModel{QStringLiteral("virt-10.0"), QStringLiteral("neoverse-n1")};
    const QStringList arguments = argumentsOf(engine(linuxProfile()));
    EXPECT_EQ(valuesOf(arguments, QStringLiteral("-machine")), QStringList{QStringLiteral("virt-10.0,accel=tcg,highmem=on")});
    EXPECT_EQ(valuesOf(arguments, QStringLiteral("-cpu")), QStringList{QStringLiteral("neoverse-n1")});
}

TEST_F(QEMUEngineTest, ThisHostsProfileAddsDebiansPlacesAndAdvice)
{
    const QEMUEngineProfile profile = linuxProfile();
    // Each extra place is searched after the ones both profiles share, as
    // FindsTheProgramInItsOrder shows.
    EXPECT_EQ(profile.extraProgramPlaces, QStringList{debianQEMU});
    EXPECT_EQ(profile.extraFirmwarePlaces, (QStringList{debianFirmware, debianFlashFirmware}));
    EXPECT_EQ(profile.tpmEmulatorPlaces, QStringList{QStringLiteral("/usr/bin/swtpm")});
    // One install line names all three packages, and the same line serves both the missing-QEMU
    // and the missing-swtpm advice.
    EXPECT_EQ(profile.qemuMissingAdvice,
              QStringLiteral("QEMU is not installed. Install it with: sudo apt install qemu-system-arm qemu-efi-aarch64 swtpm"));
    EXPECT_EQ(profile.tpmEmulatorMissingAdvice,
              QStringLiteral("The TPM emulator swtpm is not installed. Install it with: sudo apt install qemu-system-arm qemu-efi-aarch64 swtpm"));
    EXPECT_EQ(engine(profile).engineType(), VMEngineType::qemu);
}

TEST_F(QEMUEngineTest, FindsTheProgramInItsOrder)
{
    // Each row lists the places present and the program expected from the original profile and
    // from this host's profile. The original profile never searches the Debian place, so when only
    // that one exists it finds nothing.
    const struct {
        QStringList present;
        std::optional<QString> original;
        std::optional<QString> linux;
    } cases[] = {
        {{downloadedQEMUSuffix, optHomebrewQEMU, usrLocalQEMU, debianQEMU}, downloadedQEMUSuffix, downloadedQEMUSuffix},
        {{optHomebrewQEMU, usrLocalQEMU, debianQEMU}, optHomebrewQEMU, optHomebrewQEMU},
        {{usrLocalQEMU, debianQEMU}, usrLocalQEMU, usrLocalQEMU},
        {{debianQEMU}, std::nullopt, debianQEMU},
        {{}, std::nullopt, std::nullopt},
    };
    // Replaces the suffix marker in the table with the full path of the downloaded copy; any other
    // place stands as written.
    const auto resolved = [this](const QString &place) { return place == downloadedQEMUSuffix ? downloadedQEMU() : place; };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.present.join(QLatin1Char(' ')).toStdString());
        hostFiles.clear();
        for (const QString &place : testCase.present)
            hostFiles.insert(resolved(place));
        // A row passes when the first present place in search order is chosen: downloaded copy,
        // then /opt/homebrew, then /usr/local, and on this host finally /usr/bin.
        EXPECT_EQ(engine(macProfile()).locateQEMUBinary(), testCase.original ? std::optional(resolved(*testCase.original)) : std::nullopt);
        EXPECT_EQ(engine(linuxProfile()).locateQEMUBinary(), testCase.linux ? std::optional(resolved(*testCase.linux)) : std::nullopt);
    }
}

TEST_F(QEMUEngineTest, FindsTheFirmwareInItsOrderOrPassesNone)
{
    // A marker for the bundle's own QEMU_EFI.fd, resolved below to its path inside the bundle.
    const QString inBundleFirmware = QStringLiteral("bundle");
    const struct {
        QStringList present;
        std::optional<QString> original;
        std::optional<QString> linux;
    } cases[] = {
        {{inBundleFirmware, optHomebrewFirmware, usrLocalFirmware, debianFirmware}, inBundleFirmware, inBundleFirmware},
        {{optHomebrewFirmware, usrLocalFirmware, debianFirmware}, optHomebrewFirmware, optHomebrewFirmware},
        {{usrLocalFirmware, debianFirmware}, usrLocalFirmware, usrLocalFirmware},
        {{debianFirmware, debianFlashFirmware}, std::nullopt, debianFirmware},
        {{debianFlashFirmware}, std::nullopt, debianFlashFirmware},
        {{}, std::nullopt, std::nullopt},
    };
    const auto resolved = [&](const QString &place) { return place == inBundleFirmware ? inBundle(QStringLiteral("QEMU_EFI.fd")) : place; };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.present.join(QLatin1Char(' ')).toStdString());
        hostFiles.clear();
        for (const QString &place : testCase.present)
            hostFiles.insert(resolved(place));
        // The bundle's own firmware is opened for QEMU, so it is a real file.
        QFile::remove(inBundle(QStringLiteral("QEMU_EFI.fd")));
        if (testCase.present.contains(inBundleFirmware))
            createInBundle(QStringLiteral("QEMU_EFI.fd"));
        // Both profiles are checked against the same files. When no firmware is found, -bios is
        // left out entirely rather than passed with an empty value.
        for (const auto &[profile, expected] : {std::pair{macProfile(), testCase.original}, std::pair{linuxProfile(), testCase.linux}}) {
            const QEMUEngine tested = engine(profile);
            EXPECT_EQ(tested.locateFirmware(m_bundle), expected ? std::optional(resolved(*expected)) : std::nullopt);
            EXPECT_EQ(valuesOf(argumentsOf(tested), QStringLiteral("-bios")), expected ? QStringList{resolved(*expected)} : QStringList{});
        }
    }
}

TEST_F(QEMUEngineTest, NamesOnlyThePackagesWhoseProgramsItFindsNowhere)
{
    const QString debianTPM = QStringLiteral("/usr/bin/swtpm");
    const struct {
        QStringList present;
        QStringList missing;
    } cases[] = {
        {{debianQEMU, debianFirmware, debianTPM}, {}},
        {{usrLocalQEMU, debianFlashFirmware, debianTPM}, {}},
        {{debianQEMU, debianFirmware}, {QStringLiteral("swtpm")}},
        {{debianTPM}, {QStringLiteral("qemu-system-arm"), QStringLiteral("qemu-efi-aarch64")}},
        {{}, {QStringLiteral("qemu-system-arm"), QStringLiteral("qemu-efi-aarch64"), QStringLiteral("swtpm")}},
    };
    // A bundle's own firmware is no host package.
    createInBundle(QStringLiteral("QEMU_EFI.fd"));
    // hostFiles is replaced for each row. The bundle's own firmware exists throughout, yet
    // qemu-efi-aarch64 is still named whenever no host firmware place is listed.
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.present.join(QLatin1Char(' ')).toStdString());
        // Any QEMU place found satisfies qemu-system-arm, as /usr/local does in the second row,
        // and either Debian firmware file satisfies qemu-efi-aarch64.
        hostFiles = QSet<QString>(testCase.present.cbegin(), testCase.present.cend());
        // The names come in a fixed order: qemu-system-arm, then qemu-efi-aarch64, then swtpm.
        EXPECT_EQ(engine(linuxProfile()).missingHostPackages(), testCase.missing);
    }
}

TEST_F(QEMUEngineTest, TheTPMIsOnUnlessAReadableConfigurationTurnsItOff)
{
    const QString configuration = QStringLiteral("WindowsConfig.json");
    // Only a file that decodes into a whole configuration can turn the TPM off. A missing file,
    // invalid JSON, a file lacking required keys, or a folder in its place all leave the TPM on.
    const struct {
        const char *what;
        std::function<void()> prepare;
        bool tpm;
    } cases[] = {
        {"no configuration", [] {}, true},
        {"TPM off", [&] { writeWindowsConfiguration(false); }, false},
        {"TPM on", [&] { writeWindowsConfiguration(true); }, true},
        {"invalid JSON", [&] { createInBundle(configuration, "{ not json"); }, true},
        {"a required key missing", [&] { createInBundle(configuration, R"({"enableTPM": false})"); }, true},
        {"a folder in its place", [&] { QDir().mkpath(inBundle(configuration)); }, true},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Both removals are needed because the previous row may have left either a file or a
        // folder under the configuration's name.
        QFile::remove(inBundle(configuration));
        QDir(inBundle(configuration)).removeRecursively();
        testCase.prepare();
        const QStringList arguments = argumentsOf(engine(macProfile()));
        // With the TPM on, the chardev, tpmdev and device options appear together; with it off,
        // all three vanish together.
        EXPECT_EQ(valuesOf(arguments, QStringLiteral("-tpmdev")),
                  testCase.tpm ? QStringList{QStringLiteral("emulator,id=tpm0,chardev=chrtpm")} : QStringList{});
        EXPECT_EQ(arguments.contains(QStringLiteral("socket,id=chrtpm,path=tpm.sock")), testCase.tpm);
        EXPECT_EQ(arguments.contains(QStringLiteral("tpm-tis-device,tpmdev=tpm0")), testCase.tpm);
    }
}

TEST_F(QEMUEngineTest, MemoryAndAudioFollowTheMetadata)
{
    // 8590000000 bytes is about 8192.06 MiB and still gives 8192M, so a fraction of a mebibyte
    // does not round the size up.
    for (const auto &[bytes, megabytes] : {std::pair{quint64(8589934592), "8192M"}, std::pair{quint64(8590000000), "8192M"}}) {
        m_bundle.metadata.hardwareProfile.memorySizeBytes = bytes;
        EXPECT_EQ(valuesOf(argumentsOf(engine(macProfile())), QStringLiteral("-m")), QStringList{QString::fromLatin1(megabytes)});
    }

    // The guest can record only when the microphone is switched on.
    const struct {
        // As the rows show, with no media configuration audio is output only. The second flag
        // decides whether there is audio at all; with audio on, the first flag turns hda-output
        // into hda-duplex.
        std::optional<VMMediaConfiguration> media;
        bool audio;
        const char *codec;
    } cases[] = {
        {std::nullopt, true, "hda-output,audiodev=audio0"},
        {VMMediaConfiguration{false, true}, true, "hda-output,audiodev=audio0"},
        {VMMediaConfiguration{true, true}, true, "hda-duplex,audiodev=audio0"},
        {VMMediaConfiguration{true, false}, false, nullptr},
        {VMMediaConfiguration{false, false}, false, nullptr},
    };
    for (const auto &testCase : cases) {
        m_bundle.metadata.mediaConfiguration = testCase.media;
        const QStringList arguments = argumentsOf(engine(macProfile()));
        EXPECT_EQ(valuesOf(arguments, QStringLiteral("-audiodev")), testCase.audio ? QStringList{QStringLiteral("coreaudio,id=audio0")} : QStringList{});
        EXPECT_EQ(arguments.contains(QStringLiteral("intel-hda")), testCase.audio);
        // filter keeps every argument containing hda-, so either exactly one codec device appears
        // or none does.
        const QStringList codecs = arguments.filter(QStringLiteral("hda-"));
        EXPECT_EQ(codecs, testCase.codec ? QStringList{QString::fromLatin1(testCase.codec)} : QStringList{});
    }
}

TEST_F(QEMUEngineTest, CommasInPathsAreDoubledWhereQEMUSplitsOnThem)
{
    // The bundle's path holds a comma, and the runtime folder set below holds one too.
    m_bundle.bundleURL = m_home.path() + QStringLiteral("/Work, Play.vm");
    ASSERT_TRUE(QDir().mkpath(m_bundle.bundleURL));
    for (const QString &name : {QStringLiteral("QEMU_EFI.fd"), QStringLiteral("Disk.img"), QStringLiteral("WindowsInstall.iso"), QStringLiteral("virtio-win.iso")})
        createInBundle(name);
    QEMUEngineProfile profile = linuxProfile();
    profile.runtimeDirectory = QStringLiteral("/run/a,b");

    const QStringList arguments = argumentsOf(engine(profile));
    // The bundle's files reach QEMU as inherited descriptors, whose names hold no comma; read back, they are the bundle's.
    EXPECT_EQ(valuesOf(arguments, QStringLiteral("-drive")),
              (QStringList{QStringLiteral("file=") + m_bundle.bundleURL + QStringLiteral("/Disk.img,if=virtio,format=raw,cache=writethrough"),
                           QStringLiteral("file=") + m_bundle.bundleURL + QStringLiteral("/virtio-win.iso,media=cdrom,index=1")}));
    // /run/a,b reaches QEMU as /run/a,,b, because QEMU reads a doubled comma inside an option
    // value as one literal comma, not as a separator.
    EXPECT_EQ(valuesOf(arguments, QStringLiteral("-vnc")),
              QStringList{QStringLiteral("unix:/run/a,,b/0B5C3F52-7A3E-4B8E-9D55-3C1A2F4E6D70/vnc.sock")});
    // Plain file names and the sockets relative to the bundle need no doubling.
    EXPECT_EQ(valuesOf(arguments, QStringLiteral("-bios")), QStringList{inBundle(QStringLiteral("QEMU_EFI.fd"))});
    EXPECT_EQ(valuesOf(arguments, QStringLiteral("-cdrom")), QStringList{inBundle(QStringLiteral("WindowsInstall.iso"))});
    EXPECT_EQ(valuesOf(arguments, QStringLiteral("-chardev")), QStringList{QStringLiteral("socket,id=chrtpm,path=tpm.sock")});
    EXPECT_EQ(valuesOf(arguments, QStringLiteral("-monitor")), QStringList{QStringLiteral("unix:qemu-monitor.sock,server,nowait")});
}

TEST_F(QEMUEngineTest, MakesAStoppedExecutorOrSaysWhatToInstall)
{
    for (const QEMUEngineProfile &profile : {macProfile(), linuxProfile()}) {
        SCOPED_TRACE(profile.audioDriver.toStdString());
        hostFiles.clear();
        // Each profile's own advice becomes the error's detail, so the message tells how to
        // install QEMU on that host.
        const VirtualMachineError withoutQEMU = thrownVirtualMachineError([&] { engine(profile).makeExecutor(m_bundle); });
        EXPECT_EQ(withoutQEMU.errorCase(), VirtualMachineError::Case::runtimeError);
        EXPECT_EQ(withoutQEMU.detail(), profile.qemuMissingAdvice);

        // /usr/local is searched by both profiles, so QEMU is found either way and the next check
        // to fail is the one for swtpm.
        hostFiles = {usrLocalQEMU};
        const VirtualMachineError withoutSwtpm = thrownVirtualMachineError([&] { engine(profile).makeExecutor(m_bundle); });
        EXPECT_EQ(withoutSwtpm.errorCase(), VirtualMachineError::Case::runtimeError);
        EXPECT_EQ(withoutSwtpm.detail(), profile.tpmEmulatorMissingAdvice);

        // The profile's first swtpm place is the program the executor is handed.
        hostFiles.insert(profile.tpmEmulatorPlaces.first());
        const QEMUEngine tested = engine(profile);
        const std::unique_ptr<QEMUExecutor> executor = tested.makeExecutor(m_bundle);
        EXPECT_EQ(executor->runtimeState(), VMRuntimeState::stopped);
        EXPECT_EQ(executor->qemuPath(), usrLocalQEMU);
        // The executor carries the command line the engine builds; once its descriptors are
        // resolved, it equals a freshly built one.
        EXPECT_EQ(resolved(executor->arguments()), argumentsOf(tested));
        EXPECT_EQ(executor->bundle(), m_bundle);
        EXPECT_EQ(executor->companions().tpmEmulatorProgram, profile.tpmEmulatorPlaces.first());
        EXPECT_EQ(executor->companions().runtimeFolder, tested.runtimeFolder(m_bundle));
        EXPECT_FALSE(executor->processIdentifier());
        // A new executor has no process, no callbacks set and the stopped state; it runs nothing
        // until started.
        EXPECT_FALSE(executor->onStateChanged || executor->onStopped || executor->onError);
    }

    // A machine without a TPM needs no swtpm.
    writeWindowsConfiguration(false);
    hostFiles = {usrLocalQEMU};
    // With the TPM turned off by the configuration, only QEMU needs to be found, and the executor
    // is given no TPM program.
    EXPECT_EQ(engine(linuxProfile()).makeExecutor(m_bundle)->companions().tpmEmulatorProgram, std::nullopt);

    // A display socket QEMU could not bind is refused before anything starts.
    QEMUEngineProfile deep = linuxProfile();
    // The display socket's path comes to 131 characters: 85 for this folder, 37 for the slash and
    // the bundle id, and 9 for /vnc.sock. That is beyond the 108 bytes a Unix socket path can hold
    // on Linux.
    deep.runtimeDirectory = QStringLiteral("/run/") + QString(80, QLatin1Char('d'));
    EXPECT_THROW(engine(deep).makeExecutor(m_bundle), VirtualMachineError);
}

TEST_F(QEMUEngineTest, QEMUIsHandedOnlyTheBundlesOwnFilesAndALinkInPlaceOfOneIsRefused)
{
    const QStringList items{QStringLiteral("Disk.img"), QStringLiteral("WindowsInstall.iso"), QStringLiteral("virtio-win.iso"), QStringLiteral("QEMU_EFI.fd")};
    hostFiles = {usrLocalQEMU, QStringLiteral("/opt/homebrew/bin/swtpm")};
    // Each bundle file in turn is replaced by a link, first to a file and then to a folder in the
    // user's documents, while the others stay real. Both kinds of link must be refused.
    for (const QString &linked : items) {
        for (const bool toFolder : {false, true}) {
            SCOPED_TRACE((linked + (toFolder ? QStringLiteral(" -> folder") : QStringLiteral(" -> file"))).toStdString());
            const UserFolder user(m_home.path() + QStringLiteral("/Documents"));
            for (const QString &name : items) {
                QFile::remove(inBundle(name));
                if (name == linked)
                    TestFiles::makeLink(toFolder ? user.path() : user.file(), inBundle(name));
                else
                    createInBundle(name, "the bundle's own");
            }

            const VirtualMachineError error = thrownVirtualMachineError([&] { engine(macProfile()).makeExecutor(m_bundle); });
            EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::invalidBundle);
            // The detail begins with the name of the linked item and of the bundle folder, which
            // tells the user which file to fix.
            EXPECT_TRUE(error.detail().startsWith(QStringLiteral("\u201c%1\u201d in the bundle \u201cWin11.vm\u201d is a symbolic link.").arg(linked)))
                << error.detail().toStdString();
            // The user's files must be unchanged after the refusal, which shows nothing was
            // written through the link.
            user.expectUntouched();
            QDir(user.path()).removeRecursively();
        }
    }

    // Without a link, every file QEMU is named leads into the bundle, opened as it is in the bundle.
    QFile::remove(inBundle(items.constLast()));
    createInBundle(items.constLast(), "the bundle's own");
    const std::unique_ptr<QEMUExecutor> executor = engine(macProfile()).makeExecutor(m_bundle);
    const QStringList arguments = executor->arguments();
    // No argument contains the bundle's path, so every bundle file reaches QEMU as an inherited
    // descriptor; resolving those names gives back the bundle's paths.
    EXPECT_FALSE(arguments.join(QLatin1Char(' ')).contains(m_bundle.bundleURL)) << "QEMU resolves no name inside the bundle";
    EXPECT_EQ(valuesOf(resolved(arguments), QStringLiteral("-bios")), QStringList{inBundle(QStringLiteral("QEMU_EFI.fd"))});
    EXPECT_EQ(valuesOf(resolved(arguments), QStringLiteral("-cdrom")), QStringList{inBundle(QStringLiteral("WindowsInstall.iso"))});
    // One inherited file for each of the four bundle items above.
    EXPECT_EQ(executor->companions().inheritedFiles.size(), std::size_t(4));
}

TEST_F(QEMUEngineTest, AStartLooksForItsProgramsAndOpensTheBundlesFilesOffTheGUIThread)
{
    createInBundle(QStringLiteral("Disk.img"));
    writeWindowsConfiguration(false);
    // Said to exist, yet there is nothing to run: the start fails once the launch is prepared.
    hostFiles = {downloadedQEMU()};
    const QEMUEngine tested = engine(linuxProfile());
    QEMUExecutorRegistry registry;
    // The machines object starts bundles through this engine and registry.
    RegisteredQEMUMachines machines(registry, tested);

    // The start runs from inside the event loop. Its failure must be a runtime error, and the
    // bundle must not be left marked as running.
    const TaskOutcome<void> outcome = outcomeFromEventLoop([&] { return machines.start(m_bundle); });
    EXPECT_EQ(thrownVirtualMachineError(outcome.failure).errorCase(), VirtualMachineError::Case::runtimeError);
    EXPECT_FALSE(machines.isRunning(m_bundle.id()));
}

} // namespace
