// SPDX-License-Identifier: MIT
// Times the archive export of bundles whose files are large and sparse, each
// beside a reference measured in the same run, and reads every archive back
// with libarchive to check that the large files came through whole.
//
//  1. A VM whose disk is the default 64 GiB sparse image holding 1 GiB of
//     data: its export against the time zlib takes to deflate that 1 GiB
//     alone (level 6, one core), and `zip -6 -r` of the same bundle as the
//     peer (skipped when zip is not installed).
//  2. A fresh VM (the 64 GiB disk with 64 MiB of data), and the same VM
//     once its guest wrote a 16 GiB sparse file with two small extents into
//     its automation folder: the second export against the first.
//
// Each figure of the export and of its reference is the best of three runs,
// taken in turns, so that a busy machine disturbs both alike; zip runs once.
//
// Usage: archive_export_bench [disk GiB (64)] [data MiB (1024)] [--no-zip] [--no-check]

#include "BenchSupport.h"
#include "FileBookmarkService.h"
#include "HostSecurityScopedAccess.h"
#include "LoggingService.h"
#include "TemporaryHome.h"
#include "VMExportService.h"
#include "VMStore.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QUuid>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr qint64 mebibyte = 1024LL * 1024;
constexpr qint64 gibibyte = 1024 * mebibyte;
/// The data of a disk lies in extents of this size, spread evenly over it.
constexpr qint64 extentSize = 64 * mebibyte;

/// Data a disk could hold: blocks of noise, of text and of zeros written as data, which deflate has to work through.
void fillLikeADisk(std::vector<char> &block, quint32 &state)
{
    static const QByteArray text = QByteArrayLiteral("Dec 12 18:05:01 guest systemd[1]: Started session 42 of user builder.\n");
    for (size_t page = 0; page < block.size(); page += 4096) {
        char *at = block.data() + page;
        state = state * 1103515245U + 12345U;
        switch (state >> 30) {
        case 0:
            for (size_t byte = 0; byte < 4096; ++byte) {
                state = state * 1103515245U + 12345U;
                at[byte] = char(state >> 24);
            }
            break;
        case 1:
            std::memset(at, 0, 4096);
            break;
        default:
            for (size_t byte = 0; byte < 4096; ++byte)
                at[byte] = text[qsizetype(byte % size_t(text.size()))];
            at[state % 4096] = char(state >> 8);
        }
    }
}

/// A sparse file of `size` whose `dataSize` bytes of data lie in extents spread over it; false when it cannot be written.
bool writeSparseFile(const QString &path, qint64 size, qint64 dataSize)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return false;
    bool written = ::ftruncate(file, size) == 0;
    const qint64 extents = std::max<qint64>(1, dataSize / extentSize);
    std::vector<char> block(size_t(std::min(dataSize, extentSize)));
    quint32 state = 2026;
    for (qint64 extent = 0; written && extent < extents; ++extent) {
        fillLikeADisk(block, state);
        const qint64 offset = (size / extents) * extent;
        written = ::pwrite(file, block.data(), block.size(), offset) == ssize_t(block.size());
    }
    return ::close(file) == 0 && written;
}

/// A sparse file with two small extents of text and nothing else, as a guest writes one.
bool writeGuestFile(const QString &path, qint64 size)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return false;
    const QByteArray piece = QByteArray("guest data ").repeated(6000);
    const bool written = ::ftruncate(file, size) == 0 && ::pwrite(file, piece.constData(), size_t(piece.size()), size / 3) == piece.size()
        && ::pwrite(file, piece.constData(), size_t(piece.size()), size - piece.size()) == piece.size();
    return ::close(file) == 0 && written;
}

/// Milliseconds zlib takes to deflate the data extents of `path` at level 6, in one stream on one core, with their CRC.
qint64 deflateDataAlone(const QString &path)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    z_stream stream {};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<char> in(static_cast<size_t>(mebibyte));
    std::vector<char> out(static_cast<size_t>(2 * mebibyte));
    uLong crc = 0;
    QElapsedTimer timer;
    timer.start();
    off_t offset = 0;
    for (;;) {
        const off_t start = ::lseek(file, offset, SEEK_DATA);
        if (start < 0)
            break;
        const off_t end = ::lseek(file, start, SEEK_HOLE);
        for (offset = start; offset < end;) {
            const ssize_t got = ::pread(file, in.data(), size_t(std::min<off_t>(end - offset, off_t(in.size()))), offset);
            if (got <= 0)
                break;
            crc = crc32_z(crc, reinterpret_cast<const Bytef *>(in.data()), size_t(got));
            stream.next_in = reinterpret_cast<Bytef *>(in.data());
            stream.avail_in = uInt(got);
            do {
                stream.next_out = reinterpret_cast<Bytef *>(out.data());
                stream.avail_out = uInt(out.size());
                deflate(&stream, Z_NO_FLUSH);
            } while (stream.avail_out == 0);
            offset += got;
        }
    }
    do {
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
    } while (deflate(&stream, Z_FINISH) == Z_OK);
    const qint64 elapsed = timer.elapsed();
    deflateEnd(&stream);
    ::close(file);
    return elapsed;
}

/// Reads the archive through and compares the entry `entryPath` with the source; true when every byte is the same.
bool sameContent(const QString &archivePath, const QString &entryPath, const QString &sourcePath)
{
    struct Reader {
        void operator()(struct archive *archive) const { archive_read_free(archive); }
    };
    const std::unique_ptr<struct archive, Reader> archive(archive_read_new());
    archive_read_support_format_zip(archive.get());
    if (archive_read_open_filename(archive.get(), QFile::encodeName(archivePath).constData(), 1 << 16) != ARCHIVE_OK)
        return false;
    const int source = ::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC);
    std::vector<char> data(static_cast<size_t>(mebibyte));
    std::vector<char> expected(static_cast<size_t>(mebibyte));
    bool same = false;
    archive_entry *entry = nullptr;
    while (archive_read_next_header(archive.get(), &entry) == ARCHIVE_OK) {
        if (QString::fromUtf8(archive_entry_pathname_utf8(entry)) != entryPath)
            continue;
        qint64 compared = 0;
        for (;;) {
            const la_ssize_t got = archive_read_data(archive.get(), data.data(), data.size());
            if (got <= 0) {
                same = got == 0 && compared == archive_entry_size(entry) && compared == QFileInfo(sourcePath).size();
                break;
            }
            if (::pread(source, expected.data(), size_t(got), compared) != got
                || std::memcmp(data.data(), expected.data(), size_t(got)) != 0)
                break;
            compared += got;
        }
        break;
    }
    ::close(source);
    return same;
}

class Bench
{
public:
    explicit Bench(const QString &home)
        : m_store({m_logging, m_bookmarks, m_access, m_viewer})
        , m_exports(m_logging, m_store)
        , m_destination(home + QStringLiteral("/exports"))
    {
        QDir().mkpath(m_destination);
    }

    VMBundle makeBundle(const QString &name, qint64 diskSize, qint64 dataSize)
    {
        VMBundle bundle;
        bundle.bundleURL = m_store.createBundleDirectory(m_store.rootURL(), name);
        bundle.metadata.id = QUuid::createUuid();
        bundle.metadata.name = name;
        if (!writeSparseFile(bundle.layout().diskImageURL(), diskSize, dataSize))
            throw std::runtime_error("cannot write the disk image");
        return bundle;
    }

    /// Milliseconds the export takes; the archive is checked (unless told not to) and removed.
    qint64 exportArchive(const VMBundle &bundle, const QString &name, const QStringList &checkedEntries, const QStringList &sources)
    {
        QElapsedTimer timer;
        timer.start();
        const QString archive = QCoro::waitFor(m_exports.exportAsArchive(bundle, m_destination, name, VMExportConfiguration {}));
        const qint64 elapsed = timer.elapsed();
        m_lastArchiveSize = QFileInfo(archive).size();
        for (qsizetype index = 0; m_check && index < checkedEntries.size(); ++index) {
            if (!sameContent(archive, checkedEntries[index], sources[index]))
                throw std::runtime_error("the archive's " + checkedEntries[index].toStdString() + " differs from its source");
        }
        QFile::remove(archive);
        return elapsed;
    }

    qint64 lastArchiveSize() const { return m_lastArchiveSize; }
    void setCheck(bool check) { m_check = check; }
    const QString &destination() const { return m_destination; }

private:
    const LoggingService m_logging;
    FileBookmarkService m_bookmarks;
    HostSecurityScopedAccess m_access;
    BenchSupport::NoFileViewer m_viewer;
    VMStore m_store;
    VMExportService m_exports;
    QString m_destination;
    qint64 m_lastArchiveSize = 0;
    bool m_check = true;
};

constexpr int runs = 3;

/// The shortest of `runs` runs of each, taken in turns.
std::pair<qint64, qint64> bestOfEach(const std::function<qint64()> &measured, const std::function<qint64()> &reference)
{
    qint64 bestMeasured = std::numeric_limits<qint64>::max();
    qint64 bestReference = std::numeric_limits<qint64>::max();
    for (int run = 0; run < runs; ++run) {
        bestReference = std::min(bestReference, reference());
        bestMeasured = std::min(bestMeasured, measured());
    }
    return {bestMeasured, bestReference};
}

QString seconds(qint64 milliseconds)
{
    return QString::number(double(milliseconds) / 1000.0, 'f', 2) + QStringLiteral(" s");
}

QString ratio(qint64 measured, qint64 reference)
{
    return QString::number(double(measured) / double(std::max<qint64>(reference, 1)), 'f', 2) + QStringLiteral("x");
}

} // namespace

int main(int argc, char **argv)
{
    const TemporaryHome home;
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool withZip = !arguments.removeAll(QStringLiteral("--no-zip"));
    const bool check = !arguments.removeAll(QStringLiteral("--no-check"));
    const qint64 diskSize = BenchSupport::argument(arguments, 1, 64) * gibibyte;
    const qint64 dataSize = BenchSupport::argument(arguments, 2, 1024) * mebibyte;
    QTextStream out(stdout);

    try {
        Bench bench(home.path());
        bench.setCheck(check);

        // 1. The default disk holding data.
        const VMBundle full = bench.makeBundle(QStringLiteral("Full"), diskSize, dataSize);
        const QString fullDisk = full.layout().diskImageURL();
        ::sync();
        const QStringList fullEntries {QStringLiteral("Full.vm/Disk.img")};
        const auto [fullMs, deflateMs] = bestOfEach(
            [&] {
                const qint64 elapsed = bench.exportArchive(full, QStringLiteral("Full"), fullEntries, {fullDisk});
                bench.setCheck(false); // once is enough
                return elapsed;
            },
            [&] { return deflateDataAlone(fullDisk); });
        bench.setCheck(check);
        out << "archive_export_bench: " << diskSize / gibibyte << " GiB sparse disk holding " << dataSize / mebibyte << " MiB of data"
            << (check ? ", every archive read back and compared" : "") << "\n";
        out << "  export as archive:              " << seconds(fullMs) << " (" << ratio(fullMs, deflateMs)
            << " the reference; goal <= 1.5x), archive " << bench.lastArchiveSize() / mebibyte << " MiB\n";
        out << "  reference, deflate of the data: " << seconds(deflateMs) << " (zlib level 6, one core)\n";
        const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
        if (withZip && !zip.isEmpty()) {
            QProcess process;
            process.setWorkingDirectory(QFileInfo(full.bundleURL).path());
            QElapsedTimer timer;
            timer.start();
            process.start(zip,
                {QStringLiteral("-6"), QStringLiteral("-r"), QStringLiteral("-q"), bench.destination() + QStringLiteral("/peer.zip"),
                    QFileInfo(full.bundleURL).fileName()});
            process.waitForFinished(-1);
            const qint64 zipMs = timer.elapsed();
            out << "  peer, zip -6 -r of the bundle:  " << seconds(zipMs) << " (" << (process.exitCode() == 0 ? "done" : "FAILED")
                << "; export " << ratio(fullMs, zipMs) << " of it)\n";
            QFile::remove(bench.destination() + QStringLiteral("/peer.zip"));
        } else {
            out << "  peer, zip -6 -r of the bundle:  not measured" << (withZip ? " (zip is not installed)" : "") << "\n";
        }
        out.flush();

        // 2. A fresh VM, then the same VM after its guest wrote a large sparse file.
        const VMBundle fresh = bench.makeBundle(QStringLiteral("Fresh"), diskSize, 64 * mebibyte);
        const VMBundle guest = bench.makeBundle(QStringLiteral("Guest"), diskSize, 64 * mebibyte);
        const QString guestFile = guest.layout().automationDirectoryURL() + QStringLiteral("/scratch.img");
        QDir().mkpath(QFileInfo(guestFile).path());
        if (!writeGuestFile(guestFile, 16 * gibibyte))
            throw std::runtime_error("cannot write the guest's file");
        const QStringList guestEntries {QStringLiteral("Guest.vm/Automation/scratch.img")};
        const auto [guestMs, cleanMs] = bestOfEach(
            [&] {
                const qint64 elapsed = bench.exportArchive(guest, QStringLiteral("Guest"), guestEntries, {guestFile});
                bench.setCheck(false);
                return elapsed;
            },
            [&] { return bench.exportArchive(fresh, QStringLiteral("Fresh"), {}, {}); });
        bench.setCheck(check);
        out << "  the same VM with a guest's 16 GiB sparse file of two small extents: " << seconds(guestMs) << " ("
            << ratio(guestMs, cleanMs) << " the reference; goal <= 2x)\n";
        out << "  reference, a fresh VM (the disk holding 64 MiB of data):            " << seconds(cleanMs) << "\n";
    } catch (const std::exception &error) {
        std::fprintf(stderr, "archive_export_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
