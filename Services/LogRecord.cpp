// SPDX-License-Identifier: MIT
#include "LogRecord.h"

namespace {

constexpr std::uint32_t magicNumber = 0x52'4c'5a'4c; // "LZLR" read little-endian

// Builds the value from `bytes` bytes, least significant first, which is the order writeHeader()
// puts them in: bytes 0x34 0x12 give 0x1234.
std::uint64_t take(const char *from, int bytes)
{
    std::uint64_t value = 0;
    for (int index = 0; index < bytes; ++index)
        value |= std::uint64_t(std::uint8_t(from[index])) << (8 * index);
    return value;
}

// The magic number as the four bytes a record begins with, so Decoder::next() can search the
// stream for it.
QByteArray magicBytes()
{
    QByteArray bytes;
    for (int index = 0; index < 4; ++index)
        bytes.append(char((magicNumber >> (8 * index)) & 0xff));
    return bytes;
}

} // namespace

// Lays out the 21 header bytes: the magic at 0, the length at 4, the flags at 8, the sequence at
// 9, and the bundle's and application log's sizes at 17 and 19. The text's size is not stored; it
// follows from the length.
void LogRecord::writeHeader(char (&into)[headerSize], std::uint8_t flags, std::uint64_t sequence, std::size_t bundleSize,
                            std::size_t applicationLogSize, std::size_t textSize)
{
    const auto put = [&into](int at, std::uint64_t value, int bytes) {
        for (int index = 0; index < bytes; ++index)
            into[at + index] = char((value >> (8 * index)) & 0xff);
    };
    put(0, magicNumber, 4);
    // The length counts every byte after itself: 13 more header bytes plus the three fields. A
    // record with paths of 10 and 20 bytes and 30 bytes of text stores 73 and spans 81 bytes.
    put(4, std::uint64_t(headerSize - 8) + bundleSize + applicationLogSize + textSize, 4);
    put(8, flags, 1);
    put(9, sequence, 8);
    put(17, bundleSize, 2);
    put(19, applicationLogSize, 2);
}

void LogRecord::setSequence(QByteArray &encoded, std::uint64_t sequence)
{
    // Overwrites bytes 9 to 16, where writeHeader() put the sequence, so `encoded` must hold a
    // whole header.
    for (int index = 0; index < 8; ++index)
        encoded[9 + index] = char((sequence >> (8 * index)) & 0xff);
}

QByteArray LogRecord::encoded() const
{
    char header[headerSize];
    writeHeader(header, flags, sequence, std::size_t(bundle.size()), std::size_t(applicationLog.size()), std::size_t(text.size()));
    QByteArray bytes;
    bytes.reserve(headerSize + bundle.size() + applicationLog.size() + text.size());
    bytes.append(header, headerSize);
    bytes += bundle;
    bytes += applicationLog;
    bytes += text;
    return bytes;
}

void LogRecord::Decoder::feed(const char *bytes, qsizetype size)
{
    // What was taken is dropped before the buffer grows, so it holds one partial record at most.
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    m_buffer.append(bytes, size);
}

void LogRecord::Decoder::skipTo(qsizetype position)
{
    m_skipped += position - m_start;
    m_start = position;
}

std::optional<LogRecord> LogRecord::Decoder::next()
{
    static const QByteArray magic = magicBytes();
    for (;;) {
        const qsizetype available = m_buffer.size() - m_start;
        if (available < headerSize)
            return std::nullopt;
        const char *start = m_buffer.constData() + m_start;
        if (take(start, 4) != magicNumber) {
            // Bytes that do not start with the magic are skipped up to its next occurrence. When
            // there is none, the last three bytes are kept, because a magic split across two
            // feed() calls may begin there.
            const qsizetype found = m_buffer.indexOf(magic, m_start + 1);
            skipTo(found < 0 ? m_buffer.size() - 3 : found);
            continue;
        }
        const std::uint64_t length = take(start + 4, 4);
        const std::uint64_t bundleLength = take(start + 17, 2);
        const std::uint64_t applicationLogLength = take(start + 19, 2);
        // A length larger than the largest record, or too short to hold the header and both paths,
        // marks a false start: one byte is skipped and the search goes on.
        if (length + 8 > std::uint64_t(maximumSize) || length < std::uint64_t(headerSize - 8) + bundleLength + applicationLogLength) {
            skipTo(m_start + 1);
            continue;
        }
        if (std::uint64_t(available) < length + 8)
            return std::nullopt;
        LogRecord record;
        record.flags = std::uint8_t(start[8]);
        record.sequence = take(start + 9, 8);
        const char *field = start + headerSize;
        record.bundle = QByteArray(field, qsizetype(bundleLength));
        field += bundleLength;
        record.applicationLog = QByteArray(field, qsizetype(applicationLogLength));
        field += applicationLogLength;
        // The text is whatever the length leaves: in the example above, 73 + 8 - 21 - 10 - 20
        // gives 30 bytes.
        record.text = QByteArray(field, qsizetype(length + 8 - headerSize - bundleLength - applicationLogLength));
        m_start += qsizetype(length + 8);
        return record;
    }
}
