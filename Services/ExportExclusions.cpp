// SPDX-License-Identifier: MIT
#include "ExportExclusions.h"

#include "DiskSync.h"
#include "FileOperations.h"
#include "VMBundle.h"

#include <QFileInfo>

namespace {

using Layout = VMBundle::Layout;

} // namespace

ExportExclusions::ExportExclusions(const VMExportConfiguration &configuration)
    : m_includeSnapshots(configuration.includeSnapshots)
    , m_includeRestoreImages(configuration.includeRestoreImages)
    , m_includeLogs(configuration.includeLogs)
    , m_includeSavedState(configuration.includeSavedState)
{
}

void ExportExclusions::trimBundleCopy(const QString &bundleCopy) const
{
    // The copy was synced whole; what leaves it is synced gone too, so a power cut cannot bring it back into the export.
    const auto empty = [](const QString &folder, const std::function<bool(const QString &name)> &chosen = {}) {
        FileOperations::removeEntries(folder, chosen);
        DiskSync::syncItem(folder);
    };
    const Layout layout{bundleCopy};
    if (!m_includeSnapshots && FileOperations::isFolder(layout.snapshotsDirectoryURL())) {
        FileOperations::removeItem(layout.snapshotsDirectoryURL());
        DiskSync::syncItem(bundleCopy);
    }
    if (!m_includeRestoreImages && FileOperations::isFolder(layout.restoreImagesDirectoryURL()))
        empty(layout.restoreImagesDirectoryURL(), &isRestoreImageFileName);
    if (!m_includeLogs && FileOperations::isFolder(layout.logsDirectoryURL()))
        empty(layout.logsDirectoryURL());
    if (!m_includeSavedState && FileOperations::isFolder(layout.savedStateDirectoryURL()))
        empty(layout.savedStateDirectoryURL());
}

bool ExportExclusions::travelsInArchive(const QString &relativePath, const struct stat &status) const
{
    if (S_ISDIR(status.st_mode) && relativePath == Layout::snapshotsDirectoryName)
        return m_includeSnapshots;
    // Only the items directly inside a top folder are judged here: the walk reaches deeper ones only through a folder
    // that travels, and into a folder only when it is a real one, never through a link of its name.
    const qsizetype slash = relativePath.indexOf(QLatin1Char('/'));
    if (slash < 0 || relativePath.indexOf(QLatin1Char('/'), slash + 1) >= 0)
        return true;
    const QStringView folder = QStringView(relativePath).first(slash);
    // The Logs and SavedState folders themselves travel, empty: an import requires them.
    if (folder == Layout::logsDirectoryName)
        return m_includeLogs;
    if (folder == Layout::savedStateDirectoryName)
        return m_includeSavedState;
    if (folder == Layout::restoreImagesDirectoryName)
        return m_includeRestoreImages || !isRestoreImageFileName(relativePath.sliced(slash + 1));
    return true;
}

bool ExportExclusions::isRestoreImageFileName(const QString &name)
{
    // A leading dot marks a hidden name, not an extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && QStringView(name).sliced(dot + 1) == QLatin1String("ipsw");
}
