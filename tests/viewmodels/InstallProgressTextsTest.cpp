// SPDX-License-Identifier: MIT
#include "InstallProgressTexts.h"

#include "DisplayFormatters.h"
#include "DownloadProgressSampler.h"
#include "LinuxVMCreation.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Stage = VMInstallProgress::Stage;

// Each row runs a fraction through percentText. 0.999 is 99.9 percent and shows "99%", so the text
// drops the fraction rather than rounding up to 100. A NaN shows "0%", and 1e300 is expected to
// show "1000000000000000%", not a number that size.
TEST(InstallProgressTextsTest, TextsOfOneReport)
{
    using namespace InstallProgressTexts;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double fraction;
        const char *percent;
    };
    for (const Case &c : {Case{0.999, "99%"}, Case{1.0, "100%"}, Case{0.5, "50%"}, Case{nan, "0%"}, Case{1e300, "1000000000000000%"}})
        EXPECT_EQ(percentText(c.fraction), QString::fromUtf8(c.percent)) << c.fraction;

    // A step made with only a stage, a fraction of 0.1 and a detail carries no byte counts yet, so
    // both optional texts are expected to be empty.
    VMInstallProgress progress = VMInstallProgress::step(Stage::downloadingRestoreImage, 0.1, QStringLiteral("d"));
    EXPECT_FALSE(bytesText(progress));
    EXPECT_FALSE(etaText(progress));
    // 1572864 is 1.5 × 1048576, so sizes count in units of 2^20 bytes. An expected size of 0
    // leaves out the "of" part and shows only what has arrived.
    progress.downloadedBytes = 1572864; // 1.5 MB of 2^20 bytes
    progress.expectedBytes = 0;
    EXPECT_EQ(bytesText(progress), QStringLiteral("1.5 MB"));
    progress.expectedBytes = 6442450944; // 6 GB of 2^30 bytes
    EXPECT_EQ(bytesText(progress), QStringLiteral("1.5 MB of 6 GB"));
    // The rate 12345678.4 is expected to read as formatByteRate(12345678), so the part of a byte
    // per second is dropped before formatting. The rate and the time remaining are joined by " •
    // ".
    progress.bytesPerSecond = 12345678.4;
    progress.estimatedTimeRemaining = 480;
    EXPECT_EQ(etaText(progress), formatByteRate(12345678) + QStringLiteral(" • ") + DisplayFormatters::durationText(480) + QStringLiteral(" remaining"));
    progress.bytesPerSecond = 0;
    // A resumed download with no rate and an infinite time remaining shows only "Resuming". A
    // negative time such as -5 is still shown, as a duration of 0.
    progress.estimatedTimeRemaining = infinity;
    progress.isResumingDownload = true;
    EXPECT_EQ(etaText(progress), QStringLiteral("Resuming"));
    progress.estimatedTimeRemaining = -5;
    EXPECT_EQ(etaText(progress), QStringLiteral("Resuming • ") + DisplayFormatters::durationText(0) + QStringLiteral(" remaining"));
    EXPECT_EQ(stageTitle(Stage::validatingRestoreImage), QStringLiteral("Preparing Hardware"));

    // Figures no transfer can have never show as sizes.
    progress.bytesPerSecond = nan;
    // A NaN rate with no estimate still yields "Resuming". Counts of -1 read as "0 bytes" with no
    // "of" part, the same as an unknown total.
    progress.estimatedTimeRemaining = std::nullopt;
    EXPECT_EQ(etaText(progress), QStringLiteral("Resuming"));
    progress.downloadedBytes = -1;
    progress.expectedBytes = -1;
    EXPECT_EQ(bytesText(progress), QStringLiteral("0 bytes"));
}

// Every stage is listed once with its title; only the two downloading stages answer true from
// isDownloadStage.
TEST(InstallProgressTextsTest, EachStagesTitleAndWhetherItDownloads)
{
    const struct {
        Stage stage;
        const char *title;
        bool downloads;
    } table[] = {
        {Stage::preparingBundle, "Preparing VM", false},
        {Stage::resolvingRestoreImage, "Resolving Restore Image", false},
        {Stage::downloadingRestoreImage, "Downloading Restore Image", true},
        {Stage::downloadingLinuxISO, "Downloading Linux ISO", true},
        {Stage::validatingRestoreImage, "Preparing Hardware", false},
        {Stage::configuringLinuxEFI, "Configuring EFI Boot", false},
        {Stage::installingMacOS, "Installing macOS", false},
        {Stage::finalizing, "Finalizing", false},
    };
    for (const auto &row : table) {
        EXPECT_EQ(InstallProgressTexts::stageTitle(row.stage), QString::fromUtf8(row.title));
        EXPECT_EQ(InstallProgressTexts::isDownloadStage(row.stage), row.downloads) << row.title;
    }
}

// Only the finalizing stage at a fraction of exactly 1.0 is titled "Done". At 0.98 it still reads
// "Finalizing", and another stage at 1.0 keeps its own title.
TEST(InstallProgressTextsTest, AFinishedCreationSaysItIsDoneNotThatItIsStillFinalizing)
{
    const struct {
        Stage stage;
        double fraction;
        const char *title;
    } table[] = {
        {Stage::finalizing, 0.98, "Finalizing"},
        {Stage::finalizing, 1.0, "Done"},
        {Stage::downloadingLinuxISO, 1.0, "Downloading Linux ISO"},
        {Stage::preparingBundle, 0.0, "Preparing VM"},
    };
    for (const auto &row : table)
        EXPECT_EQ(InstallProgressTexts::title(VMInstallProgress::step(row.stage, row.fraction, {})), QString::fromUtf8(row.title))
            << row.fraction;
}

TEST(InstallProgressTextsTest, AStalledLinuxISODownloadShowsItsSpeedFallingAndNoTimeRemaining)
{
    using namespace InstallProgressTexts;
    // 16 MB of 48 MB arrived at 4 MB/s, then nothing for 300 s, reported every 300 ms.
    DownloadProgressSampler sampler(3000);
    // now advances 300 ms before each sample. The loop feeds 13 samples, from 1,200,000 to
    // 15,600,000 bytes: 1.2 MB per 300 ms, or 4,000,000 bytes a second. The sample of 16,000,000
    // bytes after the loop lands at 4,200 ms.
    qint64 now = 0;
    for (qint64 written = 1'200'000; written <= 16'000'000; written += 1'200'000)
        sampler.sample(written, written, 48'000'000, now += 300);
    VMInstallProgress arriving = LinuxVMCreation::downloadProgress(sampler.sample(16'000'000, 16'000'000, 48'000'000, now += 300));
    EXPECT_EQ(arriving.stage, Stage::downloadingLinuxISO);
    // 16,000,000 / 1,048,576 ≈ 15.26 and 48,000,000 / 1,048,576 ≈ 45.78, which show with the one
    // decimal the expected text has.
    EXPECT_EQ(bytesText(arriving), QStringLiteral("15.3 MB of 45.8 MB"));
    EXPECT_FALSE(arriving.detail.contains(QStringLiteral(" MB"))) << "the figures are shown once: " << arriving.detail.toStdString();
    ASSERT_TRUE(etaText(arriving));
    EXPECT_TRUE(etaText(arriving)->contains(QStringLiteral("/s • "))) << etaText(arriving)->toStdString();
    EXPECT_TRUE(etaText(arriving)->endsWith(QStringLiteral(" remaining"))) << etaText(arriving)->toStdString();

    QStringList shown;
    VMInstallProgress stalled = arriving;
    // A thousand samples of the same 16,000,000 bytes, 300 ms apart, make the 300 s stall. Each
    // sample's eta text is kept, as an empty string where there is none.
    for (int sample = 0; sample < 1000; ++sample) {
        stalled = LinuxVMCreation::downloadProgress(sampler.sample(16'000'000, 16'000'000, 48'000'000, now += 300));
        shown << etaText(stalled).value_or(QString());
    }
    // Until the stall time has passed, the last speed still counts down; after it, no promise.
    EXPECT_TRUE(shown.first().endsWith(QStringLiteral(" remaining"))) << shown.first().toStdString();
    // After the stall the estimate is gone and the last text is the rate alone, now "0 bytes/s".
    // The byte figures stay as they were.
    EXPECT_EQ(stalled.estimatedTimeRemaining, std::nullopt);
    EXPECT_EQ(shown.last(), QStringLiteral("0 bytes/s"));
    EXPECT_EQ(bytesText(stalled), QStringLiteral("15.3 MB of 45.8 MB"));
}

} // namespace
