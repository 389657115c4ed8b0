// SPDX-License-Identifier: MIT
// What the library reports done is still there after a power cut: each step
// runs on a folder that keeps only what was synced (PowerCutDisk), the power
// is cut right after it, and the library is loaded from what survived.
#include "DiskImageService.h"
#include "FakeHttpServer.h"
#include "FileBookmarkService.h"
#include "IsoImage.h"
#include "JSONCoding.h"
#include "LinuxISODownload.h"
#include "LoggingService.h"
#include "MachineIdentityService.h"
#include "PowerCutDisk.h"
#include "QtPrinters.h"
#include "RecordingFakes.h"
#include "TaskOutcome.h"
#include "TemporaryHome.h"
#include "TestFiles.h"
#include "ZipArchiveEnd.h"
#include "VMCloneService.h"
#include "VMExportService.h"
#include "VMSnapshotService.h"
#include "VMStore.h"
#include "VMTemplateService.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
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
    DiskImageService disks;
    VMSnapshotService snapshots{disks, logging};
    VMTemplateService templates{logging, [] { return HostCapacity{8, 16ULL << 30}; }};
    VMExportService exports{logging, store};
};

class PowerCutTest : public ::testing::Test
{
public:
    /// A new disk holding the library with "Dev" (a sparse disk and a saved state), everything on it durable.
    void startOnNewDisk()
    {
        m_library.reset();
        m_home.reset();
        m_disk.reset();
        m_work = std::make_unique<QTemporaryDir>();
        m_disk = std::make_unique<PowerCutDisk>(m_work->path());
        if (m_disk->unavailable())
            return;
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

    /// Closes the library, cuts the power and opens the library on what survived.
    void cutPower()
    {
        m_library.reset();
        ASSERT_TRUE(m_disk->cutPower()) << m_disk->unavailable().value_or(QString()).toStdString();
        openLibrary();
    }
    /// The same after a clean shutdown: everything written stays.
    void settle()
    {
        m_library.reset();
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
        {"a backup",
         [&](PowerCutTest &test) { made = test.library().store.backupBundle(test.m_dev, test.disk() + QStringLiteral("/Backups")); },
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
             made = waitForOutcome(test.library().exports.exportAsBundle(test.dev(), test.disk() + QStringLiteral("/Exports"), QStringLiteral("Copy"),
                                                                         configuration))
                        .get();
         },
         [&](PowerCutTest &) {
             const VMBundle::Layout exported{made};
             ASSERT_TRUE(QFile::exists(exported.metadataURL())) << made.toStdString();
             EXPECT_EQ(diskMarker(exported.diskImageURL()), "disk one");
             EXPECT_EQ(wholeOrNone(exported.savedStateFileURL()), "(none)");
         }},
        {"an export as an archive",
         [&](PowerCutTest &test) {
             QDir().mkpath(test.disk() + QStringLiteral("/Exports"));
             test.settle();
             made = waitForOutcome(test.library().exports.exportAsArchive(test.dev(), test.disk() + QStringLiteral("/Exports"), QStringLiteral("Copy"),
                                                                          VMExportConfiguration{}))
                        .get();
         },
         [&](PowerCutTest &) { EXPECT_TRUE(ZipArchiveEnd::isComplete(made)) << made.toStdString(); }},
        {"a template",
         [&](PowerCutTest &test) { test.library().templates.createTemplate(test.dev(), QStringLiteral("Agent"), {}, VMTemplateCategory::custom); },
         [&](PowerCutTest &test) {
             const QList<VMTemplate> &templates = test.library().templates.templates();
             EXPECT_TRUE(std::any_of(templates.cbegin(), templates.cend(), [](const VMTemplate &entry) { return entry.name == QStringLiteral("Agent"); }));
         }},
        {"a finished download",
         [&](PowerCutTest &test) {
             made = test.dev().bundleURL + QStringLiteral("/LinuxInstall.iso");
             LinuxISODownload download;
             waitForOutcome(download.run(server.url(QStringLiteral("/debian.iso")), made, {})).get();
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
