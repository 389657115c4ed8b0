// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

/**
 * What the log's writer process tells the application: which lines it has
 * just written (by their LogRecord::sequence: through `written`, from
 * `first` on, 0 when it wrote no line, only a record without text), or the
 * line that reports a failed write, which the application prints as its
 * own (a failure of the application log itself is a kind of its own). On the wire: the length of the rest (little-endian), the kind, then
 * the two 64-bit numbers or the line.
 */
struct LogWriterReply {
    enum class Kind : std::uint8_t { written = 1, failure = 2, applicationLogFailure = 3 };

    Kind kind = Kind::written;
    std::uint64_t written = 0;
    std::uint64_t first = 0;
    QByteArray failure;

    static LogWriterReply writtenLines(std::uint64_t first, std::uint64_t through) { return {Kind::written, through, first, {}}; }
    static LogWriterReply failureLine(QByteArray line, bool ofApplicationLog = false)
    {
        return {ofApplicationLog ? Kind::applicationLogFailure : Kind::failure, 0, 0, std::move(line)};
    }
    bool isFailure() const { return kind != Kind::written; }

    QByteArray encoded() const;

    /// Gives back whole replies from the bytes as they come; a reply longer than 64 KiB ends the stream as broken.
    class Decoder
    {
    public:
        void feed(const char *bytes, qsizetype size);
        std::optional<LogWriterReply> next();
        bool isBroken() const { return m_broken; }

    private:
        QByteArray m_buffer;
        bool m_broken = false;
    };
};
