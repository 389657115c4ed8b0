// SPDX-License-Identifier: MIT
#include "AppDirectories.h"

#include "PlatformError.h"

#include <QDir>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace AppDirectories {

namespace {

// The folder name joined below both the generic data location and the generic cache location;
// every path in this file is built from it, so changing it moves all of them at once.
const QString applicationFolderName = QStringLiteral("Zovozu VM Lab");

// Throws instead of returning an empty path, because joining an empty location with "/" and a name
// would give a path at the file system root, e.g. "" + "/" + "Logs" is "/Logs".
QString standardLocation(QStandardPaths::StandardLocation location)
{
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty())
        throw PlatformError(PlatformError::Domain::file, PlatformError::fileNoSuchFile,
                            QStringLiteral("The folder couldn’t be found because the system reports none for this user."));
    return path;
}

// create_directories makes each missing parent and succeeds when the folder already exists, so
// every caller may call repeatedly; the error_code overload keeps std::filesystem from throwing
// its own exception, so a failure surfaces only as a POSIX PlatformError carrying the errno value
// and the path.
QString createdFolder(const QString &path)
{
    std::error_code error;
    std::filesystem::create_directories(path.toStdString(), error);
    if (error)
        throw PlatformError::posix(error.value(), path);
    // Normalizes the returned text, e.g. "a//b/./c" becomes "a/b/c".
    return QDir::cleanPath(path);
}

} // namespace

// Creates the data root on every call, and subdirectory() goes through here, so each data folder
// request also re-checks its parent.
QString applicationSupportRoot()
{
    return createdFolder(standardLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + applicationFolderName);
}

// A name with "/" in it creates nested folders; an empty name gives the root again, since
// cleanPath drops the trailing "/".
QString subdirectory(const QString &name)
{
    return createdFolder(applicationSupportRoot() + QLatin1Char('/') + name);
}

QString libraryRoot()
{
    return subdirectory(QStringLiteral("VirtualMachines"));
}

// The same path libraryRoot() builds, made without creating anything, so no disk is touched; it
// still throws when the system names no data location.
QString libraryRootPath()
{
    return QDir::cleanPath(standardLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + applicationFolderName
                           + QStringLiteral("/VirtualMachines"));
}

QString logsDirectory()
{
    return subdirectory(QStringLiteral("Logs"));
}

QString logsDirectoryPath()
{
    return QDir::cleanPath(standardLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + applicationFolderName + QStringLiteral("/Logs"));
}

// Built from the cache location, not from applicationSupportRoot(), and creates its intermediate
// folder along with the last one.
QString cacheDirectory()
{
    return createdFolder(standardLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') + applicationFolderName
                         + QStringLiteral("/RestoreImageCache"));
}

} // namespace AppDirectories

// Compares whole UCS-4 scalars, so a forbidden character outside the basic plane matches as one
// unit rather than by surrogate halves; each match becomes a single "-", e.g. "a:b/c" gives
// "a-b-c". An empty `forbidden` returns the text unchanged.
QString sanitizedFileName(const QString &text, const QString &forbidden)
{
    const QList<uint> forbiddenScalars = forbidden.toUcs4();
    QList<uint> scalars = text.toUcs4();
    for (uint &scalar : scalars) {
        if (forbiddenScalars.contains(scalar))
            scalar = '-';
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()), scalars.size());
}
