// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

/**
 * The hidden name ".<name><suffix>" of an item made beside `name` for a
 * while (an unfinished copy, a download, an item set aside), kept within
 * the 255 bytes a file name may take whatever `name` is: where the whole
 * name leaves no room, it is cut, by bytes and never inside a UTF-8
 * character, just enough for the suffix to fit. The suffix is kept whole,
 * so the name is still recognised by it.
 *
 *     HiddenSiblingName::of(name, ".download")  // ".<name>.download"
 */
namespace HiddenSiblingName {

/// The name from the bytes of `name`, which need not be UTF-8; `suffix` must be shorter than 254 bytes.
QByteArray of(const QByteArray &name, const QByteArray &suffix);
/// The same for a name and a suffix held as text.
QString of(const QString &name, const QString &suffix);

} // namespace HiddenSiblingName
