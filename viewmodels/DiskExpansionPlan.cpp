// SPDX-License-Identifier: MIT
#include "DiskExpansionPlan.h"

#include "DiskImageService.h"
#include "SizeText.h"

#include <algorithm>
#include <cmath>

namespace {

// Figures here are GB of 2^30 bytes; normalized capacities are multiples of `step`.
constexpr double gibibyte = double(SizeText::bytesPerGB);
constexpr double step = 8.0;

} // namespace

DiskExpansionPlan::DiskExpansionPlan(quint64 diskSizeBytes, VMGuestOSType guest)
    : m_bytes(diskSizeBytes)
    , m_current(double(diskSizeBytes) / gibibyte)
    // The service that grows the disk refuses what lies below this floor: the sheet offers nothing there either.
    , m_floor(double(DiskImageService::minimumDiskSizeBytesFor(guest)) / gibibyte)
{
}

DiskExpansionPlan DiskExpansionPlan::of(const std::optional<VMBundle> &bundle)
{
    // Without a bundle, the plan is for a zero-byte macOS disk.
    if (!bundle)
        return DiskExpansionPlan(0);
    return DiskExpansionPlan(bundle->metadata.diskSizeBytes, bundle->metadata.guestOSType.value_or(VMGuestOSType::macOS));
}

double DiskExpansionPlan::minimumCapacityGB() const
{
    return std::max(m_floor, m_current + 8.0);
}

double DiskExpansionPlan::maximumCapacityGB() const
{
    // The larger of three times the current capacity and 128 above it, kept within 256...2048: 64
    // gives 256, 100 gives 300, 1000 gives 2048.
    return std::min(std::max(std::max(3.0 * m_current, m_current + 128.0), 256.0), 2048.0);
}

double DiskExpansionPlan::initialRequestGB() const
{
    return std::max(48.0, m_current + 16.0);
}

double DiskExpansionPlan::normalized(double requestedGB) const
{
    const double clamped = std::min(std::max(requestedGB, minimumCapacityGB()), maximumCapacityGB());
    // Rounding can leave the range: a current 57 GB gives a minimum of 65, which normalizes to 64,
    // so canApply checks the minimum again.
    return std::round(clamped / step) * step;
}

double DiskExpansionPlan::typedCapacityGB(double typedGB) const
{
    const double highest = std::floor(maximumCapacityGB());
    // Capping the lowest at the highest keeps std::clamp's bounds in order when the range is
    // empty; a typed NaN yields the lowest.
    const double lowest = std::min(std::ceil(minimumCapacityGB()), highest);
    return std::isnan(typedGB) ? lowest : std::clamp(std::round(typedGB), lowest, highest);
}

double DiskExpansionPlan::added(double requestedGB) const
{
    // Zero rather than negative, as when a disk above 2048 GB meets the capped maximum.
    return std::max(0.0, normalized(requestedGB) - m_current);
}

namespace {

/// GB of 2^30 bytes as the sheet's figures show them, with up to two decimals where the figure is not whole.
QString gigabytesText(double gigabytes)
{
    if (gigabytes == std::trunc(gigabytes))
        return SizeText::wholeGB(gigabytes);
    // 60.5 prints as "60.50" and loses its trailing zero; 47.9375 gives "47.94".
    QString figure = QString::number(gigabytes, 'f', 2);
    while (figure.endsWith(QLatin1Char('0')))
        figure.chop(1);
    if (figure.endsWith(QLatin1Char('.')))
        figure.chop(1);
    return figure + QStringLiteral(" GB");
}

} // namespace

QString DiskExpansionPlan::currentText() const
{
    // Below a GB the capacity reads in MB of 2^20 bytes: a small disk is not "0 GB".
    constexpr quint64 mebibyte = quint64(1) << 20;
    // Only an exact whole number of MB below a GB takes this form; any other size reads in GB with
    // decimals.
    if (m_bytes > 0 && m_bytes < SizeText::bytesPerGB && m_bytes % mebibyte == 0)
        return QString::number(m_bytes / mebibyte) + QStringLiteral(" MB");
    return gigabytesText(m_current);
}

QString DiskExpansionPlan::addedText(double requestedGB) const
{
    return gigabytesText(added(requestedGB));
}

double DiskExpansionPlan::barFraction(double valueGB) const
{
    const double minimum = minimumCapacityGB();
    const double maximum = maximumCapacityGB();
    // An empty or single-point range gives 1, with no division by zero.
    return minimum < maximum ? (valueGB - minimum) / (maximum - minimum) : 1.0;
}

bool DiskExpansionPlan::canApply(double requestedGB) const
{
    // Requires a non-empty range and at least one 8 GB step beyond the current capacity after
    // rounding.
    return isAdjustable() && added(requestedGB) >= step && normalized(requestedGB) >= minimumCapacityGB();
}
