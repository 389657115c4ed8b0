// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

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

/// A process that has not ended, as /proc tells it.
struct LiveProcess {
    qint64 id = 0;
    qint64 parent = 0;
    qint64 group = 0;
    QByteArray name;
};

/// The processes of this host that have not ended; one that has ended and waits to be reaped has ended.
inline QList<LiveProcess> liveProcesses()
{
    QList<LiveProcess> processes;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (entry.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp ...": the name may hold anything, so the fields are counted from its last parenthesis.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (open < 0 || close < open || fields.size() < 3 || fields[0] == "Z" || fields[0] == "X")
            continue;
        processes << LiveProcess{entry.toLongLong(), fields[1].toLongLong(), fields[2].toLongLong(), line.mid(open + 1, close - open - 1)};
    }
    return processes;
}

/// The live processes `matches` picks, by their ids.
template <typename Predicate>
QList<qint64> liveProcessesWhere(Predicate matches)
{
    QList<qint64> ids;
    for (const LiveProcess &process : liveProcesses()) {
        if (matches(process))
            ids << process.id;
    }
    return ids;
}

/// The processes this one started that have not ended: QEMU and the servers of a machine.
inline QList<qint64> childrenOfThisProcess()
{
    return liveProcessesWhere([parent = qint64(::getpid())](const LiveProcess &process) { return process.parent == parent; });
}
