// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

/**
 * How a message names an item whose path may be of any depth and name
 * length (what a guest writes is): in a few hundred characters at most.
 * A path of up to four levels is given whole; a deeper one by its first and
 * last levels with the count of folders between. A level longer than 48
 * characters keeps its start and is cut with "…", never inside a character.
 *
 * @code
 * ItemPathText::shortened(QStringLiteral("Automation/a/b/c/d/e/report.txt")); // "Automation/…5 folders…/report.txt"
 * @endcode
 */
namespace ItemPathText {

/// `relativePath` is "/"-joined; empty levels are passed over.
QString shortened(const QString &relativePath);

} // namespace ItemPathText
