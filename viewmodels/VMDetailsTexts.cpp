// SPDX-License-Identifier: MIT
#include "VMDetailsTexts.h"

#include "FileOperations.h"
#include "GuestMemoryLimits.h"
#include "SizeText.h"
#include "VMGuestOSType.h"
#include "VMInstallState.h"
#include "VMLinuxGuestToolsService.h"
#include "VMLinuxService.h"
#include "VMRuntimeState.h"
#include "VMSharedFolderService.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace VMDetailsTexts {

namespace {

    // Every size in these texts goes through SizeText::bytes, so one amount reads the same on
    // every row of the pane.
    QString formatted(quint64 bytes)
    {
        return SizeText::bytes(bytes);
    }

    // A bundle with no stored guest kind is not Linux here, because an empty optional never equals
    // a value, even though other functions in this file treat it as macOS.
    bool isLinux(const Bundle &bundle)
    {
        return bundle && bundle->metadata.guestOSType == VMGuestOSType::linux;
    }

    /// The guest's operating system as the guards name it; bundles from before the guest kind was stored are macOS bundles.
    QString systemName(const VMMetadata &metadata)
    {
        return displayName(metadata.guestOSType.value_or(VMGuestOSType::macOS));
    }

    /// The first failed check of a change guard, worded for `what` ("VM settings", "disk capacity").
    std::optional<QString> changeBlockReason(const Bundle &bundle, const QString &what)
    {
        // The checks run in a fixed order and only the first failure is reported: a VM that is
        // running and not yet installed gets the install message, not the stop message.
        if (!bundle)
            return QStringLiteral("The selected VM is unavailable.");
        const VMMetadata &metadata = bundle->metadata;
        if (metadata.installState != VMInstallState::installed)
            return QStringLiteral("Finish installing %1 before changing %2.").arg(systemName(metadata), what);
        if (metadata.runtimeState != VMRuntimeState::stopped)
            return QStringLiteral("Stop the VM before changing %1.").arg(what);
        if (metadata.hasSavedState)
            return QStringLiteral("Discard the saved state before changing %1.").arg(what);
        return std::nullopt;
    }

} // namespace

QString displayTitle(const Bundle &bundle)
{
    // With no bundle the pane still needs a heading, so it falls back to a generic title.
    return bundle ? bundle->metadata.name : QStringLiteral("Virtual Machine");
}

QString runtimeStateText(const Bundle &bundle)
{
    // With no bundle the run state reads as stopped.
    return displayName(bundle ? bundle->metadata.runtimeState : VMRuntimeState::stopped);
}

namespace {

    /// A Linux or Windows bundle that boots its installer onto a disk that holds nothing yet.
    bool awaitsGuestInstall(const Bundle &bundle, const DiskUsage &usage)
    {
        // An unknown usage, or an allocation that could not be measured (an empty optional never
        // equals zero), is not taken as an empty disk, so only a measured zero counts.
        if (!bundle || !usage)
            return false;
        const VMMetadata &metadata = bundle->metadata;
        const bool bootsAnInstaller = metadata.guestOSType == VMGuestOSType::linux || metadata.guestOSType == VMGuestOSType::windows;
        // macOS bundles, and bundles with no stored kind, never await a guest install. The disk
        // must also be known to have nothing allocated on the host.
        return metadata.installState == VMInstallState::installed && bootsAnInstaller && usage->allocatedSizeBytes == quint64(0);
    }

} // namespace

QString installStateText(const Bundle &bundle, const DiskUsage &usage, bool startInProgress)
{
    if (!bundle)
        return displayText(VMInstallState::notInstalled);
    if (awaitsGuestInstall(bundle, usage)) {
        VMRuntimeState state = bundle->metadata.runtimeState;
        // Between the first check of a start and the storing of its run state, the stored state
        // still says stopped; treating it as starting lets the pill follow the start at once.
        if (startInProgress && state == VMRuntimeState::stopped)
            state = VMRuntimeState::starting;
        // A failed start or run touched nothing of the install: the runtime's pill tells the failure.
        if (state == VMRuntimeState::stopped || state == VMRuntimeState::error)
            return QStringLiteral("Ready to Install");
        if (state == VMRuntimeState::running)
            return QStringLiteral("Installer Running");
        // Any other state, starting or paused for example, shows that state's own name.
        return displayName(state);
    }
    // Every bundle not waiting for its guest install shows its stored install state.
    return displayText(bundle->metadata.installState);
}

std::optional<QString> guestInstallPendingReason(const Bundle &bundle, const DiskUsage &usage)
{
    if (!awaitsGuestInstall(bundle, usage))
        return std::nullopt;
    // The bundle is non-null here because awaitsGuestInstall returned true.
    return QStringLiteral("Install %1 first: the VM's disk holds no system yet.").arg(systemName(bundle->metadata));
}

QString hardwareSummary(const Bundle &bundle)
{
    if (!bundle)
        return {};
    const VMMetadata &metadata = bundle->metadata;
    // The count picks its noun by value: 1 gives "1 CPU" and 4 gives "4 CPUs". The full line then
    // reads "4 CPUs • <memory> • <disk>".
    const QString cpus = QString::number(metadata.cpuCount) + (metadata.cpuCount == 1 ? QStringLiteral(" CPU") : QStringLiteral(" CPUs"));
    return QStringList {cpus, formatted(metadata.memorySizeBytes), formatted(metadata.diskSizeBytes)}.join(QStringLiteral(" • "));
}

QString displaySummary(const Bundle &bundle)
{
    if (!bundle)
        return QStringLiteral("Unknown");
    // QEMU shows a Windows guest through a plain framebuffer whose size Windows picks.
    if (bundle->metadata.guestOSType == VMGuestOSType::windows)
        return QStringLiteral("Set within Windows");
    // A bundle with no stored kind is sized as a macOS guest.
    return startDisplaySize(bundle->metadata.guestOSType.value_or(VMGuestOSType::macOS), bundle->metadata.hardwareProfile)
        + QStringLiteral(" start size, auto-resizes with console window");
}

QString startDisplaySize(VMGuestOSType guest, const VMHardwareProfile &profile)
{
    // A Linux guest's display is bounded by what the console can show; a Mac's is taken as it stands.
    qint64 width = profile.displayWidth;
    qint64 height = profile.displayHeight;
    // Only a Linux guest is replaced by the scanout that VMLinuxService derives from the profile;
    // other guests use the profile's width and height unchanged.
    if (guest == VMGuestOSType::linux) {
        const GraphicsDisplayConfiguration scanout = VMLinuxService::scanout(profile);
        width = scanout.widthInPixels;
        height = scanout.heightInPixels;
    }
    // A width of 1920 and a height of 1080 give "1920 x 1080".
    return QStringLiteral("%1 x %2").arg(width).arg(height);
}

QString virtualCapacityText(const Bundle &bundle, const DiskUsage &usage)
{
    // The stored capacity wins over the measured logical size. With neither a bundle nor a usage,
    // the text is a formatted zero.
    if (bundle)
        return formatted(bundle->metadata.diskSizeBytes);
    return formatted(usage ? usage->logicalSizeBytes : quint64(0));
}

QString networkSummary(const Bundle &bundle)
{
    if (bundle && bundle->metadata.networkConfiguration)
        return bundle->metadata.networkConfiguration->summary();
    // With no stored configuration, the summary is that of a default-constructed one.
    return VMNetworkConfiguration().summary();
}

QString microphoneSummary(const Bundle &bundle)
{
    // Without a bundle or a media configuration the microphone reads as disabled.
    const bool enabled = bundle && bundle->metadata.mediaConfiguration && bundle->metadata.mediaConfiguration->isMicrophoneEnabled;
    return enabled ? QStringLiteral("Enabled via host default input") : QStringLiteral("Disabled");
}

QString speakerSummary(const Bundle &bundle)
{
    // The speaker defaults the other way from the microphone: without a bundle or a media
    // configuration it reads as enabled, and only a stored configuration that turns it off says
    // Disabled.
    const bool disabled = bundle && bundle->metadata.mediaConfiguration && !bundle->metadata.mediaConfiguration->isSpeakerEnabled;
    return disabled ? QStringLiteral("Disabled") : QStringLiteral("Enabled via host default output");
}

QString linuxInstallMediaSummary(const Bundle &bundle)
{
    // This overload checks the file system on each call; the other overload takes the answer from
    // its caller.
    return linuxInstallMediaSummary(bundle, bundle && hasInstallImage(*bundle));
}

bool hasInstallImage(const VMBundle &bundle)
{
    const VMBundle::Layout layout = bundle.layout();
    const bool windows = bundle.metadata.guestOSType == VMGuestOSType::windows;
    // Only a Windows bundle checks the Windows image path; any other kind checks the Linux one.
    return FileOperations::itemExists(windows ? layout.windowsInstallISOURL() : layout.linuxInstallISOURL());
}

QString linuxInstallMediaSummary(const Bundle &bundle, bool installImagePresent)
{
    if (!bundle)
        return QStringLiteral("Unknown");
    const VMMetadata &metadata = bundle->metadata;
    // A stored, non-empty summary wins over everything derived below, whatever the guest kind.
    if (metadata.installSourceSummary && !metadata.installSourceSummary->isEmpty())
        return *metadata.installSourceSummary;
    if (metadata.guestOSType == VMGuestOSType::windows) {
        // Windows bundles made before the summary was stored keep only their copy of the image.
        const QString iso = bundle->layout().windowsInstallISOURL();
        if (installImagePresent)
            return QStringLiteral("Windows ISO (") + iso.section(QLatin1Char('/'), -1) + QLatin1Char(')');
        return QStringLiteral("Windows ISO");
    }
    // macOS bundles, and those with no stored kind, describe their install source themselves.
    if (!isLinux(bundle))
        return metadata.installSource.summary();
    // A stored system name is preferred to the image file name.
    if (metadata.guestOSDisplayName && !metadata.guestOSDisplayName->isEmpty())
        return QStringLiteral("Linux ISO (") + *metadata.guestOSDisplayName + QLatin1Char(')');
    const QString iso = bundle->layout().linuxInstallISOURL();
    if (installImagePresent)
        return QStringLiteral("Linux ISO (") + iso.section(QLatin1Char('/'), -1) + QLatin1Char(')');
    return QStringLiteral("Linux ISO");
}

QString guestDescription(const Bundle &bundle, QStringView noun)
{
    // Bundles from before the guest kind was stored are macOS bundles.
    const VMGuestOSType guest = bundle ? bundle->metadata.guestOSType.value_or(VMGuestOSType::macOS) : VMGuestOSType::macOS;
    const QString kind = displayName(guest);
    // A VM made from an ISO of no known distribution stores the bare kind ("Linux") as its system's name: that names
    // nothing more than the kind, and it reads as every other VM of its kind does.
    const std::optional<QString> &name = bundle ? bundle->metadata.guestOSDisplayName : std::nullopt;
    // The comparison uses the trimmed name, so a stored name that is only the kind with spaces
    // around it still falls back to the kind. A name that passes is returned untrimmed, and no
    // noun is added to it.
    if (name && !name->trimmed().isEmpty() && name->trimmed() != kind)
        return *name;
    // The noun is added as given, with no separator, so it must carry any leading space it needs.
    return kind + noun.toString();
}

QList<QPair<QString, QString>> bundleLayoutRows(const Bundle &bundle)
{
    using Layout = VMBundle::Layout;
    const QString disk = Layout::diskImageFileName.toString();
    // A missing bundle or a missing kind gets the macOS rows: that case breaks out of the switch
    // and reaches the return below.
    switch (bundle ? bundle->metadata.guestOSType.value_or(VMGuestOSType::macOS) : VMGuestOSType::macOS) {
    case VMGuestOSType::linux:
        return {{QStringLiteral("Disk Image"), disk}, {QStringLiteral("EFI Variable Store"), Layout::efiVariableStoreFileName.toString()},
            {QStringLiteral("Boot Configuration"), Layout::linuxBootFileName.toString()}};
    case VMGuestOSType::windows:
        return {{QStringLiteral("Disk Image"), disk}, {QStringLiteral("Installer Image"), Layout::windowsInstallImageFileName.toString()},
            {QStringLiteral("QEMU Configuration"), Layout::windowsConfigFileName.toString()}};
    case VMGuestOSType::macOS:
        break;
    }
    return {{QStringLiteral("Disk Image"), disk}, {QStringLiteral("Auxiliary Storage"), Layout::auxiliaryStorageFileName.toString()},
        {QStringLiteral("Machine Identifier"), Layout::machineIdentifierFileName.toString()},
        {QStringLiteral("Hardware Model"), Layout::hardwareModelFileName.toString()}};
}

QString hostAllocationText(const std::optional<quint64> &allocatedBytes)
{
    // An allocation that could not be measured is shown as Unavailable, not as zero.
    return allocatedBytes ? formatted(*allocatedBytes) : QStringLiteral("Unavailable");
}

QString diskCapacitySummary(const DiskUsage &usage)
{
    // Three cases: no usage gives a general note, a measured allocation gives both sizes, and an
    // unmeasured allocation gives the capacity alone.
    if (!usage)
        return QStringLiteral("The VM disk stays sparse on the host and grows only as the guest writes data.");
    if (usage->allocatedSizeBytes)
        return QStringLiteral("Virtual capacity is %1; the disk image currently uses %2 of host storage.")
            .arg(formatted(usage->logicalSizeBytes), formatted(*usage->allocatedSizeBytes));
    return QStringLiteral("Virtual capacity is %1. Host allocation is currently unavailable.").arg(formatted(usage->logicalSizeBytes));
}

std::optional<QString> startBlockReason(const Bundle &bundle)
{
    if (!bundle)
        return QStringLiteral("The selected VM is unavailable.");
    const VMMetadata &metadata = bundle->metadata;
    // Failed is checked before the general not-installed case, so a failed install is told to
    // delete and recreate rather than to wait. Unlike the change guards, a start is not refused
    // because of the run state or a saved state.
    if (metadata.installState == VMInstallState::failed)
        return QStringLiteral("This VM cannot start: its %1 installation failed. Delete it and create it again.").arg(systemName(metadata));
    if (metadata.installState != VMInstallState::installed)
        return QStringLiteral("This VM cannot start until its %1 installation is finished.").arg(systemName(metadata));
    return std::nullopt;
}

std::optional<QString> savedStateExportOffReason(const Bundle &bundle)
{
    // A missing bundle gets the same no-saved-state reason as a bundle without one.
    if (bundle && bundle->metadata.hasSavedState)
        return std::nullopt;
    return QStringLiteral("This VM has no saved state to include.");
}

std::optional<QString> settingsChangeBlockReason(const Bundle &bundle)
{
    return changeBlockReason(bundle, QStringLiteral("VM settings"));
}

std::optional<QString> diskCapacityChangeBlockReason(const Bundle &bundle)
{
    return changeBlockReason(bundle, QStringLiteral("disk capacity"));
}

qint64 maximumCPUCount(const Bundle &bundle, const HostCapacity &host)
{
    // The host's processor count is clamped to 2..16, but the bound never drops below the VM's
    // current count, so that count stays selectable. For example, a host with 32 processors gives
    // 16, a bundle with 20 CPUs gives 20, and a 1-processor host with no bundle gives max(2, 4) =
    // 4.
    const qint64 bound = std::clamp<qint64>(host.processorCount, 2, 16);
    return std::max(bound, bundle ? bundle->metadata.cpuCount : qint64(4));
}

double maximumMemorySizeGB(const Bundle &bundle, const HostCapacity &host)
{
    const double bound = GuestMemoryLimits(host).maximumGB();
    const double current = bundle ? SizeText::gigabytes(bundle->metadata.memorySizeBytes) : 0.0;
    // As with CPUs, a VM already set above the host's memory limit raises the maximum to its own
    // size.
    return current <= bound ? bound : current;
}

GuestToolsState guestToolsState(const VMGuestAutomationStatusSnapshot &status)
{
    if (status.availability != VMGuestAutomationAvailability::installed)
        return GuestToolsState::notInstalled;
    // Tools that are installed but report no version, or a version other than the one staged on
    // the host, count as needing an update.
    return status.reportedVersion == hostStagedGuestToolsVersion.toString() ? GuestToolsState::installed : GuestToolsState::updateAvailable;
}

QString guestToolsStatusSummary(const VMGuestAutomationStatusSnapshot &status, const QDateTime &now)
{
    const GuestToolsState state = guestToolsState(status);
    QStringList parts;
    switch (state) {
    case GuestToolsState::notInstalled:
        parts << QStringLiteral("Not installed");
        break;
    case GuestToolsState::updateAvailable:
        parts << QStringLiteral("Update available");
        break;
    case GuestToolsState::installed:
        parts << QStringLiteral("Installed");
        break;
    }
    // The staged version appears only beside an outdated one. Tools that are installed but report
    // no version show neither.
    if (status.reportedVersion) {
        parts << QStringLiteral("v") + *status.reportedVersion;
        if (state == GuestToolsState::updateAvailable)
            parts << QStringLiteral("current v") + hostStagedGuestToolsVersion.toString();
    }
    // A last-seen time is shown only while the tools are installed, even if an older sighting is
    // stored.
    if (status.availability == VMGuestAutomationAvailability::installed && status.lastSeenAt)
        parts << QStringLiteral("last seen ") + relativeTimeText(*status.lastSeenAt, now);
    // No count is shown when nothing is queued. One request reads as "1 queued action" and more
    // use the plural.
    if (status.pendingRequestCount == 1)
        parts << QStringLiteral("1 queued action");
    else if (status.pendingRequestCount > 1)
        parts << QStringLiteral("%1 queued actions").arg(status.pendingRequestCount);
    if (status.latestResponse)
        parts << (status.latestResponse->success ? QStringLiteral("Last action succeeded") : QStringLiteral("Last action failed"));
    return parts.join(QStringLiteral(" • "));
}

QString guestToolsVersionText(const VMGuestAutomationStatusSnapshot &status)
{
    const QString current = QStringLiteral("Current host-staged version: ") + hostStagedGuestToolsVersion.toString();
    if (!status.reportedVersion)
        return current;
    return QStringLiteral("Installed version: ") + *status.reportedVersion + QStringLiteral(" • ") + current;
}

QString guestToolsInstructions(const VMGuestAutomationStatusSnapshot &status, const Bundle &bundle)
{
    const QString tag = VMSharedFolderService::linuxGuestTag.toString();
    const QString folder = linuxMountPoint.toString() + QLatin1Char('/') + VMSharedFolderService::automationShareName.toString();
    switch (guestToolsState(status)) {
    case GuestToolsState::notInstalled:
        // The Linux steps are built from the share's tag, the mount point and the installer's file
        // name, so they follow those names if they change.
        if (isLinux(bundle))
            return QStringLiteral("Mount ") + tag + QStringLiteral(" at ") + linuxMountPoint.toString()
                + QStringLiteral(", then run sudo bash ") + folder + QLatin1Char('/')
                + VMLinuxGuestToolsService::installerFileName.toString();
        return QStringLiteral("Install ") + guestToolsName.toString()
            + QStringLiteral(" inside the guest to enable background disk tasks and clipboard sync.");
    case GuestToolsState::updateAvailable:
        if (isLinux(bundle))
            return QStringLiteral("Re-mount ") + tag + QStringLiteral(" if needed, then re-run the Linux install script from ") + folder
                + QLatin1Char('.');
        return QStringLiteral("Refresh the guest tools so this VM uses the current ") + guestToolsName.toString()
            + QStringLiteral(" version.");
    case GuestToolsState::installed:
        return QStringLiteral("Reinstall the guest tools if clipboard sync or background guest tasks need repair.");
    }
    // Every enum value returns inside the switch, so control never reaches this point.
    Q_UNREACHABLE();
}

QString relativeTimeText(const QDateTime &then, const QDateTime &now)
{
    // A then that is before now gives a positive count, read as "... ago"; a negative count is
    // read as "in ...".
    const qint64 seconds = then.secsTo(now);
    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    struct Unit {
        qint64 seconds;
        const char *name;
    };
    static constexpr Unit units[] = {
        {365 * 86400, "year"}, {30 * 86400, "month"}, {7 * 86400, "week"}, {86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
    for (const Unit &unit : units) {
        // The first unit with a non-zero count wins, and the count is truncated. For example, 90
        // seconds gives "1 minute ago", 400 days gives "1 year ago" and 59 days gives "1 month
        // ago", since a month is counted as 30 days.
        const qint64 count = magnitude / unit.seconds;
        if (count == 0)
            continue;
        const QString amount
            = QStringLiteral("%1 %2%3").arg(count).arg(QString::fromLatin1(unit.name), count == 1 ? QString() : QStringLiteral("s"));
        return seconds < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
    }
    // The seconds unit catches any gap of one second or more, so only a gap of zero seconds reads
    // as now.
    return QStringLiteral("now");
}

QString diskExpansionAutomationMessage(const VMDiskExpansionAutomationOutcome &outcome)
{
    // A warning takes the place of both success messages below.
    if (const std::optional<QString> warning = outcome.warningMessage())
        return *warning;
    // An agent detection that is unknown is treated like none, so the message advises installing
    // the tools.
    if (outcome.agentDetected().value_or(false))
        return QStringLiteral("Automatic filesystem expansion is queued. ") + guestToolsName.toString()
            + QStringLiteral(" will try to claim the new space the next time this VM boots.");
    return QStringLiteral("The VM disk was expanded and an automatic filesystem-expansion request is queued. Install ")
        + guestToolsName.toString() + QStringLiteral(" inside the guest to let future boots claim the new space automatically.");
}

QString restoredPausedNews(const QString &vmName)
{
    // The VM's name is inserted unchanged at the start of the sentence.
    return QStringLiteral("%1 is back from its saved state and paused. Press Resume to go on from where it was saved.").arg(vmName);
}

QString pausedNews(const QString &vmName)
{
    // Unlike restoredPausedNews, this message does not mention a saved state.
    return QStringLiteral("%1 is paused. Press Resume to go on.").arg(vmName);
}

} // namespace VMDetailsTexts
