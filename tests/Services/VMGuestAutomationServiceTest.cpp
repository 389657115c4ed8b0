// SPDX-License-Identifier: MIT
#include "TestFiles.h"
#include "LinkExchange.h"
#include "RecordingFakes.h"
#include "TestBundle.h"
#include "VMGuestAutomationService.h"

#include "ClipboardText.h"
#include "ExtendedAttributes.h"
#include "FileViewer.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "ItemAttributes.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "QtPrinters.h"
#include "SecurityScopedAccess.h"
#include "TemporaryHome.h"
#include "VMGuestAutomationHeartbeat.h"
#include "WrittenLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using TestFiles::read;
using TestFiles::write;

// A fixed UTC time stamped into heartbeats, requests and responses, so records compare equal after
// a round trip through JSON.
const QDateTime aMonthAgo = QDateTime(QDate(2026, 1, 10), QTime(8, 30, 15), Qt::UTC);

/// What the process's read calls have taken in so far (rchar of /proc/self/io), whatever the file system and its cache.
qint64 bytesReadByThisProcess()
{
    // Where /proc is not available this returns 0, and the bytes-read check that uses it then
    // always passes.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    // mid(6) skips the "rchar:" prefix, leaving the counter's digits.
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return 0;
}

/**
 * One bundle, "Build Agent", in a temporary home, with the application's
 * resources in <home>/resources and a source tree in <home>/source.
 */
class VMGuestAutomationServiceTest : public ::testing::Test
{
protected:
    VMGuestAutomationServiceTest()
    {
        // Disk size of 128'000'000'000 bytes; a queued request must report exactly this as its
        // requested size.
        m_bundle = TestBundle(m_home.path() + QStringLiteral("/Build Agent.vm")).disk(128'000'000'000ULL);
        QDir().mkpath(m_bundle.bundleURL);
    }

    QString at(const QString &relative) const { return m_home.path() + QLatin1Char('/') + relative; }
    QString automation(const QString &relative = {}) const
    {
        return m_bundle.bundleURL + QStringLiteral("/Automation") + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
    }
    QString resources(const QString &relative) const { return at(QStringLiteral("resources/") + relative); }

    static void link(const QString &target, const QString &path)
    {
        // Creates the link's parent folder first. A failed assertion here returns only from this
        // helper, but the test is still marked as failed.
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0) << path.toStdString();
    }
    // Whole seconds with zero nanoseconds, so the tests can compare modification times by tv_sec.
    static void setModified(const QString &path, time_t seconds) { ItemAttributes::setModificationTime(path, { seconds, 0 }); }
    static ItemAttributes::Status status(const QString &path) { return ItemAttributes::status(path); }
    // Encoded with the shared encoder, so the service's decoder reads these records like its own.
    template <typename Record> static QByteArray encoded(const Record &record) { return sharedJSONEncoder().encode(record); }
    static VMGuestAutomationRequest request()
    {
        // Each call gets a fresh UUID, so records written from it never share a file name or an
        // id.
        return VMGuestAutomationRequest { QUuid::createUuid(), VMGuestAutomationCommand::expandSystemAPFSContainer, aMonthAgo, 1 };
    }
    static VMGuestAutomationResponse response(const QString &message)
    {
        return VMGuestAutomationResponse { QUuid::createUuid(), true, aMonthAgo, message };
    }

    QString bundleLog() const { return WrittenLog::read(m_bundle.bundleURL + QStringLiteral("/Logs/duvuzodovevav.log")); }

    const GuiThreadDiskAllowance m_worker { "the test calls the service's blocking calls, as the host's workers do" };
    TemporaryHome m_home;
    LoggingService m_logging;
    RecordingAccess m_access;
    RecordingFileViewer m_viewer;
    VMBundle m_bundle;
    // Built from members declared above it. m_bundle is assigned only in the constructor body,
    // after the service already exists, so the service never holds the bundle itself.
    VMGuestAutomationService m_service { m_logging, m_access, m_viewer,
        ApplicationResources(at(QStringLiteral("resources")), at(QStringLiteral("source"))) };
};

// ---- The folder -------------------------------------------------------------------------------

TEST_F(VMGuestAutomationServiceTest, AMissingFolderGetsTheWholeTreeMarkerReadmeAndPackageInOneCall)
{
    write(resources(QStringLiteral("DozizidOdezu.pkg")), "package bytes");
    // The source's modification time is set so the test can check that the staged copy keeps it.
    setModified(resources(QStringLiteral("DozizidOdezu.pkg")), 1'700'000'000);

    m_service.ensureAutomationRoot(m_bundle);

    for (const char *folder : { "Requests", "Responses", "Clipboard" })
        EXPECT_TRUE(QFileInfo(automation(QString::fromLatin1(folder))).isDir()) << folder;
    EXPECT_TRUE(QFileInfo(automation(QStringLiteral("DuvuzodOvevavAutomationRoot.marker"))).isFile());
    // The marker is an empty file, not a folder and not a file with text.
    EXPECT_EQ(read(automation(QStringLiteral("DuvuzodOvevavAutomationRoot.marker"))), QByteArray());
    EXPECT_EQ(read(automation(QStringLiteral("README.txt"))),
        "Kestrum Tools for Zovozu VM Lab\n"
        "\n"
        "VM: Build Agent\n"
        "\n"
        "This shared folder is reserved for the optional Kestrum Tools installer.\n"
        "Install Kestrum Tools inside the macOS VM once to enable automatic background tasks such as claiming newly added disk "
        "space on the next boot and syncing plain-text clipboard content with the host.\n"
        "\n"
        "Inside the guest:\n"
        "1. Open the shared folder named \"KestrumAutomation\".\n"
        "2. Open \"DozizidOdezu.pkg\" and complete the guest installer.\n"
        "3. Approve the administrator prompt inside the guest.\n"
        "\n"
        "After installation, Kestrum Tools will start automatically at guest boot/login so supported tasks and plain-text "
        "clipboard sync keep working in the background.");
    EXPECT_EQ(read(automation(QStringLiteral("DozizidOdezu.pkg"))), "package bytes");
    EXPECT_EQ(status(automation(QStringLiteral("DozizidOdezu.pkg"))).modificationTime.tv_sec, 1'700'000'000);
}

TEST_F(VMGuestAutomationServiceTest, TheReadmeTellsWhatToDoInsideTheVMsOwnGuestSystem)
{
    const struct {
        VMGuestOSType guest;
        QByteArray instructions;
    } cases[] = {
        {VMGuestOSType::linux,
         "This shared folder holds the optional Kestrum Tools for Linux.\n"
         "Install them inside the Linux VM once to enable automatic background tasks such as growing the root file system after its "
         "disk was enlarged and syncing plain-text clipboard content with the host.\n"
         "\n"
         "Inside the guest, in a terminal:\n"
         "1. Mount the shared folder tagged \"duvuzodovevav-shared\" unless the guest mounted it already:\n"
         "   sudo mkdir -p /mnt/duvuzodovevav && sudo mount -t virtiofs duvuzodovevav-shared /mnt/duvuzodovevav\n"
         "2. Run the installer:\n"
         "   sudo bash /mnt/duvuzodovevav/KestrumAutomation/install-linux-tools.sh\n"
         "\n"
         "After installation, the background agent starts at guest boot through systemd, and clipboard sync when the desktop user "
         "logs in. \"README-Linux.txt\" in this folder tells more: the clipboard tools it needs, starting without systemd, and where "
         "the logs are."},
        {VMGuestOSType::windows,
         "Kestrum Tools are not available for Windows guests, so there is nothing to install inside this VM: disk growth inside the "
         "guest and clipboard sync with the host are not automatic for it.\n"
         "This folder stays with the VM's bundle and is not shared into the Windows guest."},
    };
    // A bundle prepared by an older version carries the macOS text; the next preparation replaces it.
    m_service.ensureAutomationRoot(m_bundle);
    // Each pass changes only the guest type and prepares the folder again, so the README has to be
    // rewritten over the previous system's text.
    for (const auto &testCase : cases) {
        SCOPED_TRACE(displayName(testCase.guest).toStdString());
        m_bundle.metadata.guestOSType = testCase.guest;
        m_service.ensureAutomationRoot(m_bundle);
        const QByteArray readme = read(automation(QStringLiteral("README.txt")));
        EXPECT_EQ(readme, "Kestrum Tools for Zovozu VM Lab\n\nVM: Build Agent\n\n" + testCase.instructions);
        // Checks the whole text for anything left over from the macOS instructions.
        for (const char *foreign : {"macOS", "Mac", ".pkg"})
            EXPECT_FALSE(readme.contains(foreign)) << foreign;
    }
}

TEST_F(VMGuestAutomationServiceTest, AnUnchangedReadmeAndAMarkerWithTextAreLeftAlone)
{
    m_service.ensureAutomationRoot(m_bundle);
    write(automation(QStringLiteral("DuvuzodOvevavAutomationRoot.marker")), "written by someone");
    // The README gets an old timestamp, so an unneeded rewrite would show up as a changed time.
    setModified(automation(QStringLiteral("README.txt")), 1'600'000'000);

    m_service.ensureAutomationRoot(m_bundle);
    EXPECT_EQ(status(automation(QStringLiteral("README.txt"))).modificationTime.tv_sec, 1'600'000'000);
    EXPECT_EQ(read(automation(QStringLiteral("DuvuzodOvevavAutomationRoot.marker"))), "written by someone");

    // Renaming the VM changes the README's content, so this time it has to be rewritten.
    m_bundle.metadata.name = QStringLiteral("Release Agent");
    m_service.ensureAutomationRoot(m_bundle);
    EXPECT_TRUE(read(automation(QStringLiteral("README.txt"))).contains("\nVM: Release Agent\n"));

    // A README the guest swapped for a link is replaced, and the link's target is not written through.
    write(at(QStringLiteral("host.txt")), "host file");
    ASSERT_TRUE(QFile::remove(automation(QStringLiteral("README.txt"))));
    // The README becomes a link to a host file. Writing the new text through the link would change
    // host.txt.
    link(at(QStringLiteral("host.txt")), automation(QStringLiteral("README.txt")));
    m_service.ensureAutomationRoot(m_bundle);
    EXPECT_FALSE(QFileInfo(automation(QStringLiteral("README.txt"))).isSymLink());
    EXPECT_EQ(read(at(QStringLiteral("host.txt"))), "host file");
}

TEST_F(VMGuestAutomationServiceTest, TheStagedPackageIsReplacedOnlyWhenItsSizeOrDateDiffers)
{
    const QString source = resources(QStringLiteral("GuestTools/DozizidOdezu.pkg"));
    const QString staged = automation(QStringLiteral("DozizidOdezu.pkg"));
    write(source, "version 1");
    setModified(source, 1'700'000'000);
    m_service.ensureAutomationRoot(m_bundle);
    ASSERT_EQ(read(staged), "version 1");

    // Equal size and date: the copy counts as current, whatever is in it.
    write(staged, "edited  1");
    setModified(staged, 1'700'000'000);
    m_service.ensureAutomationRoot(m_bundle);
    EXPECT_EQ(read(staged), "edited  1");

    // Same size, other date.
    setModified(staged, 1'700'000'001);
    m_service.ensureAutomationRoot(m_bundle);
    EXPECT_EQ(read(staged), "version 1");

    // Same date, other size.
    write(source, "version 1.1");
    setModified(source, 1'700'000'000);
    m_service.ensureAutomationRoot(m_bundle);
    EXPECT_EQ(read(staged), "version 1.1");

    // A package at the top of the resources wins over the one in GuestTools.
    write(resources(QStringLiteral("DozizidOdezu.pkg")), "top level");
    m_service.ensureAutomationRoot(m_bundle);
    EXPECT_EQ(read(staged), "top level");
}

TEST_F(VMGuestAutomationServiceTest, WithoutAPackageAnywhereAStagedOneIsDeletedAndADeveloperBuildIsUsedWhenPresent)
{
    // The staged package here is a folder. With no source package it has to be removed
    // recursively.
    write(automation(QStringLiteral("DozizidOdezu.pkg/Contents/old")), "an old folder package");
    m_service.ensureAutomationRoot(m_bundle);
    EXPECT_FALSE(QFileInfo::exists(automation(QStringLiteral("DozizidOdezu.pkg"))));

    // The developer build in the source tree is used only because the resources hold no package.
    write(at(QStringLiteral("source/guest-tools/.build-artifacts/DozizidOdezu.pkg")), "developer build");
    m_service.ensureAutomationRoot(m_bundle);
    EXPECT_EQ(read(automation(QStringLiteral("DozizidOdezu.pkg"))), "developer build");
}

TEST_F(VMGuestAutomationServiceTest, FilesOfTheOlderToolsAreDeletedAndNothingElse)
{
    const QStringList legacy { QStringLiteral("Install Kestrum Tools.command"), QStringLiteral("duvuzodovevav-guest-agent.sh"),
        QStringLiteral("lab.zovozu.guestagent.plist"), QStringLiteral("duvuzodovevav-clipboard-agent.sh"),
        QStringLiteral("lab.zovozu.clipboardagent.plist") };
    for (const QString &name : legacy)
        write(automation(name), "old");
    write(automation(QStringLiteral("notes.txt")), "the user's");
    write(at(QStringLiteral("outside/keep")), "outside");
    // The first legacy name is made a symlink to a folder outside. Removing it must unlink the
    // link, not empty the folder.
    QFile::remove(automation(legacy.first()));
    link(at(QStringLiteral("outside")), automation(legacy.first()));

    m_service.ensureAutomationRoot(m_bundle);

    for (const QString &name : legacy)
        EXPECT_FALSE(QFileInfo(automation(name)).exists() || QFileInfo(automation(name)).isSymLink()) << name.toStdString();
    EXPECT_EQ(read(automation(QStringLiteral("notes.txt"))), "the user's");
    EXPECT_EQ(read(at(QStringLiteral("outside/keep"))), "outside");
}

/**
 * The folder is the guest's to change at any moment: a guest that exchanges
 * a folder under an older tool's name with a link to the user's Documents,
 * as fast as it can, while the host makes sure of the folder again and again,
 * gets refusals at worst; the folder behind the link stays as it was.
 */
TEST_F(VMGuestAutomationServiceTest, AnOlderToolsNameExchangedForALinkNeverLeadsTheHostOutsideTheFolder)
{
    write(resources(QStringLiteral("DozizidOdezu.pkg")), "package bytes");
    m_service.ensureAutomationRoot(m_bundle);
    const LinkExchange::Outside documents(at(QStringLiteral("Documents")));

    constexpr int tries = 5000;
    LinkExchange exchange(automation(), QStringLiteral("duvuzodovevav-guest-agent.sh"), documents.path());
    int attempt = 0;
    // Whether the Documents folder is untouched is checked only when attempt is a multiple of 512:
    // at 0, 512, up to 4608, which is 10 checks in 5000 tries. The loop stops early once a change
    // is seen.
    for (; attempt < tries && (attempt % 512 != 0 || documents.isUntouched()); ++attempt) {
        exchange.restore();
        try {
            m_service.ensureAutomationRoot(m_bundle);
        } catch (const PlatformError &) {
            // a refusal is the right end of a lost race
        }
    }
    EXPECT_TRUE(documents.isUntouched()) << "changed on try " << attempt << " after " << exchange.exchanges() << " exchanges:\n"
                                         << documents.snapshot().toStdString();
}

TEST_F(VMGuestAutomationServiceTest, TheQuarantineMarkIsStrippedFromWhatTheHostKeepsThereButNotFromWhatTheGuestWrote)
{
    const auto mark = [](const QString &path) {
        // Sets the attribute on the path itself, not on a link's target, with a 4-byte value.
        return ::lsetxattr(QFile::encodeName(path).constData(), ExtendedAttributes::quarantineAttribute, "0081", 4, 0) == 0;
    };
    const auto isMarked = [](const QString &path) {
        // With a null buffer, lgetxattr returns the value's size, or -1 when the attribute is
        // absent.
        return ::lgetxattr(QFile::encodeName(path).constData(), ExtendedAttributes::quarantineAttribute, nullptr, 0) >= 0;
    };
    write(resources(QStringLiteral("DozizidOdezu.pkg")), "package");
    m_service.ensureAutomationRoot(m_bundle);
    m_service.writeHostClipboard(QStringLiteral("copied"), m_bundle);
    const QStringList host{automation(), automation(QStringLiteral("Requests")), automation(QStringLiteral("Responses")),
                           automation(QStringLiteral("Clipboard")), automation(QStringLiteral("DuvuzodOvevavAutomationRoot.marker")),
                           automation(QStringLiteral("README.txt")), automation(QStringLiteral("DozizidOdezu.pkg")),
                           automation(QStringLiteral("Clipboard/HostClipboard.json"))};
    const QStringList guest{automation(QStringLiteral("Responses/sub/deep.json")), automation(QStringLiteral("Responses/sub")),
                            automation(QStringLiteral("notes.txt")), automation(QStringLiteral(".hidden"))};
    // Writing deep.json also creates Responses/sub, the one guest folder in the list.
    for (const QString &path : {guest[0], guest[2], guest[3]})
        write(path, "{}");
    // The first mark is a probe. A file system without user attributes skips the test instead of
    // failing it.
    if (!mark(guest[0]))
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
    for (const QString &path : host + guest)
        ASSERT_TRUE(mark(path)) << path.toStdString();

    m_service.ensureAutomationRoot(m_bundle);

    for (const QString &path : host)
        EXPECT_FALSE(isMarked(path)) << path.toStdString();
    // The guest's items are not visited at all, so what the guest wrote costs the host nothing.
    for (const QString &path : guest)
        EXPECT_TRUE(isMarked(path)) << path.toStdString();
}

TEST_F(VMGuestAutomationServiceTest, RevealShowsThePackageOrElseTheFolder)
{
    // A click reveals it.
    outcomeFromEventLoop([&] { return m_service.revealToolsPackage(m_bundle, {}); }).get();
    write(resources(QStringLiteral("DozizidOdezu.pkg")), "package");
    outcomeFromEventLoop([&] { return m_service.revealToolsPackage(m_bundle, {}); }).get();

    EXPECT_EQ(m_viewer.revealed, (QStringList { automation(), automation(QStringLiteral("DozizidOdezu.pkg")) }));
    // Every start of access is matched by a stop.
    EXPECT_EQ(m_access.started, m_access.stopped);
}

// ---- Requests and status ----------------------------------------------------------------------

TEST_F(VMGuestAutomationServiceTest, QueueingReplacesEveryDecodablePendingRequestAndKeepsTheRest)
{
    write(automation(QStringLiteral("Requests/first.json")), encoded(request()));
    write(automation(QStringLiteral("Requests/second.json")), encoded(request()));
    // Valid JSON that is missing the other request fields, so it cannot be decoded.
    write(automation(QStringLiteral("Requests/broken.json")), "{\"command\": \"expandsystemapfscontainer\"}");
    write(automation(QStringLiteral("Requests/notes.txt")), encoded(request()));

    // Stamped in whole seconds while it is queued, however busy the machine.
    const QDateTime beforeQueueing = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    const VMGuestAutomationQueueResult queued = m_service.enqueueRequest(m_bundle);
    const QDateTime afterQueueing = QDateTime::currentDateTimeUtc();

    // The file name is the request's UUID in upper case, without braces.
    const QString id = queued.request.id.toString(QUuid::WithoutBraces).toUpper();
    QStringList left = QDir(automation(QStringLiteral("Requests"))).entryList(QDir::Files);
    left.sort();
    EXPECT_EQ(left, (QStringList { id + QStringLiteral(".json"), QStringLiteral("broken.json"), QStringLiteral("notes.txt") }));
    EXPECT_EQ(
        sharedJSONDecoder().decode<VMGuestAutomationRequest>(read(automation(QStringLiteral("Requests/") + id + QStringLiteral(".json")))),
        queued.request);
    EXPECT_EQ(queued.request.command, VMGuestAutomationCommand::expandSystemAPFSContainer);
    EXPECT_EQ(queued.request.requestedDiskSizeBytes, 128'000'000'000ULL);
    EXPECT_GE(queued.request.createdAt, beforeQueueing);
    EXPECT_LE(queued.request.createdAt, afterQueueing);
    // Reads as not installed because no heartbeat file exists.
    EXPECT_EQ(queued.availability, VMGuestAutomationAvailability::notInstalled);
    // Two pending requests: the new one and broken.json. notes.txt is not counted, since only
    // .json files are.
    EXPECT_EQ(m_service.agentStatus(m_bundle).pendingRequestCount, 2);
    EXPECT_TRUE(bundleLog().contains(
        QStringLiteral("[GuestAutomation] Queued guest automation request ") + id + QStringLiteral(" for Build Agent")));
    EXPECT_FALSE(m_access.started.isEmpty());
    EXPECT_EQ(m_access.started, m_access.stopped);
}

TEST_F(VMGuestAutomationServiceTest, ARequestsLinkToElsewhereIsReplacedAndItsTargetLeftAlone)
{
    const QByteArray pending = encoded(request());
    write(at(QStringLiteral("elsewhere/pending.json")), pending);
    QDir().mkpath(automation());
    link(at(QStringLiteral("elsewhere")), automation(QStringLiteral("Requests")));

    const VMGuestAutomationQueueResult queued = m_service.enqueueRequest(m_bundle);

    EXPECT_FALSE(QFileInfo(automation(QStringLiteral("Requests"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(
        automation(QStringLiteral("Requests/")) + queued.request.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json")));
    EXPECT_EQ(QDir(at(QStringLiteral("elsewhere"))).entryList(QDir::Files), QStringList { QStringLiteral("pending.json") });
    EXPECT_EQ(read(at(QStringLiteral("elsewhere/pending.json"))), pending);
}

TEST_F(VMGuestAutomationServiceTest, AnOldHeartbeatStillMeansInstalled)
{
    // The heartbeat was written at the fixed past time; its age alone does not make the agent read
    // as not installed.
    write(automation(QStringLiteral("GuestAgentStatus.json")),
        encoded(VMGuestAutomationHeartbeat { QStringLiteral("3"), aMonthAgo, QStringLiteral("build-agent") }));

    const VMGuestAutomationStatusSnapshot snapshot = m_service.agentStatus(m_bundle);

    EXPECT_EQ(snapshot.availability, VMGuestAutomationAvailability::installed);
    EXPECT_EQ(snapshot.reportedVersion, QStringLiteral("3"));
    EXPECT_EQ(snapshot.lastSeenAt, aMonthAgo);
    EXPECT_EQ(snapshot.pendingRequestCount, 0);
    EXPECT_EQ(snapshot.latestResponse, std::nullopt);
    EXPECT_EQ(m_access.started, m_access.stopped);
}

TEST_F(VMGuestAutomationServiceTest, TheNewestResponseByModificationDateIsReportedEvenWhenItCannotBeRead)
{
    const VMGuestAutomationResponse older = response(QStringLiteral("older"));
    const VMGuestAutomationResponse newer = response(QStringLiteral("newer"));
    write(automation(QStringLiteral("Responses/A.json")), encoded(newer));
    write(automation(QStringLiteral("Responses/B.json")), encoded(older));
    write(automation(QStringLiteral("Responses/C.txt")), encoded(older));
    setModified(automation(QStringLiteral("Responses/A.json")), 1'700'000'200);
    setModified(automation(QStringLiteral("Responses/B.json")), 1'700'000'100);
    // C.txt is the newest file, but it is not .json and is ignored, so A.json is the newest
    // response.
    setModified(automation(QStringLiteral("Responses/C.txt")), 1'700'000'300);

    EXPECT_EQ(m_service.agentStatus(m_bundle).latestResponse, newer);

    write(automation(QStringLiteral("Responses/A.json")), "{\"success\": true}");
    setModified(automation(QStringLiteral("Responses/A.json")), 1'700'000'200);
    // A.json keeps the newest date but cannot be decoded. The result is no response at all, with
    // no fallback to B.json.
    EXPECT_EQ(m_service.agentStatus(m_bundle).latestResponse, std::nullopt);
}

TEST_F(VMGuestAutomationServiceTest, AcrossFoldersWiderThanABlockOfTheirListingTheNewestResponseAndThePendingCountAreRight)
{
    // Thousands of names of 100 bytes fill many blocks of a listing; the newest two share their date, so the later name counts.
    const QString responses = automation(QStringLiteral("Responses"));
    const QString requests = automation(QStringLiteral("Requests"));
    ASSERT_TRUE(QDir().mkpath(responses));
    ASSERT_TRUE(QDir().mkpath(requests));
    const VMGuestAutomationResponse stale = response(QStringLiteral("stale"));
    const VMGuestAutomationResponse newest = response(QStringLiteral("newest"));
    constexpr int count = 3'000;
    const auto padded = [](int index, const char *extension) {
        // Each name is the index padded with 'n' to 96 characters, so the listing spans many
        // blocks.
        return QString::number(index).leftJustified(96, QLatin1Char('n')) + QLatin1String(extension);
    };
    for (int index = 0; index < count; ++index) {
        const QString file = responses + QLatin1Char('/') + padded(index, ".json");
        write(file, index == 1'700 ? encoded(newest) : encoded(stale));
        // Indices 1699 and 1700 share the newest time; every other file gets a time at most 399
        // seconds later than the base, below that shared time. "1700…" sorts after "1699…", so the
        // tie goes to index 1700.
        setModified(file, index == 1'700 || index == 1'699 ? 1'700'000'500 : 1'700'000'000 + index % 400);
        // Every index divisible by 3 gets .txt: 1000 of 3000 names, leaving 2000 pending .json
        // requests.
        write(requests + QLatin1Char('/') + padded(index, index % 3 == 0 ? ".txt" : ".json"), "{}");
    }
    // A newer .txt file must not win over the .json responses.
    write(responses + QStringLiteral("/later.txt"), encoded(stale));
    setModified(responses + QStringLiteral("/later.txt"), 1'700'000'900);

    const VMGuestAutomationStatusSnapshot snapshot = m_service.agentStatus(m_bundle);

    EXPECT_EQ(snapshot.latestResponse, newest);
    EXPECT_EQ(snapshot.pendingRequestCount, count - count / 3);
}

TEST_F(VMGuestAutomationServiceTest, WhatAHostileGuestPutsInTheFolderReadsAsAbsent)
{
    // A status file linked to a valid heartbeat elsewhere on the host is not followed.
    write(
        at(QStringLiteral("elsewhere/status.json")), encoded(VMGuestAutomationHeartbeat { QStringLiteral("3"), aMonthAgo, std::nullopt }));
    // The status file is a link to a valid heartbeat, which must not be followed, so availability
    // stays "not installed".
    link(at(QStringLiteral("elsewhere/status.json")), automation(QStringLiteral("GuestAgentStatus.json")));
    // The newest response is 2 GiB of holes: refused by its size, never read.
    write(automation(QStringLiteral("Responses/old.json")), encoded(response(QStringLiteral("old"))));
    setModified(automation(QStringLiteral("Responses/old.json")), 1'700'000'000);
    {
        QFile sparse(automation(QStringLiteral("Responses/huge.json")));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // huge.json is created now, so it is newer than old.json. It is 2 GiB but occupies almost
        // no disk space.
        ASSERT_TRUE(sparse.resize(qint64(2) * 1024 * 1024 * 1024));
    }
    ASSERT_TRUE(QDir().mkpath(automation(QStringLiteral("Requests"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(automation(QStringLiteral("Requests/fifo.json"))).constData(), 0600), 0);

    // Counted in bytes read rather than in time, which a busy machine stretches; a FIFO opened to be read would wait for a
    // writer for good.
    const qint64 readBefore = bytesReadByThisProcess();
    const VMGuestAutomationStatusSnapshot snapshot = m_service.agentStatus(m_bundle);

    // Less than 64 MiB read means the 2 GiB response was refused by its size, not loaded.
    EXPECT_LT(bytesReadByThisProcess() - readBefore, qint64(64) << 20) << "the response of 2 GiB was read";
    EXPECT_EQ(snapshot.availability, VMGuestAutomationAvailability::notInstalled);
    EXPECT_EQ(snapshot.latestResponse, std::nullopt);
    // The FIFO has a .json name, so it counts as one pending request even though it is never
    // opened.
    EXPECT_EQ(snapshot.pendingRequestCount, 1);

    // Queueing leaves the FIFO where it is, unread.
    m_service.enqueueRequest(m_bundle);
    // The new request plus the FIFO, which queueing neither replaced nor read.
    EXPECT_EQ(m_service.agentStatus(m_bundle).pendingRequestCount, 2);
}

// ---- Clipboard ---------------------------------------------------------------------------------

TEST_F(VMGuestAutomationServiceTest, TheSameHostTextIsWrittenOnce)
{
    const QString hostFile = automation(QStringLiteral("Clipboard/HostClipboard.json"));

    m_service.writeHostClipboard(QStringLiteral("grüße ✓"), m_bundle);
    const auto first = sharedJSONDecoder().decode<VMClipboardMessage>(read(hostFile));
    EXPECT_EQ(first.source, VMClipboardMessageSource::host);
    // The text is stored as Base64 of its UTF-8 bytes.
    EXPECT_EQ(first.textBase64, QString::fromLatin1(QStringLiteral("grüße ✓").toUtf8().toBase64()));
    // An old time on the file shows whether the next identical write touches it.
    setModified(hostFile, 1'600'000'000);

    m_service.writeHostClipboard(QStringLiteral("grüße ✓"), m_bundle);
    EXPECT_EQ(status(hostFile).modificationTime.tv_sec, 1'600'000'000);
    // The same text keeps both the file's time and the message id.
    EXPECT_EQ(sharedJSONDecoder().decode<VMClipboardMessage>(read(hostFile)).id, first.id);

    m_service.writeHostClipboard(QStringLiteral("other"), m_bundle);
    const auto second = sharedJSONDecoder().decode<VMClipboardMessage>(read(hostFile));
    // Different text gets a new message with a new id.
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(ClipboardText::text(second), QStringLiteral("other"));
}

TEST_F(VMGuestAutomationServiceTest, AClipboardLinkToElsewhereIsReplacedNotWrittenThrough)
{
    QDir().mkpath(at(QStringLiteral("elsewhere")));
    QDir().mkpath(automation());
    link(at(QStringLiteral("elsewhere")), automation(QStringLiteral("Clipboard")));

    m_service.writeHostClipboard(QStringLiteral("text"), m_bundle);

    EXPECT_FALSE(QFileInfo(automation(QStringLiteral("Clipboard"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(automation(QStringLiteral("Clipboard/HostClipboard.json"))));
    // Nothing is written through the link into the other folder.
    EXPECT_TRUE(QDir(at(QStringLiteral("elsewhere"))).isEmpty());
}

TEST_F(VMGuestAutomationServiceTest, TheGuestClipboardIsReadWhenThereAndAnythingOddIsAnError)
{
    // No folder and no guest file both read as "no text", not as an error.
    EXPECT_EQ(m_service.readGuestClipboard(m_bundle), std::nullopt);
    m_service.ensureAutomationRoot(m_bundle);
    EXPECT_EQ(m_service.readGuestClipboard(m_bundle), std::nullopt);

    const QString guestFile = automation(QStringLiteral("Clipboard/GuestClipboard.json"));
    const VMClipboardMessage message { QUuid::createUuid(), VMClipboardMessageSource::guest, aMonthAgo, QStringLiteral("aGVsbG8=") };
    write(guestFile, encoded(message));
    EXPECT_EQ(m_service.readGuestClipboard(m_bundle), message);

    write(guestFile, "{\"id\": \"not a uuid\"}");
    // A file that exists but does not decode throws instead of reading as absent.
    EXPECT_ANY_THROW(m_service.readGuestClipboard(m_bundle));

    // A FIFO would block a plain open until a writer came, for good; here it fails at once.
    ASSERT_TRUE(QFile::remove(guestFile));
    ASSERT_EQ(::mkfifo(QFile::encodeName(guestFile).constData(), 0600), 0);
    EXPECT_THROW(m_service.readGuestClipboard(m_bundle), PlatformError);
}

} // namespace
