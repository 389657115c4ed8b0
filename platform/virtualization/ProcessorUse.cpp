// SPDX-License-Identifier: MIT
#include "ProcessorUse.h"

#include <QByteArray>
#include <QFile>
#include <QList>

ProcessorUse::ProcessorUse(qint64 processId)
    : m_processId(processId)
    , m_lastTicks(ticksOf(processId))
{
}

bool ProcessorUse::advanced()
{
    const std::optional<qint64> ticks = ticksOf(m_processId);
    if (!ticks)
        return false;
    const bool advanced = !m_lastTicks || *ticks > *m_lastTicks;
    m_lastTicks = ticks;
    return advanced;
}

bool ProcessorUse::isRunnable(qint64 processId)
{
    if (processId <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && line.mid(nameEnd + 1).trimmed().startsWith('R');
}

std::optional<qint64> ProcessorUse::ticksOf(qint64 processId)
{
    if (processId <= 0)
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command's name, in parentheses, may itself hold spaces and parentheses: the fields follow the last one.
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(nameEnd + 1).simplified().split(' ');
    // From the state (the third field) on: utime is the 14th field, stime the 15th.
    constexpr qsizetype userTime = 14 - 3;
    constexpr qsizetype systemTime = 15 - 3;
    if (fields.size() <= systemTime)
        return std::nullopt;
    bool userRead = false;
    bool systemRead = false;
    const qint64 user = fields.at(userTime).toLongLong(&userRead);
    const qint64 system = fields.at(systemTime).toLongLong(&systemRead);
    if (!userRead || !systemRead)
        return std::nullopt;
    return user + system;
}
