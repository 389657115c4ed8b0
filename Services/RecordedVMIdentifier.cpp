// SPDX-License-Identifier: MIT
#include "RecordedVMIdentifier.h"

#include "ConfinedFolder.h"
#include "PlatformError.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

namespace {

/// As much as a bundle's metadata ever holds; the load refuses a larger one too.
constexpr qint64 maximumMetadataSize = 1024 * 1024;

} // namespace

std::optional<QUuid> RecordedVMIdentifier::of(const ConfinedFolder &bundle)
{
    QByteArray data;
    try {
        data = bundle.readFile(QString::fromUtf16(metadataFileName), maximumMetadataSize);
    } catch (const PlatformError &error) {
        // Missing, or something else than a file in its place: no record of a VM.
        if (error.code() == ENOENT || error.code() == ELOOP || error.code() == EISDIR || error.code() == EINVAL || error.code() == EFBIG)
            return std::nullopt;
        throw;
    }
    const QUuid id(QJsonDocument::fromJson(data).object().value(QStringLiteral("id")).toString());
    if (id.isNull())
        return std::nullopt;
    return id;
}
