// SPDX-License-Identifier: MIT
// What the library reports done is still there after a power cut: each step
// runs on a folder that keeps only what was synced (PowerCutDisk), the power
// is cut right after it, and the library is loaded from what survived.
#include "DiskImageService.h"
#include "EventLoopWait.h"
#include "FakeHttpServer.h"
#include "FileBookmarkService.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "IsoImage.h"
#include "JSONCoding.h"
#include "LinuxISODownload.h"
#include "LoggingService.h"
#include "MachineIdentityService.h"
#include "PowerCutDisk.h"
#include "ProcessRun.h"
#include "ProtectionMirror.h"
#include "QtPrinters.h"
#include "RecordingFakes.h"
#include "TaskOutcome.h"
#include "TemporaryHome.h"
#include "TestFiles.h"
#include "WorkerPool.h"
#include "ZipArchiveEnd.h"
#include "VMBackupService.h"
#include "VMCloneService.h"
#include "VMExportService.h"
#include "VMSnapshotService.h"
#include "VMStore.h"
#include "VMTemplateService.h"
#include "WriteSteps.h"
#include "WrittenLog.h"

#include <QCoroTask>
#include <QMutex>
#include <QRegularExpression>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <memory>

namespace {

constexpr qint64 diskLength = 16 * 1024 * 1024;

/// The services of one library, opened on what the disk holds now.
struct Library {
    LoggingService logging;
    QList<MountPoint> mounts{{QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("uuid:ROOT")}};
    FileBookmarkService bookmarks{[this] { return mounts; }};
    RecordingAccess access;
    RecordingFileViewer viewer;
    VMStore store{VMStore::Services{logging, bookmarks, access, viewer}};
    MachineIdentityService identity;
    VMCloneService clones{store, identity, logging};
    VMBackupService backups{store, access, logging};
    DiskImageService disks;
    VMSnapshotService snapshots{disks, logging};
    VMTemplateService templates{logging, [] { return HostCapacity{8, 16ULL << 30}; }};
    VMExportService exports{logging, store};
};

class PowerCutTest : public ::testing::Test
{
public:
    /// What a power cut may follow is what the library's workers write: the test calls their blocking functions itself.
    const GuiThreadDiskAllowance m_worker{"the test writes, copies and reads back the library as its workers do"};

    /// A new disk holding the library with "Dev" (a sparse disk and a saved state), everything on it durable.
    void startOnNewDisk()
    {
        closeLibrary();
        m_home.reset();
        m_disk.reset();
        m_work = std::make_unique<QTemporaryDir>();
        m_disk = std::make_unique<PowerCutDisk>(m_work->path());
        if (m_disk->unavailable())
            return;
        // This process's run holds its lock file open from its start, as the application does, in the home it
        // started in: never on a disk the test unmounts.
        ProcessRun::tag();
        m_home = std::make_unique<XdgHomesAt>(m_disk->path());
        openLibrary();

        VMBundle bundle;
        bundle.bundleURL = root() + QStringLiteral("/Dev.vm");
        bundle.metadata.id = QUuid::createUuid();
        bundle.metadata.guestOSType = VMGuestOSType::linux;
        bundle.metadata.name = QStringLiteral("Dev");
        bundle.metadata.bundleName = QStringLiteral("Dev.vm");
        bundle.metadata.createdAt = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
        bundle.metadata.updatedAt = bundle.metadata.createdAt;
        bundle.metadata.hardwareProfile = VMHardwareProfile{2, 4'000'000'000ULL, quint64(diskLength), 1920, 1200, 80};
        bundle.metadata.installSource = VMInstallSource::latestSupportedAutomatic();
        bundle.metadata.normalize();
        library().store.updateBundle(bundle);
        m_dev = bundle.id();
        writeDisk(bundle, "disk one");
        writeState(bundle, "state one");
        settle();
    }

    Library &library() { return *m_library; }
    static QString root() { return QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Zovozu VM Lab/VirtualMachines"); }
    QString disk() const { return m_disk->path(); }
    VMBundle dev() const { return m_library->store.bundle(m_dev).value(); }

    /// A sparse disk image: `marker` at the start, "end" at the end.
    static void writeDisk(const VMBundle &bundle, const QByteArray &marker)
    {
        QFile file(bundle.layout().diskImageURL());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(marker);
        file.seek(diskLength - 3);
        file.write("end");
    }
    static void writeState(const VMBundle &bundle, const QByteArray &content)
    {
        QDir().mkpath(bundle.layout().savedStateDirectoryURL());
        TestFiles::write(bundle.layout().savedStateFileURL(), content);
    }
    static QByteArray diskMarker(const QString &diskImage)
    {
        QFile file(diskImage);
        return file.open(QIODevice::ReadOnly) ? file.read(8) : QByteArray("(none)");
    }
    static QByteArray wholeOrNone(const QString &path) { return QFile::exists(path) ? TestFiles::read(path) : QByteArray("(none)"); }

    /**
     * Closes the library as the application quits: the log lines it handed to
     * the log's writer thread are written, so that no file stays open below
     * the disk when it is unmounted.
     */
    void closeLibrary()
    {
        m_library.reset();
        ASSERT_TRUE(WrittenLog::waitForAll());
    }

    /// Closes the library, cuts the power and opens the library on what survived.
    void cutPower()
    {
        closeLibrary();
        ASSERT_TRUE(m_disk->cutPower()) << m_disk->unavailable().value_or(QString()).toStdString();
        openLibrary();
    }
    /// The same after a clean shutdown: everything written stays.
    void settle()
    {
        closeLibrary();
        ASSERT_TRUE(m_disk->settle()) << m_disk->unavailable().value_or(QString()).toStdString();
        openLibrary();
    }

    void openLibrary()
    {
        m_library = std::make_unique<Library>();
        QCoro::waitFor(m_library->store.reload());
    }

    /// Fails under the developer's test run, where the folder must be there; skips elsewhere.
    bool diskIsAvailable() const
    {
        if (!m_disk->unavailable())
            return true;
        if (!qEnvironmentVariableIsEmpty("ZOVOZU_REQUIRE_FUSE"))
            ADD_FAILURE() << "No power-cut folder: " << m_disk->unavailable()->toStdString();
        return false;
    }

    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<PowerCutDisk> m_disk;
    std::unique_ptr<XdgHomesAt> m_home;
    std::unique_ptr<Library> m_library;
    QUuid m_dev;
};

} // namespace

TEST_F(PowerCutTest, WhatEachStepReportsDoneSurvivesAPowerCutAndNothingOlderIsLost)
{
    FakeHttpServer server;
    QTemporaryDir served;
    const QString isoPath = served.path() + QStringLiteral("/debian.iso");
    ASSERT_TRUE(IsoImage::write(isoPath, {{"README.TXT", QByteArray(300'000, 'r')}}));
    server.setResponder([&](const FakeHttpServer::Request &request) { return FakeHttpServer::fileResponse(request, isoPath, "\"v1\""); });

    // What a step reported done, for its check after the power cut.
    QString made;
    QUuid madeID;
    const struct {
        const char *what;
        std::function<void(PowerCutTest &)> step;
        std::function<void(PowerCutTest &)> survived;
    } steps[] = {
        {"a metadata change",
         [&](PowerCutTest &test) {
             VMBundle renamed = test.dev();
             renamed.metadata.name = QStringLiteral("Renamed");
             test.library().store.updateBundle(renamed);
         },
         [&](PowerCutTest &test) { EXPECT_EQ(test.dev().metadata.name, QStringLiteral("Renamed")); }},
        {"a clone",
         [&](PowerCutTest &test) { madeID = test.library().clones.clone(test.dev(), QStringLiteral("Dev Copy"), true, false).id(); },
         [&](PowerCutTest &test) {
             const std::optional<VMBundle> clone = test.library().store.bundle(madeID);
             ASSERT_TRUE(clone.has_value());
             EXPECT_EQ(clone->metadata.name, QStringLiteral("Dev Copy"));
             EXPECT_EQ(diskMarker(clone->layout().diskImageURL()), "disk one");
             EXPECT_EQ(QFileInfo(clone->layout().diskImageURL()).size(), diskLength);
         }},
        {"Backup",
         [&](PowerCutTest &test) { made = test.library().backups.backupBundle(test.m_dev, test.disk() + QStringLiteral("/Backups")); },
         [&](PowerCutTest &) {
             const VMBundle::Layout backup{made};
             ASSERT_TRUE(QFile::exists(backup.metadataURL())) << made.toStdString();
             EXPECT_EQ(sharedJSONDecoder().decode<VMMetadata>(TestFiles::read(backup.metadataURL())).name, QStringLiteral("Dev"));
             EXPECT_EQ(diskMarker(backup.diskImageURL()), "disk one");
             EXPECT_EQ(wholeOrNone(backup.savedStateFileURL()), "state one");
         }},
        {"a snapshot",
         [&](PowerCutTest &test) { madeID = test.library().snapshots.createSnapshot(test.dev(), QStringLiteral("First"), {}, false).id; },
         [&](PowerCutTest &test) {
             const VMSnapshotTimeline timeline = test.library().snapshots.loadTimeline(test.dev());
             ASSERT_EQ(timeline.snapshots.size(), 1);
             EXPECT_EQ(timeline.snapshots.front().id, madeID);
             EXPECT_EQ(diskMarker(test.dev().layout().urlForRelativePath(timeline.snapshots.front().diskRelativePath)), "disk one");
             EXPECT_EQ(wholeOrNone(test.dev().layout().urlForRelativePath(timeline.snapshots.front().stateRelativePath)), "state one");
         }},
        {"the restore of a snapshot",
         [&](PowerCutTest &test) {
             madeID = test.library().snapshots.createSnapshot(test.dev(), QStringLiteral("First"), {}, false).id;
             writeDisk(test.dev(), "disk two");
             writeState(test.dev(), "state two");
             test.settle();
             test.library().snapshots.restoreSnapshot(madeID, test.dev());
         },
         [&](PowerCutTest &test) {
             EXPECT_EQ(diskMarker(test.dev().layout().diskImageURL()), "disk one");
             EXPECT_EQ(wholeOrNone(test.dev().layout().savedStateFileURL()), "state one");
             EXPECT_EQ(test.library().snapshots.loadTimeline(test.dev()).activeSnapshotID, madeID);
         }},
        {"an export as a bundle, its saved state left out",
         [&](PowerCutTest &test) {
             // The user chooses a folder that is there.
             QDir().mkpath(test.disk() + QStringLiteral("/Exports"));
             test.settle();
             VMExportConfiguration configuration;
             configuration.includeSavedState = false;
             made = outcomeFromEventLoop([&] { return test.library().exports.exportAsBundle(test.dev(), test.disk() + QStringLiteral("/Exports"), QStringLiteral("Copy"),
                                                                         configuration); })
                        .get();
         },
         [&](PowerCutTest &) {
             const VMBundle::Layout exported{made};
             ASSERT_TRUE(QFile::exists(exported.metadataURL())) << made.toStdString();
             EXPECT_EQ(diskMarker(exported.diskImageURL()), "disk one");
             EXPECT_EQ(wholeOrNone(exported.savedStateFileURL()), "(none)");
         }},
        {"ExportAsAnArchive",
         [&](PowerCutTest &test) {
             QDir().mkpath(test.disk() + QStringLiteral("/Exports"));
             test.settle();
             made = outcomeFromEventLoop([&] { return test.library().exports.exportAsArchive(test.dev(), test.disk() + QStringLiteral("/Exports"), QStringLiteral("Copy"),
                                                                          VMExportConfiguration{}); })
                        .get();
         },
         [&](PowerCutTest &) { EXPECT_TRUE(ZipArchiveEnd::isComplete(made)) << made.toStdString(); }},
        {"a template",
         [&](PowerCutTest &test) {
             outcomeFromEventLoop([&] { return test.library().templates.createTemplate(test.dev(), QStringLiteral("Agent"), {}, VMTemplateCategory::custom); }).get();
         },
         [&](PowerCutTest &test) {
             ASSERT_TRUE(EventLoopWait::waitUntil([&] { return test.library().templates.hasReadStoredTemplates(); }));
             const QList<VMTemplate> &templates = test.library().templates.templates();
             EXPECT_TRUE(std::any_of(templates.cbegin(), templates.cend(), [](const VMTemplate &entry) { return entry.name == QStringLiteral("Agent"); }));
         }},
        {"a finished download",
         [&](PowerCutTest &test) {
             made = test.dev().bundleURL + QStringLiteral("/LinuxInstall.iso");
             LinuxISODownload download;
             outcomeFromEventLoop([&] { return download.run(server.url(QStringLiteral("/debian.iso")), made, {}); }).get();
         },
         [&](PowerCutTest &) { EXPECT_EQ(wholeOrNone(made), TestFiles::read(isoPath)); }},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        startOnNewDisk();
        if (!diskIsAvailable())
            GTEST_SKIP() << "No power-cut folder: " << m_disk->unavailable()->toStdString();
        step.step(*this);
        cutPower();
        step.survived(*this);
        // Whatever the step replaced or added, the VM it worked on is still whole.
        ASSERT_TRUE(m_library->store.bundle(m_dev).has_value());
        EXPECT_EQ(diskMarker(dev().layout().diskImageURL()).left(5), "disk ");
    }
}

namespace {

/// The items of `folder` whose names begin with a dot: what an action of the library makes only for a while.
QStringList hiddenEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).filter(QRegularExpression(QStringLiteral("^\\.")));
}

QStringList visibleEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

/// Whether the bundle at `url` is whole: "Dev"'s metadata, its disk whole, its saved state as `state` ("(none)" for none).
void expectWholeCopy(const QString &url, const QByteArray &state)
{
    const VMBundle::Layout copy{url};
    ASSERT_TRUE(QFile::exists(copy.metadataURL())) << url.toStdString();
    EXPECT_EQ(sharedJSONDecoder().decode<VMMetadata>(TestFiles::read(copy.metadataURL())).name, QStringLiteral("Dev"));
    EXPECT_EQ(PowerCutTest::diskMarker(copy.diskImageURL()), "disk one");
    EXPECT_EQ(QFileInfo(copy.diskImageURL()).size(), diskLength);
    EXPECT_EQ(PowerCutTest::wholeOrNone(copy.savedStateFileURL()), state);
}

} // namespace

namespace {

const QString backups = QStringLiteral("/Backups");
const QString exports = QStringLiteral("/Exports");

/// An action whose every write step a power cut may follow.
struct CutAction {
    /// The test's name.
    const char *name;
    std::function<void(PowerCutTest &)> action;
    /// Checks the library loaded from an image; `last` is the image taken once the action reported success.
    std::function<void(PowerCutTest &, bool last)> check;
};

void PrintTo(const CutAction &action, std::ostream *out) { *out << action.name; }

const CutAction cutActions[] = {
    {"Delete",
     [](PowerCutTest &test) {
         test.library().store.deleteBundle(test.m_dev);
         // The folder set aside is removed on a worker: cuts while it works count too.
         WorkerPool::instance()->waitForDone();
         QCoreApplication::processEvents();
     },
     [](PowerCutTest &test, bool last) {
         const QString bundle = PowerCutTest::root() + QStringLiteral("/Dev.vm");
         if (const std::optional<VMBundle> dev = test.library().store.bundle(test.m_dev)) {
             // Never a VM that loads with its disk gone.
             EXPECT_FALSE(last) << "the VM reported deleted came back";
             expectWholeCopy(dev->bundleURL, "state one");
             return;
         }
         EXPECT_FALSE(QFileInfo::exists(bundle)) << "the VM left the library while its folder stayed";
         if (last) {
             EXPECT_EQ(hiddenEntries(PowerCutTest::root()), QStringList{QStringLiteral(".DuvuzodOvevavProtection")});
             EXPECT_EQ(QDir(ProtectionMirror::mirrorRootURL(bundle)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                       QStringList()) << "the deleted VM's mirror came back";
         }
     }},
    {"Backup",
     [](PowerCutTest &test) { test.library().backups.backupBundle(test.m_dev, test.disk() + backups); },
     [](PowerCutTest &test, bool last) {
         const QString folder = test.disk() + backups;
         const QStringList visible = visibleEntries(folder);
         if (last)
             ASSERT_EQ(visible, QStringList{QStringLiteral("Dev.vm")});
         for (const QString &name : visible)
             expectWholeCopy(folder + QLatin1Char('/') + name, "state one");
         if (last) {
             EXPECT_EQ(hiddenEntries(folder), QStringList());
             EXPECT_EQ(hiddenEntries(folder + QStringLiteral("/Dev.vm")), QStringList()) << "the finished copy is still marked as being made";
         }
     }},
    {"ExportAsABundle",
     [](PowerCutTest &test) {
         VMExportConfiguration configuration;
         configuration.includeSavedState = false;
         outcomeFromEventLoop([&] { return test.library().exports.exportAsBundle(test.dev(), test.disk() + exports, QStringLiteral("Copy"), configuration); }).get();
     },
     [](PowerCutTest &test, bool last) {
         const QString folder = test.disk() + exports;
         if (last)
             ASSERT_EQ(visibleEntries(folder), QStringList{QStringLiteral("Copy.vm")});
         if (QFileInfo::exists(folder + QStringLiteral("/Copy.vm")))
             expectWholeCopy(folder + QStringLiteral("/Copy.vm"), "(none)");
         if (last)
             EXPECT_EQ(hiddenEntries(folder), QStringList()) << "the export's staging folder came back";
     }},
    {"ExportAsAnArchive",
     [](PowerCutTest &test) {
         outcomeFromEventLoop([&] { return test.library().exports.exportAsArchive(test.dev(), test.disk() + exports, QStringLiteral("Copy"), VMExportConfiguration{}); })
             .get();
     },
     [](PowerCutTest &test, bool last) {
         const QString folder = test.disk() + exports;
         const QString archive = folder + QStringLiteral("/Copy.vmarchive");
         if (last)
             ASSERT_EQ(visibleEntries(folder), QStringList{QStringLiteral("Copy.vmarchive")});
         if (QFileInfo::exists(archive))
             EXPECT_TRUE(ZipArchiveEnd::isComplete(archive));
         if (last)
             EXPECT_EQ(hiddenEntries(folder), QStringList()) << "the export's staging folder came back";
     }},
};

/// One test per action: each remounts the disk once per write step, which takes minutes under the sanitizers.
class PowerCutActionTest : public PowerCutTest, public ::testing::WithParamInterface<CutAction>
{
};

} // namespace

TEST_P(PowerCutActionTest, ACutAtAnyStepOfAnActionLeavesWhatWasThereBeforeOrWhatTheActionMade)
{
    const CutAction &action = GetParam();
    startOnNewDisk();
    if (!diskIsAvailable())
        GTEST_SKIP() << "No power-cut folder: " << m_disk->unavailable()->toStdString();
    // The user chooses folders that are there.
    QDir().mkpath(disk() + backups);
    QDir().mkpath(disk() + exports);
    settle();

    QMutex taking;
    QStringList images;
    WriteSteps::setHook([&](WriteSteps::Step, const QString &) {
        const QMutexLocker locked(&taking);
        images.append(m_disk->imageNow());
    });
    action.action(*this);
    WriteSteps::setHook({});
    const QString last = m_disk->imageNow();
    ASSERT_GT(images.size(), 1);
    images.append(last);

    for (const QString &image : std::as_const(images)) {
        SCOPED_TRACE(image.toStdString());
        closeLibrary();
        ASSERT_TRUE(m_disk->mountImage(image)) << m_disk->unavailable().value_or(QString()).toStdString();
        openLibrary();
        action.check(*this, image == last);
        // Whatever the action did, "Dev" is whole wherever it is listed.
        if (const std::optional<VMBundle> dev = library().store.bundle(m_dev))
            EXPECT_EQ(diskMarker(dev->layout().diskImageURL()), "disk one");
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, PowerCutActionTest, ::testing::ValuesIn(cutActions),
                         [](const ::testing::TestParamInfo<CutAction> &info) { return std::string(info.param.name); });
