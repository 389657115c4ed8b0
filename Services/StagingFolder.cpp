// SPDX-License-Identifier: MIT
#include "StagingFolder.h"

#include "DiskSync.h"
#include "FileOperations.h"
#include "PlatformError.h"
#include "StagingMarker.h"
#include "WriteSteps.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

#include <sys/stat.h>

namespace {

/// Enough of the name to tell a leftover apart, short enough that the whole staging name stays within the 255 bytes a file name may take.
QString shortened(const QString &name)
{
    constexpr qsizetype maximumLength = 64;
    QString kept = name.left(maximumLength);
    if (!kept.isEmpty() && kept.back().isHighSurrogate())
        kept.chop(1);
    return kept;
}

} // namespace

QString StagingFolder::newURL(const QString &destinationFolder, const QString &name)
{
    return destinationFolder + QStringLiteral("/.") + shortened(name) + QStringLiteral(".staging-")
        + QString::number(QRandomGenerator::global()->generate64(), 16);
}

void StagingFolder::remove(const QString &url)
{
    StagingMarker::removeMarkedFolder(url);
    DiskSync::syncParentFolder(url);
}

QString StagingFolder::create(const QString &destinationFolder, const QString &name)
{
    const QString url = newURL(destinationFolder, name);
    // Owner-only while it is filled. Until its marker is in, it is empty or holds only the marker's
    // temporary file, which the library load knows to be nobody's work but ours.
    FileOperations::createFolder(url, 0700);
    try {
        StagingMarker::write(url);
    } catch (...) {
        StagingMarker::removeMarkedFolderQuietly(url);
        throw;
    }
    return url;
}

ConfinedFolder StagingFolder::createIn(const ConfinedFolder &destination, const QString &name)
{
    const QString url = newURL(destination.path(), name);
    const QString folderName = url.mid(destination.path().size() + 1);
    WriteSteps::reach(WriteSteps::Step::makeFolder, url);
    if (::mkdirat(destination.descriptor(), QFile::encodeName(folderName).constData(), 0700) != 0)
        throw PlatformError::posix(errno, url);
    try {
        ConfinedFolder staging = destination.subfolder(folderName);
        StagingMarker::write(staging);
        return staging;
    } catch (...) {
        try {
            StagingMarker::removeMarkedFolderIn(destination, folderName);
        } catch (const std::exception &) {
            // An empty folder, or one holding only the marker's temporary file: the next library load removes it.
        }
        throw;
    }
}

StagingFolder::StagingFolder(const QString &destinationFolder, const QString &name)
    : m_url(create(destinationFolder, name))
{
}

StagingFolder::~StagingFolder()
{
    StagingMarker::removeMarkedFolderQuietly(m_url);
}
