// SPDX-License-Identifier: MIT
#include "CreateVMWizardViewModel.h"

#include "BackgroundWork.h"
#include "DiskImageService.h"
#include "ErrorText.h"
#include "FileBookmarkService.h"
#include "FileChooser.h"
#include "FileOperations.h"
#include "HostInstallAdvice.h"
#include "HostNetworkService.h"
#include "InstallProgressTexts.h"
#include "JSONCoding.h"
#include "LinuxISOCheck.h"
#include "LinuxVMCreation.h"
#include "LoggingService.h"
#include "MacOSInstaller.h"
#include "PathLookup.h"
#include "RestoreImageCatalogService.h"
#include "SizeText.h"
#include "SparseCopy.h"
#include "VMStore.h"
#include "VMWindowsConfiguration.h"
#include "VirtualMachineError.h"
#include "WindowsImageProvider.h"
#include "WindowsSourceViewModel.h"
#include "WindowsVMCreation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {
using Stage = VMInstallProgress::Stage;
// Bytes in one GB as the wizard counts them, used to turn the GB fields into byte counts and back.
constexpr double gibibyte = double(SizeText::bytesPerGB);
const QString wizardCategory = QStringLiteral("Wizard");

bool isUsableSize(double gb)
{
    // Rejects NaN, infinities and negatives, and caps at the largest disk size;
    // makeHardwareProfile applies the same cap to both memory and disk.
    return std::isfinite(gb) && gb >= 0 && gb <= WizardHardwareLimits::maximumDiskSizeGB;
}
} // namespace

/// A Windows creation that began before the host packages were known: its plan, whole but for them.
struct CreateVMWizardViewModel::PendingWindowsCreation {
    // The value of m_attempt when this creation began; it is resumed only while that attempt is
    // still the current one.
    quint64 attempt = 0;
    WindowsVMCreation::Plan plan;
};

std::shared_ptr<CreateVMWizardViewModel> CreateVMWizardViewModel::create(Services services)
{
    // The model is owned by a shared_ptr from the start because the create methods call
    // shared_from_this to keep it alive through their coroutines.
    return std::shared_ptr<CreateVMWizardViewModel>(new CreateVMWizardViewModel(std::move(services)));
}

// Without a hostCapacity service the limits come from a default-constructed HostCapacity.
CreateVMWizardViewModel::CreateVMWizardViewModel(Services services)
    : m_services(std::move(services))
    , m_limits(m_services.hostCapacity ? m_services.hostCapacity() : HostCapacity {})
    , m_defaultDestinationDirectoryURL(m_services.store.rootURL())
    , m_destinationDirectoryURL(m_defaultDestinationDirectoryURL)
    , m_windowsSource(std::make_unique<WindowsSourceViewModel>(m_services.qemuSetup, m_services.windowsImages, m_services.uupToolFolders))
{
    // Fills CPU, memory, disk and display for the starting guest; nothing has been chosen yet, so
    // every value takes its default.
    applyHardwareDefaults();
    // A guest this host cannot install is not where the user should start.
    if (m_services.macOSInstallRefusal) {
        // When macOS is refused the wizard opens on Linux, and its defaults (name, disk floor) are
        // applied as if the user had picked it.
        m_guestOSType = VMGuestOSType::linux;
        applyGuestOSDefaults();
    }
    connect(&m_storageFolder, &StorageFolderCheck::changed, this, &CreateVMWizardViewModel::changed);
    // The default folder is checked at once, so the general step can refuse Next before the user
    // touches it.
    m_storageFolder.check(m_destinationDirectoryURL);
    // Started without awaiting: it runs until its first suspension and answers later, possibly
    // after a Windows creation is already waiting on it.
    lookForMissingWindowsHostPackages();
}

CreateVMWizardViewModel::~CreateVMWizardViewModel() = default;

QCoro::Task<> CreateVMWizardViewModel::lookForMissingWindowsHostPackages()
{
    // Stays empty when there is no lookup service or the lookup throws; either way the field below
    // becomes a known (empty) list, so the review step stops waiting.
    QStringList missing;
    if (m_services.missingWindowsHostPackages) {
        const QPointer<CreateVMWizardViewModel> self(this);
        try {
            missing = co_await BackgroundWork::run(m_services.missingWindowsHostPackages);
        } catch (...) {
            // Only the install advice at the end of a creation names them: a lookup that failed leaves it out.
            if (self)
                logFailure(QStringLiteral("Could not look for the host packages a Windows VM needs: ")
                    + ErrorText::describe(std::current_exception()));
        }
        // The wizard may have gone while the lookup ran in the background; nothing below may touch
        // it then.
        if (!self)
            co_return;
    }
    m_missingWindowsHostPackages = missing;
    // The pending creation is moved out in every case, so a stale one is dropped. It resumes only
    // if its attempt is still current and the wizard is still creating; a cancel or a newer
    // attempt discards it.
    if (const std::unique_ptr<PendingWindowsCreation> pending = std::move(m_pendingWindowsCreation);
        pending && pending->attempt == m_attempt && m_isCreating) {
        // The plan was built with an empty placeholder for the packages; the answer replaces it
        // before the creation starts.
        pending->plan.missingHostPackages = missing;
        startWindowsCreation(std::move(*pending));
    }
    Q_EMIT changed();
}

QString CreateVMWizardViewModel::macOSUnavailableText()
{
    return ::MacOSInstaller::unavailableDescription();
}

void CreateVMWizardViewModel::reportFailure(const QString &message)
{
    logFailure(message);
    setErrorMessage(message);
}

std::function<void(const QString &)> CreateVMWizardViewModel::failureReport()
{
    // The returned callable holds this wizard's plain pointer, so it must only be called while the
    // wizard exists.
    return [this](const QString &message) { reportFailure(message); };
}

// MARK: - Setters

void CreateVMWizardViewModel::setGuestOSType(VMGuestOSType guest)
{
    const VMGuestOSType old = m_guestOSType;
    m_guestOSType = guest;
    // Picking the guest already chosen keeps the step, name and banner; only a real change resets
    // them. changed() is emitted either way.
    if (old != guest)
        applyGuestOSDefaults();
    Q_EMIT changed();
}

// MARK: - Defaults and steps

void CreateVMWizardViewModel::applyGuestOSDefaults()
{
    // Each guest has its own list of steps, so the wizard goes back to the one step they all
    // share.
    m_currentStep = Step::general;
    // The banner spoke of the guest left behind (its image, its restore images); the new guest's steps say their own.
    m_errorMessage.reset();
    // Replaces the name only when it is empty or still begins with another guest's default, so a
    // name the user typed survives. Switching from Linux to Windows turns "New Linux VM" into "New
    // Windows VM", but "Build box" stays.
    const auto renameFrom = [this](std::initializer_list<QStringView> prefixes, const QString &name) {
        const bool foreign
            = std::any_of(prefixes.begin(), prefixes.end(), [this](QStringView prefix) { return m_name.startsWith(prefix); });
        if (foreign || m_name.isEmpty())
            m_name = name;
    };
    switch (m_guestOSType) {
    case VMGuestOSType::macOS:
        renameFrom({u"New Linux", u"New Windows"}, QStringLiteral("New Virtual Mac"));
        break;
    case VMGuestOSType::linux:
        renameFrom({u"New Virtual Mac", u"New Windows"}, QStringLiteral("New Linux VM"));
        break;
    case VMGuestOSType::windows:
        renameFrom({u"New Virtual Mac", u"New Linux"}, QStringLiteral("New Windows VM"));
        break;
    }
    // Only values not marked as chosen take the new guest's defaults.
    applyHardwareDefaults();
    // The negated test also catches NaN. A disk already marked as chosen but below 8 GB, e.g. 4
    // from a template, is raised to 32 for Linux; an unchosen disk is already 64 here.
    if (m_guestOSType == VMGuestOSType::linux && !(m_diskSizeGB >= 8))
        m_diskSizeGB = 32;
}

void CreateVMWizardViewModel::applyHardwareDefaults()
{
    const bool windows = m_guestOSType == VMGuestOSType::windows;
    // Windows takes the host's Windows counts; other guests ask for 4 CPUs and 8 GB, clamped to
    // what the host allows.
    if (!m_chosen.cpuCount)
        m_cpuCount = windows ? m_limits.windowsCPUCount() : m_limits.clampedCPUCount(4);
    if (!m_chosen.memory)
        m_memorySizeGB = windows ? m_limits.windowsMemoryGB() : m_limits.clampedMemoryGB(8);
    // Windows starts at exactly its minimum disk size; other guests start at 64 GB.
    if (!m_chosen.disk)
        m_diskSizeGB = windows ? WizardHardwareLimits::minimumDiskSizeGB(VMGuestOSType::windows) : 64;
    if (!m_chosen.display)
        m_displayPreset = windows ? VMHardwareProfile::DisplayPreset::wxga1280x800 : VMHardwareProfile::DisplayPreset::wuxga1920x1200;
}

QList<CreateVMWizardViewModel::Step> CreateVMWizardViewModel::visibleSteps() const
{
    switch (m_guestOSType) {
    case VMGuestOSType::macOS:
        // macOS has five steps, Linux four and Windows three; only macOS has a first-boot step,
        // and Windows has no shared-folders step.
        return {Step::general, Step::macOSSource, Step::sharedFolders, Step::firstBoot, Step::review};
    case VMGuestOSType::linux:
        return {Step::general, Step::linuxSource, Step::sharedFolders, Step::review};
    case VMGuestOSType::windows:
        break;
    }
    // The Windows case leaves the switch and lands here, which also answers for a value outside
    // the enum.
    return {Step::general, Step::windowsSource, Step::review};
}

void CreateVMWizardViewModel::goToNextStep()
{
    const QList<Step> steps = visibleSteps();
    const qsizetype index = steps.indexOf(m_currentStep);
    // A current step that is not in this guest's list (index −1), or the last step, leaves the
    // step unchanged and emits nothing.
    if (index < 0 || index + 1 >= steps.size())
        return;
    m_currentStep = steps[index + 1];
    checkStorageFolderOn(m_currentStep);
    Q_EMIT changed();
}

void CreateVMWizardViewModel::goToPreviousStep()
{
    const QList<Step> steps = visibleSteps();
    const qsizetype index = steps.indexOf(m_currentStep);
    // Already on the first step, or on a step this guest lacks: nothing moves.
    if (index <= 0)
        return;
    m_currentStep = steps[index - 1];
    checkStorageFolderOn(m_currentStep);
    Q_EMIT changed();
}

void CreateVMWizardViewModel::checkStorageFolderOn(Step step)
{
    // Both steps hold Next or Create to the folder, which may have gone or changed since it was last looked at.
    if (step == Step::general || step == Step::review)
        m_storageFolder.check(m_destinationDirectoryURL);
}

void CreateVMWizardViewModel::setDestinationDirectoryURL(const QString &url)
{
    m_destinationDirectoryURL = url;
    m_storageFolder.check(url);
    Q_EMIT changed();
}

std::optional<QString> CreateVMWizardViewModel::generalStepBlockReason() const
{
    // Checks run in this order and the first refusal wins, so a refused macOS hides every other
    // complaint.
    if (m_guestOSType == VMGuestOSType::macOS && m_services.macOSInstallRefusal)
        return m_services.macOSInstallRefusal;
    if (m_name.trimmed().isEmpty())
        return QStringLiteral("Enter a name for the VM.");
    // Both %1 take the host's maximum: with 10 CPUs the text reads "Choose from 1 to 10 CPUs: this
    // computer has 10."
    if (m_cpuCount < 1 || m_cpuCount > m_limits.maximumCPUCount())
        return QStringLiteral("Choose from 1 to %1 CPUs: this computer has %1.").arg(m_limits.maximumCPUCount());
    if (const std::optional<QString> memory = m_limits.memory().refusal(m_memorySizeGB, m_guestOSType))
        return memory;
    // NaN and infinities fail here, before the minimum and maximum checks, whose comparisons would
    // not catch NaN.
    if (!std::isfinite(m_diskSizeGB) || m_diskSizeGB < 0)
        return QStringLiteral("Choose the size of the VM's disk.");
    if (m_diskSizeGB < WizardHardwareLimits::minimumDiskSizeGB(m_guestOSType))
        return QStringLiteral("%1 needs a disk of at least %2.")
            .arg(displayName(m_guestOSType), SizeText::wholeGB(WizardHardwareLimits::minimumDiskSizeGB(m_guestOSType)));
    if (m_diskSizeGB > WizardHardwareLimits::maximumDiskSizeGB)
        return QStringLiteral("A disk can have at most %1.").arg(SizeText::wholeGB(WizardHardwareLimits::maximumDiskSizeGB));
    if (const std::optional<QString> refusal = m_storageFolder.refusal())
        return refusal;
    // Bridged mode needs an identifier that matches a currently listed interface; the wording
    // depends on whether the host lists any interface at all.
    if (m_networkMode == VMNetworkConfiguration::Mode::bridged && !selectedBridgedInterface())
        return m_bridgedOptions.isEmpty() ? QStringLiteral("This computer has no network interface to bridge to. Use Shared NAT instead.")
                                          : QStringLiteral("Choose the host interface for bridged networking.");
    return std::nullopt;
}

bool CreateVMWizardViewModel::canAdvance() const
{
    return !advanceBlockReason().has_value();
}

std::optional<QString> CreateVMWizardViewModel::advanceBlockReason() const
{
    switch (m_currentStep) {
    case Step::general:
        return generalStepBlockReason();
    case Step::macOSSource:
        if (m_sourceMode == SourceMode::local) {
            if (!m_localRestoreImageURL)
                return QStringLiteral("Choose a restore image file.");
            if (!m_localRestoreImageInfo)
                return QStringLiteral("The chosen restore image could not be read. Choose another file.");
            return std::nullopt;
        }
        // In automatic mode a build counts as selected whenever any option exists, since the
        // selection falls back to the first.
        if (selectedAutomaticRestoreImage())
            return std::nullopt;
        // An empty list is only final once loading has ended; until then the step says it is
        // loading.
        return m_loadingRestoreImages ? QStringLiteral("Loading the available macOS versions…")
                                      : QStringLiteral("No macOS version is available to download. Choose a local restore image instead.");
    case Step::linuxSource:
        if (m_linuxSourceMode == LinuxSourceMode::localISO) {
            if (!m_localLinuxISOURL)
                return QStringLiteral("Choose an ISO image.");
            if (isCheckingLocalLinuxISO())
                return QStringLiteral("Checking the ISO image…");
            // An accepted image leaves no refusal, so the step advances.
            return m_linuxISORefusal;
        }
        if (!m_selectedDistribution)
            return QStringLiteral("Choose a distribution.");
        return std::nullopt;
    case Step::windowsSource:
        if (!m_windowsISOURL)
            return QStringLiteral("Choose a Windows 11 ARM image.");
        if (isCheckingWindowsImage())
            return QStringLiteral("Checking the Windows image…");
        // An image whose check has not finished is caught above; any finished verdict other than
        // valid blocks with that verdict's message.
        if (m_windowsValidation && m_windowsValidation->status != WindowsISOValidation::Status::valid)
            return m_windowsValidation->message();
        return std::nullopt;
    case Step::sharedFolders:
    case Step::firstBoot:
        return std::nullopt;
    case Step::review:
        // During a creation Create stays blocked whatever else holds.
        if (m_isCreating)
            return QStringLiteral("The VM is being created.");
        // What the general step asks still holds when Create is pressed (a folder may have gone meanwhile).
        if (const std::optional<QString> general = generalStepBlockReason())
            return general;
        // No list yet means the host-package lookup has not answered; once it does, even with an
        // empty list, Windows can be created.
        if (m_guestOSType == VMGuestOSType::windows && !m_missingWindowsHostPackages)
            return QStringLiteral("Looking for QEMU's packages on this computer…");
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> CreateVMWizardViewModel::memoryLimitText() const
{
    const GuestMemoryLimits &limits = m_limits.memory();
    // Rounds before comparing, so 15.6 GB counts as 16; at or above the maximum the limit's text
    // is shown.
    if (std::round(m_memorySizeGB) >= limits.maximumGB())
        return limits.limitText();
    return std::nullopt;
}

// MARK: - Records

std::optional<VMHardwareProfile> CreateVMWizardViewModel::makeHardwareProfile() const
{
    // Memory and disk must be finite, non-negative and within the cap, and at least one CPU is
    // needed; otherwise no profile is made.
    if (!isUsableSize(m_memorySizeGB) || !isUsableSize(m_diskSizeGB) || m_cpuCount < 1)
        return std::nullopt;
    VMHardwareProfile profile;
    profile.cpuCount = m_cpuCount;
    // Sizes are rounded to whole GB before scaling: 7.6 becomes 8 × bytesPerGB bytes.
    profile.memorySizeBytes = quint64(std::round(m_memorySizeGB)) * quint64(gibibyte);
    profile.diskSizeBytes = quint64(std::round(m_diskSizeGB)) * quint64(gibibyte);
    // The display size comes from the preset; the density is the same for every preset.
    const VMHardwareProfile::DisplayGeometry geometry = VMHardwareProfile::geometry(m_displayPreset);
    profile.displayWidth = geometry.width;
    profile.displayHeight = geometry.height;
    profile.displayPixelsPerInch = 80;
    return profile;
}

VMNetworkConfiguration CreateVMWizardViewModel::makeNetworkConfiguration() const
{
    VMNetworkConfiguration configuration;
    configuration.mode = m_networkMode;
    if (m_networkMode == VMNetworkConfiguration::Mode::bridged) {
        // Bridged mode with no matching interface leaves the identifier and name unset.
        if (const std::optional<HostBridgedNetworkInterfaceOption> selected = selectedBridgedInterface()) {
            configuration.bridgedInterfaceIdentifier = selected->identifier;
            configuration.bridgedInterfaceDisplayName = selected->displayName;
        }
    }
    return configuration;
}

std::optional<HostBridgedNetworkInterfaceOption> CreateVMWizardViewModel::selectedBridgedInterface() const
{
    // A stored identifier counts only if it still matches a listed interface; the first match
    // wins.
    if (!m_bridgedIdentifier)
        return std::nullopt;
    for (const HostBridgedNetworkInterfaceOption &option : m_bridgedOptions)
        if (option.identifier == *m_bridgedIdentifier)
            return option;
    return std::nullopt;
}

void CreateVMWizardViewModel::refreshBridgedInterfaces()
{
    m_bridgedOptions = m_services.hostNetwork.availableInterfaces();
    // A selection still listed is kept; otherwise the first interface is taken, or none when the
    // host lists no interface.
    if (!selectedBridgedInterface())
        m_bridgedIdentifier = m_bridgedOptions.isEmpty() ? std::nullopt : std::optional<QString>(m_bridgedOptions.first().identifier);
    Q_EMIT changed();
}

void CreateVMWizardViewModel::applyTemplate(const VMTemplate &vmTemplate)
{
    // The template's guest first: its defaults then give way to everything the template holds.
    if (vmTemplate.guestOSType && *vmTemplate.guestOSType != m_guestOSType) {
        m_guestOSType = *vmTemplate.guestOSType;
        applyGuestOSDefaults();
    }
    // A template's hardware counts as chosen: a later change of guest keeps it.
    m_chosen = {true, true, true, true};
    m_name = QStringLiteral("New ") + vmTemplate.name;
    m_cpuCount = vmTemplate.hardwareProfile.cpuCount;
    // Integer division truncates: a template holding 8.5 GB in bytes yields 8.
    m_memorySizeGB = double(vmTemplate.hardwareProfile.memorySizeBytes / quint64(gibibyte));
    m_diskSizeGB = double(vmTemplate.hardwareProfile.diskSizeBytes / quint64(gibibyte));
    VMHardwareProfile size;
    size.displayWidth = vmTemplate.hardwareProfile.displayWidth;
    size.displayHeight = vmTemplate.hardwareProfile.displayHeight;
    // The first preset with exactly this width and height is taken; with no match the current
    // preset stays.
    for (const VMHardwareProfile::DisplayPreset preset : allCases<VMHardwareProfile::DisplayPreset>()) {
        const VMHardwareProfile::DisplayGeometry geometry = VMHardwareProfile::geometry(preset);
        if (geometry.width == size.displayWidth && geometry.height == size.displayHeight) {
            m_displayPreset = preset;
            break;
        }
    }
    m_networkMode = vmTemplate.networkConfiguration.mode;
    // The identifier is copied as is; selectedBridgedInterface later decides whether it names a
    // current interface.
    m_bridgedIdentifier = vmTemplate.networkConfiguration.bridgedInterfaceIdentifier;
    m_microphone = vmTemplate.mediaConfiguration.isMicrophoneEnabled;
    m_speaker = vmTemplate.mediaConfiguration.isSpeakerEnabled;
    applyTemplateLinuxSource(vmTemplate);
    Q_EMIT changed();
}

void CreateVMWizardViewModel::applyTemplateLinuxSource(const VMTemplate &vmTemplate)
{
    m_templateSourceNote.reset();
    // A template without a guest compares unequal to linux, so only Linux templates that record a
    // summary go on.
    if (vmTemplate.guestOSType != VMGuestOSType::linux || !vmTemplate.installSourceSummary)
        return;
    // A distribution of the catalog is chosen again; its summary is the one its VM recorded.
    for (const LinuxDistribution &distribution : LinuxDistribution::catalog()) {
        // A catalog entry is recognised by its summary text matching the one the template
        // recorded.
        if (LinuxInstallSource::catalogDistribution(distribution).summary() == *vmTemplate.installSourceSummary) {
            m_linuxSourceMode = LinuxSourceMode::catalog;
            m_selectedDistribution = distribution;
            return;
        }
    }
    // A file of the user's (an ISO, a kernel) is not kept with the template: the step asks for an image and says which one served.
    m_linuxSourceMode = LinuxSourceMode::localISO;
    m_templateSourceNote
        = QStringLiteral("This template's VM was installed from %1. A template keeps no image: choose that one again, or another.")
              .arg(*vmTemplate.installSourceSummary);
}

QList<LinuxDistribution> CreateVMWizardViewModel::filteredLinuxDistributions() const
{
    QList<LinuxDistribution> rows;
    for (const LinuxDistribution &row : LinuxDistribution::catalog())
        if (!m_variantFilter || row.variant == *m_variantFilter)
            rows << row;
    return rows;
}

QString CreateVMWizardViewModel::reviewSourceSummary() const
{
    if (m_linuxSourceMode == LinuxSourceMode::catalog) {
        if (!m_selectedDistribution)
            return QStringLiteral("No distribution selected");
        return LinuxVMCreation::distributionLabel(LinuxInstallSource::catalogDistribution(*m_selectedDistribution));
    }
    if (!m_localLinuxISOURL)
        return QStringLiteral("No ISO selected");
    // Only the file's name is shown, not its folder.
    return QFileInfo(*m_localLinuxISOURL).fileName();
}

// MARK: - Sources

std::optional<RestoreImageInfo> CreateVMWizardViewModel::selectedAutomaticRestoreImage() const
{
    if (m_restoreImageOptions.isEmpty())
        return std::nullopt;
    // A build no longer offered falls back to the first option, so the selection is empty only
    // when there are no options.
    if (m_selectedBuild)
        for (const RestoreImageInfo &option : m_restoreImageOptions)
            if (option.build == *m_selectedBuild)
                return option;
    return m_restoreImageOptions.first();
}

bool CreateVMWizardViewModel::isSelectedAutomaticRestoreImage(const RestoreImageInfo &option) const
{
    const std::optional<RestoreImageInfo> selected = selectedAutomaticRestoreImage();
    // Options are matched by build alone.
    return selected && selected->build == option.build;
}

QCoro::Task<> CreateVMWizardViewModel::loadAutomaticRestoreImagesIfNeeded()
{
    // Loads only while nothing is listed, so a catalog that answered empty is asked again on the
    // next call.
    if (m_restoreImageOptions.isEmpty())
        co_await loadAutomaticRestoreImages();
}

QCoro::Task<> CreateVMWizardViewModel::loadAutomaticRestoreImages()
{
    QPointer<CreateVMWizardViewModel> self(this);
    m_loadingRestoreImages = true;
    Q_EMIT changed();
    try {
        const QList<RestoreImageInfo> options = co_await m_services.catalog.loadAutomaticInstallCatalog(3);
        // The wizard may have gone during the download of the catalog; nothing is touched then.
        if (!self)
            co_return;
        m_restoreImageOptions = options;
        // The chosen build survives a reload if it is still offered; otherwise the first option is
        // selected, or none.
        const bool kept = m_selectedBuild && std::any_of(options.begin(), options.end(), [this](const RestoreImageInfo &option) {
            return option.build == *m_selectedBuild;
        });
        if (!kept)
            m_selectedBuild = options.isEmpty() ? std::nullopt : std::optional<QString>(options.first().build);
        // The banner is cleared only in automatic mode, so an error about a local image stays
        // while that mode is shown.
        if (m_sourceMode == SourceMode::automatic)
            m_errorMessage.reset();
    } catch (...) {
        const QString message = ErrorText::describe(std::current_exception());
        if (!self)
            co_return;
        m_errorMessage = message;
        logFailure(message);
    }
    // After a failure the earlier options stay as they were; only the loading flag and the banner
    // change.
    m_loadingRestoreImages = false;
    Q_EMIT changed();
}

QCoro::Task<> CreateVMWizardViewModel::chooseDestinationDirectory()
{
    QPointer<CreateVMWizardViewModel> self(this);
    FileChoiceRequest request {QStringLiteral("Choose VM Storage Folder"),
        QStringLiteral("Zovozu VM Lab will create the VM bundle inside this folder. External SSDs work well here."), true, false,
        m_destinationDirectoryURL, {}};
    const std::optional<QString> chosen = co_await m_services.chooser.choose(std::move(request));
    // A cancelled chooser answers no path and leaves the folder unchanged.
    if (self && chosen)
        setDestinationDirectoryURL(*chosen);
}

QCoro::Task<> CreateVMWizardViewModel::chooseLocalRestoreImage()
{
    QPointer<CreateVMWizardViewModel> self(this);
    FileChoiceRequest request {QStringLiteral("Choose a macOS Restore Image"), {}, false, true, {}, {QStringLiteral("ipsw")}};
    const std::optional<QString> chosen = co_await m_services.chooser.choose(std::move(request));
    if (!self || !chosen)
        co_return;
    // The path shows and changed() is emitted before the image is read, so the step reflects the
    // new choice at once.
    m_localRestoreImageURL = *chosen;
    Q_EMIT changed();
    try {
        const RestoreImageInfo info = co_await m_services.catalog.loadRestoreImage(QUrl::fromLocalFile(*chosen));
        if (!self)
            co_return;
        m_localRestoreImageInfo = info;
        m_errorMessage.reset();
    } catch (...) {
        const QString message = ErrorText::describe(std::current_exception());
        if (!self)
            co_return;
        // A file that cannot be read leaves a path but no info, which the macOS step reports as
        // unreadable.
        m_localRestoreImageInfo.reset();
        m_errorMessage = message;
        logFailure(message);
    }
    Q_EMIT changed();
}

QCoro::Task<> CreateVMWizardViewModel::addSharedFolders()
{
    QPointer<CreateVMWizardViewModel> self(this);
    FileChoiceRequest request {QStringLiteral("Choose Shared Folder"), {}, true, false, {}, {}};
    const QStringList chosen = co_await m_services.chooser.chooseSeveral(std::move(request));
    if (!self)
        co_return;
    bool added = false;
    for (const QString &path : chosen) {
        const QUrl url = QUrl::fromLocalFile(path);
        // Folders already shared under the same URL are skipped, so choosing one twice adds it
        // once.
        const bool present = std::any_of(
            m_sharedFolders.begin(), m_sharedFolders.end(), [&](const VMSharedFolder &folder) { return folder.localURL == url; });
        if (present)
            continue;
        VMSharedFolder folder;
        folder.id = QUuid::createUuid();
        folder.displayName = QFileInfo(path).fileName();
        folder.localURL = url;
        // A bookmark that throws a std::exception leaves the folder without bookmark data; it is
        // added all the same.
        try {
            folder.bookmarkData = m_services.bookmarks.makeBookmark(path);
        } catch (const std::exception &) {
            // The folder is still shared; it only cannot be found again after a move.
        }
        m_sharedFolders << folder;
        added = true;
    }
    // Nothing is emitted when every chosen folder was already present or nothing was chosen.
    if (added)
        Q_EMIT changed();
}

void CreateVMWizardViewModel::setSharedFolderReadOnly(const QUuid &folderID, bool readOnly)
{
    for (VMSharedFolder &folder : m_sharedFolders) {
        // Emits only for a folder whose flag really changes.
        if (folder.id == folderID && folder.isReadOnly != readOnly) {
            folder.isReadOnly = readOnly;
            Q_EMIT changed();
        }
    }
}

void CreateVMWizardViewModel::removeSharedFolders(const QList<QUuid> &folderIDs)
{
    // Emits changed() even when no listed ID was present.
    m_sharedFolders.removeIf([&](const VMSharedFolder &folder) { return folderIDs.contains(folder.id); });
    Q_EMIT changed();
}

QCoro::Task<> CreateVMWizardViewModel::chooseFirstBootScript()
{
    QPointer<CreateVMWizardViewModel> self(this);
    FileChoiceRequest request {QStringLiteral("Choose First-Boot Script"), {}, false, true, {},
        {QStringLiteral("sh"), QStringLiteral("command"), QStringLiteral("zsh"), QStringLiteral("bash")}};
    const std::optional<QString> chosen = co_await m_services.chooser.choose(std::move(request));
    if (!self || !chosen)
        co_return;
    m_firstBootScriptURL = *chosen;
    Q_EMIT changed();
}

QCoro::Task<> CreateVMWizardViewModel::addFirstBootAdditionalFiles()
{
    QPointer<CreateVMWizardViewModel> self(this);
    FileChoiceRequest request {QStringLiteral("Choose Additional Bootstrap Files"), {}, true, true, {}, {}};
    const QStringList chosen = co_await m_services.chooser.chooseSeveral(std::move(request));
    if (!self)
        co_return;
    const qsizetype before = m_firstBootFiles.size();
    for (const QString &path : chosen) {
        // Paths already listed are skipped; new ones keep the order they were chosen in, and
        // changed() is emitted only if the count grew.
        if (!m_firstBootFiles.contains(path))
            m_firstBootFiles << path;
    }
    if (m_firstBootFiles.size() != before)
        Q_EMIT changed();
}

void CreateVMWizardViewModel::removeFirstBootAdditionalFiles(const QStringList &paths)
{
    m_firstBootFiles.removeIf([&](const QString &path) { return paths.contains(path); });
    Q_EMIT changed();
}

QCoro::Task<> CreateVMWizardViewModel::chooseLocalLinuxISO()
{
    QPointer<CreateVMWizardViewModel> self(this);
    FileChoiceRequest request {
        QStringLiteral("Choose a Linux ISO Image"), {}, false, true, {}, {QStringLiteral("iso"), QStringLiteral("img")}};
    const std::optional<QString> chosen = co_await m_services.chooser.choose(std::move(request));
    // The check is awaited so this task ends only when the image's verdict is in.
    if (self && chosen)
        co_await checkLocalLinuxISO(*chosen);
}

void CreateVMWizardViewModel::setLocalLinuxISOURL(const std::optional<QString> &url)
{
    // The verdict belongs to one file: the last file's, and the banner it raised, go as another is taken.
    if (m_linuxISORefusal && m_errorMessage == m_linuxISORefusal)
        m_errorMessage.reset();
    m_linuxISORefusal.reset();
    // Clearing the running check's number makes a check still in flight for the old file discard
    // its result.
    m_linuxISOCheck.reset();
    assign(m_localLinuxISOURL, url);
}

QCoro::Task<> CreateVMWizardViewModel::checkLocalLinuxISO(QString path)
{
    QPointer<CreateVMWizardViewModel> self(this);
    setLocalLinuxISOURL(path);
    // Each check gets a new number. If the user picks file B while A's check runs, the number
    // becomes 2; A's result then arrives with 1 and is dropped.
    const quint64 check = ++m_linuxISOChecksStarted;
    m_linuxISOCheck = check;
    Q_EMIT changed();
    // The file is inspected in the background so the wizard stays responsive during the check.
    const std::optional<QString> refusal = co_await BackgroundWork::run(&LinuxISOCheck::refusal, path);
    if (!self || m_linuxISOCheck != check)
        co_return;
    m_linuxISOCheck.reset();
    m_linuxISORefusal = refusal;
    // A refusal both blocks Next and raises the banner.
    if (refusal) {
        m_errorMessage = refusal;
        logFailure(*refusal);
    }
    Q_EMIT changed();
}

namespace {
// The chooser and a drop accept the same extensions.
const QStringList windowsImageExtensions {QStringLiteral("iso"), QStringLiteral("vhdx"), QStringLiteral("img")};
}

QCoro::Task<> CreateVMWizardViewModel::chooseWindowsImage()
{
    QPointer<CreateVMWizardViewModel> self(this);
    FileChoiceRequest request {QStringLiteral("Choose Windows 11 ARM ISO or VHDX"), {}, false, true, {}, windowsImageExtensions};
    const std::optional<QString> chosen = co_await m_services.chooser.choose(std::move(request));
    if (!self || !chosen)
        co_return;
    // A file picked by hand is an existing image: its mode shows the file's name and folder and offers another choice.
    if (m_windowsSourceMode != WindowsSourceMode::local)
        setWindowsSourceMode(WindowsSourceMode::local);
    co_await validateWindowsImage(*chosen);
}

QCoro::Task<> CreateVMWizardViewModel::dropWindowsImage(QString path)
{
    // The chooser offers only regular files with these extensions; a drop is held to the same.
    const QPointer<CreateVMWizardViewModel> self(this);
    // The extension test is case-insensitive and comes first; only a matching name is looked up on
    // disk, e.g. "WIN.ISO" passes to the lookup, "win.zip" does not.
    const bool isImage = windowsImageExtensions.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive)
        && co_await BackgroundWork::run(&PathLookup::leadsToFile, path);
    if (!self)
        co_return;
    if (!isImage) {
        setErrorMessage(QStringLiteral("Drop a Windows 11 ARM ISO or VHDX file."));
        co_return;
    }
    if (m_windowsSourceMode != WindowsSourceMode::local)
        setWindowsSourceMode(WindowsSourceMode::local);
    // The dropped path is made absolute before validating, so the stored URL does not depend on
    // the working folder.
    co_await validateWindowsImage(QFileInfo(path).absoluteFilePath());
}

QCoro::Task<> CreateVMWizardViewModel::validateWindowsImage(QString url)
{
    QPointer<CreateVMWizardViewModel> self(this);
    // The verdict belongs to one file: the last file's, and the banner it raised, go as another is chosen.
    if (m_windowsValidation && m_errorMessage == m_windowsValidation->message())
        m_errorMessage.reset();
    m_windowsValidation.reset();
    // As for Linux ISOs: a newer image changes the number, so a slower, older validation's verdict
    // is ignored.
    const quint64 check = ++m_windowsChecksStarted;
    m_windowsCheck = check;
    m_windowsISOURL = url;
    Q_EMIT changed();
    // The provider lives in the coroutine's frame and so lasts until validate answers.
    WindowsImageProvider provider(m_services.logging);
    const WindowsISOValidation validation = co_await provider.validate(url);
    if (!self || m_windowsCheck != check)
        co_return;
    m_windowsCheck.reset();
    m_windowsValidation = validation;
    // A valid image clears the banner; any other verdict puts its message up.
    if (validation.status == WindowsISOValidation::Status::valid)
        m_errorMessage.reset();
    else
        m_errorMessage = validation.message();
    Q_EMIT changed();
}

std::optional<VMInstallSource> CreateVMWizardViewModel::makeInstallSource() const
{
    // The mode decides the source; a mode with nothing chosen yields none, even if the other mode
    // has something.
    if (m_sourceMode == SourceMode::automatic) {
        if (const std::optional<RestoreImageInfo> selected = selectedAutomaticRestoreImage())
            return VMInstallSource::catalogRestoreImage(*selected);
        return std::nullopt;
    }
    if (m_localRestoreImageURL)
        return VMInstallSource::localRestoreImage(QUrl::fromLocalFile(*m_localRestoreImageURL));
    return std::nullopt;
}

std::optional<LinuxInstallSource> CreateVMWizardViewModel::makeLinuxInstallSource() const
{
    if (m_linuxSourceMode == LinuxSourceMode::catalog) {
        if (m_selectedDistribution)
            return LinuxInstallSource::catalogDistribution(*m_selectedDistribution);
        return std::nullopt;
    }
    if (m_localLinuxISOURL)
        return LinuxInstallSource::localISO(QUrl::fromLocalFile(*m_localLinuxISOURL));
    return std::nullopt;
}

// MARK: - Creation

void CreateVMWizardViewModel::logFailure(const QString &message) const
{
    m_services.logging.log(message, wizardCategory);
}

bool CreateVMWizardViewModel::beginCreation(const VMInstallProgress &first)
{
    // A second creation is refused while one runs; the caller then does nothing.
    if (m_isCreating)
        return false;
    // A new attempt number makes reports, successes and failures of any earlier attempt be
    // ignored.
    ++m_attempt;
    m_errorMessage.reset();
    m_didFinishSuccessfully = false;
    m_isCreating = true;
    m_createdBundleID.reset();
    // Each attempt starts from its own first step, so an earlier attempt's download stage cannot
    // leave Cancel offered.
    m_installProgress = first;
    Q_EMIT changed();
    return true;
}

void CreateVMWizardViewModel::report(quint64 attempt, const VMInstallProgress &progress)
{
    // Late reports from an ended or replaced attempt are dropped.
    if (attempt != m_attempt || !m_isCreating)
        return;
    m_installProgress = progress;
    Q_EMIT changed();
}

void CreateVMWizardViewModel::succeed(quint64 attempt, const QUuid &bundleID)
{
    if (attempt != m_attempt || !m_isCreating)
        return;
    m_createdBundleID = bundleID;
    m_didFinishSuccessfully = true;
    m_isCreating = false;
    Q_EMIT changed();
}

void CreateVMWizardViewModel::fail(quint64 attempt, const QString &message, MessageKind kind)
{
    // An attempt the user cancelled has ended already; its cancel message stays.
    if (attempt != m_attempt || !m_isCreating)
        return;
    m_isCreating = false;
    m_errorMessage = message;
    // Only informational messages, such as a cancel, become the cancel notice; a real failure
    // clears it.
    m_cancelNotice = kind == MessageKind::information ? std::optional(message) : std::nullopt;
    logFailure(message);
    Q_EMIT changed();
}

bool CreateVMWizardViewModel::canCancelCreation() const
{
    // Cancel is offered only while creating and either in a download stage or while a Linux or
    // Windows image is being copied.
    return m_isCreating
        && (InstallProgressTexts::isDownloadStage(m_installProgress.stage) || (m_linuxCreation && m_linuxCreation->isCopyingISO())
            || (m_windowsCreation && m_windowsCreation->isCopyingImage()));
}

void CreateVMWizardViewModel::cancelCreation()
{
    if (!canCancelCreation())
        return;
    if (m_windowsCreation && m_windowsCreation->isCopyingImage()) {
        // As for a Linux ISO: the copy stops at its next chunk, and the creation then takes away what it made.
        m_windowsCreation->cancel();
        // Creation ends at once; the run's later failure for this attempt is then ignored by
        // fail(), so this message stays.
        m_isCreating = false;
        m_errorMessage = m_cancelNotice = QStringLiteral("Windows ISO copy cancelled.");
        Q_EMIT changed();
        return;
    }
    // During a Linux download the download message below is used instead of the copy message.
    if (m_installProgress.stage != Stage::downloadingLinuxISO && m_linuxCreation && m_linuxCreation->isCopyingISO()) {
        // The copy stops at its next chunk, and the creation then takes away what it made.
        m_linuxCreation->cancel();
        m_isCreating = false;
        m_errorMessage = m_cancelNotice = QStringLiteral("Linux ISO copy cancelled.");
        Q_EMIT changed();
        return;
    }
    switch (m_installProgress.stage) {
    case Stage::downloadingLinuxISO:
        // The Linux creation is cancelled only if one exists; the wizard ends the attempt either
        // way.
        if (m_linuxCreation)
            m_linuxCreation->cancel();
        m_isCreating = false;
        m_errorMessage = m_cancelNotice = QStringLiteral("Linux ISO download cancelled.");
        break;
    case Stage::downloadingRestoreImage:
        // The restore image download is cancelled only if the service provides a way to.
        if (m_services.cancelRestoreImageDownload)
            m_services.cancelRestoreImageDownload();
        m_isCreating = false;
        m_errorMessage = m_cancelNotice = QStringLiteral("Restore image download cancelled.");
        break;
    // Other download stages leave creation running and emit nothing.
    default:
        return;
    }
    Q_EMIT changed();
}

void CreateVMWizardViewModel::createMacOSVM()
{
    const std::optional<VMInstallSource> source = makeInstallSource();
    if (!source) {
        setErrorMessage(QStringLiteral("Choose a restore image source before creating the VM."));
        return;
    }
    const std::optional<VMHardwareProfile> profile = makeHardwareProfile();
    if (!profile) {
        setErrorMessage(QStringLiteral("Choose a memory and disk size before creating the VM."));
        return;
    }
    // Each attempt starts from its own progress: a report of an earlier, failed download must not offer its cancel again.
    if (!beginCreation(VMInstallProgress::step(Stage::preparingBundle, 0, QStringLiteral("Preparing Virtual Mac bundle..."))))
        return;
    VMInstallRequest request {m_name.trimmed(), *profile, *source, makeNetworkConfiguration(),
        VMMediaConfiguration {m_microphone, m_speaker}, m_destinationDirectoryURL, m_sharedFolders, std::nullopt};
    // The first-boot request is attached only when enabled; a missing script leaves its URL unset.
    if (m_firstBootEnabled) {
        FirstBootBootstrapRequest bootstrap;
        bootstrap.isEnabled = true;
        if (m_firstBootScriptURL)
            bootstrap.scriptURL = QUrl::fromLocalFile(*m_firstBootScriptURL);
        for (const QString &file : m_firstBootFiles)
            bootstrap.additionalFileURLs << QUrl::fromLocalFile(file);
        bootstrap.notes = m_firstBootNotes;
        request.bootstrapRequest = bootstrap;
    }
    // shared_from_this keeps the wizard alive for the whole run even if the view drops it; the
    // task is started, not awaited.
    runMacOSCreation(shared_from_this(), m_attempt, std::move(request));
}

QCoro::Task<bool> CreateVMWizardViewModel::storageFolderTakesTheVM(quint64 attempt)
{
    const QString destination = m_destinationDirectoryURL;
    // An empty destination or the library's own folder needs no check; cleanPath makes "/vms/" and
    // "/vms" compare equal.
    if (destination.isEmpty() || QDir::cleanPath(destination) == QDir::cleanPath(m_services.store.rootURL()))
        co_return true;
    // The answer taken when the folder was chosen may be old: a disk may have been unplugged while the wizard was open.
    co_await m_storageFolder.settle(destination);
    if (const std::optional<QString> refusal = m_storageFolder.refusal()) {
        // The refusal ends this attempt through fail(), which also logs it and puts it in the
        // banner.
        fail(attempt, *refusal);
        co_return false;
    }
    co_return true;
}

QCoro::Task<> CreateVMWizardViewModel::runMacOSCreation(
    std::shared_ptr<CreateVMWizardViewModel> self, quint64 attempt, VMInstallRequest request)
{
    // The shared_ptr parameter is copied into the coroutine's frame, so the wizard outlives every
    // suspension here.
    if (!co_await self->storageFolderTakesTheVM(attempt))
        co_return;
    // The handler holds only a weak pointer, so a report arriving after the wizard is gone is
    // dropped.
    const std::weak_ptr<CreateVMWizardViewModel> weak = self;
    // Reports may come from any thread; each reaches the wizard on the GUI thread.
    const auto handler = [weak, attempt](const VMInstallProgress &progress) {
        // The queued call runs on the application object's thread, so report() always runs on the
        // GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, attempt, progress] {
                if (const std::shared_ptr<CreateVMWizardViewModel> wizard = weak.lock())
                    wizard->report(attempt, progress);
            },
            Qt::QueuedConnection);
    };
    try {
        const VMBundle bundle = co_await self->m_services.installMacOS(std::move(request), handler);
        // The final step is set only if this attempt is still current; succeed() checks the same
        // and otherwise does nothing.
        if (attempt == self->m_attempt && self->m_isCreating)
            self->m_installProgress = VMInstallProgress::step(Stage::finalizing, 1.0, QStringLiteral("Virtual Mac is ready"));
        self->succeed(attempt, bundle.id());
    } catch (...) {
        self->fail(attempt, ErrorText::describe(std::current_exception()));
    }
}

void CreateVMWizardViewModel::createLinuxVM()
{
    const std::optional<LinuxInstallSource> source = makeLinuxInstallSource();
    if (!source) {
        setErrorMessage(QStringLiteral("Choose a Linux distribution or ISO before creating the VM."));
        return;
    }
    const std::optional<VMHardwareProfile> profile = makeHardwareProfile();
    if (!profile) {
        setErrorMessage(QStringLiteral("Choose a memory and disk size before creating the VM."));
        return;
    }
    if (!beginCreation(VMInstallProgress::step(Stage::preparingBundle, 0.02, QStringLiteral("Preparing Linux VM bundle..."))))
        return;
    // An empty destination means the library's folder; any other path is cleaned first.
    LinuxVMCreation::Plan plan {m_name.trimmed(), *profile, makeNetworkConfiguration(), VMMediaConfiguration {m_microphone, m_speaker},
        m_sharedFolders, m_destinationDirectoryURL.isEmpty() ? m_services.store.rootURL() : QDir::cleanPath(m_destinationDirectoryURL),
        *source, m_linuxBootConfig.commandLine, m_linuxUseRosetta};
    // Kept in a member so cancelCreation can reach the running creation.
    m_linuxCreation = std::make_shared<LinuxVMCreation>(
        LinuxVMCreation::Collaborators {m_services.store, m_services.logging, m_services.linux, m_services.linuxGuestTools},
        std::move(plan));
    runLinuxCreation(shared_from_this(), m_attempt, m_linuxCreation);
}

QCoro::Task<> CreateVMWizardViewModel::runLinuxCreation(
    std::shared_ptr<CreateVMWizardViewModel> self, quint64 attempt, std::shared_ptr<LinuxVMCreation> creation)
{
    if (!co_await self->storageFolderTakesTheVM(attempt)) {
        // The member is cleared only if it still holds this creation; a newer attempt may have
        // replaced it.
        if (self->m_linuxCreation == creation)
            self->m_linuxCreation.reset();
        co_return;
    }
    const std::weak_ptr<CreateVMWizardViewModel> weak = self;
    // Unlike the macOS handler, reports are passed straight to report(), without a queued hop.
    const auto handler = [weak, attempt](const VMInstallProgress &progress) {
        if (const std::shared_ptr<CreateVMWizardViewModel> wizard = weak.lock())
            wizard->report(attempt, progress);
    };
    try {
        const QUuid id = co_await creation->run(handler);
        self->succeed(attempt, id);
    } catch (const VirtualMachineError &error) {
        // A cancelled run is told as information; if cancelCreation already ended the attempt,
        // fail() ignores it and the cancel message stays.
        if (error.errorCase() == VirtualMachineError::Case::userCancelled) {
            self->fail(attempt, QStringLiteral("Linux ISO download cancelled."), MessageKind::information);
        } else {
            self->fail(attempt, error.errorDescription());
        }
    } catch (...) {
        self->fail(attempt, ErrorText::describe(std::current_exception()));
    }
    if (self->m_linuxCreation == creation)
        self->m_linuxCreation.reset();
}

void CreateVMWizardViewModel::createWindowsVM()
{
    if (!m_windowsISOURL) {
        setErrorMessage(QStringLiteral("Select a Windows 11 ARM ISO file."));
        return;
    }
    const std::optional<VMHardwareProfile> profile = makeHardwareProfile();
    if (!profile) {
        setErrorMessage(QStringLiteral("Choose a memory and disk size before creating the VM."));
        return;
    }
    if (!beginCreation(VMInstallProgress::step(Stage::preparingBundle, 0.05, QStringLiteral("Preparing Windows VM bundle..."))))
        return;
    WindowsVMCreation::Plan plan {m_name.trimmed(), *profile, makeNetworkConfiguration(), VMMediaConfiguration {m_microphone, m_speaker},
        m_destinationDirectoryURL.isEmpty() ? m_services.store.rootURL() : QDir::cleanPath(m_destinationDirectoryURL), *m_windowsISOURL,
        m_windowsEnableTPM, m_services.windowsFirmwarePlaces, m_missingWindowsHostPackages.value_or(QStringList())};
    PendingWindowsCreation creation {m_attempt, std::move(plan)};
    // Creation waits with m_isCreating set; the lookup's answer resumes it, and a cancel or newer
    // attempt makes the lookup drop it.
    if (!m_missingWindowsHostPackages) {
        // The plan names what this host lacks: it goes on once the lookup begun as the wizard opened has answered.
        m_pendingWindowsCreation = std::make_unique<PendingWindowsCreation>(std::move(creation));
        return;
    }
    startWindowsCreation(std::move(creation));
}

void CreateVMWizardViewModel::startWindowsCreation(PendingWindowsCreation pending)
{
    m_windowsCreation = std::make_shared<WindowsVMCreation>(
        WindowsVMCreation::Collaborators {m_services.store, m_services.logging}, std::move(pending.plan));
    // The attempt stored with the plan is passed on, so a resumed creation reports under the
    // attempt it began with.
    runWindowsCreation(shared_from_this(), pending.attempt, m_windowsCreation);
}

QCoro::Task<> CreateVMWizardViewModel::runWindowsCreation(
    std::shared_ptr<CreateVMWizardViewModel> self, quint64 attempt, std::shared_ptr<WindowsVMCreation> creation)
{
    if (!co_await self->storageFolderTakesTheVM(attempt)) {
        if (self->m_windowsCreation == creation)
            self->m_windowsCreation.reset();
        co_return;
    }
    const std::weak_ptr<CreateVMWizardViewModel> weak = self;
    const auto handler = [weak, attempt](const VMInstallProgress &progress) {
        if (const std::shared_ptr<CreateVMWizardViewModel> wizard = weak.lock())
            wizard->report(attempt, progress);
    };
    try {
        const QUuid id = co_await creation->run(handler);
        self->succeed(attempt, id);
    } catch (const VirtualMachineError &error) {
        if (error.errorCase() == VirtualMachineError::Case::userCancelled) {
            // As for Linux, a cancel is told as information and is ignored if the attempt has
            // already ended.
            self->fail(attempt, QStringLiteral("Windows ISO copy cancelled."), MessageKind::information);
        } else {
            self->fail(attempt, error.errorDescription());
        }
    } catch (...) {
        self->fail(attempt, ErrorText::describe(std::current_exception()));
    }
    // Cleared only if no newer creation has taken the member's place.
    if (self->m_windowsCreation == creation)
        self->m_windowsCreation.reset();
}
