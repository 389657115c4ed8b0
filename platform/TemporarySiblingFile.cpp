// SPDX-License-Identifier: MIT
#include "TemporarySiblingFile.h"

#include "DiskSync.h"
#include "GuiThreadDiskCheck.h"
#include "HiddenSiblingName.h"
#include "OpenFileLock.h"
#include "PlatformError.h"
#include "ProcessRun.h"
#include "WriteSteps.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

TemporarySiblingFile::TemporarySiblingFile(const QString &destination, mode_t mode)
    : m_destination(destination)
    , m_folder(AT_FDCWD)
{
    const QByteArray path = QFile::encodeName(destination);
    const qsizetype separator = path.lastIndexOf('/');
    create(path.left(separator + 1), path.mid(separator + 1), mode);
}

TemporarySiblingFile::TemporarySiblingFile(int folderDescriptor, const QByteArray &name, const QString &destination, mode_t mode)
    : m_destination(destination)
    , m_folder(folderDescriptor)
{
    create(QByteArray(), name, mode);
}

void TemporarySiblingFile::create(const QByteArray &folder, const QByteArray &name, mode_t mode)
{
    GuiThreadDiskCheck::note("create a temporary file for", m_destination);
    m_destinationName = folder + name;
    while (!m_file.isValid()) {
        // A hidden name keeps the unfinished file out of scans that skip hidden items; it fits whatever the name's length.
        m_temporaryName = folder + HiddenSiblingName::of(name, ProcessRun::temporarySuffix());
        m_file.reset(::openat(m_folder, m_temporaryName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!m_file.isValid() && errno != EEXIST)
            throw PlatformError::posix(errno, m_destination);
        // Locked while it is written, so that a clean-up in any process, which claims a file before it takes it,
        // leaves it alone; one claimed in the moment before the lock goes, and another name is drawn.
        if (m_file.isValid() && OpenFileLock::takeExclusive(m_file.get()) == OpenFileLock::Outcome::heldElsewhere) {
            ::unlinkat(m_folder, m_temporaryName.constData(), 0);
            m_file.reset();
        }
    }
    try {
        WriteSteps::reach(WriteSteps::Step::fillTemporary, m_destination);
    } catch (...) {
        ::unlinkat(m_folder, m_temporaryName.constData(), 0); // the destructor does not run for a constructor that throws
        throw;
    }
}

TemporarySiblingFile::~TemporarySiblingFile()
{
    if (!m_temporaryName.isEmpty())
        ::unlinkat(m_folder, m_temporaryName.constData(), 0);
}

void TemporarySiblingFile::commit()
{
    // The data reaches the disk before the name does: a power cut leaves the old file or the whole new one.
    DiskSync::syncDescriptor(m_file.get(), m_destination);
    GuiThreadDiskCheck::note("rename into", m_destination);
    WriteSteps::reach(WriteSteps::Step::rename, m_destination);
    if (::renameat(m_folder, m_temporaryName.constData(), m_folder, m_destinationName.constData()) != 0)
        throw PlatformError::posix(errno, m_destination);
    m_temporaryName.clear();
    m_file.reset(); // its lock held until the file has its name
    syncFolder();
}

void TemporarySiblingFile::syncFolder() const
{
    if (m_folder != AT_FDCWD)
        return DiskSync::syncDescriptor(m_folder, m_destination);
    DiskSync::syncParentFolder(QFile::decodeName(m_destinationName));
}
