// SPDX-License-Identifier: MIT
#include "VMTemplateService.h"

#include "BusyThreadPool.h"
#include "EventLoopWait.h"
#include "FileOperations.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "QtPrinters.h"
#include "TaskOutcome.h"
#include "TemporaryHome.h"
#include "TestBundle.h"
#include "VMTemplateLibrary.h"
#include "WriteStepThreads.h"
#include "WrittenLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Built from 1024ULL, so products such as 128 * GiB are computed in 64 bits and do not overflow an
// int.
constexpr quint64 GiB = 1024ULL * 1024 * 1024;

class VMTemplateServiceTest : public ::testing::Test
{
protected:
    // Each test starts only after the fixture's service has published its first read. A timeout
    // fails the ASSERT and ends the test before its body runs.
    void SetUp() override { ASSERT_TRUE(hasRead(m_service)); }

    /// Waits until the service has published what the file held when it was made.
    static bool hasRead(const VMTemplateService &service)
    {
        // Returns what waitUntil returns, so a read that never finishes shows up as false in the
        // caller's ASSERT rather than as a hang.
        return EventLoopWait::waitUntil([&] { return service.hasReadStoredTemplates(); });
    }

    // Runs createTemplate from the event loop and waits for its outcome. get() hands back the
    // stored template or throws the task's error, which AFailedSaveChangesNothing expects as
    // PlatformError.
    VMTemplate create(const VMBundle &bundle, const QString &name, VMTemplateCategory category, const QString &description = {})
    {
        return outcomeFromEventLoop([&] { return m_service.createTemplate(bundle, name, description, category); }).get();
    }

    // The outcome carries no value; get() is called only so that a failed delete throws here.
    void remove(const QUuid &id)
    {
        outcomeFromEventLoop([&] { return m_service.deleteTemplate(id); }).get();
    }

    // The folder the service keeps its library in; the first test checks that libraryURL points at
    // Templates.json inside it.
    QString folder() const { return m_home.dataHome() + QStringLiteral("/DuvuzodOvevav"); }
    QString libraryFile() const { return folder() + QStringLiteral("/Templates.json"); }
    QString appLog() const { return WrittenLog::read(m_home.applicationData() + QStringLiteral("/Logs/app.log")); }

    // A missing or unopenable file reads as an empty string.
    static QString read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The folder is made first, since a test may lay out the file before the service has created
    // anything.
    void writeLibraryFile(const QByteArray &content) const
    {
        QDir().mkpath(folder());
        FileOperations::writeAtomically(libraryFile(), content);
    }

    // Decodes the file itself instead of asking the service, so tests see what was written to disk
    // rather than the list in memory.
    QList<VMTemplate> storedTemplates() const
    {
        return sharedJSONDecoder().decode<VMTemplateLibrary>(FileOperations::readFile(libraryFile())).templates;
    }

    /// A bundle whose metadata has no network and no media settings.
    static VMBundle bareBundle()
    {
        // Tests compare created templates with bundle.metadata rather than with these literals, so
        // the values only need to be fixed.
        return TestBundle(QStringLiteral("/nowhere/Build Agent.vm"))
            .hardware({3, 6 * GiB, 70 * GiB, 1440, 900, 80})
            .installSource(VMInstallSource::localRestoreImage(QUrl::fromLocalFile(QStringLiteral("/images/U.ipsw"))));
    }

    static VMTemplate userTemplate(const QUuid &id, const QString &name)
    {
        // Copies the second built-in made for a 4-core, 8 GiB host, giving a fully populated
        // entry. Only id, name, flag and creation time are set, so two calls with the same id
        // yield entries that differ only in name.
        VMTemplate entry = VMTemplate::makeBuiltInTemplates(HostCapacity{4, 8 * GiB})[1];
        entry.id = id;
        entry.name = name;
        entry.isBuiltIn = false;
        entry.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        return entry;
    }

    QStringList names() const
    {
        QStringList list;
        // Follows the service's order: built-ins first, then stored templates.
        for (const VMTemplate &entry : m_service.templates())
            list << entry.name;
        return list;
    }

    TemporaryHome m_home;
    LoggingService m_logging;
    // Members are built in declaration order, so the temporary home and the log exist before the
    // service that reads from them. The built-ins are sized from this 24-core, 128 GiB capacity.
    VMTemplateService m_service{m_logging, [] { return HostCapacity{24, 128 * GiB}; }};
    /// After the service, whose making counts as the application's: the test's own bodies only lay out and read back the file,
    /// the service's actions run from the event loop.
    const GuiThreadDiskAllowance m_checks{"the test lays out and reads back the library file itself"};
};

// In the order templates() lists the built-ins; tests append stored names to it.
const QStringList builtInNames{QStringLiteral("Dev Environment"), QStringLiteral("CI Runner"), QStringLiteral("Clean Install"),
                               QStringLiteral("Performance Testing"), QStringLiteral("QA Testing")};

} // namespace

TEST_F(VMTemplateServiceTest, WithoutAFileOnlyTheBuiltInsAreListedAndNothingIsCreated)
{
    EXPECT_EQ(m_service.libraryURL(), libraryFile());
    EXPECT_EQ(names(), builtInNames);
    EXPECT_EQ(m_service.templates(), m_service.builtInTemplates());
    // The fourth built-in, sized for the fixture's 24-core, 128 GiB host, gets 16 CPUs and 64 GiB.
    EXPECT_EQ(m_service.templates()[3].hardwareProfile.cpuCount, 16);
    EXPECT_EQ(m_service.templates()[3].hardwareProfile.memorySizeBytes, 64 * GiB);
    // Reading when no file exists creates neither the file nor its folder.
    EXPECT_FALSE(FileOperations::itemExists(folder()));
}

TEST_F(VMTemplateServiceTest, StoredTemplatesFollowTheBuiltInsAsTheyStand)
{
    // Used by two entries, so both entries with one id appear in the listing, in file order.
    const QUuid twice = QUuid::createUuid();
    VMTemplate markedBuiltIn = userTemplate(QUuid::createUuid(), QStringLiteral("Marked"));
    // A stored entry flagged built-in is still listed after the real built-ins, in its place from
    // the file.
    markedBuiltIn.isBuiltIn = true;
    writeLibraryFile(sharedJSONEncoder().encode(
        VMTemplateLibrary{{userTemplate(twice, QStringLiteral("Zeta")), markedBuiltIn, userTemplate(twice, QStringLiteral("Alpha"))}}));

    // The file is read on a worker: while none is free the list holds the built-ins, and the stored ones follow with a publish.
    BusyThreadPool pool;
    // A second service sized for 8 cores and 16 GiB; its fourth built-in then gets 8 CPUs, unlike
    // the fixture's 16.
    const VMTemplateService service(m_logging, [] { return HostCapacity{8, 16 * GiB}; });
    QSignalSpy published(&service, &VMTemplateService::templatesChanged);
    EXPECT_EQ(service.templates(), service.builtInTemplates());
    EXPECT_FALSE(service.hasReadStoredTemplates());
    pool.release();
    ASSERT_TRUE(published.wait(EventLoopWait::hangGuardMs));
    QStringList listed;
    for (const VMTemplate &entry : service.templates())
        listed << entry.name;
    EXPECT_EQ(listed, builtInNames + QStringList({QStringLiteral("Zeta"), QStringLiteral("Marked"), QStringLiteral("Alpha")}));
    EXPECT_EQ(service.templates()[3].hardwareProfile.cpuCount, 8);
    // The read is published once, not once per stored entry.
    EXPECT_EQ(published.count(), 1);
}

TEST_F(VMTemplateServiceTest, CreateStoresATemplateMadeFromTheVM)
{
    const QSignalSpy published(&m_service, &VMTemplateService::templatesChanged);
    const VMBundle bundle = bareBundle();
    // The name keeps its surrounding spaces; the service does not trim it.
    const VMTemplate created = create(bundle, QStringLiteral(" Agent "), VMTemplateCategory::ciRunner, QStringLiteral("For CI."));

    EXPECT_EQ(created.name, QStringLiteral(" Agent "));
    EXPECT_EQ(created.description, QStringLiteral("For CI."));
    EXPECT_EQ(created.category, VMTemplateCategory::ciRunner);
    // This icon follows from the ciRunner category; custom gives slider.horizontal.3 below.
    EXPECT_EQ(created.iconSystemName, QStringLiteral("gearshape.2"));
    EXPECT_FALSE(created.isBuiltIn);
    EXPECT_EQ(created.hardwareProfile, bundle.metadata.hardwareProfile);
    EXPECT_EQ(created.installSource, bundle.metadata.installSource);
    // The bare bundle sets neither network nor media, so the template gets the default network
    // configuration and the media configuration {false, true}.
    EXPECT_EQ(created.networkConfiguration, VMNetworkConfiguration{});
    EXPECT_EQ(created.mediaConfiguration, (VMMediaConfiguration{false, true}));

    const QList<VMTemplate> stored = storedTemplates();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].id, created.id);
    EXPECT_FALSE(stored[0].isBuiltIn);
    EXPECT_EQ(m_service.templates().size(), 6);
    EXPECT_EQ(m_service.templates().last().id, created.id);
    EXPECT_EQ(published.count(), 1);
    // The log names the VM by its bundle's file name without the .vm suffix.
    EXPECT_TRUE(appLog().contains(QStringLiteral("[Templates] Created template ' Agent ' from Build Agent\n"))) << appLog().toStdString();

    VMBundle configured = bareBundle();
    // Unlike the bare bundle, this one sets both configurations; they are copied into the template
    // as set.
    configured.metadata.networkConfiguration
        = VMNetworkConfiguration{VMNetworkConfiguration::Mode::bridged, QStringLiteral("eth0"), std::nullopt};
    configured.metadata.mediaConfiguration = VMMediaConfiguration{true, false};
    const VMTemplate second = create(configured, QStringLiteral("Second"), VMTemplateCategory::custom);
    EXPECT_EQ(second.networkConfiguration, *configured.metadata.networkConfiguration);
    EXPECT_EQ(second.mediaConfiguration, *configured.metadata.mediaConfiguration);
    EXPECT_EQ(second.iconSystemName, QStringLiteral("slider.horizontal.3"));
    EXPECT_EQ(names(), builtInNames + QStringList({QStringLiteral(" Agent "), QStringLiteral("Second")}));
}

TEST_F(VMTemplateServiceTest, DeleteRemovesEveryTemplateWithTheIdentifier)
{
    const QUuid twice = QUuid::createUuid();
    const VMTemplate other = userTemplate(QUuid::createUuid(), QStringLiteral("Other"));
    writeLibraryFile(sharedJSONEncoder().encode(
        VMTemplateLibrary{{userTemplate(twice, QStringLiteral("One")), other, userTemplate(twice, QStringLiteral("Two"))}}));

    // Removes both entries that share the id, and leaves the entry with another id.
    remove(twice);
    EXPECT_EQ(storedTemplates(), QList<VMTemplate>{other});
    EXPECT_EQ(names(), builtInNames + QStringList{QStringLiteral("Other")});

    // A built-in cannot be deleted, yet the file is written anew.
    const QString before = m_home.path() + QStringLiteral("/before.json");
    // The hard link keeps the old file's contents under a second name. If the library were
    // rewritten in place, both names would still be the same file; after the delete they differ,
    // so a new file replaced the old one.
    FileOperations::createHardLink(libraryFile(), before);
    // The first built-in's id matches no stored entry, so the lists stay as they were.
    remove(m_service.builtInTemplates()[0].id);
    EXPECT_EQ(names(), builtInNames + QStringList{QStringLiteral("Other")});
    EXPECT_EQ(storedTemplates(), QList<VMTemplate>{other});
    EXPECT_FALSE(FileOperations::isSameFile(libraryFile(), before));
}

TEST_F(VMTemplateServiceTest, AnUnreadableFileIsMovedAsideBeforeTheNextSave)
{
    // Truncated JSON, which the service cannot decode.
    writeLibraryFile("{\"templates\": [ not json");
    const VMTemplateService service(m_logging, [] { return HostCapacity{8, 16 * GiB}; });
    ASSERT_TRUE(hasRead(service));
    // An unreadable file leaves only the five built-ins.
    EXPECT_EQ(service.templates().size(), 5);
    // Reading alone leaves the bad file in place; it is moved only when the service next saves.
    EXPECT_EQ(FileOperations::folderEntries(folder()), QStringList{QStringLiteral("Templates.json")});

    const VMTemplate created = create(bareBundle(), QStringLiteral("Fresh"), VMTemplateCategory::testing);
    EXPECT_EQ(storedTemplates().size(), 1);
    QStringList aside = FileOperations::folderEntries(folder());
    aside.removeOne(QStringLiteral("Templates.json"));
    ASSERT_EQ(aside.size(), 1);
    // The moved file keeps its name plus a UTC timestamp in the form yyyyMMddTHHmmssZ, such as
    // Templates.json.unreadable-20260102T030405Z.
    const QRegularExpression asideName(QStringLiteral("^Templates\\.json\\.unreadable-\\d{8}T\\d{6}Z$"));
    EXPECT_TRUE(asideName.match(aside[0]).hasMatch()) << aside[0].toStdString();
    // Moved with its contents unchanged.
    EXPECT_EQ(read(folder() + QLatin1Char('/') + aside[0]), QStringLiteral("{\"templates\": [ not json"));
    const QString log = appLog();
    // The move is logged before the creation that caused it.
    EXPECT_LT(log.indexOf(QStringLiteral("moving it aside to ") + folder() + QLatin1Char('/') + aside[0]),
              log.indexOf(QStringLiteral("Created template 'Fresh'")));

    // A template whose category is unknown makes the whole file unreadable, and it is kept the same way by a delete.
    Json json = JSONCodec<VMTemplateLibrary>::encode(VMTemplateLibrary{{created}});
    // A category string the decoder rejects, written into an otherwise valid file.
    json["templates"][0]["category"] = "Testing";
    writeLibraryFile(QByteArray::fromStdString(json.dump()));
    remove(created.id);
    // Three entries: the new library file, the first moved file and the one moved by this delete.
    EXPECT_EQ(FileOperations::folderEntries(folder()).size(), 3);
    // The file written after the move holds nothing, because the created template was only in the
    // file that was moved aside.
    EXPECT_TRUE(storedTemplates().isEmpty());
}

TEST_F(VMTemplateServiceTest, AFailedSaveChangesNothing)
{
    // A plain empty file stands where the library folder should be, so creating the folder fails
    // and no save can succeed.
    QDir().mkpath(m_home.dataHome());
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QSignalSpy published(&m_service, &VMTemplateService::templatesChanged);

    EXPECT_THROW(create(bareBundle(), QStringLiteral("Lost"), VMTemplateCategory::custom), PlatformError);
    EXPECT_THROW(remove(QUuid::createUuid()), PlatformError);
    EXPECT_EQ(names(), builtInNames);
    // Failed saves publish nothing, and the in-memory list keeps only the built-ins.
    EXPECT_EQ(published.count(), 0);
    EXPECT_FALSE(appLog().contains(QStringLiteral("Created template")));
    // The blocking file is still empty: nothing was written into it.
    EXPECT_EQ(QFileInfo(folder()).size(), 0);
}

TEST_F(VMTemplateServiceTest, WritesRunOnAWorkerInTheOrderAskedAndEachShowsOnceWritten)
{
    const VMTemplate old = create(bareBundle(), QStringLiteral("Old"), VMTemplateCategory::custom);
    // Records which threads the write steps ran on, for the check at the end.
    const WriteStepThreads steps;
    const QSignalSpy published(&m_service, &VMTemplateService::templatesChanged);
    std::optional<TaskOutcome<VMTemplate>> fresh;
    std::optional<TaskOutcome<void>> removed;
    {
        // Both are asked for, as two clicks ask, before either is written: the delete applies to what the create stored.
        BusyThreadPool pool;
        std::optional<QCoro::Task<VMTemplate>> creating;
        std::optional<QCoro::Task<>> deleting;
        // Starts both tasks on the event loop without awaiting them, so the delete is asked for
        // while the create is still pending.
        runFromEventLoop([&] {
            creating.emplace(m_service.createTemplate(bareBundle(), QStringLiteral("Fresh"), {}, VMTemplateCategory::testing));
            deleting.emplace(m_service.deleteTemplate(old.id));
        });
        // The list is updated only after a write finishes, so Old still shows and Fresh does not.
        EXPECT_EQ(names(), builtInNames + QStringList{QStringLiteral("Old")}) << "nothing shows before it is written";
        pool.release();
        fresh = waitForOutcome(std::move(*creating));
        removed = waitForOutcome(std::move(*deleting));
    }
    ASSERT_NO_THROW(fresh->get());
    ASSERT_NO_THROW(removed->get());
    const QList<VMTemplate> stored = storedTemplates();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].id, fresh->get().id);
    EXPECT_EQ(names(), builtInNames + QStringList{QStringLiteral("Fresh")});
    // Each write's result is published in the order asked.
    ASSERT_EQ(published.count(), 2);
    // The first publish comes after the create and before the delete: five built-ins, Old and
    // Fresh make seven.
    EXPECT_EQ(published[0][0].value<QList<VMTemplate>>().size(), 7);
    EXPECT_EQ(published[1][0].value<QList<VMTemplate>>(), m_service.templates());
    EXPECT_GT(steps.count(), 0);
    EXPECT_EQ(steps.onGUIThread(), QStringList()) << "the file is written on a worker";
}
