// SPDX-License-Identifier: MIT
#pragma once

#include "BundleCopyStep.h"
#include "LeftOutItems.h"

#include <QCoroTask>
#include <QString>

/**
 * Runs the copy of a bundle on a worker thread and tells how far it has
 * come: the worker first measures the data the source has allocated, then
 * copies under a CopyMeter, and the GUI thread reports the copied part as
 * a copying step a few times a second, as long as it moves. The copy
 * itself is `copy(source, staged)`, for example StagedBundleCopy::copyInto.
 *
 * @code
 * const LeftOutItems leftOut = co_await MeteredBundleCopy::run(&StagedBundleCopy::copyInto, source, staged.url(), kind, progress);
 * @endcode
 */
namespace MeteredBundleCopy {

using Copy = LeftOutItems (*)(const QString &source, const QString &staged);

QCoro::Task<LeftOutItems> run(Copy copy, QString source, QString staged, BundleCopyStep::Kind kind, BundleCopyProgress progress);

} // namespace MeteredBundleCopy
