// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QVariant>

/**
 * Writes the application's settings (QSettings with its default scope) on a
 * thread of its own, in the order asked: the settings file's write and sync,
 * and its lock file's link and removal, never hold the GUI thread. load()
 * reads them into memory once, before the window shows; value() then answers
 * from memory, a value asked for at once included, and never reads the disk.
 * flush() waits until every value asked for so far is written; the
 * application calls it as it ends, once its windows are gone.
 */
namespace SettingsWriter {

/// Reads every setting into memory; called again by whoever moves the settings elsewhere (a test).
void load();

void setValue(const QString &key, const QVariant &value);

/// The value under `key`: the last one asked for, else what the settings held when they were loaded. Before any
/// load() it reads the settings file, a read GuiThreadDiskCheck sees.
QVariant value(const QString &key);

void flush();

} // namespace SettingsWriter
