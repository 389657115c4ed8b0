// SPDX-License-Identifier: MIT
#include "VMExportService.h"

#include "../platform/SparseTestFile.h"
#include "../platform/ZipArchiveContents.h"
#include "BusyThreadPool.h"
#include "DeepFolderChain.h"
#include "DirectoryWalk.h"
#include "FileOperations.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "PlatformError.h"
#include "RawNames.h"
#include "StoreTestFixture.h"
#include "TaskOutcome.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"
#include "WithoutAccessOverride.h"
#include "FileSystemTraps.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>

#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>

#include <optional>
#include <vector>

namespace {

// 64 MiB, that is 67,108,864 bytes. Only about 300 KB of it is ever written, so a copy that keeps
// the holes allocates far less than `diskLength / 8`, the 8 MiB bound the tests check.
constexpr off_t diskLength = 64LL << 20;

/// One published progress value, flattened so that sequences compare as text.
QString describe(const VMExportProgress &progress)
{
    // Each kind of progress dereferences only the optional it carries. For example, a copying
    // value with fraction 0.7 becomes "copying 0.7", and a completed one becomes "completed "
    // followed by the result path. The expected lists in the tests are written in exactly these
    // texts.
    switch (progress.kind()) {
    case VMExportProgress::Kind::copying:
        return QStringLiteral("copying %1").arg(*progress.fractionComplete());
    case VMExportProgress::Kind::compressing:
        return QStringLiteral("compressing %1").arg(*progress.fractionComplete());
    case VMExportProgress::Kind::completed:
        return QStringLiteral("completed ") + *progress.location();
    case VMExportProgress::Kind::failed:
        return QStringLiteral("failed ") + *progress.failureReason();
    case VMExportProgress::Kind::preparing:
        return QStringLiteral("preparing");
    case VMExportProgress::Kind::finalizing:
        return QStringLiteral("finalizing");
    }
    // Reached only by a kind value outside the cases listed, which gives an empty text.
    return {};
}

// Each test gets a fresh store, a service bound to it, and an "exports" folder outside the library
// that starts empty. Every published progress value is recorded, in order, in `m_published`.
class VMExportServiceTest : public StoreTest
{
protected:
    VMExportServiceTest()
    {
        // The handler reads the service's current progress at each signal, so `m_published` holds
        // one line per change in the order they were published. It assumes a value is present
        // whenever the signal fires.
        QObject::connect(&m_service, &VMExportService::exportProgressChanged,
                         [this] { m_published << describe(*m_service.exportProgress()); });
        // Created up front so that each export has an existing destination folder, and so that
        // tests can check it is still empty after a refused or failed export.
        QDir().mkpath(destination());
    }

    // Lies outside the library root. Refusals that concern the library therefore come only from
    // the rows that point at `root()` or at a bundle.
    QString destination() const { return outside(QStringLiteral("exports")); }

    /// A library bundle with a sparse disk and something in every part an export may leave out.
    VMBundle fullBundle(const QString &name = QStringLiteral("Source"))
    {
        // The bundle is saved first so that the store knows it. Everything below is then written
        // into its layout as an export would find it on disk.
        const VMBundle bundle = savedBundle(name);
        const VMBundle::Layout layout = bundle.layout();
        // Three islands of data, at the start, the middle (32 MiB) and the last three bytes, with
        // holes between them. A copy must match byte for byte at both ends and still stay sparse.
        SparseTestFile::write(layout.diskImageURL(), diskLength,
                              {{0, QByteArrayLiteral("BEGIN")},
                               {diskLength / 2, QByteArray(300'000, 'x')},
                               {diskLength - 3, QByteArrayLiteral("END")}});
        write(layout.snapshotTimelineURL(), "{}");
        write(layout.snapshotsDirectoryURL() + QStringLiteral("/One/Disk.img"), "snapshot");
        // "image.ipsw" and "image.IPSW" differ only in case. The tests expect only the lower-case
        // one to be left out when restore images are excluded, while "notes.txt" always stays.
        for (const char *file : {"image.ipsw", "image.IPSW", "notes.txt"})
            write(layout.restoreImagesDirectoryURL() + QLatin1Char('/') + QString::fromUtf8(file), "image");
        write(layout.restoreImageInfoURL(), "{}");
        write(layout.logsDirectoryURL() + QStringLiteral("/duvuzodovevav.log"), "line\n");
        write(layout.savedStateFileURL(), "state");
        // A dot-file at the bundle's top level, checked to show that hidden items travel in every
        // export.
        write(bundle.bundleURL + QStringLiteral("/.hidden"), "dot");
        return bundle;
    }

    /// The items below `folder`, as sorted relative paths with "/" after folders.
    static QStringList tree(const QString &folder)
    {
        QStringList items;
        // The path is made relative by cutting off the folder and its following "/". For example,
        // "<folder>/Logs" with a directory status becomes "Logs/".
        DirectoryWalk::forEachItemBelow(folder, {}, [&](const DirectoryWalk::Item &item) {
            items << item.path.mid(folder.size() + 1) + (S_ISDIR(item.status.st_mode) ? QStringLiteral("/") : QString());
        });
        // Sorted so that two trees compare equal regardless of the order in which the walk visited
        // them.
        items.sort();
        return items;
    }

    using Start = std::function<QCoro::Task<QString>()>;

    /// The result of an export started as a click starts it.
    static QString finished(const Start &start) { return outcomeFromEventLoop(start).get(); }

    // Runs the export from the event loop and expects it to throw a `VirtualMachineError` of the
    // given case. It returns the error's detail text so the caller can compare the message itself.
    static QString failureOf(const Start &start, VirtualMachineError::Case expected)
    {
        const VirtualMachineError error = thrownVirtualMachineError(outcomeFromEventLoop(start));
        EXPECT_EQ(error.errorCase(), expected);
        return error.detail();
    }

    static qint64 allocatedBytes(const QString &path)
    {
        struct stat status {
        };
        // `st_blocks` counts 512-byte units, so a file that is all holes reports close to zero. A
        // failed `stat` gives -1.
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_blocks) * 512 : -1;
    }

    // Uses the fixture's logging and store, so export log lines land in the bundle log that the
    // tests read back through `bundleLog`.
    VMExportService m_service{m_logging, store()};
    QStringList m_published;
    /// After the service, whose making counts as the application's: the bodies lay out bundles and read back what the exports
    /// made, and call the store's blocking calls as a worker would; the exports themselves run from the event loop.
    const GuiThreadDiskAllowance m_checks{"the test lays out its bundles and reads back what the exports made"};
};

} // namespace

TEST_F(VMExportServiceTest, ABundleCopyLeavesOutWhatTheConfigurationExcludes)
{
    // The source tree is captured before the export so the test can show afterwards that exporting
    // changed nothing in the source bundle.
    const VMBundle bundle = fullBundle();
    const QStringList sourceTree = tree(bundle.bundleURL);
    VMExportConfiguration configuration;
    configuration.includeSavedState = false;

    // The configuration keeps its other defaults. As the expectations below show, those defaults
    // leave out snapshots, ".ipsw" restore images and log contents; only saved state is switched
    // off here.
    const QString result = finished([&] { return m_service.exportAsBundle(bundle, destination(), QStringLiteral("Copy"), configuration); });

    EXPECT_EQ(result, destination() + QStringLiteral("/Copy.vm"));
    // A bundle export publishes three copying fractions and then the completion, with no preparing
    // or compressing step.
    EXPECT_EQ(m_published, (QStringList{QStringLiteral("copying 0"), QStringLiteral("copying 0.7"), QStringLiteral("copying 1"),
                                        QStringLiteral("completed ") + result}));
    const QStringList copied = tree(result);
    for (const QString &item : copied)
        EXPECT_FALSE(item.startsWith(QStringLiteral("Snapshots"))) << item.toStdString();
    for (const char *kept : {"RestoreImages/image.IPSW", "RestoreImages/notes.txt", "RestoreImages/RestoreImage.json", "Logs/",
                             "SavedState/", "Metadata.json", ".hidden"})
        EXPECT_TRUE(copied.contains(QString::fromUtf8(kept))) << kept;
    for (const char *left : {"RestoreImages/image.ipsw", "Logs/duvuzodovevav.log", "SavedState/MachineState.bin"})
        EXPECT_FALSE(copied.contains(QString::fromUtf8(left))) << left;

    // The whole 64 MiB are compared, holes included, and then the allocation shows the holes were
    // kept rather than filled with zeros.
    EXPECT_EQ(FileOperations::readFile(result + QStringLiteral("/Disk.img"), diskLength),
              FileOperations::readFile(bundle.layout().diskImageURL(), diskLength));
    EXPECT_LT(allocatedBytes(result + QStringLiteral("/Disk.img")), diskLength / 8);

    EXPECT_EQ(tree(bundle.bundleURL), sourceTree);
    // Only the result is left in the destination, which shows that no temporary or staging item
    // outlives a successful export.
    EXPECT_EQ(FileOperations::folderEntries(destination()), QStringList{QStringLiteral("Copy.vm")});
    const QString logLine = QStringLiteral("[Export] Exported Source as bundle to ") + result + QLatin1Char('\n');
    // The log line goes to the source bundle's log, naming the source VM and the full result path.
    EXPECT_TRUE(bundleLog(bundle.bundleURL).contains(logLine));
}

TEST_F(VMExportServiceTest, EverythingTravelsWhenIncluded)
{
    const VMBundle bundle = fullBundle();
    VMExportConfiguration everything;
    // All four switches on. The bundle copy must then equal the source tree exactly, and so must
    // the archive's listing once its top folder is stripped.
    everything.includeSnapshots = everything.includeRestoreImages = everything.includeLogs = everything.includeSavedState = true;

    const QString result = finished([&] { return m_service.exportAsBundle(bundle, destination(), QStringLiteral("All"), everything); });
    EXPECT_EQ(tree(result), tree(bundle.bundleURL));

    const QString archive = finished([&] { return m_service.exportAsArchive(bundle, destination(), QStringLiteral("All"), everything); });
    QStringList archived = ZipArchiveContents::paths(ZipArchiveContents::read(archive));
    // The archive's own top-level folder entry has no counterpart in `tree`, which lists only
    // items below the bundle, so it is dropped. The "All.vm/" prefix is then cut from the rest.
    archived.removeOne(QStringLiteral("All.vm/"));
    archived.replaceInStrings(QRegularExpression(QStringLiteral("^All\\.vm/")), QString());
    archived.sort();
    EXPECT_EQ(archived, tree(bundle.bundleURL));
}

TEST_F(VMExportServiceTest, AnArchiveHoldsTheTrimmedBundleUnderItsName)
{
    const VMBundle bundle = fullBundle();
    const QStringList sourceTree = tree(bundle.bundleURL);
    // Default configuration: snapshots, ".ipsw" images and log contents stay out, and saved state
    // goes in.
    const QString archive = finished([&] { return m_service.exportAsArchive(bundle, destination(), QStringLiteral("Shared"), VMExportConfiguration{}); });

    EXPECT_EQ(archive, destination() + QStringLiteral("/Shared.vmarchive"));
    // The fraction grows while the archive is written (as often as the writing lasts long enough to be sampled) and ends whole.
    ASSERT_GE(m_published.size(), 5) << m_published.join(QLatin1Char('|')).toStdString();
    // An archive export starts with two copying values and then compressing 0, where a bundle
    // export would instead step to 0.7 and 1.
    EXPECT_EQ(m_published.mid(0, 3), (QStringList{QStringLiteral("copying 0"), QStringLiteral("copying 0.5"), QStringLiteral("compressing 0")}));
    EXPECT_EQ(m_published.mid(m_published.size() - 2), (QStringList{QStringLiteral("compressing 1"), QStringLiteral("completed ") + archive}));
    double previous = 0;
    // Walks the values from index 3 through the second to last. With exactly five values, that
    // covers only "compressing 1". `mid(12)` cuts the 12 characters of "compressing " so the rest
    // parses as the fraction.
    for (const QString &step : m_published.mid(3, m_published.size() - 4)) {
        ASSERT_TRUE(step.startsWith(QStringLiteral("compressing "))) << step.toStdString();
        const double fraction = step.mid(12).toDouble();
        EXPECT_GE(fraction, previous) << step.toStdString();
        previous = fraction;
    }
    qint64 compared = 0;
    // `sameAs` compares the archived disk entry with the source disk as the archive is read,
    // adding the compared byte count to `compared`, which must reach the full `diskLength`.
    const auto items = ZipArchiveContents::read(
        archive, ZipArchiveContents::sameAs(QStringLiteral("Shared.vm/Disk.img"), bundle.layout().diskImageURL(), compared));
    const QStringList paths = ZipArchiveContents::paths(items);
    ASSERT_FALSE(paths.isEmpty());
    // The bundle's folder comes first, so an extractor creates it before anything is placed inside
    // it.
    EXPECT_EQ(paths.first(), QStringLiteral("Shared.vm/"));
    for (const QString &path : paths) {
        EXPECT_TRUE(path.startsWith(QStringLiteral("Shared.vm/"))) << path.toStdString();
        EXPECT_FALSE(path.startsWith(QStringLiteral("Shared.vm/Snapshots"))) << path.toStdString();
        // The folder of logs stays, empty: an import requires it.
        EXPECT_FALSE(path.startsWith(QStringLiteral("Shared.vm/Logs/")) && path != QStringLiteral("Shared.vm/Logs/")) << path.toStdString();
    }
    EXPECT_TRUE(paths.contains(QStringLiteral("Shared.vm/Logs/")));
    for (const char *kept : {"RestoreImages/image.IPSW", "RestoreImages/RestoreImage.json", "SavedState/MachineState.bin", ".hidden"})
        EXPECT_TRUE(paths.contains(QStringLiteral("Shared.vm/") + QString::fromUtf8(kept))) << kept;
    // The case-sensitive exclusion from the bundle test holds in the archive too.
    EXPECT_FALSE(paths.contains(QStringLiteral("Shared.vm/RestoreImages/image.ipsw")));
    EXPECT_EQ(compared, diskLength);

    EXPECT_EQ(tree(bundle.bundleURL), sourceTree);
    EXPECT_EQ(FileOperations::folderEntries(destination()), QStringList{QStringLiteral("Shared.vmarchive")});
    const QString logLine = QStringLiteral("[Export] Exported Source as archive to ") + archive + QLatin1Char('\n');
    EXPECT_TRUE(bundleLog(bundle.bundleURL).contains(logLine));

    VMExportConfiguration withoutState;
    withoutState.includeSavedState = false;
    // With saved state off, the archive keeps the SavedState folder but nothing below it, just as
    // Logs is kept.
    const QString trimmed = finished([&] { return m_service.exportAsArchive(bundle, destination(), QStringLiteral("Trim"), withoutState); });
    const QStringList trimmedPaths = ZipArchiveContents::paths(ZipArchiveContents::read(trimmed));
    for (const QString &path : trimmedPaths)
        EXPECT_FALSE(path.startsWith(QStringLiteral("Trim.vm/SavedState/")) && path != QStringLiteral("Trim.vm/SavedState/"))
            << path.toStdString();
    EXPECT_TRUE(trimmedPaths.contains(QStringLiteral("Trim.vm/SavedState/")));
}

TEST_F(VMExportServiceTest, ABundleWithoutOptionalPartsExportsWhateverTheFlags)
{
    // A bundle as the store saves it, stripped of its optional folders. This shows that a missing
    // part is not an error for either format.
    const VMBundle bundle = savedBundle(QStringLiteral("Plain"));
    for (const QString &name : {QStringLiteral("Logs"), QStringLiteral("SavedState"), QStringLiteral("RestoreImages")})
        FileOperations::removeItem(bundle.bundleURL + QLatin1Char('/') + name);
    // A file named "Snapshots" instead of the folder. Although snapshots are left out by default,
    // the expectations show it travels like any other item, which means only the folder is
    // excluded.
    write(bundle.bundleURL + QStringLiteral("/Snapshots"), "a file, not the folder");
    const QStringList sourceTree = tree(bundle.bundleURL);

    const QString result = finished([&] { return m_service.exportAsBundle(bundle, destination(), QStringLiteral("Plain"), VMExportConfiguration{}); });
    EXPECT_EQ(tree(result), sourceTree);
    // Both formats use the name "Plain" in the same folder; they do not collide because one result
    // ends in ".vm" and the other in ".vmarchive".
    const QString archive = finished([&] { return m_service.exportAsArchive(bundle, destination(), QStringLiteral("Plain"), VMExportConfiguration{}); });
    EXPECT_TRUE(ZipArchiveContents::paths(ZipArchiveContents::read(archive)).contains(QStringLiteral("Plain.vm/Snapshots")));
}

TEST_F(VMExportServiceTest, AnExistingResultIsReplacedOnlyBySuccess)
{
    const VMBundle bundle = fullBundle();
    // Earlier results of the same name exist in both formats, so the test can show that a failed
    // export leaves them untouched and a successful one replaces them completely.
    write(destination() + QStringLiteral("/Copy.vm/old.txt"), "old");
    write(destination() + QStringLiteral("/Copy.vmarchive"), "old archive");

    VMBundle vanished = bundle;
    // A bundle whose folder does not exist, so the export fails while reading the source, after
    // the destination has already been chosen.
    vanished.bundleURL = outside(QStringLiteral("gone.vm"));
    EXPECT_THROW(finished([&] { return m_service.exportAsBundle(vanished, destination(), QStringLiteral("Copy"), VMExportConfiguration{}); }),
                 PlatformError);
    EXPECT_THROW(finished([&] { return m_service.exportAsArchive(vanished, destination(), QStringLiteral("Copy"), VMExportConfiguration{}); }),
                 PlatformError);
    // Still just the two old items: the failed attempts leave no partial or staging item beside
    // them.
    EXPECT_EQ(FileOperations::folderEntries(destination()).size(), 2);
    EXPECT_EQ(read(destination() + QStringLiteral("/Copy.vm/old.txt")), QStringLiteral("old"));
    EXPECT_EQ(read(destination() + QStringLiteral("/Copy.vmarchive")), QStringLiteral("old archive"));

    const QString result = finished([&] { return m_service.exportAsBundle(bundle, destination(), QStringLiteral("Copy"), VMExportConfiguration{}); });
    // The old folder is replaced rather than merged into, so its stray file does not survive in
    // the new copy.
    EXPECT_FALSE(FileOperations::itemExists(result + QStringLiteral("/old.txt")));
    EXPECT_TRUE(FileOperations::itemExists(result + QStringLiteral("/Metadata.json")));
    const QString archive = finished([&] { return m_service.exportAsArchive(bundle, destination(), QStringLiteral("Copy"), VMExportConfiguration{}); });
    EXPECT_EQ(ZipArchiveContents::paths(ZipArchiveContents::read(archive)).first(), QStringLiteral("Copy.vm/"));
    // Replacing both results still leaves exactly two items in the destination.
    EXPECT_EQ(FileOperations::folderEntries(destination()).size(), 2);
}

TEST_F(VMExportServiceTest, ExportsThatCouldDestroyABundleAreRefused)
{
    const VMBundle bundle = fullBundle();
    const VMBundle other = savedBundle(QStringLiteral("Other"));
    const QStringList sourceTree = tree(bundle.bundleURL);
    const QStringList otherTree = tree(other.bundleURL);
    const QStringList rootEntries = FileOperations::folderEntries(root());

    // Each row gives a destination and a name that would write into a bundle of the library or
    // outside the chosen folder, together with the start of the expected refusal. The texts are
    // compared only by their start.
    const struct {
        QString destinationDir;
        QString name;
        const char *detailStart;
    } refusals[] = {
        {bundle.bundleURL, QStringLiteral("Inside"), "The export destination lies inside the VM's own bundle."},
        {bundle.bundleURL + QStringLiteral("/Logs"), QStringLiteral("Inside"), "The export destination lies inside the VM's own bundle."},
        {root(), QStringLiteral("Source"), "\"Source.vm\" in that folder is a VM of the library"},
        {root() + QStringLiteral("/"), QStringLiteral("Other"), "\"Other.vm\" in that folder is a VM of the library"},
        {destination(), QStringLiteral("../escape"), "An export name cannot contain \"/\"."},
    };
    // Every row must be refused before any progress is published, and nothing may change on disk.
    // The archive form is also tried for the rows that are not about a library VM's name.
    for (const auto &row : refusals) {
        const QString detail = failureOf([&] { return m_service.exportAsBundle(bundle, row.destinationDir, row.name, VMExportConfiguration{}); },
                                         VirtualMachineError::Case::invalidOperation);
        EXPECT_TRUE(detail.startsWith(QString::fromUtf8(row.detailStart))) << detail.toStdString();
        // The two rows that name a library VM are not repeated as archives, because
        // "Source.vmarchive" would not collide with a bundle folder in the library.
        if (row.name != QStringLiteral("Source") && row.name != QStringLiteral("Other"))
            failureOf([&] { return m_service.exportAsArchive(bundle, row.destinationDir, row.name, VMExportConfiguration{}); },
                      VirtualMachineError::Case::invalidOperation);
    }
    // Refusals happen before the service takes up an export, so no progress was ever set or
    // published.
    EXPECT_FALSE(m_service.exportProgress().has_value());
    EXPECT_TRUE(m_published.isEmpty());
    EXPECT_EQ(tree(bundle.bundleURL), sourceTree);
    EXPECT_EQ(tree(other.bundleURL), otherTree);
    EXPECT_EQ(FileOperations::folderEntries(root()), rootEntries);
    // The destination stays empty, and the library root and both bundles are unchanged, as
    // captured before the attempts.
    EXPECT_TRUE(FileOperations::folderEntries(destination()).isEmpty());
}

TEST_F(VMExportServiceTest, ADestinationThatReachesABundleThroughALinkIsRefusedOnceTheExportHasBegun)
{
    const VMBundle bundle = fullBundle();
    const QStringList sourceTree = tree(bundle.bundleURL);
    const QStringList rootEntries = FileOperations::folderEntries(root());
    const QString linkToBundle = outside(QStringLiteral("bundle-link"));
    const QString linkToLibrary = outside(QStringLiteral("library-link"));
    // Symbolic links outside the library that lead into the bundle and into the library root. The
    // refusal must come from where the destination actually resolves, not from the path's text.
    ASSERT_EQ(::symlink(QFile::encodeName(bundle.bundleURL).constData(), QFile::encodeName(linkToBundle).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(root()).constData(), QFile::encodeName(linkToLibrary).constData()), 0);

    // `published` is the exact progress expected before the refusal. The bundle rows stop after
    // "copying 0", while the archive row reaches "compressing 0". No failed value follows in
    // either case.
    const struct {
        VMExportFormat format;
        QString destinationDir;
        const char *detailStart;
        QStringList published;
    } refusals[] = {
        {VMExportFormat::vmBundle, linkToBundle, "The export destination lies inside the VM's own bundle.", {QStringLiteral("copying 0")}},
        {VMExportFormat::compressedArchive, linkToBundle + QStringLiteral("/Logs"), "The export destination lies inside the VM's own bundle.",
         {QStringLiteral("copying 0"), QStringLiteral("copying 0.5"), QStringLiteral("compressing 0")}},
        {VMExportFormat::vmBundle, linkToLibrary, "\"Source.vm\" in that folder is a VM of the library", {QStringLiteral("copying 0")}},
    };
    for (const auto &row : refusals) {
        SCOPED_TRACE(row.destinationDir.toStdString());
        // Cleared per row so each row's expected sequence is compared on its own.
        m_published.clear();
        const QString name = QStringLiteral("Source");
        const QString detail = failureOf(
            [&] {
                return row.format == VMExportFormat::vmBundle ? m_service.exportAsBundle(bundle, row.destinationDir, name, VMExportConfiguration{})
                                                              : m_service.exportAsArchive(bundle, row.destinationDir, name, VMExportConfiguration{});
            },
            VirtualMachineError::Case::invalidOperation);
        EXPECT_TRUE(detail.startsWith(QString::fromUtf8(row.detailStart))) << detail.toStdString();
        EXPECT_EQ(m_published, row.published) << "the first progress comes before the disk is looked at, and nothing after the refusal";
    }
    EXPECT_EQ(tree(bundle.bundleURL), sourceTree);
    EXPECT_EQ(FileOperations::folderEntries(root()), rootEntries);
}

TEST_F(VMExportServiceTest, AnItemTheGuestWroteThatCannotBeReadFailsTheExportBeforeAnythingIsWritten)
{
    const VMBundle bundle = fullBundle();
    // Automation content that is readable, so the only obstacle is the locked folder created next.
    write(bundle.layout().automationDirectoryURL() + QStringLiteral("/Responses/answer.json"), "{}");
    const FileSystemTraps::UnreadableFolder locked(bundle.layout().automationDirectoryURL() + QStringLiteral("/Locked"));
    // Without this, a process with root's access override could read the locked folder anyway, and
    // the export would not fail.
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up its access override";
    // The message names the item relative to the bundle, carries the system's reason in
    // parentheses, and says what the user can do about it.
    const QString expected = QStringLiteral("\"Automation/Locked\" in the VM's shared automation folder cannot be read (Permission denied). The "
                                            "guest wrote it there; make it readable or remove it, then try again.");

    EXPECT_EQ(failureOf([&] { return m_service.exportAsBundle(bundle, destination(), QStringLiteral("Copy"), VMExportConfiguration{}); },
                        VirtualMachineError::Case::invalidOperation),
              expected);
    EXPECT_EQ(failureOf([&] { return m_service.exportAsArchive(bundle, destination(), QStringLiteral("Copy"), VMExportConfiguration{}); },
                        VirtualMachineError::Case::invalidOperation),
              expected);
    // Both formats fail before creating anything in the destination, and no success line is
    // logged.
    EXPECT_TRUE(QDir(destination()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(bundleLog(bundle.bundleURL).contains(QStringLiteral("Exported")));
}

TEST_F(VMExportServiceTest, AGuestPathLongerThanAZipArchiveCanNameIsRefusedInOneShortSentence)
{
    // 256 nested folders of 255-byte names: past the 65,535 bytes of a zip entry name, which libarchive 3.6 wrote past its buffer.
    const VMBundle bundle = fullBundle(QStringLiteral("Traveller"));
    // One level's name at 255 bytes. With the 256 levels made below, the deepest folder's name in
    // the archive needs 23 ("Traveller.vm/Automation") + 256 × 256 + 1 = 65,560 bytes.
    const QByteArray level(255, 'a');
    // Declared before the chain is made, so the deep folders are removed when the test ends
    // whichever way it leaves.
    const DeepFolderChain::Removal removal(bundle.layout().automationDirectoryURL());
    const FileDescriptor deepest = DeepFolderChain::make(bundle.layout().automationDirectoryURL(), 256, level);
    DeepFolderChain::writeFile(deepest.get(), "answer.json", "{}");
    // A long name keeps its start and its end.
    const QString levelText = QString(35, QLatin1Char('a')) + QChar(0x2026) + QString(12, QLatin1Char('a'));
    // "Traveller.vm/Automation" and 256 levels with their "/", and the folder's own "/".
    const QString expected = QStringLiteral("\"Automation/\u2026(254 levels)\u2026/%1/%1\" in the VM \"Traveller\" needs a name of 65,560 bytes in "
                                            "the archive, more than the 65,535 a zip archive can hold; export the VM as a bundle instead, "
                                            "or shorten that path in the guest.")
                                 .arg(levelText);

    // Only the archive format is tried, since the message advises exporting as a bundle instead.
    const QString detail = failureOf([&] { return m_service.exportAsArchive(bundle, destination(), QStringLiteral("Traveller"), VMExportConfiguration{}); },
                                     VirtualMachineError::Case::invalidOperation);
    EXPECT_EQ(detail, expected);
    // Unlike the destination refusals, this failure is published as the last progress value, with
    // the same text as the error.
    EXPECT_EQ(m_published.last(), QStringLiteral("failed ") + expected);
    EXPECT_TRUE(QDir(destination()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(bundleLog(bundle.bundleURL).contains(QStringLiteral("Exported")));
}

TEST_F(VMExportServiceTest, AnArchiveThatCannotBeWrittenIsNamedNeverItsHiddenStagingFile)
{
    // Content that does not compress, far past what the process may write to one file.
    const VMBundle bundle = fullBundle();
    // 1 MiB of bytes from a fixed-seed linear congruential sequence, taking the top byte of each
    // state. The content is the same on every run and does not compress, so the archive grows past
    // the limit set below.
    QByteArray noise(1 << 20, Qt::Uninitialized);
    quint32 state = 12345;
    for (char &byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    write(bundle.layout().automationDirectoryURL() + QStringLiteral("/noise.bin"), noise);
    struct rlimit previous {
    };
    // The current limits are saved so both the limit and the signal disposition can be put back
    // after the attempt.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousSignal = ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
    struct rlimit limited = previous;
    // 256 KiB, a quarter of the noise file alone.
    limited.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString archive = destination() + QStringLiteral("/Copy.vmarchive");
    try {
        finished([&] { return m_service.exportAsArchive(bundle, destination(), QStringLiteral("Copy"), VMExportConfiguration{}); });
        // Reached only if the export returned normally despite the limit.
        ADD_FAILURE() << "written past the limit";
    } catch (const PlatformError &error) {
        // The error names the final archive path, not the hidden file the archive was staged in.
        EXPECT_EQ(error.description(), QStringLiteral("File too large: \"%1\"").arg(archive));
        EXPECT_EQ(error.path(), archive);
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousSignal);
    // The staged file is gone after the failure as well, so the destination is empty.
    EXPECT_TRUE(QDir(destination()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

namespace {

/// The entries below `prefix` with their content, by the bytes of their names, as libarchive reads them in a UTF-8 locale.
QMap<QByteArray, QByteArray> archivedBelow(const QString &archivePath, const QByteArray &prefix)
{
    // `uselocale` switches only the calling thread, and the previous locale is restored before
    // returning.
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    const locale_t previous = ::uselocale(utf8);
    QMap<QByteArray, QByteArray> items;
    struct archive *archive = archive_read_new();
    archive_read_support_format_zip(archive);
    EXPECT_EQ(archive_read_open_filename(archive, QFile::encodeName(archivePath).constData(), 1 << 16), ARCHIVE_OK);
    archive_entry *entry = nullptr;
    // Every entry's data is read to its end, even for names outside the prefix, before the next
    // header is asked for.
    while (archive_read_next_header(archive, &entry) == ARCHIVE_OK) {
        const QByteArray name(archive_entry_pathname(entry));
        QByteArray content;
        char buffer[4096];
        for (la_ssize_t got; (got = archive_read_data(archive, buffer, sizeof buffer)) > 0;)
            content.append(buffer, got);
        // The prefix folder itself and everything outside it are skipped; keys are the names with
        // the prefix cut off.
        if (name.startsWith(prefix) && name.size() > prefix.size())
            items.insert(name.mid(prefix.size()), content);
    }
    archive_read_free(archive);
    ::uselocale(previous);
    ::freelocale(utf8);
    return items;
}

/// Whether each entry of the central directory below `prefix` carries the flag that says its name is UTF-8.
QMap<QByteArray, bool> utf8FlagsBelow(const QByteArray &archive, const QByteArray &prefix)
{
    // Reads `size` bytes at `at` as a little-endian number, last byte first. For example, the
    // bytes 0x34 0x12 give 0x1234.
    const auto number = [&archive](qsizetype at, int size) {
        quint32 value = 0;
        for (int index = size - 1; index >= 0; --index)
            value = value << 8 | quint8(archive[at + index]);
        return value;
    };
    QMap<QByteArray, bool> flags;
    // The zip end-of-central-directory record. The last match is taken because the record sits at
    // the end of the file.
    const qsizetype end = archive.lastIndexOf("PK\x05\x06");
    if (end < 0)
        return flags;
    // Bytes 16 to 19 of the end record hold the offset of the central directory. The loop walks
    // its "PK\x01\x02" headers one after another until something else follows.
    for (qsizetype at = number(end + 16, 4); archive.mid(at, 4) == "PK\x01\x02";) {
        // In each central header, the name length is at byte 28, and the name itself starts at
        // byte 46.
        const qsizetype nameLength = number(at + 28, 2);
        const QByteArray name = archive.mid(at + 46, nameLength);
        if (name.startsWith(prefix) && name.size() > prefix.size())
            flags.insert(name.mid(prefix.size()), (number(at + 8, 2) & 0x800) != 0);
        // The next header follows the name, the extra field (length at byte 30) and the comment
        // (length at byte 32).
        at += 46 + nameLength + number(at + 30, 2) + number(at + 32, 2);
    }
    return flags;
}

} // namespace

TEST_F(VMExportServiceTest, NamesTheGuestGaveInAnyEncodingTravelByteForByte)
{
    const VMBundle bundle = fullBundle();
    RawNames::plant(bundle.layout().automationDirectoryURL());
    // Left out by the configuration, whatever the names in it.
    RawNames::plant(bundle.layout().logsDirectoryURL());
    VMExportConfiguration configuration;
    configuration.includeLogs = false;

    const QString copy = outcomeFromEventLoop([&] { return m_service.exportAsBundle(bundle, destination(), QStringLiteral("Copy"), configuration); }).get();
    // The copy's names below Automation must equal the planted ones exactly as bytes, with the
    // same contents.
    EXPECT_EQ(RawNames::tree(copy + QStringLiteral("/Automation")), RawNames::plantedTree());
    EXPECT_TRUE(RawNames::tree(copy + QStringLiteral("/Logs")).isEmpty());

    const QString archive = outcomeFromEventLoop([&] { return m_service.exportAsArchive(bundle, destination(), QStringLiteral("Copy"), configuration); }).get();
    EXPECT_EQ(archivedBelow(archive, "Copy.vm/Automation/"), RawNames::plantedTree());
    // Nothing below the kept Logs folder reaches the archive.
    EXPECT_EQ(archivedBelow(archive, "Copy.vm/Logs/"), (QMap<QByteArray, QByteArray>()));
    // Only names that are UTF-8 say so; the others keep their bytes without the flag, as the zip format has it.
    const QMap<QByteArray, bool> expectedFlags {
        {"bad\xE9.txt", false}, {"caf\xC3\xA9.txt", true}, {"d\xE9j\xE0/", false},
        {"d\xE9j\xE0/\xFF\xFE.bin", false}, {"d\xE9j\xE0/plain.txt", false}, {"\xC3(", false},
    };
    // Read as raw bytes so the flags are checked straight from the file, independently of how a
    // reader would decode the names.
    QFile written(archive);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(utf8FlagsBelow(written.readAll(), "Copy.vm/Automation/"), expectedFlags);
}

TEST_F(VMExportServiceTest, ExportingAVMChecksItsStateAndNamesTheResult)
{
    VMBundle bundle = fullBundle();
    // Any state that is not stopped, here paused, is refused before the export starts.
    bundle.metadata.runtimeState = VMRuntimeState::paused;
    const QString detail = failureOf([&] { return m_service.exportVM(bundle, destination(), VMExportFormat::vmBundle, VMExportConfiguration{}); },
                                     VirtualMachineError::Case::invalidOperation);
    EXPECT_EQ(detail, QStringLiteral("Stop the VM before exporting."));
    // The refusal comes before any progress is set.
    EXPECT_FALSE(m_service.exportProgress().has_value());

    bundle.metadata.runtimeState = VMRuntimeState::stopped;
    VMExportConfiguration configuration;
    // Characters that cannot stand in a file name are replaced, so "a/b:c" gives "a-b-c". Compare
    // this with `exportAsArchive`, which refuses a name containing "/".
    configuration.archiveName = QStringLiteral("a/b:c");
    const QString archive = finished([&] { return m_service.exportVM(bundle, destination(), VMExportFormat::compressedArchive, configuration); });
    EXPECT_EQ(archive, destination() + QStringLiteral("/a-b-c.vmarchive"));
    // `exportVM` first publishes "preparing", a step the direct format calls above never publish.
    EXPECT_EQ(m_published.first(), QStringLiteral("preparing"));
    EXPECT_EQ(m_published.last(), QStringLiteral("completed ") + archive);

    // With no archive name given, the result is named after the bundle's folder, "Source.vm".
    configuration.archiveName.clear();
    EXPECT_EQ(finished([&] { return m_service.exportVM(bundle, destination(), VMExportFormat::vmBundle, configuration); }),
              destination() + QStringLiteral("/Source.vm"));
}

TEST_F(VMExportServiceTest, AnExportOutlivesItsService)
{
    const VMBundle bundle = fullBundle();
    // A service of the test's own, separate from `m_service`, so it can be destroyed mid-export
    // while the fixture's service stays.
    auto service = std::make_unique<VMExportService>(m_logging, store());
    // The copy waits for the pool, so the service goes while it is still copying: its first progress is shown at once,
    // and its destination is looked at on a worker after it.
    BusyThreadPool busy;
    // The task is created inside the event-loop call and must outlive it, so it is held outside in
    // an optional.
    std::optional<QCoro::Task<QString>> task;
    runFromEventLoop([&] { task.emplace(service->exportAsBundle(bundle, destination(), QStringLiteral("Orphan"), VMExportConfiguration{})); });
    EXPECT_EQ(describe(*service->exportProgress()), QStringLiteral("copying 0"));
    // The service is destroyed while its export still waits for the pool. The export must then
    // finish on its own once the pool is released.
    service.reset();
    busy.release();
    // The task completes with the expected path and leaves a complete copy behind.
    EXPECT_EQ(waitForOutcome(std::move(*task)).get(), destination() + QStringLiteral("/Orphan.vm"));
    EXPECT_TRUE(FileOperations::itemExists(destination() + QStringLiteral("/Orphan.vm/Metadata.json")));
}

namespace {

/// One combination of the export sheet's switches, as the row of a table says it.
struct ExportSwitches {
    // The format of the export, followed by the four switches, each true when that part goes into
    // the export.
    VMExportFormat format;
    bool snapshots;
    bool restoreImages;
    bool logs;
    bool savedState;

    VMExportConfiguration configuration() const
    {
        // Starts from the default configuration for the format, then sets all four inclusions
        // explicitly so that no default decides a row.
        VMExportConfiguration configuration = VMExportConfiguration{}.withFormat(format);
        configuration.includeSnapshots = snapshots;
        configuration.includeRestoreImages = restoreImages;
        configuration.includeLogs = logs;
        configuration.includeSavedState = savedState;
        return configuration;
    }

    QString text() const
    {
        return QStringLiteral("%1 snapshots=%2 restoreImages=%3 logs=%4 savedState=%5")
            .arg(toRaw(format))
            .arg(snapshots)
            .arg(restoreImages)
            .arg(logs)
            .arg(savedState);
    }

    /// The items of an export of a bundle with `sourceTree`: the folders of logs and saved state stay, empty, without their content.
    QStringList exportedTree(const QStringList &sourceTree) const
    {
        // True only for items strictly below the folder. "Logs/" itself is kept while "Logs/x.log"
        // is not, which is why the empty folders remain.
        const auto isBelow = [](const QString &item, QLatin1String folder) {
            return item.startsWith(folder + QLatin1Char('/')) && item.size() > folder.size() + 1;
        };
        QStringList items;
        for (const QString &item : sourceTree) {
            // Snapshots go completely, folder included. Of the restore images only "image.ipsw"
            // goes, so "image.IPSW", "notes.txt" and the image info stay in every row.
            if ((!snapshots && item.startsWith(QLatin1String("Snapshots/")))
                || (!restoreImages && item == QLatin1String("RestoreImages/image.ipsw"))
                || (!logs && isBelow(item, QLatin1String("Logs")))
                || (!savedState && isBelow(item, QLatin1String("SavedState"))))
                continue;
            items << item;
        }
        return items;
    }
};

/// Extracts `archive` into `folder` the way the README tells a user to, with bsdtar keeping holes as holes.
void extractWithBsdtar(const QString &archive, const QString &folder)
{
    const QString bsdtar = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    ASSERT_FALSE(bsdtar.isEmpty()) << "bsdtar is not installed (scripts/dev.sh installs libarchive-tools)";
    ASSERT_TRUE(QDir().mkpath(folder));
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // `-x` extracts, `-S` keeps holes as holes, `-f` names the archive, and `-C` names the target
    // folder.
    process.start(bsdtar, {QStringLiteral("-xSf"), archive, QStringLiteral("-C"), folder});
    // -1 waits with no timeout, since a large extraction may take a while.
    ASSERT_TRUE(process.waitForFinished(-1));
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    // The channels are merged, so on failure the message shows whatever bsdtar wrote to either
    // stream.
    ASSERT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
}

/// Whether two files hold the same bytes, read a piece at a time into the same two buffers.
bool sameContent(const QString &one, const QString &other)
{
    QFile first(one);
    QFile second(other);
    // Unbuffered reads go straight into the two buffers below. Files of different sizes, or files
    // that cannot be opened, are reported as different at once.
    if (!first.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !second.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
        || first.size() != second.size())
        return false;
    std::vector<char> firstPiece(1 << 20);
    std::vector<char> secondPiece(1 << 20);
    for (;;) {
        const qint64 got = first.read(firstPiece.data(), qint64(firstPiece.size()));
        // Both files are read in the same 1 MiB pieces. Different counts, or a read error, count
        // as a difference.
        if (got != second.read(secondPiece.data(), qint64(secondPiece.size())) || got < 0)
            return false;
        // Both reached their end together after equal pieces, so the files match.
        if (got == 0)
            return true;
        if (std::memcmp(firstPiece.data(), secondPiece.data(), size_t(got)) != 0)
            return false;
    }
}

} // namespace

TEST_F(VMExportServiceTest, EveryExportImportsWhateverItsSwitches)
{
    // A VM as it is handed on: installed (so its disk is required), with a shared folder, a first-boot script (so its
    // Bootstrap folder is required), a saved state, logs, snapshots and restore images.
    VMBundle shared = fullBundle(QStringLiteral("Dev"));
    // Marked installed so that, going by the comment above, the import requires the disk.
    shared.metadata.installState = VMInstallState::installed;
    // Long enough to show that it stays sparse, short enough for 32 round trips.
    constexpr off_t smallDiskLength = 8LL << 20;
    SparseTestFile::write(shared.layout().diskImageURL(), smallDiskLength,
                          {{0, QByteArrayLiteral("BEGIN")},
                           {smallDiskLength / 2, QByteArray(300'000, 'x')},
                           {smallDiskLength - 3, QByteArrayLiteral("END")}});
    VMSharedFolder projects;
    projects.id = QUuid::createUuid();
    projects.displayName = QStringLiteral("Projects");
    // The shared folder is metadata only; its path must come back unchanged after the import.
    projects.localURL = QUrl::fromLocalFile(outside(QStringLiteral("Projects")));
    projects.isReadOnly = true;
    shared.sharedFolders = {projects};
    VMFirstBootConfig firstBoot;
    firstBoot.enabled = true;
    firstBoot.scriptRelativePath = QStringLiteral("Bootstrap/setup.sh");
    firstBoot.notes = QStringLiteral("Installs the tools");
    shared.firstBootConfig = firstBoot;
    // The script the first-boot configuration points at, which must arrive in every export.
    write(shared.bundleURL + QStringLiteral("/Bootstrap/setup.sh"), "#!/bin/sh\n");
    // Saved and reloaded so the source is the bundle as the store reads it back. The two
    // assertions check the flags the rows compare against.
    store().updateBundle(shared);
    reload();
    const VMBundle source = store().bundle(shared.id()).value();
    ASSERT_TRUE(source.metadata.hasSavedState);
    ASSERT_TRUE(source.metadata.firstBootEnabled);

    QList<ExportSwitches> table;
    // Two formats times the 16 combinations of four switches makes 32 rows. Bit 0 is snapshots,
    // bit 1 restore images, bit 2 logs and bit 3 saved state; for example, choice 5 turns on
    // snapshots and logs only.
    for (const VMExportFormat format : {VMExportFormat::vmBundle, VMExportFormat::compressedArchive}) {
        for (int choice = 0; choice < 16; ++choice)
            table.append({format, (choice & 1) != 0, (choice & 2) != 0, (choice & 4) != 0, (choice & 8) != 0});
    }
    int index = 0;
    for (const ExportSwitches &row : table) {
        SCOPED_TRACE(row.text().toStdString());
        // Each row exports into its own numbered folder, 1 to 32, because each result is imported
        // where it lies and must not collide with the results of the earlier rows.
        const QString folder = destination() + QStringLiteral("/%1").arg(++index);
        ASSERT_TRUE(QDir().mkpath(folder));
        // Taken afresh for each row, just before its export, since what the row expects is derived
        // from the source as it is at that moment.
        const QStringList sourceTree = tree(source.bundleURL);
        const QString result = finished([&] { return m_service.exportVM(source, folder, row.format, row.configuration()); });
        QString bundleURL = result;
        if (row.format == VMExportFormat::compressedArchive) {
            // Archives are checked as a user would open them, by extracting them, and then the
            // extracted bundle is imported.
            extractWithBsdtar(result, folder + QStringLiteral("/extracted"));
            bundleURL = folder + QStringLiteral("/extracted/Dev.vm");
        }
        EXPECT_EQ(tree(bundleURL), row.exportedTree(sourceTree));

        VMBundle imported;
        try {
            // `takeNewIdentity` lets the export register beside its still-registered source, under
            // a different id.
            imported = store().registerExistingBundle(bundleURL, VMStore::IdentityClash::takeNewIdentity);
        } catch (const std::exception &error) {
            ADD_FAILURE() << "not imported: " << error.what();
            // A row whose import failed has nothing to inspect, so the test moves on to the next
            // row.
            continue;
        }
        EXPECT_EQ(imported.bundleURL, bundleURL);
        EXPECT_NE(imported.id(), source.id());
        EXPECT_EQ(imported.sharedFolders, source.sharedFolders);
        EXPECT_EQ(imported.firstBootConfig, source.firstBootConfig);
        // Saved state counts as present exactly when the row included it.
        EXPECT_EQ(imported.metadata.hasSavedState, row.savedState);
        // What the import itself gives the VM: its own identity, a free name, its folder, the time of the write.
        VMMetadata expected = source.metadata;
        // The fields the import itself assigns are copied from the result. The comparison then
        // shows that every other field of the metadata survived the round trip unchanged.
        expected.id = imported.id();
        expected.name = imported.metadata.name;
        expected.bundleName = QStringLiteral("Dev.vm");
        expected.updatedAt = imported.metadata.updatedAt;
        expected.hasSavedState = imported.metadata.hasSavedState;
        expected.savedState = imported.metadata.savedState;
        EXPECT_EQ(imported.metadata, expected);

        const VMBundle::Layout layout = imported.layout();
        // The disk must be the same byte for byte and still sparse, whether it was copied or went
        // through the archive and bsdtar.
        EXPECT_TRUE(sameContent(layout.diskImageURL(), source.layout().diskImageURL()));
        EXPECT_LT(allocatedBytes(layout.diskImageURL()), smallDiskLength / 8);
        // The saved-state file is read only when it was included; otherwise only its empty folder
        // is there.
        if (row.savedState)
            EXPECT_EQ(read(layout.savedStateFileURL()), QStringLiteral("state"));
        EXPECT_EQ(read(bundleURL + QStringLiteral("/Bootstrap/setup.sh")), QStringLiteral("#!/bin/sh\n"));
    }
}
