// SPDX-License-Identifier: MIT
// Runs the operations that walk what a guest writes (delete, backup, clone,
// export as bundle, export as archive, disk analytics, the content check, a
// drop onto a share, and the reads of the details pane) on a VM whose automation folder holds a tree a guest could make,
// and on a VM whose automation folder holds a flat tree of the same names,
// and prints for each: the time, its ratio to the flat tree's, the peak
// memory it added, and whether it worked. Every operation runs in a process
// of its own whose descriptors are limited to 256, as under `ulimit -n 256`.
//
// The trees: 2,000 levels of 255-byte names; 10,000 levels of 1-byte names;
// 100,000 files in one folder; 100,000 empty files in one folder; an 8 MiB
// file with 200 hard links; 1,000,000 empty files in one folder; 100,000 and
// 1,000,000 empty files with 255-byte names in one folder; 1,000,000 empty
// files in one folder, each also linked from a folder outside the bundle. The flat counterpart of a chain holds as many
// folders side by side, named as long (at least 5 bytes, to be distinct);
// that of a wide folder spreads its files over folders of 1,000.
//
// The wide folders are the guest's Automation/Responses, which the details
// pane reads: its row ("details") is what the pane runs on its workers, the
// bundle's space and the guest tools' status (the newest response and the
// count of pending requests).
//
// For the folders of many small files, the copies are also set beside
// `cp -a` of the same bundle followed by `sync`, measured in the same run:
// what a copy that is durable once complete costs at the least.
//
// Each copy made is measured on the disk, every file's blocks once: "copy MiB".
//
// Usage: deep_tree_bench [shape...] [--only=operation,...]
//          shapes: deep255 deep1 wide small links million names255 million255 linked (all but million, million255 and linked by default)
//        deep_tree_bench run <operation> <bundle> <scratch>   (one measurement, used by the bench itself)

#include "ApplicationResources.h"
#include "BenchSupport.h"
#include "DiskImageService.h"
#include "FileBookmarkService.h"
#include "FileMeasurements.h"
#include "FileOperations.h"
#include "GuestWrittenContent.h"
#include "HostSecurityScopedAccess.h"
#include "LoggingService.h"
#include "MachineIdentityService.h"
#include "SharedFolderDrop.h"
#include "TemporaryHome.h"
#include "VMBackupService.h"
#include "VMCloneService.h"
#include "VMDiskAnalyticsService.h"
#include "VMExportService.h"
#include "VMGuestAutomationService.h"
#include "VMStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QThreadPool>
#include <QUuid>

#include <QCoroTask>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr rlim_t descriptorLimit = 256;
const QStringList operations = {QStringLiteral("check"),  QStringLiteral("details"), QStringLiteral("analytics"),
                                QStringLiteral("drop"),   QStringLiteral("backup"),  QStringLiteral("clone"),
                                QStringLiteral("export"), QStringLiteral("archive"), QStringLiteral("delete")};
/// The operations that copy the bundle, set beside `cp -a` and `sync`.
const QStringList copies = {QStringLiteral("backup"), QStringLiteral("clone"), QStringLiteral("export"), QStringLiteral("archive")};

// ---- The trees ----

bool makeChain(const QString &folder, int depth, const QByteArray &name)
{
    int current = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; current >= 0 && level < depth; ++level) {
        const int next = ::mkdirat(current, name.constData(), 0755) == 0 ? ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(current);
        current = next;
    }
    if (current < 0)
        return false;
    const int leaf = ::openat(current, "leaf", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(current);
    const bool written = leaf >= 0 && ::write(leaf, "x", 1) == 1;
    ::close(leaf);
    return written;
}

/// `count` distinct names of `length` bytes (5 at least), numbered.
QByteArray sideBySideName(int index, qsizetype length)
{
    QByteArray name = QByteArray::number(index).rightJustified(5, '0');
    return name.leftJustified(std::max<qsizetype>(length, name.size()), 'n');
}

bool makeFlatFolders(const QString &folder, int count, qsizetype nameLength)
{
    const QByteArray path = QFile::encodeName(folder);
    for (int index = 0; index < count; ++index)
        if (::mkdir((path + '/' + sideBySideName(index, nameLength)).constData(), 0755) != 0)
            return false;
    QFile leaf(folder + QStringLiteral("/leaf"));
    return leaf.open(QIODevice::WriteOnly) && leaf.write("x") == 1;
}

/// The name of the response file `index`, padded to `length` bytes when longer than its number needs.
QByteArray responseName(int index, qsizetype length)
{
    const QByteArray name = "response-" + QByteArray::number(index);
    return length > name.size() + 5 ? name + QByteArray(length - name.size() - 5, 'r') + ".json" : name + ".json";
}

bool makeFiles(const QString &folder, int count, const QByteArray &content = "{}", qsizetype nameLength = 0)
{
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray path = QFile::encodeName(folder);
    for (int index = 0; index < count; ++index) {
        const int file = ::open((path + '/' + responseName(index, nameLength)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file < 0 || ::write(file, content.constData(), size_t(content.size())) != content.size())
            return false;
        ::close(file);
    }
    return true;
}

/// A second name for every file below `folder`, in the folder `links` (made), as a user's folder outside the bundle would hold.
bool linkEveryFile(const QString &folder, const QString &links)
{
    if (!QDir().mkpath(links))
        return false;
    int index = 0;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QByteArray from = QFile::encodeName(files.next());
        if (::link(from.constData(), QFile::encodeName(links + QStringLiteral("/%1").arg(index++)).constData()) != 0)
            return false;
    }
    return true;
}

/// `count` empty files in folders of 1,000.
bool makeFilesInFolders(const QString &folder, int count, const QByteArray &content, qsizetype nameLength = 0)
{
    for (int first = 0; first < count; first += 1000)
        if (!makeFiles(folder + QLatin1Char('/') + QString::number(first / 1000), std::min(1000, count - first), content, nameLength))
            return false;
    return true;
}

/// An 8 MiB file of data, "data", and `links` more names for it.
bool makeLinkedFile(const QString &folder, int links)
{
    QFile data(folder + QStringLiteral("/data"));
    if (!data.open(QIODevice::WriteOnly) || data.write(QByteArray(8 << 20, 'd')) != (8 << 20))
        return false;
    data.close();
    for (int index = 0; index < links; ++index)
        if (::link(QFile::encodeName(data.fileName()).constData(), QFile::encodeName(folder + QStringLiteral("/link-") + QString::number(index)).constData()) != 0)
            return false;
    return true;
}

struct Shape {
    QString key;
    QString title;
    std::function<bool(const QString &automation)> deep;
    std::function<bool(const QString &automation)> flat;
    bool byDefault = true;
    bool besideCopyAndSync = false;
};

QList<Shape> shapes()
{
    return {
        {QStringLiteral("deep255"), QStringLiteral("depth 2,000 x 255-byte names"),
         [](const QString &automation) { return makeChain(automation, 2000, QByteArray(255, 'x')); },
         [](const QString &automation) { return makeFlatFolders(automation, 2000, 255); }},
        {QStringLiteral("deep1"), QStringLiteral("depth 10,000 x 1-byte names"),
         [](const QString &automation) { return makeChain(automation, 10000, "a"); },
         [](const QString &automation) { return makeFlatFolders(automation, 10000, 1); }},
        {QStringLiteral("wide"), QStringLiteral("100,000 files in one folder"),
         [](const QString &automation) { return makeFiles(automation + QStringLiteral("/Responses"), 100000); },
         [](const QString &automation) { return makeFilesInFolders(automation + QStringLiteral("/Responses"), 100000, "{}"); }},
        {QStringLiteral("small"), QStringLiteral("100,000 empty files in one folder"),
         [](const QString &automation) { return makeFiles(automation + QStringLiteral("/Responses"), 100000, {}); },
         [](const QString &automation) { return makeFilesInFolders(automation + QStringLiteral("/Responses"), 100000, {}); }, true, true},
        {QStringLiteral("links"), QStringLiteral("an 8 MiB file and 200 hard links to it (flat: the file alone)"),
         [](const QString &automation) { return makeLinkedFile(automation, 200); },
         [](const QString &automation) { return makeLinkedFile(automation, 0); }},
        {QStringLiteral("million"), QStringLiteral("1,000,000 empty files in one folder"),
         [](const QString &automation) { return makeFiles(automation + QStringLiteral("/Responses"), 1000000, {}); },
         [](const QString &automation) { return makeFilesInFolders(automation + QStringLiteral("/Responses"), 1000000, {}); }, false, true},
        {QStringLiteral("linked"), QStringLiteral("1,000,000 empty files in one folder, each also linked outside the bundle"),
         [](const QString &automation) {
             return makeFiles(automation + QStringLiteral("/Responses"), 1000000, {})
                 && linkEveryFile(automation + QStringLiteral("/Responses"), automation + QStringLiteral("/../../linked-tree-outside"));
         },
         [](const QString &automation) {
             return makeFilesInFolders(automation + QStringLiteral("/Responses"), 1000000, {})
                 && linkEveryFile(automation + QStringLiteral("/Responses"), automation + QStringLiteral("/../../linked-flat-outside"));
         }, false},
        {QStringLiteral("names255"), QStringLiteral("100,000 empty files with 255-byte names in one folder"),
         [](const QString &automation) { return makeFiles(automation + QStringLiteral("/Responses"), 100000, {}, 255); },
         [](const QString &automation) { return makeFilesInFolders(automation + QStringLiteral("/Responses"), 100000, {}, 255); }},
        {QStringLiteral("million255"), QStringLiteral("1,000,000 empty files with 255-byte names in one folder"),
         [](const QString &automation) { return makeFiles(automation + QStringLiteral("/Responses"), 1000000, {}, 255); },
         [](const QString &automation) { return makeFilesInFolders(automation + QStringLiteral("/Responses"), 1000000, {}, 255); }, false},
    };
}

VMBundle sampleBundle(const QString &bundleURL, const QString &name)
{
    VMBundle bundle;
    bundle.bundleURL = bundleURL;
    VMMetadata &metadata = bundle.metadata;
    metadata.id = QUuid::createUuid();
    metadata.guestOSType = VMGuestOSType::linux;
    metadata.name = name;
    metadata.createdAt = QDateTime::currentDateTimeUtc();
    metadata.updatedAt = metadata.createdAt;
    metadata.installState = VMInstallState::installed;
    metadata.hardwareProfile = VMHardwareProfile {2, 4ULL << 30, 8ULL << 30, 1920, 1200, 80};
    metadata.installSource = VMInstallSource::latestSupportedAutomatic();
    return bundle;
}

// ---- One measurement, in a process of its own ----

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

/// Starts the peak of resident memory afresh (Linux: "5" into clear_refs) and answers the memory resident now.
qint64 resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusKiB("VmRSS:");
}

int runOne(const QString &operation, const QString &bundleURL, const QString &scratch)
{
    const LoggingService logging;
    FileBookmarkService bookmarks;
    HostSecurityScopedAccess access;
    BenchSupport::NoFileViewer viewer;
    VMStore store({logging, bookmarks, access, viewer});
    QCoro::waitFor(store.reload());
    std::optional<VMBundle> found;
    for (const VMBundle &listed : store.bundles())
        if (listed.bundleURL == bundleURL)
            found = listed;
    if (!found) {
        std::printf("\nRESULT 0 0 0 the VM at %s is not in the library\n", qPrintable(bundleURL));
        return 1;
    }
    const VMBundle bundle = *found;
    const DiskImageService disks;
    const MachineIdentityService identity;
    const VMCloneService clones(store, identity, logging);
    const VMBackupService backups(store, access, logging);
    VMExportService exporter(logging, store);
    const VMDiskAnalyticsService analytics(disks, logging);
    const VMGuestAutomationService automation(logging, access, viewer, ApplicationResources(std::nullopt));

    const qint64 baseline = resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    QString failure;
    QString made;
    try {
        if (operation == QStringLiteral("check")) {
            if (const std::optional<QString> refusal = GuestWrittenContent::unreadableItem(bundle.bundleURL))
                failure = *refusal;
        } else if (operation == QStringLiteral("details")) {
            // What the details pane runs on its workers: the bundle's space and the guest tools' status.
            VMDiskAnalyticsService::allocatedSize(bundle.bundleURL);
            const VMGuestAutomationStatusSnapshot status = automation.agentStatus(bundle);
            if (status.pendingRequestCount < 0)
                failure = QStringLiteral("a negative count of requests");
        } else if (operation == QStringLiteral("analytics")) {
            analytics.breakdown(bundle);
        } else if (operation == QStringLiteral("drop")) {
            SharedFolderDrop::copyInto(bundle.bundleURL + QStringLiteral("/Automation"), scratch);
            made = scratch + QStringLiteral("/Automation");
        } else if (operation == QStringLiteral("backup")) {
            made = backups.backupBundle(bundle.id(), scratch);
        } else if (operation == QStringLiteral("clone")) {
            made = clones.clone(bundle, QStringLiteral("Bench clone"), false, false).bundleURL;
        } else if (operation == QStringLiteral("export")) {
            made = QCoro::waitFor(exporter.exportAsBundle(bundle, scratch, QStringLiteral("Exported"), VMExportConfiguration {}));
        } else if (operation == QStringLiteral("archive")) {
            made = QCoro::waitFor(exporter.exportAsArchive(bundle, scratch, QStringLiteral("Exported"), VMExportConfiguration {}));
        } else if (operation == QStringLiteral("delete")) {
            store.deleteBundle(bundle.id());
            // The folder set aside is removed in the background: the delete is done once it is gone.
            QThreadPool::globalInstance()->waitForDone();
            if (QFileInfo::exists(bundle.bundleURL))
                failure = QStringLiteral("the bundle folder is still there");
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    const qint64 elapsed = timer.elapsed();
    const qint64 extra = statusKiB("VmHWM:") - baseline;
    // The library logs to the same output: the figures go on a line of their own.
    // What the copy takes on the disk, each file's blocks once whatever its links.
    const bool madeCopy = !made.isEmpty() && FileOperations::itemExists(made);
    const quint64 madeKiB = !madeCopy                        ? 0
        : FileOperations::isFolder(made) ? FileMeasurements::allocatedSizeOfTree(made) / 1024
                                         : FileMeasurements::allocatedSize(made) / 1024; // an archive
    std::printf("\nRESULT %lld %lld %llu %s\n", qlonglong(elapsed), qlonglong(extra), static_cast<unsigned long long>(madeKiB),
                failure.isEmpty() ? "ok" : qPrintable(failure.left(300)));
    std::fflush(stdout);
    if (madeCopy)
        FileOperations::removeItem(made);
    return 0;
}

// ---- The bench ----

/// `cp -a` of the bundle to `copy`, then `sync`, as a user would make a durable copy by hand; removed after.
qint64 copyAndSyncMilliseconds(const QString &bundleURL, const QString &copy)
{
    QElapsedTimer timer;
    timer.start();
    const bool copied = QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), bundleURL, copy}) == 0
        && QProcess::execute(QStringLiteral("sync"), {}) == 0;
    const qint64 elapsed = timer.elapsed();
    FileOperations::removeItem(copy);
    return copied ? elapsed : -1;
}

struct Measurement {
    qint64 milliseconds = -1;
    qint64 extraKiB = 0;
    quint64 madeKiB = 0; ///< what the copy made takes on the disk
    QString outcome;
};

Measurement measure(const QString &operation, const QString &bundleURL, const QString &scratch)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("run"), operation, bundleURL, scratch});
    child.waitForFinished(-1);
    QByteArray line;
    for (const QByteArray &output : child.readAllStandardOutput().split('\n'))
        if (output.startsWith("RESULT "))
            line = output.mid(7).trimmed();
    const QList<QByteArray> words = line.split(' ');
    Measurement result;
    if (words.size() < 4) {
        result.outcome = QStringLiteral("crashed");
        return result;
    }
    result.milliseconds = words.at(0).toLongLong();
    result.extraKiB = words.at(1).toLongLong();
    result.madeKiB = words.at(2).toULongLong();
    result.outcome = QString::fromUtf8(words.mid(3).join(' '));
    return result;
}

int runBench(const QStringList &wanted, const QStringList &only)
{
    const TemporaryHome home;
    const LoggingService logging;
    FileBookmarkService bookmarks;
    HostSecurityScopedAccess access;
    BenchSupport::NoFileViewer viewer;
    VMStore store({logging, bookmarks, access, viewer});
    const DiskImageService disks;
    QTextStream out(stdout);
    out << "deep_tree_bench: each operation in a process limited to " << descriptorLimit << " descriptors" << Qt::endl;

    for (const Shape &shape : shapes()) {
        if (wanted.isEmpty() ? !shape.byDefault : !wanted.contains(shape.key))
            continue;
        QString bundles[2];
        for (int flat = 0; flat < 2; ++flat) {
            const QString name = shape.key + (flat ? QStringLiteral(" flat") : QStringLiteral(" tree"));
            VMBundle bundle = sampleBundle(store.createBundleDirectory(store.rootURL(), name), name);
            disks.createDisk(bundle.layout().diskImageURL(), 64ULL << 30);
            store.updateBundle(bundle);
            const QString automation = bundle.bundleURL + QStringLiteral("/Automation");
            QDir().mkpath(automation);
            if (!(flat ? shape.flat : shape.deep)(automation)) {
                std::fprintf(stderr, "Cannot make the tree %s\n", qPrintable(name));
                return 1;
            }
            bundles[flat] = bundle.bundleURL;
        }
        out << Qt::endl << shape.title << Qt::endl;
        out << QStringLiteral("  %1 %2 %3 %4 %5 %6  %7").arg(QStringLiteral("operation"), -10).arg(QStringLiteral("tree ms"), 9)
                   .arg(QStringLiteral("flat ms"), 9).arg(QStringLiteral("ratio"), 6).arg(QStringLiteral("+MiB"), 7)
                   .arg(QStringLiteral("copy MiB tree/flat"), 18).arg(QStringLiteral("outcome"))
            << Qt::endl;
        qint64 copyAndSync = 0;
        const bool measuresACopy = only.isEmpty() || std::any_of(only.cbegin(), only.cend(), [](const QString &operation) { return copies.contains(operation); });
        if (shape.besideCopyAndSync && measuresACopy) {
            copyAndSync = copyAndSyncMilliseconds(bundles[0], home.path() + QStringLiteral("/reference"));
            out << QStringLiteral("  %1 %2").arg(QStringLiteral("cp -a + sync"), -10).arg(copyAndSync, 9) << Qt::endl;
        }
        for (const QString &operation : operations) {
            if (!only.isEmpty() && !only.contains(operation))
                continue;
            Measurement results[2];
            for (int flat = 0; flat < 2; ++flat) {
                const QString scratch = home.path() + QStringLiteral("/scratch");
                QDir().mkpath(scratch);
                results[flat] = measure(operation, bundles[flat], scratch);
                FileOperations::removeItem(scratch);
            }
            const double ratio = results[1].milliseconds > 0 ? double(results[0].milliseconds) / double(results[1].milliseconds) : 0;
            const QString made = results[0].madeKiB + results[1].madeKiB == 0
                ? QString()
                : QStringLiteral("%1/%2").arg(double(results[0].madeKiB) / 1024.0, 0, 'f', 1).arg(double(results[1].madeKiB) / 1024.0, 0, 'f', 1);
            out << QStringLiteral("  %1 %2 %3 %4 %5 %6  %7")
                       .arg(operation, -10)
                       .arg(results[0].milliseconds, 9)
                       .arg(results[1].milliseconds, 9)
                       .arg(ratio, 6, 'f', 2)
                       .arg(double(results[0].extraKiB) / 1024.0, 7, 'f', 1)
                       .arg(made, 18)
                       .arg(results[0].outcome == results[1].outcome ? results[0].outcome
                                                                     : results[0].outcome + QStringLiteral(" (flat: ") + results[1].outcome + QLatin1Char(')'));
            if (copyAndSync > 0 && copies.contains(operation))
                out << QStringLiteral("; %1x cp -a + sync").arg(double(results[0].milliseconds) / double(copyAndSync), 0, 'f', 2);
            out << Qt::endl;
        }
        // The delete took both VMs; whatever a failure left goes now.
        for (const QString &bundle : bundles)
            if (FileOperations::itemExists(bundle))
                FileOperations::removeItem(bundle);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool isMeasurement = argc == 5 && std::strcmp(argv[1], "run") == 0;
    if (isMeasurement) {
        // As under `ulimit -n 256`, before anything opens a descriptor.
        rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min(limit.rlim_max, descriptorLimit);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (isMeasurement)
        return runOne(arguments.at(1), arguments.at(2), arguments.at(3));
    QStringList only;
    for (qsizetype index = arguments.size() - 1; index >= 0; --index) {
        if (arguments.at(index).startsWith(QStringLiteral("--only="))) {
            only = arguments.takeAt(index).mid(7).split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
    }
    return runBench(arguments, only);
}
