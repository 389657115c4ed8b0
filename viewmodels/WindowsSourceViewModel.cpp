// SPDX-License-Identifier: MIT
#include "WindowsSourceViewModel.h"

#include "CreateVMWizardViewModel.h"
#include "GuestMemoryLimits.h"
#include "QEMUSetupService.h"
#include "SizeText.h"
#include "WizardHardwareLimits.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

QUrl WindowsSourceViewModel::downloadPageURL()
{
    return QUrl(QStringLiteral("https://www.microsoft.com/software-download/windows11arm64"));
}

QList<WindowsSourceViewModel::PreflightRow> WindowsSourceViewModel::preflightRows(
    const CreateVMWizardViewModel &wizard, std::optional<bool> isQEMUInstalled)
{
    using Status = WindowsISOValidation::Status;
    const std::optional<WindowsISOValidation> &validation = wizard.windowsISOValidation();
    const bool hasImage = wizard.windowsISOURL().has_value();
    // Valid needs all three: a chosen URL, a finished check and the status valid.
    const bool valid = hasImage && validation && validation->status == Status::valid;
    // An image passes only once it is checked and taken: a refused one is not a usable selection.
    QString image = QStringLiteral("Not selected");
    QString architecture = QStringLiteral("Awaiting ISO");
    // The cases, traced. With no URL, the rows read "Not selected" and "Awaiting ISO", even if an
    // old validation is still held. With a URL but no validation yet, both read "Checking...". A
    // valid image reads "Selected" and "Verified". Any other status reads "Not usable". The
    // architecture detail names the detected architecture, or architectureText, only for
    // invalidArchitecture, and otherwise "Not verified".
    if (hasImage && !validation) {
        image = QStringLiteral("Checking...");
        architecture = QStringLiteral("Checking...");
    } else if (valid) {
        image = QStringLiteral("Selected");
        architecture = QStringLiteral("Verified");
    } else if (hasImage) {
        image = QStringLiteral("Not usable");
        architecture = validation->status == Status::invalidArchitecture
            ? validation->detectedArchitecture.value_or(validation->architectureText)
            : QStringLiteral("Not verified");
    }
    // The status is unknown (none), true or false, giving "Checking...", "Installed" or "Not
    // installed". The row passes only on a known true, through value_or(false).
    const QString engine = !isQEMUInstalled ? QStringLiteral("Checking...")
        : *isQEMUInstalled                  ? QStringLiteral("Installed")
                                            : QStringLiteral("Not installed");
    const double memory = GuestMemoryLimits::minimumGB(VMGuestOSType::windows);
    const double disk = WizardHardwareLimits::minimumDiskSizeGB(VMGuestOSType::windows);
    // The architecture row passes while no image is chosen, so nothing shows as failed before
    // there is something to check. The RAM and disk rows compare the wizard's own sizes with the
    // Windows minimums and show the wizard's value cut to whole GB.
    return {
        {QStringLiteral("QEMU engine"), isQEMUInstalled.value_or(false), engine},
        {QStringLiteral("Windows 11 ARM ISO"), valid, image},
        {QStringLiteral("ARM64 architecture"), valid || !hasImage, architecture},
        {QStringLiteral("Minimum %1 RAM").arg(SizeText::wholeGB(memory)), wizard.memorySizeGB() >= memory,
            SizeText::wholeGB(wizard.memorySizeGB())},
        {QStringLiteral("Minimum %1 disk").arg(SizeText::wholeGB(disk)), wizard.diskSizeGB() >= disk,
            SizeText::wholeGB(wizard.diskSizeGB())},
    };
}

bool WindowsSourceViewModel::offersImageChoice(const CreateVMWizardViewModel &wizard)
{
    const std::optional<WindowsISOValidation> &validation = wizard.windowsISOValidation();
    // This is false while a chosen image is still being checked (URL set, no validation), so the
    // picker does not reappear mid-check.
    return !wizard.windowsISOURL() || (validation && validation->status != WindowsISOValidation::Status::valid);
}

WindowsSourceViewModel::WindowsSourceViewModel(
    QEMUSetupService &qemuSetup, WindowsImageProvider &images, QStringList uupToolFolders, QObject *parent)
    : QObject(parent)
    , m_qemuSetup(qemuSetup)
    , m_images(images)
    , m_uupTools(std::move(uupToolFolders))
{
    // Every source signal is forwarded to the single changed(), and the view rereads all values on
    // each one.
    connect(&m_qemuSetup, &QEMUSetupService::isQEMUInstalledChanged, this, &WindowsSourceViewModel::changed);
    connect(&m_qemuSetup, &QEMUSetupService::isDownloadingChanged, this, &WindowsSourceViewModel::changed);
    connect(&m_qemuSetup, &QEMUSetupService::downloadProgressChanged, this, &WindowsSourceViewModel::changed);
    connect(&m_qemuSetup, &QEMUSetupService::statusMessageChanged, this, &WindowsSourceViewModel::changed);
    connect(&m_images, &WindowsImageProvider::detectedISOsChanged, this, &WindowsSourceViewModel::changed);
    connect(&m_images, &WindowsImageProvider::isScanningChanged, this, &WindowsSourceViewModel::changed);
    connect(&m_uupTools, &UUPToolCheck::changed, this, &WindowsSourceViewModel::changed);
}

bool WindowsSourceViewModel::isQEMUInstalled() const
{
    return m_qemuSetup.isQEMUInstalled();
}

bool WindowsSourceViewModel::isLookingForQEMU() const
{
    return !m_qemuSetup.isInstallStateKnown();
}

bool WindowsSourceViewModel::isInstallingQEMU() const
{
    return m_qemuSetup.isDownloading();
}

double WindowsSourceViewModel::qemuInstallFraction() const
{
    // Out-of-range progress is pinned, so 1.2 reads as 1.0 and -0.1 reads as 0.0.
    return std::clamp(m_qemuSetup.downloadProgress(), 0.0, 1.0);
}

const QString &WindowsSourceViewModel::qemuStatusMessage() const
{
    return m_qemuSetup.statusMessage();
}

bool WindowsSourceViewModel::canInstallQEMUHere() const
{
    return m_qemuSetup.canInstallHere();
}

std::optional<QString> WindowsSourceViewModel::qemuInstallFailure() const
{
    const QString &status = m_qemuSetup.statusMessage();
    // Only a status that begins with "Failed: " counts, and only while QEMU is neither installed
    // nor being installed. The whole message, prefix included, is returned.
    if (isQEMUInstalled() || isInstallingQEMU() || !status.startsWith(QStringLiteral("Failed: ")))
        return std::nullopt;
    return status;
}

QCoro::Task<> WindowsSourceViewModel::installQEMU()
{
    return m_qemuSetup.downloadQEMU();
}

const QList<WindowsSourceViewModel::DetectedImage> &WindowsSourceViewModel::detectedImages() const
{
    return m_images.detectedISOs();
}

bool WindowsSourceViewModel::isScanning() const
{
    return m_images.isScanning();
}

void WindowsSourceViewModel::scanForImages()
{
    m_images.startScan();
}

std::optional<QString> WindowsSourceViewModel::scanReport() const
{
    // There is no report before the first scan ends, and none while a scan runs, so a
    // half-finished list is never described.
    if (!m_images.hasScanned() || m_images.isScanning())
        return std::nullopt;
    const QString home = QDir::homePath();
    QStringList places;
    for (const QString &folder : m_images.folders()) {
        if (folder.isEmpty())
            continue;
        QString place
            = folder == home || folder.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + folder.mid(home.size()) : folder;
        if (m_images.missingFolders().contains(folder))
            place += QStringLiteral(" (missing)");
        places << QDir::toNativeSeparators(place);
    }
    const qsizetype found = m_images.detectedISOs().size();
    // The count chooses the wording: 0 gives "no Windows ISOs found", 1 gives the singular, and 3
    // gives "found 3 Windows ISOs".
    const QString findings = found == 0 ? QStringLiteral("no Windows ISOs found")
        : found == 1                    ? QStringLiteral("found 1 Windows ISO")
                                        : QStringLiteral("found %1 Windows ISOs").arg(found);
    // For example: "Looked in ~/Downloads, /mnt/iso (missing): found 1 Windows ISO."
    return QStringLiteral("Looked in %1: %2.").arg(places.join(QStringLiteral(", ")), findings);
}

bool WindowsSourceViewModel::showsNoImagesHint(const CreateVMWizardViewModel &wizard) const
{
    // The hint stays hidden while a scan runs or once an image is chosen, even if the detected
    // list is empty.
    return detectedImages().isEmpty() && !isScanning() && !wizard.windowsISOURL();
}
