// SPDX-License-Identifier: MIT
// What making a tree copy durable costs, and what others' writes add to it.
//
// "beside": copies a small VM bundle (a sparse 8 GiB disk holding 1 MB of
// data, its metadata and a few small files: about 1.2 MB) with
// SparseCopy::copyTree, as the clone, backup and export do, alone and then
// while another process keeps gigabytes of data dirty on the same file
// system; each way both with the copy's own items synced (the default) and
// with one syncfs of the file system at the end, and prints the median of
// the runs and the ratio beside a writer to alone.
//
// "threshold": copies trees of N small files (1 KiB, in folders of 1,000)
// once with each item synced side by side and once with one syncfs at the
// end, and prints both times: where the syncs of the items begin to cost
// more than the syncfs is where a copy should sync its file system instead.
//
// Usage: copy_sync_bench beside [runs] [writer MiB]
//        copy_sync_bench threshold [N...]

#include "FileDescriptor.h"
#include "FileOperations.h"
#include "SparseCopy.h"
#include "TreeContentCopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtConcurrent>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

qint64 copyOnWorker(const QString &source, const QString &copy, bool wholeFileSystem)
{
    QElapsedTimer timer;
    timer.start();
    if (wholeFileSystem) {
        QDir().mkpath(copy);
        const FileDescriptor from(::open(QFile::encodeName(source).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const FileDescriptor to(::open(QFile::encodeName(copy).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        TreeContentCopy::copy(from.get(), source, to.get(), copy, 0755, TreeContentCopy::Existing::refused, {.itemsSyncedOneByOne = 0});
    } else {
        SparseCopy::copyTree(source, copy);
    }
    const qint64 elapsed = timer.elapsed();
    FileOperations::removeItem(copy);
    return elapsed;
}

/**
 * Copies `source` to `copy` as a clone, backup or export does, or syncing its file system once at the end, on a
 * worker as the application does; answers the milliseconds.
 */
qint64 copyMilliseconds(const QString &source, const QString &copy, bool wholeFileSystem)
{
    return QtConcurrent::run([&] { return copyOnWorker(source, copy, wholeFileSystem); }).result();
}

/**
 * A process that writes to a file of its own without end, never syncing: it rewrites `mebibytes` MiB from the
 * start over and over, so that the kernel holds gigabytes of its data dirty at any time, as a guest writing to its
 * disk or a download does.
 */
pid_t startWriter(const QString &path, qint64 mebibytes)
{
    const pid_t writer = ::fork();
    if (writer != 0)
        return writer;
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        ::_exit(1);
    std::vector<char> block(1 << 20, 'w');
    for (unsigned pass = 0;; ++pass) {
        ::lseek(file, 0, SEEK_SET);
        for (qint64 written = 0; written < mebibytes; ++written) {
            block[0] = char(pass);
            if (::write(file, block.data(), block.size()) != qint64(block.size()))
                ::_exit(1);
        }
    }
}

/// The dirty data of the whole host, in MiB, as the kernel counts it.
qint64 dirtyMebibytes()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : meminfo.readAll().split('\n'))
        if (line.startsWith("Dirty:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    return -1;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

int beside(int runs, qint64 writerMebibytes)
{
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/copy_sync_bench-XXXXXX"));
    const QString bundle = scratch.filePath(QStringLiteral("Dev.bundle"));
    {
        QDir().mkpath(bundle);
        QFile disk(bundle + QStringLiteral("/Disk.img"));
        if (!disk.open(QIODevice::WriteOnly) || !disk.resize(8LL << 30) || !disk.seek(1LL << 30) || disk.write(QByteArray(1 << 20, 'd')) != (1 << 20))
            return 1;
    }
    if (!write(bundle + QStringLiteral("/Metadata.json"), QByteArray(4096, 'm')) || !write(bundle + QStringLiteral("/AuxiliaryStorage"), QByteArray(64 * 1024, 'a'))
        || !write(bundle + QStringLiteral("/Logs/qemu.log"), QByteArray(2048, 'l')) || !write(bundle + QStringLiteral("/Automation/status.json"), "{}"))
        return 1;
    ::sync();

    QTextStream out(stdout);
    out << "copy_sync_bench beside: a 1.2 MB bundle, " << runs << " runs each; the writer rewrites " << writerMebibytes << " MiB" << Qt::endl;
    const QString copy = scratch.filePath(QStringLiteral("copy"));
    qint64 alone[2] = {0, 0};
    for (const bool withWriter : {false, true}) {
        pid_t writer = 0;
        if (withWriter) {
            writer = startWriter(scratch.filePath(QStringLiteral("writer")), writerMebibytes);
            // Under way once the kernel holds a good part of its data dirty.
            for (int wait = 0; wait < 600 && dirtyMebibytes() < std::min<qint64>(writerMebibytes / 2, 2048); ++wait)
                ::usleep(100 * 1000);
        }
        for (const bool wholeFileSystem : {false, true}) {
            std::vector<qint64> times;
            qint64 dirty = 0;
            for (int run = 0; run < runs; ++run) {
                dirty = std::max(dirty, dirtyMebibytes());
                times.push_back(copyMilliseconds(bundle, copy, wholeFileSystem));
            }
            const qint64 time = median(times);
            if (!withWriter)
                alone[wholeFileSystem] = time;
            out << QStringLiteral("  %1 %2: %3 ms").arg(withWriter ? QStringLiteral("beside the writer") : QStringLiteral("alone            "),
                                                       wholeFileSystem ? QStringLiteral("syncfs at the end") : QStringLiteral("items synced     "))
                       .arg(time, 7);
            if (withWriter)
                out << QStringLiteral(" (%1x alone; dirty up to %2 MiB)").arg(double(time) / double(std::max<qint64>(alone[wholeFileSystem], 1)), 0, 'f', 2).arg(dirty);
            out << Qt::endl;
        }
        if (writer > 0) {
            ::kill(writer, SIGKILL);
            ::waitpid(writer, nullptr, 0);
            QFile::remove(scratch.filePath(QStringLiteral("writer")));
        }
    }
    return 0;
}

int threshold(const QList<int> &counts)
{
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/copy_sync_bench-XXXXXX"));
    QTextStream out(stdout);
    out << "copy_sync_bench threshold: trees of 1 KiB files in folders of 1,000" << Qt::endl;
    out << QStringLiteral("  %1 %2 %3").arg(QStringLiteral("files"), 8).arg(QStringLiteral("items synced ms"), 16).arg(QStringLiteral("syncfs ms"), 10) << Qt::endl;
    for (const int count : counts) {
        const QString tree = scratch.filePath(QStringLiteral("tree"));
        for (int index = 0; index < count; ++index)
            if (!write(QStringLiteral("%1/%2/%3").arg(tree).arg(index / 1000).arg(index), QByteArray(1024, 'f')))
                return 1;
        ::sync();
        const QString copy = scratch.filePath(QStringLiteral("copy"));
        const qint64 items = copyMilliseconds(tree, copy, false);
        ::sync();
        const qint64 whole = copyMilliseconds(tree, copy, true);
        out << QStringLiteral("  %1 %2 %3").arg(count, 8).arg(items, 16).arg(whole, 10) << Qt::endl;
        FileOperations::removeItem(tree);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.value(0) == QStringLiteral("beside"))
        return beside(arguments.value(1, QStringLiteral("5")).toInt(), arguments.value(2, QStringLiteral("4096")).toLongLong());
    if (arguments.value(0) == QStringLiteral("threshold")) {
        QList<int> counts;
        for (const QString &count : arguments.mid(1))
            counts << count.toInt();
        if (counts.isEmpty())
            counts = {100, 500, 1000, 2000, 5000, 20000};
        return threshold(counts);
    }
    std::fprintf(stderr, "Usage: copy_sync_bench beside [runs] [writer MiB] | threshold [N...]\n");
    return 2;
}
