// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <zlib.h>

#include <functional>
#include <vector>

/**
 * Compresses the content of zip entries, one after another, into raw
 * deflate streams at level 6, counting each entry's CRC-32 and sizes.
 *
 * Zeros are not deflated byte by byte. Right after a full flush deflate
 * starts afresh: what it makes of a run of zeros then refers to nothing
 * before it and ends on a byte boundary, so the bytes for runs of 4 KiB,
 * 8 KiB, … 1 MiB of zeros are made once per process and put in the stream
 * as they are (a full flush first), and their CRC-32 is joined to the
 * entry's with crc32_combine. A hole of a terabyte costs its compressed
 * size (about 1 KiB per MiB), not a pass of deflate over every zero.
 *
 * The stream is reset from one entry to the next, never rebuilt, so an
 * entry allocates nothing. Compressed bytes go to `output` as they come; a
 * failure of zlib itself throws ZipArchiveWriter::CompressionError.
 *
 * @code
 * ZipContentDeflater deflater([&](const char *data, size_t size) { file.write(data, size); });
 * deflater.begin();
 * deflater.add(data, size);
 * deflater.addZeros(holeSize);
 * deflater.finish(); // then crc(), size(), compressedSize()
 * @endcode
 */
class ZipContentDeflater
{
public:
    using Output = std::function<void(const char *data, size_t size)>;

    explicit ZipContentDeflater(Output output);
    ~ZipContentDeflater();
    ZipContentDeflater(const ZipContentDeflater &) = delete;
    ZipContentDeflater &operator=(const ZipContentDeflater &) = delete;

    /// Starts the stream of a new entry.
    void begin();
    void add(const char *data, size_t size);
    void addZeros(qint64 count);
    /// Ends the entry's stream; its figures stay until the next begin().
    void finish();

    quint32 crc() const { return m_crc; }
    qint64 size() const { return m_size; }
    qint64 compressedSize() const { return m_compressedSize; }

private:
    void deflateInput(const char *data, size_t size, int flush);
    void fullFlush();
    void emit(const char *data, size_t size);

    Output m_output;
    z_stream m_stream {};
    std::vector<char> m_buffer;
    /// True while the stream stands right after a full flush (or at its start): precompressed zeros may follow.
    bool m_flushed = true;
    quint32 m_crc = 0;
    qint64 m_size = 0;
    qint64 m_compressedSize = 0;
};
