// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"
#include "FileOperations.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/**
 * Folders nested deeper than a path may name, as a guest makes them in its
 * shared folder: each made and opened from the one above it.
 *
 * @code
 * const DeepFolderChain::Removal removal(root);
 * const FileDescriptor deepest = DeepFolderChain::make(root, 256, QByteArray(255, 'a'));
 * DeepFolderChain::writeFile(deepest.get(), "report.txt", "text");
 * @endcode
 */
namespace DeepFolderChain {

/// Makes `depth` folders named `levelName`, each inside the last, below `root` (made if missing); returns the deepest, open.
inline FileDescriptor make(const QString &root, int depth, const QByteArray &levelName)
{
    EXPECT_TRUE(QDir().mkpath(root)) << root.toStdString();
    FileDescriptor folder(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < depth && folder.isValid(); ++level) {
        EXPECT_EQ(::mkdirat(folder.get(), levelName.constData(), 0755), 0) << "level " << level;
        folder = FileDescriptor(::openat(folder.get(), levelName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    EXPECT_TRUE(folder.isValid());
    return folder;
}

/// Removes the folder with everything in it at the end of the scope: QDir's removal stops at a path's length limit.
class Removal
{
public:
    explicit Removal(QString path)
        : m_path(std::move(path))
    {
    }
    Removal(const Removal &) = delete;
    Removal &operator=(const Removal &) = delete;
    ~Removal()
    {
        try {
            if (FileOperations::itemExists(m_path))
                FileOperations::removeItem(m_path);
        } catch (const std::exception &error) {
            ADD_FAILURE() << "cannot remove " << m_path.toStdString() << ": " << error.what();
        }
    }

private:
    QString m_path;
};

inline void writeFile(int folder, const QByteArray &name, const QByteArray &content)
{
    const FileDescriptor file(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.isValid()) << name.size() << "-byte name";
    ASSERT_EQ(::write(file.get(), content.constData(), size_t(content.size())), ssize_t(content.size()));
}

} // namespace DeepFolderChain
