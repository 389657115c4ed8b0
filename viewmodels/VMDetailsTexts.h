// SPDX-License-Identifier: MIT
#pragma once

#include "DiskImageService.h"
#include "HostCapacity.h"
#include "VMBundle.h"
#include "VMDiskExpansionAutomationOutcome.h"
#include "VMGuestAutomationStatusSnapshot.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

/// The state of a VM's guest tools as the details pane shows it.
enum class GuestToolsState {
    notInstalled,
    updateAvailable,
    installed,
};

/**
 * Every text, flag and limit the details pane derives from a VM's bundle,
 * its disk usage and its guest-tools status: pure functions, computed on
 * each read. An absent bundle stands for a VM the library no longer holds.
 */
namespace VMDetailsTexts {

/// The guest-tools version this host stages into its guests.
inline constexpr QStringView hostStagedGuestToolsVersion = u"3";
/// The guest tools' name as users know it.
inline constexpr QStringView guestToolsName = u"Kestrum Tools";
/// Where the Linux guest mounts the automation share.
inline constexpr QStringView linuxMountPoint = u"/mnt/duvuzodovevav";

using Bundle = std::optional<VMBundle>;
using DiskUsage = std::optional<DiskImageService::DiskUsage>;

QString displayTitle(const Bundle &bundle);
QString runtimeStateText(const Bundle &bundle);
/**
 * How far the VM's system is installed. A Linux or Windows bundle counts as
 * installed once it can boot its installer; while its disk image holds no
 * data yet, nothing is installed in it and the text says it is ready to be
 * (also after a failed start or run, which left the install as it was),
 * that its installer runs while the VM runs, and otherwise the VM's true
 * state (Starting, also while `startInProgress` before the VM's record says
 * so, Paused...): never an installer that is not running.
 */
QString installStateText(const Bundle &bundle, const DiskUsage &usage, bool startInProgress = false);
/// Why what works on an installed system (growing its disk, the guides) waits: the disk holds no system yet; none otherwise.
std::optional<QString> guestInstallPendingReason(const Bundle &bundle, const DiskUsage &usage);
QString hardwareSummary(const Bundle &bundle);
QString displaySummary(const Bundle &bundle);
/// The size, "W x H", of the display a guest of `guest` starts with under `profile`: the one its machine is given.
QString startDisplaySize(VMGuestOSType guest, const VMHardwareProfile &profile);
QString virtualCapacityText(const Bundle &bundle, const DiskUsage &usage);
QString networkSummary(const Bundle &bundle);
QString microphoneSummary(const Bundle &bundle);
QString speakerSummary(const Bundle &bundle);
QString linuxInstallMediaSummary(const Bundle &bundle);
/// The same, with whether the bundle keeps its copy of the installer image told by a look made on a worker
/// (hasInstallImage()): no disk is read.
QString linuxInstallMediaSummary(const Bundle &bundle, bool installImagePresent);
/// Whether the bundle keeps its copy of the installer image of its guest (Linux or Windows); reads the disk.
bool hasInstallImage(const VMBundle &bundle);
/// The guest's own name ("Debian 12"), else, when it has none or one that only repeats its kind, its kind followed by `noun` ("Linux" and "
/// VM").
QString guestDescription(const Bundle &bundle, QStringView noun);
/// The Bundle Layout rows, label and file name: the files this kind of guest boots from; a macOS bundle's without a bundle.
QList<QPair<QString, QString>> bundleLayoutRows(const Bundle &bundle);

/// The bytes a VM's bundle takes on the host; "Unavailable" when unknown.
QString hostAllocationText(const std::optional<quint64> &allocatedBytes);
QString diskCapacitySummary(const DiskUsage &usage);

/// Why the VM cannot start as it is installed: a failed or unfinished installation; none otherwise.
std::optional<QString> startBlockReason(const Bundle &bundle);
/// Why the settings cannot be changed now; none when they can.
/// Why the export sheet's "Saved state" is off: the VM has no saved state to take; none while it has one.
std::optional<QString> savedStateExportOffReason(const Bundle &bundle);
std::optional<QString> settingsChangeBlockReason(const Bundle &bundle);
/// Why the disk capacity cannot be changed now; none when it can.
std::optional<QString> diskCapacityChangeBlockReason(const Bundle &bundle);

/// The settings sheet's upper bound of CPUs: the host's count within 2…16, or more when the VM has more already.
qint64 maximumCPUCount(const Bundle &bundle, const HostCapacity &host);
/// The settings sheet's upper bound of memory in GB: the maximum of GuestMemoryLimits, or more when the VM has more already.
double maximumMemorySizeGB(const Bundle &bundle, const HostCapacity &host);

GuestToolsState guestToolsState(const VMGuestAutomationStatusSnapshot &status);
QString guestToolsStatusSummary(const VMGuestAutomationStatusSnapshot &status, const QDateTime &now);
QString guestToolsVersionText(const VMGuestAutomationStatusSnapshot &status);
QString guestToolsInstructions(const VMGuestAutomationStatusSnapshot &status, const Bundle &bundle);

/// "2 minutes ago", "in 3 hours", "now": the largest whole unit between `then` and `now`.
QString relativeTimeText(const QDateTime &then, const QDateTime &now);

/// What the details pane says after a disk expansion.
QString diskExpansionAutomationMessage(const VMDiskExpansionAutomationOutcome &outcome);

/// What a VM brought back from its saved state says: it waits, paused, until the user resumes it.
QString restoredPausedNews(const QString &vmName);
/// What a console opened on a paused VM says: how to go on.
QString pausedNews(const QString &vmName);

} // namespace VMDetailsTexts
