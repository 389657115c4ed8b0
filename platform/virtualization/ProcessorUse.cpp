// SPDX-License-Identifier: MIT
#include "ProcessorUse.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>

#include <utility>

ProcessorUse::ProcessorUse(qint64 processId, Reader reader)
    : m_processId(processId)
    , m_reader(std::move(reader))
    , m_last(m_reader(processId))
{
}

bool ProcessorUse::advanced()
{
    const std::optional<Sample> sample = m_reader(m_processId);
    if (!sample)
        return false;
    // A thread that ends takes its run delay with it: any change of the sum is work.
    const bool advanced = !m_last || sample->ticks > m_last->ticks || sample->runDelay != m_last->runDelay;
    m_last = sample;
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

std::optional<qint64> ProcessorUse::runDelayOf(qint64 processId)
{
    if (processId <= 0)
        return std::nullopt;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(processId);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return std::nullopt;
    qint64 sum = 0;
    bool anyRead = false;
    for (const QString &thread : threads) {
        QFile schedstat(tasks + QLatin1Char('/') + thread + QStringLiteral("/schedstat"));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue;
        // Time on a processor, time waiting on a run queue, and time slices run, all of this thread.
        const QList<QByteArray> fields = schedstat.readAll().simplified().split(' ');
        bool read = false;
        const qint64 waited = fields.size() >= 2 ? fields.at(1).toLongLong(&read) : 0;
        if (read) {
            sum += waited;
            anyRead = true;
        }
    }
    return anyRead ? std::optional(sum) : std::nullopt;
}

std::optional<std::chrono::milliseconds> ProcessorUse::waitedFor(qint64 processId)
{
    const std::optional<qint64> delay = runDelayOf(processId);
    if (!delay)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(*delay));
}

std::optional<ProcessorUse::Sample> ProcessorUse::sampleOf(qint64 processId)
{
    const std::optional<qint64> ticks = ticksOf(processId);
    if (!ticks)
        return std::nullopt;
    return Sample{*ticks, runDelayOf(processId).value_or(0)};
}
