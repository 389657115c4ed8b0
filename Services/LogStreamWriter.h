// SPDX-License-Identifier: MIT
#pragma once

#include "LogRecord.h"

#include <cstdint>
#include <functional>

/**
 * Writes the records of the log's stream into their files as the bytes
 * arrive, in order: consecutive lines for one file go in one append, and
 * nothing is kept back once the bytes given are written. A record that asks
 * for it is acknowledged with the count of records written so far; a write
 * that fails is reported with its line and the records count as written.
 * Used by the writer process, and by the application when it has none.
 */
class LogStreamWriter
{
public:
    struct Events {
        std::function<void(std::uint64_t written)> acknowledged;
        std::function<void(const QByteArray &failureLine)> failed;
    };

    explicit LogStreamWriter(Events events);

    /// Writes every record that `bytes` complete.
    void write(const char *bytes, qsizetype size);

    std::uint64_t written() const { return m_written; }

private:
    void writeBatch();

    Events m_events;
    LogRecord::Decoder m_decoder;
    LogRecord m_batch;
    std::uint64_t m_batched = 0;
    std::uint64_t m_written = 0;
};
