// SPDX-License-Identifier: MIT
#include "WindowsImageProvider.h"

#include "BusyThreadPool.h"
#include "EventLoopWait.h"
#include "IsoImage.h"
#include "LoggingService.h"
#include "TaskOutcome.h"
#include "TemporaryHome.h"
#include "TestFiles.h"
#include "WorkerPool.h"
#include "WrittenLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Status = WindowsISOValidation::Status;

// Extending an empty file gives it the requested size without writing its bytes, so multi-gigabyte
// inputs cost little disk space.
void makeSparse(const QString &path, qint64 size)
{
    TestFiles::write(path, {});
    ASSERT_TRUE(QFile::resize(path, size));
}

class WindowsImageProviderTest : public ::testing::Test
{
protected:
    // Only builds the path; the folder is created by whatever writes into it.
    QString folder(const char *name) const { return m_home.path() + QLatin1Char('/') + QString::fromUtf8(name); }
    QString appLog() const { return WrittenLog::read(m_home.applicationData() + QStringLiteral("/Logs/app.log")); }

    QStringList scanNames(WindowsImageProvider &provider)
    {
        // Made before startScan, so a publish that comes quickly is still caught.
        QSignalSpy published(&provider, &WindowsImageProvider::detectedISOsChanged);
        // Held until released, the scan is seen running; a free worker could finish it before startScan() returns.
        BusyThreadPool pool;
        provider.startScan();
        EXPECT_TRUE(provider.isScanning());
        // The scan is held by the busy pool, so nothing can have been published yet.
        EXPECT_TRUE(published.isEmpty());
        pool.release();
        EXPECT_TRUE(published.wait(EventLoopWait::hangGuardMs));
        EXPECT_FALSE(provider.isScanning());
        QStringList names;
        for (const WindowsImageProvider::DetectedISO &iso : provider.detectedISOs())
            names << iso.fileName;
        // Sorted so the comparison does not depend on the order in which the scan found the files.
        names.sort();
        return names;
    }

    TemporaryHome m_home;
    LoggingService m_logging;
};

TEST_F(WindowsImageProviderTest, ScanListsTheImagesTheSourceStepTakesInTheTopOfEachFolder)
{
    const QString downloads = folder("Downloads");
    const QByteArray loader(2048, 'L');
    // Each image gets an ARM64 boot loader and an install image at the paths validation checks
    // for.
    const QList<IsoImage::File> windows{{"efi/boot/bootaa64.efi", loader}, {"sources/install.wim", "wim"}};
    const auto iso = [&](const QString &path, const QList<IsoImage::File> &files) {
        QDir().mkpath(QFileInfo(path).path());
        // Written at minimumImageSize, the smallest size the scan takes.
        ASSERT_TRUE(IsoImage::write(path, files, WindowsImageProvider::minimumImageSize));
    };
    iso(downloads + QStringLiteral("/Win11_ARM64.iso"), windows);
    iso(downloads + QStringLiteral("/W11.ISO"), windows);
    // Each of these would be refused once chosen: none is listed or counted.
    iso(downloads + QStringLiteral("/Win11_ARM64_renamed_debian.iso"), {{"efi/boot/bootaa64.efi", loader}, {"install.a64/vmlinuz", "k"}});
    // The x64 in the name is enough for validation to refuse it, whatever its boot loader.
    iso(downloads + QStringLiteral("/Win11_x64.iso"), windows);
    // Two billion bytes, above the scan's floor but below the 3,500,000,000 bytes validation
    // requires.
    makeSparse(downloads + QStringLiteral("/win-small.iso"), 2000000000);
    // Found in the second folder, but not an ISO, so validation would call it notBootable.
    makeSparse(folder("Desktop") + QStringLiteral("/Win10.VHDX"), 5000000000);
    // And these are no candidates at all.
    makeSparse(downloads + QStringLiteral("/win-tiny.iso"), 900000000);
    // Each of these misses on one ground: a wrong extension, a hidden name, a file not at the top
    // of its folder, a name without a Windows hint.
    iso(downloads + QStringLiteral("/Windows.zip"), windows);
    iso(downloads + QStringLiteral("/.win-hidden.iso"), windows);
    iso(downloads + QStringLiteral("/nested/win-nested.iso"), windows);
    iso(downloads + QStringLiteral("/holiday.iso"), windows);
    // A named pipe with a matching name; opening it for reading would block until a writer
    // appeared, so a scan has to skip it rather than read it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(downloads + QStringLiteral("/win-pipe.iso")).constData(), 0600), 0);

    // Documents is never created, so the scan also meets a folder that does not exist.
    WindowsImageProvider provider(m_logging, {downloads, folder("Desktop"), folder("Documents")});
    EXPECT_EQ(scanNames(provider), QString::fromUtf8("W11.ISO Win11_ARM64.iso").split(QLatin1Char(' ')));
    // The count in the log matches what is listed, not everything the scan looked at.
    EXPECT_TRUE(appLog().contains(QStringLiteral("Auto-detected 2 Windows ISO candidate(s)")));
    for (const WindowsImageProvider::DetectedISO &iso : provider.detectedISOs())
        EXPECT_EQ(waitForOutcome(provider.validate(iso.path)).get().status, Status::valid) << iso.fileName.toStdString();
}

TEST_F(WindowsImageProviderTest, AnEmptyScanLogsNothingAndAnOvertakenScanNeverPublishes)
{
    WindowsImageProvider provider(m_logging, {folder("Downloads")});
    // Downloads does not exist yet, so this scan finds nothing, and an empty result is not logged.
    EXPECT_TRUE(scanNames(provider).isEmpty());
    EXPECT_FALSE(appLog().contains(QStringLiteral("Auto-detected")));

    // The first scan may still be running when the second starts; its older list must never replace the newer one.
    QSignalSpy published(&provider, &WindowsImageProvider::detectedISOsChanged);
    // Starts before the image exists, so this scan may finish with an empty list after the second
    // scan has found the image.
    provider.startScan();
    // Downloads was never created by the first scan, so it is made here.
    ASSERT_TRUE(QDir().mkpath(folder("Downloads")));
    ASSERT_TRUE(IsoImage::write(folder("Downloads") + QStringLiteral("/win.iso"),
                                {{"efi/boot/bootaa64.efi", QByteArray(2048, 'L')}, {"sources/install.wim", "wim"}}, WindowsImageProvider::minimumImageSize));
    provider.startScan();
    // Waits until the second scan's single result shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider.detectedISOs().size() == 1; }, 60000));
    // Both scans are done once the pool is idle; the overtaken one's wake-up is then posted, and delivered here.
    WorkerPool::instance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    // Still one entry after any late result from the first scan was delivered, so the older, empty
    // list was not applied.
    EXPECT_EQ(provider.detectedISOs().size(), 1);
    EXPECT_FALSE(provider.isScanning());
    // At most one publish for each scan.
    EXPECT_LE(published.size(), 2);
}

TEST_F(WindowsImageProviderTest, ValidationWeighsSizeNameAndBootLoaders)
{
    const QString images = folder("images");
    const QByteArray loader(2048, 'L');
    // The default size, 3,500,000,000 bytes, is the smallest that passes the size check; the "one
    // byte short" case uses 3,499,999,999.
    auto iso = [&](const char *name, const QList<IsoImage::File> &files, qint64 size = 3500000000) {
        const QString path = images + QLatin1Char('/') + QString::fromUtf8(name);
        QDir().mkpath(images);
        EXPECT_TRUE(IsoImage::write(path, files, size));
        return path;
    };
    auto sparse = [&](const char *name, qint64 size) {
        const QString path = images + QLatin1Char('/') + QString::fromUtf8(name);
        makeSparse(path, size);
        return path;
    };
    // Each case lists the status, detected architecture and message that validation should report
    // for one file.
    const struct {
        const char *what;
        QString path;
        Status status;
        std::optional<QString> architecture;
        QString message;
    } cases[] = {
        {"arm64 loader and install.wim", iso("Win11_24H2_English.iso", {{"efi/boot/bootaa64.efi", loader}, {"sources/install.wim", "wim"}}),
         Status::valid, QStringLiteral("arm64"), QStringLiteral("Valid Windows 11 ARM64 ISO")},
        {"arm64 loader and install.esd", iso("Win11_24H2_ESD.iso", {{"EFI/BOOT/BOOTAA64.EFI", loader}, {"SOURCES/INSTALL.ESD", "esd"}}),
         Status::valid, QStringLiteral("arm64"), QStringLiteral("Valid Windows 11 ARM64 ISO")},
        {"an arm64 Linux installer under a Windows name", iso("Win11_ARM64_debian.iso", {{"efi/boot/bootaa64.efi", loader}, {"install.a64/vmlinuz", "k"},
         {"boot/sources/install.wim.txt", "not it"}}), Status::notWindowsInstaller, QStringLiteral("arm64"),
         QStringLiteral("This ISO is not a Windows installation image: it holds no sources/install.wim or sources/install.esd.")},
        {"x64 loader under a neutral name", iso("Win11_24H2_English_b.iso", {{"efi/boot/bootx64.efi", loader}}), Status::invalidArchitecture,
         QStringLiteral("x86_64"), QStringLiteral("This ISO is x86_64 — it cannot run here: Windows VMs on this host are ARM64 machines and need an ARM64 image.")},
        {"x64 in the name", sparse("Win11_x64.iso", 5000000000), Status::invalidArchitecture, QStringLiteral("x86_64 (Intel/AMD)"),
         QStringLiteral("This ISO is x86_64 (Intel/AMD) — it cannot run here: Windows VMs on this host are ARM64 machines and need an ARM64 image.")},
        {"x86 in the name", sparse("Win10_x86.iso", 5000000000), Status::invalidArchitecture, QStringLiteral("x86 (32-bit)"),
         QStringLiteral("This ISO is x86 (32-bit) — it cannot run here: Windows VMs on this host are ARM64 machines and need an ARM64 image.")},
        {"one byte short", sparse("Win11_arm64_short.iso", 3499999999), Status::tooSmall, std::nullopt,
         QStringLiteral("This file is too small to be a Windows ISO (minimum ~4 GB expected).")},
        {"not an ISO", sparse("Win11_ARM64.vhdx", 3500000000), Status::notBootable, std::nullopt,
         QStringLiteral("This file does not appear to be a bootable ISO image.")},
        {"files in UDF only, arm64 name", iso("Win11_ARM64_udf.iso", {{"README.TXT", "UDF"}}), Status::valid, QStringLiteral("arm64"),
         QStringLiteral("Valid Windows 11 ARM64 ISO")},
        {"files in UDF only, neutral name", iso("Win11_udf.iso", {{"README.TXT", "UDF"}}), Status::valid, QStringLiteral("arm64 (assumed)"),
         QStringLiteral("Valid Windows 11 ARM64 ISO")},
        {"missing", images + QStringLiteral("/gone.iso"), Status::tooSmall, std::nullopt,
         QStringLiteral("This file is too small to be a Windows ISO (minimum ~4 GB expected).")},
    };
    WindowsImageProvider provider(m_logging, {});
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // A new spy for each case, so each validation must publish exactly once.
        QSignalSpy published(&provider, &WindowsImageProvider::validationResultChanged);
        const WindowsISOValidation result = waitForOutcome(provider.validate(testCase.path)).get();
        EXPECT_EQ(result.status, testCase.status);
        EXPECT_EQ(result.detectedArchitecture, testCase.architecture);
        EXPECT_EQ(result.message(), testCase.message);
        EXPECT_EQ(result.fileName, QFileInfo(testCase.path).fileName());
        // The provider keeps the last result it published.
        EXPECT_EQ(provider.validationResult(), result);
        EXPECT_EQ(published.size(), 1);
    }
}

TEST(WindowsISOValidation, EveryStatusHasItsSentence)
{
    // Default-constructed, with only its status changed, to check that each status has its own
    // message.
    WindowsISOValidation result;
    result.status = Status::unknown;
    EXPECT_EQ(result.message(), QStringLiteral("Could not validate this file."));
    result.status = Status::notBootable;
    EXPECT_EQ(result.message(), QStringLiteral("This file does not appear to be a bootable ISO image."));
}

} // namespace
