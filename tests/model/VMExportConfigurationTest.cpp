// SPDX-License-Identifier: MIT
#include "VMExportConfiguration.h"

#include "QtPrinters.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(VMExportConfigurationTest, AFreshSheetExportsAnArchiveWithTheSavedStateOnly)
{
    const VMExportConfiguration fresh;
    EXPECT_FALSE(fresh.includeSnapshots);
    EXPECT_FALSE(fresh.includeRestoreImages);
    EXPECT_FALSE(fresh.includeLogs);
    EXPECT_TRUE(fresh.includeSavedState);
    EXPECT_TRUE(fresh.compressionEnabled);
    // With no archive name set, the VM's name is used as it is.
    EXPECT_EQ(fresh.resolvedName(QStringLiteral("Build Agent")), QStringLiteral("Build Agent"));
}

TEST(VMExportConfigurationTest, CompressionFollowsTheFormatWhateverTheFlags)
{
    VMExportConfiguration everything;
    everything.includeSnapshots = everything.includeRestoreImages = everything.includeLogs = true;
    everything.includeSavedState = false;
    // withFormat returns a copy: choosing the bundle turns compression off, while every include
    // flag keeps its value.
    const VMExportConfiguration bundle = everything.withFormat(VMExportFormat::vmBundle);
    EXPECT_FALSE(bundle.compressionEnabled);
    EXPECT_TRUE(bundle.includeSnapshots);
    EXPECT_FALSE(bundle.includeSavedState);
    EXPECT_TRUE(bundle.withFormat(VMExportFormat::compressedArchive).compressionEnabled);
}

TEST(VMExportConfigurationTest, ResolvedName)
{
    const struct {
        const char *archiveName;
        const char *vmName;
        const char *resolved;
    } table[] = {
        {"", "Build Agent", "Build Agent"},
        {"a/b:c", "VM", "a-b-c"},
        {"", "x:/y", "x--y"},
        {" ", "VM", " "},
        {"Copy", "VM", "Copy"},
    };
    // Slashes and colons become hyphens whether the name comes from the archive name or from the
    // VM name; a name of one space is kept rather than treated as empty.
    for (const auto &row : table) {
        VMExportConfiguration configuration;
        configuration.archiveName = QString::fromUtf8(row.archiveName);
        EXPECT_EQ(configuration.resolvedName(QString::fromUtf8(row.vmName)), QString::fromUtf8(row.resolved));
    }
}

TEST(VMExportConfigurationTest, AResolvedNameFitsAFileNameWithEitherExtension)
{
    // Measured as the file system takes it: a lone surrogate is written as U+FFFD, 3 bytes.
    const struct {
        const char *what;
        QString name;
        QString resolved;
    } table[] = {
        {"letters", QString(300, QLatin1Char('a')), QString(245, QLatin1Char('a'))},
        {"two-byte letters that fit", QString(122, QChar(0x00e9)), QString(122, QChar(0x00e9))},
        {"three-byte characters", QString(130, QChar(0x20ac)), QString(81, QChar(0x20ac))},
        {"lone surrogates", QString(100, QChar(0xd800)), QString(81, QChar(0xfffd))},
    };
    // The name is cut by whole characters to at most 245 bytes, leaving 10 for .vmarchive within
    // 255. That keeps 245 one-byte letters and all 122 two-byte letters (244 bytes), and 81
    // three-byte characters (243 bytes), since 82 would take 246.
    for (const auto &row : table) {
        const QString resolved = VMExportConfiguration{}.resolvedName(row.name);
        EXPECT_EQ(resolved, row.resolved) << row.what;
        // encodeName gives the bytes the file system receives, so this checks the byte limit
        // rather than the character count.
        EXPECT_LE(QFile::encodeName(resolved + QStringLiteral(".vmarchive")).size(), 255) << row.what;
    }
}
