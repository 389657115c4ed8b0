// SPDX-License-Identifier: MIT
#include "LogWriterReply.h"

namespace {

// The limit covers everything after the four length bytes, the kind byte included, so encoded()
// cuts a failure line to one byte less than it.
constexpr qsizetype maximumReply = 64 * 1024;

// Reads `bytes` bytes as a little-endian number: {0x11, 0, 0, 0} gives 17.
std::uint64_t take(const char *from, int bytes)
{
    std::uint64_t value = 0;
    for (int index = 0; index < bytes; ++index)
        value |= std::uint64_t(std::uint8_t(from[index])) << (8 * index);
    return value;
}

void put(QByteArray &into, std::uint64_t value, int bytes)
{
    for (int index = 0; index < bytes; ++index)
        into.append(char((value >> (8 * index)) & 0xff));
}

} // namespace

QByteArray LogWriterReply::encoded() const
{
    const QByteArray line = failure.left(maximumReply - 1);
    QByteArray bytes;
    // The length counts the kind byte and what follows: 1 + 8 + 8 = 17 for written lines, 11 for a
    // 10-byte failure line.
    put(bytes, kind == Kind::written ? 17 : std::uint64_t(1 + line.size()), 4);
    put(bytes, std::uint8_t(kind), 1);
    if (kind == Kind::written) {
        put(bytes, written, 8);
        put(bytes, first, 8);
    } else
        bytes += line;
    return bytes;
}

void LogWriterReply::Decoder::feed(const char *bytes, qsizetype size) { m_buffer.append(bytes, size); }

std::optional<LogWriterReply> LogWriterReply::Decoder::next()
{
    // Fewer than 5 bytes hold no whole length and kind yet; once broken, no further reply comes
    // out.
    if (m_broken || m_buffer.size() < 5)
        return std::nullopt;
    const std::uint64_t length = take(m_buffer.constData(), 4);
    const auto kind = Kind(std::uint8_t(m_buffer[4]));
    // The header is judged before the body arrives, so a bad length breaks the stream at once
    // instead of waiting for bytes that may never come.
    if (length < 1 || length > std::uint64_t(maximumReply) || (kind != Kind::written && kind != Kind::failure && kind != Kind::applicationLogFailure)
        || (kind == Kind::written && length != 17)) {
        m_broken = true;
        return std::nullopt;
    }
    // A whole reply is the 4 length bytes plus `length`: 21 bytes for written lines.
    if (std::uint64_t(m_buffer.size()) < 4 + length)
        return std::nullopt;
    LogWriterReply reply;
    reply.kind = kind;
    if (kind == Kind::written) {
        reply.written = take(m_buffer.constData() + 5, 8);
        reply.first = take(m_buffer.constData() + 13, 8);
    } else
        reply.failure = m_buffer.mid(5, qsizetype(length - 1));
    m_buffer.remove(0, qsizetype(4 + length));
    return reply;
}
