// SPDX-License-Identifier: MIT
#include "WindowsVMCreation.h"

#include "BackgroundWork.h"
#include "DiskImageService.h"
#include "FileOperations.h"
#include "HostInstallAdvice.h"
#include "ISO9660Volume.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "PathLookup.h"
#include "SparseCopy.h"
#include "UnfinishedBundle.h"
#include "VMBundle.h"
#include "VMStore.h"
#include "VMWindowsConfiguration.h"
#include "VirtualMachineError.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

/// Where the copy of the image begins and ends on the creation's bar, and how often its progress is read.
constexpr double copyStart = 0.30;
constexpr double copyEnd = 0.70;
constexpr std::chrono::milliseconds copySampleInterval {250};
using Stage = VMInstallProgress::Stage;

quint64 createDisk(const QString &url, quint64 requestedBytes)
{
    return DiskImageService().createDisk(url, requestedBytes);
}

} // namespace

QStringList WindowsVMCreation::defaultFirmwarePlaces()
{
    return {QStringLiteral("/opt/homebrew/share/qemu/edk2-aarch64-code.fd"), QStringLiteral("/usr/local/share/qemu/edk2-aarch64-code.fd"),
        QStringLiteral("/usr/share/qemu-efi-aarch64/QEMU_EFI.fd"), QStringLiteral("/usr/share/AAVMF/AAVMF_CODE.fd")};
}

WindowsVMCreation::WindowsVMCreation(Collaborators collaborators, Plan plan)
    : m(collaborators)
    , m_plan(std::move(plan))
{
}

void WindowsVMCreation::cancel()
{
    m_cancelled = true;
    m_stopCopy->store(true);
}

void WindowsVMCreation::throwIfCancelled() const
{
    if (m_cancelled)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
}

QCoro::Task<QUuid> WindowsVMCreation::run(ProgressHandler progress)
{
    // A VHDX or any other non-ISO file would be attached as a CD and never boot.
    const bool isISO = co_await BackgroundWork::run(&ISO9660Volume::isComplete, m_plan.imageURL);
    if (!isISO)
        throw VirtualMachineError(
            VirtualMachineError::Case::invalidRestoreImage, QStringLiteral("The Windows image must be a complete ISO 9660 disc image."));

    // Every file of the new bundle is written and synced on a worker; the store publishes each save here.
    VMBundle bundle;
    bundle.bundleURL = co_await BackgroundWork::run(&VMStore::createBundleDirectory, &m.store, m_plan.destinationDirectoryURL, m_plan.name);
    bundle.metadata.id = QUuid::createUuid();
    const std::optional<QString> newMirrorRoot = co_await BackgroundWork::run(&UnfinishedBundle::mirrorRootToMake, bundle.bundleURL);
    UnfinishedBundle unfinished(m.store, m.logging, bundle.bundleURL, bundle.id(), newMirrorRoot);
    co_return co_await unfinished.keepWhenBuilt(build(std::move(bundle), std::move(progress)));
}

QCoro::Task<QUuid> WindowsVMCreation::build(VMBundle bundle, ProgressHandler progress)
{
    VMMetadata &metadata = bundle.metadata;
    metadata.guestOSType = VMGuestOSType::macOS;
    metadata.name = m_plan.name;
    metadata.bundleName = QFileInfo(bundle.bundleURL).fileName();
    metadata.createdAt = metadata.updatedAt = QDateTime::currentDateTimeUtc();
    metadata.diskSizeBytes = m_plan.hardwareProfile.diskSizeBytes;
    metadata.memorySizeBytes = m_plan.hardwareProfile.memorySizeBytes;
    metadata.cpuCount = m_plan.hardwareProfile.cpuCount;
    metadata.hardwareProfile = m_plan.hardwareProfile;
    metadata.networkConfiguration = m_plan.networkConfiguration;
    metadata.mediaConfiguration = m_plan.mediaConfiguration;
    metadata.installSource = VMInstallSource::latestSupportedAutomatic();
    metadata.normalize();
    // The save records a bundle outside the library root as tracked.
    co_await m.store.updateBundleAsync(bundle);
    m.logging.log(QStringLiteral("Created bundle skeleton for ") + m_plan.name, QStringLiteral("Store"), bundle);

    metadata.guestOSType = VMGuestOSType::windows;
    metadata.installState = VMInstallState::preparingBundle;
    co_await m.store.updateMetadataAsync(bundle);

    const VMBundle::Layout layout = bundle.layout();
    const QUuid id = bundle.id();
    progress(VMInstallProgress::step(Stage::preparingBundle, 0.15, QStringLiteral("Creating disk image...")));
    const quint64 diskSize = co_await BackgroundWork::run(&createDisk, layout.diskImageURL(), m_plan.hardwareProfile.diskSizeBytes);

    throwIfCancelled();
    m_copyingImage = true;
    const QString copying = QStringLiteral("Copying Windows ISO to VM bundle...");
    progress(VMInstallProgress::step(Stage::preparingBundle, copyStart, copying));
    // A 6 GB image takes a while: the bar and its figure follow the bytes copied, read four times a second.
    const SparseCopy::CopiedBytes copied = std::make_shared<std::atomic<qint64>>(0);
    const qint64 imageSize = std::max<qint64>(1, qint64(co_await BackgroundWork::run(&PathLookup::linkedFileSize, m_plan.imageURL)));
    QTimer sampler;
    sampler.setInterval(copySampleInterval);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double done = std::clamp(double(copied->load()) / double(imageSize), 0.0, 1.0);
        progress(VMInstallProgress::step(Stage::preparingBundle, copyStart + (copyEnd - copyStart) * done, copying));
    });
    sampler.start();
    try {
        co_await BackgroundWork::run(&SparseCopy::copyFileUnlessStopped, m_plan.imageURL, layout.windowsInstallISOURL(),
            SparseCopy::StopRequest(m_stopCopy), copied);
        sampler.stop();
    } catch (...) {
        sampler.stop();
        m_copyingImage = false;
        throwIfCancelled();
        throw;
    }
    m_copyingImage = false;
    // A cancel that came as the last chunk was copied still ends the creation as cancelled.
    throwIfCancelled();

    progress(VMInstallProgress::step(Stage::configuringLinuxEFI, copyEnd, QStringLiteral("Configuring UEFI boot and TPM...")));
    VMWindowsConfiguration configuration;
    configuration.isoPath = VMBundle::Layout::windowsInstallImageFileName.toString();
    configuration.enableTPM = m_plan.enableTPM;
    configuration.enableSecureBoot = true;
    configuration.useHypervisorAcceleration = true;
    co_await BackgroundWork::run(&FileOperations::writeAtomically, layout.windowsConfigURL(), sharedJSONEncoder().encode(configuration));

    for (const QString &place : m_plan.firmwarePlaces) {
        if (!co_await BackgroundWork::run(&PathLookup::leadsToFile, place))
            continue;
        try {
            co_await BackgroundWork::run(&SparseCopy::copyFile, place, layout.efiFirmwareURL());
        } catch (const std::exception &) {
            // The engine finds the host's own firmware when the bundle has none.
        }
        break;
    }

    // Re-read: a rename or colour tag made meanwhile must survive, and a deleted VM must not come back.
    std::optional<VMBundle> current = m.store.bundle(id);
    if (!current)
        throw VirtualMachineError::invalidOperation(QStringLiteral("The VM was deleted while it was being created."));
    current->metadata.hardwareProfile.diskSizeBytes = diskSize;
    current->metadata.diskSizeBytes = diskSize;
    current->metadata.guestOSDisplayName = QStringLiteral("Windows 11 ARM");
    // The bundle keeps its copy under a fixed name; the overview names the image the user chose.
    current->metadata.installSourceSummary = QStringLiteral("Windows ISO (") + QFileInfo(m_plan.imageURL).fileName() + QLatin1Char(')');
    current->metadata.installState = VMInstallState::installed;
    current->metadata.runtimeState = VMRuntimeState::stopped;
    co_await m.store.updateMetadataAsync(*current);
    progress(VMInstallProgress::step(Stage::finalizing, 1.0,
        m_plan.missingHostPackages.isEmpty() ? QStringLiteral("Windows VM is ready. Start it to install Windows from its ISO.")
                                             : QStringLiteral("Windows VM is ready. Install QEMU (")
                + HostInstallAdvice::installCommand(m_plan.missingHostPackages) + QStringLiteral(") then start the VM.")));
    m.logging.log(QStringLiteral("Created Windows VM '") + m_plan.name + QStringLiteral("' with QEMU engine"), QStringLiteral("Wizard"));
    co_return id;
}
