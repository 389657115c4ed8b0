// SPDX-License-Identifier: MIT
#pragma once

#include "PlatformError.h"
#include "QtPrinters.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ostream>


/// Small file helpers for the platform tests; failures are reported through gtest.
namespace TestFiles {

inline void write(const QString &path, const QByteArray &content)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

inline QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void makeLink(const QString &target, const QString &link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0) << link.toStdString();
}

inline void makeFifo(const QString &path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString(); }

/// Fills the existing `folder` with `count` empty files whose names take 100 bytes each: a wide folder, whose
/// listing held whole would cost about count × 150 bytes of heap.
inline void makeWideFolder(const QString &folder, int count)
{
    const int opened = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(opened, 0) << folder.toStdString();
    for (int index = 0; index < count; ++index) {
        const QByteArray name = QByteArray::number(index).leftJustified(100, 'n');
        const int file = ::openat(opened, name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0) << name.constData();
        ::close(file);
    }
    ::close(opened);
}

inline mode_t permissions(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

/// Runs `operation` and checks that it throws a POSIX PlatformError with `code` naming `path`.
template <typename Operation> void expectPosixError(Operation &&operation, int code, const QString &path)
{
    try {
        operation();
        ADD_FAILURE() << "no error; expected " << std::strerror(code) << " for " << path.toStdString();
    } catch (const PlatformError &error) {
        EXPECT_EQ(error.domain(), PlatformError::Domain::posix);
        EXPECT_EQ(error.code(), code) << error.what();
        EXPECT_EQ(error.path(), path);
    }
}

} // namespace TestFiles
