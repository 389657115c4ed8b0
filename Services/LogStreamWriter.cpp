// SPDX-License-Identifier: MIT
#include "LogStreamWriter.h"

#include "LogFileAppender.h"

#include <algorithm>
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
        if (record->sequence != 0) {
            // Only a record with text can start the range, so a flush's number (the last line
            // before it) moves only the range's end, and number 0 touches neither end.
            if (!record->text.isEmpty() && m_firstBatched == 0)
                m_firstBatched = record->sequence;
            m_throughBatched = std::max(m_throughBatched, record->sequence);
        }
        if (record->flags & LogRecord::acknowledge) {
            writeBatch();
            tellWritten();
        }
    }
    writeBatch();
    tellWritten();
}

void LogStreamWriter::writeBatch()
{
    if (m_batched == 0)
        return;
    if (!m_batch.text.isEmpty()) {
        try {
            LogFileAppender::append(m_batch.bundle, m_batch.applicationLog, m_batch.text);
        } catch (const std::exception &error) {
            // A batch without a bundle fails as the application log's. Its lines still count as
            // written below.
            if (m_events.failed)
                m_events.failed(LogFileAppender::failureLine(error.what()), m_batch.bundle.isEmpty());
        }
    }
    if (m_firstUntold == 0)
        m_firstUntold = m_firstBatched;
    m_throughUntold = std::max(m_throughUntold, m_throughBatched);
    m_firstBatched = 0;
    m_throughBatched = 0;
    m_batched = 0;
    m_batch.text.clear();
}

void LogStreamWriter::tellWritten()
{
    // Nothing is told when only records numbered 0 came.
    if (m_throughUntold == 0)
        return;
    if (m_events.written)
        m_events.written(m_firstUntold, m_throughUntold);
    m_firstUntold = 0;
    m_throughUntold = 0;
}
