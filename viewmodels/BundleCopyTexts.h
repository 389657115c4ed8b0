// SPDX-License-Identifier: MIT
#pragma once

#include "BundleCopyStep.h"

#include <QString>

/**
 * How the screens word a running clone or backup: the details pane's line
 * ("Cloning Dev: Copying… 42 %") and the card's badge ("Cloning 42 %").
 */
namespace BundleCopyTexts {

/// "Cloning" or "Backing up".
QString verb(BundleCopyStep::Kind kind);
/// "Preparing…", "Copying… 42 %" (or "Copying…" before the bundle is measured), "Finishing…".
QString phaseText(const BundleCopyStep &step);
/// The details pane's line: "<verb> <VM name>: <phase>".
QString statusLine(const QString &vmName, const BundleCopyStep &step);
/// The card's badge: "Cloning 42 %" while the part copied is known, else "Cloning…".
QString badgeTitle(const BundleCopyStep &step);

} // namespace BundleCopyTexts
