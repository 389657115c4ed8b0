// SPDX-License-Identifier: MIT
#include "BundleCopyTexts.h"

#include <cmath>

namespace BundleCopyTexts {

namespace {

    // Rounds down, so 0.999 gives "99 %" and 100 % appears only once the whole fraction is
    // reached; 0.425 gives 42.5, floored to "42 %", with a space before the sign.
    QString percent(double fraction)
    {
        return QString::number(int(std::floor(fraction * 100))) + QStringLiteral(" %");
    }

} // namespace

QString verb(BundleCopyStep::Kind kind)
{
    switch (kind) {
    case BundleCopyStep::Kind::clone:
        return QStringLiteral("Cloning");
    case BundleCopyStep::Kind::backup:
        return QStringLiteral("Backing up");
    }
    // Reached only if `kind` holds a value outside the two enumerators; the caller then gets an
    // empty verb.
    return {};
}

QString phaseText(const BundleCopyStep &step)
{
    switch (step.phase) {
    case BundleCopyStep::Phase::preparing:
        return QStringLiteral("Preparing…");
    case BundleCopyStep::Phase::copying:
        // Without a fraction the bundle has not been measured yet, so no percentage is shown.
        return step.fraction ? QStringLiteral("Copying… ") + percent(*step.fraction) : QStringLiteral("Copying…");
    case BundleCopyStep::Phase::finishing:
        return QStringLiteral("Finishing…");
    }
    return {};
}

QString statusLine(const QString &vmName, const BundleCopyStep &step)
{
    return verb(step.kind) + QLatin1Char(' ') + vmName + QStringLiteral(": ") + phaseText(step);
}

QString badgeTitle(const BundleCopyStep &step)
{
    // A percentage is shown only while copying with a known fraction; preparing, finishing or an
    // unmeasured copy falls to the verb with an ellipsis, e.g. "Backing up…".
    if (step.phase == BundleCopyStep::Phase::copying && step.fraction)
        return verb(step.kind) + QLatin1Char(' ') + percent(*step.fraction);
    return verb(step.kind) + QStringLiteral("…");
}

} // namespace BundleCopyTexts
