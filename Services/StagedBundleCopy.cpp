// SPDX-License-Identifier: MIT
#include "StagedBundleCopy.h"

#include "FileOperations.h"
#include "ItemRename.h"
#include "PlatformError.h"
#include "SparseCopy.h"
#include "StagingFolder.h"
#include "StagingMarker.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

StagedBundleCopy::StagedBundleCopy(const QString &destinationFolder, const QString &name)
    : m_url(create(destinationFolder, name))
{
}

StagedBundleCopy::~StagedBundleCopy()
{
    if (!m_committed)
        discard(m_url);
}

QString StagedBundleCopy::create(const QString &destinationFolder, const QString &name)
{
    return StagingFolder::create(destinationFolder, name);
}

void StagedBundleCopy::discard(const QString &url) noexcept
{
    StagingMarker::removeMarkedFolderQuietly(url);
}

LeftOutItems StagedBundleCopy::copyInto(const QString &source, const QString &stagedURL)
{
    // Our marker stays: a source published by a copy cut short may still hold that copy's marker, which is not copied over it.
    try {
        return SparseCopy::copyTreeInto(source, stagedURL);
    } catch (const PlatformError &error) {
        // The staged folder is ours alone: the user knows the item by its place in the source.
        throw error.namingBelow(stagedURL, source);
    }
}

void StagedBundleCopy::commit(const QString &finalURL)
{
    commitAt(m_url, finalURL);
    m_url = finalURL;
    m_committed = true;
}

void StagedBundleCopy::commitAt(const QString &stagedURL, const QString &finalURL)
{
    // rename() would silently replace an empty folder at the final name.
    if (FileOperations::itemExists(finalURL))
        throw PlatformError::posix(EEXIST, finalURL);
    // The marker names the folder it lies in; renamed, the folder must still be the one it names.
    StagingMarker::write(stagedURL, {QFileInfo(finalURL).fileName()});
    ItemRename::rename(stagedURL, finalURL);
}

void StagedBundleCopy::finish() const
{
    finishAt(m_url);
}

void StagedBundleCopy::finishAt(const QString &url) noexcept
{
    try {
        StagingMarker::remove(url);
    } catch (const std::exception &) {
        // The copy is whole and in place; the next load removes a marker whose process has ended.
    }
}
