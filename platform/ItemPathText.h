// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

/**
 * How a message names an item that may lie thousands of levels deep below a
 * folder, with names of 255 bytes: the folder, the first levels below it (up
 * to three, in a short stretch), the number of levels left out, and the last
 * two levels, each name cut to a readable length. The text stays under a few hundred characters (plus the
 * folder's own path) whatever the depth; a short path is shown whole. Every
 * walk names its items this way.
 *
 *     ItemPathText::below("/srv/VM.bundle/Automation", 10000, levelName)
 *         // "/srv/VM.bundle/Automation/a/a/a/…(9,995 levels)…/a/b"
 */
namespace ItemPathText {

/// The longest piece of a single name a message shows; a longer name keeps its start and end.
inline constexpr qsizetype longestName = 48;

/// The item `depth` levels below `folder`, whose level i (1 to depth) is named by `levelName(i)`.
QString below(const QString &folder, int depth, const std::function<QByteArray(int level)> &levelName);

/// A path of any length named in the same way (split at its slashes).
QString shortened(const QString &path);

} // namespace ItemPathText
