// SPDX-License-Identifier: MIT
#include "BundleFolderNaming.h"

#include "AppDirectories.h"
#include "FileNameBytes.h"
#include "FileOperations.h"

#include <climits>

namespace BundleFolderNaming {

QString sanitizedBaseName(const QString &name)
{
    QString base = name.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("Virtual Mac");
    base = sanitizedFileName(base);
    base.replace(QStringLiteral("  "), QStringLiteral(" ")); // one left-to-right pass: three blanks become two
    base = base.trimmed();
    for (qsizetype index = 0; index < base.size() && base[index] == QLatin1Char('.'); ++index)
        base[index] = QLatin1Char('-');
    return base;
}

QString availableBundleURL(const QString &destination, const QString &baseName)
{
    // A name from outside (an imported VM's, a clone's "<name> Copy") is cut to leave room for its suffix in a file name.
    const auto candidateWith = [&](const QString &suffix) {
        return destination + QLatin1Char('/') + FileNameBytes::cut(baseName, NAME_MAX - FileNameBytes::size(suffix)) + suffix;
    };
    QString candidate = candidateWith(QStringLiteral(".vm"));
    for (int number = 2; FileOperations::itemExists(candidate); ++number)
        candidate = candidateWith(QLatin1Char(' ') + QString::number(number) + QStringLiteral(".vm"));
    return candidate;
}

} // namespace BundleFolderNaming
