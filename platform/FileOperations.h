// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <functional>

/**
 * The file operations the storage services build on: atomic writes, folder
 * creation, hard links, file identity and removal. Every failure is thrown as
 * a POSIX PlatformError carrying errno and the path involved. Nothing here
 * follows a symbolic link unless it says so.
 */
namespace FileOperations {

/// Larger than any file the application reads whole; a bigger one is refused rather than loaded.
inline constexpr qint64 defaultMaximumReadSize = 64 * 1024 * 1024;

/**
 * The whole content of the regular file at `path`. A link is not followed
 * (ELOOP), a folder fails with EISDIR and any other non-file with EINVAL, so
 * a file someone else may have placed cannot redirect or block the read. A
 * file longer than `maximumSize` bytes fails with EFBIG.
 */
QByteArray readFile(const QString &path, qint64 maximumSize = defaultMaximumReadSize);

/// Looks at each piece of a file as it is read; throws to stop the read.
using ReadInspector = std::function<void(QByteArrayView piece)>;

/**
 * readFile() that hands each piece to `inspect` before reading on, so a file
 * can be refused from its first bytes: until the last piece is inspected
 * the memory held grows only with what was read, never with the file's size.
 */
QByteArray readFile(const QString &path, qint64 maximumSize, const ReadInspector &inspect);

/// readFile() with `inspect` for a file the caller opened itself (say relative to a folder); `path` names it in errors.
QByteArray readRegularFile(int descriptor, const QString &path, qint64 maximumSize, const ReadInspector &inspect);

/// The status of the open `descriptor`, which must be a regular file (else EINVAL); `path` names it in errors.
struct stat regularFileStatus(int descriptor, const QString &path);

/// The same checks and cap for a file the caller opened itself (say relative to a folder); `path` names it in errors.
QByteArray readRegularFile(int descriptor, const QString &path, qint64 maximumSize);

/// The start of a file, and whether that was all of it.
struct FileStart {
    QByteArray data;
    bool isWhole = true;
};

/**
 * Up to the first `maximumSize` bytes of the regular file the caller opened,
 * with the checks of readRegularFile(); a longer file is cut rather than
 * refused, and never read further than one byte past the cap.
 */
FileStart readRegularFileStart(int descriptor, const QString &path, qint64 maximumSize);

/**
 * Writes `data` to a hidden temporary sibling of `path` and renames it into
 * place, so a reader sees either the old or the new content, never half of
 * it. An existing file keeps its permission bits; a new one gets 0666 less
 * the umask. The folder must exist. The data and then the folder are
 * synced, so once it returns a power cut leaves the new content.
 */
void writeAtomically(const QString &path, const QByteArray &data);

/// Writes all of `data` to an open descriptor, retrying short and interrupted writes; `path` names it in errors.
void writeAll(int descriptor, const QByteArray &data, const QString &path);

/**
 * Appends whole `lines` to a regular file opened for reading and appending. A file that ends inside a line (its
 * writer was killed in the middle of a long one) gets that line ended first, marked as cut with "…", so that the
 * first new line does not run on from it.
 */
void appendLines(int descriptor, const QByteArray &lines, const QString &path);

/**
 * Creates the folder and any missing parents, each synced into its parent;
 * an existing folder (or a link to one) is no error. A file in the way fails with EEXIST, a file in place
 * of a parent with ENOTDIR; the error names the path that could not be made.
 */
void createFolders(const QString &path);

/// Makes the one folder at `path` with `mode` (less the umask), its parent as named; something there already fails with EEXIST.
void createFolder(const QString &path, mode_t mode);

/**
 * Renames the item at `source` (a link as itself) to `destination` in one
 * step, replacing a file or an empty folder there, as rename(2) does; nothing
 * is synced. Errors name `errorPath`, `destination` when empty.
 */
void renameItem(const QString &source, const QString &destination, const QString &errorPath = {});

/// Removes the file or link at `path`, never a folder; a missing one is no error. Errors name `path`.
void removeFile(const QString &path);

/// removeFile() of the item `name` in the open folder `folder`; `path` names it in errors.
void removeFileAt(int folder, const QByteArray &name, const QString &path);

/// Removes the folder at `path` only when it is empty and no link; throws PlatformError (ENOTEMPTY, ENOTDIR, ENOENT...).
void removeEmptyFolder(const QString &path);

/// Makes `newPath` a hard link to `existingPath` (a link is linked as itself) and syncs its folder. Errors name `newPath`.
void createHardLink(const QString &existingPath, const QString &newPath);

/**
 * True when both items can be examined and have the same device and inode.
 * The items themselves are compared, never a link's target; any failure
 * answers false.
 */
bool isSameFile(const QString &first, const QString &second);

/// True when a real folder is at `path`: a link, even to a folder, is not one.
bool isFolder(const QString &path);

/// True when something, a dangling link included, exists at `path`.
bool itemExists(const QString &path);

/// The names in `folder`, hidden ones included (not "." and ".."), in listing order. Throws PlatformError.
QStringList folderEntries(const QString &folder);

/**
 * Removes the item at `path`: a file, a link (never its target) or a folder
 * with everything inside it. The folder that holds it is opened as named
 * (it is the caller's own place); from there every step goes through
 * descriptors without following a link: the item's folder is opened with
 * O_NOFOLLOW and emptied through that descriptor, and so on down. An item
 * exchanged for a link at any moment makes the removal fail, never reach
 * what the link points to. A missing `path` fails with ENOENT; an item
 * that disappears while the tree is being removed is no error.
 *
 * An item that cannot be removed (another owner's, immutable, a folder
 * that cannot be opened) does not stop the removal: everything else is
 * removed, and then IncompleteRemoval is thrown with the first item's
 * error and the count of those that stay.
 */
void removeItem(const QString &path);

/// removeItem() of the item `name` (its own bytes) in the open folder `folder`; `path` names it in errors.
void removeItemAt(int folder, const QByteArray &name, const QString &path);

/**
 * Removes, as removeItem() does, every item in `folder` whose name `chosen`
 * accepts (all items without it). Each is reached by its name's own bytes,
 * so one whose name is not UTF-8 goes too. An item that cannot be removed
 * does not stop the others: IncompleteRemoval is thrown once all were
 * tried. A folder that cannot be opened throws PlatformError.
 */
void removeEntries(const QString &folder, const std::function<bool(const QString &name)> &chosen = {});

/// removeEntries() of the open folder `folder`, which nothing reaches by a path; `path` names it in errors.
void removeEntriesIn(int folder, const QString &path, const std::function<bool(const QString &name)> &chosen = {});
/// removeEntries() of the folder `folderName` (its own bytes) in the open folder `parent`, no link followed; `path` names it in errors.
void removeEntriesAt(int parent, const QByteArray &folderName, const QString &path,
                     const std::function<bool(const QString &name)> &chosen = {});

} // namespace FileOperations
