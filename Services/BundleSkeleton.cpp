// SPDX-License-Identifier: MIT
#include "BundleSkeleton.h"

#include "ExtendedAttributes.h"
#include "FileOperations.h"
#include "VMBundle.h"

#include <QDir>
#include <QFileInfo>

namespace BundleSkeleton {

void ensureStandardSubfolders(const QString &bundleURL)
{
    using Layout = VMBundle::Layout;
    // The bundle folder is made before its subfolders, so each of them has its parent in place.
    FileOperations::createFolders(bundleURL);
    for (const QStringView name : {Layout::savedStateDirectoryName, Layout::bootstrapDirectoryName, Layout::restoreImagesDirectoryName,
                                   Layout::logsDirectoryName})
        FileOperations::createFolders(bundleURL + QLatin1Char('/') + name.toString());
}

void markBundleFolder(const QString &bundleURL)
{
    ExtendedAttributes::setExcludedFromBackup(bundleURL);
}

QString standardizedFileURL(const QString &path)
{
    // A relative path is resolved against the current directory before cleaning. For example,
    // "a/../b/" run from /home/u gives /home/u/b.
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath());
}

QString lastPathComponent(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    // cleanPath drops a trailing slash first, so "/vm/Foo.bundle/" gives "Foo.bundle". With no
    // slash, lastIndexOf is -1 and the whole name is returned; "/" gives an empty string.
    return clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace BundleSkeleton
