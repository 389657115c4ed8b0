// SPDX-License-Identifier: MIT
#include "BundleFolderNaming.h"

#include "GuiThreadDiskAllowance.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(BundleFolderNamingTest, ANameFromOutsideIsCutToFitAFolderNameWithItsNumber)
{
    // An imported VM's name, or a clone's "<name> Copy", can be of any length; a lone surrogate takes 3 bytes on the disk.
    const struct {
        const char *what;
        QString name;
    } table[] = {
        {"letters", QString(300, QLatin1Char('a')) + QStringLiteral(" Copy")},
        {"three-byte characters", QString(100, QChar(0x20ac))},
        {"lone surrogates", QString(100, QChar(0xd800))},
        {"four-byte characters", QString::fromUtf8("\xF0\x9F\x93\x80").repeated(70)},
    };
    const GuiThreadDiskAllowance worker("the test picks free names as the creation, backup and clone workers do");
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        QTemporaryDir destination;
        const QString base = BundleFolderNaming::sanitizedBaseName(row.name);
        // Each pass creates the folder it was given, so the next pass must fall back to " 2" and
        // then " 3". The cut must leave room for that suffix.
        for (const char *expectedEnd : {".vm", " 2.vm", " 3.vm"}) {
            const QString bundle = BundleFolderNaming::availableBundleURL(destination.path(), base);
            EXPECT_EQ(QFileInfo(bundle).path(), destination.path());
            EXPECT_TRUE(bundle.endsWith(QString::fromLatin1(expectedEnd))) << bundle.toStdString();
            // The 255 bytes are counted in the file system's encoding, not in QChars.
            EXPECT_LE(QFile::encodeName(QFileInfo(bundle).fileName()).size(), 255);
            // mkdir proves the disk accepts the name, and it occupies the name for the next pass.
            ASSERT_TRUE(QDir().mkdir(bundle)) << QFile::encodeName(QFileInfo(bundle).fileName()).size() << " bytes";
        }
    }
}

} // namespace
