// SPDX-License-Identifier: MIT
#include "InterruptedCreation.h"

#include "LoggingService.h"
#include "VMBundle.h"

#include <QFile>

#include <sys/stat.h>

namespace InterruptedCreation {

namespace {

bool isBeingMade(VMInstallState state)
{
    return state == VMInstallState::notInstalled || state == VMInstallState::preparingBundle
        || state == VMInstallState::downloadingRestoreImage || state == VMInstallState::installingMacOS;
}

} // namespace

bool settle(VMBundle &bundle, const QDateTime &cutoff, const LoggingService &logging)
{
    if (!isBeingMade(bundle.metadata.installState))
        return false;
    struct stat status {
    };
    if (::lstat(QFile::encodeName(bundle.layout().metadataURL()).constData(), &status) != 0
        || qint64(status.st_mtim.tv_sec) >= cutoff.toSecsSinceEpoch())
        return false;
    bundle.metadata.installState = VMInstallState::failed;
    logging.log(QStringLiteral("The creation of %1 did not finish; it can be deleted and created again").arg(bundle.metadata.name),
                QStringLiteral("Store"), bundle.bundleURL);
    return true;
}

} // namespace InterruptedCreation
