// SPDX-License-Identifier: MIT
#include "InterruptedCreation.h"

#include "LoggingService.h"
#include "VMBundle.h"

namespace InterruptedCreation {

namespace {

/// The states a creation or an installation passes through and never leaves a VM in. "Not installed" is not one of
/// them: a bundle made by hand, or one whose installation was never begun, rests there.
bool isBeingMade(VMInstallState state)
{
    return state == VMInstallState::preparingBundle || state == VMInstallState::downloadingRestoreImage
        || state == VMInstallState::installingMacOS;
}

} // namespace

bool settle(VMBundle &bundle, const QSet<QUuid> &writtenByThisRun, const LoggingService &logging)
{
    if (!isBeingMade(bundle.metadata.installState) || writtenByThisRun.contains(bundle.id()))
        return false;
    bundle.metadata.installState = VMInstallState::failed;
    logging.log(QStringLiteral("The creation of %1 did not finish; it can be deleted and created again").arg(bundle.metadata.name),
                QStringLiteral("Store"), bundle.bundleURL);
    return true;
}

} // namespace InterruptedCreation
