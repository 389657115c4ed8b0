// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"
#include "FileOperations.h"
#include "ItemAttributes.h"

#include <QByteArray>
#include <QString>

#include <dirent.h>

#include <memory>
#include <optional>

/**
 * A folder that someone else may change while we work in it, such as the
 * part of a bundle that a running guest writes to. The folder is opened once
 * without following a link, and every later operation is made relative to
 * that open folder and never follows a link either: an item swapped for a
 * link by the other side makes the operation fail instead of leading it out
 * of the folder. Reads take regular files only, never block and stop at a
 * size cap, so a FIFO, a device or a huge sparse file reads as an error.
 * Every failure throws PlatformError::posix naming the item's path.
 *
 * @code
 * const ConfinedFolder requests = ConfinedFolder::create(automation + QStringLiteral("/Requests"));
 * requests.writeFileAtomically(QStringLiteral("A.json"), data);
 * const QByteArray status = ConfinedFolder::open(automation).readFile(QStringLiteral("Status.json"), 1024 * 1024);
 * @endcode
 */
class ConfinedFolder
{
public:
    struct Entry {
        QString name;
        /// Absent when the entry could not be examined (it may have gone since the listing).
        std::optional<ItemAttributes::Status> status;
    };

    /// Opens the folder at `path`. A link there fails with ENOTDIR, as does any other item that is not a folder.
    static ConfinedFolder open(const QString &path);

    /**
     * Makes sure a real folder is at `path` and opens it. Its parent must
     * exist already (a missing one fails with ENOENT) and is never made: a
     * folder inside a bundle that has gone must not bring back an empty
     * bundle folder. A link in its place is removed and a folder made
     * instead, so the folder is always one of ours and never the link's
     * target. Any other item in the way fails with EEXIST. A folder made
     * is synced into its parent.
     */
    static ConfinedFolder create(const QString &path);

    ConfinedFolder(ConfinedFolder &&) noexcept = default;
    ConfinedFolder &operator=(ConfinedFolder &&) noexcept = default;

    const QString &path() const { return m_path; }
    QString pathOf(const QString &name) const;

    /// The folder `name` inside this one, opened as by open(): a link fails.
    ConfinedFolder subfolder(const QString &name) const;
    /// The folder `name` inside this one, made sure of as by create().
    ConfinedFolder createSubfolder(const QString &name) const;

    /**
     * The entries of a folder one at a time, hidden ones included, in
     * listing order. The kernel hands them over a block at a time and
     * nothing is kept of those given, so a folder of any width (a guest's,
     * with a million files) costs no more memory than a narrow one. The
     * listing has a descriptor of its own and may outlive its folder.
     */
    class Listing
    {
    public:
        Listing(Listing &&) noexcept = default;
        Listing &operator=(Listing &&) noexcept = default;

        /// The next entry, examined now; none once all were given. Throws PlatformError naming the folder.
        std::optional<Entry> next();

    private:
        friend class ConfinedFolder;
        struct StreamCloser {
            void operator()(DIR *stream) const;
        };
        Listing(std::unique_ptr<DIR, StreamCloser> stream, QString path);

        std::unique_ptr<DIR, StreamCloser> m_stream;
        QString m_path;
    };

    /// Lists the folder from its start.
    Listing listing() const;
    /// Whether anything, a link or a dangling link included, is named `name`.
    bool contains(const QString &name) const;

    /**
     * The content of the regular file `name`. A link fails with ELOOP, a
     * folder with EISDIR, any other kind of item with EINVAL, and a file
     * longer than `maximumSize` with EFBIG, without reading it.
     */
    QByteArray readFile(const QString &name, qint64 maximumSize) const;

    /// readFile() that hands each piece to `inspect` as FileOperations::readFile() does, so a file can be refused from its first bytes.
    QByteArray readFile(const QString &name, qint64 maximumSize, const FileOperations::ReadInspector &inspect) const;

    /// Up to the first `maximumSize` bytes of the regular file `name`, refused as by readFile() except that a longer file is cut.
    FileOperations::FileStart readFileStart(const QString &name, qint64 maximumSize) const;

    /**
     * Writes `data` to a new hidden file in this folder and renames it over
     * `name`, so a reader sees the old content or the new, never a part.
     * Whatever was at `name` (a link included) is replaced, not written
     * through. The new file gets 0666 less the umask. The data and then
     * the folder are synced, so a power cut leaves the old file or the new.
     * The hidden file is locked while it is written (OpenFileLock), so a
     * process that finds it sees that it is being written.
     */
    void writeFileAtomically(const QString &name, const QByteArray &data) const;

    /**
     * A new file under a hidden name beside `name` in the folder, locked from
     * the moment it is made (OpenFileLock) so that a process that finds it
     * sees that it is being written, and removed again unless putInPlace()
     * renames it over `name`. It works through the folder's descriptor, which
     * it does not own: the folder must outlive it.
     */
    class StagedFile
    {
    public:
        StagedFile(StagedFile &&) noexcept;
        StagedFile &operator=(StagedFile &&) = delete;
        ~StagedFile();

        /**
         * Syncs the data, renames the file over its name (a WriteSteps step)
         * and syncs the folder, so a power cut leaves the old item or the
         * whole new file. Once only.
         */
        void putInPlace();

    private:
        friend class ConfinedFolder;
        struct Entry;
        explicit StagedFile(std::unique_ptr<Entry> entry);

        std::unique_ptr<Entry> m_entry;
    };

    /// `data` written whole into a StagedFile for `name`: nothing is at `name` until it is put in place.
    StagedFile stageFile(const QString &name, const QByteArray &data) const;

    /**
     * writeFileAtomically() whose file holds an exclusive lock (OpenFileLock)
     * from the moment it is made, under its hidden name and then under
     * `name`, for as long as the answered descriptor stays open: any process
     * that finds the file sees that the work that wrote it goes on.
     */
    FileDescriptor writeLockedFileAtomically(const QString &name, const QByteArray &data) const;

    /// Appends whole `lines` to the regular file `name` (FileOperations::appendLines()), creating it (0644 less the
    /// umask); a link there fails with ELOOP.
    void appendLinesToFile(const QString &name, const QByteArray &lines) const;

    /// Removes the file or link `name`; a folder fails with EISDIR.
    void removeFile(const QString &name) const;

    /// Removes `name` whatever it is, a folder with everything inside it, as FileOperations::removeItemAt() does.
    void removeItem(const QString &name) const;

    /**
     * Renames `name` to `newName` within this folder, neither followed when a
     * link; the rename is a WriteSteps step. With `replace`, an item at
     * `newName` is replaced; without, it fails with EEXIST (on a file system
     * that takes no flags for a rename, only when the item was there before
     * it started). Nothing is synced.
     */
    void renameItem(const QString &name, const QString &newName, bool replace) const;

    /// The attributes of `name` itself (a link is not followed).
    ItemAttributes::Status status(const QString &name) const;

    /**
     * Copies the regular file `source` (the caller's own, opened without
     * following a link) to a new hidden file in this folder, sparse and with
     * its permission bits, and renames it over `name` as
     * writeFileAtomically() does.
     */
    void copyFile(const QString &source, const QString &name) const;

    /**
     * copyFile() of the regular file `name` of the open folder `source`,
     * opened from there without following a link, to `newName` here.
     */
    void copyFileFrom(const ConfinedFolder &source, const QString &name, const QString &newName) const;

    /**
     * Makes `newName` in this folder a hard link to the item `name` of the
     * open folder `source` (this one, or another on the same file system):
     * to the item itself, a link there being linked as a link, never
     * followed. An item at `newName` fails with EEXIST. The link is a
     * WriteSteps step; nothing is synced.
     */
    void linkItem(const ConfinedFolder &source, const QString &name, const QString &newName) const;

    /// Gives the regular file `name` this modification time; a link fails with ELOOP, anything else but a file with EINVAL.
    void setModificationTime(const QString &name, const struct timespec &time) const;

    /// Adds the execute bits (0111) to the regular file `name`; a link fails with ELOOP, anything else but a file with EINVAL.
    void makeExecutable(const QString &name) const;

    /// Removes the quarantine mark from `name` itself, as ExtendedAttributes::removeQuarantineAt() does.
    void removeQuarantine(const QString &name) const;

    /// The open folder, for the *at calls of those who work on it further; it stays owned by this object.
    int descriptor() const { return m_descriptor.get(); }

private:
    ConfinedFolder(FileDescriptor descriptor, QString path);
    static ConfinedFolder createIn(int parentDescriptor, const QString &name, const QString &path);

    FileDescriptor m_descriptor;
    QString m_path;
};
