// SPDX-License-Identifier: MIT
// Shows the settings sheet of a hand-made VM and the template library under a
// real X server, saves them as PNGs in the light and the dark palette, and
// checks sampled pixels so that a blank or unpainted sheet fails. Argument:
// the folder for the PNGs.
#include "AppState.h"
#include "ErrorBannerView.h"
#include "FileChooser.h"
#include "ScreenshotSupport.h"
#include "TemplateCard.h"
#include "TemplateLibraryDialog.h"
#include "TaskOutcome.h"
#include "TemplateLibraryViewModel.h"
#include "TemporaryHome.h"
#include "VMDetailsPaneModels.h"
#include "VMSettingsSheet.h"
#include "VMStore.h"
#include "VMTemplateService.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextStream>

namespace {

using ScreenshotSupport::check;

/// A chooser the screenshots never ask.
class NoChoices final : public FileChooser
{
public:
    // Every request is answered at once with no choice, so no file dialog ever opens during a
    // shot.
    QCoro::Task<std::optional<QString>> choose(FileChoiceRequest) override { co_return std::nullopt; }
};

void shootSettings(VMSettingsSheet &sheet, const QString &path, const QString &appearance, bool bannerShown)
{
    const QImage image = ScreenshotSupport::shoot(sheet, path);
    // The size is only checked here; nothing in this program resizes the sheet.
    check(image.size() == QSize(620, 720), appearance + QStringLiteral(": the sheet is 620 x 720"));
    check(ScreenshotSupport::distinctColours(image) > 150, appearance + QStringLiteral(": the sheet holds more than a few flat colours"));
    const QWidget *banner = sheet.findChild<QWidget *>(QStringLiteral("settings.banner"));
    // The check fails in both directions: a banner that is missing after a refusal, or one shown
    // before any refusal.
    check(banner->isVisible() == bannerShown, appearance + QStringLiteral(": the banner is shown only after a refusal"));
    if (bannerShown) {
        // The fill is sampled 6 pixels in from the banner's left edge, at mid-height. For example,
        // (220, 60, 60) passes the check, while a slate fill fails it.
        const QColor fill = image.pixelColor(banner->mapTo(&sheet, QPoint(6, banner->height() / 2)));
        check(fill.red() > 200 && fill.green() < 140, appearance + QStringLiteral(": the banner is red"));
    }
    // The group boxes are painted panels, set off from the window.
    const QWidget *hardware = sheet.findChild<QWidget *>(QStringLiteral("settings.hardware"));
    // The sample is taken 10 pixels below the top of the hardware group, at mid-width. The check
    // needs only some difference from the window colour: a distance of 1 passes.
    const QColor panel = image.pixelColor(hardware->mapTo(&sheet, QPoint(hardware->width() / 2, 10)));
    const QColor window = sheet.palette().color(QPalette::Window);
    check(ScreenshotSupport::distance(panel, window) > 0, appearance + QStringLiteral(": the hardware group is painted"));
}

void shootLibrary(TemplateLibraryDialog &library, const QString &path, const QString &appearance)
{
    const QImage image = ScreenshotSupport::shoot(library, path);
    // The count of cards is checked, and constFirst() below is used only after it.
    check(library.cards().size() == 6, appearance + QStringLiteral(": six template cards"));
    check(ScreenshotSupport::distinctColours(image) > 150, appearance + QStringLiteral(": the library holds more than a few flat colours"));
    const TemplateCard *first = library.cards().constFirst();
    // The sample is taken 20 pixels in from the first card's right edge and 8 pixels up from its
    // bottom.
    const QColor card = image.pixelColor(first->mapTo(&library, QPoint(first->width() - 20, first->height() - 8)));
    check(ScreenshotSupport::distance(card, library.palette().color(QPalette::Window)) > 0, appearance + QStringLiteral(": the cards are painted"));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    ScreenshotSupport::prepareApplication();
    const QString folder = ScreenshotSupport::outputFolder(argc, argv);

    const TemporaryHome home;
    AppState state(ScreenshotSupport::scriptedOptions());

    const VMBundle added = ScreenshotSupport::addBundle(state, QStringLiteral("Build <b>Agent</b> & Co"), 1, [](VMMetadata &metadata) {
        metadata.guestOSType = VMGuestOSType::linux;
        // 2 << 30 is 2147483648 bytes, which is 2 GiB.
        metadata.hardwareProfile.memorySizeBytes = quint64(2) << 30;
        metadata.hardwareProfile.displayWidth = 1440;
        metadata.hardwareProfile.displayHeight = 900;
        metadata.hardwareProfile.displayPixelsPerInch = 80;
    });
    // A mutable copy gets the shared folders. The store holds `added` until updateBundle() below
    // replaces it.
    VMBundle bundle = added;
    for (const QString &name : {QStringLiteral("Source"), QStringLiteral("Music & Photos")}) {
        VMSharedFolder shared;
        shared.id = QUuid::createUuid();
        shared.displayName = name;
        shared.localURL = QUrl::fromLocalFile(home.path() + QStringLiteral("/shares/") + name);
        // Only names starting with 'M' are read-only: "Music & Photos" is read-only and "Source"
        // is writable.
        shared.isReadOnly = name.startsWith(QLatin1Char('M'));
        // The folders are made on disk so that each shared folder's local path exists.
        QDir().mkpath(shared.localURL.toLocalFile());
        bundle.sharedFolders << shared;
    }
    state.vmStore().updateBundle(bundle);
    // get() blocks until the template task ends, so the template exists before the library dialog
    // is built. Its outcome is not checked.
    waitForOutcome(state.templateService().createTemplate(bundle, QStringLiteral("Agent <i>& Co"), QStringLiteral("Nightly builds of the kernel tree"),
                                                          VMTemplateCategory::ciRunner))
        .get();

    // The view model gets the state's file chooser, while the sheet below is given NoChoices.
    const std::unique_ptr<VMDetailsViewModel> details = state.makeDetailsViewModels(bundle.id(), state.fileChooser()).details;
    // Events queued while the view models were made are delivered before the sheet is built on
    // them.
    QCoreApplication::processEvents();
    NoChoices chooser;

    VMSettingsSheet settings(*details, chooser);
    settings.show();
    check(QTest::qWaitForWindowExposed(&settings), QStringLiteral("the settings sheet is shown"));
    shootSettings(settings, folder + QStringLiteral("/settings-sheet-light.png"), QStringLiteral("light"), false);

    // A custom width outside the display range: the sheet stays open with its banner.
    settings.findChild<QCheckBox *>(QStringLiteral("settings.useCustomResolution"))->click();
    auto *width = settings.findChild<QLineEdit *>(QStringLiteral("settings.customWidth"));
    // keyClicks() types at the cursor, so the current width is selected first and then replaced;
    // otherwise "9000" would be appended to it.
    width->selectAll();
    QTest::keyClicks(width, QStringLiteral("9000"));
    settings.findChild<QPushButton *>(QStringLiteral("settings.save"))->click();
    // The palette is switched only after the refused save, so the dark shot is the one that shows
    // the banner.
    QApplication::setPalette(ScreenshotSupport::darkPalette());
    shootSettings(settings, folder + QStringLiteral("/settings-sheet-dark.png"), QStringLiteral("dark"), true);
    auto *scroll = settings.findChild<QScrollArea *>(QStringLiteral("settings.scroll"));
    // The shot below shows the end of the sheet.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ScreenshotSupport::shoot(settings, folder + QStringLiteral("/settings-sheet-dark-bottom.png"));
    // Visibility is checked only after both dark shots were taken.
    check(settings.isVisible(), QStringLiteral("a refused save keeps the sheet open"));
    settings.close();

    // The style's standard palette replaces the dark one, so the first library shot is light
    // again.
    QApplication::setPalette(QApplication::style()->standardPalette());
    // The dialog takes ownership of its view model.
    TemplateLibraryDialog library(std::make_unique<TemplateLibraryViewModel>(state.templateService(), state.loggingService()));
    library.show();
    check(QTest::qWaitForWindowExposed(&library), QStringLiteral("the template library is shown"));
    shootLibrary(library, folder + QStringLiteral("/template-library-light.png"), QStringLiteral("light"));
    QApplication::setPalette(ScreenshotSupport::darkPalette());
    shootLibrary(library, folder + QStringLiteral("/template-library-dark.png"), QStringLiteral("dark"));

    QTextStream(stdout) << "Screenshots in " << folder << '\n';
    return ScreenshotSupport::exitCode();
}
