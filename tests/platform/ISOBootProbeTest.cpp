// SPDX-License-Identifier: MIT
#include "ISOBootProbe.h"

#include "IsoImage.h"
#include "TestFiles.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Answer = ISOBootProbe::Answer;

// Each case is written as an ISO image and then probed with a 10-second budget. A 32-bit loader
// also gives x86_64. When both loaders are present, arm64 wins. Loader names found inside
// efisys.bin in the 8.3 form also count.
TEST(ISOBootProbe, TellsTheProcessorFromTheUEFILoadersItCanSee)
{
    const QTemporaryDir folder;
    // Every loader has the same 4096-byte content, so only a file's name and place tell the cases
    // apart.
    const QByteArray loader(4096, 'L');
    const struct {
        const char *what;
        QList<IsoImage::File> files;
        Answer expected;
    } cases[] = {
        {"arm64 loader", {{"EFI/BOOT/BOOTAA64.EFI", loader}, {"sources/install.wim", "w"}}, Answer::arm64},
        {"x64 loader", {{"efi/boot/bootx64.efi", loader}}, Answer::x86_64},
        {"ia32 loader", {{"efi/boot/bootia32.efi", loader}}, Answer::x86_64},
        {"both", {{"efi/boot/bootx64.efi", loader}, {"efi/boot/bootaa64.efi", loader}}, Answer::arm64},
        {"arm64 loader inside the El Torito image", {{"efi/microsoft/boot/efisys.bin", QByteArray(3000, 0) + "BOOTAA64EFI" + QByteArray(100, 0)}}, Answer::arm64},
        {"x64 loader inside the El Torito image", {{"efi/microsoft/boot/efisys.bin", QByteArray(3000, 0) + "BOOTX64 EFI"}}, Answer::x86_64},
        {"no loader (the files are in UDF only)", {{"README.TXT", "This disc contains a UDF file system."}}, Answer::noLoaderFound},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Each case is written to its own image, named after the case.
        const QString path = folder.filePath(QString::fromUtf8(testCase.what) + QStringLiteral(".iso"));
        ASSERT_TRUE(IsoImage::write(path, testCase.files));
        EXPECT_EQ(ISOBootProbe::probe(path, std::chrono::seconds(10)), testCase.expected);
    }
}

// Only install.wim or install.esd under sources, in either letter case, counts. The same names
// elsewhere, or look-alike names, do not.
TEST(ISOBootProbe, SeesTheWindowsInstallationImageOnlyWhereWindowsKeepsIt)
{
    const QTemporaryDir folder;
    const QByteArray loader(4096, 'L');
    const struct {
        const char *what;
        QList<IsoImage::File> files;
        bool expected;
    } cases[] = {
        {"install.wim", {{"efi/boot/bootaa64.efi", loader}, {"sources/install.wim", "w"}}, true},
        {"install.esd in capitals", {{"EFI/BOOT/BOOTAA64.EFI", loader}, {"SOURCES/INSTALL.ESD", "e"}}, true},
        {"an arm64 Linux installer", {{"efi/boot/bootaa64.efi", loader}, {"install.a64/initrd.gz", "i"}, {"pool/main/install.wim", "w"}}, false},
        {"a look-alike name", {{"sources/install.wim.txt", "t"}, {"sources/boot.wim", "b"}}, false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const QString path = folder.filePath(QString::fromUtf8(testCase.what) + QStringLiteral(".iso"));
        // The image must be written successfully before inspect's answer means anything.
        ASSERT_TRUE(IsoImage::write(path, testCase.files));
        EXPECT_EQ(ISOBootProbe::inspect(path, std::chrono::seconds(10)).hasWindowsInstallImage, testCase.expected);
    }
}

// A file that is not ISO 9660 gives notISO9660. Items that cannot be read as files give unknown,
// within the budget.
TEST(ISOBootProbe, AnythingElseGivesNoArchitectureAndNeverHangs)
{
    const QTemporaryDir folder;
    const QString vhdx = folder.filePath(QStringLiteral("Win11_arm64.iso"));
    // The name ends in .iso, but the content does not, so the answer comes from the bytes, not the
    // name.
    TestFiles::write(vhdx, QByteArray("vhdxfile") + QByteArray(200000, 'v'));
    EXPECT_EQ(ISOBootProbe::probe(vhdx, std::chrono::seconds(10)), Answer::notISO9660);

    const QString fifo = folder.filePath(QStringLiteral("pipe.iso"));
    // The FIFO has no writer, so opening it for reading could block. The clock below times the
    // probes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(ISOBootProbe::probe(fifo, std::chrono::seconds(10)), Answer::unknown);
    EXPECT_EQ(ISOBootProbe::probe(folder.filePath(QStringLiteral("missing.iso")), std::chrono::seconds(10)), Answer::unknown);
    // A folder path also gives unknown.
    EXPECT_EQ(ISOBootProbe::probe(folder.path(), std::chrono::seconds(10)), Answer::unknown);
    // A probe that waited on the FIFO for a writer would have run into its budget.
    EXPECT_LT(clock.elapsed(), 10'000);
}

} // namespace
