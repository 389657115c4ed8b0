// SPDX-License-Identifier: MIT
#include "LabPalette.h"
#include "Symbols.h"

#include <QIcon>
#include <QPalette>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// A palette that sets only Window and WindowText, light or dark, enough for LabPalette to judge
// the appearance.
QPalette appearance(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
    palette.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
    return palette;
}

// Compares channels on a 0 to 1 scale within 0.002, less than one 8-bit step (1/255 ≈ 0.0039).
bool near(const QColor &color, float red, float green, float blue, float alpha = 1)
{
    constexpr float tolerance = 0.002f;
    return std::abs(color.redF() - red) < tolerance && std::abs(color.greenF() - green) < tolerance && std::abs(color.blueF() - blue) < tolerance &&
           std::abs(color.alphaF() - alpha) < tolerance;
}

} // namespace

TEST(LabPaletteTest, ColoursFollowTheAppearanceOfThePalette)
{
    EXPECT_FALSE(LabPalette::isDark(appearance(false)));
    EXPECT_TRUE(LabPalette::isDark(appearance(true)));
    EXPECT_TRUE(near(LabPalette::accent(appearance(false)), 0.08f, 0.47f, 0.94f));
    EXPECT_TRUE(near(LabPalette::accent(appearance(true)), 0.33f, 0.73f, 1.0f));
    // resolved turns the colour into a concrete one for the palette, including its alpha of 0.92.
    EXPECT_TRUE(near(LabPalette::panelBackground().resolved(appearance(true)), 0.11f, 0.13f, 0.18f, 0.92f));
    EXPECT_TRUE(near(LabPalette::shadow().resolved(appearance(false)), 0, 0, 0, 0.1f));
}

TEST(LabPaletteTest, RunStatesShareTheirTintByGroup)
{
    // Both appearances are checked, since each has its own colours.
    for (const bool dark : {false, true}) {
        const QPalette palette = appearance(dark);
        const auto tint = [&](VMRuntimeState state) { return LabPalette::runtimeStateTint(state, palette); };
        EXPECT_EQ(tint(VMRuntimeState::stopped), tint(VMRuntimeState::stopping));
        EXPECT_EQ(tint(VMRuntimeState::paused), tint(VMRuntimeState::saving));
        EXPECT_EQ(tint(VMRuntimeState::paused), tint(VMRuntimeState::restoring));
        EXPECT_EQ(tint(VMRuntimeState::paused), LabPalette::orange().resolved(palette));
        EXPECT_EQ(tint(VMRuntimeState::running), LabPalette::teal().resolved(palette));
        EXPECT_EQ(tint(VMRuntimeState::starting), LabPalette::accent(palette));
        // Error must stand apart from the stopped group.
        EXPECT_NE(tint(VMRuntimeState::error), tint(VMRuntimeState::stopped));
    }
    EXPECT_TRUE(near(LabPalette::runtimeStateTint(VMRuntimeState::stopped, appearance(true)), 0.62f, 0.68f, 0.78f));
}

TEST(LabPaletteTest, StoredSymbolNamesGoThroughTheTable)
{
    // Stored names are looked up in a table that yields theme names.
    EXPECT_EQ(Symbols::themeName(QStringLiteral("trash")), QStringLiteral("user-trash"));
    // A name from a file never reaches the theme lookup as it is.
    EXPECT_EQ(Symbols::themeName(QStringLiteral("../../etc/passwd")), QStringLiteral("image-missing"));
    // A theme name is not itself accepted as a stored name, so the table is only read one way.
    EXPECT_FALSE(Symbols::isKnown(QStringLiteral("user-trash")));
}

// Whatever icon theme the desktop names (none, the bare fallback, or one not installed here), the symbols are drawn.
TEST(LabPaletteTest, SymbolsAreDrawnWhateverIconThemeTheDesktopNames)
{
    // The global icon settings are saved here and restored at the end, so later tests see them
    // unchanged.
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    const QStringList searchPaths = QIcon::themeSearchPaths();
    // The offscreen platform names no icon folders; a desktop names the system's.
    QIcon::setThemeSearchPaths(
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory));
    // No theme, the bare fallback, and a theme that is not installed.
    for (const QString &named : {QString(), QStringLiteral("hicolor"), QStringLiteral("NotInstalledHere")}) {
        SCOPED_TRACE(named.toStdString());
        QIcon::setThemeName(named);
        QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
        // Called after each change of theme name, before the lookup that must find the play
        // symbol.
        Symbols::ensureIconTheme();
        EXPECT_FALSE(QIcon::fromTheme(Symbols::themeName(QStringLiteral("play"))).isNull());
    }
    // Restores the search paths, theme and fallback saved above.
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);
}
