// SPDX-License-Identifier: MIT
#include "DownloadedFileSource.h"

#include "FileOperations.h"
#include "HiddenSiblingName.h"
#include "JSONCoding.h"

#include <QFile>
#include <QFileInfo>

namespace {

/// Validators are echoed back in request headers: anything that could end the header line is not kept.
QByteArray headerValue(const QByteArray &value)
{
    const QByteArray trimmed = value.trimmed();
    // One CR, LF or NUL anywhere discards the whole value: a validator that cannot be echoed back
    // as sent is treated as absent.
    for (const char c : trimmed) {
        if (c == '\r' || c == '\n' || c == '\0')
            return {};
    }
    return trimmed;
}

} // namespace

DownloadedFileSource DownloadedFileSource::of(const QUrl &url, const HttpAnswer &answer)
{
    // The address is kept fully encoded so that isFrom() compares strings of the same form.
    return {url.toString(QUrl::FullyEncoded), headerValue(answer.header("etag")), headerValue(answer.header("last-modified"))};
}

QString DownloadedFileSource::recordURL(const QString &file)
{
    // The companion sits in the same folder as the file, under a hidden name derived from the
    // file's name.
    return QFileInfo(file).path() + QLatin1Char('/') + HiddenSiblingName::of(QFileInfo(file).fileName(), QStringLiteral(".source"));
}

std::optional<DownloadedFileSource> DownloadedFileSource::read(const QString &file)
{
    try {
        const Json json = sharedJSONDecoder().parse(FileOperations::readFile(recordURL(file), 64 * 1024));
        const JSONObjectReader reader(json);
        // Validators read back go through headerValue() again, so a companion file edited on disk
        // still cannot put line breaks into a request header.
        return DownloadedFileSource{reader.required<QString>("url"),
                                    headerValue(reader.optional<QString>("etag").value_or(QString()).toLatin1()),
                                    headerValue(reader.optional<QString>("lastModified").value_or(QString()).toLatin1())};
    } catch (...) {
        // Any parse or read failure, including a missing url, gives no record, so the file is
        // treated as coming from an unknown source.
        return std::nullopt;
    }
}

void DownloadedFileSource::write(const QString &file) const
{
    JSONObjectWriter writer;
    writer.set("url", url);
    // Empty validators are left out; read() turns a missing key back into an empty value.
    if (!etag.isEmpty())
        writer.set("etag", QString::fromLatin1(etag));
    if (!lastModified.isEmpty())
        writer.set("lastModified", QString::fromLatin1(lastModified));
    FileOperations::writeAtomically(recordURL(file), sharedJSONEncoder().encodeJson(writer.take()));
}

void DownloadedFileSource::remove(const QString &file)
{
    FileOperations::removeFile(recordURL(file));
}

bool DownloadedFileSource::isFrom(const QUrl &address) const
{
    return url == address.toString(QUrl::FullyEncoded);
}

QList<std::pair<QByteArray, QByteArray>> DownloadedFileSource::conditionalHeaders() const
{
    QList<std::pair<QByteArray, QByteArray>> headers;
    // When both validators exist, both headers are sent.
    if (!etag.isEmpty())
        headers.append({"If-None-Match", etag});
    if (!lastModified.isEmpty())
        headers.append({"If-Modified-Since", lastModified});
    return headers;
}
