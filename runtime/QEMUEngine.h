// SPDX-License-Identifier: MIT
#pragma once

#include "InheritedFile.h"
#include "QEMUExecutor.h"
#include "QEMUEngineProfile.h"
#include "VMBundle.h"
#include "VMEngineType.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LoggingService;

/**
 * Turns a Windows bundle into a qemu-system-aarch64 run: finds the program,
 * the firmware and, when the machine has a TPM, swtpm, and builds the whole
 * command line. The engine holds nothing per VM and may be made and dropped
 * freely; the executor it makes runs the process. What differs from host to
 * host (accelerator, audio driver, extra places, install advice) comes from
 * its profile; every existence test goes through `fileExists`, so tests can
 * describe any file system. Its lookups touch the disk: they run on a worker
 * (prepareLaunch()), the executor is made on the GUI thread.
 *
 * The bundle's own files are opened by the engine and named to QEMU by the
 * paths of descriptors it inherits, so QEMU never resolves a name inside a
 * bundle that may have come from elsewhere.
 *
 * Paths inside key=value options have their commas doubled. The sockets are
 * named relative to the bundle folder, QEMU's working directory, so a deep
 * bundle never passes the 107-byte limit of a socket path; the VNC display
 * listens on a socket in the VM's private runtime folder, never on a TCP
 * port another user could reach.
 *
 * @code
 * const QEMUEngine engine(logging);
 * QEMUEngine::Launch launch = co_await BackgroundWork::run(&QEMUEngine::prepareLaunch, &engine, bundle);
 * co_await registry.start(engine.makeExecutor(bundle, std::move(launch)));
 * @endcode
 */
class QEMUEngine
{
public:
    using FileExists = std::function<bool(const QString &path)>;

    static constexpr QStringView programName = u"qemu-system-aarch64";
    static constexpr QStringView displaySocketName = u"vnc.sock";
    /// Longest path a unix socket can be bound at (sun_path less its terminating zero).
    static constexpr qsizetype maximumSocketPathLength = 107;
    /// WindowsConfig.json is a few hundred bytes; anything far larger is not one.
    static constexpr qint64 maximumConfigurationSize = 1024 * 1024;

    /// On this host's profile, testing files on the disk.
    explicit QEMUEngine(const LoggingService &loggingService);
    QEMUEngine(const LoggingService &loggingService, QEMUEngineProfile profile, FileExists fileExists = {});

    VMEngineType engineType() const { return VMEngineType::qemu; }
    const QEMUEngineProfile &profile() const { return m_profile; }

    /// What an executor is made of: the program, its arguments and what runs beside it.
    struct Launch {
        QString program;
        QStringList arguments;
        QEMUExecutor::Companions companions;
    };

    /**
     * The launch of the bundle: the program's path, the arguments and the
     * files they name. Throws VirtualMachineError (runtimeError) with the
     * profile's advice when no QEMU is found, or when the machine has a TPM
     * and no swtpm is found. It looks for programs and opens the bundle's
     * files: a start runs it on a worker. Safe on any thread.
     */
    Launch prepareLaunch(const VMBundle &bundle) const;
    /// A stopped executor for a launch prepareLaunch() made for `bundle`; looks at no file.
    std::unique_ptr<QEMUExecutor> makeExecutor(const VMBundle &bundle, Launch launch) const;
    /// Both in one call, for code that already runs on a worker.
    std::unique_ptr<QEMUExecutor> makeExecutor(const VMBundle &bundle) const;

    /// The application's own QEMU, then Homebrew's, then the profile's places; the first that exists.
    std::optional<QString> locateQEMUBinary() const;
    /// The bundle's QEMU_EFI.fd, then Homebrew's edk2 firmware, then the profile's places; none means no -bios.
    std::optional<QString> locateFirmware(const VMBundle &bundle) const;
    std::optional<QString> locateTPMEmulator() const;
    /// The packages of QEMU, its firmware and swtpm whose programs the engine finds nowhere on this host, in install order.
    QStringList missingHostPackages() const;

    /// A command line and the files of the bundle it names.
    struct CommandLine {
        /// The arguments without the program.
        QStringList arguments;
        /**
         * The disk, the ISOs and the bundle's firmware, opened here without
         * following a link: the arguments name each by the path of a
         * descriptor QEMU inherits (InheritedFile), never by its name in the bundle.
         */
        std::vector<std::shared_ptr<const InheritedFile>> files;
    };

    /**
     * The command line. An unreadable WindowsConfig.json counts as absent. A
     * symbolic link in place of an item of the bundle is refused with
     * VirtualMachineError (invalidBundle) naming it; a file that cannot be
     * opened, with runtimeError.
     */
    CommandLine buildCommandLine(const VMBundle &bundle) const;

    /// Whether the machine gets a TPM: unless its WindowsConfig.json says otherwise, it does.
    bool usesTPM(const VMBundle &bundle) const;

    /// The VM's private folder for its display socket: the profile's runtime directory and the VM's identifier.
    QString runtimeFolder(const VMBundle &bundle) const;

private:
    std::optional<QString> firstExisting(const QStringList &places) const;
    /// Where firmware is looked for beyond a bundle's own copy.
    QStringList hostFirmwarePlaces() const;

    const LoggingService &m_logging;
    QEMUEngineProfile m_profile;
    FileExists m_fileExists;
};
