// SPDX-License-Identifier: MIT
#include "PathLookup.h"
#include "DirectHelperCalls.h"
#include "TestFiles.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class PathLookupTest : public ::testing::Test
{
protected:
    const DirectHelperCalls m_directHelperCalls;
    QString at(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }

    QTemporaryDir m_directory;
};

// Links differ from their targets only in isFile (false) and size (0). The "leads to" checks,
// isProgram and linkedSize follow the link. The dangling and missing cases are false or 0
// everywhere. "#!/bin/sh\n" is 10 bytes.
TEST_F(PathLookupTest, AnItemIsTakenAsItselfOrAsWhereItsLinksLeadAsAsked)
{
    TestFiles::write(at(QStringLiteral("file")), "x");
    TestFiles::write(at(QStringLiteral("program")), "#!/bin/sh\n");
    // Mode 0755 makes "program" executable. "file" keeps the mode it was written with, and its
    // table row expects isProgram false.
    ASSERT_EQ(::chmod(QFile::encodeName(at(QStringLiteral("program"))).constData(), 0755), 0);
    TestFiles::write(at(QStringLiteral("folder/inside")), "y");
    TestFiles::makeLink(at(QStringLiteral("file")), at(QStringLiteral("link to file")));
    TestFiles::makeLink(at(QStringLiteral("program")), at(QStringLiteral("link to program")));
    TestFiles::makeLink(at(QStringLiteral("folder")), at(QStringLiteral("link to folder")));
    // "nowhere" is never created, so this link dangles.
    TestFiles::makeLink(at(QStringLiteral("nowhere")), at(QStringLiteral("dangling")));
    const struct {
        const char *name;
        bool isFile;
        bool leadsToFile;
        bool leadsToFolder;
        bool isProgram;
        bool isWritableFolder;
        quint64 size;
        quint64 linkedSize;
    } cases[] = {
        {"file", true, true, false, false, false, 1, 1},
        {"program", true, true, false, true, false, 10, 10},
        {"folder", false, false, true, false, true, 0, 0},
        {"link to file", false, true, false, false, false, 0, 1},
        {"link to program", false, true, false, true, false, 0, 10},
        {"link to folder", false, false, true, false, true, 0, 0},
        {"dangling", false, false, false, false, false, 0, 0},
        {"missing", false, false, false, false, false, 0, 0},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString path = at(QString::fromLatin1(testCase.name));
        EXPECT_EQ(PathLookup::isFile(path), testCase.isFile);
        EXPECT_EQ(PathLookup::leadsToFile(path), testCase.leadsToFile);
        EXPECT_EQ(PathLookup::leadsToFolder(path), testCase.leadsToFolder);
        EXPECT_EQ(PathLookup::isProgram(path), testCase.isProgram);
        EXPECT_EQ(PathLookup::isWritableFolder(path), testCase.isWritableFolder);
        // canonicalFilePath is empty for dangling and missing paths, so resolvedPath must give an
        // empty result there too.
        EXPECT_EQ(PathLookup::resolvedPath(path), QFileInfo(path).canonicalFilePath());
        EXPECT_EQ(PathLookup::regularFileSize(path), testCase.size);
        EXPECT_EQ(PathLookup::linkedFileSize(path), testCase.linkedSize);
    }
}

} // namespace
