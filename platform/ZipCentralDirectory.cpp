// SPDX-License-Identifier: MIT
#include "ZipCentralDirectory.h"

#include "FileOperations.h"
#include "PlatformError.h"

#include <QFile>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// The central records held in memory before they go to the spill file, and the size of the buffer
// that reads them back.
constexpr size_t heldBytes = 1 << 20;

/// An unnamed file in `folder`: O_TMPFILE where the file system has it, else one named and removed at once.
FileDescriptor unnamedFile(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    FileDescriptor file(::open(native.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // These three errors mean the file system or kernel has no O_TMPFILE. Any other failure is
    // returned as it is, and spill() reads errno.
    if (file.isValid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return file;
    // mkostemp writes the six X's over in place, so the name needs a writable copy.
    QByteArray name = native + "/.zip-index-XXXXXX";
    file = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
    // The name goes at once, so the file vanishes with its descriptor, even after a crash.
    if (file.isValid())
        ::unlink(name.constData());
    return file;
}

} // namespace

ZipCentralDirectory::ZipCentralDirectory(QString folder, QString archivePath)
    : m_folder(std::move(folder))
    , m_archivePath(std::move(archivePath))
{
    // Room for the held records and one more of the longest name: appending never reallocates.
    m_records.reserve(heldBytes + 128 * 1024);
}

void ZipCentralDirectory::add(const ZipRecords::Entry &entry, const QByteArray &name)
{
    const size_t before = m_records.size();
    ZipRecords::appendCentralRecord(m_records, entry, name);
    // m_size counts every record byte ever added, spilled or held, for the end record; m_records
    // holds only what has not been spilled.
    m_size += m_records.size() - before;
    ++m_entries;
    if (m_records.size() >= heldBytes)
        spill();
}

void ZipCentralDirectory::spill()
{
    // The spill file is made on the first spill only, so a directory that stays under a megabyte
    // never makes one.
    if (!m_spilled.isValid()) {
        m_spilled = unnamedFile(m_folder);
        if (!m_spilled.isValid())
            throw PlatformError::posix(errno, m_archivePath);
    }
    FileOperations::writeAll(m_spilled.get(), QByteArray::fromRawData(m_records.data(), qsizetype(m_records.size())), m_archivePath);
    m_records.clear();
}

void ZipCentralDirectory::writeTo(const Output &output)
{
    // Spilled bytes go first, from offset 0 on, and the held tail follows, so records come out in
    // the order add() took them. Reading by offset leaves the file position alone.
    if (m_spilled.isValid()) {
        std::vector<char> buffer(heldBytes);
        off_t offset = 0;
        for (;;) {
            const ssize_t got = ::pread(m_spilled.get(), buffer.data(), buffer.size(), offset);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw PlatformError::posix(errno, m_archivePath);
            }
            if (got == 0)
                break;
            output(buffer.data(), size_t(got));
            offset += got;
        }
    }
    // Without a spill, this is the whole directory.
    output(m_records.data(), m_records.size());
}
