// SPDX-License-Identifier: MIT
#include "ZipEntryLimits.h"

#include "ItemPathText.h"

#include <QLocale>

#include <algorithm>
#include <cstdint>

namespace ZipEntryLimits {

namespace {

    QString describe(Refusal::Reason reason, const QString &relativePath, qsizetype nameBytes)
    {
        const QString item = ItemPathText::shortened(relativePath);
        const QLocale numbers(QLocale::English, QLocale::UnitedStates);
        if (reason == Refusal::Reason::nameTooLong)
            return QStringLiteral("The path \"%1\" takes %2 bytes in the archive, more than the %3 a zip archive can hold.")
                .arg(item, numbers.toString(qint64(nameBytes)), numbers.toString(qint64(maximumNameBytes)));
        return QStringLiteral("The archive's index would pass %1 MiB at \"%2\": too many items with long paths for one zip archive.")
            .arg(numbers.toString(centralDirectoryBudget >> 20), item);
    }

} // namespace

std::time_t storableTime(std::time_t seconds)
{
    return std::clamp<std::time_t>(seconds, 0, std::time_t(UINT32_MAX));
}

Refusal::Refusal(Reason reason, const QString &relativePath, qsizetype nameBytes)
    : std::runtime_error(describe(reason, relativePath, nameBytes).toStdString())
    , m_reason(reason)
    , m_relativePath(relativePath)
    , m_nameBytes(nameBytes)
{
}

void Tally::admit(qsizetype nameBytes, const QString &relativePath)
{
    if (nameBytes > maximumNameBytes)
        throw Refusal(Refusal::Reason::nameTooLong, relativePath, nameBytes);
    const qint64 total = m_centralDirectoryBytes + centralDirectoryBytes(nameBytes);
    if (total > centralDirectoryBudget)
        throw Refusal(Refusal::Reason::centralDirectoryTooLarge, relativePath, nameBytes);
    m_centralDirectoryBytes = total;
}

} // namespace ZipEntryLimits
