// SPDX-License-Identifier: MIT
#include "LogDroppedCounts.h"

#include "LoggingService.h"

#include <QDateTime>

#include <gtest/gtest.h>

// The crash handler writes the count without Qt: its line must read as the log's own lines do.
TEST(LogDroppedCountsTest, TheLineReadsAsALineOfTheLogsOwn)
{
    // The cases cover the singular against the plural (1 against 2) and the grouping of thousands
    // with commas: 999 stays bare, while 6000 reads "6,000" and 1234567 reads "1,234,567".
    const struct {
        std::uint64_t count;
        const char *text;
    } cases[] = {
        {1, "[Logging] 1 line was not written: the disk of the log did not keep up\n"},
        {2, "[Logging] 2 lines were not written: the disk of the log did not keep up\n"},
        {999, "[Logging] 999 lines were not written: the disk of the log did not keep up\n"},
        {6000, "[Logging] 6,000 lines were not written: the disk of the log did not keep up\n"},
        {1234567, "[Logging] 1,234,567 lines were not written: the disk of the log did not keep up\n"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.count);
        // Each bound is widened by 1 ms so that a stamp cut to whole milliseconds still falls
        // between the two readings.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        char line[LogDroppedCounts::lineCapacity];
        // line() answers how many bytes it wrote into the buffer, which is not cleared first, so
        // only that many bytes are taken.
        const QByteArray written(line, qsizetype(LogDroppedCounts::line(line, each.count)));
        const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

        const QByteArray expectedShape = LoggingService::formatLine(QStringLiteral("x"), QStringLiteral("Logging")).toUtf8();
        // The position of "] " in a line that formatLine() makes fixes the width of the timestamp,
        // and the crash handler's line must put it at the same place.
        ASSERT_EQ(written.indexOf("] "), expectedShape.indexOf("] "));
        EXPECT_EQ(written.mid(written.indexOf("] ") + 2), QByteArray(each.text));
        // The stamp is the text between the leading '[' and the first ']', read as ISO 8601 with
        // milliseconds.
        const QDateTime stamp = QDateTime::fromString(QString::fromLatin1(written.mid(1, written.indexOf(']') - 1)), Qt::ISODateWithMs);
        ASSERT_TRUE(stamp.isValid()) << written.toStdString();
        EXPECT_EQ(stamp.timeSpec(), Qt::UTC);
        EXPECT_LE(before, stamp);
        EXPECT_LE(stamp, after);
    }
}

TEST(LogDroppedCountsTest, EachLogIsCountedUntilToldAndLogsBeyondTheTableCountTowardsTheirApplicationLog)
{
    LogDroppedCounts counts;
    const QByteArray applicationLog = "/home/u/Logs/app.log";
    // Indexes 0 to countedLogs make countedLogs + 1 logs, so the last of them finds no room in the
    // table and counts under an empty bundle name towards its application log.
    for (std::size_t index = 0; index <= LogDroppedCounts::countedLogs; ++index)
        counts.count("/VMs/" + QByteArray::number(qulonglong(index)) + ".vm", applicationLog);
    // A second count of a log that is already in the table adds to its entry and takes no new one.
    counts.count("/VMs/0.vm", applicationLog);

    EXPECT_EQ(counts.countOf("/VMs/0.vm", applicationLog), 2U);
    EXPECT_EQ(counts.countOf("/VMs/63.vm", applicationLog), 1U);
    EXPECT_EQ(counts.countOf("/VMs/64.vm", applicationLog), 0U) << "a log beyond the table has a count of its own";
    EXPECT_EQ(counts.countOf({}, applicationLog), 1U);
    // The loop made countedLogs + 1 counts, and the repeat makes one more.
    EXPECT_EQ(counts.total(), LogDroppedCounts::countedLogs + 2);

    counts.forget("/VMs/0.vm", applicationLog);
    EXPECT_EQ(counts.countOf("/VMs/0.vm", applicationLog), 0U);
    std::uint64_t seen = 0;
    counts.forEachCounted([&](const QByteArray &, const QByteArray &, std::uint64_t count) { seen += count; });
    // The total of countedLogs + 2, less the 2 that were forgotten, leaves countedLogs, so
    // forEachCounted() visits every remaining count, the application log's included.
    EXPECT_EQ(seen, LogDroppedCounts::countedLogs);
}
