// SPDX-License-Identifier: MIT
#include "StagingMarker.h"

#include "ConfinedFolder.h"
#include "DiskSync.h"
#include "FileDescriptor.h"
#include "FileIdentity.h"
#include "FileOperations.h"
#include "JSONCoding.h"
#include "OpenFileLock.h"
#include "OwnTemporaryFiles.h"
#include "PlatformError.h"
#include "ProcessIdentity.h"
#include "ProcessRun.h"
#include "RunHeldLocks.h"
#include "WriteSteps.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace StagingMarker {

namespace {

    /// An earlier version wrote its marker right after it made the folder; one made much later was put there by someone else.
    constexpr qint64 madeTogetherSeconds = 5;

    struct Marker {
        ProcessIdentity owner;
        /// Absent in a marker of an earlier version, which named no folder.
        std::optional<QStringList> folderNames;
        /// The run that made the folder (ProcessRun); absent in a marker of an earlier version, which only its process ID tells.
        std::optional<QByteArray> runTag;
    };

    QByteArray encoded(const ProcessIdentity &owner, const QStringList &folderNames)
    {
        JSONObjectWriter writer;
        // The process's own fields stay for earlier versions, which read no run.
        writer.set("runTag", QString::fromLatin1(ProcessRun::tag()));
        writer.set("hostName", owner.hostName);
        writer.set("machineID", owner.machineID);
        writer.set("bootID", owner.bootID);
        writer.set("processID", owner.processID);
        writer.set("startTicks", owner.startTicks);
        writer.set("folderNames", folderNames);
        return sharedJSONEncoder().encodeJson(writer.take());
    }

    /// A run tag as ProcessRun makes them; a marker naming anything else names no run and is not ours.
    std::optional<QByteArray> runTagOf(const std::optional<QString> &text)
    {
        if (!text)
            return std::nullopt;
        const QByteArray tag = text->toLatin1();
        if (QString::fromLatin1(tag) != *text || !ProcessRun::isTag(tag))
            throw std::invalid_argument("not a run tag");
        return tag;
    }

    Marker decoded(const QByteArray &data)
    {
        const Json json = sharedJSONDecoder().parse(data);
        const JSONObjectReader reader(json);
        return {{reader.required<QString>("hostName"), reader.required<QString>("bootID"), reader.required<qint64>("processID"),
                 reader.required<quint64>("startTicks"), reader.optional<QString>("machineID").value_or(QString())},
                reader.optional<QStringList>("folderNames"), runTagOf(reader.optional<QString>("runTag"))};
    }

    bool hasEnded(const Marker &marker)
    {
        if (const std::optional<bool> running = marker.owner.isRunningByMachineAndBoot())
            return !*running;
        // The run, not its process ID: a process in another PID namespace records an ID that names another process here.
        return marker.runTag ? !ProcessRun::isRunning(*marker.runTag) : !marker.owner.isRunning();
    }

    std::optional<qint64> birthSeconds(const QString &path)
    {
        struct statx status {
        };
        if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) != 0
            || (status.stx_mask & STATX_BTIME) == 0)
            return std::nullopt;
        return qint64(status.stx_btime.tv_sec);
    }

    bool wasMadeWith(const QString &folder)
    {
        const std::optional<qint64> folderBorn = birthSeconds(folder);
        const std::optional<qint64> markerBorn = birthSeconds(folder + QLatin1Char('/') + fileName.toString());
        return folderBorn && markerBorn && std::llabs(*markerBorn - *folderBorn) <= madeTogetherSeconds;
    }

    /// What a file whose data a power cut lost holds: nothing, or zeros where its length reached the disk.
    bool isBlank(const QByteArray &data) { return std::all_of(data.begin(), data.end(), [](char byte) { return byte == 0; }); }

    /// What an atomic write of a marker cut short leaves in its temporary file: a start of the marker's JSON object, or nothing.
    bool isStartOfMarker(const QByteArray &data) { return isBlank(data) || data.trimmed().startsWith('{'); }

    FileIdentity identityOf(int folderDescriptor, const QString &folder)
    {
        struct stat status {
        };
        if (::fstat(folderDescriptor, &status) != 0)
            throw PlatformError::posix(errno, folder);
        return FileIdentity::of(status);
    }

    /// Whether the work that wrote the file `name` holds its lock, which it does for as long as it goes on, whichever process it runs in.
    bool isInUse(const ConfinedFolder &confined, const QString &name)
    {
        const FileDescriptor file(::openat(confined.descriptor(), QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // Gone since it was read: whoever removed it is at work there.
        if (!file.isValid())
            return true;
        return OpenFileLock::isHeldElsewhere(file.get()).value_or(false);
    }

    bool namesFolder(const Marker &marker, const QString &folder)
    {
        if (!marker.folderNames)
            return wasMadeWith(folder);
        return marker.folderNames->contains(QFileInfo(folder).fileName());
    }

} // namespace

void write(const QString &folder, const QStringList &laterNames) { write(ConfinedFolder::open(folder), laterNames); }

void write(const ConfinedFolder &folder, const QStringList &laterNames)
{
    const QStringList names = QStringList{QFileInfo(folder.path()).fileName()} + laterNames;
    FileDescriptor locked = folder.writeLockedFileAtomically(fileName.toString(), encoded(ProcessIdentity::current(), names));
    RunHeldLocks::keep(identityOf(folder.descriptor(), folder.path()), std::move(locked));
}

bool marksLeftover(const QString &folder)
{
    try {
        const ConfinedFolder confined = ConfinedFolder::open(folder);
        const Marker marker = decoded(confined.readFile(fileName.toString(), maximumSize));
        return namesFolder(marker, folder) && !isInUse(confined, fileName.toString()) && hasEnded(marker);
    } catch (const std::exception &) {
        return false;
    }
}

bool isUnfinished(const QString &folder)
{
    try {
        const ConfinedFolder confined = ConfinedFolder::open(folder);
        // The temporary name an atomic write of the marker gives its file.
        const QString temporaryPrefix = QLatin1Char('.') + fileName.toString() + QLatin1Char('.');
        // An empty folder carries nothing of ours: a user may make one under any name.
        bool traced = false;
        ConfinedFolder::Listing listing = confined.listing();
        while (const std::optional<ConfinedFolder::Entry> entry = listing.next()) {
            if (!entry->status || entry->status->kind != ItemAttributes::Status::Kind::file || entry->status->size > quint64(maximumSize))
                return false;
            traced = true;
            if (entry->name == fileName) {
                // A marker is renamed into place whole, so only a power cut that lost its data leaves one unreadable,
                // and then empty; a file of this name holding anything else is someone else's.
                if (isBlank(confined.readFile(entry->name, maximumSize)))
                    continue;
                return false;
            }
            if (!entry->name.startsWith(temporaryPrefix) || !OwnTemporaryFiles::isTemporaryName(entry->name)
                || !isStartOfMarker(confined.readFile(entry->name, maximumSize)))
                return false;
            if (const std::optional<QByteArray> run = ProcessRun::tagOf(QFile::encodeName(entry->name));
                (run && ProcessRun::isRunning(*run)) || isInUse(confined, entry->name))
                return false; // still being written
        }
        return traced;
    } catch (const std::exception &) {
        return false;
    }
}

void remove(const QString &folder)
{
    const ConfinedFolder confined = ConfinedFolder::open(folder);
    const FileIdentity identity = identityOf(confined.descriptor(), folder);
    if (!confined.contains(fileName.toString()))
        return RunHeldLocks::release(identity);
    confined.removeFile(fileName.toString());
    // Let go only once the marker is gone: unlocked, it would mark the copy as left by a run that ended.
    RunHeldLocks::release(identity);
    // A marker a power cut brought back would mark the finished copy as one still being made.
    DiskSync::syncDescriptor(confined.descriptor(), folder);
}

void removeMarkedFolder(const QString &folder)
{
    WriteSteps::reach(WriteSteps::Step::remove, folder);
    const QByteArray nativeFolder = QFile::encodeName(folder);
    const FileDescriptor opened(::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.isValid())
        throw PlatformError::posix(errno, folder);
    const QString markerPath = folder + QLatin1Char('/') + fileName.toString();
    // Everything but the marker first, through the application's one removal; the marker goes last.
    FileOperations::removeEntries(folder, [](const QString &name) { return name != fileName; });
    WriteSteps::reach(WriteSteps::Step::remove, markerPath);
    FileOperations::removeFileAt(opened.get(), QFile::encodeName(fileName.toString()), markerPath);
    RunHeldLocks::release(identityOf(opened.get(), folder));
    FileOperations::removeEmptyFolder(folder);
}

void removeMarkedFolderIn(const ConfinedFolder &parent, const QString &name)
{
    const ConfinedFolder folder = parent.subfolder(name);
    WriteSteps::reach(WriteSteps::Step::remove, folder.path());
    const QString marker = fileName.toString();
    // Everything but the marker first, one listing at a time: a removal while a listing runs may hide an entry from it.
    for (bool removed = true; removed;) {
        removed = false;
        ConfinedFolder::Listing listing = folder.listing();
        while (const std::optional<ConfinedFolder::Entry> entry = listing.next()) {
            if (entry->name != marker) {
                folder.removeItem(entry->name);
                removed = true;
            }
        }
    }
    if (folder.contains(marker)) {
        WriteSteps::reach(WriteSteps::Step::remove, folder.pathOf(marker));
        folder.removeFile(marker);
    }
    RunHeldLocks::release(identityOf(folder.descriptor(), folder.path()));
    parent.removeItem(name);
}

void removeMarkedFolderQuietly(const QString &folder) noexcept
{
    try {
        if (FileOperations::isFolder(folder))
            removeMarkedFolder(folder);
    } catch (const std::exception &) {
        // What is left keeps its marker, or is an empty folder: the next library load removes either.
    }
}

} // namespace StagingMarker
