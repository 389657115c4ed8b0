// SPDX-License-Identifier: MIT
#include "LogFileAppender.h"

#include "ConfinedFolder.h"
#include "FileDescriptor.h"
#include "FileOperations.h"
#include "PlatformError.h"
#include "RecordedVMIdentifier.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <optional>

namespace LogFileAppender {

namespace {

    void appendToApplicationLog(const QByteArray &applicationLog, const QByteArray &lines)
    {
        const QString path = QFile::decodeName(applicationLog);
        FileOperations::createFolders(path.left(path.lastIndexOf(QLatin1Char('/'))));
        // O_NOFOLLOW makes the open fail when the log file itself is a link, and that failure is
        // thrown with the decoded path; 0644 applies only when the file is created.
        const FileDescriptor file(::open(applicationLog.constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file.isValid())
            throw PlatformError::posix(errno, path);
        FileOperations::appendLines(file.get(), lines, path);
    }

} // namespace

void append(const QByteArray &bundle, const QByteArray &applicationLog, const QByteArray &lines)
{
    if (bundle.isEmpty())
        return appendToApplicationLog(applicationLog, lines);
    // A record made by bundleOf() holds the folder path, then a NUL, then the VM; end is -1 when
    // no VM was given, so the whole bundle is the path.
    const qsizetype end = bundle.indexOf('\0');
    const QByteArray path = end < 0 ? bundle : bundle.first(end);
    std::optional<ConfinedFolder> folder;
    try {
        // A bundle folder that is missing or is a link throws here, and its lines go to the
        // application log instead.
        folder.emplace(ConfinedFolder::open(QFile::decodeName(path)));
    } catch (const PlatformError &) {
        return appendToApplicationLog(applicationLog, lines);
    }
    // The folder may have been swapped with another VM's since the line was logged: that VM's log is not this one's.
    if (end >= 0) {
        const QUuid vm(QLatin1String(bundle.mid(end + 1)));
        const std::optional<QUuid> recorded = RecordedVMIdentifier::of(*folder);
        // A folder with no recorded identifier still gets the lines; only a different identifier
        // sends them away.
        if (recorded && *recorded != vm)
            return appendToApplicationLog(applicationLog, lines);
    }
    folder->createSubfolder(QStringLiteral("Logs")).appendLinesToFile(QStringLiteral("duvuzodovevav.log"), lines);
}

QByteArray bundleOf(const QByteArray &path, const QUuid &vm)
{
    // A null VM leaves the path as it is; otherwise "/b" becomes "/b", NUL, then the identifier
    // without braces.
    return vm.isNull() ? path : path + '\0' + vm.toByteArray(QUuid::WithoutBraces);
}

// For example, what "disk full" gives "[Logging] Failed to write log: disk full" followed by a
// line feed.
QByteArray failureLine(const char *what) { return QByteArray("[Logging] Failed to write log: ") + what + '\n'; }

} // namespace LogFileAppender
