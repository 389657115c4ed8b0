// SPDX-License-Identifier: MIT
#include "ZipContentDeflater.h"

#include "ZipArchiveWriter.h"

#include <array>
#include <string>

namespace {

// Level 6 with window bits -15 makes a raw deflate stream with a 32 KiB window and no zlib header
// or Adler-32 trailer, as method 8 entries hold it; memory level 8 is zlib's default.
constexpr int level = 6;
constexpr int rawWindowBits = -15;
constexpr int memoryLevel = 8;
// Each deflate call writes into a buffer of this size; output beyond it takes further rounds of
// the loop in deflateInput.
constexpr size_t outputChunk = 256 * 1024;

/// Runs of zeros made once: 4 KiB << index, up to 1 MiB.
constexpr int smallestRunBits = 12;
// With 12 and 9 the runs go from 1 << 12 = 4 KiB to 1 << 20 = 1 MiB, doubling each time.
constexpr int runKinds = 9;

// Any status but Z_OK becomes a CompressionError that carries zlib's status.
void initialize(z_stream &stream)
{
    const int status = deflateInit2(&stream, level, Z_DEFLATED, rawWindowBits, memoryLevel, Z_DEFAULT_STRATEGY);
    if (status != Z_OK)
        throw ZipArchiveWriter::CompressionError("The compressor could not be started (zlib status " + std::to_string(status) + ").");
}

/// The deflated bytes of a run of zeros, made by a stream that starts afresh and ends with a full flush.
struct ZeroRun {
    qint64 length = 0;
    std::string deflated;
    quint32 crc = 0;
    /// crc32_combine's operator for `length` bytes.
    uLong combine = 0;
};

class ZeroRuns
{
public:
    ZeroRuns()
    {
        // A single buffer as long as the longest run, 1 << (12 + 8) = 1 MiB; each shorter run
        // deflates only its first bytes.
        const std::string zeros(size_t(1) << (smallestRunBits + runKinds - 1), '\0');
        for (int index = 0; index < runKinds; ++index) {
            ZeroRun &run = m_runs[size_t(index)];
            run.length = qint64(1) << (smallestRunBits + index);
            z_stream stream {};
            initialize(stream);
            // deflateBound is the worst case for the input, and 64 bytes more leave room past it;
            // the check below treats a buffer that filled up as failure.
            std::string out(size_t(deflateBound(&stream, uLong(run.length))) + 64, '\0');
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
            stream.avail_in = uInt(run.length);
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            // A full flush ends on a byte boundary and forgets the window, so these bytes can go
            // into any stream that stands right after its own full flush.
            const int status = deflate(&stream, Z_FULL_FLUSH);
            // The run counts only if deflate took every input byte and still had room left, so
            // nothing is left waiting inside the stream.
            const bool whole = status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0;
            out.resize(out.size() - stream.avail_out);
            deflateEnd(&stream);
            if (!whole)
                throw ZipArchiveWriter::CompressionError("The compressor could not compress zeros.");
            run.deflated = std::move(out);
            // The run's CRC and its operator from crc32_combine_gen64 let addZeros join the run to
            // an entry's CRC without reading the zeros.
            run.crc = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(zeros.data()), size_t(run.length)));
            run.combine = crc32_combine_gen64(run.length);
        }
    }

    /// The longest run of at most `count` zeros, or null below the shortest.
    const ZeroRun *longestWithin(qint64 count) const
    {
        // Searched from the longest run down: for a count of 3 MiB this returns the 1 MiB run, and
        // addZeros takes it three times.
        for (auto run = m_runs.crbegin(); run != m_runs.crend(); ++run)
            if (run->length <= count)
                return &*run;
        return nullptr;
    }

    static const ZeroRuns &shared()
    {
        // A function-local static is built on first use, once even across threads, and every
        // deflater of the process then shares it.
        static const ZeroRuns runs;
        return runs;
    }

private:
    std::array<ZeroRun, runKinds> m_runs;
};

} // namespace

ZipContentDeflater::ZipContentDeflater(Output output)
    : m_output(std::move(output))
    , m_buffer(outputChunk)
{
    // Building the shared runs here puts their cost, and any CompressionError, at construction
    // instead of in the first addZeros.
    ZeroRuns::shared();
    initialize(m_stream);
}

ZipContentDeflater::~ZipContentDeflater()
{
    deflateEnd(&m_stream);
}

void ZipContentDeflater::begin()
{
    // Reset keeps the stream's allocations; a reset stream has nothing before it, so it counts as
    // flushed.
    deflateReset(&m_stream);
    m_flushed = true;
    m_crc = 0;
    m_size = 0;
    m_compressedSize = 0;
}

void ZipContentDeflater::add(const char *data, size_t size)
{
    if (size == 0)
        return;
    // CRC and size follow the uncompressed bytes; compressedSize is counted in emit.
    m_crc = quint32(crc32_z(m_crc, reinterpret_cast<const Bytef *>(data), size));
    m_size += qint64(size);
    deflateInput(data, size, Z_NO_FLUSH);
    m_flushed = false;
}

void ZipContentDeflater::addZeros(qint64 count)
{
    static const std::array<char, size_t(1) << smallestRunBits> zeros {};
    const ZeroRuns &runs = ZeroRuns::shared();
    // For 5000 zeros: the 4 KiB run is emitted, and the remaining 904 are below the shortest run,
    // so they go through add.
    while (count > 0) {
        const ZeroRun *run = runs.longestWithin(count);
        if (!run) { // less than the shortest run: deflated as it is
            add(zeros.data(), size_t(count));
            return;
        }
        // Precompressed bytes may only follow a full flush; emitting a run leaves m_flushed as it
        // is, so runs in a row need a single flush.
        if (!m_flushed)
            fullFlush();
        emit(run->deflated.data(), run->deflated.size());
        // crc32_combine_op gives the CRC the entry would have if the run's zeros followed its
        // bytes so far.
        m_crc = quint32(crc32_combine_op(m_crc, run->crc, run->combine));
        m_size += run->length;
        count -= run->length;
    }
}

void ZipContentDeflater::finish()
{
    // With Z_FINISH, deflateInput returns only once deflate reports Z_STREAM_END.
    deflateInput(nullptr, 0, Z_FINISH);
}

void ZipContentDeflater::fullFlush()
{
    deflateInput(nullptr, 0, Z_FULL_FLUSH);
    m_flushed = true;
}

void ZipContentDeflater::deflateInput(const char *data, size_t size, int flush)
{
    m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    m_stream.avail_in = 0;
    for (;;) {
        // avail_in is 32 bits wide: a larger input goes in parts.
        if (m_stream.avail_in == 0 && size > 0) {
            m_stream.avail_in = uInt(std::min<size_t>(size, 1U << 30));
            size -= m_stream.avail_in;
        }
        // The caller's flush mode applies only once all input is loaded; for 3 GiB the parts are 1
        // GiB each, and only the last gets `flush`.
        const int step = size > 0 ? Z_NO_FLUSH : flush;
        m_stream.next_out = reinterpret_cast<Bytef *>(m_buffer.data());
        m_stream.avail_out = uInt(m_buffer.size());
        const int status = deflate(&m_stream, step);
        // Z_BUF_ERROR means deflate could make no progress, as when a flush has nothing pending;
        // here it is not a failure.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw ZipArchiveWriter::CompressionError("The compressor failed (zlib status " + std::to_string(status) + ").");
        emit(m_buffer.data(), m_buffer.size() - m_stream.avail_out);
        if (status == Z_STREAM_END)
            return;
        // Done once deflate left room in the output with all input taken: nothing of this step is pending.
        if (m_stream.avail_out != 0 && m_stream.avail_in == 0 && size == 0 && flush != Z_FINISH)
            return;
    }
}

void ZipContentDeflater::emit(const char *data, size_t size)
{
    if (size == 0)
        return;
    // Precompressed runs go through here too, so compressedSize counts every byte handed to
    // output.
    m_compressedSize += qint64(size);
    m_output(data, size);
}
