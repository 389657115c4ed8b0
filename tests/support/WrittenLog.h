// SPDX-License-Identifier: MIT
#pragma once

#include "LoggingService.h"

#include <QFile>
#include <QString>

/// Reads a log file as it stands once every line logged so far is written. Lines logged on the GUI thread while it
/// dispatches events wait in the log's writer thread; a test that reads the file right after an action waits for them.
namespace WrittenLog {

inline QString read(const QString &path)
{
    LoggingService::flush();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace WrittenLog
