// SPDX-License-Identifier: MIT
#pragma once

#include "VMBundle.h"
#include "VMGuestOSType.h"

#include <QString>
#include <QtGlobal>

#include <optional>

/**
 * The figures of the disk-expansion sheet for a disk of a given capacity, in
 * GB of 2^30 bytes: the range a new capacity may take (at least 8 GB above
 * the current one and never below the guest's own floor, the one the disk
 * service grows the disk by: 8 GB for Linux, 32 GB for the others; at most
 * 2048 GB) and what a requested value becomes,
 * clamped into the range and rounded to a multiple of 8. A disk so large
 * that the range is empty cannot be grown here: isAdjustable() is false.
 */
class DiskExpansionPlan
{
public:
    /// The plan for a disk of `diskSizeBytes` of a `guest` guest; 0 stands for a VM without a bundle.
    explicit DiskExpansionPlan(quint64 diskSizeBytes, VMGuestOSType guest = VMGuestOSType::macOS);
    /// The plan for the bundle's disk and guest; a bundle from before the guest kind was stored is a macOS bundle.
    static DiskExpansionPlan of(const std::optional<VMBundle> &bundle);

    double currentCapacityGB() const { return m_current; }
    double minimumCapacityGB() const;
    double maximumCapacityGB() const;
    /// The capacity the sheet starts at: 16 GB above the current one, at least 48.
    double initialRequestGB() const;
    /// Whether any capacity lies in the range.
    bool isAdjustable() const { return minimumCapacityGB() <= maximumCapacityGB(); }
    double normalized(double requestedGB) const;
    /// What a figure typed into the sheet's field becomes once typed: the nearest whole GB within the range (the maximum when it is empty).
    double typedCapacityGB(double typedGB) const;
    double added(double requestedGB) const;
    /// The current capacity as the sheet shows it: "64 GB", "60.5 GB", or in MB below a GB ("64 MB"), never "0 GB".
    QString currentText() const;
    /// What `requestedGB` adds, with the decimals that make it and the current capacity the new one: "47.94 GB" to 64 MB for 48 GB.
    QString addedText(double requestedGB) const;
    /// Where `valueGB` lies between the minimum and the maximum, not clamped; 1 when the range is empty.
    double barFraction(double valueGB) const;
    /// Whether "Increase Disk" may apply `requestedGB`: at least 8 GB more, and not below the minimum.
    bool canApply(double requestedGB) const;

private:
    quint64 m_bytes;
    double m_current;
    double m_floor;
};
