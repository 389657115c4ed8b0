// SPDX-License-Identifier: MIT
#include "CreateVMWizardViewModel.h"

#include "../support/BusyThreadPool.h"
#include "../support/EventLoopWait.h"
#include "../support/FakeHttpServer.h"
#include "../support/IsoImage.h"
#include "DownloadedFileSource.h"
#include "JSONCoding.h"
#include "PathLookup.h"
#include "PlatformError.h"
#include "ProcessRun.h"
#include "QEMUSetupService.h"
#include "VMDetailsActions.h"
#include "VMDetailsTexts.h"
#include "VMDetailsViewModel.h"
#include "TestBundle.h"
#include "ViewModelTestFixture.h"
#include "VirtualMachineError.h"
#include "WindowsImageProvider.h"
#include "WindowsSourceViewModel.h"
#include "WindowsVMCreation.h"
#include "WorkerPool.h"
#include "WriteStepThreads.h"
#include "WriteSteps.h"
#include "WrittenLog.h"

#include <QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace CoordinatorTesting;
using Step = CreateVMWizardViewModel::Step;
using Stage = VMInstallProgress::Stage;
using WindowsSourceMode = CreateVMWizardViewModel::WindowsSourceMode;
using EventLoopWait::waitUntil;

// A missing or unreadable file reads as an empty array, so a comparison with the expected content
// fails instead of throwing.
QByteArray bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A macOS installer that fails before any progress; the co_return makes it a coroutine, so the
// error reaches the wizard through the task it awaits.
QCoro::Task<VMBundle> refuseMacOS(VMInstallRequest, std::function<void(const VMInstallProgress &)>)
{
    // The tests look for this text inside the wizard's error message.
    throw VirtualMachineError(VirtualMachineError::Case::installFailed, QStringLiteral("macOS cannot be installed on this host."));
    co_return VMBundle();
}

/// Reports a download, then one report more that arrives only after the installation returned.
QCoro::Task<VMBundle> installWithLateReport(VMInstallRequest request, std::function<void(const VMInstallProgress &)> progress)
{
    // Both reports are made before the bundle is returned; the test expects the finished state,
    // fraction 1.0 and the ready text, to stand over the "Late" report.
    progress(VMInstallProgress::step(Stage::installingMacOS, 0.6, QStringLiteral("Installing")));
    progress(VMInstallProgress::step(Stage::installingMacOS, 0.9, QStringLiteral("Late")));
    // The bundle is made in the folder and under the name the request asks for.
    co_return TestBundle::in(request.destinationDirectoryURL, request.name).named(request.name);
}

/// Downloads for a moment and then fails as a stopped download does.
QCoro::Task<VMBundle> installThatDownloads(VMInstallRequest, std::function<void(const VMInstallProgress &)> progress)
{
    // The downloadingRestoreImage stage is the one where Cancel acts, as
    // CancelActsOnlyOnADownloadAndStaysACancel relies on.
    progress(VMInstallProgress::step(Stage::downloadingRestoreImage, 0.3, QStringLiteral("Downloading")));
    // The 200 ms pause gives the test time to see the download stage and press Cancel before the
    // throw; the test then waits 400 ms to see that the throw does not replace the cancel message.
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    throw std::runtime_error("The download was stopped.");
}

/// What the wizard's footer says on each change of the wizard, as it reads it then: why Next is off, or "Next".
class FooterReasons final : public QObject
{
public:
    // The recorder reads the model on each change, so it must not outlive the model whose
    // reference the connection holds; the connection goes with the recorder.
    explicit FooterReasons(const CreateVMWizardViewModel &model)
    {
        connect(&model, &CreateVMWizardViewModel::changed, this,
                [this, &model] { shown << model.advanceBlockReason().value_or(QStringLiteral("Next")); });
    }

    // Readings in the order the changes came.
    QStringList shown;
};

// Fixture for the wizard, with a fake HTTP server for downloads, a package lookup and a macOS
// installer that each test may change before it makes a wizard.
class CreateVMWizardViewModelTest : public ViewModelTest
{
protected:
    /// A wizard as it opens: what it looks up on workers has not answered yet.
    std::shared_ptr<CreateVMWizardViewModel> openingWizard(HostCapacity host = {8, 16 * gibibyte}, RestoreImageCatalogService *catalog = nullptr)
    {
        // A lookup set by the test wins; otherwise the lookup answers a copy of
        // m_missingWindowsPackages taken now, so a later change reaches only wizards made after
        // it.
        std::function<QStringList()> packages = m_lookForPackages;
        if (!packages)
            packages = [missing = m_missingWindowsPackages] { return missing; };
        // The restore-image cancel callback counts its calls in m_restoreCancels, and the host
        // capacity is the fixed value passed in.
        return CreateVMWizardViewModel::create({store(), m_logging, m_network, m_linux, m_linuxTools, m_bookmarks, m_chooser,
                                                catalog ? *catalog : m_catalog, m_nam,
                                                m_installer, [this] { ++m_restoreCancels; }, [host] { return host; }, m_firmwarePlaces,
                                                m_macOSRefusal, packages, m_qemuSetup, m_images});
    }

    /// A wizard once the lookups it makes as it opens have answered.
    std::shared_ptr<CreateVMWizardViewModel> wizard(HostCapacity host = {8, 16 * gibibyte}, RestoreImageCatalogService *catalog = nullptr)
    {
        auto model = openingWizard(host, catalog);
        // Most tests start here, so their checks do not race the lookups made as the wizard opens.
        settleLookups(*model);
        return model;
    }

    /// Waits for the storage folder's and the host packages' answers.
    static void settleLookups(const CreateVMWizardViewModel &model)
    {
        // Both answers are needed: the storage folder check has ended and the package lookup has
        // answered, even with an empty list; an unanswered lookup reads as no value.
        EXPECT_TRUE(waitUntil([&] { return !model.isCheckingStorageFolder() && model.missingWindowsHostPackages(); }));
    }

    /// A Linux wizard with a small disk and the distribution served at `path` of the server.
    std::shared_ptr<CreateVMWizardViewModel> linuxWizard(const QString &path)
    {
        // Memory of 2 GB and a disk of 16 GB pass the Linux general step; the name stays the
        // default "New Linux VM" unless the test sets one.
        auto model = wizard();
        model->setGuestOSType(VMGuestOSType::linux);
        model->setMemorySizeGB(2);
        model->setDiskSizeGB(16);
        LinuxDistribution distribution;
        distribution.name = QStringLiteral("Testix");
        distribution.version = QStringLiteral("1.0");
        distribution.architecture = QStringLiteral("arm64");
        // Every download of this distribution goes to the fake server.
        distribution.isoURL = m_server.url(path);
        model->setSelectedLinuxDistribution(distribution);
        return model;
    }

    // Writes source.iso once per test home, then reads it; largeImage and several tests rely on
    // that file being there.
    QByteArray isoBytes()
    {
        const QString path = m_home.path() + QStringLiteral("/source.iso");
        if (!QFile::exists(path)) {
            // 1,500,000 bytes of one file make an image far below the Windows minimum, so as a
            // Windows source it is refused as too small.
            EXPECT_TRUE(IsoImage::write(path, {{"README.TXT", QByteArray(1'500'000, 'r')}}));
        }
        return bytes(path);
    }

    /// A copy of the source image at `name` in the home folder, stretched (sparsely) to the size of a Windows image.
    QString largeImage(const QString &name)
    {
        // Only for its side effect: source.iso exists before the copy.
        isoBytes();
        const QString path = m_home.path() + QLatin1Char('/') + name;
        // QFile::copy does not overwrite, so each name serves once per test.
        EXPECT_TRUE(QFile::copy(m_home.path() + QStringLiteral("/source.iso"), path));
        // qint64(4) << 30 is 4,294,967,296 bytes, 4 GiB: the content stays that of the small image
        // and the rest is a hole.
        EXPECT_TRUE(QFile::resize(path, qint64(4) << 30));
        return path;
    }

    /// An installer image at `name` in the home folder that boots arm64 guests.
    QString bootableISO(const QString &name)
    {
        const QString path = m_home.path() + QLatin1Char('/') + name;
        // The EFI/BOOT/BOOTAA64.EFI entry, 4096 bytes, is what marks the image as bootable for
        // arm64; the README gives it some size.
        EXPECT_TRUE(IsoImage::write(path, {{"EFI/BOOT/BOOTAA64.EFI", QByteArray(4096, 'e')}, {"README.TXT", QByteArray(300'000, 'r')}}));
        return path;
    }

    // The first bundle of the library with exactly that name, or none; the tests use it to see
    // whether a creation put its bundle in the library yet.
    std::optional<VMBundle> bundleNamed(const QString &name)
    {
        for (const VMBundle &bundle : store().bundles())
            if (bundle.metadata.name == name)
                return bundle;
        return std::nullopt;
    }

    /// The folder of the ISO cache, made where missing as the service makes it.
    QString cacheDirectory()
    {
        // Looking up the cache folder may create it, a disk write on the GUI thread, which the
        // allowance covers.
        const GuiThreadDiskAllowance check("the test looks up its ISO cache, which is made where missing");
        return m_linux.isoCacheDirectory();
    }

    /// Where the copy of `address` is cached.
    QString cacheFileOf(const QUrl &address)
    {
        const GuiThreadDiskAllowance check("the test looks up its ISO cache, which is made where missing");
        // Dereferenced unchecked: every address the tests use has a cache file.
        return *m_linux.isoCacheFileURL(address);
    }

    /// Where the copy of the server's `path` is cached.
    QString cacheFile(const QString &path) { return cacheFileOf(m_server.url(path)); }

    /// Puts `content` into the ISO cache at `cached`, recorded as fetched from `address` with `etag`, as a download left it.
    static void cacheAs(const QString &cached, const QByteArray &content, const QUrl &address, const QByteArray &etag)
    {
        // The content is written first, then the record of its source beside it.
        write(cached, content);
        const GuiThreadDiskAllowance setUp("the test lays out its ISO cache");
        // The record holds the fully encoded address and the ETag; a later creation compares them
        // with what the distribution asks for.
        DownloadedFileSource{address.toString(QUrl::FullyEncoded), etag, {}}.write(cached);
    }

    // Ends the wait only when creating stops; whether it succeeded is for the caller to check.
    static void waitForEnd(CreateVMWizardViewModel &model) { EXPECT_TRUE(waitUntil([&] { return !model.isCreating(); })); }

    /// A wizard set to make "Doomed" for `guest` from the installer image `image`.
    std::shared_ptr<CreateVMWizardViewModel> doomedWizard(VMGuestOSType guest, int diskSizeGB, const QString &image)
    {
        // Only the Linux path gets its image here; for Windows the caller validates the image
        // itself, as validateWindowsImage is awaited.
        auto model = wizard();
        model->setGuestOSType(guest);
        model->setName(QStringLiteral("Doomed"));
        model->setMemorySizeGB(2);
        model->setDiskSizeGB(diskSizeGB);
        if (guest == VMGuestOSType::linux) {
            model->setLinuxSourceMode(CreateVMWizardViewModel::LinuxSourceMode::localISO);
            model->setLocalLinuxISOURL(image);
        }
        return model;
    }

    // m_qemuSetup below reads m_server.url() as it is built, so the server must be declared first:
    // members are built in declaration order.
    FakeHttpServer m_server;
    QNetworkAccessManager m_nam;
    QStringList m_firmwarePlaces;
    QStringList m_missingWindowsPackages;
    /// How the wizard looks for the host's packages, when not from m_missingWindowsPackages.
    std::function<QStringList()> m_lookForPackages;
    // By default any macOS creation fails at the installer unless a test sets another one.
    CreateVMWizardViewModel::MacOSInstaller m_installer = &refuseMacOS;
    /// What the install backend of the host says; none: a host that can install macOS.
    std::optional<QString> m_macOSRefusal;
    // Counts the calls of the restore-image cancel callback given to the wizard.
    int m_restoreCancels = 0;
    // QEMU setup fetches from the fake server and installs below the test's home.
    QEMUSetupService m_qemuSetup{m_logging, QEMUSetupService::Source{m_server.url(), QStringLiteral("homebrew/core/qemu"), QStringLiteral("00")},
                                 QEMUSetupService::Places{m_home.path() + QStringLiteral("/qemu"), m_home.path() + QStringLiteral("/tmp"), {}}};
    // The image provider scans the home's Downloads folder, which a test makes when it wants the
    // scan to look.
    WindowsImageProvider m_images{m_logging, {m_home.path() + QStringLiteral("/Downloads")}};
};

// Each case is a host and the defaults expected for it; for example 32 cores and 48 GiB give 4
// CPUs and 8 GB for macOS, but 12 CPUs and 24 GB once the guest is Windows.
TEST_F(CreateVMWizardViewModelTest, DefaultsFitTheHost)
{
    struct Case {
        qint64 cores;
        quint64 memoryGiB;
        qint64 cpus;
        double memoryGB;
        qint64 windowsCPUs;
        double windowsMemoryGB;
    };
    const Case cases[] = {
        {8, 16, 4, 8, 4, 8}, {10, 64, 4, 8, 5, 32}, {32, 48, 4, 8, 12, 24}, {2, 4, 2, 3, 2, 3}, {1, 2, 1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        // Failures name the core count of the case.
        SCOPED_TRACE(c.cores);
        // Memory is given in GiB, turned into bytes for HostCapacity.
        auto model = wizard({c.cores, c.memoryGiB * gibibyte});
        EXPECT_EQ(model->name(), QStringLiteral("New Virtual Mac"));
        EXPECT_EQ(model->cpuCount(), c.cpus);
        EXPECT_EQ(model->memorySizeGB(), c.memoryGB);
        EXPECT_EQ(model->diskSizeGB(), 64);
        EXPECT_EQ(model->selectedDisplayPreset(), VMHardwareProfile::DisplayPreset::wuxga1920x1200);
        EXPECT_EQ(model->installProgress().detail, QStringLiteral("Ready to create"));
        // A new VM goes into the library's own root unless another folder is chosen.
        EXPECT_EQ(model->destinationDirectoryURL(), store().rootURL());
        EXPECT_TRUE(model->isSpeakerEnabled());
        EXPECT_FALSE(model->isMicrophoneEnabled());
        EXPECT_TRUE(model->windowsEnableTPM());
        // Switching to Windows with nothing chosen brings Windows' defaults and its smaller
        // display preset; the disk stays 64 GB.
        model->setGuestOSType(VMGuestOSType::windows);
        EXPECT_EQ(model->cpuCount(), c.windowsCPUs);
        EXPECT_EQ(model->memorySizeGB(), c.windowsMemoryGB);
        EXPECT_EQ(model->diskSizeGB(), 64);
        EXPECT_EQ(model->selectedDisplayPreset(), VMHardwareProfile::DisplayPreset::wxga1280x800);
        model->setGuestOSType(VMGuestOSType::linux);
        // Whatever the host, the defaults pass the general step once the guest's own minimum is met.
        EXPECT_TRUE(model->canAdvance());
    }
}

// A 6 GB disk set on macOS reads 32 after the switch to Linux, while the CPU count stays at its
// default of 4.
TEST_F(CreateVMWizardViewModelTest, GuestChangesRenameOnlyDefaultNamesAndResetTheStep)
{
    auto model = wizard();
    model->setDiskSizeGB(6);
    model->setGuestOSType(VMGuestOSType::linux);
    EXPECT_EQ(model->name(), QStringLiteral("New Linux VM"));
    EXPECT_EQ(model->diskSizeGB(), 32);
    EXPECT_EQ(model->cpuCount(), 4);
    // From general, Next on Linux leads to linuxSource; choosing the same guest again keeps the
    // step, another guest goes back to general.
    model->goToNextStep();
    EXPECT_EQ(model->currentStep(), Step::linuxSource);
    model->setGuestOSType(VMGuestOSType::linux);
    EXPECT_EQ(model->currentStep(), Step::linuxSource);
    model->setGuestOSType(VMGuestOSType::windows);
    EXPECT_EQ(model->currentStep(), Step::general);
    EXPECT_EQ(model->name(), QStringLiteral("New Windows VM"));
    model->setGuestOSType(VMGuestOSType::macOS);
    EXPECT_EQ(model->name(), QStringLiteral("New Virtual Mac"));
    EXPECT_EQ(model->selectedDisplayPreset(), VMHardwareProfile::DisplayPreset::wuxga1920x1200) << "a display nobody chose follows the guest";
    model->setName(QStringLiteral("Build Box"));
    // With a typed name, no guest switch renames it: only default names follow the guest.
    for (VMGuestOSType guest : {VMGuestOSType::linux, VMGuestOSType::windows, VMGuestOSType::macOS})
        model->setGuestOSType(guest);
    EXPECT_EQ(model->name(), QStringLiteral("Build Box"));
}

// A guest switch changes only what the user left at its default; a chosen value stays even where
// the new guest refuses it, and the old guest's image banner goes.
TEST_F(CreateVMWizardViewModelTest, AGuestChangeKeepsWhatTheUserChoseAndDropsTheOldGuestsBanner)
{
    using Preset = VMHardwareProfile::DisplayPreset;
    struct Hardware {
        qint64 cpus;
        double memoryGB;
        double diskGB;
        Preset display;
        bool operator==(const Hardware &) const = default;
    };
    // Snapshot of the four values a guest switch may change, compared whole.
    const auto hardware = [](const CreateVMWizardViewModel &m) {
        return Hardware{m.cpuCount(), m.memorySizeGB(), m.diskSizeGB(), m.selectedDisplayPreset()};
    };

    // Nothing chosen: each guest shows its own defaults, there and back.
    auto untouched = wizard({16, 32 * gibibyte});
    untouched->setGuestOSType(VMGuestOSType::linux);
    EXPECT_EQ(hardware(*untouched), (Hardware{4, 8, 64, Preset::wuxga1920x1200}));
    untouched->setGuestOSType(VMGuestOSType::windows);
    EXPECT_EQ(hardware(*untouched), (Hardware{8, 16, 64, Preset::wxga1280x800}));
    untouched->setGuestOSType(VMGuestOSType::linux);
    EXPECT_EQ(hardware(*untouched), (Hardware{4, 8, 64, Preset::wuxga1920x1200}));

    // What the user typed stays through Linux, Windows and back; only the display nobody chose follows the guest.
    auto typed = wizard({16, 32 * gibibyte});
    typed->setGuestOSType(VMGuestOSType::linux);
    typed->setCPUCount(2);
    typed->setMemorySizeGB(4);
    typed->setDiskSizeGB(16);
    typed->setGuestOSType(VMGuestOSType::windows);
    EXPECT_EQ(hardware(*typed), (Hardware{2, 4, 16, Preset::wxga1280x800}));
    // 16 GB is kept for Windows, and Next says why it cannot go on with it.
    EXPECT_EQ(typed->advanceBlockReason(), QStringLiteral("Windows needs a disk of at least 64 GB.")) << "kept, and said why it does not do";
    typed->setGuestOSType(VMGuestOSType::linux);
    EXPECT_EQ(hardware(*typed), (Hardware{2, 4, 16, Preset::wuxga1920x1200}));
    // A display chosen by the user stays through guest switches; only an unchosen one follows the
    // guest.
    typed->setSelectedDisplayPreset(Preset::xga1024x768);
    typed->setGuestOSType(VMGuestOSType::windows);
    EXPECT_EQ(typed->selectedDisplayPreset(), Preset::xga1024x768);

    // The refusal of a Windows image is not the Linux page's business.
    const QString small = m_home.path() + QStringLiteral("/small.iso");
    write(small, "tiny");
    // From general on Windows, Next goes to windowsSource, where the image is checked.
    typed->goToNextStep();
    waitForOutcome(typed->validateWindowsImage(small)).get();
    ASSERT_EQ(typed->errorMessage(), QStringLiteral("This file is too small to be a Windows ISO (minimum ~4 GB expected)."));
    typed->setGuestOSType(VMGuestOSType::linux);
    // The Windows refusal is dropped as the guest becomes Linux.
    EXPECT_EQ(typed->errorMessage(), std::nullopt);
}

// macOS has five steps including firstBoot; Linux has four and no firstBoot.
TEST_F(CreateVMWizardViewModelTest, StepsFollowTheGuest)
{
    auto model = wizard();
    EXPECT_EQ(model->visibleSteps(), (QList<Step>{Step::general, Step::macOSSource, Step::sharedFolders, Step::firstBoot, Step::review}));
    model->setGuestOSType(VMGuestOSType::linux);
    EXPECT_EQ(model->visibleSteps(), (QList<Step>{Step::general, Step::linuxSource, Step::sharedFolders, Step::review}));
    model->setGuestOSType(VMGuestOSType::windows);
    // Back from general stays on general.
    model->goToPreviousStep();
    EXPECT_EQ(model->currentStep(), Step::general);
    model->goToNextStep();
    EXPECT_EQ(model->currentStep(), Step::windowsSource);
    EXPECT_FALSE(model->canAdvance());
    // Next moves on even while canAdvance is false: two presses lead from windowsSource through
    // sharedFolders to review.
    model->goToNextStep();
    model->goToNextStep();
    EXPECT_EQ(model->currentStep(), Step::review);
    // Review is passed only after the folder and package lookups answered.
    settleLookups(*model);
    EXPECT_TRUE(model->canAdvance());
}

// One wizard per case, each with one change from the defaults, and the reason Next gives for it,
// or none; the host is the fixture's default of 8 CPUs and 16 GiB.
TEST_F(CreateVMWizardViewModelTest, GeneralStepRefusesWhatCannotBeMadeOrStartedAndSaysWhy)
{
    const QString file = m_home.path() + QStringLiteral("/plain-file");
    write(file, "x");
    const double infinity = std::numeric_limits<double>::infinity();
    // One message for too many and for zero CPUs, naming the range the 8 cores give.
    const QString cpus = QStringLiteral("Choose from 1 to 8 CPUs: this computer has 8.");
    const QString folder = QStringLiteral("The storage folder does not exist. Choose another folder.");
    struct Case {
        const char *what;
        VMGuestOSType guest;
        std::function<void(CreateVMWizardViewModel &)> change;
        /// Why Next is disabled; none when the step is complete.
        std::optional<QString> blocked;
    };
    // Minimums follow the guest: 3.5 GB is refused for macOS, 1 GB passes for Linux; 63 GB is
    // refused for Windows, 32 GB passes for macOS and 8 GB for Linux.
    const QList<Case> cases{
        {"defaults", VMGuestOSType::macOS, [](CreateVMWizardViewModel &) {}, std::nullopt},
        {"blank name", VMGuestOSType::macOS, [](CreateVMWizardViewModel &m) { m.setName(QStringLiteral(" \n ")); }, QStringLiteral("Enter a name for the VM.")},
        {"3.5 GB for macOS", VMGuestOSType::macOS, [](CreateVMWizardViewModel &m) { m.setMemorySizeGB(3.5); },
         QStringLiteral("macOS needs at least 4 GB of memory.")},
        {"1 GB for Linux", VMGuestOSType::linux, [](CreateVMWizardViewModel &m) { m.setMemorySizeGB(1); }, std::nullopt},
        {"31 GB disk for Windows", VMGuestOSType::windows, [](CreateVMWizardViewModel &m) { m.setDiskSizeGB(31); },
         QStringLiteral("Windows needs a disk of at least 64 GB.")},
        {"63 GB disk for Windows", VMGuestOSType::windows, [](CreateVMWizardViewModel &m) { m.setDiskSizeGB(63); },
         QStringLiteral("Windows needs a disk of at least 64 GB.")},
        {"32 GB disk for macOS", VMGuestOSType::macOS, [](CreateVMWizardViewModel &m) { m.setDiskSizeGB(32); }, std::nullopt},
        {"8 GB disk for Linux", VMGuestOSType::linux, [](CreateVMWizardViewModel &m) { m.setDiskSizeGB(8); }, std::nullopt},
        {"more CPUs than the host", VMGuestOSType::linux, [](CreateVMWizardViewModel &m) { m.setCPUCount(9); }, cpus},
        {"no CPU", VMGuestOSType::linux, [](CreateVMWizardViewModel &m) { m.setCPUCount(0); }, cpus},
        {"more memory than the host spares", VMGuestOSType::linux, [](CreateVMWizardViewModel &m) { m.setMemorySizeGB(13); },
         QStringLiteral("At most 12 GB: leaves 4 GB for this computer.")},
        {"infinite disk", VMGuestOSType::linux, [infinity](CreateVMWizardViewModel &m) { m.setDiskSizeGB(infinity); },
         QStringLiteral("Choose the size of the VM's disk.")},
        {"a disk beyond the largest", VMGuestOSType::linux, [](CreateVMWizardViewModel &m) { m.setDiskSizeGB(16385); },
         QStringLiteral("A disk can have at most 16384 GB.")},
        {"NaN memory", VMGuestOSType::linux, [](CreateVMWizardViewModel &m) { m.setMemorySizeGB(std::nan("")); },
         QStringLiteral("Choose how much memory the VM gets.")},
        {"bridged without interface", VMGuestOSType::linux, [](CreateVMWizardViewModel &m) { m.setNetworkMode(VMNetworkConfiguration::Mode::bridged); },
         QStringLiteral("This computer has no network interface to bridge to. Use Shared NAT instead.")},
        {"missing folder", VMGuestOSType::linux, [this](CreateVMWizardViewModel &m) { m.setDestinationDirectoryURL(m_home.path() + QStringLiteral("/gone")); },
         folder},
        {"a file as folder", VMGuestOSType::linux, [file](CreateVMWizardViewModel &m) { m.setDestinationDirectoryURL(file); }, folder},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh wizard per case, so no change leaks into the next case.
        auto model = wizard();
        model->setGuestOSType(c.guest);
        c.change(*model);
        // Settled after the change, since the folder cases are answered by a check on a worker.
        settleLookups(*model);
        // Next is on exactly when there is no reason to give.
        EXPECT_EQ(model->canAdvance(), !c.blocked);
        EXPECT_EQ(model->advanceBlockReason(), c.blocked);
    }
}

// The two answers a folder check gives; a plain file where the folder should be gets the missing
// answer.
const QString folderMissing = QStringLiteral("The storage folder does not exist. Choose another folder.");
const QString folderUnwritable = QStringLiteral("The storage folder cannot be written to. Choose another folder.");

TEST_F(CreateVMWizardViewModelTest, TheStorageFolderIsLookedAtOnAWorkerWhileNextSaysSoAndWaits)
{
    const QString file = m_home.path() + QStringLiteral("/plain-file");
    write(file, "x");
    const struct {
        const char *what;
        QString folder;
        std::optional<QString> blocked;
    } cases[] = {
        {"another folder", m_home.path(), std::nullopt},
        {"a folder that is not there", m_home.path() + QStringLiteral("/gone"), folderMissing},
        {"a file", file, folderMissing},
        // Not even root may make items among the kernel's settings.
        {"a folder this user cannot write to", QStringLiteral("/proc/sys"), folderUnwritable},
        {"the library again", store().rootURL(), std::nullopt},
    };
    // One wizard for all cases, so each case starts from the previous folder's answer, which must
    // not show as Next meanwhile.
    auto model = wizard();
    model->setGuestOSType(VMGuestOSType::linux);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh recorder per case, so only the readings for this folder count.
        FooterReasons footer(*model);
        {
            BusyThreadPool busy; // the look waits, so what the footer says meanwhile is seen
            // The chooser's answer is taken from the event loop, and the footer reads the wizard as it changes.
            runFromEventLoop([&] { model->setDestinationDirectoryURL(c.folder); });
            // setDestinationDirectoryURL emits a change right away, before the check on the worker
            // has answered.
            ASSERT_FALSE(footer.shown.isEmpty());
            EXPECT_EQ(footer.shown.last(), QStringLiteral("Checking the storage folder…"));
            EXPECT_FALSE(footer.shown.contains(QStringLiteral("Next"))) << "an earlier folder's answer stood for this one";
        }
        settleLookups(*model);
        // Once the check answered, the reason and the footer's last reading agree.
        EXPECT_EQ(model->advanceBlockReason(), c.blocked);
        EXPECT_EQ(footer.shown.last(), c.blocked.value_or(QStringLiteral("Next")));
    }
    // No path names no folder, and takes no look to say so.
    runFromEventLoop([&] { model->setDestinationDirectoryURL(QString()); });
    // No settle is needed: an empty path is answered without a check.
    EXPECT_EQ(model->advanceBlockReason(), folderMissing);
}

// Two folders chosen in one event-loop turn; the first one's answer, which would allow Next, comes
// first and must not be shown.
TEST_F(CreateVMWizardViewModelTest, AnAnswerAboutAFolderTheUserHasLeftNeverLands)
{
    auto model = wizard();
    model->setGuestOSType(VMGuestOSType::linux);
    // Precondition: Next is on before the choices, so "Next" in the footer would come only from
    // the stale answer.
    ASSERT_TRUE(model->canAdvance());
    FooterReasons footer(*model);
    {
        BusyThreadPool busy; // both looks wait, then answer in the order they were asked: the usable folder's first
        runFromEventLoop([&] {
            model->setDestinationDirectoryURL(store().rootURL());
            model->setDestinationDirectoryURL(m_home.path() + QStringLiteral("/gone"));
        });
    }
    settleLookups(*model);
    // The later choice's answer is the one that stands.
    EXPECT_EQ(model->advanceBlockReason(), folderMissing);
    EXPECT_FALSE(footer.shown.contains(QStringLiteral("Next"))) << footer.shown.join(QStringLiteral(" | ")).toStdString();
}

// The folder is checked when chosen, then changes; moving to review or back to general looks at it
// again and gives the same words.
TEST_F(CreateVMWizardViewModelTest, AFolderThatGoesOrTurnsReadOnlyAfterItWasChosenHoldsCreateWithTheSameWords)
{
    const QString chosen = m_home.path() + QStringLiteral("/External");
    const struct {
        const char *what;
        std::function<void()> change;
        QString blocked;
    } cases[] = {
        {"removed", [&] { ASSERT_TRUE(QDir(chosen).removeRecursively()); }, folderMissing},
        // The path the user chose now leads to a folder no user may write to.
        {"unwritable",
         [&] {
             ASSERT_TRUE(QDir(chosen).removeRecursively());
             ASSERT_TRUE(QFile::link(QStringLiteral("/proc/sys"), chosen));
         },
         folderUnwritable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the link the unwritable case left, then makes the folder afresh.
        QFile::remove(chosen);
        ASSERT_TRUE(QDir().mkpath(chosen));
        auto model = wizard();
        model->setGuestOSType(VMGuestOSType::linux);
        // A catalog distribution is chosen so linuxSource passes and only the folder can hold the
        // steps.
        model->setSelectedLinuxDistribution(LinuxDistribution::catalog().first());
        model->setDestinationDirectoryURL(chosen);
        settleLookups(*model);
        ASSERT_TRUE(model->canAdvance()) << model->advanceBlockReason().value_or(QString()).toStdString();
        // Two steps on: linuxSource, then sharedFolders.
        model->goToNextStep();
        model->goToNextStep();
        ASSERT_EQ(model->currentStep(), Step::sharedFolders);
        // The change comes after the folder was last checked.
        c.change();
        // Moving to review starts a new look at the folder, run from the event loop as a click
        // would.
        runFromEventLoop([&] { model->goToNextStep(); });
        ASSERT_EQ(model->currentStep(), Step::review);
        settleLookups(*model);
        EXPECT_EQ(model->advanceBlockReason(), c.blocked);
        // Back on the general step, Next says the same.
        runFromEventLoop([&] {
            // Three steps back from review: sharedFolders, linuxSource, general.
            for (int step = 0; step < 3; ++step)
                model->goToPreviousStep();
        });
        ASSERT_EQ(model->currentStep(), Step::general);
        settleLookups(*model);
        EXPECT_EQ(model->advanceBlockReason(), c.blocked);
    }
    // Removes the link the last case left in the test's home.
    QFile::remove(chosen);
}

// Both guests, three ways the folder can go: Create must see it at once, refuse, and make nothing,
// not even the folder again.
TEST_F(CreateVMWizardViewModelTest, AFolderThatGoesWhileReviewIsShownIsRefusedAtCreateAndNothingIsMade)
{
    const QString external = m_home.path() + QStringLiteral("/External");
    const QString chosen = external + QStringLiteral("/VMs");
    const QString linuxImage = bootableISO(QStringLiteral("image.iso"));
    const QString windowsImage = largeImage(QStringLiteral("windows.iso"));
    const struct {
        const char *what;
        std::function<void()> change;
        QString refusal;
    } changes[] = {
        {"the folder removed", [&] { ASSERT_TRUE(QDir(chosen).removeRecursively()); }, folderMissing},
        // An external disk unmounted: the folder's parent goes with it.
        {"its parent removed", [&] { ASSERT_TRUE(QDir(external).removeRecursively()); }, folderMissing},
        {"replaced by a link to a folder no user may write to",
         [&] {
             ASSERT_TRUE(QDir(chosen).removeRecursively());
             ASSERT_TRUE(QFile::link(QStringLiteral("/proc/sys"), chosen));
         },
         folderUnwritable},
    };
    for (const VMGuestOSType guest : {VMGuestOSType::linux, VMGuestOSType::windows}) {
        for (const auto &change : changes) {
            SCOPED_TRACE(toRaw(guest).toStdString() + ": " + change.what);
            // Resets the layout: the link from an earlier case, then External and all below it,
            // then the folder made afresh.
            QFile::remove(chosen);
            QDir(external).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(chosen));
            const QString &image = guest == VMGuestOSType::linux ? linuxImage : windowsImage;
            // Disks of 8 GB for Linux and 64 GB for Windows meet each guest's minimum.
            auto model = doomedWizard(guest, guest == VMGuestOSType::linux ? 8 : 64, image);
            model->setDestinationDirectoryURL(chosen);
            if (guest == VMGuestOSType::windows) {
                // doomedWizard sets 2 GB; Windows needs at least 4.
                model->setMemorySizeGB(4);
                waitForOutcome(model->validateWindowsImage(image)).get();
            }
            settleLookups(*model);
            // Walks to review as clicks do, settling after each step since each step looks at the
            // folder again.
            while (model->currentStep() != Step::review) {
                ASSERT_TRUE(model->canAdvance()) << model->advanceBlockReason().value_or(QString()).toStdString();
                runFromEventLoop([&] { model->goToNextStep(); });
                settleLookups(*model);
            }
            ASSERT_TRUE(model->canAdvance()) << model->advanceBlockReason().value_or(QString()).toStdString();

            // While Review is shown, the folder changes; Create is pressed before anything looked at it again.
            change.change();
            runFromEventLoop([&] {
                if (guest == VMGuestOSType::linux)
                    model->createLinuxVM();
                else
                    model->createWindowsVM();
            });
            waitForEnd(*model);
            EXPECT_FALSE(model->didFinishSuccessfully());
            EXPECT_EQ(model->errorMessage(), change.refusal);
            settleLookups(*model);
            EXPECT_EQ(model->advanceBlockReason(), change.refusal);
            EXPECT_TRUE(store().bundles().isEmpty());
            // A link to /proc/sys is allowed to remain; a real folder at the path would mean the
            // creation made it again.
            EXPECT_FALSE(QFileInfo(chosen).isDir() && !QFileInfo(chosen).isSymLink()) << "the chosen folder was made again";
            // External must still be there unless the change was its removal, which the creation
            // must not undo.
            EXPECT_EQ(QFileInfo::exists(external), std::string(change.what) != "its parent removed");
        }
    }
    QFile::remove(chosen);
}

// The lookup a test uses here runs on a worker as the wizard opens from the event loop; its answer
// names swtpm because nothing is at the path it checks.
TEST_F(CreateVMWizardViewModelTest, TheHostPackagesAreLookedForOnAWorkerAsTheWizardOpens)
{
    const QString swtpm = m_home.path() + QStringLiteral("/bin/swtpm");
    // As the QEMU engine looks: a package is missing while its program is nowhere.
    m_lookForPackages = [swtpm] { return PathLookup::leadsToFile(swtpm) ? QStringList() : QStringList{QStringLiteral("swtpm")}; };
    std::shared_ptr<CreateVMWizardViewModel> model;
    // Made from the event loop, as the library's New VM makes it.
    runFromEventLoop([&] { model = openingWizard(); }); // as the library's New VM opens it
    settleLookups(*model);
    EXPECT_EQ(model->missingWindowsHostPackages(), QStringList{QStringLiteral("swtpm")});
}

/// Holds the wizard's lookup of the host packages on its worker until released; it lets the pool run other work meanwhile.
class HeldPackageLookup
{
public:
    // Raises the pool to at least two threads, so the held lookup blocks one while the folder
    // check and image checks still run on another.
    HeldPackageLookup()
        : m_threads(WorkerPool::instance()->maxThreadCount())
    {
        WorkerPool::instance()->setMaxThreadCount(std::max(m_threads, 2));
    }
    ~HeldPackageLookup()
    {
        // Releases before waiting for the pool, or waitForDone would wait for ever on the held
        // lookup.
        release();
        WorkerPool::instance()->waitForDone();
        // Restores the thread count the pool had before.
        WorkerPool::instance()->setMaxThreadCount(m_threads);
    }
    HeldPackageLookup(const HeldPackageLookup &) = delete;
    HeldPackageLookup &operator=(const HeldPackageLookup &) = delete;

    /// The lookup, answering `missing` once released.
    std::function<QStringList()> answering(QStringList missing) const
    {
        // The lambda holds its own share of the gate, so it stays valid whichever of it and the
        // holder goes first.
        return [gate = m_gate, missing] {
            // Each call takes one permit; release gives only one, so at most one lookup gets
            // through.
            gate->acquire();
            return missing;
        };
    }
    void release()
    {
        // std::exchange makes release act once: the test's call and the destructor's together give
        // a single permit.
        if (!std::exchange(m_released, true))
            m_gate->release();
    }

private:
    int m_threads;
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    bool m_released = false;
};

// Create pressed while the package lookup is held must wait for it, so the ready message can name
// the package this host lacks.
TEST_F(CreateVMWizardViewModelTest, AWindowsCreationWaitsForTheHostPackagesItsAdviceNames)
{
    isoBytes();
    HeldPackageLookup lookup;
    m_lookForPackages = lookup.answering({QStringLiteral("swtpm")});
    auto model = openingWizard();
    model->setGuestOSType(VMGuestOSType::windows);
    waitForOutcome(model->validateWindowsImage(m_home.path() + QStringLiteral("/source.iso"))).get();
    model->goToNextStep();
    model->goToNextStep();
    ASSERT_EQ(model->currentStep(), Step::review);
    // Waits only for the folder check, since the package lookup is held.
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingStorageFolder(); }));
    // The held lookup has not answered: no value, not an empty list.
    EXPECT_FALSE(model->missingWindowsHostPackages());
    EXPECT_EQ(model->advanceBlockReason(), QStringLiteral("Looking for QEMU's packages on this computer…"));

    // Pressed all the same, Create waits for the answer: the advice at its end names what this host lacks.
    model->createWindowsVM();
    // The creation has started though the lookup is still held.
    EXPECT_TRUE(model->isCreating());
    lookup.release();
    waitForEnd(*model);
    ASSERT_TRUE(model->didFinishSuccessfully()) << model->errorMessage().value_or(QString()).toStdString();
    // The advice names swtpm, the package the released lookup answered.
    EXPECT_EQ(model->installProgress().detail, QStringLiteral("Windows VM is ready. Install QEMU (sudo apt install swtpm) then start the VM."));
}

// Each source step holds Next until its source is chosen, and its reason names what to choose.
TEST_F(CreateVMWizardViewModelTest, EveryOtherStepThatHoldsSaysWhy)
{
    auto model = wizard();
    model->setGuestOSType(VMGuestOSType::linux);
    model->goToNextStep();
    ASSERT_EQ(model->currentStep(), Step::linuxSource);
    // Catalog mode is the default, with no distribution chosen yet.
    EXPECT_EQ(model->advanceBlockReason(), QStringLiteral("Choose a distribution."));
    model->setLinuxSourceMode(CreateVMWizardViewModel::LinuxSourceMode::localISO);
    EXPECT_EQ(model->advanceBlockReason(), QStringLiteral("Choose an ISO image."));

    // Changing guest sends the wizard back to general, so one Next reaches windowsSource.
    model->setGuestOSType(VMGuestOSType::windows);
    model->goToNextStep();
    ASSERT_EQ(model->currentStep(), Step::windowsSource);
    EXPECT_EQ(model->advanceBlockReason(), QStringLiteral("Choose a Windows 11 ARM image."));

    model->setGuestOSType(VMGuestOSType::macOS);
    model->setSourceMode(CreateVMWizardViewModel::SourceMode::local);
    model->goToNextStep();
    ASSERT_EQ(model->currentStep(), Step::macOSSource);
    EXPECT_EQ(model->advanceBlockReason(), QStringLiteral("Choose a restore image file."));
    EXPECT_FALSE(model->canAdvance());
}

// On a host of 16 GiB the wizard's limit is the settings sheet's, with no bundle: 16 minus the 4
// left to the host gives 12.
TEST_F(CreateVMWizardViewModelTest, MemoryFollowsTheRuleOfTheSettingsSheetAndSaysWhyAtTheTop)
{
    const HostCapacity host{8, 16 * gibibyte};
    auto model = wizard(host);
    model->setGuestOSType(VMGuestOSType::linux);
    EXPECT_EQ(model->limits().maximumMemoryGB(), VMDetailsTexts::maximumMemorySizeGB(std::nullopt, host));
    EXPECT_EQ(model->limits().maximumMemoryGB(), 12);
    model->setMemorySizeGB(11);
    // Below the limit nothing is said; at 12 the note shows and Next stays on; at 13 the same
    // words hold Next.
    EXPECT_EQ(model->memoryLimitText(), std::nullopt);
    model->setMemorySizeGB(12);
    EXPECT_EQ(model->memoryLimitText(), QStringLiteral("At most 12 GB: leaves 4 GB for this computer."));
    EXPECT_TRUE(model->canAdvance());
    model->setMemorySizeGB(13);
    EXPECT_EQ(model->advanceBlockReason(), model->memoryLimitText());
}

// 6 and 40 typed become 6 and 40 GiB in bytes, and read back as typed in the details.
TEST_F(CreateVMWizardViewModelTest, TypedSizesAreStoredInWholeGBAndReadBackAsTyped)
{
    bootableISO(QStringLiteral("installer.iso"));
    auto model = wizard();
    model->setGuestOSType(VMGuestOSType::linux);
    model->setMemorySizeGB(6);
    model->setDiskSizeGB(40);
    model->setLinuxSourceMode(CreateVMWizardViewModel::LinuxSourceMode::localISO);
    model->setLocalLinuxISOURL(m_home.path() + QStringLiteral("/installer.iso"));
    model->createLinuxVM();
    waitForEnd(*model);
    ASSERT_TRUE(model->didFinishSuccessfully()) << model->errorMessage().value_or(QString()).toStdString();
    const std::unique_ptr<VMDetailsViewModel> details = makeDetails(*model->createdBundleID());
    EXPECT_EQ(details->bundle()->metadata.memorySizeBytes, 6 * gibibyte);
    EXPECT_EQ(details->bundle()->metadata.diskSizeBytes, 40 * gibibyte);
    // 4 CPUs is the default for this 8-core host.
    EXPECT_EQ(details->hardwareSummary(), QStringLiteral("4 CPUs • 6 GB • 40 GB"));
    EXPECT_EQ(details->virtualCapacityText(), QStringLiteral("40 GB"));
}

// With a refusal from the install backend, the wizard opens on Linux, and macOS stays selectable
// with the refusal as its reason.
TEST_F(CreateVMWizardViewModelTest, OnAHostThatCannotInstallMacOSTheWizardStartsOnLinuxAndATemplateLeavesTheGuestChoosable)
{
    m_macOSRefusal = QStringLiteral("macOS cannot be installed on this host: QEMU cannot boot macOS.");
    auto model = wizard();
    EXPECT_EQ(model->guestOSType(), VMGuestOSType::linux);
    EXPECT_EQ(model->name(), QStringLiteral("New Linux VM"));
    EXPECT_EQ(model->visibleSteps(), (QList<Step>{Step::general, Step::linuxSource, Step::sharedFolders, Step::review}));
    EXPECT_TRUE(model->canAdvance());

    // A template saved from a small Linux VM: its hardware, on the guest already chosen.
    VMTemplate saved;
    saved.name = QStringLiteral("Web Server");
    // Two CPUs, 2 GiB of memory, a 20 GiB disk and a 1280×800 display at 80 pixels per inch.
    saved.hardwareProfile = {2, 2 * gibibyte, 20 * gibibyte, 1280, 800, 80};
    model->applyTemplate(saved);
    EXPECT_EQ(model->guestOSType(), VMGuestOSType::linux);
    // A template's name becomes "New " plus that name.
    EXPECT_EQ(model->name(), QStringLiteral("New Web Server"));
    EXPECT_EQ(model->memorySizeGB(), 2);
    EXPECT_EQ(model->diskSizeGB(), 20);
    EXPECT_EQ(model->advanceBlockReason(), std::nullopt);

    // Every guest stays choosable; where one cannot go on, Next says why.
    model->setGuestOSType(VMGuestOSType::macOS);
    EXPECT_EQ(model->guestOSType(), VMGuestOSType::macOS);
    EXPECT_EQ(model->advanceBlockReason(), m_macOSRefusal);
    model->setGuestOSType(VMGuestOSType::windows);
    EXPECT_EQ(model->guestOSType(), VMGuestOSType::windows);
    // The template's hardware was chosen: it stays, and Next says what Windows needs of it.
    EXPECT_EQ(model->memorySizeGB(), 2);
    // Memory is reported first: the 20 GB disk is also below Windows' 64, and the reason changes
    // only once memory is fixed.
    EXPECT_EQ(model->advanceBlockReason(), QStringLiteral("Windows needs at least 4 GB of memory."));
    model->setMemorySizeGB(4);
    model->setDiskSizeGB(64);
    EXPECT_TRUE(model->canAdvance()) << model->advanceBlockReason().value_or(QString()).toStdString();
}

// 8.4 rounds to 8 GiB and 8.5 to 9; a disk that is not finite gives no profile at all.
TEST_F(CreateVMWizardViewModelTest, HardwareProfileRoundsAndRefusesNonFiniteSizes)
{
    auto model = wizard();
    model->setMemorySizeGB(8.4);
    EXPECT_EQ(model->makeHardwareProfile()->memorySizeBytes, 8 * gibibyte);
    model->setMemorySizeGB(8.5);
    const VMHardwareProfile profile = *model->makeHardwareProfile();
    EXPECT_EQ(profile.memorySizeBytes, 9 * gibibyte);
    EXPECT_EQ(profile.displayWidth, 1920);
    EXPECT_EQ(profile.displayPixelsPerInch, 80);
    model->setDiskSizeGB(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(model->makeHardwareProfile());
}

TEST_F(CreateVMWizardViewModelTest, TemplateFillsTheGeneralChoices)
{
    auto model = wizard();
    VMTemplate source;
    source.name = QStringLiteral("Runner");
    // 6,442,450,944 bytes is exactly 6 GiB, read back as 6 GB.
    source.hardwareProfile = {2, 6'442'450'944ULL, 40 * gibibyte, 1000, 700, 80};
    source.mediaConfiguration.isMicrophoneEnabled = true;
    model->applyTemplate(source);
    EXPECT_EQ(model->name(), QStringLiteral("New Runner"));
    EXPECT_EQ(model->cpuCount(), 2);
    EXPECT_EQ(model->memorySizeGB(), 6);
    EXPECT_EQ(model->diskSizeGB(), 40);
    // The template's 1000×700 display shows as the 1920×1200 preset.
    EXPECT_EQ(model->selectedDisplayPreset(), VMHardwareProfile::DisplayPreset::wuxga1920x1200);
    EXPECT_TRUE(model->isMicrophoneEnabled());
}

// A template from a VM installed from a local ISO brings Linux and local mode back but not the
// image: Next asks for it and the note names the file.
TEST_F(CreateVMWizardViewModelTest, ATemplateOfALinuxVMFromALocalISOAsksForTheImageByName)
{
    // A Linux VM installed from a local ISO, and a template saved from it, read back from the file as a later run does.
    const QString iso = bootableISO(QStringLiteral("trixie-netinst.iso"));
    auto first = wizard();
    first->setGuestOSType(VMGuestOSType::linux);
    first->setName(QStringLiteral("Web"));
    first->setLinuxSourceMode(CreateVMWizardViewModel::LinuxSourceMode::localISO);
    first->setLocalLinuxISOURL(iso);
    first->createLinuxVM();
    waitForEnd(*first);
    ASSERT_TRUE(first->didFinishSuccessfully()) << first->errorMessage().value_or(QString()).toStdString();
    const std::optional<VMBundle> made = store().bundle(*first->createdBundleID());
    ASSERT_TRUE(made);
    waitForOutcome(m_templates.createTemplate(*made, QStringLiteral("Web Server"), QString(), VMTemplateCategory::custom)).get();
    // A separate template service reads the template back from its file, as a later run would.
    const VMTemplateService later(m_logging);
    // Waits until the new template has been read; it is the last in the list.
    ASSERT_TRUE(waitUntil([&] { return later.templates().size() == 6; }));
    const VMTemplate saved = later.templates().last();
    ASSERT_EQ(saved.name, QStringLiteral("Web Server"));

    // Whatever guest the wizard opened on, the template brings Linux back, and the step asks for the image it names.
    for (const VMGuestOSType opened : {VMGuestOSType::macOS, VMGuestOSType::windows}) {
        SCOPED_TRACE(toRaw(opened).toStdString());
        auto model = wizard();
        model->setGuestOSType(opened);
        model->applyTemplate(saved);
        EXPECT_EQ(model->guestOSType(), VMGuestOSType::linux);
        EXPECT_EQ(model->name(), QStringLiteral("New Web Server"));
        EXPECT_EQ(model->diskSizeGB(), made->metadata.diskSizeBytes / gibibyte);
        model->goToNextStep();
        ASSERT_EQ(model->currentStep(), Step::linuxSource);
        EXPECT_EQ(model->linuxSourceMode(), CreateVMWizardViewModel::LinuxSourceMode::localISO);
        EXPECT_EQ(model->advanceBlockReason(), QStringLiteral("Choose an ISO image."));
        ASSERT_TRUE(model->templateSourceNote());
        EXPECT_TRUE(model->templateSourceNote()->contains(QStringLiteral("trixie-netinst.iso"))) << model->templateSourceNote()->toStdString();
        // Checking the image sets it as the local source; with its verdict, Next is on.
        waitForOutcome(model->checkLocalLinuxISO(iso)).get();
        EXPECT_TRUE(model->canAdvance()) << model->advanceBlockReason().value_or(QString()).toStdString();
    }
}

// A template restores its guest and, for a catalog distribution, the distribution itself; a
// template with no guest recorded opens on macOS.
TEST_F(CreateVMWizardViewModelTest, ATemplateBringsBackItsGuestAndACatalogDistribution)
{
    const LinuxDistribution listed = LinuxDistribution::catalog().last();
    struct Case {
        const char *what;
        std::optional<VMGuestOSType> guest;
        std::optional<QString> summary;
        VMGuestOSType expectedGuest;
        std::optional<QUuid> distribution;
    };
    const QList<Case> cases {
        {"a catalog distribution", VMGuestOSType::linux, LinuxInstallSource::catalogDistribution(listed).summary(), VMGuestOSType::linux,
         listed.id},
        {"a Windows VM", VMGuestOSType::windows, QStringLiteral("Windows 11 ARM ISO"), VMGuestOSType::windows, std::nullopt},
        {"a template of an earlier run", std::nullopt, std::nullopt, VMGuestOSType::macOS, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VMTemplate saved;
        saved.name = QStringLiteral("Box");
        saved.hardwareProfile = {2, 4 * gibibyte, 64 * gibibyte, 1920, 1200, 80};
        saved.guestOSType = c.guest;
        saved.installSourceSummary = c.summary;
        auto model = wizard();
        model->applyTemplate(saved);
        EXPECT_EQ(model->guestOSType(), c.expectedGuest);
        EXPECT_EQ(model->name(), QStringLiteral("New Box"));
        EXPECT_EQ(model->memorySizeGB(), 4);
        EXPECT_EQ(model->templateSourceNote(), std::nullopt);
        // The chosen distribution is compared by ID, none when nothing is chosen.
        EXPECT_EQ(model->selectedLinuxDistribution() ? std::optional(model->selectedLinuxDistribution()->id) : std::nullopt, c.distribution);
        // A restored catalog distribution passes linuxSource with no further choice.
        if (c.distribution) {
            model->goToNextStep();
            EXPECT_EQ(model->currentStep(), Step::linuxSource);
            EXPECT_TRUE(model->canAdvance()) << model->advanceBlockReason().value_or(QString()).toStdString();
        }
    }
}

// Each failed download ends the creation with a message and removes both the half-made bundle and
// whatever reached the ISO cache.
TEST_F(CreateVMWizardViewModelTest, FailedDownloadsLeaveNoVMAndNoISOInTheCache)
{
    const QByteArray iso = isoBytes();
    struct Case {
        const char *what;
        FakeHttpServer::Response response;
        QString message;
    };
    FakeHttpServer::Response truncated(200, iso);
    // The body stops after half of the image.
    truncated.cutAfter = iso.size() / 2;
    // The full size of the image, but none of its bytes form an ISO.
    FakeHttpServer::Response notISO(200, QByteArray(iso.size(), 'z'));
    const QList<Case> cases{
        {"404", FakeHttpServer::Response(404, "missing"), QStringLiteral("Linux ISO download failed: HTTP 404")},
        {"500", FakeHttpServer::Response(500, "broken"), QStringLiteral("Linux ISO download failed: HTTP 500")},
        {"truncated", truncated, QString()},
        {"not an ISO", notISO, QStringLiteral("Linux ISO download failed: the file is not a complete ISO 9660 image.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_server.setResponder([&](const FakeHttpServer::Request &) { return c.response; });
        // Each case gets its own address, "not an ISO" becoming "/not-an-ISO.iso", so no case can
        // find another case's cache file.
        auto model = linuxWizard(QStringLiteral("/%1.iso").arg(QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('-'))));
        model->setName(QString::fromLatin1(c.what));
        model->createLinuxVM();
        waitForEnd(*model);
        ASSERT_TRUE(model->errorMessage());
        EXPECT_TRUE(model->errorMessage()->startsWith(QStringLiteral("Linux ISO download failed: "))) << model->errorMessage()->toStdString();
        // The truncated case is checked by its prefix alone.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(*model->errorMessage(), c.message);
        }
        EXPECT_FALSE(model->didFinishSuccessfully());
        // No VM that stays "Preparing" for ever: the half-made bundle leaves the library and the disk.
        EXPECT_TRUE(store().bundles().isEmpty());
        // Nothing is left in the library's root folder either.
        EXPECT_TRUE(QDir(store().rootURL()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        // Hidden files count too, so no partial download is left in the cache.
        EXPECT_TRUE(QDir(cacheDirectory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// One download fills the bundle and the cache; a later creation of the same distribution takes the
// cache and sends no request.
TEST_F(CreateVMWizardViewModelTest, ADownloadFillsBundleAndCacheAndAReadyWizardStaysReady)
{
    const QByteArray iso = isoBytes();
    m_server.setResponder([&](const FakeHttpServer::Request &) { return FakeHttpServer::Response(200, iso); });
    auto model = linuxWizard(QStringLiteral("/testix.iso"));
    // No Rosetta share can reach a guest on this host: the switch stays off and the bundle says so.
    model->setLinuxUseRosetta(true);
    // The switch refuses to turn on because this host has no Rosetta share.
    EXPECT_FALSE(model->linuxUseRosetta());
    QList<double> fractions;
    QObject::connect(model.get(), &CreateVMWizardViewModel::changed, [&] { fractions << model->installProgress().fractionCompleted; });
    model->createLinuxVM();
    // The second press while one creation runs must not start another; one bundle is expected.
    model->createLinuxVM(); // a second press while one runs does nothing
    waitForEnd(*model);
    ASSERT_TRUE(model->didFinishSuccessfully()) << model->errorMessage().value_or(QString()).toStdString();
    ASSERT_EQ(store().bundles().size(), 1);
    const VMBundle bundle = *store().bundle(*model->createdBundleID());
    EXPECT_EQ(bytes(bundle.layout().linuxInstallISOURL()), iso);
    EXPECT_EQ(bytes(cacheFile(QStringLiteral("/testix.iso"))), iso);
    EXPECT_EQ(bundle.metadata.guestOSType, VMGuestOSType::linux);
    EXPECT_EQ(bundle.metadata.installState, VMInstallState::installed);
    EXPECT_EQ(bundle.metadata.guestOSDisplayName, QStringLiteral("Testix 1.0 (arm64)"));
    EXPECT_EQ(bundle.metadata.diskSizeBytes, 16 * gibibyte);
    EXPECT_TRUE(QFile::exists(bundle.layout().efiVariableStoreURL()));
    // The boot settings are written with their keys in order, Rosetta off as the switch showed.
    EXPECT_EQ(bytes(bundle.layout().linuxBootURL()), QByteArray("{\n  \"commandLine\": \"console=hvc0\",\n  \"kernelPath\": \"\",\n  \"useRosetta\": false\n}"));
    EXPECT_EQ(model->installProgress().fractionCompleted, 1.0);
    EXPECT_EQ(model->installProgress().detail, QStringLiteral("Testix 1.0 (arm64) is ready. Start the VM to begin installation."));
    ASSERT_FALSE(fractions.isEmpty());
    // The last progress reported before the end is the full bar.
    EXPECT_EQ(fractions.last(), 1.0);

    // The next creation of the same distribution is served from the cache.
    const qsizetype requests = m_server.requests().size();
    model->setName(QStringLiteral("Second"));
    model->createLinuxVM();
    waitForEnd(*model);
    EXPECT_TRUE(model->didFinishSuccessfully());
    // No request at all reaches the server for the second creation.
    EXPECT_EQ(m_server.requests().size(), requests);
    EXPECT_EQ(bytes(store().bundle(*model->createdBundleID())->layout().linuxInstallISOURL()), iso);
}

// A cache file shorter than the image, though recorded with an ETag, is not used: the image is
// fetched again in one request.
TEST_F(CreateVMWizardViewModelTest, APartialCacheFileIsNotUsed)
{
    const QByteArray iso = isoBytes();
    // A large start of the image, as an interrupted copy of old left it.
    cacheAs(cacheFile(QStringLiteral("/testix.iso")), iso.left(1'200'000), m_server.url(QStringLiteral("/testix.iso")), "\"v1\"");
    m_server.setResponder([&](const FakeHttpServer::Request &) { return FakeHttpServer::Response(200, iso); });
    auto model = linuxWizard(QStringLiteral("/testix.iso"));
    model->createLinuxVM();
    waitForEnd(*model);
    ASSERT_TRUE(model->didFinishSuccessfully());
    EXPECT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(bytes(store().bundle(*model->createdBundleID())->layout().linuxInstallISOURL()), iso);
}

// A download cut after 900,000 bytes fails but keeps its part; the next creation asks for the rest
// only, on condition that the ETag still matches.
TEST_F(CreateVMWizardViewModelTest, ABrokenDownloadIsResumedByTheNextCreation)
{
    const QByteArray iso = isoBytes();
    const QString source = m_home.path() + QStringLiteral("/source.iso");
    // The first attempt breaks; the test clears the flag before the second.
    bool breaking = true;
    m_server.setResponder([&](const FakeHttpServer::Request &request) {
        FakeHttpServer::Response response = FakeHttpServer::fileResponse(request, source, "\"v1\"");
        if (breaking)
            response.cutAfter = 900'000;
        return response;
    });
    auto model = linuxWizard(QStringLiteral("/resumed.iso"));
    model->createLinuxVM();
    waitForEnd(*model);
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->startsWith(QStringLiteral("Linux ISO download failed: "))) << model->errorMessage()->toStdString();
    EXPECT_TRUE(model->errorMessage()->endsWith(QStringLiteral(" Retry again to continue from the saved partial download.")))
        << model->errorMessage()->toStdString();
    // The failed attempt left no bundle, though its partial download stays.
    EXPECT_TRUE(store().bundles().isEmpty());

    breaking = false;
    const qsizetype requests = m_server.requests().size();
    model->createLinuxVM();
    waitForEnd(*model);
    ASSERT_TRUE(model->didFinishSuccessfully()) << model->errorMessage().value_or(QString()).toStdString();
    // The resumed attempt makes exactly one request.
    ASSERT_EQ(m_server.requests().size(), requests + 1);
    EXPECT_EQ(m_server.requests().last().header("range"), "bytes=900000-");
    EXPECT_EQ(m_server.requests().last().header("if-range"), "\"v1\"");
    EXPECT_EQ(bytes(store().bundle(*model->createdBundleID())->layout().linuxInstallISOURL()), iso);
    const QString cached = cacheFile(QStringLiteral("/resumed.iso"));
    EXPECT_EQ(bytes(cached), iso);
    // Sorted by name, the record of the file's source comes before the image; nothing else is left
    // in the cache.
    EXPECT_EQ(QDir(cacheDirectory()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
        (QStringList {QFileInfo(DownloadedFileSource::recordURL(cached)).fileName(), QFileInfo(cached).fileName()}));
}

// The cache folder is removed as the download starts; the creation makes it again on a worker and
// the image lands in it.
TEST_F(CreateVMWizardViewModelTest, ACacheFolderTakenAwayAsTheDownloadStartsIsMadeAgainOffTheGUIThread)
{
    const QByteArray iso = isoBytes();
    m_server.setResponder([&](const FakeHttpServer::Request &) { return FakeHttpServer::Response(200, iso); });
    auto model = linuxWizard(QStringLiteral("/testix.iso"));
    const QString cache = cacheDirectory();
    // A cache cleaner empties the user's cache just as the creation says that it downloads.
    QObject::connect(model.get(), &CreateVMWizardViewModel::changed, model.get(), [&] {
        // The exists check makes the removal happen once, however many changes carry the
        // downloading text.
        if (model->installProgress().detail == QStringLiteral("Downloading Testix 1.0...") && QFileInfo::exists(cache))
            EXPECT_TRUE(QDir(cache).removeRecursively());
    });
    model->createLinuxVM();
    waitForEnd(*model);
    ASSERT_TRUE(model->didFinishSuccessfully()) << model->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(bytes(store().bundle(*model->createdBundleID())->layout().linuxInstallISOURL()), iso);
    EXPECT_EQ(bytes(cacheFile(QStringLiteral("/testix.iso"))), iso) << "the download lands in the cache made again";
}

// A complete cached image, recorded with an ETag, serves a creation even though nothing answers at
// its address.
TEST_F(CreateVMWizardViewModelTest, ACompleteCachedISOCreatesTheVMWithoutTheNetwork)
{
    const QByteArray iso = isoBytes();
    // An address the fake server does not serve, so any request for it would fail.
    const QUrl address(QStringLiteral("http://127.0.0.1:9/testix.iso"));
    // Fetched from there before, with a validator it cannot be asked about now.
    cacheAs(cacheFileOf(address), iso, address, "\"v1\"");
    auto model = linuxWizard(QStringLiteral("/testix.iso"));
    LinuxDistribution unreachable = *model->selectedLinuxDistribution();
    unreachable.isoURL = address;
    model->setSelectedLinuxDistribution(unreachable);
    model->createLinuxVM();
    waitForEnd(*model);
    ASSERT_TRUE(model->didFinishSuccessfully()) << model->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(bytes(store().bundle(*model->createdBundleID())->layout().linuxInstallISOURL()), iso);
}

// A cached image serves only the address it came from, and only after the server answers 304 to
// its ETag; a changed ETag brings the new version into the cache.
TEST_F(CreateVMWizardViewModelTest, ACachedISOServesOnlyItsAddressAndOnlyWhileTheServerSaysItIsUnchanged)
{
    isoBytes();
    const QString stable = m_home.path() + QStringLiteral("/stable.iso");
    const QString testing = m_home.path() + QStringLiteral("/testing.iso");
    EXPECT_TRUE(IsoImage::write(stable, {{"STABLE.TXT", QByteArray(1'400'000, 's')}}));
    EXPECT_TRUE(IsoImage::write(testing, {{"TESTING.TXT", QByteArray(1'600'000, 't')}}));
    // What each address serves now, and the ETag of that version; a request that names it is answered 304.
    QHash<QByteArray, std::pair<QString, QByteArray>> served {
        {"/stable/netinst.iso", {stable, "\"s1\""}},
        {"/testing/netinst.iso", {testing, "\"t1\""}},
    };
    m_server.setResponder([&](const FakeHttpServer::Request &request) {
        // An unknown path gives an empty pair: no file and no ETag.
        const auto [file, etag] = served.value(request.url.path().toUtf8());
        // The server answers 304 only when the request names the current ETag of that address.
        if (request.header("if-none-match") == etag)
            return FakeHttpServer::Response(304);
        return FakeHttpServer::fileResponse(request, file, etag);
    });
    // The same distribution and file name, from whichever address.
    const auto create = [&](const QString &path, const QString &name) {
        auto model = linuxWizard(path);
        model->setName(name);
        QStringList details;
        QObject::connect(model.get(), &CreateVMWizardViewModel::changed, [&] { details << model->installProgress().detail; });
        const qsizetype requests = m_server.requests().size();
        const qint64 sent = m_server.bodyBytesSent();
        model->createLinuxVM();
        waitForEnd(*model);
        EXPECT_TRUE(model->didFinishSuccessfully()) << model->errorMessage().value_or(QString()).toStdString();
        const VMBundle bundle = *store().bundle(*model->createdBundleID());
        EXPECT_EQ(m_server.requests().size(), requests + 1);
        struct {
            QByteArray iso;
            bool usedTheCache;
            QByteArray condition;
            qint64 bodyBytes;
        } result {bytes(bundle.layout().linuxInstallISOURL()), details.contains(QStringLiteral("Using cached Testix 1.0 ISO...")),
            m_server.requests().last().header("if-none-match"), m_server.bodyBytesSent() - sent};
        return result;
    };
    // What an earlier version cached under the file name alone: no address can be told for it, so none is served with it.
    const QString earlier = cacheDirectory() + QStringLiteral("/netinst.iso");
    EXPECT_TRUE(QFile::copy(m_home.path() + QStringLiteral("/source.iso"), earlier));

    auto first = create(QStringLiteral("/stable/netinst.iso"), QStringLiteral("Stable"));
    EXPECT_EQ(first.iso, bytes(stable));
    EXPECT_FALSE(first.usedTheCache);
    // The first creation removes that unrecorded file instead of using it.
    EXPECT_FALSE(QFileInfo::exists(earlier));

    auto second = create(QStringLiteral("/testing/netinst.iso"), QStringLiteral("Testing"));
    EXPECT_EQ(second.iso, bytes(testing));
    EXPECT_FALSE(second.usedTheCache);
    EXPECT_EQ(m_server.requests().last().url.path(), QStringLiteral("/testing/netinst.iso"));
    // Two addresses with the same file name get two cache files.
    EXPECT_NE(cacheFile(QStringLiteral("/stable/netinst.iso")), cacheFile(QStringLiteral("/testing/netinst.iso")));

    // Unchanged: the server is asked, answers 304, and nothing is downloaded again.
    auto third = create(QStringLiteral("/stable/netinst.iso"), QStringLiteral("Stable again"));
    EXPECT_EQ(third.iso, bytes(stable));
    EXPECT_TRUE(third.usedTheCache);
    EXPECT_EQ(third.condition, QByteArray("\"s1\""));
    // A 304 means no body bytes were sent.
    EXPECT_EQ(third.bodyBytes, 0);

    // Changed: fetched again, and the cache holds the new version.
    served["/stable/netinst.iso"] = {testing, "\"s2\""};
    auto fourth = create(QStringLiteral("/stable/netinst.iso"), QStringLiteral("Stable new"));
    EXPECT_EQ(fourth.iso, bytes(testing));
    EXPECT_FALSE(fourth.usedTheCache);
    // The request still names the old ETag s1; the server's new s2 answers with the new content.
    EXPECT_EQ(fourth.condition, QByteArray("\"s1\""));
    EXPECT_EQ(bytes(cacheFile(QStringLiteral("/stable/netinst.iso"))), bytes(testing));
}

// While the download runs, another screen renames the new VM, or deletes it; a rename survives the
// creation's end, a deletion fails it.
TEST_F(CreateVMWizardViewModelTest, ChangesDuringTheDownloadSurviveAndADeletedVMFailsTheCreation)
{
    const QByteArray iso = isoBytes();
    m_server.setResponder([&](const FakeHttpServer::Request &) { return FakeHttpServer::Response(200, iso); });
    for (const bool deleteIt : {false, true}) {
        SCOPED_TRACE(deleteIt);
        auto model = linuxWizard(QStringLiteral("/changed-%1.iso").arg(deleteIt));
        model->setName(deleteIt ? QStringLiteral("Doomed") : QStringLiteral("Kept"));
        std::optional<QUuid> touched;
        // What another screen does meanwhile, as its click does: the writing on a worker.
        std::optional<QCoro::Task<>> deleting;
        std::optional<QCoro::Task<VMBundle>> renaming;
        QObject::connect(model.get(), &CreateVMWizardViewModel::changed, model.get(), [&] {
            // Acts once, at the first change seen during the download.
            if (touched || model->installProgress().stage != Stage::downloadingLinuxISO)
                return;
            // The creation has already put its bundle in the library under the wizard's name.
            touched = bundleNamed(model->name())->id();
            if (deleteIt) {
                deleting.emplace(store().deleteBundleAsync(*touched));
                return;
            }
            VMBundle renamed = *store().bundle(*touched);
            renamed.metadata.name = QStringLiteral("Renamed");
            renamed.metadata.colorTag = VMColorTag::blue;
            renaming.emplace(store().updateMetadataAsync(renamed));
        });
        model->createLinuxVM();
        waitForEnd(*model);
        ASSERT_TRUE(touched);
        // The other screen's writes are waited for before the outcome is judged.
        EXPECT_TRUE(waitUntil([&] { return (!deleting || deleting->isReady()) && (!renaming || renaming->isReady()); }));
        if (deleteIt) {
            EXPECT_FALSE(model->didFinishSuccessfully());
            EXPECT_TRUE(model->errorMessage());
            EXPECT_FALSE(store().bundle(*touched));
            // Nothing of the deleted VM is left on disk.
            EXPECT_FALSE(QFile::exists(store().rootURL() + QStringLiteral("/Doomed.vm")));
        } else {
            ASSERT_TRUE(model->didFinishSuccessfully()) << model->errorMessage().value_or(QString()).toStdString();
            const VMMetadata metadata = store().bundle(*touched)->metadata;
            EXPECT_EQ(metadata.name, QStringLiteral("Renamed"));
            EXPECT_EQ(metadata.colorTag, VMColorTag::blue);
            // The creation marks the VM installed without undoing the rename or the color.
            EXPECT_EQ(metadata.installState, VMInstallState::installed);
        }
    }
}

// Cancel during a stalled download ends the creation at once with an information message; the
// half-made bundle goes once the download has stopped.
TEST_F(CreateVMWizardViewModelTest, ACancelledDownloadShowsAsACancelAndLeavesNoISO)
{
    const QByteArray iso = isoBytes();
    FakeHttpServer::Response slow(200, iso);
    // The server sends 1000 bytes and then holds the connection, so the download stays in progress
    // until cancelled.
    slow.cutAfter = 1000;
    slow.stall = true;
    m_server.setResponder([&](const FakeHttpServer::Request &) { return slow; });
    auto model = linuxWizard(QStringLiteral("/slow.iso"));
    model->createLinuxVM();
    ASSERT_TRUE(waitUntil([&] { return !m_server.requests().isEmpty(); }));
    EXPECT_EQ(model->installProgress().stage, Stage::downloadingLinuxISO);
    model->cancelCreation();
    EXPECT_FALSE(model->isCreating());
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Linux ISO download cancelled."));
    // The half-made bundle is the last in the library.
    const VMBundle bundle = store().bundles().last();
    // Once the download has stopped, the half-made VM goes with it.
    EXPECT_TRUE(waitUntil([&] { return !store().bundle(bundle.id()) && !QFileInfo::exists(bundle.bundleURL); }));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Linux ISO download cancelled."));
    EXPECT_EQ(model->messageKind(), MessageKind::information);
    // The stage stays as it was when Cancel came, so the banner shows where it stopped.
    EXPECT_EQ(model->installProgress().stage, Stage::downloadingLinuxISO);
}

// The creation keeps the wizard alive after the test's last pointer goes, and lets it go once its
// VM is finished.
TEST_F(CreateVMWizardViewModelTest, AClosedWizardStillFinishesItsVM)
{
    const QByteArray iso = isoBytes();
    m_server.setResponder([&](const FakeHttpServer::Request &) { return FakeHttpServer::Response(200, iso); });
    std::weak_ptr<CreateVMWizardViewModel> weak;
    {
        auto model = linuxWizard(QStringLiteral("/closed.iso"));
        weak = model;
        model->createLinuxVM();
    }
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    ASSERT_EQ(store().bundles().size(), 1);
    EXPECT_EQ(store().bundles().first().metadata.installState, VMInstallState::installed);
}

// A local image is copied into the bundle, with no request to the server, and the VM is named
// plainly Linux.
TEST_F(CreateVMWizardViewModelTest, ALocalISOIsCopiedAndNamedAsLinux)
{
    const QByteArray iso = bytes(bootableISO(QStringLiteral("source.iso")));
    auto model = linuxWizard(QStringLiteral("/unused.iso"));
    model->setLinuxSourceMode(CreateVMWizardViewModel::LinuxSourceMode::localISO);
    model->setLocalLinuxISOURL(m_home.path() + QStringLiteral("/source.iso"));
    model->setDiskSizeGB(8);
    // The review shows the file name of the image.
    EXPECT_EQ(model->reviewSourceSummary(), QStringLiteral("source.iso"));
    model->createLinuxVM();
    waitForEnd(*model);
    ASSERT_TRUE(model->didFinishSuccessfully()) << model->errorMessage().value_or(QString()).toStdString();
    const VMBundle bundle = *store().bundle(*model->createdBundleID());
    EXPECT_EQ(bundle.metadata.guestOSDisplayName, QStringLiteral("Linux"));
    EXPECT_EQ(bundle.metadata.diskSizeBytes, 8 * gibibyte);
    EXPECT_EQ(bytes(bundle.layout().linuxInstallISOURL()), iso);
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_TRUE(appLog().contains(QStringLiteral("Created Linux VM 'New Linux VM' with EFI boot and ISO attached")));
}

// A failure after the bundle was in the library removes the new VM, yet leaves the user's folder
// of the same name and the other VM untouched.
TEST_F(CreateVMWizardViewModelTest, ACreationThatFailsLeavesNothingButWhatTheUserHad)
{
    // What the user had: a VM of the library, and a folder with the name the new VM asks for.
    const VMBundle kept = installedBundle(QStringLiteral("Kept"));
    // A folder already named as the new VM would be; the creation must use another and keep this
    // one.
    const QString mine = store().rootURL() + QStringLiteral("/Doomed.vm/mine.txt");
    write(mine, "mine");
    const struct {
        const char *what;
        VMGuestOSType guest;
        double diskSizeGB;
        QString imageGoesAt;
    } cases[] = {
        {"linux: the ISO goes before it is copied", VMGuestOSType::linux, 8, QStringLiteral("Copying ISO to VM bundle...")},
        {"windows: the image goes before it is copied", VMGuestOSType::windows, 64, QStringLiteral("Copying Windows ISO to VM bundle...")},
        {"windows: a disk below the minimum", VMGuestOSType::windows, 16, QString()},
    };
    // Three ways to fail: the image removed before its copy, for Linux and for Windows, and a
    // Windows disk of 16 GB, below its minimum.
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Written again each case, since an earlier case removed it.
        const QString image = bootableISO(QStringLiteral("image.iso"));
        auto model = doomedWizard(testCase.guest, testCase.diskSizeGB, image);
        if (testCase.guest == VMGuestOSType::windows)
            waitForOutcome(model->validateWindowsImage(image)).get();
        bool madeBundle = false;
        QObject::connect(model.get(), &CreateVMWizardViewModel::changed, model.get(), [&] {
            // Latches true once the bundle is seen in the library at any change.
            madeBundle = madeBundle || bundleNamed(QStringLiteral("Doomed"));
            // The image is removed at the exact moment the progress says it is being copied.
            if (!testCase.imageGoesAt.isEmpty() && model->installProgress().detail == testCase.imageGoesAt)
                QFile::remove(image);
        });
        if (testCase.guest == VMGuestOSType::linux)
            model->createLinuxVM();
        else
            model->createWindowsVM();
        waitForEnd(*model);

        EXPECT_TRUE(madeBundle) << "the failure came after the VM was in the library";
        EXPECT_FALSE(model->didFinishSuccessfully());
        EXPECT_TRUE(model->errorMessage());
        EXPECT_EQ(store().bundles().size(), 1);
        EXPECT_TRUE(store().bundle(kept.id()));
        // Only the user's folder and the other VM remain in the root.
        EXPECT_EQ(QDir(store().rootURL()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList {QStringLiteral("Doomed.vm"), QStringLiteral("Kept.vm")}));
        EXPECT_EQ(bytes(mine), "mine");
        EXPECT_TRUE(QFileInfo::exists(kept.layout().diskImageURL()));
    }
}

/// Takes the hook of the file helpers away when the test ends, however it ends.
struct WriteStepHook {
    // Sets the hook for the write steps for the lifetime of this object; the destructor clears it
    // even when an ASSERT returns early.
    explicit WriteStepHook(WriteSteps::Hook hook) { WriteSteps::setHook(std::move(hook)); }
    ~WriteStepHook() { WriteSteps::setHook({}); }
    WriteStepHook(const WriteStepHook &) = delete;
    WriteStepHook &operator=(const WriteStepHook &) = delete;
};

// A disk that fills at any of several write steps fails the creation and leaves the chosen folder
// as it was.
TEST_F(CreateVMWizardViewModelTest, ACreationThatFailsAtAnyStepLeavesNothingItMadeInTheChosenFolder)
{
    const QString chosen = m_home.path() + QStringLiteral("/Chosen");
    // The user's file in the chosen folder must survive every case.
    write(chosen + QStringLiteral("/mine.txt"), "mine");
    const struct {
        const char *what;
        VMGuestOSType guest;
        WriteSteps::Step step;
        QString failingPath;
    } cases[] = {
        {"linux: making the bundle's folders", VMGuestOSType::linux, WriteSteps::Step::makeFolder, QStringLiteral("/Logs")},
        {"linux: the EFI variable store", VMGuestOSType::linux, WriteSteps::Step::copy, QStringLiteral("/EFIVariableStore.bin")},
        {"linux: the ISO copy", VMGuestOSType::linux, WriteSteps::Step::copy, QStringLiteral("/LinuxInstall.iso")},
        {"windows: making the bundle's folders", VMGuestOSType::windows, WriteSteps::Step::makeFolder, QStringLiteral("/Logs")},
        {"windows: the ISO copy", VMGuestOSType::windows, WriteSteps::Step::copy, QStringLiteral("/WindowsInstall.iso")},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const QString image = bootableISO(QStringLiteral("image.iso"));
        auto model = doomedWizard(testCase.guest, testCase.guest == VMGuestOSType::linux ? 8 : 64, image);
        model->setDestinationDirectoryURL(chosen);
        if (testCase.guest == VMGuestOSType::windows)
            waitForOutcome(model->validateWindowsImage(image)).get();
        {
            // As a full disk would.
            const WriteStepHook fullDisk([&testCase](WriteSteps::Step step, const QString &path) {
                // Throws only at the one step and path suffix of the case, as a full disk would
                // there.
                if (step == testCase.step && path.endsWith(testCase.failingPath))
                    throw PlatformError::posix(ENOSPC, path);
            });
            if (testCase.guest == VMGuestOSType::linux)
                model->createLinuxVM();
            else
                model->createWindowsVM();
            // The hook goes with this scope, before the checks read the disk.
            waitForEnd(*model);
        }

        EXPECT_FALSE(model->didFinishSuccessfully());
        ASSERT_TRUE(model->errorMessage());
        EXPECT_TRUE(model->errorMessage()->contains(QStringLiteral("No space left on device"))) << model->errorMessage()->toStdString();
        EXPECT_TRUE(store().bundles().isEmpty());
        EXPECT_EQ(QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {QStringLiteral("mine.txt")});
        EXPECT_EQ(bytes(chosen + QStringLiteral("/mine.txt")), "mine");
    }
}

// Each step of a creation, for both guests, is recorded with the thread it ran on; none may run on
// the GUI thread.
TEST_F(CreateVMWizardViewModelTest, NoFileOfANewVMIsWrittenOnTheGUIThread)
{
    // The folders, the metadata, the disk image, the EFI variable store (a copy of 64 MiB) and the installer image are
    // all written and synced on workers: a slow disk never stops the window.
    for (const VMGuestOSType guest : {VMGuestOSType::linux, VMGuestOSType::windows}) {
        SCOPED_TRACE(toRaw(guest).toStdString());
        const QString image = bootableISO(QStringLiteral("image.iso"));
        auto model = doomedWizard(guest, guest == VMGuestOSType::linux ? 8 : 64, image);
        model->setName(toRaw(guest));
        if (guest == VMGuestOSType::windows)
            waitForOutcome(model->validateWindowsImage(image)).get();
        // Made once the wizard and its image check are done, and gone after waitForEnd, so only
        // the creation's steps are counted.
        const WriteStepThreads steps;
        if (guest == VMGuestOSType::linux)
            model->createLinuxVM();
        else
            model->createWindowsVM();
        waitForEnd(*model);
        ASSERT_TRUE(model->didFinishSuccessfully()) << model->errorMessage().value_or(QString()).toStdString();
        // At least one step was seen, so an empty list below means something.
        EXPECT_GT(steps.count(), 0);
        EXPECT_EQ(steps.onGUIThread(), QStringList());
    }
}

// A creation is copied aside before each of its write steps; each copy, and the finished state,
// are started on again, and a bundle left half-made must be marked failed, offer only Delete, and
// hold no hidden item.
TEST_F(CreateVMWizardViewModelTest, ACreationKilledAtAnyStepLeavesNothingHiddenAndItsVMOffersOnlyDelete)
{
    const QString image = bootableISO(QStringLiteral("image.iso"));
    // Gives every item, links themselves included, access and modification times of an hour ago.
    const auto backdateAll = [](const QString &folder) {
        const timespec anHourAgo {::time(nullptr) - 3600, 0};
        const timespec times[2] = {anHourAgo, anHourAgo};
        QDirIterator items(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (items.hasNext())
            ::utimensat(AT_FDCWD, QFile::encodeName(items.next()).constData(), times, AT_SYMLINK_NOFOLLOW);
    };
    const QString data = m_home.applicationData();
    // One creation: just before each of its steps, what the disk holds is kept aside, as a kill of the application there
    // leaves it. Each kill is then followed by a start of the application on what it left, and so is the creation's end.
    auto model = doomedWizard(VMGuestOSType::linux, 8, image);
    QMutex taking;
    std::map<int, QString> kills;
    {
        std::atomic<int> reached = 0;
        // Steps are numbered from 1 in the order the hook sees them; the map is filled under the
        // mutex since the hook runs on worker threads.
        const WriteStepHook keep([&](WriteSteps::Step, const QString &) {
            const int step = ++reached;
            const QString crashed = m_home.path() + QStringLiteral("/crashed-") + QString::number(step);
            // cp -a keeps modes, times and links; --sparse=always keeps the holes, so copies of
            // the disk image stay small.
            EXPECT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("--sparse=always"), data, crashed}), 0);
            const QMutexLocker locked(&taking);
            kills.emplace(step, crashed);
        });
        model->createLinuxVM();
        waitForEnd(*model);
    }
    ASSERT_TRUE(model->didFinishSuccessfully()) << model->errorMessage().value_or(QString()).toStdString();
    // The creation took more than eight steps, so many states are tried.
    EXPECT_GT(kills.size(), 8U);

    // The creation's end first, then each kill in the order of its step.
    std::vector<std::optional<int>> restarts{std::nullopt};
    for (const auto &kill : kills)
        restarts.emplace_back(kill.first);
    for (const std::optional<int> &step : restarts) {
        SCOPED_TRACE(step ? QStringLiteral("killed before step %1").arg(*step).toStdString() : std::string("not killed"));
        const bool killed = step.has_value();
        // The application starts again later, on what the kill left.
        if (killed) {
            // Lines still on their way to the application's log would land in the folder while it is removed.
            ASSERT_TRUE(WrittenLog::waitForAll());
            ASSERT_TRUE(QDir(data).removeRecursively());
            // The application's data becomes the state kept before that step.
            ASSERT_TRUE(QDir().rename(kills.at(*step), data));
        }
        backdateAll(data);
        // The application starts again: another run, with a store of its own that did not write what the killed run left.
        ProcessRun::beginAnotherRun();
        VMStore restarted(VMStore::Services {m_logging, m_bookmarks, m_access, m_viewer});
        QCoro::waitFor(restarted.reload());

        const QList<VMBundle> listed = restarted.bundles();
        // A kill leaves at most the one VM being made.
        ASSERT_LE(listed.size(), 1);
        for (const VMBundle &bundle : listed) {
            const QStringList entries = QDir(bundle.bundleURL).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            // No item whose name starts with a dot is left in the bundle.
            EXPECT_EQ(entries.filter(QRegularExpression(QStringLiteral("^\\."))), QStringList());
            // A kill after the last metadata write leaves a whole VM.
            if (!killed || bundle.metadata.installState == VMInstallState::installed) {
                EXPECT_EQ(bundle.metadata.installState, VMInstallState::installed);
                EXPECT_EQ(bytes(bundle.layout().linuxInstallISOURL()), bytes(image));
                continue;
            }
            // Any state short of installed reads as a failed install after the restart.
            EXPECT_EQ(bundle.metadata.installState, VMInstallState::failed);
            VMDetailsActions::Inputs inputs;
            inputs.bundle = bundle;
            EXPECT_FALSE(VMDetailsActions::isEnabled(inputs, VMDetailsAction::start));
            EXPECT_TRUE(VMDetailsActions::isEnabled(inputs, VMDetailsAction::deleteVM));
            EXPECT_EQ(VMDetailsTexts::startBlockReason(bundle),
                QStringLiteral("This VM cannot start: its Linux installation failed. Delete it and create it again."));
            EXPECT_TRUE(bundleLog(bundle.bundleURL).contains(QStringLiteral("The creation of Doomed did not finish")));
            // Delete gives its space back.
            outcomeFromEventLoop([&] { return restarted.deleteBundleAsync(bundle.id()); }).get();
            WorkerPool::instance()->waitForDone();
            EXPECT_FALSE(QFileInfo::exists(bundle.bundleURL));
        }
    }
    // The library the fixture's store knows is the one left on the disk.
    reload();
}

// Cancel during the copy of a local image, held either at its start or before its rename, stops it
// and removes everything the creation made in the chosen folder.
TEST_F(CreateVMWizardViewModelTest, CancelStopsTheCopyOfALocalImageAndLeavesNothingBehind)
{
    const QString chosen = m_home.path() + QStringLiteral("/Chosen");
    write(chosen + QStringLiteral("/mine.txt"), "mine");
    const QString linuxCopy = QStringLiteral("Copying ISO to VM bundle...");
    const QString windowsCopy = QStringLiteral("Copying Windows ISO to VM bundle...");
    const QString linuxCancelled = QStringLiteral("Linux ISO copy cancelled.");
    const QString windowsCancelled = QStringLiteral("Windows ISO copy cancelled.");
    // Held at its start, the copy stops at its first look at Cancel; held before its rename, it has copied everything.
    const struct {
        const char *what;
        VMGuestOSType guest;
        WriteSteps::Step held;
        QString copy;
        QString detail;
        QString cancelled;
    } cases[] = {
        {"a Linux ISO", VMGuestOSType::linux, WriteSteps::Step::copy, QStringLiteral("/LinuxInstall.iso"), linuxCopy, linuxCancelled},
        {"a Linux ISO copied whole", VMGuestOSType::linux, WriteSteps::Step::rename, QStringLiteral("/LinuxInstall.iso"), linuxCopy,
            linuxCancelled},
        {"a Windows image", VMGuestOSType::windows, WriteSteps::Step::copy, QStringLiteral("/WindowsInstall.iso"), windowsCopy,
            windowsCancelled},
        {"a Windows image copied whole", VMGuestOSType::windows, WriteSteps::Step::rename, QStringLiteral("/WindowsInstall.iso"), windowsCopy,
            windowsCancelled},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // The copy waits until the test has pressed Cancel, so the press comes while it runs.
        QSemaphore copyStarted;
        QSemaphore cancelPressed;
        const WriteStepHook hook([&](WriteSteps::Step step, const QString &path) {
            if (step == testCase.held && path.endsWith(testCase.copy)) {
                copyStarted.release();
                cancelPressed.acquire();
            }
        });
        // Lets the held copy go when the iteration ends, even when an ASSERT returns first, so no
        // worker waits for ever.
        const struct Release {
            QSemaphore &semaphore;
            ~Release() { semaphore.release(); }
        } releaseTheCopy {cancelPressed};

        const QString image = bootableISO(QStringLiteral("image.iso"));
        // The Windows cases need no distribution, so a plain wizard serves.
        auto model = testCase.guest == VMGuestOSType::linux ? linuxWizard(QStringLiteral("/unused.iso")) : wizard();
        model->setGuestOSType(testCase.guest);
        model->setName(QStringLiteral("Stopped"));
        model->setMemorySizeGB(2);
        model->setDiskSizeGB(testCase.guest == VMGuestOSType::linux ? 8 : 64);
        model->setDestinationDirectoryURL(chosen);
        if (testCase.guest == VMGuestOSType::linux) {
            model->setLinuxSourceMode(CreateVMWizardViewModel::LinuxSourceMode::localISO);
            model->setLocalLinuxISOURL(image);
            model->createLinuxVM();
        } else {
            waitForOutcome(model->validateWindowsImage(image)).get();
            model->createWindowsVM();
        }
        // Polls until the hook has seen the copy start.
        ASSERT_TRUE(waitUntil([&] { return copyStarted.tryAcquire(); }));
        settle();
        EXPECT_EQ(model->installProgress().detail, testCase.detail);
        EXPECT_TRUE(model->canCancelCreation());
        // Held before its rename, the Windows copy has ended, and the bar has reached at least
        // 0.69 meanwhile.
        if (testCase.guest == VMGuestOSType::windows && testCase.held == WriteSteps::Step::rename) {
            // Copied whole and held before its rename: the bar and its figure have followed the copy to its end.
            EXPECT_TRUE(waitUntil([&] { return model->installProgress().fractionCompleted >= 0.69; }))
                << model->installProgress().fractionCompleted;
            EXPECT_EQ(model->installProgress().detail, testCase.detail);
        }

        // Cancel comes before the copy is released, so the copy finds it at its first look.
        model->cancelCreation();
        cancelPressed.release();
        // The wizard stops creating at once, before the copy has stopped.
        EXPECT_FALSE(model->isCreating());
        EXPECT_FALSE(model->canCancelCreation());
        EXPECT_EQ(model->errorMessage(), testCase.cancelled);
        // Once the copy has stopped, the half-made VM goes with it, and with it everything the creation made.
        EXPECT_TRUE(waitUntil([&] {
            return store().bundles().isEmpty()
                && QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) == QStringList {QStringLiteral("mine.txt")};
        }));
        EXPECT_EQ(bytes(chosen + QStringLiteral("/mine.txt")), "mine");
        EXPECT_EQ(model->errorMessage(), testCase.cancelled);
        EXPECT_EQ(model->messageKind(), MessageKind::information) << "a cancel the user asked for is no failure";
        EXPECT_FALSE(model->didFinishSuccessfully());
    }
    // No case went to the network.
    EXPECT_TRUE(m_server.requests().isEmpty());
}

// An image that is not an ISO is refused when chosen; taken without a check, Create refuses it
// too, before any bundle is made.
TEST_F(CreateVMWizardViewModelTest, AnImageThatCannotBootIsRefusedWhenChosenAndBeforeABundleIsMade)
{
    const QString notes = m_home.path() + QStringLiteral("/notes.iso");
    write(notes, "Just some notes, renamed.\n");
    const QString refusal =
        QStringLiteral("“notes.iso” is not an ISO disc image, so the VM could not start from it. Choose a Linux installer ISO built for arm64 (aarch64).");
    auto model = linuxWizard(QStringLiteral("/unused.iso"));
    model->setLinuxSourceMode(CreateVMWizardViewModel::LinuxSourceMode::localISO);
    model->goToNextStep();
    ASSERT_EQ(model->currentStep(), Step::linuxSource);

    // The chooser answers queued paths in order.
    m_chooser.answers << notes;
    waitForOutcome(model->chooseLocalLinuxISO()).get();
    EXPECT_EQ(model->localLinuxISOURL(), notes);
    EXPECT_FALSE(model->canAdvance());
    EXPECT_EQ(model->advanceBlockReason(), refusal);
    EXPECT_EQ(model->errorMessage(), refusal);

    // A bootable image chosen next takes the verdict and its banner away.
    m_chooser.answers << bootableISO(QStringLiteral("installer.iso"));
    waitForOutcome(model->chooseLocalLinuxISO()).get();
    // A bootable image chosen next clears both the refusal and its banner.
    EXPECT_TRUE(model->canAdvance()) << model->advanceBlockReason().value_or(QString()).toStdString();
    EXPECT_EQ(model->errorMessage(), std::nullopt);

    // An image taken without the check is still refused by the creation, before any bundle exists.
    model->setLocalLinuxISOURL(notes);
    model->createLinuxVM();
    waitForEnd(*model);
    EXPECT_FALSE(model->didFinishSuccessfully());
    // Create's refusal adds its own prefix to the same words.
    EXPECT_EQ(model->errorMessage(), QStringLiteral("This action cannot be completed: ") + refusal);
    EXPECT_TRUE(store().bundles().isEmpty());
}

// macOS creation without a source fails at once; with one, it fails at the installer, and no
// bundle is made either way.
TEST_F(CreateVMWizardViewModelTest, MacOSCreationFailsAtOnceWithoutABundle)
{
    auto model = wizard();
    model->createMacOSVM();
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Choose a restore image source before creating the VM."));
    // The first refusal comes before any work starts.
    EXPECT_FALSE(model->isCreating());
    model->setSourceMode(CreateVMWizardViewModel::SourceMode::local);
    write(m_home.path() + QStringLiteral("/image.ipsw"), "x");
    m_chooser.answers << m_home.path() + QStringLiteral("/image.ipsw");
    waitForOutcome(model->chooseLocalRestoreImage()).get();
    model->createMacOSVM();
    waitForEnd(*model);
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->contains(QStringLiteral("macOS cannot be installed on this host.")));
    EXPECT_FALSE(model->didFinishSuccessfully());
    EXPECT_TRUE(store().bundles().isEmpty());
}

// The installer sends a report after it finished; the wizard's finished state must not change for
// it.
TEST_F(CreateVMWizardViewModelTest, AMacOSReportAfterSuccessIsDropped)
{
    m_installer = &installWithLateReport;
    auto model = wizard();
    model->setSourceMode(CreateVMWizardViewModel::SourceMode::local);
    // The file need not exist: this installer never reads it.
    m_chooser.answers << m_home.path() + QStringLiteral("/missing.ipsw");
    waitForOutcome(model->chooseLocalRestoreImage()).get();
    model->setName(QStringLiteral("  Mac Box "));
    model->createMacOSVM();
    settle();
    EXPECT_TRUE(model->didFinishSuccessfully());
    EXPECT_EQ(model->installProgress().detail, QStringLiteral("Virtual Mac is ready"));
    EXPECT_EQ(model->installProgress().fractionCompleted, 1.0);
}

// Cancel during the restore image download calls the callback once and stays a cancel after the
// installer fails; in the bundle stage of a retry it does nothing.
TEST_F(CreateVMWizardViewModelTest, CancelActsOnlyOnADownloadAndStaysACancel)
{
    m_installer = &installThatDownloads;
    auto model = wizard();
    model->setSourceMode(CreateVMWizardViewModel::SourceMode::local);
    m_chooser.answers << m_home.path() + QStringLiteral("/missing.ipsw");
    waitForOutcome(model->chooseLocalRestoreImage()).get();
    model->createMacOSVM();
    ASSERT_TRUE(waitUntil([&] { return model->installProgress().stage == Stage::downloadingRestoreImage; }));
    model->cancelCreation();
    EXPECT_FALSE(model->isCreating());
    EXPECT_EQ(m_restoreCancels, 1);
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Restore image download cancelled."));
    // Waits past the installer's 200 ms, so its failure has come and must not replace the cancel.
    QTest::qWait(400);
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Restore image download cancelled."));
    EXPECT_EQ(model->messageKind(), MessageKind::information);

    // A retry starts from its own progress: the old download's report would offer its cancel for the new attempt.
    model->createMacOSVM();
    EXPECT_EQ(model->installProgress().stage, Stage::preparingBundle);
    EXPECT_EQ(model->installProgress().fractionCompleted, 0);
    EXPECT_FALSE(model->errorMessage());
    model->cancelCreation();
    // Cancel in the bundle stage is ignored: the creation goes on to its end.
    EXPECT_TRUE(model->isCreating());
    waitForEnd(*model);
    model->clearErrorMessage();
    EXPECT_FALSE(model->errorMessage());
}

// Six presses: a, a again, b, c, d and a cancelled chooser; the duplicate and the cancel add
// nothing, so four folders are shared.
TEST_F(CreateVMWizardViewModelTest, SharedFoldersAreAddedOnceAndRemovedById)
{
    auto model = wizard();
    QStringList folders;
    for (const char *name : {"a", "b", "c", "d"}) {
        folders << m_home.path() + QStringLiteral("/shares/") + QLatin1String(name);
        QDir().mkpath(folders.last());
    }
    m_chooser.answers << folders[0] << folders[0] << folders[1] << folders[2] << folders[3] << std::nullopt;
    for (int press = 0; press < 6; ++press)
        waitForOutcome(model->addSharedFolders()).get();
    ASSERT_EQ(model->sharedFolders().size(), 4);
    EXPECT_EQ(model->sharedFolders().first().displayName, QStringLiteral("a"));
    EXPECT_FALSE(model->sharedFolders().first().isReadOnly);
    EXPECT_TRUE(model->sharedFolders().first().bookmarkData);
    const QUuid first = model->sharedFolders()[0].id;
    const QUuid third = model->sharedFolders()[2].id;
    // A request made before the list changed names the folders, so it still removes those and no others.
    model->removeSharedFolders({first});
    // IDs already removed or never listed are ignored; only the third folder goes, leaving b and
    // d.
    model->removeSharedFolders({third, first, QUuid::createUuid()});
    ASSERT_EQ(model->sharedFolders().size(), 2);
    EXPECT_EQ(model->sharedFolders()[0].localURL, QUrl::fromLocalFile(folders[1]));
    EXPECT_EQ(model->sharedFolders()[1].localURL, QUrl::fromLocalFile(folders[3]));
    // An empty request removes nothing.
    model->removeSharedFolders({});
    EXPECT_EQ(model->sharedFolders().size(), 2);

    // Several at once, in the order given, skipping what is already shared.
    m_chooser.severalAnswers << QStringList{folders[2], folders[3], folders[0]};
    waitForOutcome(model->addSharedFolders()).get();
    QList<QUrl> shared;
    for (const VMSharedFolder &folder : model->sharedFolders())
        shared << folder.localURL;
    // c and a are added in the given order after b and d; d is skipped as already shared.
    EXPECT_EQ(shared, (QList<QUrl>{QUrl::fromLocalFile(folders[1]), QUrl::fromLocalFile(folders[3]), QUrl::fromLocalFile(folders[2]),
                                   QUrl::fromLocalFile(folders[0])}));
    EXPECT_TRUE(m_chooser.requests.last().canChooseDirectories);
    EXPECT_FALSE(m_chooser.requests.last().canChooseFiles);

    model->setSharedFolderReadOnly(model->sharedFolders()[2].id, true);
    // Setting one folder read-only touches that folder alone.
    EXPECT_EQ(std::count_if(model->sharedFolders().begin(), model->sharedFolders().end(), [](const VMSharedFolder &folder) { return folder.isReadOnly; }), 1);
    EXPECT_TRUE(model->sharedFolders()[2].isReadOnly);
}

// Three presses: folder and file, then file and other, then none; the repeated file is skipped, so
// three paths are listed in the order first given.
TEST_F(CreateVMWizardViewModelTest, FirstBootItemsAreFilesOrFoldersAddedOnceAndRemovedByPath)
{
    auto model = wizard();
    const QString folder = m_home.path() + QStringLiteral("/extras");
    const QString file = m_home.path() + QStringLiteral("/extras.txt");
    const QString other = m_home.path() + QStringLiteral("/other.txt");
    m_chooser.severalAnswers << QStringList{folder, file} << QStringList{file, other} << QStringList{};
    for (int press = 0; press < 3; ++press)
        waitForOutcome(model->addFirstBootAdditionalFiles()).get();
    EXPECT_EQ(model->firstBootAdditionalFiles(), (QStringList{folder, file, other}));
    EXPECT_TRUE(m_chooser.requests.last().canChooseDirectories);
    EXPECT_TRUE(m_chooser.requests.last().canChooseFiles);
    model->removeFirstBootAdditionalFiles({folder});
    // Removed already, or never listed: only the path still listed goes.
    model->removeFirstBootAdditionalFiles({other, folder, m_home.path() + QStringLiteral("/unknown")});
    // Removing a path already removed, or never listed, does nothing; only other goes.
    EXPECT_EQ(model->firstBootAdditionalFiles(), QStringList{file});
}

// The Windows bundle's settings follow the TPM switch; the firmware is copied only when found
// among the places given, and the advice names only packages this host lacks.
TEST_F(CreateVMWizardViewModelTest, WindowsBundleCarriesItsConfigurationAndFirmwareWhenFound)
{
    isoBytes();
    const QString firmware = m_home.path() + QStringLiteral("/firmware.fd");
    write(firmware, QByteArray(4096, 'f'));
    for (const bool tpm : {true, false}) {
        SCOPED_TRACE(tpm);
        // The first place holds no firmware; the second does.
        m_firmwarePlaces = tpm ? QStringList{m_home.path() + QStringLiteral("/none.fd"), firmware} : QStringList{};
        m_missingWindowsPackages = tpm ? QStringList{QStringLiteral("swtpm")} : QStringList{};
        auto model = wizard();
        model->setGuestOSType(VMGuestOSType::windows);
        model->setWindowsEnableTPM(tpm);
        waitForOutcome(model->validateWindowsImage(m_home.path() + QStringLiteral("/source.iso"))).get();
        model->createWindowsVM();
        waitForEnd(*model);
        ASSERT_TRUE(model->didFinishSuccessfully()) << model->errorMessage().value_or(QString()).toStdString();
        const VMBundle bundle = *store().bundle(*model->createdBundleID());
        EXPECT_EQ(bundle.metadata.guestOSType, VMGuestOSType::windows);
        EXPECT_EQ(bundle.metadata.guestOSDisplayName, QStringLiteral("Windows 11 ARM"));
        // The image is stored in the bundle as WindowsInstall.iso, and the settings name that
        // copy.
        EXPECT_EQ(bytes(bundle.layout().windowsConfigURL()),
                  QByteArray("{\n  \"enableSecureBoot\": true,\n  \"enableTPM\": ") + (tpm ? "true" : "false")
                      + ",\n  \"isoPath\": \"WindowsInstall.iso\",\n  \"useHypervisorAcceleration\": true\n}");
        EXPECT_EQ(QFile::exists(bundle.layout().efiFirmwareURL()), tpm);
        // The overview names the image chosen, not the bundle's copy of it.
        EXPECT_EQ(bundle.metadata.installSourceSummary, QStringLiteral("Windows ISO (source.iso)"));
        // Install advice only for what this host lacks.
        EXPECT_EQ(model->installProgress().detail, tpm ? QStringLiteral("Windows VM is ready. Install QEMU (sudo apt install swtpm) then start the VM.")
                                                       : QStringLiteral("Windows VM is ready. Start it to install Windows from its ISO."));
    }
}

// A dropped path is taken only when it is a file the chooser would offer; the taken file is then
// checked like a chosen one.
TEST_F(CreateVMWizardViewModelTest, ADroppedWindowsImageIsCheckedLikeAChosenOne)
{
    isoBytes();
    // A folder whose name ends in .iso, refused as a folder.
    const QString folder = m_home.path() + QStringLiteral("/Images.iso");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString text = m_home.path() + QStringLiteral("/notes.txt");
    write(text, QByteArray(100, 't'));
    const struct {
        const char *what;
        QString path;
        bool taken;
    } cases[] = {
        {"a folder", folder, false},
        {"a file the chooser does not offer", text, false},
        {"a missing file", m_home.path() + QStringLiteral("/gone.iso"), false},
        {"an ISO", m_home.path() + QStringLiteral("/source.iso"), true},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        auto model = wizard();
        model->setGuestOSType(VMGuestOSType::windows);
        model->goToNextStep();
        waitForOutcome(model->dropWindowsImage(testCase.path)).get();
        EXPECT_EQ(model->windowsISOURL(), testCase.taken ? std::optional(testCase.path) : std::nullopt);
        EXPECT_EQ(model->windowsSourceMode(), testCase.taken ? WindowsSourceMode::local : WindowsSourceMode::download);
        // The taken image gets the same verdict a chosen one gets: this one is too small for Windows.
        ASSERT_TRUE(model->errorMessage());
        EXPECT_EQ(model->windowsISOValidation().has_value(), testCase.taken);
        if (!testCase.taken) {
            // Each refused drop gives the same message.
            EXPECT_EQ(model->errorMessage(), QStringLiteral("Drop a Windows 11 ARM ISO or VHDX file."));
        }
    }
}

// A VHDX file passes the choice but is refused at Create, before any bundle is made, with a
// message naming ISO 9660.
TEST_F(CreateVMWizardViewModelTest, AWindowsImageThatIsNoISOIsRefusedBeforeABundleIsMade)
{
    const QString vhdx = m_home.path() + QStringLiteral("/disk.vhdx");
    write(vhdx, QByteArray(100000, 'v'));
    auto model = wizard();
    model->setGuestOSType(VMGuestOSType::windows);
    waitForOutcome(model->validateWindowsImage(vhdx)).get();
    model->createWindowsVM();
    waitForEnd(*model);
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->contains(QStringLiteral("ISO 9660")));
    EXPECT_TRUE(store().bundles().isEmpty());
}

} // namespace

namespace {

// The fixture's catalog gives no images, so loading fails; the failure is shown and logged, and
// macOS automatic mode holds Next.
TEST_F(CreateVMWizardViewModelTest, AFailedRestoreImageLoadIsShownAndKeepsTheOptions)
{
    auto model = wizard();
    model->setSourceMode(CreateVMWizardViewModel::SourceMode::local);
    waitForOutcome(model->loadAutomaticRestoreImagesIfNeeded()).get();
    EXPECT_FALSE(model->isLoadingAutomaticRestoreImages());
    // Only a catalog this host answers from could change that.
    if (!model->automaticRestoreImageOptions().isEmpty())
        GTEST_SKIP() << "the catalog answered from a source of this host";
    ASSERT_TRUE(model->errorMessage());
    // The banner's text is logged with the [Wizard] prefix.
    EXPECT_TRUE(appLog().contains(QStringLiteral("[Wizard] ") + *model->errorMessage()));
    EXPECT_FALSE(model->selectedAutomaticRestoreImage());
    model->goToNextStep();
    model->setSourceMode(CreateVMWizardViewModel::SourceMode::automatic);
    EXPECT_EQ(model->currentStep(), Step::macOSSource);
    EXPECT_FALSE(model->canAdvance());
}

/// A restore-image feed with one regular image per build, each of its own major version, for a host that meets them all.
QByteArray restoreImageFeed(const QStringList &builds)
{
    QByteArrayList images;
    int major = 15;
    for (const QString &build : builds) {
        images << QStringLiteral(R"({"name":"macOS %1","version":"%1.1","build":"%2","channel":"regular","requirements":"r",)"
                                 R"("url":"https://cdn.example/%2.ipsw"})")
                      .arg(major--)
                      .arg(build)
                      .toUtf8();
    }
    return R"({"requirementSets":[{"id":"r","minVersionHost":"11.0"}],"restoreImages":[)" + images.join(',') + "]}";
}

// A reload keeps a selection still offered, and moves a withdrawn one to the first image offered.
TEST_F(CreateVMWizardViewModelTest, RestoreImageReloadsKeepAnOfferedSelectionAndMoveAWithdrawnOne)
{
    RestoreImageCatalogService::Options options;
    options.cacheFolder = m_home.path() + QStringLiteral("/catalog-cache");
    // A host of 15.2 meets the 11.0 minimum of every image in the feed.
    options.hostVersion = RestoreImageCatalogService::HostVersion{15, 2, 0};
    RestoreImageCatalogService catalog(m_logging, m_server.url(QStringLiteral("/catalog.json")), ApplicationResources(std::nullopt), options);
    QByteArray feed = restoreImageFeed({QStringLiteral("A1"), QStringLiteral("B1"), QStringLiteral("C1")});
    m_server.setResponder([&](const FakeHttpServer::Request &) { return FakeHttpServer::Response(200, feed); });
    auto model = wizard({8, 16 * gibibyte}, &catalog);
    const auto selectedBuild = [&] { return model->selectedAutomaticRestoreImage() ? model->selectedAutomaticRestoreImage()->build : QString(); };

    waitForOutcome(model->loadAutomaticRestoreImages()).get();
    ASSERT_EQ(model->automaticRestoreImageOptions().size(), 3);
    // The first image offered is selected at first.
    EXPECT_EQ(model->selectedAutomaticRestoreImageBuild(), QStringLiteral("A1"));

    model->setSelectedAutomaticRestoreImageBuild(QStringLiteral("B1"));
    feed = restoreImageFeed({QStringLiteral("A2"), QStringLiteral("B1")});
    waitForOutcome(model->loadAutomaticRestoreImages()).get();
    // B1 is still offered after the reload, so it stays selected.
    EXPECT_EQ(model->selectedAutomaticRestoreImageBuild(), QStringLiteral("B1"));
    EXPECT_EQ(selectedBuild(), QStringLiteral("B1"));

    feed = restoreImageFeed({QStringLiteral("A3"), QStringLiteral("C3")});
    waitForOutcome(model->loadAutomaticRestoreImages()).get();
    // B1 is gone: the selection moves to A3, the first offered.
    EXPECT_EQ(model->selectedAutomaticRestoreImageBuild(), QStringLiteral("A3"));
    EXPECT_EQ(selectedBuild(), QStringLiteral("A3"));
    EXPECT_FALSE(model->errorMessage());
}

// An image below about 4 GB holds the Windows step; a 4 GiB file named as ARM64 lets it go on, as
// its content names no processor.
TEST_F(CreateVMWizardViewModelTest, ATooSmallWindowsImageHoldsTheStepUntilAUsableOneIsChosen)
{
    isoBytes();
    auto model = wizard();
    model->setGuestOSType(VMGuestOSType::windows);
    model->goToNextStep();
    ASSERT_EQ(model->currentStep(), Step::windowsSource);

    waitForOutcome(model->validateWindowsImage(m_home.path() + QStringLiteral("/source.iso"))).get();
    EXPECT_EQ(model->errorMessage(), QStringLiteral("This file is too small to be a Windows ISO (minimum ~4 GB expected)."));
    EXPECT_FALSE(model->canAdvance());

    // The same image grown sparsely past the minimum: an ISO whose files name no processor, taken as ARM by its name.
    const QString large = m_home.path() + QStringLiteral("/Win11_ARM64.iso");
    ASSERT_TRUE(QFile::copy(m_home.path() + QStringLiteral("/source.iso"), large));
    ASSERT_TRUE(QFile::resize(large, qint64(4) << 30));
    waitForOutcome(model->validateWindowsImage(large)).get();
    EXPECT_FALSE(model->errorMessage()) << model->errorMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(model->canAdvance());
}

// A verdict belongs to the file it was made for: a new check clears the old verdict at once, and a
// late answer for an earlier file changes nothing.
TEST_F(CreateVMWizardViewModelTest, AWindowsVerdictBelongsToItsFileAndTheStepWaitsForTheCheck)
{
    const QString first = largeImage(QStringLiteral("Win11_ARM64.iso"));
    const QString second = largeImage(QStringLiteral("Win11_ARM64_24H2.iso"));
    const QString small = m_home.path() + QStringLiteral("/source.iso");
    auto model = wizard();
    model->setGuestOSType(VMGuestOSType::windows);
    model->goToNextStep();
    ASSERT_EQ(model->currentStep(), Step::windowsSource);

    waitForOutcome(model->validateWindowsImage(small)).get();
    ASSERT_TRUE(model->errorMessage());
    waitForOutcome(model->validateWindowsImage(first)).get();
    ASSERT_TRUE(model->canAdvance());

    // While the second file is read, neither the first file's verdict nor its Next stays.
    BusyThreadPool busy; // the read waits until the state while checking was looked at
    QCoro::Task<> checking = model->validateWindowsImage(second);
    EXPECT_TRUE(model->isCheckingWindowsImage());
    EXPECT_FALSE(model->windowsISOValidation());
    EXPECT_FALSE(model->canAdvance());
    busy.release();
    waitForOutcome(std::move(checking)).get();
    EXPECT_FALSE(model->isCheckingWindowsImage());
    ASSERT_TRUE(model->windowsISOValidation());
    EXPECT_EQ(model->windowsISOValidation()->fileName, QStringLiteral("Win11_ARM64_24H2.iso"));
    EXPECT_TRUE(model->canAdvance());

    // A small file's refusal and its banner go once a usable file is chosen, and an earlier check answering late changes nothing.
    waitForOutcome(model->validateWindowsImage(small)).get();
    ASSERT_TRUE(model->errorMessage());
    QCoro::Task<> late = model->validateWindowsImage(first);
    // Starting a check clears the previous file's banner at once.
    EXPECT_FALSE(model->errorMessage());
    // The small file is asked for last, so its verdict must stand even though the check of first
    // answers after it.
    QCoro::Task<> current = model->validateWindowsImage(small);
    waitForOutcome(std::move(late)).get();
    waitForOutcome(std::move(current)).get();
    ASSERT_TRUE(model->windowsISOValidation());
    EXPECT_EQ(model->windowsISOValidation()->status, WindowsISOValidation::Status::tooSmall);
    EXPECT_FALSE(model->canAdvance());
}

// The preflight rows follow the QEMU state passed in, the chosen image, memory and disk; with
// defaults on this 16 GiB host Windows gets 8 GB.
TEST_F(CreateVMWizardViewModelTest, WindowsPreflightRowsFollowImageMemoryAndDisk)
{
    auto wizard = this->wizard();
    wizard->setGuestOSType(VMGuestOSType::windows);
    using Row = WindowsSourceViewModel::PreflightRow;
    const auto text = [](const char *latin) { return QString::fromLatin1(latin); };
    EXPECT_EQ(WindowsSourceViewModel::preflightRows(*wizard, false),
              (QList<Row>{{text("QEMU engine"), false, text("Not installed")},
                          {text("Windows 11 ARM ISO"), false, text("Not selected")},
                          {text("ARM64 architecture"), true, text("Awaiting ISO")},
                          {text("Minimum 4 GB RAM"), true, text("8 GB")},
                          {text("Minimum 64 GB disk"), true, text("64 GB")}}));
    EXPECT_TRUE(WindowsSourceViewModel::offersImageChoice(*wizard));
    // Memory is reported before the disk, and the rows below show 3.9 GB as 3 GB.
    wizard->setMemorySizeGB(3.9);
    wizard->setDiskSizeGB(32);
    // The checklist's minimums are the ones Next and Create hold to.
    EXPECT_EQ(wizard->advanceBlockReason(), QStringLiteral("Windows needs at least 4 GB of memory."));
    wizard->setMemorySizeGB(4);
    EXPECT_EQ(wizard->advanceBlockReason(), QStringLiteral("Windows needs a disk of at least 64 GB."));
    wizard->goToNextStep();
    wizard->goToNextStep();
    ASSERT_EQ(wizard->currentStep(), Step::review);
    // Review holds Create for the same disk.
    EXPECT_FALSE(wizard->canAdvance()) << "Create waits for the disk the checklist asks";
    wizard->setMemorySizeGB(3.9);

    struct Case {
        QString image;
        Row iso;
        Row architecture;
        bool offersChoice;
    };
    const QList<Case> cases{
        {m_home.path() + QStringLiteral("/source.iso"), {text("Windows 11 ARM ISO"), false, text("Not usable")},
         {text("ARM64 architecture"), false, text("Not verified")}, true},
        {largeImage(QStringLiteral("Win11_x64.iso")), {text("Windows 11 ARM ISO"), false, text("Not usable")},
         {text("ARM64 architecture"), false, text("x86_64 (Intel/AMD)")}, true},
        {largeImage(QStringLiteral("Win11_ARM64.iso")), {text("Windows 11 ARM ISO"), true, text("Selected")},
         {text("ARM64 architecture"), true, text("Verified")}, false},
    };
    {
        // The checklist while checking is read before the pool reads the image.
        BusyThreadPool busy; // the image is read only once the checklist while checking was looked at
        QCoro::Task<> checking = wizard->validateWindowsImage(cases.last().image);
        const QList<Row> whileChecking = WindowsSourceViewModel::preflightRows(*wizard, true);
        EXPECT_EQ(whileChecking[1], (Row{text("Windows 11 ARM ISO"), false, text("Checking...")}));
        EXPECT_EQ(whileChecking[2], (Row{text("ARM64 architecture"), false, text("Checking...")}));
        busy.release();
        waitForOutcome(std::move(checking)).get();
    }
    // The rows depend on each image's verdict, and the memory and disk rows stay false at 3.9 GB
    // and 32 GB.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.image.toStdString());
        waitForOutcome(wizard->validateWindowsImage(c.image)).get();
        const QList<Row> rows = WindowsSourceViewModel::preflightRows(*wizard, true);
        EXPECT_EQ(rows[0], (Row{text("QEMU engine"), true, text("Installed")}));
        EXPECT_EQ(rows[1], c.iso);
        EXPECT_EQ(rows[2], c.architecture);
        EXPECT_EQ(rows[3], (Row{text("Minimum 4 GB RAM"), false, text("3 GB")}));
        EXPECT_EQ(rows[4], (Row{text("Minimum 64 GB disk"), false, text("32 GB")}));
        EXPECT_EQ(WindowsSourceViewModel::offersImageChoice(*wizard), c.offersChoice);
    }
}

// A hand-chosen image switches the source to local mode and hides the no-images hint; a scan
// reports where it looked even when it found nothing.
TEST_F(CreateVMWizardViewModelTest, AWindowsImageChosenByHandIsShownAsTheExistingImageItIs)
{
    auto model = wizard();
    model->setGuestOSType(VMGuestOSType::windows);
    model->goToNextStep();
    WindowsSourceViewModel &windows = model->windowsSource();
    EXPECT_FALSE(windows.scanReport()) << "nothing was looked for yet";
    EXPECT_TRUE(windows.showsNoImagesHint(*model));

    // A scan says where it looked and what it found, also when that is nothing.
    QDir().mkpath(m_home.path() + QStringLiteral("/Downloads"));
    windows.scanForImages();
    ASSERT_TRUE(waitUntil([&] { return !windows.isScanning(); }));
    EXPECT_EQ(windows.scanReport(), QStringLiteral("Looked in %1/Downloads: no Windows ISOs found.").arg(m_home.path()));

    // A cancelled choice changes nothing.
    waitForOutcome(model->chooseWindowsImage()).get();
    EXPECT_EQ(model->windowsSourceMode(), WindowsSourceMode::download);
    EXPECT_FALSE(model->windowsISOURL());

    const QString image = largeImage(QStringLiteral("Win11_ARM64.iso"));
    m_chooser.answers << image;
    waitForOutcome(model->chooseWindowsImage()).get();
    EXPECT_EQ(model->windowsISOURL(), image);
    EXPECT_EQ(model->windowsSourceMode(), WindowsSourceMode::local) << "the mode that shows the chosen file and offers another";
    EXPECT_FALSE(windows.showsNoImagesHint(*model)) << "no hint that nothing was found beside the chosen image";
    model->setWindowsSourceMode(WindowsSourceMode::download);
    EXPECT_FALSE(windows.showsNoImagesHint(*model));
}

// The failure report goes to the banner like any other error.
TEST_F(CreateVMWizardViewModelTest, AFailureThatEscapedACommandReachesTheBanner)
{
    auto model = wizard();
    const std::function<void(const QString &)> report = model->failureReport();
    report(QStringLiteral("The file chooser could not open."));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("The file chooser could not open."));
    model->clearErrorMessage();
    EXPECT_FALSE(model->errorMessage());
}

// The fake server answers 404, so installing QEMU fails; the failure stays as the status and the
// fraction stays within 0 to 1.
TEST_F(CreateVMWizardViewModelTest, TheWindowsSourceFollowsTheQEMUInstallationAndKeepsItsFailure)
{
    m_server.setResponder([](const FakeHttpServer::Request &) { return FakeHttpServer::Response(404, "no"); });
    auto model = wizard();
    WindowsSourceViewModel &windows = model->windowsSource();
    QSignalSpy changes(&windows, &WindowsSourceViewModel::changed);
    EXPECT_FALSE(windows.isQEMUInstalled());
    EXPECT_TRUE(windows.canInstallQEMUHere());
    EXPECT_FALSE(windows.qemuInstallFailure());
    waitForOutcome(windows.installQEMU()).get();
    EXPECT_FALSE(windows.isInstallingQEMU());
    EXPECT_TRUE(windows.qemuStatusMessage().startsWith(QStringLiteral("Failed: ")));
    EXPECT_EQ(windows.qemuInstallFailure(), windows.qemuStatusMessage());
    EXPECT_GE(windows.qemuInstallFraction(), 0.0);
    EXPECT_LE(windows.qemuInstallFraction(), 1.0);
    EXPECT_FALSE(changes.isEmpty());
}

} // namespace
