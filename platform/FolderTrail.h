// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <memory>
#include <vector>

/**
 * The folders a walk went through, from the folder it started in (the top)
 * down to the one it is in now, for trees of any depth that someone else (a
 * guest) may change during the walk.
 *
 * Each level keeps its name's own bytes and its identity (device and inode),
 * never a path. Only the deepest `openLevels` levels and the top hold a
 * descriptor (the top a second one once it is listed), so a walk 10,000 levels deep needs as few descriptors as one
 * 16 levels deep. Going back up to a level whose descriptor was closed
 * opens ".." of the level below without following a link and checks that
 * it is the folder recorded on the way down: a folder that was moved
 * meanwhile stops the walk with ESTALE instead of leading it elsewhere.
 * Going down opens the child relative to its parent with O_NOFOLLOW, so a
 * link never leads it out of the tree either.
 *
 * describe() names an item for a message in a few hundred characters at
 * most, whatever the depth: see ItemPathText.
 *
 *     FolderTrail trail(root.get(), rootPath);
 *     trail.enter(name);           // now in rootPath/name
 *     ::fstatat(trail.descriptor(), child, ...);
 *     trail.leave();               // back in rootPath
 *
 * nextName() lists the folder the walk is in a block of entries at a time
 * and takes up where it was once the walk comes back from below, so a walk
 * holds a few blocks, never a folder's whole listing, however wide the
 * folders someone else made.
 */
class FolderTrail
{
public:
    /// Levels below the top that keep their descriptor; deeper walks reopen the others through "..".
    static constexpr int openLevels = 16;

    /// Starts at the open folder `top`, which the caller keeps open while the trail lives; `topPath` names it in messages.
    FolderTrail(int top, QString topPath);
    FolderTrail(const FolderTrail &) = delete;
    FolderTrail &operator=(const FolderTrail &) = delete;

    /// 0 at the top, 1 in a folder directly inside it, and so on.
    int depth() const { return int(m_levels.size()); }
    /// The folder the walk is in, always open.
    int descriptor() const;
    /// The name of the folder the walk is in (empty at the top).
    QByteArray name() const;
    /// The name of the level-1 folder the walk is in (empty at the top).
    QByteArray topLevelName() const;

    /**
     * Goes down into the folder `name` of the current folder, opened without
     * following a link. Throws PlatformError naming it (ENOTDIR or ELOOP for
     * a link, ENOENT when it is gone, EMFILE when the process has no
     * descriptor left).
     */
    void enter(const QByteArray &name);
    /**
     * Goes back up one level (not above the top). Throws PlatformError:
     * ESTALE when the folder there is no longer the one left on the way
     * down. After a failure the walk must stop; the trail is of no more use.
     */
    void leave();

    /**
     * The next name in the listing of the folder the walk is in, its own
     * bytes ("." and ".." left out), in listing order; false once all were
     * given. Each folder is listed once from its start, the first time the
     * walk is in it; names made or removed meanwhile may or may not be
     * given, as with readdir(). Throws PlatformError naming the folder.
     */
    bool nextName(QByteArray &name);

    /// The path of the item `name` of the current folder below the top, as the bytes of its names joined by "/".
    QByteArray relativePath(const QByteArray &name) const;

    /// The current folder for a message.
    QString describe() const;
    /// The item `name` of the current folder for a message.
    QString describe(const QByteArray &name) const;

private:
    /// Where the listing of one level is: a block read from it, and the position of the last name given.
    struct Listing {
        std::unique_ptr<char[]> block; ///< given back with the level's descriptor; read again from `resumeAt`
        size_t filled = 0;
        size_t next = 0;
        off_t resumeAt = 0;
        bool reopened = false; ///< the descriptor is not the one the listing read from: seek to resumeAt first
        bool ended = false;
    };

    struct Level {
        QByteArray name;
        dev_t device;
        ino_t inode;
        FileDescriptor descriptor; ///< closed for all but the deepest openLevels levels
        Listing listing;
    };

    bool readBlock(int descriptor, Listing &listing) const;

    int m_top;
    QString m_topPath;
    std::vector<Level> m_levels;
    FileDescriptor m_topListingDescriptor; ///< the top's own, so listing it leaves the caller's descriptor as it was
    Listing m_topListing;
};
