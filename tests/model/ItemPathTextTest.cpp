// SPDX-License-Identifier: MIT
#include "ItemPathText.h"

#include "QtPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

// Each row is checked twice: the shortened text must match exactly, and it must fit four levels of
// at most 48 characters plus three slashes, 195 characters.
TEST(ItemPathTextTest, DeepPathsAreNamedByTheirFirstAndLastLevels)
{
    const QString long255(255, QLatin1Char('a'));
    // A level longer than 48 characters keeps its first 47 and ends in an ellipsis, 48 characters
    // in all.
    const QString cut = QString(47, QLatin1Char('a')) + QChar(0x2026);
    // A character outside the basic plane across the cut stays whole: 46 letters, then one that takes two units.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x84");
    // The emoji takes units 46 and 47, so a 47-unit cut would split its surrogate pair; the
    // expected text stops before it.
    const QString straddling = QString(46, QLatin1Char('b')) + emoji + QStringLiteral("tail");
    const struct {
        const char *what;
        QString path;
        QString text;
    } table[] = {
        {"empty", QString(), QString()},
        {"four levels stay whole", QStringLiteral("Automation/a/b/c.txt"), QStringLiteral("Automation/a/b/c.txt")},
        {"empty levels are passed over", QStringLiteral("/Automation//a/"), QStringLiteral("Automation/a")},
        {"five levels", QStringLiteral("Automation/a/b/c/d.txt"), QStringLiteral("Automation/\u20263 folders\u2026/d.txt")},
        {"a long level is cut", QStringLiteral("Automation/") + long255, QStringLiteral("Automation/") + cut},
        {"never inside a character", straddling, QString(46, QLatin1Char('b')) + QChar(0x2026)},
        {"256 levels of 255 characters", QStringList(256, long255).join(QLatin1Char('/')), cut + QStringLiteral("/\u2026254 folders\u2026/") + cut},
    };
    // In the 256-level row the first and last levels are kept and 254 are counted, each kept level
    // is cut, and the text is 48 + 1 + 13 + 1 + 48 = 111 characters.
    for (const auto &row : table) {
        EXPECT_EQ(ItemPathText::shortened(row.path), row.text) << row.what;
        EXPECT_LE(ItemPathText::shortened(row.path).size(), 4 * 48 + 3) << row.what;
    }
}
