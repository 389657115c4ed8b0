// SPDX-License-Identifier: MIT
#include "VMExportConfiguration.h"

#include "FileNameBytes.h"

VMExportConfiguration VMExportConfiguration::withFormat(VMExportFormat format) const
{
    VMExportConfiguration configuration = *this;
    // Every format other than the compressed archive clears the flag; the other choices are copied
    // as they are.
    configuration.compressionEnabled = format == VMExportFormat::compressedArchive;
    return configuration;
}

QString VMExportConfiguration::resolvedName(const QString &vmName) const
{
    // Only an empty archiveName falls back to the VM's name. The byte cut keeps whole characters,
    // e.g. 300 ASCII characters keep 245.
    QString name = archiveName.isEmpty() ? vmName : archiveName;
    name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
    return FileNameBytes::cut(name, maximumNameBytes);
}
