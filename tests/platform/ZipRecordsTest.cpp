// SPDX-License-Identifier: MIT
#include "ZipRecords.h"

#include "ZipArchiveContents.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <string>

TEST(ZipRecordsTest, EntriesAndAnIndexPastFourGiBAreFoundThroughTheirZip64Fields)
{
    // The archive is sparse: its entries start past 4 GiB of nothing, which readers never look at, so the offsets
    // (and with 70,000 entries, the count) need the Zip64 fields and end records without gigabytes of data.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // Reading the archive needs python3's zipfile module, so without the interpreter the test is
    // skipped rather than failed.
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir directory;
    const QString archive = directory.path() + QStringLiteral("/sparse.zip");
    // O_EXCL makes the open fail if the file already exists; the temporary directory is new.
    const int file = ::open(QFile::encodeName(archive).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);

    // 5 GiB + 3 is 5,368,709,123, beyond the 4,294,967,295 that a 32-bit offset holds, so every
    // local header offset needs its Zip64 field.
    constexpr quint64 start = (quint64(5) << 30) + 3;
    // 70,000 is above 65,535, the largest count that the classic end record's 16-bit fields take.
    constexpr int entries = 70'000;
    std::string records;
    std::string index;
    for (int number = 0; number < entries; ++number) {
        const QByteArray name = "T/" + QByteArray::number(number);
        // Only the last entry has content, which keeps the written tail small.
        const QByteArray content = number == entries - 1 ? QByteArray("last") : QByteArray();
        ZipRecords::Entry entry;
        entry.method = ZipRecords::stored;
        entry.size = entry.compressedSize = quint64(content.size());
        entry.crc = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(content.constData()), size_t(content.size())));
        // Each header sits at start plus the records written so far, which is where pwrite places
        // it below.
        entry.localHeaderOffset = start + records.size();
        entry.mode = S_IFREG | 0640;
        entry.modified = entry.accessed = entry.changed = 1'700'000'000;
        ZipRecords::appendLocalHeader(records, entry, name);
        records.append(content.constData(), size_t(content.size()));
        ZipRecords::appendCentralRecord(index, entry, name);
    }
    const quint64 indexOffset = start + records.size();
    std::string end;
    ZipRecords::appendEnd(end, entries, indexOffset, index.size());
    const std::string tail = records + index + end;
    // Writing at offset start makes the file start + tail.size() bytes long. Everything before
    // start is a hole that reads as zeros, and a short write fails the assertion.
    ASSERT_EQ(::pwrite(file, tail.data(), tail.size(), off_t(start)), ssize_t(tail.size()));
    ::close(file);

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The script prints the entry count and the last entry's name, header offset and octal mode.
    // It then prints the last entry's text and whether the first entry is empty.
    process.start(python,
        {QStringLiteral("-c"),
            QStringLiteral("import sys, zipfile\n"
                           "archive = zipfile.ZipFile(sys.argv[1])\n"
                           "items = archive.infolist()\n"
                           "print(len(items), items[-1].filename, items[-1].header_offset, oct(items[-1].external_attr >> 16))\n"
                           "print(archive.read(items[-1]).decode(), archive.read(items[0]).decode() == '')\n"),
            archive});
    // -1 waits with no time limit.
    ASSERT_TRUE(process.waitForFinished(-1));
    ASSERT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
    // As this test expects it, the last local header takes 30 + 7 + 17 + 15 = 69 bytes before its
    // 4 content bytes, so it starts 73 bytes before the index.
    const quint64 lastOffset = indexOffset - (30 + 7 + 17 + 15 + 4); // its header ("T/69999", two fields) and content
    // 0o100640 is S_IFREG | 0640, which zipfile finds in the high 16 bits of external_attr.
    EXPECT_EQ(QString::fromUtf8(process.readAll()), QStringLiteral("70000 T/69999 %1 0o100640\nlast True\n").arg(lastOffset));

    // libarchive finds them too, from the same index.
    const auto items = ZipArchiveContents::read(archive);
    ASSERT_EQ(items.size(), entries);
    EXPECT_EQ(items.last().content, "last");
    // The modification time set on each entry comes back unchanged.
    EXPECT_EQ(items.last().modified, 1'700'000'000);
}
