// SPDX-License-Identifier: MIT
#include "PathLookup.h"

#include "GuiThreadDiskCheck.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace PathLookup {

namespace {

    // Any lstat failure gives none, whatever its reason; a link is examined itself and not
    // followed.
    std::optional<struct stat> statusOf(const QString &path)
    {
        GuiThreadDiskCheck::noteRead("examine", path);
        struct stat status {
        };
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return std::nullopt;
        return status;
    }

    bool isOfKind(const QString &path, mode_t kind)
    {
        const std::optional<struct stat> status = statusOf(path);
        // Only the S_IFMT type bits are compared, so the permission bits play no part.
        return status && (status->st_mode & S_IFMT) == kind;
    }

    bool mayAccess(const QString &path, int mode)
    {
        GuiThreadDiskCheck::noteRead("examine", path);
        return ::access(QFile::encodeName(path).constData(), mode) == 0;
    }

} // namespace

// A link to a file is not a file here, because lstat does not follow it.
bool isFile(const QString &path) { return isOfKind(path, S_IFREG); }

QString resolvedPath(const QString &path)
{
    GuiThreadDiskCheck::noteRead("examine", path);
    // realpath allocates the result, and the unique_ptr frees it; the call follows every link and
    // fails when any part of the path is missing.
    const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(QFile::encodeName(path).constData(), nullptr), &::free);
    // An empty string stands for failure, and the callers below read it as nothing there.
    return resolved ? QFile::decodeName(resolved.get()) : QString();
}

bool leadsToFile(const QString &path)
{
    const QString resolved = resolvedPath(path);
    // Resolving first lets a link to a file count; a link whose target is missing resolves to
    // nothing and gives false.
    return !resolved.isEmpty() && isOfKind(resolved, S_IFREG);
}

bool leadsToFolder(const QString &path)
{
    const QString resolved = resolvedPath(path);
    return !resolved.isEmpty() && isOfKind(resolved, S_IFDIR);
}

quint64 regularFileSize(const QString &path)
{
    const std::optional<struct stat> status = statusOf(path);
    // Gives 0 for anything that is not a regular file or cannot be examined, so an empty file and
    // a missing one look the same.
    return status && S_ISREG(status->st_mode) ? quint64(status->st_size) : 0;
}

quint64 linkedFileSize(const QString &path)
{
    const QString resolved = resolvedPath(path);
    // Follows every link first and then measures the regular file they lead to, if any.
    return resolved.isEmpty() ? 0 : regularFileSize(resolved);
}

// access() checks the rights of the real user and follows links, so a link to a runnable file
// counts.
bool isProgram(const QString &path) { return leadsToFile(path) && mayAccess(path, X_OK); }

// The folder test resolves links and access() follows them, so a link to a writable folder passes.
bool isWritableFolder(const QString &path) { return leadsToFolder(path) && mayAccess(path, W_OK); }

} // namespace PathLookup
