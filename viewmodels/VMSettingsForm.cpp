// SPDX-License-Identifier: MIT
#include "VMSettingsForm.h"

#include "FileChooser.h"
#include "SizeText.h"
#include "VMDetailsViewModel.h"

#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Turns the whole GiB count of the memory field into the byte count stored in the settings.
constexpr quint64 gibibyte = SizeText::bytesPerGB;
/// The first whole GiB count whose byte count no longer fits 64 bits.
constexpr double firstUnrepresentableGB = 17179869184.0;

// Builds the refusal for a custom width or height outside its range, naming the dimension and both
// inclusive bounds.
QString rangeSentence(const char *dimension, qint64 minimum, qint64 maximum)
{
    return QStringLiteral("%1 must be a whole number from %2 to %3.").arg(QLatin1String(dimension)).arg(minimum).arg(maximum);
}

} // namespace

// Every setter goes through here, so changed() is emitted on each set, including one that stores
// the value already held.
template <typename Value> void VMSettingsForm::assign(Value &field, Value value)
{
    field = std::move(value);
    Q_EMIT changed();
}

// The constructor copies the bundle's values into m_seed and starts every field from it, so
// displayChanged() is false and the memory figure equals the seed until the user edits. Without a
// bundle the seed keeps its defaults.
VMSettingsForm::VMSettingsForm(VMDetailsViewModel &details, FileChooser &chooser, QObject *parent)
    : QObject(parent)
    , m_details(details)
    , m_chooser(chooser)
    , m_vmName(details.displayTitle())
{
    if (const std::optional<VMBundle> &bundle = details.bundle()) {
        const VMMetadata &metadata = bundle->metadata;
        const VMHardwareProfile &profile = metadata.hardwareProfile;
        m_seed.cpuCount = metadata.cpuCount;
        m_seed.memorySizeBytes = metadata.memorySizeBytes;
        // The field compares against this figure in settingsToApply(); while they match, the exact
        // byte count is kept.
        m_seed.memoryGigabytes = SizeText::gigabytes(metadata.memorySizeBytes);
        m_seed.display = {profile.displayWidth, profile.displayHeight, profile.displayPixelsPerInch};
        const std::optional<DisplayPreset> preset = profile.displayPreset();
        // A geometry that matches no preset switches the form to a custom resolution, with the
        // preset picker parked on the fallback preset.
        m_seed.preset = preset.value_or(DisplayPreset::wuxga1920x1200);
        m_seed.useCustomResolution = !preset;
        m_seed.customWidth = QString::number(profile.displayWidth);
        m_seed.customHeight = QString::number(profile.displayHeight);
        // A bundle without a media configuration takes the defaults of VMMediaConfiguration.
        const VMMediaConfiguration media = metadata.mediaConfiguration.value_or(VMMediaConfiguration {});
        m_microphoneEnabled = media.isMicrophoneEnabled;
        m_speakerEnabled = media.isSpeakerEnabled;
        m_sharedFolders = bundle->sharedFolders;
    }
    m_cpuCount = m_seed.cpuCount;
    m_memoryGigabytes = m_seed.memoryGigabytes;
    m_selectedDisplayPreset = m_seed.preset;
    m_useCustomResolution = m_seed.useCustomResolution;
    m_customDisplayWidth = m_seed.customWidth;
    m_customDisplayHeight = m_seed.customHeight;

    // The CPU and memory limits follow the bundle's guest type and the host, so each bundle change
    // announces limitsChanged().
    connect(&details, &VMDetailsViewModel::bundleChanged, this, &VMSettingsForm::limitsChanged);
}

// MARK: Form values

void VMSettingsForm::setCpuCount(qint64 count)
{
    assign(m_cpuCount, count);
}

void VMSettingsForm::setMemoryGigabytes(double gigabytes)
{
    assign(m_memoryGigabytes, gigabytes);
}

void VMSettingsForm::setSelectedDisplayPreset(DisplayPreset preset)
{
    assign(m_selectedDisplayPreset, preset);
}

void VMSettingsForm::setUseCustomResolution(bool on)
{
    assign(m_useCustomResolution, on);
}

void VMSettingsForm::setCustomDisplayWidth(const QString &text)
{
    assign(m_customDisplayWidth, text);
}

void VMSettingsForm::setCustomDisplayHeight(const QString &text)
{
    assign(m_customDisplayHeight, text);
}

void VMSettingsForm::setMicrophoneEnabled(bool on)
{
    assign(m_microphoneEnabled, on);
}

void VMSettingsForm::setSpeakerEnabled(bool on)
{
    assign(m_speakerEnabled, on);
}

void VMSettingsForm::dismissLocalErrorMessage()
{
    setLocalErrorMessage(std::nullopt);
}

void VMSettingsForm::setLocalErrorMessage(std::optional<QString> message)
{
    assign(m_localErrorMessage, std::move(message));
}

// MARK: Limits and texts

qint64 VMSettingsForm::maximumCPUCount() const
{
    // Never below 1, even when the details report no CPU count.
    return std::max<qint64>(1, m_details.maximumCPUCount());
}

int VMSettingsForm::memorySliderMinimum() const
{
    const std::optional<VMBundle> &bundle = m_details.bundle();
    // A bundle with no guest type, or no bundle at all, takes the macOS minimum.
    return int(GuestMemoryLimits::minimumGB(bundle && bundle->metadata.guestOSType ? *bundle->metadata.guestOSType : VMGuestOSType::macOS));
}

int VMSettingsForm::memorySliderMaximum() const
{
    const double minimum = memorySliderMinimum();
    // The whole-GB floor of the details' maximum, raised to the minimum and clamped to int. With a
    // minimum of 4 and a maximum of 3.7, floor gives 3, so 4 is returned.
    return int(std::min(std::max(minimum, std::floor(m_details.maximumMemorySizeGB())), double(std::numeric_limits<int>::max())));
}

QString VMSettingsForm::memoryText() const
{
    return SizeText::wholeGB(m_memoryGigabytes);
}

QString VMSettingsForm::recommendedMemoryText() const
{
    return QStringLiteral("Recommended range on this computer: %1-%2 GB").arg(memorySliderMinimum()).arg(memorySliderMaximum());
}

std::optional<QString> VMSettingsForm::memoryLimitText() const
{
    const GuestMemoryLimits limits = m_details.memoryLimits();
    // At or above the rule's maximum the form shows the rule's limit text; below it, nothing.
    if (m_memoryGigabytes >= limits.maximumGB())
        return limits.limitText();
    return std::nullopt;
}

QString VMSettingsForm::displayFootnote() const
{
    const std::optional<VMBundle> &bundle = m_details.bundle();
    if (bundle && bundle->metadata.guestOSType == VMGuestOSType::linux)
        return QStringLiteral(
            "Linux VMs use Virtio graphics. Higher resolutions may make text smaller. The display resolution can be changed from "
            "within the guest after installation.");
    // QEMU shows a Windows guest through a plain framebuffer whose size Windows picks.
    if (bundle && bundle->metadata.guestOSType == VMGuestOSType::windows)
        return QStringLiteral("Windows VMs use a simple framebuffer and ignore this setting. Change the resolution within Windows.");
    // Any other guest type, or no bundle, gets the macOS note.
    return QStringLiteral(
        "macOS VMs auto-resize the guest display to match the console window. This setting controls the initial resolution at boot.");
}

QString VMSettingsForm::presetTitle(DisplayPreset preset)
{
    // The title is the preset's width and height as "width x height".
    const VMHardwareProfile::DisplayGeometry geometry = VMHardwareProfile::geometry(preset);
    return QStringLiteral("%1 x %2").arg(geometry.width).arg(geometry.height);
}

std::optional<qint64> VMSettingsForm::wholeNumber(const QString &text)
{
    // Accepts one optional sign, then ASCII digits only. "" and "+" give none, as do " 12" and
    // "12a"; "-5" gives -5 for the range check to refuse. A digit string too long for 64 bits
    // fails toLongLong and gives none.
    const qsizetype digitsStart = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() == digitsStart)
        return std::nullopt;
    for (qsizetype index = digitsStart; index < text.size(); ++index) {
        const QChar character = text.at(index);
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// MARK: Shared folders

QCoro::Task<> VMSettingsForm::chooseSharedFolders()
{
    // The chooser can run while the form is destroyed; after it returns, nothing is touched unless
    // the form still lives.
    QPointer<VMSettingsForm> self(this);
    FileChoiceRequest request {QStringLiteral("Choose Shared Folder"), {}, true, false, {}, {}};
    const QStringList chosen = co_await m_chooser.chooseSeveral(std::move(request));
    if (!self)
        co_return;
    bool added = false;
    for (const QString &path : chosen) {
        const QUrl url = QUrl::fromLocalFile(path);
        // A path whose URL is listed already is skipped. This also covers a path repeated in one
        // choice, since each added folder joins m_sharedFolders at once.
        if (std::any_of(
                m_sharedFolders.cbegin(), m_sharedFolders.cend(), [&](const VMSharedFolder &folder) { return folder.localURL == url; }))
            continue;
        // The coordinator makes each folder's bookmark when the settings are saved.
        VMSharedFolder folder;
        // Each folder gets a fresh id, which removeSharedFolders() and setSharedFolderReadOnly()
        // use to find it.
        folder.id = QUuid::createUuid();
        folder.displayName = QFileInfo(path).fileName();
        folder.localURL = url;
        m_sharedFolders << folder;
        added = true;
    }
    // Nothing is announced when every chosen path was listed already or the choice was empty.
    if (added)
        Q_EMIT sharedFoldersChanged();
}

void VMSettingsForm::removeSharedFolders(const QList<QUuid> &folderIDs)
{
    // removeIf answers how many folders went, so a list of unknown ids emits nothing.
    if (m_sharedFolders.removeIf([&](const VMSharedFolder &folder) { return folderIDs.contains(folder.id); }) > 0)
        Q_EMIT sharedFoldersChanged();
}

void VMSettingsForm::setSharedFolderReadOnly(const QUuid &folderID, bool readOnly)
{
    bool switched = false;
    for (VMSharedFolder &folder : m_sharedFolders) {
        // Only a real flip counts, so setting the state already held emits nothing.
        if (folder.id == folderID && folder.isReadOnly != readOnly) {
            folder.isReadOnly = readOnly;
            switched = true;
        }
    }
    if (switched)
        Q_EMIT sharedFoldersChanged();
}

// MARK: Saving

bool VMSettingsForm::displayChanged() const
{
    if (m_useCustomResolution != m_seed.useCustomResolution)
        return true;
    if (m_useCustomResolution)
        return m_customDisplayWidth != m_seed.customWidth || m_customDisplayHeight != m_seed.customHeight;
    return m_selectedDisplayPreset != m_seed.preset;
}

std::variant<VMSettingsForm::Display, QString> VMSettingsForm::displayToApply() const
{
    // Unchanged, the seed's geometry and pixel density are returned as stored. A custom size the
    // VM already has is therefore never range-checked or given the custom density.
    if (!displayChanged())
        return m_seed.display;
    if (!m_useCustomResolution) {
        const VMHardwareProfile::DisplayGeometry geometry = VMHardwareProfile::geometry(m_selectedDisplayPreset);
        return Display {geometry.width, geometry.height, geometry.pixelsPerInch};
    }
    // What the guest display path can show; anything else would give a VM that cannot be seen whole.
    const std::optional<qint64> width = wholeNumber(m_customDisplayWidth);
    if (!width || *width < minimumCustomWidth || *width > maximumCustomWidth)
        return rangeSentence("Width", minimumCustomWidth, maximumCustomWidth);
    const std::optional<qint64> height = wholeNumber(m_customDisplayHeight);
    if (!height || *height < minimumCustomHeight || *height > maximumCustomHeight)
        return rangeSentence("Height", minimumCustomHeight, maximumCustomHeight);
    // A custom size is saved at 80 pixels per inch.
    return Display {*width, *height, 80};
}

std::variant<VMStoppedSettings, QString> VMSettingsForm::settingsToApply() const
{
    const std::variant<Display, QString> display = displayToApply();
    if (const QString *refusal = std::get_if<QString>(&display))
        return *refusal;
    const Display &size = std::get<Display>(display);

    VMStoppedSettings settings;
    settings.cpuCount = m_cpuCount;
    // An untouched memory field keeps the stored byte count as it is, so a size that is not a
    // whole GiB is not rounded by a save that changed something else.
    if (m_memoryGigabytes == m_seed.memoryGigabytes) {
        settings.memorySizeBytes = m_seed.memorySizeBytes;
    } else {
        // A changed size is rounded up to whole GiB: 7.2 becomes 8, stored as 8 * gibibyte. Zero
        // or negative gives 0 bytes.
        const double wholeGB = std::ceil(m_memoryGigabytes);
        // Written as a negated comparison so that NaN is refused too. At 2^34 GiB the byte count
        // would need more than 64 bits.
        if (!(wholeGB < firstUnrepresentableGB))
            return QStringLiteral("The memory size is too large.");
        settings.memorySizeBytes = wholeGB > 0 ? quint64(wholeGB) * gibibyte : 0;
    }
    settings.displayWidth = size.width;
    settings.displayHeight = size.height;
    settings.displayPixelsPerInch = size.pixelsPerInch;
    settings.isMicrophoneEnabled = m_microphoneEnabled;
    settings.isSpeakerEnabled = m_speakerEnabled;
    settings.sharedFolders = m_sharedFolders;
    return settings;
}

QCoro::Task<bool> VMSettingsForm::save()
{
    // A save already running makes a second one answer false without touching the form.
    if (m_saving)
        co_return false;
    // Reset without its own signal; the changed() below announces it with m_saving.
    m_localErrorMessage.reset();
    m_details.setErrorMessage(std::nullopt);
    m_saving = true;
    Q_EMIT changed();

    const QPointer<VMSettingsForm> self(this);
    // Guards the details view model, which may be gone when updateStoppedSettings() returns.
    const QPointer<VMDetailsViewModel> details(&m_details);
    const std::variant<VMStoppedSettings, QString> settings = settingsToApply();
    bool stored = false;
    // A refusal stays in the form and never reaches the details. A failed store copies the
    // details' errorMessage into the form, while both still live.
    if (const QString *refusal = std::get_if<QString>(&settings))
        m_localErrorMessage = *refusal;
    else if (co_await m_details.updateStoppedSettings(std::get<VMStoppedSettings>(settings)))
        stored = true;
    else if (self && details)
        m_localErrorMessage = details->errorMessage();
    // The form was destroyed during the save: only the result is answered, no member is touched.
    if (!self)
        co_return stored;

    // Cleared only after the outcome is known, so the form shows as saving throughout the
    // coordinator's work.
    m_saving = false;
    Q_EMIT changed();
    co_return stored;
}
