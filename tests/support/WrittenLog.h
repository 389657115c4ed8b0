// SPDX-License-Identifier: MIT
#pragma once

#include "LoggingService.h"

#include <QFile>
#include <QString>

#include <chrono>

/// Reads a log file as it stands once every line logged so far is written. Lines logged on the GUI thread while it
/// dispatches events wait in the log's writer thread; a test that reads the file right after an action waits for them.
namespace WrittenLog {

/**
 * Waits until every line logged so far is in its file; false when they never came. A test that cuts, unmounts or
 * removes a folder first lets the log's lines about it land: the log's writer would hold a file open below it, or
 * make it again. The limit, far beyond the log's own, only ends a test whose lines never land.
 */
inline bool waitForAll() { return LoggingService::flush(std::chrono::minutes(1)); }

inline QString read(const QString &path)
{
    waitForAll();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace WrittenLog
