// SPDX-License-Identifier: MIT
#include "RestoreImageCatalogService.h"

#include "AppDirectories.h"
#include "BackgroundWork.h"
#include "CappedReplyBody.h"
#include "ErrorText.h"
#include "FileOperations.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "NetworkReplies.h"
#include "ReplyGuard.h"
#include "VersionString.h"
#include "VirtualMachineError.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <exception>

namespace {

const QString category = QStringLiteral("RestoreImage");

const QString everySourceFailedText = QStringLiteral(
    "Apple's restore image catalog is unavailable, and no fallback catalog could be loaded. Choose a local restore image instead.");

VirtualMachineError fetchFailed(const QString &detail)
{
    return VirtualMachineError(VirtualMachineError::Case::restoreImageFetchFailed, detail);
}

/// One image of the feed; every key is required and typed, others are ignored.
struct FeedImage {
    QString name;
    QString build;
    QString version;
    QString channel;
    QString requirements;
    QString url;
};

FeedImage decodeFeedImage(const Json &json)
{
    const JSONObjectReader reader(json);
    return {reader.required<QString>("name"),    reader.required<QString>("build"),        reader.required<QString>("version"),
            reader.required<QString>("channel"), reader.required<QString>("requirements"), reader.required<QString>("url")};
}

const Json &requiredArray(const Json &json, const char *key)
{
    if (!json.is_object())
        throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, "Expected to decode Dictionary but found something else.");
    const auto found = json.find(key);
    if (found == json.end())
        throw JSONDecodingError(JSONDecodingError::Kind::keyNotFound, std::string("No value associated with key \"") + key + "\"");
    if (!found->is_array())
        throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, "Expected to decode Array but found something else.", key);
    return *found;
}

// The file helpers below block: they run on a worker.

RestoreImageCatalog readCatalogFile(QString path)
{
    return sharedJSONDecoder().decode<RestoreImageCatalog>(FileOperations::readFile(path, RestoreImageCatalogService::maximumFeedSize));
}

std::optional<RestoreImageCatalog> readCachedCatalog(QString path)
{
    try {
        return readCatalogFile(path);
    } catch (...) {
        return std::nullopt;
    }
}

void writeCatalogFile(QString path, QByteArray body)
{
    FileOperations::createFolders(QFileInfo(path).absolutePath());
    FileOperations::writeAtomically(path, body);
}

} // namespace

// Delegates with default Options: the standard cache folder, no host version (so nothing is
// filtered or capped by one), the virtualization layer's real entry points and the 30-second fetch
// timeout.
RestoreImageCatalogService::RestoreImageCatalogService(const LoggingService &logging, QUrl remoteCatalogURL, ApplicationResources resources)
    : RestoreImageCatalogService(logging, std::move(remoteCatalogURL), std::move(resources), Options())
{
}

RestoreImageCatalogService::RestoreImageCatalogService(const LoggingService &logging, QUrl remoteCatalogURL, ApplicationResources resources,
                                                       Options options, QObject *parent)
    : QObject(parent)
    , m_logging(logging)
    , m_remoteCatalogURL(std::move(remoteCatalogURL))
    , m_resources(std::move(resources))
    , m_options(std::move(options))
{
}

// MARK: Operations

QCoro::Task<RestoreImageInfo> RestoreImageCatalogService::fetchLatestRestoreImage()
{
    // Each co_await may resume after the service was destroyed; the QPointer turns null then, and
    // every later step checks it before touching members.
    QPointer<RestoreImageCatalogService> self(this);
    // A co_await may not appear inside a catch handler, so the platform failure is kept here and
    // the fallback runs after the handler has ended.
    std::exception_ptr platformFailure;
    try {
        const MacOSRestoreImage image = co_await m_options.platformImages.fetchLatestSupported();
        RestoreImageInfo info = infoFromPlatformImage(image);
        info.downloadState = RestoreImageInfo::DownloadState::availableRemotely;
        co_return info;
    } catch (...) {
        platformFailure = std::current_exception();
    }
    // Checked only after the handler: the await inside the try may have outlived the service.
    if (!self)
        throw fetchFailed(everySourceFailedText);
    log(QStringLiteral("Apple restore image catalog fetch failed: ") + ErrorText::describe(platformFailure)
        + QStringLiteral(". Falling back to curated IPSW catalog."));

    RestoreImageCatalog catalog;
    bool loaded = false;
    // Any failure of the curated catalog is swallowed; the flag, not the exception, decides, and
    // every failure surfaces as the one generic text.
    try {
        catalog = co_await loadCuratedCatalog();
        loaded = true;
    } catch (...) {
    }
    if (!self || !loaded)
        throw fetchFailed(everySourceFailedText);
    RestoreImageCatalog::Entry entry;
    try {
        // An empty catalog's own message is replaced, so callers see the same text whichever
        // source gave out last.
        entry = selectAutomaticInstallEntry(catalog);
    } catch (const VirtualMachineError &) {
        throw fetchFailed(everySourceFailedText);
    }
    log(QStringLiteral("Using curated restore image catalog fallback: %1 (%2)").arg(entry.displayName, entry.build));
    co_return infoFromEntry(entry);
}

QCoro::Task<QList<RestoreImageInfo>> RestoreImageCatalogService::loadAutomaticInstallCatalog(int limit)
{
    QPointer<RestoreImageCatalogService> self(this);
    // The curated catalog's error, or the empty-list error made below, is the one finally thrown
    // if the platform fallback also fails.
    std::exception_ptr remembered;
    try {
        const RestoreImageCatalog catalog = co_await loadCuratedCatalog();
        if (!self)
            throw fetchFailed(everySourceFailedText);
        QList<RestoreImageInfo> infos;
        for (const RestoreImageCatalog::Entry &entry : stableImages(catalog, limit))
            infos.append(infoFromEntry(entry));
        // An empty list is not returned: it becomes an error so the platform's latest image gets a
        // chance.
        if (!infos.isEmpty())
            co_return infos;
        remembered = std::make_exception_ptr(fetchFailed(QStringLiteral("No stable restore images were available in the automatic-install catalog.")));
    } catch (...) {
        remembered = std::current_exception();
    }
    if (!self)
        std::rethrow_exception(remembered);
    // fetchLatestRestoreImage may load the curated catalog a second time after the platform fails;
    // its own error is dropped in favour of the first one met.
    try {
        const RestoreImageInfo latest = co_await fetchLatestRestoreImage();
        co_return QList<RestoreImageInfo>{latest};
    } catch (...) {
    }
    std::rethrow_exception(remembered);
}

QCoro::Task<RestoreImageInfo> RestoreImageCatalogService::loadRestoreImage(QUrl fileURL)
{
    try {
        const MacOSRestoreImage image = co_await m_options.platformImages.load(fileURL.toLocalFile());
        RestoreImageInfo info = infoFromPlatformImage(image);
        info.localFileURL = fileURL;
        info.downloadState = RestoreImageInfo::DownloadState::selectedLocalFile;
        co_return info;
    } catch (const VirtualMachineError &) {
        throw;
    } catch (...) {
        throw VirtualMachineError(VirtualMachineError::Case::invalidRestoreImage, ErrorText::describe(std::current_exception()));
    }
}

// MARK: Steps

QCoro::Task<RestoreImageCatalog> RestoreImageCatalogService::loadCuratedCatalog()
{
    QPointer<RestoreImageCatalogService> self(this);
    std::optional<RestoreImageCatalog> remote;
    try {
        // Remote failures of every kind fall through to the fallback files.
        remote = co_await fetchRemoteFallbackCatalog();
    } catch (...) {
        // Not logged: the fallback files say which one is used.
    }
    if (!self)
        throw fetchFailed(everySourceFailedText);
    if (!remote)
        co_return co_await loadFallbackCatalog();
    // Only a remote catalog that converted to at least one image reaches here, so a bad feed never
    // replaces the cached copy.
    try {
        co_await cacheCatalog(*remote);
    } catch (...) {
        // The remote catalog is good all the same.
    }
    co_return *remote;
}

QCoro::Task<RestoreImageCatalog> RestoreImageCatalogService::fetchRemoteFallbackCatalog()
{
    QPointer<RestoreImageCatalogService> self(this);
    QNetworkRequest request(m_remoteCatalogURL);
    // The transfer timeout takes milliseconds as an int; the same duration also bounds the wait
    // below.
    request.setTransferTimeout(int(m_options.fetchTimeout.count()));
    const ReplyGuard reply(m_network.get(request));
    // The feed is read into memory, so an endless or huge answer is cut off.
    CappedReplyBody body(reply.get(), maximumFeedSize);
    // False means the wait ran out before the reply finished or failed.
    const bool finished = co_await NetworkReplies::waitForReplyOrError(reply.get(), m_options.fetchTimeout);
    if (!self || !reply.get())
        throw fetchFailed(everySourceFailedText);
    // The size cap is judged first, so an answer cut off for its size is reported as such rather
    // than as a timeout or transport error.
    if (body.isTooLarge())
        throw fetchFailed(QStringLiteral("The remote fallback catalog is larger than %1 bytes.").arg(maximumFeedSize));
    if (!finished)
        throw NetworkReplies::timedOut();
    const std::optional<int> status = NetworkReplies::httpStatus(*reply.get());
    if (!status)
        throw NetworkReplies::transportError(*reply.get());
    // Any status outside 200–299 fails with its number, e.g. 404 gives "Remote fallback catalog
    // returned HTTP 404."; the status is looked at before the reply's error so that message wins.
    if (*status < 200 || *status > 299)
        throw fetchFailed(QStringLiteral("Remote fallback catalog returned HTTP %1.").arg(*status));
    if (reply.get()->error() != QNetworkReply::NoError)
        throw NetworkReplies::transportError(*reply.get());

    // The body is moved out of the capped buffer; convertFeed throws on malformed JSON, so only a
    // decodable feed with a usable image gets past here.
    RestoreImageCatalog catalog = convertFeed(body.take());
    if (catalog.images.isEmpty())
        throw fetchFailed(QStringLiteral("The remote fallback catalog holds no usable restore image."));
    co_return catalog;
}

RestoreImageCatalog RestoreImageCatalogService::convertFeed(const QByteArray &body) const
{
    const Json json = sharedJSONDecoder().parse(body);
    const Json &requirementSets = requiredArray(json, "requirementSets");
    const Json &restoreImages = requiredArray(json, "restoreImages");

    QMap<QString, QString> minimumHostVersions;
    // Maps each requirement-set id to its minimum host version; a missing key or a repeated id
    // fails the whole feed.
    for (const Json &set : requirementSets) {
        const JSONObjectReader reader(set);
        const QString id = reader.required<QString>("id");
        const QString minimum = reader.required<QString>("minVersionHost");
        if (minimumHostVersions.contains(id))
            throw fetchFailed(QStringLiteral("The remote fallback catalog names the requirement set \"%1\" twice.").arg(id));
        minimumHostVersions.insert(id, minimum);
    }
    QList<FeedImage> images;
    // Every image is decoded before any is filtered, so one image lacking a key fails the feed
    // even if it would have been skipped.
    for (const Json &image : restoreImages)
        images.append(decodeFeedImage(image));

    const std::optional<QString> host = hostVersionString();
    RestoreImageCatalog catalog;
    catalog.schemaVersion = 1;
    catalog.updatedAt = QDateTime::currentDateTimeUtc();
    for (const FeedImage &image : images) {
        if (image.channel != QStringLiteral("regular"))
            continue;
        // An image whose requirement id names no set is kept. With host 14.2 and a set requiring
        // 15.0, compare gives below 0 and the image is dropped.
        if (host && minimumHostVersions.contains(image.requirements)
            && VersionString::compare(*host, minimumHostVersions.value(image.requirements)) < 0)
            continue;
        // Strict parsing makes a malformed address invalid, which the acceptance check then
        // refuses.
        const QUrl url(image.url, QUrl::StrictMode);
        if (!VersionString::isWellFormedVersion(image.version) || !VersionString::isWellFormedBuild(image.build)
            || !isAcceptableDownloadURL(url))
            continue;
        // Entries keep feed order here; sorting happens only when one is chosen.
        catalog.images.append({image.name, image.version, image.build, RestoreImageCatalog::Entry::Channel::regular, url});
    }
    return catalog;
}

QCoro::Task<> RestoreImageCatalogService::cacheCatalog(RestoreImageCatalog catalog) const
{
    // The catalog is encoded on the calling thread; only the folder creation and the atomic write
    // run on the worker, and their failures reach the caller.
    co_await BackgroundWork::run(&writeCatalogFile, cacheFilePath(), sharedJSONEncoder().encode(catalog));
}

QCoro::Task<RestoreImageCatalog> RestoreImageCatalogService::loadFallbackCatalog()
{
    QPointer<RestoreImageCatalogService> self(this);
    // Failures of the cached copy become an empty optional on the worker; failures reading the
    // shipped catalog below are thrown.
    const std::optional<RestoreImageCatalog> cached = co_await BackgroundWork::run(&readCachedCatalog, cacheFilePath());
    if (!self)
        throw fetchFailed(everySourceFailedText);
    if (cached) {
        log(QStringLiteral("Using cached restore image catalog fallback."));
        co_return *cached;
    }
    // Missing, unreadable or undecodable: the shipped catalog stands in.
    log(QStringLiteral("Using bundled restore image catalog fallback."));
    const std::optional<QString> shipped = m_resources.resourcePath(shippedCatalogName.toString());
    if (!shipped)
        throw fetchFailed(QStringLiteral("The bundled fallback restore image catalog is missing."));
    co_return co_await BackgroundWork::run(&readCatalogFile, *shipped);
}

RestoreImageCatalog::Entry RestoreImageCatalogService::selectAutomaticInstallEntry(const RestoreImageCatalog &catalog) const
{
    // Only regular entries, newest version first.
    const QList<RestoreImageCatalog::Entry> sorted = regularNewestFirst(catalog);
    if (sorted.isEmpty())
        throw fetchFailed(QStringLiteral("The fallback catalog did not contain any automatic-install restore images."));
    // Prefers the newest image whose major does not exceed the host's. With host major 13 and
    // entries 15.1, 14.6, 13.6, this returns 13.6; if none fits, the newest is returned anyway.
    for (const RestoreImageCatalog::Entry &entry : sorted) {
        if (fitsHostMajor(entry))
            return entry;
    }
    return sorted.first();
}

QList<RestoreImageCatalog::Entry> RestoreImageCatalogService::stableImages(const RestoreImageCatalog &catalog, int limit) const
{
    QList<RestoreImageCatalog::Entry> taken;
    QSet<qint64> majors;
    for (const RestoreImageCatalog::Entry &entry : regularNewestFirst(catalog)) {
        // A limit of 0 or below yields an empty list.
        if (taken.size() >= limit)
            break;
        const qint64 major = VersionString::majorNumber(entry.version);
        // One image per major: with limit 2 and entries 15.1, 15.0, 14.6, the result is 15.1 then
        // 14.6.
        if (!fitsHostMajor(entry) || majors.contains(major))
            continue;
        majors.insert(major);
        taken.append(entry);
    }
    return taken;
}

std::optional<QString> RestoreImageCatalogService::hostVersionString() const
{
    if (!m_options.hostVersion)
        return std::nullopt;
    const HostVersion &version = *m_options.hostVersion;
    return VersionString::fromComponents(version.majorVersion, version.minorVersion, version.patchVersion);
}

QString RestoreImageCatalogService::cacheFilePath() const
{
    QString folder;
    // The option wins; otherwise the application cache folder, and when that lookup throws, a
    // fixed folder under the temporary path.
    if (m_options.cacheFolder) {
        folder = *m_options.cacheFolder;
    } else {
        try {
            folder = AppDirectories::cacheDirectory();
        } catch (const std::exception &) {
            folder = QDir::tempPath() + QStringLiteral("/DuvuzodOvevavRestoreCache");
        }
    }
    return folder + QLatin1Char('/') + cacheFileName.toString();
}

bool RestoreImageCatalogService::isAcceptableDownloadURL(const QUrl &url)
{
    // A URL with no host fails even under https.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QStringLiteral("https"))
        return true;
    return url.scheme() == QStringLiteral("http") && QHostAddress(url.host()).isLoopback();
}

RestoreImageInfo RestoreImageCatalogService::infoFromEntry(const RestoreImageCatalog::Entry &entry)
{
    // No local file yet; the image is marked as available remotely.
    return {entry.displayName, entry.version, entry.build, entry.sourceURL, std::nullopt, RestoreImageInfo::DownloadState::availableRemotely};
}

// Leaves localFileURL and downloadState at their defaults; each caller sets the state it needs.
RestoreImageInfo RestoreImageCatalogService::infoFromPlatformImage(const MacOSRestoreImage &image)
{
    const MacOSRestoreImage::OperatingSystemVersion &os = image.operatingSystemVersion;
    const QString version = VersionString::fromComponents(os.majorVersion, os.minorVersion, os.patchVersion);
    RestoreImageInfo info;
    info.displayName = QStringLiteral("macOS ") + version;
    info.version = version;
    info.build = image.buildVersion;
    info.sourceURL = QUrl(image.url);
    return info;
}

QList<RestoreImageCatalog::Entry> RestoreImageCatalogService::regularNewestFirst(const RestoreImageCatalog &catalog)
{
    QList<RestoreImageCatalog::Entry> regular;
    // Other channels are dropped before sorting.
    std::copy_if(catalog.images.begin(), catalog.images.end(), std::back_inserter(regular),
                 [](const RestoreImageCatalog::Entry &entry) { return entry.channel == RestoreImageCatalog::Entry::Channel::regular; });
    // stable_sort keeps feed order among equal versions; the comparator puts higher versions
    // first.
    std::stable_sort(regular.begin(), regular.end(), [](const RestoreImageCatalog::Entry &left, const RestoreImageCatalog::Entry &right) {
        return VersionString::compare(left.version, right.version) > 0;
    });
    return regular;
}

bool RestoreImageCatalogService::fitsHostMajor(const RestoreImageCatalog::Entry &entry) const
{
    // Without a host version every entry fits; with host major 14, a 15.1 entry does not.
    return !m_options.hostVersion || VersionString::majorNumber(entry.version) <= m_options.hostVersion->majorVersion;
}

void RestoreImageCatalogService::log(const QString &message) const
{
    // Every line of this service goes under one category.
    m_logging.log(message, category);
}
