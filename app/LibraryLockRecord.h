// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <optional>

/**
 * The owner record in the library's lock file: who holds the lock, for a
 * person who looks at the file, and for file systems without flock, where
 * whether that owner still runs is all there is to go on.
 *
 * The record is the process number, the application's name and the
 * machine's host name (empty on a machine without one), a line each.
 * Earlier versions wrote the same three lines and then the machine's and
 * the boot's identifiers. Only a file
 * that holds exactly such a record (or nothing, or what a crash or a power
 * cut leaves of one: any start of it) is the application's own, and may be taken over:
 * a user's text that only looks like one ("2024\nTODO\n") is not.
 */
class LibraryLockRecord
{
public:
    /// The record this process writes.
    static QByteArray ofThisProcess();
    /// Whether `content` is what a lock file of ours can hold.
    static bool isOwnContent(const QByteArray &content);
    /// The process on `hostName` that a whole record names; none for anything else or a number outside pid_t's positive range.
    static std::optional<pid_t> ownerOn(const QByteArray &content, const QString &hostName);
};
