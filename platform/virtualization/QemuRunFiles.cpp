// SPDX-License-Identifier: MIT
#include "QemuRunFiles.h"

#include "FileOperations.h"
#include "PlatformError.h"
#include "VirtualizationError.h"
#include "WorkerPool.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent>

#include <cerrno>
#include <exception>

namespace {

/// Opens the file at `url` for QEMU to inherit; a link there is refused in the user's words.
InheritedFile openForQemu(const QString &url, const QString &what, InheritedFile::Access access)
{
    try {
        return InheritedFile::open(url, access);
    } catch (const PlatformError &error) {
        const QString name = QFileInfo(url).fileName();
        // ELOOP or ENOTDIR from opening the path is reported to the user as a symbolic link in the
        // bundle.
        if (error.domain() == PlatformError::Domain::posix && (error.code() == ELOOP || error.code() == ENOTDIR))
            throw VirtualizationError(VirtualizationError::Code::invalidConfiguration,
                                      QStringLiteral("The %1 \u201c%2\u201d is a symbolic link. A VM uses only the files inside its bundle: replace the "
                                                     "link with a copy of what it points to.")
                                          .arg(what, name));
        if (error.domain() == PlatformError::Domain::posix && error.code() == EINVAL)
            throw VirtualizationError(VirtualizationError::Code::invalidConfiguration, QStringLiteral("The %1 \u201c%2\u201d is not a file.").arg(what, name));
        // Any other failure is reported as an internal error, carrying the platform's description.
        throw VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("The %1 cannot be opened: %2").arg(what, error.description()));
    }
}

QString madeLogDirectory(const QString &logDirectory)
{
    try {
        FileOperations::createFolders(logDirectory);
    } catch (const PlatformError &) {
        throw VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("The log folder cannot be created: %1").arg(logDirectory));
    }
    return logDirectory;
}

// Carries either the files or the exception raised on the worker back to the coroutine, which
// rethrows it there.
struct Made {
    std::shared_ptr<QemuRunFiles> files;
    std::exception_ptr failure;
};

Made makeOnWorker(const QemuRunFiles::Request &request)
{
    try {
        // catch (...) captures every exception, so none is lost on the worker thread.
        return {std::make_shared<QemuRunFiles>(request), nullptr};
    } catch (...) {
        return {nullptr, std::current_exception()};
    }
}

} // namespace

// The comma operator creates the log folder first, throwing if that fails. Its result is
// discarded, and m_directory is then built from runtimeBase.
QemuRunFiles::QemuRunFiles(const Request &request)
    : m_directory((madeLogDirectory(request.logDirectory), request.runtimeBase))
{
    // The variable store must be pushed first: storage() skips the first file.
    m_files.push_back(openForQemu(request.variableStore, QStringLiteral("EFI variable store"), InheritedFile::Access::readWrite));
    // Disks are opened in the request's order, which is the order of the storage paths QEMU is
    // given.
    for (const Storage &device : request.storage)
        m_files.push_back(openForQemu(device.url, QStringLiteral("disk image"), device.readOnly ? InheritedFile::Access::readOnly : InheritedFile::Access::readWrite));
    if (request.consoleLog)
        m_consoleLog = std::make_unique<SerialConsoleLog>(m_directory.serialLogPipePath(), *request.consoleLog);
    // Each share's root folder is named by its index, matching one file-system socket per sharing
    // device.
    for (qsizetype index = 0; index < request.shareCount; ++index) {
        const QString root = m_directory.fileSystemRootPath(index);
        try {
            FileOperations::createFolders(root);
        } catch (const PlatformError &) {
            throw VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("The folder %1 cannot be created.").arg(root));
        }
    }
}

// The console's log is written out and its pipe removed before the folder that holds it.
QemuRunFiles::~QemuRunFiles() { m_consoleLog.reset(); }

std::vector<const InheritedFile *> QemuRunFiles::storage() const
{
    std::vector<const InheritedFile *> devices;
    for (auto file = m_files.begin() + 1; file != m_files.end(); ++file)
        devices.push_back(&*file);
    return devices;
}

QCoro::Task<std::shared_ptr<QemuRunFiles>> QemuRunFiles::make(Request request)
{
    // The files are the VM's own, in the folder that holds its Logs folder: they wait on that folder's lane.
    const QString bundleFolder = request.logDirectory.section(QLatin1Char('/'), 0, -2);
    // The bundle folder is the log directory without its last component: "/a/VM/Logs" gives
    // "/a/VM".
    Made made = co_await WorkerPool::runFor(bundleFolder, &makeOnWorker, std::move(request));
    if (made.failure)
        std::rethrow_exception(made.failure);
    co_return std::move(made.files);
}

QCoro::Task<> QemuRunFiles::remove(std::shared_ptr<QemuRunFiles> files)
{
    // Dropping the last reference runs the destructor on a worker, so folder and pipe removal do
    // not block the caller.
    co_await QtConcurrent::run(WorkerPool::instance(), [files = std::move(files)]() mutable { files.reset(); });
}

void QemuRunFiles::removeLater(std::shared_ptr<QemuRunFiles> files)
{
    // Not awaited: the caller goes on while the worker drops the files. A null pointer starts no
    // task.
    if (files)
        WorkerPool::instance()->start([files = std::move(files)]() mutable { files.reset(); });
}
