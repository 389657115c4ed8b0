// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

/**
 * What is at a path, as a caller names it: the kind and length of the item
 * itself, or of the item at the end of the links on the way, for one the
 * user names, who may name a link to it. Every look is a read that
 * GuiThreadDiskCheck hears of ("examine"); none fails: an item that cannot
 * be examined is not there.
 */
namespace PathLookup {

/// True when a regular file is at `path`: a link, even to a file, is not one.
bool isFile(const QString &path);

/// The absolute path of the item at `path` with every link on the way resolved (realpath), or empty when nothing is there.
QString resolvedPath(const QString &path);

/// True when a regular file is at `path` or at the end of the links it is.
bool leadsToFile(const QString &path);

/// True when a folder is at `path` or at the end of the links it is.
bool leadsToFolder(const QString &path);

/// The length of the regular file at `path`, or 0 when nothing, a link or another kind of item is there.
quint64 regularFileSize(const QString &path);

/// regularFileSize() of the item at the end of the links `path` is.
quint64 linkedFileSize(const QString &path);

/// True when this user may run what `path` leads to: a regular file with execute permission for them (access X_OK).
bool isProgram(const QString &path);

/// True when this user may make items in the folder `path` leads to (access W_OK).
bool isWritableFolder(const QString &path);

} // namespace PathLookup
