// SPDX-License-Identifier: MIT
// Shows the new-VM wizard under a real X server, one PNG per step of each
// guest (and the General step once more in the dark palette), and checks
// that each shot holds a painted page. Argument: the folder for the PNGs.
#include "AppState.h"
#include "CreateVMWizardView.h"
#include "CreateVMWizardViewModel.h"
#include "IsoImage.h"
#include "ScreenshotSupport.h"
#include "ScriptedVirtualMachineFactory.h"
#include "Symbols.h"
#include "TemporaryHome.h"
#include "WindowsSourceViewModel.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <chrono>

namespace {

using ScreenshotSupport::check;
using Step = CreateVMWizardViewModel::Step;

// Saves the sheet as create-wizard-<name>.png and checks that the expected page is visible. A shot
// with no more than 150 distinct colours counts as unpainted.
void shoot(CreateVMWizardView &sheet, const QString &folder, const QString &name, const QString &page)
{
    const QImage image = ScreenshotSupport::shoot(sheet, folder + QStringLiteral("/create-wizard-") + name + QStringLiteral(".png"));
    const QWidget *shown = sheet.findChild<QWidget *>(page);
    check(shown && shown->isVisible(), name + QStringLiteral(": the page ") + page + QStringLiteral(" is shown"));
    check(ScreenshotSupport::distinctColours(image) > 150, name + QStringLiteral(": the sheet holds more than a few flat colours"));
}

// Polls up to 400 times at 50 ms, about 20 seconds. It then tests once more, so the result
// reflects the last state even after the loop runs out.
bool waitUntil(const std::function<bool()> &condition)
{
    for (int turn = 0; turn < 400 && !condition(); ++turn)
        QTest::qWait(50);
    return condition();
}

/// Lets what the wizard looks up on workers (the storage folder, the host's packages, the builder's tools) answer.
void settle(CreateVMWizardViewModel &wizard)
{
    // Ready when the storage-folder check is over and missingWindowsHostPackages() tests true. The
    // UUP tools must also be past "checking", but only once advanced Windows mode has started
    // them.
    check(waitUntil([&] {
        const QList<UUPToolCheck::Tool> &tools = wizard.windowsSource().uupTools().tools();
        const bool toolsAnswered = std::none_of(
            tools.begin(), tools.end(), [](const UUPToolCheck::Tool &tool) { return tool.state == UUPToolCheck::State::checking; });
        const bool toolsAsked = wizard.windowsSourceMode() == CreateVMWizardViewModel::WindowsSourceMode::advanced;
        return !wizard.isCheckingStorageFolder() && wizard.missingWindowsHostPackages() && (toolsAnswered || !toolsAsked);
    }),
          QStringLiteral("the wizard's lookups answer"));
}

// Stops at review even when the step is not reached, so a step the current guest skips cannot loop
// forever. It then settles the lookups the new page may start.
void goTo(CreateVMWizardViewModel &wizard, Step step)
{
    while (wizard.currentStep() != step && wizard.currentStep() != Step::review)
        wizard.goToNextStep();
    settle(wizard);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Fusion style and the ensured icon theme keep the shots alike whatever the desktop's own
    // style is.
    QApplication::setStyle(QStringLiteral("Fusion"));
    Symbols::ensureIconTheme();
    const QString folder = ScreenshotSupport::outputFolder(argc, argv);

    const TemporaryHome home;
    AppState state(ScreenshotSupport::scriptedOptions());
    // A small ISO with an EFI boot file, written into the temporary home, later serves as the
    // local Linux image.
    const QString iso = home.path() + QStringLiteral("/debian-12-arm64-netinst.iso");
    check(IsoImage::write(iso, {{"EFI/BOOT/BOOTAA64.EFI", QByteArray(4096, 'e')}, {"README.TXT", QByteArray(200000, 'r')}}),
          QStringLiteral("the ISO is written"));

    auto wizard = state.makeCreateWizardViewModel();
    // The desktop callbacks do nothing, so the wizard opens nothing outside the test.
    const WizardDesktop desktop{[](const QString &) {}, [](const QUrl &, auto) {}};
    CreateVMWizardView sheet(wizard, desktop);
    sheet.resize(980, 900);
    sheet.show();
    check(QTest::qWaitForWindowExposed(&sheet), QStringLiteral("the sheet is shown"));
    settle(*wizard);
    // This host cannot install macOS, so the wizard starts on Linux; the macOS pages are shown as chosen.
    check(wizard->guestOSType() == VMGuestOSType::linux, QStringLiteral("the wizard starts on Linux"));
    wizard->setGuestOSType(VMGuestOSType::macOS);
    // Switching to macOS starts a restore-image lookup. The error it may leave is then cleared so
    // the shot shows the page alone.
    waitUntil([&] { return !wizard->isLoadingAutomaticRestoreImages(); });
    wizard->clearErrorMessage();
    shoot(sheet, folder, QStringLiteral("general-macos"), QStringLiteral("wizard.generalStep"));
    goTo(*wizard, Step::macOSSource);
    shoot(sheet, folder, QStringLiteral("macos-source"), QStringLiteral("wizard.macOSSourceStep"));
    goTo(*wizard, Step::sharedFolders);
    shoot(sheet, folder, QStringLiteral("shared-folders"), QStringLiteral("wizard.sharedFoldersStep"));
    goTo(*wizard, Step::firstBoot);
    // Filled in so the first-boot page shows its notes rather than an empty form.
    wizard->setFirstBootEnabled(true);
    wizard->setFirstBootNotes(QStringLiteral("Install developer tools on first login."));
    shoot(sheet, folder, QStringLiteral("first-boot"), QStringLiteral("wizard.firstBootStep"));
    goTo(*wizard, Step::review);
    shoot(sheet, folder, QStringLiteral("review-macos"), QStringLiteral("wizard.reviewStep"));

    wizard->setGuestOSType(VMGuestOSType::windows);
    goTo(*wizard, Step::windowsSource);
    shoot(sheet, folder, QStringLiteral("windows-source"), QStringLiteral("wizard.windowsSourceStep"));
    // Advanced mode starts the UUP tool checks; settle waits for them to answer before the builder
    // is shot.
    wizard->setWindowsSourceMode(CreateVMWizardViewModel::WindowsSourceMode::advanced);
    settle(*wizard);
    shoot(sheet, folder, QStringLiteral("windows-advanced"), QStringLiteral("windows.uupBuilder"));

    wizard->setGuestOSType(VMGuestOSType::linux);
    wizard->setMemorySizeGB(2);
    shoot(sheet, folder, QStringLiteral("general-linux"), QStringLiteral("wizard.generalStep"));
    goTo(*wizard, Step::linuxSource);
    wizard->setSelectedLinuxDistribution(LinuxDistribution::catalog().first());
    shoot(sheet, folder, QStringLiteral("linux-source"), QStringLiteral("wizard.linuxSourceStep"));
    // A local-ISO source using the image written above, with an 8 GB disk.
    wizard->setLinuxSourceMode(CreateVMWizardViewModel::LinuxSourceMode::localISO);
    wizard->setLocalLinuxISOURL(iso);
    wizard->setDiskSizeGB(8);
    shoot(sheet, folder, QStringLiteral("linux-local"), QStringLiteral("wizard.linuxSourceStep"));
    goTo(*wizard, Step::review);
    shoot(sheet, folder, QStringLiteral("review-linux"), QStringLiteral("review.note"));
    // The check reads isCreating, then whether it succeeded. On failure, the wizard's error text
    // is appended to the report.
    wizard->createLinuxVM();
    check(waitUntil([&] { return !wizard->isCreating(); }), QStringLiteral("the Linux VM is created"));
    check(wizard->didFinishSuccessfully(), QStringLiteral("the Linux VM is created without error: ") + wizard->errorMessage().value_or(QString()));
    shoot(sheet, folder, QStringLiteral("created-linux"), QStringLiteral("installProgress"));

    // A new sheet in a dark desktop: its cards and badges take their colours when they are built.
    QApplication::setPalette(ScreenshotSupport::darkPalette());
    // A new view model and sheet after the palette change, since a sheet's cards and badges take
    // their colours when built.
    auto darkWizard = state.makeCreateWizardViewModel();
    CreateVMWizardView darkSheet(darkWizard, desktop);
    darkWizard->setGuestOSType(VMGuestOSType::linux);
    darkSheet.resize(980, 900);
    darkSheet.show();
    check(QTest::qWaitForWindowExposed(&darkSheet), QStringLiteral("the dark sheet is shown"));
    settle(*darkWizard);
    shoot(darkSheet, folder, QStringLiteral("general-linux-dark"), QStringLiteral("wizard.generalStep"));
    goTo(*darkWizard, Step::linuxSource);
    shoot(darkSheet, folder, QStringLiteral("linux-source-dark"), QStringLiteral("wizard.linuxSourceStep"));

    QTextStream(stdout) << "Screenshots in " << folder << '\n';
    // The run's status comes from ScreenshotSupport, which collects the outcome of every check
    // above.
    return ScreenshotSupport::exitCode();
}
