// SPDX-License-Identifier: MIT
#include "TestFiles.h"
#include "TestBundle.h"
#include "VMDiskAnalyticsService.h"

#include "DiskImageService.h"
#include "FileMeasurements.h"
#include "FileOperations.h"
#include "FileSystemTraps.h"
#include "GuiThreadDiskAllowance.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "QtPrinters.h"
#include "TemporaryHome.h"
#include "WrittenLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

using TestFiles::read;

// The disk's logical length is 16 MiB. writeDisk leaves most of it as a hole, so its allocated
// size stays well below this.
constexpr qint64 diskLength = 16 * 1024 * 1024;
// A decimal gigabyte; the days-until-full table uses it so that 500 GB at 5 GB a day gives exactly
// 100 days.
constexpr quint64 GB = 1'000'000'000ULL;

/// A bundle folder "Build Box.vm" in a temporary home, a fixed clock and a free-space figure the test sets.
class VMDiskAnalyticsServiceTest : public ::testing::Test
{
protected:
    // The bundle's metadata records a 64 GiB disk (68,719,476,736 bytes). Only the folder is
    // created; tests that need the image call writeDisk.
    VMDiskAnalyticsServiceTest()
    {
        m_bundle = TestBundle(m_home.path() + QStringLiteral("/Build Box.vm")).disk(68'719'476'736ULL);
        QDir().mkpath(m_bundle.bundleURL);
    }

    QString inBundle(const QString &relative) const { return m_bundle.bundleURL + QLatin1Char('/') + relative; }
    // A sibling of the bundle under the home, holding the targets of links that neither measuring
    // nor reclaiming may follow.
    QString outside(const QString &relative) const { return m_home.path() + QStringLiteral("/outside/") + relative; }
    VMBundle::Layout layout() const { return m_bundle.layout(); }

    /// Writes `size` bytes of data, so the file takes real space on the host.
    static void write(const QString &path, qint64 size) { TestFiles::write(path, QByteArray(size, 'x')); }
    // Writes exact bytes, for JSON records and for content that must survive a reclaim unchanged.
    static void write(const QString &path, const QByteArray &content) { TestFiles::write(path, content); }

    // Creates the parent folders, then a symbolic link at path pointing to target.
    static void link(const QString &target, const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(QFile::link(target, path)) << path.toStdString();
    }

    static QStringList entries(const QString &folder)
    {
        // Lists hidden and system entries too, sorted by name and without . and .., so a test sees
        // exactly what remains in a folder.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    /// The allocated bytes of the items, each taken as itself.
    static quint64 allocated(std::initializer_list<QString> paths)
    {
        // Measures each path on its own and adds the results, giving the expected figure for a set
        // of distinct files.
        quint64 sum = 0;
        for (const QString &path : paths)
            sum += FileMeasurements::allocatedSize(path);
        return sum;
    }

    /// A sparse disk image: 8 KiB of data, a hole, and three bytes at the end.
    void writeDisk() const
    {
        // Truncating lets a second call replace an earlier image rather than extend it.
        QFile file(layout().diskImageURL());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(8192, 'd'));
        // Seeking to diskLength - 3 and writing three bytes makes the file exactly 16,777,216
        // bytes long. The range from 8192 up to that point is left as a hole.
        file.seek(diskLength - 3);
        file.write("end");
    }

    // Stores a history the way the service does, through the shared JSON encoder.
    void writeHistory(const VMDiskGrowthHistory &history) const { write(layout().diskGrowthHistoryURL(), sharedJSONEncoder().encode(history)); }
    VMDiskGrowthHistory storedHistory() const { return sharedJSONDecoder().decode<VMDiskGrowthHistory>(read(layout().diskGrowthHistoryURL())); }
    // The bundle's log file inside its Logs folder, read back to check what reclaiming logged.
    QString bundleLog() const { return WrittenLog::read(layout().logsDirectoryURL() + QStringLiteral("/duvuzodovevav.log")); }
    QString appLog() const { return WrittenLog::read(m_home.applicationData() + QStringLiteral("/Logs/app.log")); }

    const GuiThreadDiskAllowance m_worker{"the test measures and reclaims through the service's blocking calls, as the pane's worker does"};
    TemporaryHome m_home;
    LoggingService m_logging;
    DiskImageService m_disks;
    // A fixed clock handed to the service, so every sample and breakdown timestamp equals this
    // value.
    const QDateTime m_now{QDate(2026, 4, 2), QTime(10, 30), QTimeZone::utc()};
    // The figure the free-space provider returns; zero means no usable figure.
    quint64 m_freeSpace = 0;
    bool m_freeSpaceFails = false;
    QStringList m_freeSpaceAskedFor;
    // The service gets the disk and logging services, the fixed clock and a free-space provider.
    // The provider records each path it is asked about and throws EIO while m_freeSpaceFails is
    // set.
    VMDiskAnalyticsService m_analytics{m_disks, m_logging, [this] { return m_now; },
                                       [this](const QString &path) {
                                           m_freeSpaceAskedFor << path;
                                           if (m_freeSpaceFails)
                                               throw PlatformError::posix(EIO, path);
                                           return m_freeSpace;
                                       }};
    // Declared after the service and filled in by the constructor body once m_home exists.
    VMBundle m_bundle;
};

} // namespace

// ---- Measuring ---------------------------------------------------------------

TEST_F(VMDiskAnalyticsServiceTest, BreakdownCountsEachItemOnceUnderTheFolderItLiesIn)
{
    // Builds a bundle with an item in every category, plus hidden items and links. It checks that
    // each item is counted once, under the top-level folder it lies in.
    writeDisk();
    const QString snapshotDisk = inBundle(QStringLiteral("Snapshots/A1/Disk.img"));
    const QString timeline = inBundle(QStringLiteral("Snapshots/Timeline.json"));
    const QString savedState = inBundle(QStringLiteral("SavedState/MachineState.bin"));
    const QString request = inBundle(QStringLiteral("Automation/Requests/R.json"));
    const QString escape = inBundle(QStringLiteral("Automation/escape"));
    const QString restoreRecord = inBundle(QStringLiteral("RestoreImages/RestoreImage.json"));
    const QString restoreImage = inBundle(QStringLiteral("RestoreImages/Restore.iso"));
    const QString log = inBundle(QStringLiteral("Logs/duvuzodovevav.log"));
    const QString metadata = inBundle(QStringLiteral("Metadata.json"));
    const QString auxiliary = inBundle(QStringLiteral("AuxiliaryStorage"));
    const QString manifest = inBundle(QStringLiteral("Bootstrap/manifest.json"));
    const QString history = inBundle(QStringLiteral("DiskGrowthHistory.json"));
    const QString logsNamedFile = inBundle(QStringLiteral("Bootstrap/Logs"));
    write(snapshotDisk, 20'000);
    write(timeline, 100);
    write(savedState, 30'000);
    write(request, 5'000);
    write(outside(QStringLiteral("big")), 1'000'000);
    // Automation/escape is a link to a 1,000,000-byte file outside; only the link itself may
    // count.
    link(outside(QStringLiteral("big")), escape);
    write(restoreRecord, 200);
    write(restoreImage, 40'000);
    write(log, 1'500'000);
    write(metadata, 300);
    write(auxiliary, 60'000);
    write(manifest, 100);
    write(history, 10);
    // A file merely named Logs inside Bootstrap counts as other, because only the bundle's own
    // Logs folder holds logs.
    write(logsNamedFile, 9'000);
    // Hidden items, counted nowhere.
    const QString hidden[] = {inBundle(QStringLiteral(".Metadata.json.tmp")), inBundle(QStringLiteral("Logs/.old")),
                              inBundle(QStringLiteral("Snapshots/.partial/Disk.img")), inBundle(QStringLiteral(".cache/blob"))};
    // Every hidden item really takes space, so its absence from all totals below shows it was
    // skipped.
    for (const QString &path : hidden) {
        write(path, 70'000);
        ASSERT_GT(FileMeasurements::allocatedSize(path), 0U);
    }

    const VMDiskAnalytics analytics = m_analytics.breakdown(m_bundle);
    // Virtual capacity comes from the disk image's length, not the 64 GiB in metadata. Host
    // allocation is the image's own blocks, and everything not in a named folder falls under
    // other.
    const VMDiskAnalytics expected{
        quint64(diskLength),
        allocated({layout().diskImageURL()}),
        allocated({snapshotDisk, timeline}),
        allocated({savedState}),
        allocated({request, escape}),
        allocated({restoreRecord, restoreImage}),
        allocated({log}),
        allocated({metadata, auxiliary, manifest, history, logsNamedFile}),
        m_now,
    };
    EXPECT_EQ(analytics, expected);
    EXPECT_LT(analytics.hostAllocatedBytes, quint64(diskLength));
    EXPECT_LT(analytics.automationBytes, 1'000'000U) << "the link was measured as its target";

    // The same walk gives the recommendations; logs of 1.5 MB qualify.
    EXPECT_EQ(m_analytics.recommendations(m_bundle.bundleURL), analytics.recommendations());
    EXPECT_EQ(m_analytics.recommendations(m_bundle.bundleURL).size(), 3);

    EXPECT_EQ(VMDiskAnalyticsService::allocatedSize(layout().snapshotsDirectoryURL()), expected.snapshotUsageBytes);
    // Measuring the whole bundle gives the sum of every category, with the hidden items still left
    // out.
    EXPECT_EQ(VMDiskAnalyticsService::allocatedSize(m_bundle.bundleURL),
              expected.hostAllocatedBytes + expected.snapshotUsageBytes + expected.savedStateBytes + expected.automationBytes
                  + expected.restoreImageBytes + expected.logBytes + expected.otherBytes);
    link(outside({}), inBundle(QStringLiteral("linked-folder")));
    // A single file, a link to a file, a linked folder and a missing path all measure as zero.
    for (const QString &location : {layout().diskImageURL(), escape, inBundle(QStringLiteral("linked-folder")), inBundle(QStringLiteral("missing"))})
        EXPECT_EQ(VMDiskAnalyticsService::allocatedSize(location), 0U) << location.toStdString();
}

TEST_F(VMDiskAnalyticsServiceTest, AGuestFileWithManyHardLinksCountsItsBlocksOnce)
{
    writeDisk();
    const QString data = inBundle(QStringLiteral("Automation/data"));
    write(data, 1'000'000);
    const QString log = inBundle(QStringLiteral("Logs/duvuzodovevav.log"));
    write(log, 2'000);
    QDir().mkpath(inBundle(QStringLiteral("Automation/links")));
    // Forty POSIX hard links to one file; ::link returns 0 on success.
    for (int index = 0; index < 40; ++index)
        ASSERT_EQ(::link(QFile::encodeName(data).constData(), QFile::encodeName(inBundle(QStringLiteral("Automation/links/") + QString::number(index))).constData()), 0);
    // A link from elsewhere in the bundle: the first name the walk meets counts it, and the total holds it once.
    ASSERT_EQ(::link(QFile::encodeName(data).constData(), QFile::encodeName(inBundle(QStringLiteral("Logs/data"))).constData()), 0);

    const VMDiskAnalytics analytics = m_analytics.breakdown(m_bundle);
    // The file's blocks count once across Automation and Logs together, under whichever name the
    // walk reaches first.
    EXPECT_EQ(analytics.automationBytes + analytics.logBytes, allocated({data, log}));
    const quint64 total = allocated({layout().diskImageURL(), data, log});
    // The bundle total holds the disk, the linked file once and the log, despite 42 names for the
    // file.
    EXPECT_EQ(VMDiskAnalyticsService::allocatedSize(m_bundle.bundleURL), total);
    // Measuring Automation alone still counts the file once, although 41 of its names lie there.
    EXPECT_EQ(VMDiskAnalyticsService::allocatedSize(inBundle(QStringLiteral("Automation"))), allocated({data}));
}

TEST_F(VMDiskAnalyticsServiceTest, WithoutADiskImageTheMetadataCapacityStandsAndNoSampleIsTaken)
{
    write(inBundle(QStringLiteral("Metadata.json")), 300);
    const VMDiskAnalytics analytics = m_analytics.breakdown(m_bundle);
    // Without an image, capacity falls back to the metadata's 64 GiB and host allocation is zero.
    EXPECT_EQ(analytics.virtualCapacityBytes, m_bundle.metadata.diskSizeBytes);
    EXPECT_EQ(analytics.hostAllocatedBytes, 0U);
    EXPECT_EQ(analytics.otherBytes, allocated({inBundle(QStringLiteral("Metadata.json"))}));
    EXPECT_TRUE(m_analytics.recommendations(m_bundle.bundleURL).isEmpty());

    // With no disk image no sample is taken, so no history file appears.
    m_analytics.recordGrowth(m_bundle.bundleURL);
    EXPECT_FALSE(QFile::exists(layout().diskGrowthHistoryURL()));
    write(layout().diskGrowthHistoryURL(), QByteArray("not json"));
    m_analytics.recordGrowth(m_bundle.bundleURL);
    // An existing history that cannot be parsed is left byte for byte as it was when no sample is
    // taken.
    EXPECT_EQ(read(layout().diskGrowthHistoryURL()), QByteArray("not json"));

    // A bundle that has gone measures as empty and takes no sample.
    const VMBundle gone{m_home.path() + QStringLiteral("/Gone.vm"), m_bundle.metadata, {}, {}};
    EXPECT_EQ(m_analytics.breakdown(gone).otherBytes, 0U);
    m_analytics.recordGrowth(gone.bundleURL);
    // Recording growth does not create the missing folder.
    EXPECT_FALSE(QFile::exists(gone.bundleURL));
}

// ---- Growth history ----------------------------------------------------------

TEST_F(VMDiskAnalyticsServiceTest, RecordingGrowthKeepsOneSampleADayAndAYear)
{
    writeDisk();
    // The one sample expected: the fixed time and the disk image's allocated bytes.
    const VMDiskGrowthSample now{m_now, allocated({layout().diskImageURL()})};

    m_analytics.recordGrowth(m_bundle.bundleURL);
    EXPECT_EQ(storedHistory(), (VMDiskGrowthHistory{{now}}));
    m_analytics.recordGrowth(m_bundle.bundleURL);
    EXPECT_EQ(storedHistory(), (VMDiskGrowthHistory{{now}})) << "a second measurement the same day replaces the first";

    // A damaged file gives way to a fresh history.
    write(layout().diskGrowthHistoryURL(), QByteArray("{\"samples\": [oops"));
    EXPECT_EQ(m_analytics.growthHistory(m_bundle.bundleURL), VMDiskGrowthHistory{});
    m_analytics.recordGrowth(m_bundle.bundleURL);
    EXPECT_EQ(storedHistory(), (VMDiskGrowthHistory{{now}}));

    VMDiskGrowthHistory year;
    // 365 samples, one a day, from 365 days ago up to yesterday, with values 0 to 364.
    for (qint64 day = 0; day < 365; ++day)
        year.samples.append({m_now.addDays(day - 365), quint64(day)});
    writeHistory(year);
    m_analytics.recordGrowth(m_bundle.bundleURL);
    const VMDiskGrowthHistory kept = m_analytics.growthHistory(m_bundle.bundleURL);
    ASSERT_EQ(kept.samples.size(), 365);
    // Adding today drops the oldest, so 365 remain, starting at the one from 364 days ago and
    // ending with today.
    EXPECT_EQ(kept.samples.constFirst(), year.samples.at(1));
    EXPECT_EQ(kept.samples.constLast(), now);

    // The pane measures on every showing of the VM: a busy day must not push the year out.
    for (int showing = 0; showing < 10; ++showing)
        m_analytics.recordGrowth(m_bundle.bundleURL);
    EXPECT_EQ(m_analytics.growthHistory(m_bundle.bundleURL), kept);
}

TEST_F(VMDiskAnalyticsServiceTest, AHistoryThatCannotBeWrittenOrReadFailsNobody)
{
    writeDisk();
    // A directory at the history path can be neither written nor read as a history.
    QDir().mkpath(layout().diskGrowthHistoryURL());
    EXPECT_NO_THROW(m_analytics.recordGrowth(m_bundle.bundleURL));
    EXPECT_TRUE(QFileInfo(layout().diskGrowthHistoryURL()).isDir());
    EXPECT_EQ(m_analytics.growthHistory(m_bundle.bundleURL), VMDiskGrowthHistory{});
    // With an unreadable history, no estimate can be made.
    EXPECT_EQ(m_analytics.estimatedDaysUntilHostFull(m_bundle.bundleURL), std::nullopt);
}

TEST_F(VMDiskAnalyticsServiceTest, DaysUntilFullUseTheFreeSpaceOfTheBundlesVolume)
{
    // The disk grows from 0 to 50 GB over 10 days, 5 GB a day, so 500 GB free lasts 100 days.
    const VMDiskGrowthHistory tenDays{{{m_now.addDays(-10), 0}, {m_now, 50 * GB}}};
    const struct {
        const char *name;
        std::optional<VMDiskGrowthHistory> stored;
        quint64 freeSpace;
        bool freeSpaceFails;
        std::optional<double> days;
    } table[] = {
        {"500 GB free, 5 GB a day", tenDays, 500 * GB, false, 100.0},
        {"no free-space figure", tenDays, 0, false, std::nullopt},
        {"free space unreadable", tenDays, 500 * GB, true, std::nullopt},
        {"no history", std::nullopt, 500 * GB, false, std::nullopt},
        {"no growth", VMDiskGrowthHistory{{{m_now.addDays(-10), 50 * GB}, {m_now, 0}}}, 500 * GB, false, std::nullopt},
    };
    for (const auto &row : table) {
        // Each row starts without a history, and writes one only when the row has it.
        QFile::remove(layout().diskGrowthHistoryURL());
        if (row.stored)
            writeHistory(*row.stored);
        m_freeSpace = row.freeSpace;
        m_freeSpaceFails = row.freeSpaceFails;
        EXPECT_EQ(m_analytics.estimatedDaysUntilHostFull(m_bundle.bundleURL), row.days) << row.name;
        // Clears the recorded requests so only the capacity call below is checked.
        m_freeSpaceAskedFor.clear();
        // A failing provider reports as zero available bytes.
        EXPECT_EQ(m_analytics.hostAvailableCapacityBytes(m_bundle.bundleURL), row.freeSpaceFails ? 0 : row.freeSpace) << row.name;
        // The provider is asked exactly once, and for the bundle path itself.
        EXPECT_EQ(m_freeSpaceAskedFor, QStringList{m_bundle.bundleURL}) << row.name;
    }
}

// ---- Reclaiming --------------------------------------------------------------

TEST_F(VMDiskAnalyticsServiceTest, DeletingRestoreImagesKeepsOnlyTheRecord)
{
    write(inBundle(QStringLiteral("RestoreImages/RestoreImage.json")), QByteArray("{}"));
    write(inBundle(QStringLiteral("RestoreImages/Restore.iso")), 40'000);
    // A hidden file, an unpacked folder and a link to an outside file must all go, leaving only
    // the record.
    write(inBundle(QStringLiteral("RestoreImages/.partial")), 10);
    write(inBundle(QStringLiteral("RestoreImages/unpacked/kernel")), 10);
    write(outside(QStringLiteral("keep.iso")), QByteArray("mine"));
    link(outside(QStringLiteral("keep.iso")), inBundle(QStringLiteral("RestoreImages/linked.iso")));

    m_analytics.reclaim(ReclaimAction::deleteRestoreImages, m_bundle);
    EXPECT_EQ(entries(layout().restoreImagesDirectoryURL()), QStringList{QStringLiteral("RestoreImage.json")});
    EXPECT_EQ(read(layout().restoreImageInfoURL()), QByteArray("{}"));
    // The link was removed, not followed, so its target keeps its content.
    EXPECT_EQ(read(outside(QStringLiteral("keep.iso"))), QByteArray("mine"));
    // The action is logged in the bundle's log with the bundle's display name.
    EXPECT_TRUE(bundleLog().endsWith(QStringLiteral("[DiskAnalytics] Reclaimed space via deleteRestoreImages for Build Box\n"))) << bundleLog().toStdString();
}

TEST_F(VMDiskAnalyticsServiceTest, DeletingSnapshotsRemovesTheFolderButNoLinkTarget)
{
    write(inBundle(QStringLiteral("Snapshots/Timeline.json")), QByteArray("{}"));
    write(inBundle(QStringLiteral("Snapshots/A1/Disk.img")), 20'000);
    write(outside(QStringLiteral("photos/one.jpg")), QByteArray("mine"));
    link(outside(QStringLiteral("photos")), inBundle(QStringLiteral("Snapshots/A1/escape")));

    // The whole Snapshots folder goes, including a link inside it, while the linked folder's
    // contents stay.
    m_analytics.reclaim(ReclaimAction::deleteSnapshots, m_bundle);
    EXPECT_FALSE(FileOperations::itemExists(layout().snapshotsDirectoryURL()));
    EXPECT_EQ(read(outside(QStringLiteral("photos/one.jpg"))), QByteArray("mine"));
    EXPECT_EQ(bundleLog().count(QStringLiteral("[DiskAnalytics] Reclaimed space via deleteSnapshots for Build Box")), 1);

    // Nothing to remove is no failure, and is logged all the same.
    m_analytics.reclaim(ReclaimAction::deleteSnapshots, m_bundle);
    EXPECT_EQ(bundleLog().count(QStringLiteral("[DiskAnalytics] Reclaimed space via deleteSnapshots for Build Box")), 2);

    // A linked Snapshots folder loses the link only.
    link(outside(QStringLiteral("photos")), layout().snapshotsDirectoryURL());
    m_analytics.reclaim(ReclaimAction::deleteSnapshots, m_bundle);
    EXPECT_FALSE(FileOperations::itemExists(layout().snapshotsDirectoryURL()));
    EXPECT_EQ(entries(outside(QStringLiteral("photos"))), QStringList{QStringLiteral("one.jpg")});
}

TEST_F(VMDiskAnalyticsServiceTest, ClearingLogsEmptiesTheFolderAndStartsANewLog)
{
    // Writes a line into the bundle's log file before clearing.
    m_logging.log(QStringLiteral("an old line"), QStringLiteral("Test"), m_bundle.bundleURL);
    write(inBundle(QStringLiteral("Logs/qemu.log")), 2'000'000);
    write(inBundle(QStringLiteral("Logs/.hidden")), 10);
    write(outside(QStringLiteral("notes.txt")), QByteArray("mine"));
    link(outside(QStringLiteral("notes.txt")), inBundle(QStringLiteral("Logs/notes.txt")));

    // Every entry in Logs, hidden ones and links included, is removed. The log is then started
    // again with only the reclaim line, hence one newline.
    m_analytics.reclaim(ReclaimAction::clearLogs, m_bundle);
    EXPECT_EQ(entries(layout().logsDirectoryURL()), QStringList{QStringLiteral("duvuzodovevav.log")});
    EXPECT_TRUE(bundleLog().endsWith(QStringLiteral("] [DiskAnalytics] Reclaimed space via clearLogs for Build Box\n")));
    EXPECT_EQ(bundleLog().count(QLatin1Char('\n')), 1);
    EXPECT_EQ(read(outside(QStringLiteral("notes.txt"))), QByteArray("mine"));
}

// When RestoreImages or Logs is a link to an outside folder, the action fails with ENOTDIR and
// that folder's path. The target's files, including one named like the restore record, are left
// alone.
TEST_F(VMDiskAnalyticsServiceTest, ALinkInPlaceOfAnEmptiedFolderIsRefused)
{
    write(outside(QStringLiteral("documents/letter.txt")), QByteArray("mine"));
    write(outside(QStringLiteral("documents/RestoreImage.json")), QByteArray("mine too"));
    const struct {
        ReclaimAction action;
        QString folder;
    } table[] = {
        {ReclaimAction::deleteRestoreImages, layout().restoreImagesDirectoryURL()},
        {ReclaimAction::clearLogs, layout().logsDirectoryURL()},
    };
    for (const auto &row : table) {
        link(outside(QStringLiteral("documents")), row.folder);
        try {
            m_analytics.reclaim(row.action, m_bundle);
            ADD_FAILURE() << "no failure for " << toRaw(row.action).toStdString();
        } catch (const PlatformError &error) {
            EXPECT_EQ(error.code(), ENOTDIR) << error.what();
            EXPECT_EQ(error.path(), row.folder);
        }
        EXPECT_EQ(entries(outside(QStringLiteral("documents"))), (QStringList{QStringLiteral("RestoreImage.json"), QStringLiteral("letter.txt")}));
        // QFile::remove deletes the link, not its target, ready for the next row.
        QFile::remove(row.folder);
    }
    // Neither refused action was logged anywhere.
    EXPECT_FALSE(appLog().contains(QStringLiteral("Reclaimed")));
    EXPECT_FALSE(bundleLog().contains(QStringLiteral("Reclaimed")));
}

TEST_F(VMDiskAnalyticsServiceTest, AFailedRemovalStopsTheActionUnlogged)
{
    write(inBundle(QStringLiteral("Logs/locked.log")), 10);
    // Tries to make the file immutable so its removal fails; where the host cannot, the test is
    // skipped.
    const FileSystemTraps::ImmutableFile locked(inBundle(QStringLiteral("Logs/locked.log")));
    if (!locked.isSet())
        GTEST_SKIP() << "cannot mark a file immutable here";

    // The removal error stops the action: the file stays and no reclaim line is logged.
    EXPECT_THROW(m_analytics.reclaim(ReclaimAction::clearLogs, m_bundle), PlatformError);
    EXPECT_TRUE(QFile::exists(inBundle(QStringLiteral("Logs/locked.log"))));
    EXPECT_FALSE(bundleLog().contains(QStringLiteral("Reclaimed")));
    EXPECT_FALSE(appLog().contains(QStringLiteral("Reclaimed")));
}
