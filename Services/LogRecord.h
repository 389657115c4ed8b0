// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>

/**
 * One record of the stream that carries the log's lines from the
 * application to its writer process: which file the text goes to and the
 * text itself, whole lines. `bundle` is the bundle folder for a VM's log
 * (its Logs/duvuzodovevav.log), and after a NUL the VM it must hold
 * (LogFileAppender::bundleOf()), empty for the application log;
 * `applicationLog` is the path of app.log, where a line about a bundle that
 * has gone is written instead. A record that asks to be acknowledged is
 * answered once it and every record before it are written; a record without
 * text asks for that alone (a flush). Each line carries its number in the
 * order handed in (`sequence`, from 1); a record without text carries the
 * number of the last line before it, and a record numbered 0 is outside the
 * count (a crash's last word). The writer tells which numbers it wrote, so a
 * gap shows lines that never reached a file.
 *
 * On the wire: a magic number, the length of the rest, the flags, the
 * sequence number, the two paths' lengths, the paths and the text. The magic lets a reader find the
 * next record again should the stream lose bytes (a writer that died in the
 * middle of one). Numbers are little-endian.
 */
struct LogRecord {
    enum Flag : std::uint8_t { acknowledge = 1 };

    std::uint8_t flags = 0;
    std::uint64_t sequence = 0;
    QByteArray bundle;
    QByteArray applicationLog;
    QByteArray text;

    /// The largest encoded record; LoggingService cuts a longer line.
    static constexpr qsizetype maximumSize = 1024 * 1024;
    static constexpr qsizetype headerSize = 21;

    bool operator==(const LogRecord &) const = default;

    /// Whether both records go to the same file.
    bool sameTarget(const LogRecord &other) const { return bundle == other.bundle && applicationLog == other.applicationLog; }

    QByteArray encoded() const;

    /// The header of a record whose fields have these sizes, as encoded() begins it. Async-signal-safe.
    static void writeHeader(char (&into)[headerSize], std::uint8_t flags, std::uint64_t sequence, std::size_t bundleSize,
                            std::size_t applicationLogSize, std::size_t textSize);
    /// Numbers an encoded record.
    static void setSequence(QByteArray &encoded, std::uint64_t sequence);

    /**
     * Takes the stream's bytes as they come and gives back whole records.
     * Bytes that are no record (a lost start) are skipped up to the next
     * magic number. It keeps at most one record's worth of bytes beyond what
     * it was fed last.
     */
    class Decoder
    {
    public:
        void feed(const char *bytes, qsizetype size);
        /// The next whole record, if one has arrived.
        std::optional<LogRecord> next();
        /// How many bytes were skipped as no record.
        qint64 skippedBytes() const { return m_skipped; }
        /// Whether it holds bytes of a record that has not arrived whole.
        bool holdsPartRecord() const { return m_buffer.size() > m_start; }

    private:
        void skipTo(qsizetype position);

        QByteArray m_buffer;
        qsizetype m_start = 0;
        qint64 m_skipped = 0;
    };
};
