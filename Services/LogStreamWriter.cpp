// SPDX-License-Identifier: MIT
#include "LogStreamWriter.h"

#include "LogFileAppender.h"

#include <exception>

LogStreamWriter::LogStreamWriter(Events events)
    : m_events(std::move(events))
{
}

void LogStreamWriter::write(const char *bytes, qsizetype size)
{
    m_decoder.feed(bytes, size);
    while (std::optional<LogRecord> record = m_decoder.next()) {
        if (m_batched > 0 && !m_batch.sameTarget(*record))
            writeBatch();
        if (m_batched == 0) {
            m_batch.bundle = std::move(record->bundle);
            m_batch.applicationLog = std::move(record->applicationLog);
        }
        m_batch.text += record->text;
        ++m_batched;
        if (record->flags & LogRecord::acknowledge) {
            writeBatch();
            if (m_events.acknowledged)
                m_events.acknowledged(m_written);
        }
    }
    writeBatch();
}

void LogStreamWriter::writeBatch()
{
    if (m_batched == 0)
        return;
    if (!m_batch.text.isEmpty()) {
        try {
            LogFileAppender::append(m_batch.bundle, m_batch.applicationLog, m_batch.text);
        } catch (const std::exception &error) {
            if (m_events.failed)
                m_events.failed(LogFileAppender::failureLine(error.what()));
        }
    }
    m_written += m_batched;
    m_batched = 0;
    m_batch.text.clear();
}
