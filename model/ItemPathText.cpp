// SPDX-License-Identifier: MIT
#include "ItemPathText.h"

#include <QStringList>

namespace ItemPathText {

namespace {

    constexpr qsizetype levelsShownWhole = 4;
    constexpr qsizetype levelCharacters = 48;

    QString cutLevel(const QString &level)
    {
        if (level.size() <= levelCharacters)
            return level;
        // Keeps 47 units and adds "…", so a cut level is 48 units long; e.g. a 60-unit level keeps
        // units 0–46. When unit 46 is a high surrogate, only 46 are kept.
        qsizetype end = levelCharacters - 1;
        if (level.at(end - 1).isHighSurrogate())
            --end; // a character written as two UTF-16 units stays whole or goes whole
        return level.left(end) + QChar(0x2026);
    }

} // namespace

QString shortened(const QString &relativePath)
{
    const QStringList levels = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Four levels or fewer are all shown, each still cut on its own.
    if (levels.size() <= levelsShownWhole) {
        QStringList cut;
        for (const QString &level : levels)
            cut << cutLevel(level);
        return cut.join(QLatin1Char('/'));
    }
    // Counts every level except the first and last, e.g. 7 levels gives "…5 folders…". An empty
    // path splits into no levels and returns "".
    const qsizetype between = levels.size() - 2;
    return cutLevel(levels.first()) + QStringLiteral("/\u2026%1 folders\u2026/").arg(between) + cutLevel(levels.last());
}

} // namespace ItemPathText
