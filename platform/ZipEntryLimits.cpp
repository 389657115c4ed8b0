// SPDX-License-Identifier: MIT
#include "ZipEntryLimits.h"

#include "ItemPathText.h"

#include <QLocale>

#include <algorithm>
#include <cstdint>

namespace ZipEntryLimits {

namespace {

    QString describe(const QString &relativePath, qsizetype nameBytes)
    {
        // English grouping writes "65,535" whatever the user's locale; the path is shortened by
        // ItemPathText before it goes in.
        const QLocale numbers(QLocale::English, QLocale::UnitedStates);
        return QStringLiteral("The path \"%1\" takes %2 bytes in the archive, more than the %3 a zip archive can hold.")
            .arg(ItemPathText::shortened(relativePath), numbers.toString(qint64(nameBytes)), numbers.toString(qint64(maximumNameBytes)));
    }

} // namespace

std::time_t storableTime(std::time_t seconds)
{
    // A time before 1970 becomes 0, and one past the range becomes 4,294,967,295.
    return std::clamp<std::time_t>(seconds, 0, std::time_t(UINT32_MAX));
}

Refusal::Refusal(const QString &relativePath, qsizetype nameBytes)
    : std::runtime_error(describe(relativePath, nameBytes).toStdString())
    , m_relativePath(relativePath)
    , m_nameBytes(nameBytes)
{
}

void admit(qsizetype nameBytes, const QString &relativePath)
{
    // A name of exactly 65,535 bytes passes; one byte more throws.
    if (nameBytes > maximumNameBytes)
        throw Refusal(relativePath, nameBytes);
}

} // namespace ZipEntryLimits
