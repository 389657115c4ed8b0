// SPDX-License-Identifier: MIT
#include "ItemPathText.h"

#include <QFile>
#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace ItemPathText {

namespace {

    /// A path shorter than this is shown whole.
    constexpr qsizetype wholePathLength = 240;
    /// Of a long path given as text, the leading levels kept take at most this much.
    constexpr qsizetype leadingLength = 120;

    QString cut(const QString &name)
    {
        if (name.size() <= longestName)
            return name;
        constexpr qsizetype tail = 12;
        // Neither piece splits a character that takes two UTF-16 units.
        qsizetype head = longestName - tail - 1;
        if (name.at(head - 1).isHighSurrogate())
            --head;
        qsizetype end = name.size() - tail;
        if (name.at(end).isLowSurrogate())
            ++end;
        return name.left(head) + QChar(0x2026) + name.mid(end);
    }

    QString omitted(qsizetype levels)
    {
        QLocale english(QLocale::English, QLocale::UnitedStates);
        english.setNumberOptions({});
        const QString count = levels == 1 ? QStringLiteral("(1 level)") : QStringLiteral("(%1 levels)").arg(english.toString(qlonglong(levels)));
        return QChar(0x2026) + count + QChar(0x2026);
    }

} // namespace

QString below(const QString &folder, int depth, const std::function<QByteArray(int level)> &levelName)
{
    const QString separator = folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    constexpr int shownWhole = 4;
    if (depth <= shownWhole) {
        QString text = folder;
        QString joiner = separator;
        bool isShort = true;
        for (int level = 1; level <= depth; ++level) {
            const QString name = QFile::decodeName(levelName(level));
            isShort = isShort && name.size() <= longestName;
            text += joiner + name;
            joiner = QStringLiteral("/");
        }
        if (isShort && text.size() - folder.size() <= wholePathLength)
            return text;
        if (depth <= 3) {
            text = folder;
            joiner = separator;
            for (int level = 1; level <= depth; ++level) {
                text += joiner + cut(QFile::decodeName(levelName(level)));
                joiner = QStringLiteral("/");
            }
            return text;
        }
    }
    // The first levels say where in the folder the item lies (up to three, in a short stretch), the last two what it is.
    constexpr int leadingLevels = 3;
    QString text = folder + separator + cut(QFile::decodeName(levelName(1)));
    int shown = 1;
    qsizetype leading = text.size() - folder.size();
    for (; shown < leadingLevels && shown + 1 < depth - 2; ++shown) {
        const QString name = cut(QFile::decodeName(levelName(shown + 1)));
        if (leading + 1 + name.size() > leadingLength)
            break;
        text += QLatin1Char('/') + name;
        leading += 1 + name.size();
    }
    return text + QLatin1Char('/') + omitted(depth - 2 - shown) + QLatin1Char('/') + cut(QFile::decodeName(levelName(depth - 1))) + QLatin1Char('/')
        + cut(QFile::decodeName(levelName(depth)));
}

QString shortened(const QString &path)
{
    if (path.size() <= wholePathLength)
        return path;
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() < 4)
        return cut(path);
    // The leading levels are the host's own folders (a bundle, its automation folder); the trailing ones the item.
    // A path within a folder keeps as many leading levels as an item named below() does.
    const qsizetype mostLeading = path.startsWith(QLatin1Char('/')) ? parts.size() : 3;
    qsizetype leading = 1;
    qsizetype length = parts.first().size();
    while (leading < std::min(parts.size() - 2, mostLeading) && length + 1 + parts.at(leading).size() <= leadingLength) {
        length += 1 + parts.at(leading).size();
        ++leading;
    }
    QStringList shown;
    for (qsizetype index = 0; index < leading; ++index)
        shown.append(cut(parts.at(index)));
    const qsizetype left = parts.size() - leading - 2;
    if (left > 0)
        shown.append(omitted(left));
    shown.append(cut(parts.at(parts.size() - 2)));
    shown.append(cut(parts.last()));
    return shown.join(QLatin1Char('/'));
}

} // namespace ItemPathText
