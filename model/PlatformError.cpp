// SPDX-License-Identifier: MIT
#include "PlatformError.h"

#include <cstring>

PlatformError::PlatformError(Domain domain, int code, const QString &description, const QString &path)
    : std::runtime_error(description.toStdString())
    , m_domain(domain)
    , m_code(code)
    , m_path(path)
{
}

// The "/" appended to `from` means `from` itself, or a sibling like "from2/x", is not below it and
// comes back unchanged; e.g. from "/a", to "/b", path "/a/x/y" gives "/b/x/y".
PlatformError PlatformError::namingBelow(const QString &from, const QString &to) const
{
    const QString prefix = from + QLatin1Char('/');
    if (!m_path.startsWith(prefix))
        return *this;
    const QString moved = to + QLatin1Char('/') + m_path.mid(prefix.size());
    QString text = description();
    // Replaces only the last occurrence, which is where posix() puts the path, after ": ".
    if (const qsizetype at = text.lastIndexOf(m_path); at >= 0)
        text.replace(at, m_path.size(), moved);
    return PlatformError(m_domain, m_code, text, moved);
}

PlatformError PlatformError::posix(int errorNumber, const QString &path)
{
    // strerror text is taken in the local 8-bit encoding; an empty path adds no suffix.
    QString description = QString::fromLocal8Bit(std::strerror(errorNumber));
    if (!path.isEmpty())
        description += QStringLiteral(": ") + path;
    return PlatformError(Domain::posix, errorNumber, description, path);
}
