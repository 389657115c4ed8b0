// SPDX-License-Identifier: MIT
#include "WizardTexts.h"

#include "QEMUSetupService.h"
#include "VMDetailsTexts.h"
#include "ViewModelTestFixture.h"
#include "WindowsImageProvider.h"

#include <QNetworkAccessManager>

#include <cmath>
#include <limits>

namespace {

using namespace CoordinatorTesting;
using Step = CreateVMWizardViewModel::Step;
using Preset = VMHardwareProfile::DisplayPreset;

// Turns a narrow literal into a QString, so the expected rows below can be written as "Name"_q.
// The size the compiler passes leaves out the closing null, and the bytes are read as UTF-8.
QString operator""_q(const char *text, size_t size)
{
    return QString::fromUtf8(text, qsizetype(size));
}

// The macOS installer these wizards are handed. It throws installFailed with a fixed message
// before it yields anything, so every macOS install started from such a wizard fails. The
// co_return after the throw makes the function a coroutine, so the exception comes out of the
// returned task when it is awaited, not out of the call.
QCoro::Task<VMBundle> refuseMacOS(VMInstallRequest, std::function<void(const VMInstallProgress &)>)
{
    throw VirtualMachineError(VirtualMachineError::Case::installFailed, QStringLiteral("macOS cannot be installed on this host."));
    co_return VMBundle();
}

/// The wizard's texts read from a wizard whose services are those of the view-model tests.
class WizardTextsTest : public ViewModelTest
{
protected:
    // Each call builds a new wizard through the factory. It shares the fixture's store, logging,
    // catalog and scripted chooser, and uses refuseMacOS for macOS installs. The host it sees is
    // fixed at 8 processors and 16 GiB, which is half the memory that makeDetails reports.
    std::shared_ptr<CreateVMWizardViewModel> makeWizard()
    {
        return CreateVMWizardViewModel::create({store(), m_logging, m_network, m_linux, m_linuxTools, m_bookmarks, m_chooser, m_catalog, m_nam,
                                                &refuseMacOS, [] {}, [] { return HostCapacity{8, 16 * gibibyte}; }, {}, std::nullopt, {},
                                                m_qemuSetup, m_images});
    }

    // Handed to each wizard made here. It is declared before the two services below, so it exists
    // before any wizard does.
    QNetworkAccessManager m_nam;
    // The QEMU setup service gets a loopback source, and its install and temporary folders lie
    // inside the test's temporary home. Any place it writes therefore goes when the home does.
    QEMUSetupService m_qemuSetup{m_logging, QEMUSetupService::Source{QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("homebrew/core/qemu"),
                                                                     QStringLiteral("00")},
                                 QEMUSetupService::Places{m_home.path() + QStringLiteral("/qemu"), m_home.path() + QStringLiteral("/tmp"), {}}};
    // Its download folder also lies in the temporary home, so the wizard finds only what the test
    // puts there.
    WindowsImageProvider m_images{m_logging, {m_home.path() + QStringLiteral("/Downloads")}};
};

// Checks one title per Step value listed. Streaming the expected title names the row that fails.
TEST(WizardTextsTableTest, StepTitles)
{
    const std::pair<Step, const char *> table[] = {
        {Step::general, "General"},
        {Step::macOSSource, "macOS Source"},
        {Step::linuxSource, "Linux Source"},
        {Step::windowsSource, "Windows Source"},
        {Step::sharedFolders, "Shared Folders"},
        {Step::firstBoot, "First Boot"},
        {Step::review, "Review"},
    };
    for (const auto &[step, title] : table)
        EXPECT_EQ(WizardTexts::stepTitle(step), QString::fromUtf8(title)) << title;
}

// For each guest, the header, symbol, card name and description must match exactly, except the
// subtitle. The subtitle is checked only by its start, so wording after it may change without
// failing.
TEST(WizardTextsTableTest, EachGuestsHeaderCardAndSymbol)
{
    const struct {
        VMGuestOSType guest;
        const char *title;
        const char *subtitleStart;
        const char *symbol;
        const char *card;
        const char *description;
    } table[] = {
        {VMGuestOSType::macOS, "Create Virtual Mac", "Configure storage, media, networking", "apple.logo", "macOS",
         "Full macOS guest. QEMU cannot boot macOS, so it cannot be installed on this host."},
        {VMGuestOSType::linux, "Create Linux VM", "Configure storage, networking, and select a Linux distribution", "terminal", "Linux",
         "Linux ARM64 guest with Virtio drivers"},
        {VMGuestOSType::windows, "Create Windows VM", "Provide a Windows 11 ARM ISO", "pc", "Windows", "Windows 11 ARM via QEMU"},
    };
    for (const auto &row : table) {
        // Adds the row's title to every failure raised inside this pass of the loop.
        SCOPED_TRACE(row.title);
        EXPECT_EQ(WizardTexts::headerTitle(row.guest), QString::fromUtf8(row.title));
        EXPECT_TRUE(WizardTexts::headerSubtitle(row.guest).startsWith(QString::fromUtf8(row.subtitleStart)));
        EXPECT_EQ(WizardTexts::guestSymbol(row.guest), QString::fromUtf8(row.symbol));
        EXPECT_EQ(WizardTexts::guestCardName(row.guest), QString::fromUtf8(row.card));
        EXPECT_EQ(WizardTexts::guestCardDescription(row.guest), QString::fromUtf8(row.description));
    }
}

// Each label is the preset's width and height joined by " x ", with spaces around the x.
TEST(WizardTextsTableTest, DisplayPresetLabels)
{
    const std::pair<Preset, const char *> table[] = {
        {Preset::svga800x600, "800 x 600"},
        {Preset::xga1024x768, "1024 x 768"},
        {Preset::wxga1280x800, "1280 x 800"},
        {Preset::sxga1440x900, "1440 x 900"},
        {Preset::wsxga1680x1050, "1680 x 1050"},
        {Preset::wuxga1920x1200, "1920 x 1200"},
        {Preset::wqhd2560x1600, "2560 x 1600"},
    };
    for (const auto &[preset, label] : table)
        EXPECT_EQ(WizardTexts::displayPresetLabel(preset), QString::fromUtf8(label)) << label;
}

// From the table, wholeNumber truncates toward zero, so 2.7 gives 2 and -2.7 gives -2. NaN gives
// 0. Anything beyond int's range, infinities included, is clamped to INT_MAX or INT_MIN rather
// than wrapping.
TEST(WizardTextsTableTest, WholeNumbersStayInsideTheIntRange)
{
    const double infinity = std::numeric_limits<double>::infinity();
    constexpr int largest = std::numeric_limits<int>::max();
    constexpr int smallest = std::numeric_limits<int>::min();
    const std::pair<double, int> table[] = {
        {0, 0}, {2.7, 2}, {-2.7, -2}, {std::nan(""), 0}, {1e10, largest}, {infinity, largest}, {-1e10, smallest}, {-infinity, smallest},
    };
    for (const auto &[value, whole] : table)
        EXPECT_EQ(WizardTexts::wholeNumber(value), whole) << value;
}

/// The display size the review and the pane say a Linux VM starts with is the one its machine is built with.
TEST_F(WizardTextsTest, TheStartSizeShownIsTheSizeTheLinuxMachineIsGiven)
{
    // The same wizard and the same installed VM serve every pass. Each preset is set on the
    // wizard, and its profile is then written into the VM.
    auto wizard = makeWizard();
    wizard->setGuestOSType(VMGuestOSType::linux);
    const QUuid id = installedBundle(QStringLiteral("Sized")).id();
    const auto reviewSize = [&] {
        for (const auto &[label, value] : WizardTexts::reviewRows(*wizard))
            if (label == QStringLiteral("Display"))
                return value.section(QStringLiteral(" start size"), 0, 0);
        return QStringLiteral("<none>");
    };
    // The pane's size and the machine's, for the VM given `profile`'s display.
    const auto paneAndMachine = [&](const VMHardwareProfile &profile) {
        // Only width and height are written into the stored VM. Every other field of the installed
        // bundle stays as installedBundle made it.
        const VMBundle bundle = storeChanged(id, [&](VMBundle &changed) {
            changed.metadata.hardwareProfile.displayWidth = profile.displayWidth;
            changed.metadata.hardwareProfile.displayHeight = profile.displayHeight;
        });
        // Building a machine configuration touches the disk. The allowance lets the test do it on
        // its own thread, where the application would use a worker.
        const GuiThreadDiskAllowance worker("a start builds its configuration on a worker");
        // value(0) gives a default-constructed device or display when a list is empty, so a
        // configuration without graphics gives wrong numbers instead of a crash.
        const GraphicsDisplayConfiguration display = m_linux.makeConfiguration(bundle, false).configuration.graphicsDevices.value(0).displays.value(0);
        // The pane's summary is cut like the review row. The machine's size is written in the same
        // "W x H" form, so the two compare as strings.
        return std::pair{VMDetailsTexts::displaySummary(bundle).section(QStringLiteral(" start size"), 0, 0),
                         QStringLiteral("%1 x %2").arg(display.widthInPixels).arg(display.heightInPixels)};
    };

    for (const Preset preset : {Preset::svga800x600, Preset::xga1024x768, Preset::wxga1280x800, Preset::sxga1440x900, Preset::wsxga1680x1050,
                                Preset::wuxga1920x1200, Preset::wqhd2560x1600}) {
        wizard->setSelectedDisplayPreset(preset);
        // If the wizard cannot build a profile for a preset, the test stops here, before the null
        // optional is dereferenced.
        const std::optional<VMHardwareProfile> profile = wizard->makeHardwareProfile();
        ASSERT_TRUE(profile);
        const auto [pane, machine] = paneAndMachine(*profile);
        SCOPED_TRACE(machine.toStdString());
        EXPECT_EQ(reviewSize(), machine) << "the review";
        EXPECT_EQ(pane, machine) << "the pane";
        // Ties the machine to the preset's own label, so no preset is scaled or swapped on the way
        // to the machine.
        EXPECT_EQ(machine, WizardTexts::displayPresetLabel(preset)) << "every preset is given as chosen";
    }

    // Sizes a VM from elsewhere or the custom fields may hold, up to more than the console can show.
    const struct {
        qint64 width, height;
    } custom[] = {{640, 480}, {1200, 1920}, {5120, 2160}, {6000, 3000}, {7680, 1080}};
    for (const auto &[width, height] : custom) {
        VMHardwareProfile profile;
        profile.displayWidth = width;
        profile.displayHeight = height;
        const auto [pane, machine] = paneAndMachine(profile);
        EXPECT_EQ(pane, machine) << width << " x " << height;
    }
}

// Starts from a fresh wizard's defaults: a macOS guest with automatic source selection, 4 CPUs, 8
// GB, 64 GB and a 1920 x 1200 start size. It then checks how the rows change per guest.
TEST_F(WizardTextsTest, ReviewRowsPerGuest)
{
    auto wizard = makeWizard();
    // Both helpers read the rows again on each call, so they reflect every setter called before
    // them.
    const auto labels = [&] {
        QStringList result;
        for (const auto &[label, value] : WizardTexts::reviewRows(*wizard))
            result << label;
        return result;
    };
    const auto value = [&](const QString &label) {
        for (const auto &[rowLabel, rowValue] : WizardTexts::reviewRows(*wizard))
            if (rowLabel == label)
                return rowValue;
        return QStringLiteral("<none>");
    };
    // QStringList equality depends on order, so this fixes both the set of rows and their order.
    EXPECT_EQ(labels(), (QStringList{"Guest OS"_q, "Name"_q, "Hardware"_q, "Install Source"_q, "Storage Folder"_q, "Display"_q, "Network"_q, "Microphone"_q, "Speakers"_q,
                                     "Camera"_q, "Shared Folders"_q, "First Boot"_q}));
    EXPECT_EQ(value(QStringLiteral("Install Source")), QStringLiteral("Automatic macOS selection"));
    EXPECT_EQ(value(QStringLiteral("Hardware")), QStringLiteral("4 CPUs • 8 GB RAM • 64 GB Disk"));
    EXPECT_EQ(value(QStringLiteral("Display")), QStringLiteral("1920 x 1200 start size, then auto-resizes with the VM window"));
    EXPECT_EQ(value(QStringLiteral("Shared Folders")), QStringLiteral("0"));
    wizard->setSourceMode(CreateVMWizardViewModel::SourceMode::local);
    EXPECT_EQ(value(QStringLiteral("Install Source")), QStringLiteral("Local restore image"));

    // Windows keeps twelve rows but has a Windows ISO row. Its display is described as set inside
    // the guest rather than as a start size.
    wizard->setGuestOSType(VMGuestOSType::windows);
    EXPECT_EQ(labels().size(), 12);
    EXPECT_EQ(value(QStringLiteral("Windows ISO")), QStringLiteral("Not selected"));
    EXPECT_EQ(value(QStringLiteral("Display")), QStringLiteral("Set within Windows"));
    wizard->setGuestOSType(VMGuestOSType::linux);
    // 2.7 GB shows as 2 GB, cut toward zero like wholeNumber rather than rounded up to 3. The
    // Linux review has ten rows and no Rosetta row.
    wizard->setMemorySizeGB(2.7);
    EXPECT_EQ(labels().size(), 10);
    EXPECT_EQ(value(QStringLiteral("Rosetta")), QStringLiteral("<none>"));
    EXPECT_EQ(value(QStringLiteral("Hardware")), QStringLiteral("4 CPUs • 2 GB RAM • 64 GB Disk"));
    // This host has no Rosetta: asking for it leaves the review as it was.
    wizard->setLinuxUseRosetta(true);
    EXPECT_EQ(labels().size(), 10);
    EXPECT_EQ(value(QStringLiteral("Rosetta")), QStringLiteral("<none>"));
    EXPECT_EQ(value(QStringLiteral("Linux Source")), QStringLiteral("No distribution selected"));
}

// Runs every guest's header, card description, review note and review rows against the word list,
// with Rosetta asked for so that any Rosetta row would appear and be caught.
TEST_F(WizardTextsTest, EveryGuestsTextsDescribeThisHost)
{
    // Words of the host the texts were first written for; a macOS guest's own words ("macOS", "restore image") stay.
    const QStringList foreignHostWords{"Virtualization.framework"_q, "Hypervisor.framework"_q, "Finder"_q, "host Mac"_q, "your Mac"_q,
                                       "this Mac"_q, "Xcode"_q, "Rosetta"_q, "macOS 15"_q};
    auto wizard = makeWizard();
    for (const VMGuestOSType guest : {VMGuestOSType::macOS, VMGuestOSType::linux, VMGuestOSType::windows}) {
        SCOPED_TRACE(displayName(guest).toStdString());
        wizard->setGuestOSType(guest);
        // Rosetta is asked for on every guest, not only Linux, so no guest can show a Rosetta row
        // unnoticed.
        wizard->setLinuxUseRosetta(true);
        QStringList texts{WizardTexts::headerTitle(guest), WizardTexts::headerSubtitle(guest), WizardTexts::guestCardDescription(guest),
                          WizardTexts::reviewNote(guest)};
        for (const auto &[label, value] : WizardTexts::reviewRows(*wizard))
            texts << label + QStringLiteral(": ") + value;
        for (const QString &text : texts)
            for (const QString &word : foreignHostWords)
                EXPECT_FALSE(text.contains(word)) << text.toStdString();
        // Only a macOS guest's header may say Mac.
        if (guest != VMGuestOSType::macOS) {
            EXPECT_FALSE(WizardTexts::headerTitle(guest).contains(QStringLiteral("Mac")));
        }
    }

    // The install command appears only for packages this host lacks, and names only those.
    const VMGuestOSType windows = VMGuestOSType::windows;
    // With no missing packages given, the card description is the plain text. Given the missing
    // ones, it adds an apt command naming just those.
    EXPECT_EQ(WizardTexts::guestCardDescription(windows), QStringLiteral("Windows 11 ARM via QEMU"));
    EXPECT_EQ(WizardTexts::guestCardDescription(windows, {"swtpm"_q}), QStringLiteral("Windows 11 ARM via QEMU (requires sudo apt install swtpm)"));
    EXPECT_FALSE(WizardTexts::reviewNote(windows).contains(QStringLiteral("apt")));
    // Several missing packages appear in one command, in the order given, separated by spaces.
    EXPECT_TRUE(WizardTexts::reviewNote(windows, {"qemu-system-arm"_q, "swtpm"_q})
                    .endsWith(QStringLiteral("You'll need QEMU installed (sudo apt install qemu-system-arm swtpm) to start the VM.")));
}

} // namespace
