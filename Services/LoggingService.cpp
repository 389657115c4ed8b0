// SPDX-License-Identifier: MIT
#include "LoggingService.h"

#include "AppDirectories.h"
#include "ConsoleEcho.h"
#include "GuiThreadDiskCheck.h"
#include "LogFileAppender.h"
#include "LogLineWriter.h"
#include "LogRecord.h"
#include "VMBundle.h"

#include <QDateTime>
#include <QFile>

namespace {

/// A path the record can carry (at most 65,535 bytes; no such path can be opened anyway), else none.
QByteArray carriedPath(QByteArray bytes)
{
    return bytes.size() <= 0xffff ? bytes : QByteArray();
}

/// The line cut to what one record carries, still ending with its line feed and whole UTF-8 characters.
QByteArray cutToFit(QByteArray line, qsizetype room)
{
    if (line.size() <= room)
        return line;
    const QByteArray ending = QByteArrayLiteral("\xe2\x80\xa6\n"); // "…"
    qsizetype cut = room - ending.size();
    while (cut > 0 && (quint8(line[cut]) & 0xc0) == 0x80)
        --cut;
    line.truncate(cut);
    return line + ending;
}

} // namespace

void LoggingService::log(const QString &message, const QString &category, const QString &bundleURL) const noexcept
{
    logAbout(message, category, bundleURL, QUuid());
}

void LoggingService::log(const QString &message, const QString &category, const VMBundle &bundle) const noexcept
{
    logAbout(message, category, bundle.bundleURL, bundle.id());
}

void LoggingService::logAbout(const QString &message, const QString &category, const QString &bundleURL, const QUuid &vm) noexcept
{
    try {
        LogRecord record;
        // The application log's place is read here: the write may run once the caller's environment has changed.
        record.applicationLog = carriedPath(QFile::encodeName(AppDirectories::logsDirectoryPath() + QStringLiteral("/app.log")));
        // A bundle whose path cannot be carried cannot be opened either: its line goes to the application log.
        if (!bundleURL.isEmpty())
            record.bundle = carriedPath(LogFileAppender::bundleOf(QFile::encodeName(bundleURL), vm));
        record.text = cutToFit(formatLine(message, category).toUtf8(),
                               LogRecord::maximumSize - LogRecord::headerSize - record.bundle.size() - record.applicationLog.size());
        // Never waits for the terminal or the pipe behind standard output: a line it cannot take is counted.
        ConsoleEcho::standardOutput().print(record.text);
        LogLineWriter::shared().append(std::move(record), !GuiThreadDiskCheck::isFinding());
    } catch (...) {
        // Logging must never take its caller down, not even on allocation failure.
    }
}

bool LoggingService::flush()
{
    // Standard output and error take their lines while the log's wait runs, so the two together hold a quit no
    // longer than the longer of their limits.
    const ConsoleEcho::Clock::time_point until = ConsoleEcho::Clock::now() + ConsoleEcho::waitLimit;
    const bool written = LogLineWriter::shared().flush();
    return ConsoleEcho::finishUnlessStuck(until) && written;
}

bool LoggingService::flush(std::chrono::milliseconds limit)
{
    const ConsoleEcho::Clock::time_point until = ConsoleEcho::Clock::now() + limit;
    const bool written = LogLineWriter::shared().flush(limit);
    return ConsoleEcho::finish(until) && written;
}

std::chrono::milliseconds LoggingService::waitLimit() { return LogLineWriter::waitLimit(); }

void LoggingService::setWaitLimit(std::chrono::milliseconds limit) { LogLineWriter::setWaitLimit(limit); }

QString LoggingService::formatLine(const QString &message, const QString &category)
{
    QString escaped;
    escaped.reserve(message.size());
    for (const QChar character : message) {
        if (character == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (character == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else if (character == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (character.category() == QChar::Other_Control || character == QChar::LineSeparator || character == QChar::ParagraphSeparator)
            escaped += QStringLiteral("\\u%1").arg(character.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += character;
    }
    const QString timestamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    return QLatin1Char('[') + timestamp + QStringLiteral("] [") + category + QStringLiteral("] ") + escaped + QLatin1Char('\n');
}
