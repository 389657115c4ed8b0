// SPDX-License-Identifier: MIT
#include "../viewmodels/ViewModelTestFixture.h"
#include "TextLayoutFaults.h"

#include "CreateNetworkDialog.h"
#include "CreateSnapshotDialog.h"
#include "DiskExpansionSheet.h"
#include "EmptyStateView.h"
#include "GuestDiskExpansionGuideView.h"
#include "GuideDialog.h"
#include "RenameDialog.h"
#include "SaveAsTemplateSheet.h"
#include "VMDetailsView.h"
#include "VMDetailsViewModel.h"
#include "VMExportSheet.h"
#include "VMSettingsSheet.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

/// A window as a user opens it: its own size where `size` is empty, else `size` (a pane of a window that large).
struct Screen {
    // Text that PrintTo writes for a case, and the base of the generated test name.
    const char *name;
    // Builds a new top-level widget on each call, so every font factor gets a window of its own,
    // built after the larger font is applied.
    std::function<std::unique_ptr<QWidget>()> make;
    // When empty, the window keeps the size its own layout gives it. Otherwise the test resizes it
    // to this size before showing it.
    QSize size;
};

struct Case {
    Screen screen;
    // The scale applied to the application font. allCases uses only 1.0 and 1.25.
    qreal fontFactor;
};

// GoogleTest calls this to print the parameter in failure output, for example "rename sheet at
// 1.25x the font".
void PrintTo(const Case &tested, std::ostream *out)
{
    *out << tested.screen.name << " at " << tested.fontFactor << "x the font";
}

// Shared by the two empty-library screens. Both callbacks do nothing, because only the layout is
// checked.
std::unique_ptr<QWidget> emptyLibrary()
{
    return std::make_unique<EmptyStateView>([] {}, [] {});
}

const Screen screens[] = {
    {"export sheet", [] { return std::make_unique<VMExportSheet>(QStringLiteral("Build Agent")); }, {}},
    {"template sheet", [] { return std::make_unique<SaveAsTemplateSheet>(QStringLiteral("Build Agent")); }, {}},
    {"snapshot sheet",
        [] {
            auto sheet = std::make_unique<CreateSnapshotDialog>();
            // Filled in as it is when opened, so the snapshot name field holds text when it is
            // measured.
            sheet->openWith(QStringLiteral("Snapshot 1"));
            return sheet;
        },
        {}},
    {"network sheet", [] { return std::make_unique<CreateNetworkDialog>(); }, {}},
    {"rename sheet", [] { return std::make_unique<RenameDialog>(); }, {}},
    {"disk guide",
        [] {
            // The guide view is passed as a raw pointer together with a fixed 560×620 size for the
            // dialog.
            return std::make_unique<GuideDialog>(
                new GuestDiskExpansionGuideView(QStringLiteral("Dev"), QStringLiteral("64 GB"), VMGuestOSType::linux), QSize(560, 620));
        },
        {}},
    // The detail column of a library window filling a 1920×1080 and a 1280×720 screen.
    {"empty library, large screen", emptyLibrary, {1600, 1000}},
    {"empty library, small screen", emptyLibrary, {960, 640}},
};

// Has no state of its own. Each run reads its Case through GetParam().
class LargerFontLayoutTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(LargerFontLayoutTest, EveryTextReadsWholeAndNothingLiesOverAnother)
{
    // Made before the window and kept until the test ends, so the widget is built and laid out
    // under the scaled font.
    const TextLayoutFaults::LargerApplicationFont font(GetParam().fontFactor);
    std::unique_ptr<QWidget> window = GetParam().screen.make();
    // Only the two library panes carry a size. The sheets are measured at their own size.
    if (!GetParam().screen.size.isEmpty())
        window->resize(GetParam().screen.size);
    window->show();
    // If the window is never exposed, ASSERT ends the test, so no layout is checked against a
    // window that was never shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Laid out as shown: the layouts' requests are posted events.
    QCoreApplication::sendPostedEvents();
    // Handles whatever the posted events queued, such as relayouts they triggered, before the
    // faults are collected.
    QCoreApplication::processEvents();
    // An empty list means a pass. On failure, each fault is printed on a line of its own.
    const QStringList faults = TextLayoutFaults::of(*window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// 8 screens times 2 factors gives 16 cases, in screen order with the default font first.
std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const Screen &screen : screens) {
        for (const qreal factor : {1.0, 1.25})
            cases.push_back({screen, factor});
    }
    return cases;
}

// GoogleTest accepts only letters, digits and underscores in test names. "empty library, large
// screen" at 1.25 becomes "empty_library__large_screen_larger".
INSTANTIATE_TEST_SUITE_P(Screens, LargerFontLayoutTest, ::testing::ValuesIn(allCases()), [](const auto &info) {
    QString name = QString::fromLatin1(info.param.screen.name) + (info.param.fontFactor > 1 ? QStringLiteral("_larger") : QStringLiteral("_default"));
    for (QChar &c : name) {
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    }
    return name.toStdString();
});

/// The windows over a VM's view models: the details pane at the width of a 1920×1080 and a 1280×720 window, and its sheets.
class LargerFontPaneTest : public ViewModelTest, public ::testing::WithParamInterface<qreal>
{
protected:
    // Shows the window, waits for exposure, settles the fixture's pending work and flushes posted
    // layout events. It then reports faults under `name`, so a failure says which of the four
    // windows it came from.
    void expectWhole(QWidget &window, const char *name)
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
        QCoreApplication::sendPostedEvents();
        const QStringList faults = TextLayoutFaults::of(window);
        EXPECT_TRUE(faults.isEmpty()) << name << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
    }
};

TEST_P(LargerFontPaneTest, ThePaneAndItsSheetsReadWhole)
{
    // Applied before the bundle and views are made, so every window in this test is built under
    // the scaled font.
    const TextLayoutFaults::LargerApplicationFont font(GetParam());
    const VMBundle bundle = installedBundle(QStringLiteral("Build Agent"));
    // get() blocks until the snapshot exists, so the pane has a snapshot row to lay out.
    waitForOutcome(m_operations.createSnapshot(bundle.id(), QStringLiteral("Base"), QStringLiteral("Before the upgrade"), false)).get();
    // 1500 wide is labelled "large" and 900 wide "small", by the `> 1000` test below.
    for (const QSize size : {QSize(1500, 1000), QSize(900, 640)}) {
        // A new pane for each size, destroyed at the end of each pass.
        VMDetailsView pane(makeDetailsPane(bundle.id()));
        pane.resize(size);
        expectWhole(pane, size.width() > 1000 ? "details pane, large" : "details pane, small");
    }
    // One details view model feeds both sheets.
    std::unique_ptr<VMDetailsViewModel> details = makeDetails(bundle.id());
    VMSettingsSheet settings(*details, m_chooser);
    expectWhole(settings, "settings sheet");
    DiskExpansionSheet disk(*details);
    expectWhole(disk, "disk sheet");
}

// Two runs whose names are "default" and "larger".
INSTANTIATE_TEST_SUITE_P(Fonts, LargerFontPaneTest, ::testing::Values(1.0, 1.25),
    [](const auto &info) { return std::string(info.param > 1 ? "larger" : "default"); });

} // namespace
