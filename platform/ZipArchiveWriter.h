// SPDX-License-Identifier: MIT
#pragma once

#include "LeftOutItems.h"
#include "ZipEntryLimits.h"

#include <QString>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <stdexcept>

/**
 * Writes a zip archive of folders straight from the disk, without a staging
 * copy: entries compressed with deflate at level 6, names as their own
 * bytes (flagged as UTF-8 where they are UTF-8 and not plain ASCII), and the
 * Zip64 extensions wherever an entry or the archive passes 4 GiB. The holes
 * of sparse files are never read: they stand in the archive as the zeros
 * they are, deflated once per process (see ZipContentDeflater), so the time
 * an archive takes follows the data its files hold, not their length. An
 * item the format cannot hold (a path past 65,535 bytes) is refused with
 * ZipEntryLimits::Refusal before anything of it is written, never left out;
 * modification times are kept within what the format stores.
 *
 * The walk goes through a tree of any depth the way every walk here does
 * (FolderTrail): by descriptors relative to the folder above, a few of them
 * at a time, never by a path; each folder is listed a block of names at a
 * time and its entries go into the archive in the order it lists them, so a
 * folder of a million names costs no more memory than a small one. The
 * archive's index goes to the disk past a megabyte (ZipCentralDirectory).
 *
 * The file is created when the writer is made (never over an existing item)
 * and is complete only once finish() returned; a writer dropped before that
 * removes its partial file. Blocking: run it off the GUI thread.
 *
 * @code
 * ZipArchiveWriter archive(path);
 * archive.addFolder(bundle, QStringLiteral("Build Agent.vm"), [](const QString &relative, const struct stat &) {
 *     return relative != QStringLiteral("Logs");
 * });
 * archive.finish();
 * @endcode
 */
class ZipArchiveWriter
{
public:
    /// Decides whether an item below the added folder travels; `relativePath` is "/"-joined from that folder.
    using Filter = std::function<bool(const QString &relativePath, const struct stat &status)>;

    /**
     * Hears how many bytes of file content the archive has taken in so far,
     * holes included; called after every MiB at most and after every entry
     * without content. It may throw to stop the archive: the exception
     * leaves addFolder(), and the writer, once dropped, removes its partial
     * file.
     */
    using Progress = std::function<void(qint64 contentBytes)>;

    /// The compressor failed by itself. Reading the items and writing the file fail with PlatformError instead.
    class CompressionError : public std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /// Creates the archive file; something already at `archivePath` fails with EEXIST.
    explicit ZipArchiveWriter(const QString &archivePath);
    ~ZipArchiveWriter();
    ZipArchiveWriter(const ZipArchiveWriter &) = delete;
    ZipArchiveWriter &operator=(const ZipArchiveWriter &) = delete;

    const QString &archivePath() const;

    /**
     * The bytes of file content addFolder() takes in for `folder` with
     * `entryName` and `include`: the sizes of the regular files that travel,
     * holes counted, walked the same way and without following links. What
     * progress reports reaches this once the folder is added, unless files
     * change meanwhile. Refuses, as addFolder() would, an item the format
     * cannot hold (ZipEntryLimits::Refusal), before any archive is written.
     */
    static qint64 contentSize(const QString &folder, const QString &entryName, const Filter &include = {});
    /// contentSize() of the folder the caller opened, `folder`, which `folderPath` only names.
    static qint64 contentSize(int folder, const QString &folderPath, const QString &entryName, const Filter &include = {});
    /// Reports the content taken in from now on to `progress`, on the thread that writes.
    void setProgress(Progress progress);

    /**
     * Adds `folder` as the entry "<entryName>/" and then, folders before
     * their content, every item below it that `include` accepts (all without
     * a filter). A folder that is refused is left out with its content.
     * Hidden items count like any other; links are stored as links and never
     * followed; sockets, FIFOs and devices are passed over, since they hold
     * no data, and answered as the items left out. An item the format cannot
     * hold fails the whole archive with ZipEntryLimits::Refusal.
     */
    LeftOutItems addFolder(const QString &folder, const QString &entryName, const Filter &include = {});
    /**
     * addFolder() of the folder the caller opened, `folder`, which
     * `folderPath` only names: for an archive of a folder its caller has
     * confirmed (a VM's, which a user may swap for another one's
     * meanwhile), whose path is never looked up again.
     */
    LeftOutItems addFolder(int folder, const QString &folderPath, const QString &entryName, const Filter &include = {});

    /// Writes the archive's central directory, syncs the file to the disk and closes it.
    void finish();

private:
    class Archive;
    std::unique_ptr<Archive> m_archive;
};
