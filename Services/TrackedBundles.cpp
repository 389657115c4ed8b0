// SPDX-License-Identifier: MIT
#include "TrackedBundles.h"

#include "BundleSkeleton.h"
#include "FileBookmarkService.h"
#include "FileOperations.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "TrackedVMBundleRegistry.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include <algorithm>

using BundleSkeleton::standardizedFileURL;

namespace {

/// Bundles are saved on worker threads, each save recording its bundle: every read, change and write of the registry is one step.
QRecursiveMutex registryChange;

} // namespace

TrackedBundles::TrackedBundles(QString rootURL, QString registryURL, FileBookmarkService &bookmarks, SecurityScopedAccess &access,
                               const LoggingService &logging)
    : m_rootURL(std::move(rootURL))
    , m_registryURL(std::move(registryURL))
    , m_bookmarks(bookmarks)
    , m_access(access)
    , m_logging(logging)
{
}

// Only a bundle one level below the root is found by listing it. With root /lib, both
// /lib/A.bundle and /lib itself count as inside, while /lib/sub/A.bundle counts as outside because
// its parent is /lib/sub.
bool TrackedBundles::isOutsideLibraryRoot(const QString &url) const
{
    // A reload lists only the root's own entries: a bundle in a folder inside the root is found again only when tracked.
    const QString path = standardizedFileURL(url);
    const QString root = standardizedFileURL(m_rootURL);
    return path != root && QFileInfo(path).path() != root;
}

QList<TrackedVMBundleReference> TrackedBundles::readTrackedRegistry() const
{
    // A registry that has never been written reads as holding no references.
    if (!FileOperations::itemExists(m_registryURL))
        return {};
    return sharedJSONDecoder().decode<TrackedVMBundleRegistry>(FileOperations::readFile(m_registryURL)).references;
}

void TrackedBundles::writeTrackedRegistry(const QList<TrackedVMBundleReference> &references) const
{
    // Makes the registry's folder first, so the first save works even before the data folder
    // exists.
    FileOperations::createFolders(QFileInfo(m_registryURL).path());
    FileOperations::writeAtomically(m_registryURL, sharedJSONEncoder().encode(TrackedVMBundleRegistry{references}));
}

void TrackedBundles::trackBundle(const QString &url) const
{
    // The mutex is recursive because untrackBundle locks it again from inside this call.
    const QMutexLocker lock(&registryChange);
    // A bundle the library listing finds by itself is removed from the registry instead of being
    // recorded.
    if (!isOutsideLibraryRoot(url)) {
        untrackBundle(url);
        return;
    }
    const QString path = standardizedFileURL(url);
    // The bookmark is made before the registry is read, so a bookmark that fails to be made leaves
    // the registry unchanged.
    const QByteArray bookmark = m_bookmarks.makeBookmark(path);
    QList<TrackedVMBundleReference> references = readTrackedRegistry();
    // Entries are matched by their last known path, and only the first match is refreshed; it
    // keeps its ID and date.
    const auto existing = std::find_if(references.begin(), references.end(), [&](const auto &entry) { return entry.lastKnownPath == path; });
    if (existing != references.end()) {
        existing->bookmarkData = bookmark;
        existing->lastKnownPath = path;
    } else {
        // A new entry gets a fresh UUID and the current UTC time.
        references.append(TrackedVMBundleReference{QUuid::createUuid(), bookmark, path, QDateTime::currentDateTimeUtc()});
    }
    writeTrackedRegistry(references);
    // The path maps to itself, so knownScopedLocation answers it unchanged.
    rememberLocation(path, path);
}

void TrackedBundles::untrackBundle(const QString &url) const
{
    const QMutexLocker lock(&registryChange);
    const QString path = standardizedFileURL(url);
    QList<TrackedVMBundleReference> references = readTrackedRegistry();
    // The registry is rewritten only when at least one entry had this path, but the cached
    // location is forgotten either way.
    if (references.removeIf([&](const auto &entry) { return entry.lastKnownPath == path; }) > 0)
        writeTrackedRegistry(references);
    forgetLocation(path);
}

QList<QString> TrackedBundles::trackedBundleURLs() const
{
    const QMutexLocker lock(&registryChange);
    QList<TrackedVMBundleReference> references = readTrackedRegistry();
    const auto logFailure = [this](const TrackedVMBundleReference &entry, const std::exception &error) {
        m_logging.log(QStringLiteral("Tracked VM bookmark could not be resolved for %1: %2").arg(entry.lastKnownPath, QString::fromUtf8(error.what())),
                      QStringLiteral("Store"));
    };

    QList<QString> urls;
    bool changed = false;
    // A bookmark that fails to resolve is logged and skipped. Its entry stays in the registry for
    // a later try.
    for (TrackedVMBundleReference &entry : references) {
        ResolvedBookmark resolved;
        try {
            resolved = m_bookmarks.resolveBookmark(entry.bookmarkData);
        } catch (const std::exception &error) {
            logFailure(entry, error);
            continue;
        }
        const QString location = standardizedFileURL(resolved.url);
        urls.append(location);
        // Caches each resolved location under itself, so knownScopedLocation can answer without
        // touching the disk.
        rememberLocation(location, location);
        // A link (or anything else) in the folder's place is not the folder: bookmarked, it would lead the entry there for good.
        if (!resolved.isStale || !FileOperations::isFolder(location))
            continue;
        // If making a new bookmark fails, the old entry is kept and the resolved URL is still
        // returned.
        try {
            entry.bookmarkData = m_bookmarks.makeBookmark(location);
            entry.lastKnownPath = location;
            changed = true;
        } catch (const std::exception &error) {
            logFailure(entry, error);
        }
    }
    // All refreshed entries are saved in one write at the end.
    if (changed)
        writeTrackedRegistry(references);
    return urls;
}

QString TrackedBundles::scopedLocation(const QString &url) const
{
    const QString path = standardizedFileURL(url);
    const QList<TrackedVMBundleReference> references = readTrackedRegistry();
    const auto entry = std::find_if(references.cbegin(), references.cend(), [&](const auto &reference) { return reference.lastKnownPath == path; });
    // A path the registry does not know is answered as given, standardized.
    if (entry == references.cend())
        return path;

    // Resolution errors propagate to the caller here, unlike in trackedBundleURLs.
    const ResolvedBookmark resolved = m_bookmarks.resolveBookmark(entry->bookmarkData);
    const QString location = standardizedFileURL(resolved.url);
    // A stale bookmark is recorded again for the resolved location through trackBundle, which
    // takes the registry lock itself.
    if (resolved.isStale)
        trackBundle(location);
    // Maps the requested path to where its bookmark leads, for later lookups by
    // knownScopedLocation.
    rememberLocation(path, location);
    return location;
}

QString TrackedBundles::knownScopedLocation(const QString &url) const
{
    const QString path = standardizedFileURL(url);
    // Uses only the cache, never the registry or bookmarks; an unknown path comes back as itself.
    const QMutexLocker lock(&m_known->lock);
    return m_known->locations.value(path, path);
}

void TrackedBundles::rememberLocation(const QString &path, const QString &location) const
{
    const QMutexLocker lock(&m_known->lock);
    m_known->locations.insert(path, location);
}

void TrackedBundles::forgetLocation(const QString &path) const
{
    const QMutexLocker lock(&m_known->lock);
    m_known->locations.remove(path);
}
