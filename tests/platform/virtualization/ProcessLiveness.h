// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QString>

/// Whether the process `pid` is there and has not ended; one that has ended and waits to be reaped has ended.
inline bool processLives(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ...": the name may hold anything, so the state is read after its last parenthesis.
    const QByteArray line = stat.readAll();
    const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
    return state != "Z" && state != "X";
}
