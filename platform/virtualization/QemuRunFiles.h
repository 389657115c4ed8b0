// SPDX-License-Identifier: MIT
#pragma once

#include "InheritedFile.h"
#include "QemuRuntimeDirectory.h"
#include "SerialConsoleLog.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

/**
 * What one run of a machine keeps on the disk: its private runtime folder
 * (the shares' mount points and the console's pipe in it), the console's
 * log, and the bundle's files QEMU inherits, opened here. All of it is made
 * by make() and removed by remove(), both on a worker, so that starting and
 * stopping a machine waits on no disk on the GUI thread; an object dropped
 * without remove() is removed on a worker too, without anyone waiting.
 *
 * @code
 * std::shared_ptr<QemuRunFiles> files = co_await QemuRunFiles::make(request);
 * qemu.inheritDescriptor(files->variableStore().descriptor());
 * // ... the run ...
 * co_await QemuRunFiles::remove(std::move(files));
 * @endcode
 */
class QemuRunFiles
{
public:
    struct Storage {
        QString url;
        bool readOnly = false;
    };
    struct Request {
        /// Where the runtime folder is made (QemuRuntimeDirectory).
        QString runtimeBase;
        /// The bundle's Logs folder, made when missing.
        QString logDirectory;
        QString variableStore;
        QList<Storage> storage;
        /// The console's log, when the machine has a console port.
        std::optional<QString> consoleLog;
        /// How many folders the machine shares: each gets a mount point in the runtime folder.
        qsizetype shareCount = 0;
    };

    /// Makes everything on a worker. Throws VirtualizationError when a file of the bundle is refused, PlatformError else.
    static QCoro::Task<std::shared_ptr<QemuRunFiles>> make(Request request);
    /// Removes `files` on a worker and returns once it is gone; QEMU and the shares' servers must have ended.
    static QCoro::Task<> remove(std::shared_ptr<QemuRunFiles> files);
    /// Hands `files` to a worker to be removed, without waiting.
    static void removeLater(std::shared_ptr<QemuRunFiles> files);

    explicit QemuRunFiles(const Request &request);
    ~QemuRunFiles();
    QemuRunFiles(const QemuRunFiles &) = delete;
    QemuRunFiles &operator=(const QemuRunFiles &) = delete;

    const QemuRuntimeDirectory &directory() const { return m_directory; }
    const InheritedFile &variableStore() const { return m_files.front(); }
    /// The storage of the request, in its order.
    std::vector<const InheritedFile *> storage() const;
    /// The console's pipe, or empty without a console port.
    QString consoleLogPipe() const { return m_consoleLog ? m_consoleLog->pipePath() : QString(); }

private:
    QemuRuntimeDirectory m_directory;
    std::vector<InheritedFile> m_files;
    std::unique_ptr<SerialConsoleLog> m_consoleLog;
};
