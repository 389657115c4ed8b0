// SPDX-License-Identifier: MIT
#include "TestFiles.h"
#include "RecordingFakes.h"
#include "TestBundle.h"
#include "VMLinuxService.h"

#include "DownloadedFileSource.h"
#include "FileBookmarkService.h"
#include "GuiThreadDiskAllowance.h"
#include "LinuxISODownload.h"
#include "HostNetworkService.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "QtPrinters.h"
#include "SecurityScopedAccess.h"
#include "TemporaryHome.h"
#include "UserFolder.h"
#include "VMLinuxBootConfiguration.h"
#include "VMSharedFolderService.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"
#include "WrittenLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

namespace {

using TestFiles::read;
using TestFiles::write;

// 2^20 = 1048576 bytes, so 1024 * mebibyte is 1 GiB of memory.
constexpr quint64 mebibyte = quint64(1) << 20;

/// A Linux bundle with a disk and an installer ISO, and a small stand-in for the firmware's variable-store template.
class VMLinuxServiceTest : public ::testing::Test
{
protected:
    // The network folder holds the interfaces HostNetworkService reads. The 4096-byte template is
    // what a new variable store is copied from, and the disk and ISO only need to exist.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(m_bundle.bundleURL));
        ASSERT_TRUE(QDir().mkpath(m_home.path() + QStringLiteral("/net")));
        write(m_template, QByteArray(4096, 'V'));
        write(at(VMBundle::Layout::diskImageFileName), QByteArrayLiteral("disk"));
        write(at(VMBundle::Layout::linuxInstallImageFileName), QByteArrayLiteral("iso"));
    }

    // This joins a bundle-relative name to the bundle folder, for example
    // "Logs/duvuzodovevav.log".
    QString at(QStringView name) const { return m_bundle.bundleURL + QLatin1Char('/') + name.toString(); }
    QString bundleLog() const { return WrittenLog::read(at(u"Logs/duvuzodovevav.log")); }

    const GuiThreadDiskAllowance m_worker{"the test calls the service's blocking calls, as the start's and the creation's workers do"};
    TemporaryHome m_home;
    // The profile asks for 2 CPUs, 1 GiB of memory, a 64 GiB disk and a 1920x1080 display; the
    // later tests check these values against the built configuration.
    VMBundle m_bundle = TestBundle(m_home.path() + QStringLiteral("/Ubuntu.vm"))
                            .guest(VMGuestOSType::linux)
                            .hardware({2, 1024 * mebibyte, 64ull << 30, 1920, 1080, 80});
    const QString m_template = m_home.path() + QStringLiteral("/AAVMF_VARS.fd");
    const LoggingService m_logging{};
    FileBookmarkService m_bookmarks;
    RecordingAccess m_access;
    const VMSharedFolderService m_sharedFolders{m_bookmarks, m_access};
    const HostNetworkService m_network{SysfsNetworkInterfaces(m_home.path() + QStringLiteral("/net"))};
    // The first firmware template path does not exist, so the service must go on to the second
    // one. The variable-store test shows that the store is then copied from it.
    const VMLinuxService m_linux{m_logging, m_sharedFolders, m_network, m_access, {m_home.path() + QStringLiteral("/missing.fd"), m_template}};
};

TEST_F(VMLinuxServiceTest, ConfigurationHasEveryDeviceInOrder)
{
    // The Automation folder must exist for the configuration to carry the one shared directory
    // checked below.
    QDir().mkpath(at(VMBundle::Layout::automationDirectoryName));
    const VMBuiltConfiguration built = m_linux.makeConfiguration(m_bundle, true);
    const VirtualMachineConfiguration &configuration = built.configuration;

    EXPECT_EQ(configuration.platform, PlatformConfiguration(GenericPlatformConfiguration{}));
    EXPECT_EQ(configuration.bootLoader, BootLoader(EFIBootLoader{EFIVariableStore(at(VMBundle::Layout::efiVariableStoreFileName))}));
    EXPECT_EQ(configuration.cpuCount, 2);
    EXPECT_EQ(configuration.memorySize, 1024 * mebibyte);
    // The disk is a writable virtio block device with full synchronization, and the ISO is
    // attached as read-only USB mass storage.
    EXPECT_EQ(configuration.storageDevices,
              (QList<StorageDeviceConfiguration>{
                  {StorageDeviceConfiguration::Kind::virtioBlock,
                   {at(VMBundle::Layout::diskImageFileName), false, DiskImageStorageDeviceAttachment::CachingMode::automatic,
                    DiskImageStorageDeviceAttachment::SynchronizationMode::full}},
                  {StorageDeviceConfiguration::Kind::usbMassStorage, m_linux.makeDiskAttachment(at(VMBundle::Layout::linuxInstallImageFileName), true)},
              }));
    EXPECT_TRUE(configuration.storageDevices.last().attachment.readOnly);
    EXPECT_EQ(configuration.graphicsDevices,
              (QList<GraphicsDeviceConfiguration>{{GraphicsDeviceConfiguration::Kind::virtio, {GraphicsDisplayConfiguration{1920, 1080, std::nullopt}}}}));
    EXPECT_EQ(configuration.keyboards, QList<KeyboardConfiguration>{{KeyboardConfiguration::Kind::usb}});
    EXPECT_EQ(configuration.pointingDevices, QList<PointingDeviceConfiguration>{{PointingDeviceConfiguration::Kind::usbScreenCoordinate}});
    EXPECT_EQ(configuration.audioDevices, (QList<SoundDeviceConfiguration>{{{SoundStreamConfiguration{SoundStreamConfiguration::Direction::output}}}}));
    EXPECT_EQ(configuration.networkDevices, (QList<NetworkDeviceConfiguration>{{NATNetworkDeviceAttachment{}, std::nullopt}}));
    EXPECT_EQ(configuration.entropyDevices.size(), 1);
    EXPECT_EQ(configuration.memoryBalloonDevices.size(), 1);
    // The serial console writes to Logs/console.log, and building the configuration creates the
    // Logs folder.
    EXPECT_EQ(configuration.serialPorts, QList<SerialPortConfiguration>{{at(u"Logs/console.log")}});
    EXPECT_TRUE(QFileInfo(at(VMBundle::Layout::logsDirectoryName)).isDir());

    ASSERT_EQ(configuration.directorySharingDevices.size(), 1);
    EXPECT_EQ(configuration.directorySharingDevices.first().tag, QStringLiteral("duvuzodovevav-shared"));
    EXPECT_EQ(std::get<MultipleDirectoryShare>(configuration.directorySharingDevices.first().share).names(),
              QStringList{QStringLiteral("KestrumAutomation")});
    // The log line is checked with its leading "] " so the [Linux] tag is known to follow the
    // timestamp's closing bracket.
    EXPECT_TRUE(bundleLog().contains(QStringLiteral("] [Linux] Built Linux EFI configuration for Ubuntu (ISO attached: true)\n"))) << bundleLog().toStdString();
}

TEST_F(VMLinuxServiceTest, ScanoutIsTheProfilesSizeUpToWhatTheConsoleShows)
{
    struct Case {
        qint64 width, height, scanoutWidth, scanoutHeight;
    };
    // Each dimension is capped on its own: 6000x3000 becomes 5120x2160 and 1280x4000 becomes
    // 1280x2160. A portrait 1200x1920 stays whole because 1920 does not exceed 2160.
    for (const Case &test : {Case{1920, 1080, 1920, 1080}, Case{800, 600, 800, 600}, Case{2560, 1600, 2560, 1600}, Case{1200, 1920, 1200, 1920},
                             Case{6000, 3000, 5120, 2160}, Case{1280, 4000, 1280, 2160}}) {
        m_bundle.metadata.hardwareProfile.displayWidth = test.width;
        m_bundle.metadata.hardwareProfile.displayHeight = test.height;
        const auto displays = m_linux.makeConfiguration(m_bundle, false).configuration.graphicsDevices.value(0).displays;
        EXPECT_EQ(displays, QList<GraphicsDisplayConfiguration>{(GraphicsDisplayConfiguration{test.scanoutWidth, test.scanoutHeight, std::nullopt})})
            << test.width << "x" << test.height;
    }
}

TEST_F(VMLinuxServiceTest, AudioPutsTheOutputStreamFirst)
{
    using Direction = SoundStreamConfiguration::Direction;
    struct Case {
        std::optional<VMMediaConfiguration> media;
        QList<Direction> streams;
    };
    // No media configuration gives output only. {true, true} gives output then input, {true,
    // false} input only, and {false, false} no audio device at all.
    const Case cases[] = {
        {std::nullopt, {Direction::output}},
        {VMMediaConfiguration{true, true}, {Direction::output, Direction::input}},
        {VMMediaConfiguration{true, false}, {Direction::input}},
        {VMMediaConfiguration{false, false}, {}},
    };
    for (const Case &test : cases) {
        m_bundle.metadata.mediaConfiguration = test.media;
        const QList<SoundDeviceConfiguration> devices = m_linux.makeConfiguration(m_bundle, false).configuration.audioDevices;
        QList<Direction> streams;
        for (const SoundDeviceConfiguration &device : devices) {
            for (const SoundStreamConfiguration &stream : device.streams)
                streams << stream.direction;
        }
        // Every stream shares one sound device, and there is no device when there are no streams.
        EXPECT_EQ(devices.size(), test.streams.isEmpty() ? 0 : 1);
        EXPECT_EQ(streams, test.streams);
    }
}

TEST_F(VMLinuxServiceTest, TheISOIsAttachedOnlyWhenAskedForAndPresent)
{
    using Kind = StorageDeviceConfiguration::Kind;
    // This lists the kinds of storage device in the built configuration, in their order.
    const auto kinds = [this](bool attach) {
        QList<Kind> kinds;
        for (const StorageDeviceConfiguration &device : m_linux.makeConfiguration(m_bundle, attach).configuration.storageDevices)
            kinds << device.kind;
        return kinds;
    };
    EXPECT_EQ(kinds(false), QList<Kind>{Kind::virtioBlock});
    // A missing disk is left out without an error, and the ISO is then the only device; once the
    // ISO is gone too, nothing is attached.
    QFile::remove(at(VMBundle::Layout::diskImageFileName));
    EXPECT_EQ(kinds(true), QList<Kind>{Kind::usbMassStorage});
    QFile::remove(at(VMBundle::Layout::linuxInstallImageFileName));
    EXPECT_EQ(kinds(true), QList<Kind>{});
    // The log line reports what was asked for, not what was found.
    EXPECT_TRUE(bundleLog().endsWith(QStringLiteral("] [Linux] Built Linux EFI configuration for Ubuntu (ISO attached: true)\n"))) << bundleLog().toStdString();
}

TEST_F(VMLinuxServiceTest, VariableStoreIsMadeOnceFromTheTemplateAndKept)
{
    const QString store = at(VMBundle::Layout::efiVariableStoreFileName);
    // The first build copies the template into the bundle's variable store.
    m_linux.makeConfiguration(m_bundle, false);
    EXPECT_EQ(read(store), read(m_template));

    // A store that already exists is kept as is, so boot entries written by the guest survive
    // later builds.
    write(store, QByteArrayLiteral("boot entries"));
    m_linux.makeConfiguration(m_bundle, false);
    EXPECT_EQ(read(store), QByteArrayLiteral("boot entries"));

    QFile::remove(store);
    // With only a missing template path, building throws PlatformError and leaves no partial store
    // behind.
    const VMLinuxService withoutFirmware(m_logging, m_sharedFolders, m_network, m_access, {m_home.path() + QStringLiteral("/missing.fd")});
    EXPECT_THROW(withoutFirmware.makeConfiguration(m_bundle, false), PlatformError);
    EXPECT_FALSE(QFileInfo::exists(store));
    // Making a store where a file already exists (here the disk image) is refused with
    // PlatformError.
    EXPECT_THROW(m_linux.makeEFIVariableStore(at(VMBundle::Layout::diskImageFileName)), PlatformError);
}

TEST_F(VMLinuxServiceTest, BridgedNetworkTexts)
{
    using Mode = VMNetworkConfiguration::Mode;
    // With bridged mode and no interface named, validation fails with its own message.
    m_bundle.metadata.networkConfiguration = VMNetworkConfiguration{Mode::bridged, std::nullopt, std::nullopt};
    VirtualMachineError error = thrownVirtualMachineError([&] { m_linux.makeConfiguration(m_bundle, false); });
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::configurationValidationFailed);
    EXPECT_EQ(error.detail(), QStringLiteral("No bridged network interface was selected for this Linux VM."));

    m_bundle.metadata.networkConfiguration = VMNetworkConfiguration{Mode::bridged, QStringLiteral("br0"), std::nullopt};
    error = thrownVirtualMachineError([&] { m_linux.makeConfiguration(m_bundle, false); });
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::configurationValidationFailed);
    EXPECT_EQ(error.detail(), QStringLiteral("The bridged network interface br0 is no longer available on this computer."));

    // An interface counts as a bridge once its folder has a "bridge" entry, and the configuration
    // then attaches to it.
    QDir().mkpath(m_home.path() + QStringLiteral("/net/br0/bridge"));
    EXPECT_EQ(m_linux.makeConfiguration(m_bundle, false).configuration.networkDevices,
              (QList<NetworkDeviceConfiguration>{{BridgedNetworkDeviceAttachment{QStringLiteral("br0")}, std::nullopt}}));
}

TEST_F(VMLinuxServiceTest, RosettaIsLeftOutWithoutAnError)
{
    VMLinuxBootConfiguration boot;
    boot.useRosetta = true;
    // The boot file asks for Rosetta. Building still succeeds and adds no shared directory for it.
    write(at(VMBundle::Layout::linuxBootFileName), sharedJSONEncoder().encode(boot));
    EXPECT_TRUE(m_linux.makeConfiguration(m_bundle, false).configuration.directorySharingDevices.isEmpty());
}

TEST_F(VMLinuxServiceTest, RefusedValidationStopsTheSharesAccess)
{
    const QString projects = m_home.path() + QStringLiteral("/Projects");
    QDir().mkpath(projects);
    // One shared folder is added so the test can see that its access is started during the build
    // and stopped again on failure.
    m_bundle.sharedFolders << VMSharedFolder{QUuid::createUuid(), QStringLiteral("Projects"), QUrl::fromLocalFile(projects), false, std::nullopt};
    // An impossible CPU count makes validation fail after the shares have been opened.
    m_bundle.metadata.hardwareProfile.cpuCount = 1'000'000;

    const VirtualMachineError error = thrownVirtualMachineError([&] { m_linux.makeConfiguration(m_bundle, false); });
    EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::configurationValidationFailed);
    EXPECT_TRUE(error.detail().startsWith(QStringLiteral("1000000 CPUs were requested"))) << error.detail().toStdString();
    EXPECT_EQ(m_access.started, QStringList{projects});
    EXPECT_EQ(m_access.stopped, QStringList{projects});
    // A refused configuration writes no "Built" line to the bundle log.
    EXPECT_FALSE(bundleLog().contains(QStringLiteral("Built Linux EFI configuration")));
}

TEST_F(VMLinuxServiceTest, TellsLinuxEFIBundlesApart)
{
    struct Case {
        std::optional<VMGuestOSType> guest;
        QStringView file;
        bool linux;
    };
    // A bundle counts as Linux EFI when its guest type is linux, or when it holds a Linux boot
    // file or a variable store, whatever its guest type. A macOS bundle with neither does not
    // count, and neither does a bundle with only a disk.
    const Case cases[] = {
        {VMGuestOSType::linux, {}, true},
        {VMGuestOSType::macOS, VMBundle::Layout::linuxBootFileName, true},
        {VMGuestOSType::macOS, VMBundle::Layout::efiVariableStoreFileName, true},
        {std::nullopt, VMBundle::Layout::efiVariableStoreFileName, true},
        {VMGuestOSType::macOS, {}, false},
        {std::nullopt, VMBundle::Layout::diskImageFileName, false},
    };
    for (const Case &test : cases) {
        const VMBundle bundle = TestBundle(m_home.path() + QStringLiteral("/Other.vm")).guest(test.guest);
        // The bundle folder is emptied for each case, so a file left by an earlier case cannot
        // change the answer.
        QDir(bundle.bundleURL).removeRecursively();
        QDir().mkpath(bundle.bundleURL);
        if (!test.file.isEmpty())
            write(bundle.bundleURL + QLatin1Char('/') + test.file.toString(), "x");
        EXPECT_EQ(m_linux.isLinuxEFIBundle(bundle), test.linux) << test.file.toString().toStdString();
    }
}

TEST_F(VMLinuxServiceTest, CachedISOsMustBeLargerThanAMillionBytes)
{
    // The cache folder sits under the home's cache path and is created when it is asked for.
    const QString cache = m_linux.isoCacheDirectory();
    EXPECT_EQ(cache, m_home.cacheHome() + QStringLiteral("/Zovozu VM Lab/RestoreImageCache/LinuxISOs"));
    EXPECT_TRUE(QFileInfo(cache).isDir());

    const QUrl remote(QStringLiteral("https://cdimage.example.org/releases/24.04/ubuntu-24.04-live-server-arm64.iso"));
    EXPECT_EQ(m_linux.cachedISOURL(remote), std::nullopt);
    // Named after the address's file and the address itself.
    const QString cached = *m_linux.isoCacheFileURL(remote);
    EXPECT_EQ(QFileInfo(cached).path(), cache);
    EXPECT_TRUE(QFileInfo(cached).fileName().startsWith(QStringLiteral("ubuntu-24.04-live-server-arm64-"))) << cached.toStdString();
    EXPECT_TRUE(cached.endsWith(QStringLiteral(".iso")));
    // A file of exactly 1,000,000 bytes is refused even with a matching source record. 1,000,001
    // bytes is the first size that is accepted.
    QFile file(cached);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(1'000'000));
    // The source record must hold the remote address in its fully encoded form.
    DownloadedFileSource{remote.toString(QUrl::FullyEncoded), "\"v1\"", {}}.write(cached);
    EXPECT_EQ(m_linux.cachedISOURL(remote), std::nullopt);
    ASSERT_TRUE(file.resize(1'000'001));
    EXPECT_EQ(m_linux.cachedISOURL(remote), file.fileName());

    // Only what came from this very address serves it.
    DownloadedFileSource{QStringLiteral("https://mirror.example.org/ubuntu-24.04-live-server-arm64.iso"), "\"v1\"", {}}.write(cached);
    EXPECT_EQ(m_linux.cachedISOURL(remote), std::nullopt);
    DownloadedFileSource::remove(cached);
    EXPECT_EQ(m_linux.cachedISOURL(remote), std::nullopt);

    // A link is not taken for the file it points at.
    const QUrl linked(QStringLiteral("https://example.org/linked.iso"));
    // The cache entry for this address is a link to a valid cached ISO. Even with a matching
    // record it is not served.
    ASSERT_TRUE(QFile::link(file.fileName(), *m_linux.isoCacheFileURL(linked)));
    DownloadedFileSource{linked.toString(QUrl::FullyEncoded), {}, {}}.write(*m_linux.isoCacheFileURL(linked));
    EXPECT_EQ(m_linux.cachedISOURL(linked), std::nullopt);
}

TEST_F(VMLinuxServiceTest, ALinkInPlaceOfAFileTheMachineUsesRefusesTheStartAndLeavesTheUsersFilesAlone)
{
    // Each was handed to QEMU as it was: the disk and the variable store writable, the installer at a plain start.
    for (const QStringView name : {VMBundle::Layout::diskImageFileName, VMBundle::Layout::efiVariableStoreFileName,
                                   VMBundle::Layout::linuxInstallImageFileName, VMBundle::Layout::savedStateDirectoryName}) {
        for (const bool toFolder : {false, true}) {
            SCOPED_TRACE(name.toString().toStdString() + (toFolder ? " -> folder" : " -> file"));
            const UserFolder user(m_home.path() + QStringLiteral("/Documents"));
            const QString item = at(name);
            // The real item is moved aside, and removeRecursively clears the saved-state folder,
            // so the link can take its path.
            QFile::rename(item, item + QStringLiteral(".kept"));
            QDir(item).removeRecursively();
            TestFiles::makeLink(toFolder ? user.path() : user.file(), item);

            for (const bool attachInstaller : {false, true}) {
                // A link refuses the start whether or not the installer is asked for, and the
                // error names the item and the bundle.
                const VirtualMachineError error = thrownVirtualMachineError([&] { m_linux.makeConfiguration(m_bundle, attachInstaller); });
                EXPECT_EQ(error.errorCase(), VirtualMachineError::Case::invalidBundle);
                EXPECT_TRUE(error.detail().startsWith(QStringLiteral("\u201c%1\u201d in the bundle \u201cUbuntu.vm\u201d is a symbolic link.").arg(name)))
                    << error.detail().toStdString();
            }
            // The refused start must not have written to, or removed, anything in the user's
            // folder.
            user.expectUntouched();

            // The link is removed and the real item is put back, so the next case starts from an
            // intact bundle.
            QFile::remove(item);
            QFile::rename(item + QStringLiteral(".kept"), item);
            QDir(user.path()).removeRecursively();
        }
    }
}

TEST_F(VMLinuxServiceTest, CacheNamesFitAFileNameInTheBytesThatReachTheDisk)
{
    // An address's file name is outside text: each name made from it is measured as QFile::encodeName writes it. A lone
    // surrogate (an address typed or read with one shows it as "%ED%A0%80") takes the 3 bytes of U+FFFD there, and not
    // the 1 that QString::toUtf8() counts.
    const QString lone(1, QChar(0xd800));
    // Each case gives a file name and whether the cache name still ends in ".iso". The one whose
    // extension is lone surrogates loses it.
    const struct {
        const char *what;
        QString fileName;
        bool keepsExtension;
    } cases[] = {
        {"plain letters", QString(300, QLatin1Char('a')) + QStringLiteral(".iso"), true},
        {"lone surrogates", lone.repeated(120) + QStringLiteral(".iso"), true},
        {"lone surrogates after letters", QString(150, QLatin1Char('a')) + lone.repeated(40) + QStringLiteral(".iso"), true},
        {"two-byte letters", QString(200, QChar(0x00e9)) + QStringLiteral(".iso"), true},
        {"four-byte characters across the cut", QStringLiteral("a") + QString::fromUtf8("\xF0\x9F\x93\x80").repeated(60) + QStringLiteral(".iso"), true},
        {"an extension of lone surrogates", QStringLiteral("image.") + lone.repeated(6), false},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        const QUrl address(QStringLiteral("https://cdimage.example.org/releases/") + row.fileName);
        ASSERT_TRUE(address.isValid());
        ASSERT_EQ(address.fileName(), row.fileName);
        const QString cached = *m_linux.isoCacheFileURL(address);
        EXPECT_EQ(cached.endsWith(QStringLiteral(".iso")), row.keepsExtension) << cached.toStdString();
        // The cache file and every name derived from it (partial download, resume data and source
        // record) must encode to at most 255 bytes and must be creatable on disk.
        for (const QString &path : {cached, LinuxISODownload::partialURL(cached), LinuxISODownload::resumeDataURL(cached),
                                    DownloadedFileSource::recordURL(cached)}) {
            const QByteArray onDisk = QFile::encodeName(QFileInfo(path).fileName());
            EXPECT_LE(onDisk.size(), 255) << onDisk.toStdString();
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << onDisk.size() << " bytes: " << file.errorString().toStdString();
            file.remove();
        }
        // The source record and the resume data must not share a name, or writing one would
        // overwrite the other.
        EXPECT_NE(DownloadedFileSource::recordURL(cached), LinuxISODownload::resumeDataURL(cached));
    }
}

} // namespace
