// SPDX-License-Identifier: MIT
#include "RecordingFakes.h"
#include "TestBundle.h"
#include "VMConfigurationBuilder.h"

#include "FileBookmarkService.h"
#include "GuiThreadDiskAllowance.h"
#include "HostNetworkService.h"
#include "PlatformError.h"
#include "QtPrinters.h"
#include "SecurityScopedAccess.h"
#include "TemporaryHome.h"
#include "VMSharedFolderService.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"
#include "VirtualizationError.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Sizes are written as multiples of 2^20 bytes, so 8192 * mebibyte is the 8 GiB the profile gives
// and the runtime build must report.
constexpr quint64 mebibyte = quint64(1) << 20;

/// A complete macOS bundle; validation is replaced by one that keeps the configuration, so its devices can be read.
class VMConfigurationBuilderTest : public ::testing::Test
{
protected:
    // Creates the bundle folder and a net folder under the temporary home. It then writes the four
    // files the builder reads: model, identifier, auxiliary storage and disk. The file-order test
    // calls it again for each case, so every case starts from a complete bundle.
    void SetUp() override
    {
        // An ASSERT in a void function returns from SetUp on failure. The writes below then never
        // target a folder that does not exist.
        ASSERT_TRUE(QDir().mkpath(m_bundle.bundleURL));
        // This folder stands in for the host's network interface directory that m_network reads.
        // addBridge places interfaces beneath it.
        ASSERT_TRUE(QDir().mkpath(m_home.path() + QStringLiteral("/net")));
        // The model and identifier files hold the data representations of m_model and
        // m_identifier. This lets the runtime test compare the platform configuration directly
        // against those members.
        write(VMBundle::Layout::hardwareModelFileName, m_model.dataRepresentation());
        write(VMBundle::Layout::machineIdentifierFileName, m_identifier.dataRepresentation());
        write(VMBundle::Layout::auxiliaryStorageFileName, QByteArrayLiteral("variables"));
        write(VMBundle::Layout::diskImageFileName, QByteArrayLiteral("disk"));
    }

    // Replaces the named file inside the bundle with the given content. The file-order test uses
    // it to overwrite an identity file with data the builder must reject.
    void write(QStringView name, const QByteArray &content) const
    {
        QFile file(at(name));
        // Fails the current test if the path cannot be opened for writing, for example when a
        // directory stands there.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Joins the bundle path and the file name with a plain slash, giving the exact strings the
    // builder's configuration is compared against.
    QString at(QStringView name) const { return m_bundle.bundleURL + QLatin1Char('/') + name.toString(); }
    // Creates net/<name>/bridge under the home, which the sysfs-style interface list reads as a
    // bridge. The mkpath result is not checked.
    void addBridge(const QString &name) const { QDir().mkpath(m_home.path() + QStringLiteral("/net/") + name + QStringLiteral("/bridge")); }

    /// The bundle shares one user folder and has its Automation and (enabled) Bootstrap folders.
    void shareFolders()
    {
        // The shared user folder lies outside the bundle, under the home. The Automation and
        // Bootstrap folders are created inside the bundle, so all three can be shared at run time.
        const QString projects = m_home.path() + QStringLiteral("/Projects");
        QDir().mkpath(projects);
        QDir().mkpath(at(VMBundle::Layout::automationDirectoryName));
        QDir().mkpath(at(VMBundle::Layout::bootstrapDirectoryName));
        // A fresh UUID, the display name Projects and a file URL to the folder. The remaining flag
        // is false and the optional field is empty.
        m_bundle.sharedFolders << VMSharedFolder{QUuid::createUuid(), QStringLiteral("Projects"), QUrl::fromLocalFile(projects), false, std::nullopt};
        // Enabling first-boot configuration is what puts the Bootstrap folder into the run-time
        // share list alongside Projects.
        m_bundle.firstBootConfig = VMFirstBootConfig{};
        m_bundle.firstBootConfig->enabled = true;
    }

    // Declared first, so it is constructed before and destroyed after every other member. It lets
    // the builder's blocking file reads run on the test thread for the whole fixture.
    const GuiThreadDiskAllowance m_worker{"the test builds configurations through the builder's blocking calls, as the start's worker does"};
    TemporaryHome m_home;
    // Members are built in declaration order, so m_home already has its path here. The runtime
    // test expects 4 CPUs, 8192 MiB of memory and a 1920 by 1200 display with 80 as its third
    // value from this profile.
    VMBundle m_bundle = TestBundle(m_home.path() + QStringLiteral("/Sonoma.vm"))
                            .guest(VMGuestOSType::macOS)
                            .hardware({4, 8192 * mebibyte, 64ull << 30, 1920, 1200, 80});
    // A model made from arbitrary bytes; only equality with what the builder reads back from the
    // bundle matters.
    const MacHardwareModel m_model{QByteArrayLiteral("model descriptor")};
    // Each fixture instance gets its own generated identifier, written to the bundle in SetUp.
    const MacMachineIdentifier m_identifier = MacMachineIdentifier::generate();
    FileBookmarkService m_bookmarks;
    RecordingAccess m_access;
    // Holds on to m_bookmarks and m_access, which are declared above it and so outlive it.
    const VMSharedFolderService m_sharedFolders{m_bookmarks, m_access};
    // Reads interfaces from the temporary net folder rather than the host's. Which bridges exist
    // therefore depends only on addBridge.
    const HostNetworkService m_network{SysfsNetworkInterfaces(m_home.path() + QStringLiteral("/net"))};
    // Every configuration handed to validation is appended here. Tests expect exactly one entry
    // after a successful build and none when the build stops earlier.
    QList<VirtualMachineConfiguration> m_validated;
    // The fourth argument replaces validation with a recorder. The host-refusal test builds its
    // own three-argument builder and so meets the real check.
    const VMConfigurationBuilder m_builder{m_sharedFolders, m_network, m_access,
                                           [this](const VirtualMachineConfiguration &configuration) { m_validated << configuration; }};
};

// Checks every device list of a run-time macOS build in its expected order. It also checks that
// validation saw the very configuration returned, and that share access was started but not
// stopped after success.
TEST_F(VMConfigurationBuilderTest, RunTimeConfigurationHasEveryDeviceInOrder)
{
    shareFolders();
    const VMBuiltConfiguration built = m_builder.buildMacRuntimeConfiguration(m_bundle);
    // Validation ran exactly once, and on a configuration equal to the one the builder returned.
    ASSERT_EQ(m_validated.size(), 1);
    EXPECT_EQ(m_validated.first(), built.configuration);
    const VirtualMachineConfiguration &configuration = built.configuration;

    // The platform pairs the model and identifier SetUp wrote with the auxiliary storage file
    // inside this bundle.
    EXPECT_EQ(configuration.platform,
              PlatformConfiguration(MacPlatformConfiguration{m_model, m_identifier, MacAuxiliaryStorage(at(VMBundle::Layout::auxiliaryStorageFileName))}));
    EXPECT_EQ(configuration.bootLoader, BootLoader(MacOSBootLoader{}));
    EXPECT_EQ(configuration.cpuCount, 4);
    EXPECT_EQ(configuration.memorySize, 8192 * mebibyte);
    // A single virtio block device on the bundle's disk image, with its second field false,
    // automatic caching and full synchronization.
    EXPECT_EQ(configuration.storageDevices,
              (QList<StorageDeviceConfiguration>{{StorageDeviceConfiguration::Kind::virtioBlock,
                                                  {at(VMBundle::Layout::diskImageFileName), false, DiskImageStorageDeviceAttachment::CachingMode::automatic,
                                                   DiskImageStorageDeviceAttachment::SynchronizationMode::full}}}));
    EXPECT_EQ(configuration.graphicsDevices,
              (QList<GraphicsDeviceConfiguration>{{GraphicsDeviceConfiguration::Kind::mac, {GraphicsDisplayConfiguration{1920, 1200, 80}}}}));
    EXPECT_EQ(configuration.audioDevices, (QList<SoundDeviceConfiguration>{{{SoundStreamConfiguration{SoundStreamConfiguration::Direction::output}}}}));
    // QList equality is ordered, so the Mac keyboard and trackpad must come before their USB
    // counterparts.
    EXPECT_EQ(configuration.keyboards, (QList<KeyboardConfiguration>{{KeyboardConfiguration::Kind::mac}, {KeyboardConfiguration::Kind::usb}}));
    EXPECT_EQ(configuration.pointingDevices, (QList<PointingDeviceConfiguration>{{PointingDeviceConfiguration::Kind::macTrackpad},
                                                                                 {PointingDeviceConfiguration::Kind::usbScreenCoordinate}}));
    // The bundle has no network configuration, so the single network device is NAT with its
    // optional field empty.
    EXPECT_EQ(configuration.networkDevices, (QList<NetworkDeviceConfiguration>{{NATNetworkDeviceAttachment{}, std::nullopt}}));
    EXPECT_TRUE(configuration.entropyDevices.isEmpty());
    EXPECT_TRUE(configuration.serialPorts.isEmpty());

    ASSERT_EQ(configuration.directorySharingDevices.size(), 1);
    // Every share goes through one virtio file-system device with the macOS automount tag. Its
    // names are ordered Projects, Bootstrap, then the automation folder.
    EXPECT_EQ(configuration.directorySharingDevices.first().tag, VirtioFileSystemDeviceConfiguration::macOSGuestAutomountTag.toString());
    EXPECT_EQ(std::get<MultipleDirectoryShare>(configuration.directorySharingDevices.first().share).names(),
              (QStringList{QStringLiteral("Projects"), QStringLiteral("Bootstrap"), QStringLiteral("KestrumAutomation")}));
    // The result lists exactly the URLs on which access was started, so the caller can stop them
    // once the machine ends.
    EXPECT_EQ(built.accessedSecurityScopedURLs, m_access.started);
    EXPECT_FALSE(built.accessedSecurityScopedURLs.isEmpty());
    EXPECT_TRUE(m_access.stopped.isEmpty());
}

// An install-time build with requirements {model, 1, 0} shares nothing and starts no access, even
// though folders are set up. It still has two keyboards.
TEST_F(VMConfigurationBuilderTest, InstallTimeConfigurationNeverShares)
{
    shareFolders();
    const VMBuiltConfiguration built = m_builder.buildMacConfiguration(m_bundle, {m_model, 1, 0});
    EXPECT_TRUE(built.configuration.directorySharingDevices.isEmpty());
    EXPECT_TRUE(built.accessedSecurityScopedURLs.isEmpty());
    EXPECT_TRUE(m_access.started.isEmpty());
    EXPECT_EQ(built.configuration.keyboards.size(), 2);
}

// Each of CPU count and memory is the largest of the platform floor (1 CPU, 128 MiB), the profile
// and, when given, the restore image. For example, a 2 CPU, 2048 MiB profile against an image
// needing 4 CPUs and 8192 MiB gives 4 and 8192 MiB.
TEST_F(VMConfigurationBuilderTest, CPUAndMemoryAreTheLargestOfFloorsAndProfile)
{
    struct Case {
        const char *name;
        qint64 profileCPUs;
        quint64 profileMemory;
        std::optional<MacOSRestoreImage::ConfigurationRequirements> requirements;
        qint64 cpuCount;
        quint64 memorySize;
    };
    const MacHardwareModel model = m_model;
    // In the last case the image asks for 0 CPUs and 1 byte and the profile for nothing, so both
    // floors, 1 CPU and 128 MiB, win.
    const Case cases[] = {
        {"profile below the platform minimum", 0, 0, std::nullopt, 1, 128 * mebibyte},
        {"profile above the platform minimum", 6, 4096 * mebibyte, std::nullopt, 6, 4096 * mebibyte},
        {"image needs more than the profile", 2, 2048 * mebibyte, MacOSRestoreImage::ConfigurationRequirements{model, 4, 8192 * mebibyte}, 4,
         8192 * mebibyte},
        {"profile beats the image", 8, 16384 * mebibyte, MacOSRestoreImage::ConfigurationRequirements{model, 4, 8192 * mebibyte}, 8,
         16384 * mebibyte},
        {"image below the platform minimum", 0, 0, MacOSRestoreImage::ConfigurationRequirements{model, 0, 1}, 1, 128 * mebibyte},
    };
    for (const Case &test : cases) {
        // The profile is changed in place on each pass; every case sets both fields, so no earlier
        // case leaks into the next.
        m_bundle.metadata.hardwareProfile.cpuCount = test.profileCPUs;
        m_bundle.metadata.hardwareProfile.memorySizeBytes = test.profileMemory;
        // Cases with requirements go through the install-time builder and the rest through the
        // run-time one, so the floors are checked on both paths.
        const VMBuiltConfiguration built =
            test.requirements ? m_builder.buildMacConfiguration(m_bundle, *test.requirements) : m_builder.buildMacRuntimeConfiguration(m_bundle);
        // Streaming the case name labels which row failed.
        EXPECT_EQ(built.configuration.cpuCount, test.cpuCount) << test.name;
        EXPECT_EQ(built.configuration.memorySize, test.memorySize) << test.name;
    }
}

// Without a media configuration the device has one output stream. When input is enabled it comes
// before output, and with both off there is no sound device at all.
TEST_F(VMConfigurationBuilderTest, AudioPutsTheInputStreamFirst)
{
    using Direction = SoundStreamConfiguration::Direction;
    struct Case {
        std::optional<VMMediaConfiguration> media;
        QList<Direction> streams;
    };
    const Case cases[] = {
        {std::nullopt, {Direction::output}},
        {VMMediaConfiguration{true, true}, {Direction::input, Direction::output}},
        {VMMediaConfiguration{true, false}, {Direction::input}},
        {VMMediaConfiguration{false, true}, {Direction::output}},
        {VMMediaConfiguration{false, false}, {}},
    };
    for (const Case &test : cases) {
        m_bundle.metadata.mediaConfiguration = test.media;
        const QList<SoundDeviceConfiguration> devices = m_builder.makeAudioDevice(m_bundle);
        // An empty expected stream list means the builder must return no device, not a device with
        // no streams.
        if (test.streams.isEmpty()) {
            EXPECT_TRUE(devices.isEmpty());
            continue;
        }
        // Only one device is ever expected, and its stream directions are compared in order.
        ASSERT_EQ(devices.size(), 1);
        QList<Direction> streams;
        for (const SoundStreamConfiguration &stream : devices.first().streams)
            streams << stream.direction;
        EXPECT_EQ(streams, test.streams);
    }
}

// NAT ignores any stored interface. Bridged mode needs an interface chosen and present in the host
// list, found by exact identifier.
TEST_F(VMConfigurationBuilderTest, NetworkIsNATOrTheChosenBridge)
{
    using Mode = VMNetworkConfiguration::Mode;
    // Only br0 exists as a bridge in the fake interface folder.
    addBridge(QStringLiteral("br0"));
    // NAT mode with br0 stored still yields a plain NAT attachment.
    m_bundle.metadata.networkConfiguration = VMNetworkConfiguration{Mode::nat, QStringLiteral("br0"), std::nullopt};
    EXPECT_EQ(m_builder.makeNetworkDevice(m_bundle), (NetworkDeviceConfiguration{NATNetworkDeviceAttachment{}, std::nullopt}));

    // The attachment carries the identifier br0; the stored display name does not appear in it.
    m_bundle.metadata.networkConfiguration = VMNetworkConfiguration{Mode::bridged, QStringLiteral("br0"), QStringLiteral("Office")};
    EXPECT_EQ(m_builder.makeNetworkDevice(m_bundle), (NetworkDeviceConfiguration{BridgedNetworkDeviceAttachment{QStringLiteral("br0")}, std::nullopt}));

    m_bundle.metadata.networkConfiguration = VMNetworkConfiguration{Mode::bridged, std::nullopt, std::nullopt};
    // Bridged mode with no identifier fails in makeNetworkDevice itself, with
    // configurationValidationFailed and the text below.
    VirtualMachineError error = thrownVirtualMachineError([&] { m_builder.makeNetworkDevice(m_bundle); });
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::configurationValidationFailed);
    EXPECT_EQ(error.detail(), QStringLiteral("No bridged network interface was selected for this VM."));

    // The lookup is by exact identifier; the stored display name plays no part.
    m_bundle.metadata.networkConfiguration = VMNetworkConfiguration{Mode::bridged, QStringLiteral("BR0"), QStringLiteral("br0")};
    // The full build fails on BR0 before reaching validation, so the recorder stays empty.
    error = thrownVirtualMachineError([&] { m_builder.buildMacRuntimeConfiguration(m_bundle); });
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::configurationValidationFailed);
    EXPECT_EQ(error.detail(), QStringLiteral("The bridged network interface BR0 is no longer available on this computer."));
    EXPECT_TRUE(m_validated.isEmpty());
}

// Files are checked in the order hardware model, machine identifier, auxiliary storage, disk
// image. A missing file yields missingBundleFile with its name as detail; unreadable data yields
// invalidBundle. The last case shows the corrupt identifier is reported ahead of the missing disk.
TEST_F(VMConfigurationBuilderTest, BundleFilesAreCheckedInOrder)
{
    struct Case {
        const char *name;
        std::function<void()> damage;
        VirtualMachineError::Case errorCase;
        QString detail;
    };
    using Layout = VMBundle::Layout;
    // Both helpers return actions rather than acting at once, so each case damages the bundle only
    // after SetUp has restored it.
    const auto remove = [this](QStringView name) { return [this, name] { QFile::remove(at(name)); }; };
    // Writing "{}" keeps the file present but gives the builder data it rejects as invalid.
    const auto corrupt = [this](QStringView name) { return [this, name] { write(name, "{}"); }; };
    const Case cases[] = {
        {"no hardware model", remove(Layout::hardwareModelFileName), VirtualMachineError::Case::missingBundleFile, QStringLiteral("HardwareModel.bin")},
        {"bad hardware model", corrupt(Layout::hardwareModelFileName), VirtualMachineError::Case::invalidBundle,
         QStringLiteral("Hardware model data is invalid.")},
        {"no identifier", remove(Layout::machineIdentifierFileName), VirtualMachineError::Case::missingBundleFile,
         QStringLiteral("MachineIdentifier.bin")},
        {"bad identifier", corrupt(Layout::machineIdentifierFileName), VirtualMachineError::Case::invalidBundle,
         QStringLiteral("Machine identifier data is invalid.")},
        {"no auxiliary storage", remove(Layout::auxiliaryStorageFileName), VirtualMachineError::Case::missingBundleFile,
         QStringLiteral("AuxiliaryStorage")},
        {"no disk", remove(Layout::diskImageFileName), VirtualMachineError::Case::missingBundleFile, QStringLiteral("Disk.img")},
        {"no disk and a bad identifier",
         [&] {
             remove(Layout::diskImageFileName)();
             corrupt(Layout::machineIdentifierFileName)();
         },
         VirtualMachineError::Case::invalidBundle, QStringLiteral("Machine identifier data is invalid.")},
    };
    for (const Case &test : cases) {
        // SetUp rewrites all four files and QFile's write-only mode truncates them, so only the
        // current case's damage is in effect.
        SetUp();
        test.damage();
        const VirtualMachineError error = thrownVirtualMachineError([&] { m_builder.buildMacRuntimeConfiguration(m_bundle); });
        EXPECT_EQ(error.errorCase(), test.errorCase) << test.name;
        EXPECT_EQ(error.detail(), test.detail) << test.name;
    }
    // No damaged bundle ever got as far as validation.
    EXPECT_TRUE(m_validated.isEmpty());

    // A file that exists but cannot be read is the host's error, unchanged.
    SetUp();
    // A directory in place of the model file makes it present but unreadable. The host's
    // PlatformError then passes through instead of a VirtualMachineError.
    QFile::remove(at(Layout::hardwareModelFileName));
    QDir().mkpath(at(Layout::hardwareModelFileName));
    EXPECT_THROW(m_builder.buildMacRuntimeConfiguration(m_bundle), PlatformError);
}

// With real validation, macOS is refused on this host. The share access started while building
// must then be stopped for exactly the same URLs.
TEST_F(VMConfigurationBuilderTest, ThisHostRefusesMacOSAtValidationAndStopsTheSharesAccess)
{
    shareFolders();
    // No validator argument, so this builder uses the host's own validation rather than the
    // recorder.
    const VMConfigurationBuilder builder(m_sharedFolders, m_network, m_access);
    const VirtualMachineError error = thrownVirtualMachineError([&] { builder.buildMacRuntimeConfiguration(m_bundle); });
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::configurationValidationFailed);
    EXPECT_EQ(error.detail(), QStringLiteral("macOS cannot run on this host: QEMU cannot boot a macOS guest."));
    EXPECT_FALSE(m_access.started.isEmpty());
    // Equality of the two lists means every started URL was stopped, and nothing else.
    EXPECT_EQ(m_access.stopped, m_access.started);

    // The identity files are still checked first, with their own texts.
    QFile::remove(at(VMBundle::Layout::hardwareModelFileName));
    // With the model file gone, the install-time build fails on that file before validation, with
    // its name as the detail.
    EXPECT_EQ(thrownVirtualMachineError([&] { builder.buildMacConfiguration(m_bundle, {m_model, 1, 0}); }).detail(),
              QStringLiteral("HardwareModel.bin"));
}

} // namespace
