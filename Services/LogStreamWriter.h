// SPDX-License-Identifier: MIT
#pragma once

#include "LogRecord.h"

#include <cstdint>
#include <functional>

/**
 * Writes the records of the log's stream into their files as the bytes
 * arrive, in order: consecutive lines for one file go in one append, and
 * nothing is kept back once the bytes given are written. Once it has
 * written what a piece of the stream completed, and at once for a record
 * that asks for it, it tells which lines it wrote (LogRecord::sequence); a
 * write that fails is reported with its line and its lines count as
 * written. Used by the writer process, and by the application when it has
 * none.
 */
class LogStreamWriter
{
public:
    struct Events {
        /// Lines `first` (0 when it wrote only records without text) through `through` are written.
        std::function<void(std::uint64_t first, std::uint64_t through)> written;
        /// `ofApplicationLog` when the application log itself could not be written, not a bundle's.
        std::function<void(const QByteArray &failureLine, bool ofApplicationLog)> failed;
    };

    explicit LogStreamWriter(Events events);

    /// Writes every record that `bytes` complete.
    void write(const char *bytes, qsizetype size);

    /// Whether the bytes given so far end between two records.
    bool isBetweenRecords() const { return !m_decoder.holdsPartRecord(); }

private:
    void writeBatch();
    void tellWritten();

    Events m_events;
    LogRecord::Decoder m_decoder;
    LogRecord m_batch;
    std::uint64_t m_batched = 0;
    /// The lines written since the last report, by sequence.
    std::uint64_t m_firstUntold = 0;
    std::uint64_t m_throughUntold = 0;
    std::uint64_t m_throughBatched = 0;
    std::uint64_t m_firstBatched = 0;
};
