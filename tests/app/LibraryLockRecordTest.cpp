// SPDX-License-Identifier: MIT
#include "LibraryLockRecord.h"

#include <QSysInfo>

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

namespace {

// Checks two queries per text. isOwnContent says whether the file is one the application may take
// over. ownerOn says which process a record names on the given host, or nothing.
TEST(LibraryLockRecordTest, OnlyTheApplicationsOwnRecordsAreTakenOverAndOnlyProcessNumbersNameAnOwner)
{
    // A fixed host name keeps the cases independent of the machine that runs them.
    const QString host = QStringLiteral("lab-host");
    // Worked limits of the cases: 2147483647 is the largest pid_t, so 2147483648 names no process.
    // 4294967296 is 2^32 and would wrap to 0. The zero-byte case passes its length, 29,
    // explicitly, because the char* constructor stops at the first zero.
    const struct {
        const char *what;
        QByteArray content;
        bool isOwn;
        std::optional<pid_t> owner;
    } cases[] = {
        // What the application writes, and what is left of it.
        {"the record", "4242\nDuvuzodOvevav\nlab-host\n", true, 4242},
        {"an earlier version's record", "4242\nDuvuzodOvevav\nlab-host\n0123456789abcdef\n8d1c3e2a-77f0-4c1e-9b1a-2f4f0e6a9c11\n", true, 4242},
        {"an earlier version's record without identifiers", "4242\nDuvuzodOvevav\nlab-host\n\n\n", true, 4242},
        {"another machine's record", "4242\nDuvuzodOvevav\nother-host\n", true, std::nullopt},
        {"the record of a machine without a host name", "4242\nDuvuzodOvevav\n\n", true, std::nullopt},
        {"an earlier version's record of a machine without a host name", "4242\nDuvuzodOvevav\n\n\n\n", true, std::nullopt},
        {"the largest process number", "2147483647\nDuvuzodOvevav\nlab-host\n", true, 2147483647},
        {"nothing", "", true, std::nullopt},
        {"the zeros of a lost write", QByteArray(24, '\0'), true, std::nullopt},
        {"a record cut short in its name", "4242\nDuvuzodOv", true, std::nullopt},
        {"a record cut short in the host's name", "4242\nDuvuzodOvevav\nlab-h", true, std::nullopt},
        // A number alone is what a record cut after its first line leaves.
        {"a number alone", "2024\n", true, std::nullopt},
        {"a number without a line end", "2024", true, std::nullopt},
        // Numbers no process has: they would wrap to 1, -1 or 0, and kill() answers for those.
        {"a number past 32 bits", "4294967297\nDuvuzodOvevav\nlab-host\n", false, std::nullopt},
        {"a number that wraps to -1", "4294967295\nDuvuzodOvevav\nlab-host\n", false, std::nullopt},
        {"a number that wraps to 0", "4294967296\nDuvuzodOvevav\nlab-host\n", false, std::nullopt},
        {"a number past pid_t", "2147483648\nDuvuzodOvevav\nlab-host\n", false, std::nullopt},
        {"a number past 64 bits", "99999999999999999999\nDuvuzodOvevav\nlab-host\n", false, std::nullopt},
        {"zero", "0\nDuvuzodOvevav\nlab-host\n", false, std::nullopt},
        {"a leading zero", "01\nDuvuzodOvevav\nlab-host\n", false, std::nullopt},
        {"a signed number", "+42\nDuvuzodOvevav\nlab-host\n", false, std::nullopt},
        // A user's texts that only look like a record.
        {"a note under an empty line", "\nmy notes\n", false, std::nullopt},
        {"a note under a year", "2024\nTODO: taxes\n", false, std::nullopt},
        {"three numbers", "12\n34\n56\n", false, std::nullopt},
        {"another application's record", "4242\nOtherApp\nlab-host\n", false, std::nullopt},
        {"the record and more", "4242\nDuvuzodOvevav\nlab-host\nmore notes\n", false, std::nullopt},
        {"the record and a line of text", "4242\nDuvuzodOvevav\nlab-host\nab\ncd\nef\n", false, std::nullopt},
        {"a record with a zero in it", QByteArray("4242\nDuvuzodOvevav\0\nlab-host\n", 29), false, std::nullopt},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.what);
        // Both answers are checked for every case, so a text refused for takeover never names an
        // owner.
        EXPECT_EQ(LibraryLockRecord::isOwnContent(item.content), item.isOwn);
        EXPECT_EQ(LibraryLockRecord::ownerOn(item.content, host), item.owner);
    }
}

// Every prefix of every record is expected to count as the application's own, wherever a write was
// cut. Only whole records name an owner.
TEST(LibraryLockRecordTest, EveryStartOfARecordIsTheApplicationsOwnWhereverTheCutFell)
{
    // A cut at a line end left "4242\nDuvuzodOvevav\n" or four lines of the earlier form, which were refused.
    const QByteArray records[] = {
        "4242\nDuvuzodOvevav\nlab-host\n",
        "4242\nDuvuzodOvevav\nlab-host\n0123456789abcdef\n8d1c3e2a-77f0-4c1e-9b1a-2f4f0e6a9c11\n",
        "4242\nDuvuzodOvevav\nlab-host\n\n\n",
        LibraryLockRecord::ofThisProcess(),
    };
    for (const QByteArray &record : records) {
        // The range runs from 0 to size inclusive, so both the empty prefix and the whole record
        // are tried.
        for (qsizetype length = 0; length <= record.size(); ++length) {
            SCOPED_TRACE(record.left(length).toStdString());
            EXPECT_TRUE(LibraryLockRecord::isOwnContent(record.left(length)));
            // Only a whole record names the process that holds the lock; the first three lines of the earlier form are one.
            const QByteArray prefix = record.left(length);
            // The first three lines of the earlier form count as whole, as the comment above says.
            const bool whole = prefix == record || prefix == "4242\nDuvuzodOvevav\nlab-host\n";
            // startsWith excludes this process's record. It is written with this machine's host
            // name, so querying it for "lab-host" is expected to give no owner.
            EXPECT_EQ(LibraryLockRecord::ownerOn(prefix, QStringLiteral("lab-host")).has_value(), whole && prefix.startsWith("4242\n"));
        }
    }
}

// With an empty host line, every prefix can be taken over. The owner is named only when the
// query's host is also empty.
TEST(LibraryLockRecordTest, OnAMachineWithoutAHostNameTheRecordIsTakenOverAndNamesItsOwner)
{
    const QByteArray record = "4242\nDuvuzodOvevav\n\n";
    for (qsizetype length = 0; length <= record.size(); ++length)
        EXPECT_TRUE(LibraryLockRecord::isOwnContent(record.left(length))) << length;
    // 4242 comes back only when the query's host is empty, as the record's is.
    EXPECT_EQ(LibraryLockRecord::ownerOn(record, QString()), 4242);
    EXPECT_EQ(LibraryLockRecord::ownerOn(record, QStringLiteral("lab-host")), std::nullopt);
}

// A round trip: what ofThisProcess writes is accepted, and on this machine's host name it names
// getpid().
TEST(LibraryLockRecordTest, TheRecordWrittenIsTakenOverAndNamesThisProcess)
{
    const QByteArray record = LibraryLockRecord::ofThisProcess();
    EXPECT_TRUE(LibraryLockRecord::isOwnContent(record));
    EXPECT_EQ(LibraryLockRecord::ownerOn(record, QSysInfo::machineHostName()), ::getpid());
}

} // namespace
