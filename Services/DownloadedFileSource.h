// SPDX-License-Identifier: MIT
#pragma once

#include "HttpAnswer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

/**
 * Where a downloaded file came from: its address and the validators the
 * server sent with it (ETag, Last-Modified), kept in a hidden companion
 * file beside it. The copy serves that address only; before it is used
 * again, the server is asked whether the file changed since
 * (If-None-Match, If-Modified-Since) when it gave a validator. A file
 * without a companion, or whose companion names another address, came from
 * nowhere we know of, as the copies earlier versions kept under the file
 * name alone.
 *
 * @code
 * const std::optional<DownloadedFileSource> source = DownloadedFileSource::read(path);
 * if (source && source->isFrom(url) && source->canBeChecked())
 *     request.headers += source->conditionalHeaders();
 * @endcode
 */
struct DownloadedFileSource {
    /// The address, fully encoded.
    QString url;
    QByteArray etag;
    QByteArray lastModified;

    /// What `answer` says of the file it sent from `url`.
    static DownloadedFileSource of(const QUrl &url, const HttpAnswer &answer);

    /// The companion of `file`: ".<name>.source" beside it, the name cut to fit a file name (HiddenSiblingName).
    static QString recordURL(const QString &file);
    /// The companion of `file`; none when it is missing or unreadable.
    static std::optional<DownloadedFileSource> read(const QString &file);
    /// Replaces the companion of `file`. Throws PlatformError.
    void write(const QString &file) const;
    /// Removes the companion of `file`, if any. Throws PlatformError when one stays.
    static void remove(const QString &file);

    bool isFrom(const QUrl &address) const;
    /// Whether the server gave a validator a conditional request can name.
    bool canBeChecked() const { return !etag.isEmpty() || !lastModified.isEmpty(); }
    /// If-None-Match and If-Modified-Since for the validators there are.
    QList<std::pair<QByteArray, QByteArray>> conditionalHeaders() const;
};
