// SPDX-License-Identifier: MIT
#include "IndicatorLook.h"
#include "../viewmodels/ViewModelTestFixture.h"

#include "BusyThreadPool.h"
#include "ErrorBannerView.h"
#include "LabPalette.h"
#include "OptionCard.h"
#include "SaveAsTemplateSheet.h"
#include "VMDetailsViewModel.h"
#include "VMExportSheet.h"
#include "VMSettingsForm.h"
#include "VMSettingsSheet.h"

#include <QDir>
#include <QImage>
#include <QUrl>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

namespace {

using namespace CoordinatorTesting;

// Finds the descendant of the given type with this object name; when none exists it records a
// failed expectation naming the object and returns null, and the test goes on.
template <typename Widget>
Widget *child(const QWidget &parent, const char *name)
{
    auto *widget = parent.findChild<Widget *>(QLatin1String(name));
    EXPECT_TRUE(widget) << name;
    return widget;
}

/// Types into a line edit as a user would: the old text selected and replaced.
void type(QLineEdit &field, const QString &text)
{
    // Selecting all and deleting clears the old text first, so the typed text replaces it rather
    // than being appended at the cursor.
    field.selectAll();
    field.del();
    // keyClicks sends each character as a key event, so the edit's validator and its textEdited
    // signal see the input as they would from a keyboard.
    QTest::keyClicks(&field, text);
}

// Builds one settings sheet at a time over a details view model for a VM from the fixture's store;
// each call to sheet() replaces both.
class SettingsSheetTest : public ViewModelTest
{
protected:
    VMSettingsSheet &sheet(const QUuid &id)
    {
        // The old sheet goes first: it was built on a reference to the old details, and
        // reassigning m_details while it lived would destroy that details object under it.
        m_sheet.reset();
        m_details = makeDetails(id);
        m_sheet = std::make_unique<VMSettingsSheet>(*m_details, m_chooser);
        // Shown so that isVisible checks on its children mean something; a child of a hidden
        // window never reports itself visible.
        m_sheet->show();
        return *m_sheet;
    }

    /// Runs the event loop until the sheet's save, written on a worker, has ended.
    static void waitForSave(VMSettingsSheet &shown)
    {
        // Polls the form while the event loop runs; if saving never started, the condition holds
        // at once and the wait ends straight away.
        EXPECT_TRUE(EventLoopWait::waitUntil([&shown] { return !shown.form().isSaving(); }));
    }

    // Declared before m_sheet, so at teardown members die in reverse order and the sheet is
    // destroyed before the details it refers to.
    std::unique_ptr<VMDetailsViewModel> m_details;
    std::unique_ptr<VMSettingsSheet> m_sheet;
};

TEST_F(SettingsSheetTest, ShowsTheBundleAsSeeded)
{
    // One row per seeded VM: the display and memory stored, then what the sheet should show for
    // them.
    struct Case {
        qint64 width, height, pixelsPerInch;
        quint64 memory;
        bool custom;
        const char *preset;
        const char *memoryText;
        int slider;
    };
    // The first row's 1440 x 900 at 80 ppi matches a preset, so the custom box stays off. At 72
    // ppi, or at 1000 x 700, no preset matches: the box is on and the preset combo falls back to
    // 1920 x 1200. A memory of 7.5 GiB shows as "7 GB" with the slider at 7, so the whole GB are
    // kept and the half dropped.
    const Case cases[] = {
        {1440, 900, 80, 8 * gibibyte, false, "1440 x 900", "8 GB", 8},
        {1440, 900, 72, 7 * gibibyte + gibibyte / 2, true, "1920 x 1200", "7 GB", 7},
        // A Linux guest's slider starts at 1 GB, as the wizard's stepper does.
        {1000, 700, 80, 2 * gibibyte, true, "1920 x 1200", "2 GB", 2},
        // Below the slider's range: the slider rests at its start, the text tells the truth.
        {1000, 700, 80, gibibyte / 2, true, "1920 x 1200", "0 GB", 1},
    };
    // Each row calls sheet(), which rebuilds the sheet, so no widget state carries over from one
    // row to the next.
    for (const Case &test : cases) {
        const VMBundle vm = vmWithDisplay(test.width, test.height, test.pixelsPerInch, test.memory);
        const VMSettingsSheet &shown = sheet(vm.id());
        // Two VMs may look alike in the list: the sheet names its own.
        EXPECT_EQ(shown.windowTitle(), QStringLiteral("VM Settings: ") + vm.metadata.name);
        EXPECT_EQ(child<QLabel>(shown, "settings.vmName")->text(), vm.metadata.name);
        EXPECT_EQ(child<QCheckBox>(shown, "settings.useCustomResolution")->isChecked(), test.custom);
        // The custom fields and the preset combo are shown in turn, never together.
        EXPECT_EQ(child<QLineEdit>(shown, "settings.customWidth")->isVisible(), test.custom);
        EXPECT_EQ(child<QComboBox>(shown, "settings.preset")->isVisible(), !test.custom);
        EXPECT_EQ(child<QComboBox>(shown, "settings.preset")->currentText(), QLatin1String(test.preset));
        // The width and height fields hold the stored numbers even while the preset combo is the
        // one shown.
        EXPECT_EQ(child<QLineEdit>(shown, "settings.customWidth")->text(), QString::number(test.width));
        EXPECT_EQ(child<QLineEdit>(shown, "settings.customHeight")->text(), QString::number(test.height));
        EXPECT_EQ(child<QLabel>(shown, "settings.memoryValue")->text(), QLatin1String(test.memoryText));
        EXPECT_EQ(child<QSlider>(shown, "settings.memory")->value(), test.slider);
        // The slider's top is the same for every row, whatever memory the VM itself has.
        EXPECT_EQ(child<QSlider>(shown, "settings.memory")->maximum(), 24);
        EXPECT_EQ(child<QSpinBox>(shown, "settings.cpu")->value(), 2);
        EXPECT_EQ(child<QSpinBox>(shown, "settings.cpu")->maximum(), 8);
        EXPECT_FALSE(child<QCheckBox>(shown, "settings.microphone")->isChecked());
        EXPECT_TRUE(child<QCheckBox>(shown, "settings.speaker")->isChecked());
        EXPECT_FALSE(child<ErrorBannerView>(shown, "settings.banner")->isVisible());
    }
}

// The limit note appears only when the slider sits at its maximum, and it gives the reason in
// numbers: with a 32 GiB host, 32 - 24 leaves 8 GB.
TEST_F(SettingsSheetTest, TheMemorySliderStopsAtTheWizardsLimitAndSaysWhy)
{
    // The details' host has 32 GiB: the wizard's rule gives at most 24 GB.
    VMSettingsSheet &shown = sheet(vmWithDisplay(1440, 900, 80, 8 * gibibyte).id());
    auto *slider = child<QSlider>(shown, "settings.memory");
    auto *limit = child<QLabel>(shown, "settings.memoryLimit");
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 24);
    EXPECT_FALSE(limit->isVisible());
    // setValue emits valueChanged at once, so the memory text and the limit note are already
    // updated when the next line checks them.
    slider->setValue(24);
    EXPECT_EQ(child<QLabel>(shown, "settings.memoryValue")->text(), QStringLiteral("24 GB"));
    EXPECT_TRUE(limit->isVisible());
    EXPECT_EQ(limit->text(), QStringLiteral("At most 24 GB: leaves 8 GB for this computer."));
    slider->setValue(23);
    EXPECT_FALSE(limit->isVisible());
}

// Changing only the microphone must still save, accept and close, and must leave the stored memory
// as seeded.
TEST_F(SettingsSheetTest, AMicrophoneToggleSavesAndClosesWithoutTouchingTheMemory)
{
    const VMBundle bundle = vmWithDisplay(1000, 700, 80, 2 * gibibyte);
    VMSettingsSheet &shown = sheet(bundle.id());
    child<QCheckBox>(shown, "settings.microphone")->click();
    {
        // The worker waits until the sheet is looked at: a write that ended at once would be taken up in the click.
        BusyThreadPool busy;
        child<QPushButton>(shown, "settings.save")->click();
        // The click itself sets the form to saving before control returns, while the worker is
        // still held.
        EXPECT_TRUE(shown.form().isSaving()) << "the bundle is written on a worker";
        // Save is disabled while the write runs, so a second click cannot start a second save.
        EXPECT_FALSE(child<QPushButton>(shown, "settings.save")->isEnabled());
        // Frees the held worker so the write can finish, then waits for the form to leave its
        // saving state.
        busy.release();
        waitForSave(shown);
    }
    EXPECT_EQ(shown.result(), QDialog::Accepted);
    EXPECT_FALSE(shown.isVisible());
    // Read back from the store, not from the sheet, so this proves what was written.
    const VMMetadata stored = store().bundle(bundle.id())->metadata;
    EXPECT_EQ(stored.memorySizeBytes, 2 * gibibyte);
    EXPECT_TRUE(stored.mediaConfiguration->isMicrophoneEnabled);
}

TEST_F(SettingsSheetTest, ARefusedSaveKeepsTheSheetOpenWithItsBanner)
{
    const VMBundle bundle = vmWithDisplay(1440, 900, 80, 8 * gibibyte);
    // Each width is typed into a fresh sheet. A leading space, zero, a negative number and a value
    // too large for any integer are all refused with the same message; the null refusal marks the
    // one width that must be saved.
    const std::pair<const char *, const char *> widths[] = {
        {" 1920", "Width must be a whole number from 640 to 5120."},
        {"0", "Width must be a whole number from 640 to 5120."},
        {"-5", "Width must be a whole number from 640 to 5120."},
        {"12345678901234567890", "Width must be a whole number from 640 to 5120."},
        {"1920", nullptr},
    };
    for (const auto &[width, refusal] : widths) {
        VMSettingsSheet &shown = sheet(bundle.id());
        // The first bundle matches a preset, so the custom box starts off and has to be clicked to
        // show the width field.
        child<QCheckBox>(shown, "settings.useCustomResolution")->click();
        type(*child<QLineEdit>(shown, "settings.customWidth"), QString::fromUtf8(width));
        // Return in the width field submits the sheet, as Save would.
        QTest::keyClick(child<QLineEdit>(shown, "settings.customWidth"), Qt::Key_Return);
        // A refused width may never start a save; the wait then ends at once.
        waitForSave(shown);
        const auto *banner = child<ErrorBannerView>(shown, "settings.banner");
        EXPECT_EQ(shown.isVisible(), refusal != nullptr) << width;
        EXPECT_EQ(banner->isVisible(), refusal != nullptr) << width;
        if (refusal) {
            EXPECT_EQ(banner->message(), QLatin1String(refusal)) << width;
            EXPECT_TRUE(child<QPushButton>(shown, "settings.save")->isEnabled()) << width;
            EXPECT_TRUE(child<QPushButton>(shown, "settings.cancel")->isEnabled()) << width;
            // The store still holds 1440, so a refusal wrote nothing.
            EXPECT_EQ(store().bundle(bundle.id())->metadata.hardwareProfile.displayWidth, 1440) << width;
            // The banner's own dismiss button hides it, leaving the sheet open for another try.
            child<QPushButton>(*banner, "banner.dismiss")->click();
            EXPECT_FALSE(banner->isVisible()) << width;
        } else {
            EXPECT_EQ(store().bundle(bundle.id())->metadata.hardwareProfile.displayWidth, 1920) << width;
        }
    }

    // The coordinator's refusal lands in the same banner.
    withSavedState(bundle.id());
    VMSettingsSheet &shown = sheet(bundle.id());
    // Save is pressed with nothing changed; the request still goes to the coordinator, and its
    // refusal keeps the sheet open.
    child<QPushButton>(shown, "settings.save")->click();
    waitForSave(shown);
    EXPECT_TRUE(shown.isVisible());
    EXPECT_EQ(child<ErrorBannerView>(shown, "settings.banner")->message(), refused("Discard the saved state before changing VM settings."));
}

TEST_F(SettingsSheetTest, TabReachesTheSharedFoldersBeforeTheButtonsThatFinishTheSheet)
{
    // A real directory outside the bundle, so the shared folder row points at a path that exists.
    const QString shared = outside(QStringLiteral("Projects"));
    ASSERT_TRUE(QDir().mkpath(shared));
    // The folder list and its count in the metadata are changed together, so the two agree.
    const VMBundle bundle = storeChanged(installedBundle().id(), [&](VMBundle &changed) {
        changed.sharedFolders = {VMSharedFolder{QUuid::createUuid(), QStringLiteral("Projects"), QUrl::fromLocalFile(shared), false, std::nullopt}};
        changed.metadata.sharedFolderCount = 1;
    });
    VMSettingsSheet &shown = sheet(bundle.id());
    QStringList stops;
    // Walks the focus chain from the sheet round to itself and keeps each widget Tab would stop
    // on: visible within the sheet, enabled, and with the TabFocus bit in its policy.
    for (QWidget *widget = shown.nextInFocusChain(); widget != &shown; widget = widget->nextInFocusChain()) {
        if (widget->isVisibleTo(&shown) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus))
            stops << widget->objectName();
    }
    // Four stops at least: the two closing buttons and the folder row's remove and read-only
    // controls.
    ASSERT_GE(stops.size(), 4);
    // Cancel and then Save must be the last two stops, after every other control, the shared
    // folder row included.
    EXPECT_EQ(stops.mid(stops.size() - 2), (QStringList{QStringLiteral("settings.cancel"), QStringLiteral("settings.save")}))
        << stops.join(QStringLiteral(", ")).toStdString();
    // Inside the folder row, remove is reached before the read-only toggle.
    EXPECT_LT(stops.indexOf(QStringLiteral("sharedFolders.remove")), stops.indexOf(QStringLiteral("sharedFolders.readOnly")));
}

// Another button in the window takes the focus away, so the card can be grabbed unfocused and then
// focused, once checked and once not.
TEST(ExportSheetTest, TheFocusedFormatShowsItsFocusCheckedOrNot)
{
    QWidget window;
    auto *other = new QPushButton(QStringLiteral("Other"), &window);
    auto *card = new OptionCard(QStringLiteral("VM Bundle (.vm)"), QStringLiteral("A folder"), &window);
    card->setObjectName(QStringLiteral("card"));
    card->setGeometry(0, 40, 300, 60);
    window.resize(320, 120);
    window.show();
    window.activateWindow();
    // Only the active window gives keyboard focus, so without this hasFocus would stay false
    // whatever setFocus did.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "checked" : "unchecked");
        card->setChecked(checked);
        other->setFocus();
        const QImage unfocused = card->grab().toImage();
        card->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(card->hasFocus());
        // The two grabs differ only by focus, so any pixel change comes from the focus mark.
        EXPECT_NE(card->grab().toImage(), unfocused) << "the focus must be seen where Space would act";
    }
}

TEST(ExportSheetTest, TheKeyboardStartsOnTheChosenFormat)
{
    QWidget window;
    window.resize(600, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The sheet is a child of the shown window and deletes itself when closed, so reject at the
    // end disposes of it.
    auto *sheet = new VMExportSheet(QStringLiteral("Dev"), &window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    // Activation is asked for outright, so the sheet is active and its first focus can be checked.
    QApplication::setActiveWindow(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    auto *archive = child<OptionCard>(*sheet, "export.format.compressedArchive");
    ASSERT_TRUE(archive->isChecked());
    // Focus must rest on the archive card, the format already chosen, and not on the first control
    // in the sheet.
    EXPECT_EQ(QApplication::focusWidget(), archive)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    sheet->reject();
}

TEST(ExportSheetTest, OpensOnTheArchiveWithTheSavedStateOnly)
{
    // A name holding markup: the title shows the tags as typed, since its text format is plain.
    VMExportSheet sheet(QStringLiteral("Build <b>Agent</b>"));
    EXPECT_EQ(child<QLabel>(sheet, "export.title")->text(), QStringLiteral("Export Build <b>Agent</b>"));
    EXPECT_EQ(child<QLabel>(sheet, "export.title")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(child<OptionCard>(sheet, "export.format.compressedArchive")->isChecked());
    EXPECT_FALSE(child<OptionCard>(sheet, "export.format.vmBundle")->isChecked());
    // Of the four include boxes only the saved state starts checked, and the name starts empty.
    EXPECT_TRUE(child<QCheckBox>(sheet, "export.includeSavedState")->isChecked());
    for (const char *box : {"export.includeSnapshots", "export.includeRestoreImages", "export.includeLogs"})
        EXPECT_FALSE(child<QCheckBox>(sheet, box)->isChecked()) << box;
    EXPECT_TRUE(child<QLineEdit>(sheet, "export.name")->text().isEmpty());
}

TEST(ExportSheetTest, ItsCheckBoxesShowTheirBoxesInBothPalettes)
{
    VMExportSheet sheet(QStringLiteral("Dev"));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // The dark palette overrides six roles of the sheet's own palette; the light one is the
    // palette left as it was.
    QPalette dark = sheet.palette();
    dark.setColor(QPalette::Window, QColor(36, 38, 44));
    dark.setColor(QPalette::WindowText, QColor(230, 232, 236));
    dark.setColor(QPalette::Base, QColor(28, 30, 36));
    dark.setColor(QPalette::Text, QColor(230, 232, 236));
    dark.setColor(QPalette::Button, QColor(48, 50, 58));
    dark.setColor(QPalette::ButtonText, QColor(230, 232, 236));
    const QPalette light = sheet.palette();
    for (const bool isDark : {true, false}) {
        SCOPED_TRACE(isDark ? "dark" : "light");
        sheet.setPalette(isDark ? dark : light);
        const QColor window = (isDark ? dark : light).color(QPalette::Window);
        // The accent is taken from the palette in use, so each pass checks for the colour that
        // palette gives.
        const QColor accent = LabPalette::accent(isDark ? dark : light);
        // The saved state, checked, and the snapshots, not.
        for (const char *name : {"export.includeSavedState", "export.includeSnapshots"}) {
            SCOPED_TRACE(name);
            auto *box = child<QCheckBox>(sheet, name);
            // The box lies left of the title: its most visible pixel there must stand out from the window.
            const IndicatorLook look = IndicatorLook::of(*box, window, accent);
            // Checked or not, the box must differ from the window by at least this contrast.
            EXPECT_GE(look.contrast, 0.3) << "the box of an unchecked choice must be seen";
            // The accent colour must show for the checked box and must not show for the unchecked
            // one.
            EXPECT_EQ(look.accentSeen, box->isChecked()) << "a checked choice is marked in the accent colour";
        }
    }
}

// The name heading follows the chosen format each time it changes, both ways.
TEST(ExportSheetTest, TheNameIsHeadedAfterWhatTheChosenFormatMakes)
{
    VMExportSheet sheet(QStringLiteral("Dev"));
    sheet.show();
    const QLabel *heading = child<QLabel>(sheet, "export.nameHeading");
    EXPECT_EQ(heading->text(), QStringLiteral("Archive Name"));
    child<OptionCard>(sheet, "export.format.vmBundle")->click();
    EXPECT_EQ(heading->text(), QStringLiteral("Bundle Name"));
    child<OptionCard>(sheet, "export.format.compressedArchive")->click();
    EXPECT_EQ(heading->text(), QStringLiteral("Archive Name"));
}

TEST(ExportSheetTest, HandsOnTheChoicesExactlyAsMade)
{
    struct Case {
        const char *format;
        QStringList boxes;
        const char *name;
        VMExportFormat expectedFormat;
    };
    // The first row makes no choices and keeps the defaults. The others click the boxes they list,
    // which turns the saved state off, since it starts on, and the others on. Names keep their
    // spaces, and a name of spaces alone is still handed on.
    const Case cases[] = {
        {nullptr, {}, "", VMExportFormat::compressedArchive},
        {"export.format.vmBundle", {QStringLiteral("export.includeSavedState"), QStringLiteral("export.includeLogs")}, "  Nightly / build:1  ",
         VMExportFormat::vmBundle},
        {"export.format.compressedArchive", {QStringLiteral("export.includeSnapshots"), QStringLiteral("export.includeRestoreImages")}, "   ",
         VMExportFormat::compressedArchive},
    };
    for (const Case &test : cases) {
        VMExportSheet sheet(QStringLiteral("Dev"));
        sheet.show();
        QSignalSpy cancelled(&sheet, &VMExportSheet::cancelled);
        std::optional<std::pair<VMExportFormat, VMExportConfiguration>> requested;
        QObject::connect(&sheet, &VMExportSheet::exportRequested, &sheet,
                         [&](VMExportFormat format, const VMExportConfiguration &configuration) { requested = {format, configuration}; });
        if (test.format)
            child<OptionCard>(sheet, test.format)->click();
        for (const QString &box : test.boxes)
            sheet.findChild<QCheckBox *>(box)->click();
        // Typed after the clicks, then submitted with Return from the name field.
        QTest::keyClicks(child<QLineEdit>(sheet, "export.name"), QString::fromUtf8(test.name));
        QTest::keyClick(child<QLineEdit>(sheet, "export.name"), Qt::Key_Return);

        // A missing request ends this case, since the structured binding below reads it.
        ASSERT_TRUE(requested) << test.name;
        const auto &[format, configuration] = *requested;
        EXPECT_EQ(format, test.expectedFormat);
        // Compression is on exactly when the archive format is chosen.
        EXPECT_EQ(configuration.compressionEnabled, test.expectedFormat == VMExportFormat::compressedArchive);
        EXPECT_EQ(configuration.archiveName, QString::fromUtf8(test.name)) << "untrimmed";
        // Negated because the saved state box starts checked, so listing it means clicking it off.
        EXPECT_EQ(configuration.includeSavedState, !test.boxes.contains(QStringLiteral("export.includeSavedState")));
        EXPECT_EQ(configuration.includeSnapshots, test.boxes.contains(QStringLiteral("export.includeSnapshots")));
        EXPECT_EQ(configuration.includeRestoreImages, test.boxes.contains(QStringLiteral("export.includeRestoreImages")));
        EXPECT_EQ(configuration.includeLogs, test.boxes.contains(QStringLiteral("export.includeLogs")));
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
        EXPECT_EQ(cancelled.count(), 0);
    }

    // Escape from a fresh sheet emits cancelled once, requests no export and hides the sheet.
    VMExportSheet sheet(QStringLiteral("Dev"));
    sheet.show();
    QSignalSpy cancelled(&sheet, &VMExportSheet::cancelled);
    QSignalSpy requested(&sheet, &VMExportSheet::exportRequested);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(requested.count(), 0);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(SaveAsTemplateSheetTest, ABlankNameDisablesSaveAndATypedOneIsHandedOnUntrimmed)
{
    SaveAsTemplateSheet sheet(QStringLiteral("Build & Test"));
    sheet.show();
    // 440 wide, and its title is shown whole.
    EXPECT_EQ(sheet.width(), 440);
    const auto *title = child<QLabel>(sheet, "template.title");
    EXPECT_GE(title->width(), title->sizeHint().width());
    auto *name = child<QLineEdit>(sheet, "template.name");
    auto *save = child<QPushButton>(sheet, "template.save");
    // The name field starts as the given name followed by " Template".
    EXPECT_EQ(name->text(), QStringLiteral("Build & Test Template"));
    EXPECT_EQ(child<QComboBox>(sheet, "template.category")->currentText(), QStringLiteral("Custom"));
    EXPECT_TRUE(child<QPlainTextEdit>(sheet, "template.description")->toPlainText().isEmpty());
    EXPECT_TRUE(save->isEnabled());

    // Empty text, spaces, tabs and a lone no-break space all leave Save disabled; any other
    // character, even with spaces round it, enables it.
    const std::pair<const char *, bool> names[] = {{"", false}, {"   ", false}, {"\t \t", false}, {"\u00a0", false}, {" x ", true}, {"Agent", true}};
    for (const auto &[text, enabled] : names) {
        name->setText(QString::fromUtf8(text));
        EXPECT_EQ(save->isEnabled(), enabled) << '"' << text << '"';
    }

    QList<std::tuple<QString, QString, VMTemplateCategory>> saved;
    QObject::connect(&sheet, &SaveAsTemplateSheet::saveRequested, &sheet,
                     [&](const QString &title, const QString &description, VMTemplateCategory chosen) { saved.append({title, description, chosen}); });
    QSignalSpy cancelled(&sheet, &SaveAsTemplateSheet::cancelled);
    // Return from a name of spaces must not emit saveRequested, since Save is disabled, and the
    // sheet stays open.
    name->setText(QStringLiteral("   "));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(saved.isEmpty()) << "Return does nothing while Save is disabled";
    EXPECT_TRUE(sheet.isVisible());

    name->setText(QStringLiteral("  Agent  "));
    auto *category = child<QComboBox>(sheet, "template.category");
    // The category is chosen by its shown text, and its value is carried in the request.
    category->setCurrentIndex(category->findText(QStringLiteral("CI Runner")));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_EQ(saved.size(), 1);
    // The title is handed on with its spaces, and an empty description as a null QString.
    EXPECT_EQ(std::get<0>(saved[0]), QStringLiteral("  Agent  "));
    EXPECT_EQ(std::get<1>(saved[0]), QString());
    EXPECT_EQ(std::get<2>(saved[0]), VMTemplateCategory::ciRunner);
    EXPECT_EQ(cancelled.count(), 0);

    // An empty source name still gives a default of " Template", which is not blank, so Save
    // starts enabled.
    SaveAsTemplateSheet unnamed(QString{});
    unnamed.show();
    EXPECT_EQ(child<QLineEdit>(unnamed, "template.name")->text(), QStringLiteral(" Template"));
    EXPECT_TRUE(child<QPushButton>(unnamed, "template.save")->isEnabled());
    QSignalSpy unnamedCancelled(&unnamed, &SaveAsTemplateSheet::cancelled);
    // Escape on this sheet emits cancelled once.
    QTest::keyClick(&unnamed, Qt::Key_Escape);
    EXPECT_EQ(unnamedCancelled.count(), 1);
}

} // namespace
