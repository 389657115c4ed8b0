// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QVariant>

/**
 * Writes the application's settings (QSettings with its default scope) on a
 * thread of its own, in the order asked: the settings file's write and sync,
 * and its lock file's link and removal, never hold the GUI thread. value()
 * answers a value asked for at once, before it is on the disk. flush() waits
 * until every value asked for so far is written; the application calls it
 * as it ends, once its windows are gone.
 */
namespace SettingsWriter {

void setValue(const QString &key, const QVariant &value);

/// The value under `key`: one still waiting to be written, else what the settings hold.
QVariant value(const QString &key);

void flush();

} // namespace SettingsWriter
