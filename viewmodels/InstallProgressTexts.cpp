// SPDX-License-Identifier: MIT
#include "InstallProgressTexts.h"

#include "DisplayFormatters.h"
#include "SizeText.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace InstallProgressTexts {

using Stage = VMInstallProgress::Stage;

// Validation of the restore image is titled "Preparing Hardware".
QString stageTitle(Stage stage)
{
    switch (stage) {
    case Stage::preparingBundle:
        return QStringLiteral("Preparing VM");
    case Stage::resolvingRestoreImage:
        return QStringLiteral("Resolving Restore Image");
    case Stage::downloadingRestoreImage:
        return QStringLiteral("Downloading Restore Image");
    case Stage::downloadingLinuxISO:
        return QStringLiteral("Downloading Linux ISO");
    case Stage::validatingRestoreImage:
        return QStringLiteral("Preparing Hardware");
    case Stage::configuringLinuxEFI:
        return QStringLiteral("Configuring EFI Boot");
    case Stage::installingMacOS:
        return QStringLiteral("Installing macOS");
    case Stage::finalizing:
        return QStringLiteral("Finalizing");
    }
    // A value outside the listed stages yields an empty title.
    return {};
}

QString title(const VMInstallProgress &progress)
{
    // Only a finished final stage reads "Done"; other stages at 1 keep their own title.
    if (progress.stage == Stage::finalizing && progress.fractionCompleted >= 1)
        return QStringLiteral("Done");
    return stageTitle(progress.stage);
}

QString percentText(double fractionCompleted)
{
    // 0.999 × 100 = 99.9 truncates to 99; NaN and infinities read 0, and a small negative such as
    // -0.005 truncates to 0.
    double percent = std::isfinite(fractionCompleted) ? std::trunc(fractionCompleted * 100) : 0;
    // Reports stay within 0...1; anything else is shown at the nearest end.
    percent = std::clamp(percent, -1e15, 1e15);
    return QString::number(qint64(percent)) + QLatin1Char('%');
}

std::optional<QString> bytesText(const VMInstallProgress &progress)
{
    // No downloaded count means no bytes line; a negative count is shown as 0.
    if (!progress.downloadedBytes)
        return std::nullopt;
    QString text = SizeText::bytes(std::max<qint64>(0, *progress.downloadedBytes));
    // The total appears only when it is at least 1 byte.
    if (progress.expectedBytes && *progress.expectedBytes >= 1)
        text += QStringLiteral(" of ") + SizeText::bytes(*progress.expectedBytes);
    return text;
}

std::optional<QString> etaText(const VMInstallProgress &progress)
{
    QStringList parts;
    if (progress.isResumingDownload)
        parts << QStringLiteral("Resuming");
    // A zero or negative rate is left out.
    if (progress.bytesPerSecond && *progress.bytesPerSecond > 0)
        parts << SizeText::rate(*progress.bytesPerSecond);
    if (progress.estimatedTimeRemaining && std::isfinite(*progress.estimatedTimeRemaining)) {
        // Negative estimates are shown as 0, and an empty duration text becomes "Calculating…".
        QString duration = DisplayFormatters::durationText(std::max(0.0, *progress.estimatedTimeRemaining));
        if (duration.isEmpty())
            duration = QStringLiteral("Calculating…");
        parts << duration + QStringLiteral(" remaining");
    }
    // With no part known there is no line; otherwise the parts join with " • " in the order
    // resuming, rate, time.
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" • "));
}

bool isDownloadStage(Stage stage)
{
    return stage == Stage::downloadingRestoreImage || stage == Stage::downloadingLinuxISO;
}

} // namespace InstallProgressTexts
