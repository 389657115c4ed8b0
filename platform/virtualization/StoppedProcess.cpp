// SPDX-License-Identifier: MIT
#include "StoppedProcess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

namespace {

/// The fields of /proc/…/stat after the name, from the state on; the name may hold anything, so they are counted from its last parenthesis.
QList<QByteArray> statFields(const QString &path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    return line.mid(nameEnd + 2).split(' ');
}

bool isStoppedState(const QByteArray &state)
{
    return state == "T" || state == "t";
}

/// The numeric entries of `folder`: processes under /proc, threads under /proc/<pid>/task.
QStringList numericEntries(const QString &folder)
{
    QStringList numbers;
    for (const QString &entry : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (numeric)
            numbers << entry;
    }
    return numbers;
}

} // namespace

bool StoppedProcess::isStopped(qint64 processId)
{
    if (processId <= 0)
        return false;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(processId);
    for (const QString &thread : numericEntries(tasks)) {
        const QList<QByteArray> fields = statFields(tasks + QLatin1Char('/') + thread + QStringLiteral("/stat"));
        if (!fields.isEmpty() && isStoppedState(fields[0]))
            return true;
    }
    return false;
}

bool StoppedProcess::inGroup(qint64 group)
{
    if (group <= 0)
        return false;
    for (const QString &process : numericEntries(QStringLiteral("/proc"))) {
        // "state ppid pgrp ...".
        const QList<QByteArray> fields = statFields(QStringLiteral("/proc/") + process + QStringLiteral("/stat"));
        if (fields.size() >= 3 && fields[2].toLongLong() == group && isStopped(process.toLongLong()))
            return true;
    }
    return false;
}
