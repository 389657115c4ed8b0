// SPDX-License-Identifier: MIT
#include "WizardTexts.h"

#include "HostInstallAdvice.h"
#include "SizeText.h"
#include "VMDetailsTexts.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

namespace WizardTexts {

using Step = CreateVMWizardViewModel::Step;

// Gives the title of each wizard step. Every enumerator returns inside the switch, so the empty
// string after it is reached only by a value the switch does not name.
QString stepTitle(Step step)
{
    switch (step) {
    case Step::general:
        return QStringLiteral("General");
    case Step::macOSSource:
        return QStringLiteral("macOS Source");
    case Step::linuxSource:
        return QStringLiteral("Linux Source");
    case Step::windowsSource:
        return QStringLiteral("Windows Source");
    case Step::sharedFolders:
        return QStringLiteral("Shared Folders");
    case Step::firstBoot:
        return QStringLiteral("First Boot");
    case Step::review:
        return QStringLiteral("Review");
    }
    return {};
}

// Windows breaks out of the switch to the shared return. Any value the switch does not name also
// gets the Windows title, so the function never returns an empty string.
QString headerTitle(VMGuestOSType guest)
{
    switch (guest) {
    case VMGuestOSType::macOS:
        return QStringLiteral("Create Virtual Mac");
    case VMGuestOSType::linux:
        return QStringLiteral("Create Linux VM");
    case VMGuestOSType::windows:
        break;
    }
    return QStringLiteral("Create Windows VM");
}

// Follows the same pattern as headerTitle: Windows, and any value not named in the switch, get the
// Windows subtitle after the switch.
QString headerSubtitle(VMGuestOSType guest)
{
    switch (guest) {
    case VMGuestOSType::macOS:
        return QStringLiteral("Configure storage, media, networking, and install behavior before macOS is created.");
    case VMGuestOSType::linux:
        return QStringLiteral("Configure storage, networking, and select a Linux distribution to create your VM.");
    case VMGuestOSType::windows:
        break;
    }
    return QStringLiteral("Provide a Windows 11 ARM ISO and configure your VM. Requires QEMU installed on the host.");
}

// Gives the symbol name for the guest's card. Windows falls through to "pc" after the switch, as
// does any value the switch does not name.
QString guestSymbol(VMGuestOSType guest)
{
    switch (guest) {
    case VMGuestOSType::macOS:
        return QStringLiteral("apple.logo");
    case VMGuestOSType::linux:
        return QStringLiteral("terminal");
    case VMGuestOSType::windows:
        break;
    }
    return QStringLiteral("pc");
}

// Uses displayName, the same text the review's "Guest OS" row shows, so the card and the review
// always name the guest alike.
QString guestCardName(VMGuestOSType guest)
{
    return displayName(guest);
}

// Only the Windows description depends on missingPackages; for macOS and Linux the list is
// ignored. With packages missing, the install command that HostInstallAdvice builds from them is
// put in parentheses after the base text.
QString guestCardDescription(VMGuestOSType guest, const QStringList &missingPackages)
{
    switch (guest) {
    case VMGuestOSType::macOS:
        // Offered so that its bundles can be prepared, but this host cannot install it.
        return QStringLiteral("Full macOS guest. QEMU cannot boot macOS, so it cannot be installed on this host.");
    case VMGuestOSType::linux:
        return QStringLiteral("Linux ARM64 guest with Virtio drivers");
    case VMGuestOSType::windows:
        break;
    }
    if (missingPackages.isEmpty())
        return QStringLiteral("Windows 11 ARM via QEMU");
    return QStringLiteral("Windows 11 ARM via QEMU (requires %1)").arg(HostInstallAdvice::installCommand(missingPackages));
}

// Labels a preset by the width and height of its geometry. For example, a geometry with width 1920
// and height 1080 gives "1920 x 1080".
QString displayPresetLabel(VMHardwareProfile::DisplayPreset preset)
{
    const VMHardwareProfile::DisplayGeometry geometry = VMHardwareProfile::geometry(preset);
    return QStringLiteral("%1 x %2").arg(geometry.width).arg(geometry.height);
}

namespace {

    /// The size the new VM's display starts with, as its machine will be given it.
    QString reviewStartDisplaySize(VMGuestOSType guest, VMHardwareProfile::DisplayPreset preset)
    {
        // Builds a temporary profile that carries only the preset's width, height and pixels per
        // inch. VMDetailsTexts::startDisplaySize then formats it the way it formats an existing
        // VM's profile; every other field keeps its default.
        const VMHardwareProfile::DisplayGeometry geometry = VMHardwareProfile::geometry(preset);
        VMHardwareProfile profile;
        profile.displayWidth = geometry.width;
        profile.displayHeight = geometry.height;
        profile.displayPixelsPerInch = geometry.pixelsPerInch;
        return VMDetailsTexts::startDisplaySize(guest, profile);
    }

} // namespace

// Truncates toward zero and saturates instead of casting blindly. NaN gives 0, 3.9 gives 3 and
// -3.9 gives -3. Values at or beyond the int limits, infinities included, give INT_MAX or INT_MIN,
// so the final cast always sees an in-range value.
int wholeNumber(double value)
{
    if (std::isnan(value))
        return 0;
    const double whole = std::trunc(value);
    if (whole >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (whole <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(whole);
}

namespace {

    QString macOSSourceText(const CreateVMWizardViewModel &wizard)
    {
        // In local mode the row shows the display name of the restore image read from the local
        // file, or a generic label while localRestoreImageInfo is empty.
        if (wizard.sourceMode() == CreateVMWizardViewModel::SourceMode::local) {
            if (wizard.localRestoreImageInfo())
                return wizard.localRestoreImageInfo()->displayName;
            return QStringLiteral("Local restore image");
        }
        // The image Create will use: the selected build, else the first offered.
        if (const std::optional<RestoreImageInfo> selected = wizard.selectedAutomaticRestoreImage())
            return selected->displayName;
        return QStringLiteral("Automatic macOS selection");
    }

    // Returns the caller's wording when the feature is on and "Disabled" otherwise, so every audio
    // row reads the same way.
    QString enabledText(bool enabled, const QString &how)
    {
        return enabled ? how : QStringLiteral("Disabled");
    }

} // namespace

// Builds the review page's label/value rows in display order. First come the rows common to all
// guests, then the guest-specific rows, then storage, display, network, audio and sharing. The
// Camera and First Boot rows are added only for macOS.
QList<QPair<QString, QString>> reviewRows(const CreateVMWizardViewModel &wizard)
{
    const VMGuestOSType guest = wizard.guestOSType();
    QList<QPair<QString, QString>> rows;
    rows.append({QStringLiteral("Guest OS"), displayName(guest)});
    rows.append({QStringLiteral("Name"), wizard.name()});
    // The CPU count fills %1. Both sizes go in one two-string arg() call, which fills %2 and %3
    // together, so a "%" inside either size text is not taken as a placeholder.
    rows.append({QStringLiteral("Hardware"),
        QStringLiteral("%1 CPUs • %2 RAM • %3 Disk")
            .arg(wizard.cpuCount())
            .arg(SizeText::wholeGB(wizard.memorySizeGB()), SizeText::wholeGB(wizard.diskSizeGB()))});
    switch (guest) {
    case VMGuestOSType::macOS:
        rows.append({QStringLiteral("Install Source"), macOSSourceText(wizard)});
        break;
    case VMGuestOSType::windows:
        rows.append({QStringLiteral("Windows ISO"),
            wizard.windowsISOURL() ? QFileInfo(*wizard.windowsISOURL()).fileName() : QStringLiteral("Not selected")});
        rows.append({QStringLiteral("Engine"), QStringLiteral("QEMU")});
        rows.append({QStringLiteral("TPM 2.0"), wizard.windowsEnableTPM() ? QStringLiteral("Enabled") : QStringLiteral("Disabled")});
        break;
    case VMGuestOSType::linux:
        rows.append({QStringLiteral("Linux Source"), wizard.reviewSourceSummary()});
        // The Rosetta row exists only when Rosetta is on. Unlike the microphone and speaker rows,
        // it has no "Disabled" form.
        if (wizard.linuxUseRosetta())
            rows.append({QStringLiteral("Rosetta"), QStringLiteral("Enabled")});
        break;
    }
    rows.append({QStringLiteral("Storage Folder"), wizard.destinationDirectoryURL()});
    // QEMU shows a Windows guest through a plain framebuffer whose size Windows picks.
    rows.append({QStringLiteral("Display"),
        guest == VMGuestOSType::windows ? QStringLiteral("Set within Windows")
                                        : reviewStartDisplaySize(guest, wizard.selectedDisplayPreset())
                + QStringLiteral(" start size, then auto-resizes with the VM window")});
    // The network summary comes from a fresh configuration built from the wizard's current
    // choices, so it matches what Create would use.
    rows.append({QStringLiteral("Network"), wizard.makeNetworkConfiguration().summary()});
    rows.append(
        {QStringLiteral("Microphone"), enabledText(wizard.isMicrophoneEnabled(), QStringLiteral("Enabled via host default input"))});
    rows.append({QStringLiteral("Speakers"), enabledText(wizard.isSpeakerEnabled(), QStringLiteral("Enabled via host default output"))});
    if (guest == VMGuestOSType::macOS)
        rows.append({QStringLiteral("Camera"), QStringLiteral("Not available on this host")});
    // Shared folders are shown as a count, for example "2", not as their paths.
    rows.append({QStringLiteral("Shared Folders"), QString::number(wizard.sharedFolders().size())});
    if (guest == VMGuestOSType::macOS)
        rows.append({QStringLiteral("First Boot"), wizard.firstBootEnabled() ? QStringLiteral("Enabled") : QStringLiteral("Disabled")});
    return rows;
}

// Like guestCardDescription, only the Windows note reacts to missingPackages. It appends the
// install command so the user learns what must be installed before the VM can start.
QString reviewNote(VMGuestOSType guest, const QStringList &missingPackages)
{
    switch (guest) {
    case VMGuestOSType::macOS:
        return QStringLiteral(
            "When you click Create, Zovozu VM Lab will build the VM bundle, download or validate the restore image, create the disk "
            "and platform files, and install macOS.");
    case VMGuestOSType::linux:
        return QStringLiteral(
            "When you click Create, Zovozu VM Lab will build the VM bundle and create the disk image. You can then boot the VM "
            "with a Linux kernel or ISO.");
    case VMGuestOSType::windows:
        break;
    }
    const QString note
        = QStringLiteral("When you click Create, Zovozu VM Lab will copy the Windows ISO, create the disk image, and configure UEFI boot "
                         "with TPM.");
    if (missingPackages.isEmpty())
        return note;
    return note
        + QStringLiteral(" You'll need QEMU installed (%1) to start the VM.").arg(HostInstallAdvice::installCommand(missingPackages));
}

} // namespace WizardTexts
