// SPDX-License-Identifier: MIT
#pragma once

#include "VMHardwareProfile.h"
#include "VMInstallProgress.h"
#include "VMMediaConfiguration.h"
#include "VMNetworkConfiguration.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>

class LoggingService;
struct VMBundle;
class VMStore;

/**
 * Builds one Windows bundle for the QEMU engine from the wizard's choices:
 * the bundle in the library, its disk, a copy of the installation image as
 * WindowsInstall.iso, WindowsConfig.json and, when the host has it, a copy
 * of the UEFI firmware. Windows itself is installed later from the attached
 * image. Only an ISO 9660 image is accepted, before anything is made. A
 * creation that fails or is cancelled takes its half-made bundle out of the
 * library and off the disk again. GUI thread; copies run on a worker thread,
 * and cancel() stops the copy of the image (several GB) within a chunk.
 */
class WindowsVMCreation
{
public:
    struct Collaborators {
        VMStore &store;
        const LoggingService &logging;
    };
    struct Plan {
        QString name;
        VMHardwareProfile hardwareProfile;
        VMNetworkConfiguration networkConfiguration;
        VMMediaConfiguration mediaConfiguration;
        QString destinationDirectoryURL;
        QString imageURL;
        bool enableTPM = true;
        /// Where the UEFI firmware is looked for, in order.
        QStringList firmwarePlaces;
        /// The host packages the VM needs and this host lacks; the last report names them.
        QStringList missingHostPackages;
    };
    using ProgressHandler = std::function<void(const VMInstallProgress &)>;

    /// The firmware places of the other platform followed by Debian's.
    static QStringList defaultFirmwarePlaces();

    WindowsVMCreation(Collaborators collaborators, Plan plan);
    WindowsVMCreation(const WindowsVMCreation &) = delete;
    WindowsVMCreation &operator=(const WindowsVMCreation &) = delete;

    /// Makes the VM and returns its identifier; throws what failed (VirtualMachineError userCancelled after cancel()).
    QCoro::Task<QUuid> run(ProgressHandler progress);
    /// Stops the creation: the copy of the image into the bundle stops at its next chunk, and nothing made stays.
    void cancel();
    /// True while the image is copied into the bundle, a copy cancel() stops.
    bool isCopyingImage() const { return m_copyingImage; }

private:
    /// Everything of the VM after its folder: its records, disk, image and firmware; what throws leaves the bundle to be removed.
    QCoro::Task<QUuid> build(VMBundle bundle, ProgressHandler progress);
    void throwIfCancelled() const;

    Collaborators m;
    Plan m_plan;
    /// Shared with the worker thread that copies the image.
    std::shared_ptr<std::atomic_bool> m_stopCopy = std::make_shared<std::atomic_bool>(false);
    bool m_copyingImage = false;
    bool m_cancelled = false;
};
