// SPDX-License-Identifier: MIT
#include "LogRecord.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The 70,000-byte line spans many pieces of 4096 bytes, and the marker has no paths and no text.
std::vector<LogRecord> sampleRecords()
{
    LogRecord toBundle{LogRecord::acknowledge, 1, "/home/u/VMs/Dev.vm", "/home/u/Logs/app.log", "[t] [Runtime] started\n"};
    // A sequence whose eight bytes all differ would show any mix-up in the order of its bytes.
    LogRecord toApplication{0, 0x0102030405060708, {}, "/home/u/Logs/app.log", QByteArray(70'000, 'a') + '\n'};
    LogRecord marker{LogRecord::acknowledge, 2, {}, {}, {}};
    // A line may hold the magic number's bytes: the decoder must not take them for a record's start.
    LogRecord lookalike{0, 3, "/b.vm", "/a.log", "LZLR LZLR\n"};
    return {toBundle, toApplication, marker, lookalike};
}

QByteArray streamOf(const std::vector<LogRecord> &records)
{
    QByteArray stream;
    for (const LogRecord &record : records)
        stream += record.encoded();
    return stream;
}

std::vector<LogRecord> decode(const QByteArray &stream, qsizetype pieceSize, LogRecord::Decoder &decoder)
{
    std::vector<LogRecord> decoded;
    // The last piece may be shorter than pieceSize.
    for (qsizetype at = 0; at < stream.size(); at += pieceSize) {
        decoder.feed(stream.constData() + at, qMin(pieceSize, stream.size() - at));
        // One piece may complete several records or none, so next() is drained after each feed.
        while (std::optional<LogRecord> record = decoder.next())
            decoded.push_back(std::move(*record));
    }
    return decoded;
}

} // namespace

TEST(LogRecordTest, RecordsComeBackWholeHoweverTheStreamIsCut)
{
    const std::vector<LogRecord> records = sampleRecords();
    const QByteArray stream = streamOf(records);
    // The piece sizes run from one byte, through sizes that cut records and lines anywhere, to the
    // whole stream at once.
    for (const qsizetype pieceSize : {qsizetype(1), qsizetype(7), qsizetype(4096), stream.size()}) {
        SCOPED_TRACE(pieceSize);
        LogRecord::Decoder decoder;
        EXPECT_EQ(decode(stream, pieceSize, decoder), records);
        // A stream that lost nothing skips no bytes, even where a line holds the magic number.
        EXPECT_EQ(decoder.skippedBytes(), 0);
    }
}

TEST(LogRecordTest, AStreamThatLostBytesGoesOnFromTheNextWholeRecord)
{
    const std::vector<LogRecord> records = sampleRecords();
    const QByteArray first = records[0].encoded();
    const std::vector<LogRecord> rest(records.begin() + 1, records.end());
    struct Case {
        const char *name;
        QByteArray damaged;
    };
    // The first case starts the decoder 5 bytes into a record, and the second overwrites bytes 4
    // to 7 of the first record and keeps the rest of it.
    const Case cases[] = {
        {"the start of a record lost", first.mid(5)},
        {"a length past any record", first.left(4) + QByteArray("\xff\xff\xff\x7f", 4) + first.mid(8)},
    };
    for (const Case &damage : cases) {
        SCOPED_TRACE(damage.name);
        LogRecord::Decoder decoder;
        // Only the undamaged records come back, and the damaged one is counted as skipped bytes.
        EXPECT_EQ(decode(damage.damaged + streamOf(rest), 5, decoder), rest);
        EXPECT_GT(decoder.skippedBytes(), 0);
    }
}
