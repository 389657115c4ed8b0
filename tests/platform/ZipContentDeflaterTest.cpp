// SPDX-License-Identifier: MIT
#include "ZipContentDeflater.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

namespace {

/// Inflates a raw deflate stream that must end exactly where `deflated` ends.
QByteArray inflateWhole(const std::string &deflated)
{
    // Zero-initialising the stream leaves its allocator fields null, so zlib uses its own; a
    // window of -15 makes inflateInit2 read raw deflate with no zlib or gzip header.
    z_stream stream {};
    EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
    QByteArray out;
    // One 1 MiB buffer serves every round, and each round's output is copied out before the next
    // round overwrites it.
    std::string buffer(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.data()));
    stream.avail_in = uInt(deflated.size());
    int status = Z_OK;
    // inflate returns Z_OK while it makes progress. The loop stops on Z_STREAM_END after the final
    // block, or on an error such as Z_BUF_ERROR when the input runs out first, which the check
    // below then reports.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // Only the bytes written this round are kept: if avail_out fell from 1,048,576 to 48,576,
        // the round produced 1,000,000 bytes.
        out.append(buffer.data(), qsizetype(buffer.size() - stream.avail_out));
    }
    EXPECT_EQ(status, Z_STREAM_END) << stream.msg;
    // Leftover input means the deflater wrote bytes past its final block.
    EXPECT_EQ(stream.avail_in, 0U) << "bytes after the end of the stream";
    inflateEnd(&stream);
    return out;
}

// The same size and seed always give the same bytes, so a failing case repeats. Each byte is the
// top 8 bits of the 32-bit state, because the low bits of such a generator repeat with short
// periods.
QByteArray noise(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes) {
        seed = seed * 1103515245U + 12345U;
        byte = char(seed >> 24);
    }
    return bytes;
}

} // namespace

TEST(ZipContentDeflaterTest, ZerosAmidDataInflateToTheSameBytesWithTheirCRC)
{
    // Whole runs of zeros go in as bytes made once, after whatever came before; each stream must still inflate alone.
    const QByteArray text = QByteArray("the quick brown fox jumps over the lazy dog ").repeated(3000);
    // At 300,000 bytes this is far larger than deflate's 32 KiB window, so a run of zeros follows
    // data the window cannot hold whole.
    const QByteArray random = noise(300'000, 7);
    struct Part {
        QByteArray data; // empty: `zeros` zeros
        qint64 zeros = 0;
    };
    struct Case {
        const char *what;
        QList<Part> parts;
    };
    // The lengths sit around run sizes. 4095 stays below the shortest run named in its case. The
    // third case totals 3,145,728 + 524,288 + 4,096 + 777 = 3,674,889 zeros, which needs runs of
    // several sizes and a remainder.
    const Case cases[] = {
        {"only zeros, one run", {{{}, 1 << 20}}},
        {"zeros below the shortest run", {{{}, 4095}}},
        {"zeros of every run length and a tail", {{{}, (3 << 20) + (1 << 19) + (1 << 12) + 777}}},
        {"text, zeros, text", {{text, 0}, {{}, (1 << 20) + 4096}, {text, 0}}},
        {"noise then zeros then noise, twice", {{random, 0}, {{}, 5 << 20}, {random.left(1000), 0}, {{}, 12'288}, {random, 0}, {{}, 3}}},
        {"zeros back to back", {{{}, 8192}, {{}, 1 << 20}, {{}, 1}}},
        {"noise ending mid-window before a run", {{random.left(40'000), 0}, {{}, 1 << 20}}},
    };
    std::string deflated;
    // One deflater serves every case, so begin() must start a fresh stream each time; the sink
    // appends to `deflated` by reference.
    ZipContentDeflater deflater([&](const char *data, size_t size) { deflated.append(data, size); });
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        // Cleared before begin(); otherwise the sink would add this case's stream after the
        // previous one's.
        deflated.clear();
        QByteArray expected;
        deflater.begin();
        for (const Part &part : row.parts) {
            if (part.data.isEmpty()) {
                deflater.addZeros(part.zeros);
                expected.append(QByteArray(part.zeros, '\0'));
            } else {
                deflater.add(part.data.constData(), size_t(part.data.size()));
                expected.append(part.data);
            }
        }
        deflater.finish();
        // size() counts uncompressed bytes, and compressedSize() must match every byte handed to
        // the sink. crc() must equal zlib's CRC-32 of the whole expected content, seeded with 0.
        EXPECT_EQ(deflater.size(), expected.size());
        EXPECT_EQ(deflater.compressedSize(), qint64(deflated.size()));
        EXPECT_EQ(deflater.crc(), quint32(crc32_z(0, reinterpret_cast<const Bytef *>(expected.constData()), size_t(expected.size()))));
        const QByteArray inflated = inflateWhole(deflated);
        EXPECT_EQ(inflated.size(), expected.size());
        // Using EXPECT_TRUE on == keeps a failure from printing arrays several megabytes long.
        EXPECT_TRUE(inflated == expected);
    }
}

TEST(ZipContentDeflaterTest, AHoleCostsItsCompressedSizeNotItsLength)
{
    // 64 GiB of zeros: deflated byte by byte this would take minutes; as repeated runs it is about 64 MiB of output.
    qint64 emitted = 0;
    // Only the byte count is kept: the output is never stored or inflated.
    ZipContentDeflater deflater([&](const char *, size_t size) { emitted += qint64(size); });
    deflater.begin();
    deflater.add("start", 5);
    deflater.addZeros(qint64(64) << 30);
    deflater.finish();
    // 64 << 30 is 68,719,476,736 zeros, plus the 5 bytes of "start".
    EXPECT_EQ(deflater.size(), (qint64(64) << 30) + 5);
    // 80 << 20 is 83,886,080 bytes, a bound on the deflated size rather than an exact figure.
    EXPECT_LT(emitted, qint64(80) << 20);
}
