// SPDX-License-Identifier: MIT
#pragma once

#include "BundleCopyStep.h"
#include "CopiedBundleSource.h"
#include "LeftOutItems.h"

#include <QCoroTask>
#include <QString>

/**
 * Runs the copy of a VM's folder into a staged folder on a worker thread
 * and tells how far it has come: the worker opens the folder and confirms
 * that it holds the VM (CopiedBundleSource), measures the data it has
 * allocated, then copies under a CopyMeter, reading only through the folder
 * it confirmed, and confirms the copy at its end; the GUI thread reports the
 * copied part as a copying step a few times a second, as long as it moves.
 * A folder that held another VM fails the copy with SourceFolderChanged.
 *
 * @code
 * const LeftOutItems leftOut = co_await MeteredBundleCopy::run({bundle.bundleURL, bundle.id(), name, failure}, stagedURL, kind, progress);
 * @endcode
 */
namespace MeteredBundleCopy {

QCoro::Task<LeftOutItems> run(CopiedBundleSource::VM source, QString staged, BundleCopyStep::Kind kind, BundleCopyProgress progress);

} // namespace MeteredBundleCopy
