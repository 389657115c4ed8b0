// SPDX-License-Identifier: MIT
#include "ProcessorWait.h"

#include <QByteArray>
#include <QFile>
#include <QList>

std::optional<std::chrono::milliseconds> ProcessorWait::of(qint64 processId)
{
    if (processId <= 0)
        return std::nullopt;
    QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(processId));
    if (!schedstat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Time on a processor, time waiting in a run queue (both in nanoseconds), time slices run.
    const QList<QByteArray> fields = schedstat.readAll().simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool read = false;
    const qint64 waited = fields.at(1).toLongLong(&read);
    if (!read)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(waited));
}
