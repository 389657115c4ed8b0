// SPDX-License-Identifier: MIT
#include "OwnTemporaryFiles.h"

#include "VMSnapshotService.h"

#include <QRegularExpression>

#include <algorithm>

namespace OwnTemporaryFiles {

namespace {

    /// ".<name>.<random>-r<run>" of a temporary sibling file, ".<name>.linking-<random>-r<run>" of a mirror link being
    /// replaced, ".<name>.resumed-<random>-r<run>" of a saved state set aside before its guest runs on (ProcessRun);
    /// earlier versions named no run.
    const QRegularExpression temporaryFileName(QStringLiteral(R"(^\.(.+)\.(?:linking-|resumed-)?(?:[0-9a-z]{8,13}|[0-9a-z]{1,13}-r[0-9a-z]{1,13})$)"));
    /// What a save of a machine's state by an earlier version left: the file QEMU wrote into and the name it was given before it took its place.
    const QRegularExpression earlierSavedStateName(QStringLiteral(R"(^(?:\.MachineState\.bin\.saving|\.\.MachineState\.bin\.saving\.[0-9A-Za-z]{6})$)"));

    bool isRestoreStagingName(const QString &name)
    {
        return name == VMSnapshotService::stagedDiskName
            || QString(Layout::savedStateDirectoryName.toString() + QLatin1Char('/') + name) == VMSnapshotService::stagedStateRelativePath;
    }

} // namespace

bool isTemporaryName(const QString &name)
{
    if (isRestoreStagingName(name) || earlierSavedStateName.match(name).hasMatch())
        return true;
    const QRegularExpressionMatch match = temporaryFileName.match(name);
    if (!match.hasMatch())
        return false;
    const QString stem = match.captured(1);
    return isRestoreStagingName(stem) || std::any_of(names.begin(), names.end(), [&](QStringView own) { return stem == own; });
}

} // namespace OwnTemporaryFiles
