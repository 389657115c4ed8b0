// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"

#include <QString>

/**
 * A file a child program (QEMU) works on, opened here rather than by the
 * child. The folder that holds it is opened without following a link, the
 * file in it with O_NOFOLLOW, and it must be a regular file, so a link
 * placed at its name, or in place of the folder, is refused instead of
 * leading the child elsewhere. The child inherits the descriptor
 * (ChildProcess::inheritDescriptor) and opens pathInChild(): that name
 * leads to this very file, whatever is put at the file's name afterwards,
 * and works wherever a program takes a file name (a block device, -bios).
 * The descriptor closes on exec in every other child.
 *
 * @code
 * const InheritedFile disk = InheritedFile::open(layout.diskImageURL(), InheritedFile::Access::readWrite);
 * qemu.inheritDescriptor(disk.descriptor());
 * arguments << QStringLiteral("file=") + disk.pathInChild();
 * @endcode
 */
class InheritedFile
{
public:
    enum class Access { readOnly, readWrite };

    /**
     * Opens the regular file at `path`. Throws PlatformError::posix naming
     * `path`: ELOOP when it is a link, ENOTDIR when its folder is one,
     * EISDIR for a folder, EINVAL for anything else but a regular file,
     * ENOENT when missing.
     */
    static InheritedFile open(const QString &path, Access access);

    InheritedFile(InheritedFile &&) noexcept = default;
    InheritedFile &operator=(InheritedFile &&) noexcept = default;

    int descriptor() const { return m_file.get(); }
    const QString &path() const { return m_path; }
    /// The name under which a child that inherited the descriptor opens the same file.
    QString pathInChild() const;

private:
    InheritedFile(FileDescriptor file, QString path);

    FileDescriptor m_file;
    QString m_path;
};
