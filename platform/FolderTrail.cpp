// SPDX-License-Identifier: MIT
#include "FolderTrail.h"

#include "ItemPathText.h"
#include "PlatformError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Every folder the trail opens is read-only, must be a directory, is close-on-exec and is opened
// with O_NOFOLLOW, so a link put in place of a folder makes the open fail instead of leading
// elsewhere.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// The entries read from a folder at once: about a thousand short names.
constexpr size_t listingBlockSize = 32 * 1024;

// getdents64 hands back "." and ".." like any other entry, so they are skipped here; otherwise a
// walk would enter the folder itself or its parent.
bool isDotOrDotDot(const char *name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

} // namespace

// m_top is only borrowed and is never closed here. Listing the top uses a second descriptor of its
// own.
FolderTrail::FolderTrail(int top, QString topPath)
    : m_top(top)
    , m_topPath(std::move(topPath))
{
}

int FolderTrail::descriptor() const
{
    // The deepest level's descriptor is always open. enter() only closes a level that lies
    // openLevels below the newest one, and leave() reopens a parent before that parent becomes the
    // deepest.
    return m_levels.empty() ? m_top : m_levels.back().descriptor.get();
}

QByteArray FolderTrail::name() const
{
    return m_levels.empty() ? QByteArray() : m_levels.back().name;
}

QByteArray FolderTrail::topLevelName() const
{
    return m_levels.empty() ? QByteArray() : m_levels.front().name;
}

void FolderTrail::enter(const QByteArray &name)
{
    // The child is opened by its own bytes relative to the current folder, never by a path from
    // the top.
    FileDescriptor child(::openat(descriptor(), name.constData(), folderFlags));
    if (!child.isValid())
        throw PlatformError::posix(errno, describe(name));
    struct stat status {
    };
    // The device and inode recorded here are what leave() compares against when it comes back to
    // this level through "..".
    if (::fstat(child.get(), &status) != 0)
        throw PlatformError::posix(errno, describe(name));
    // The new level's listing starts empty, so the first nextName() in it reads from the folder's
    // start.
    m_levels.push_back(Level {name, status.st_dev, status.st_ino, std::move(child), {}});
    // The level that just left the window of open ones gives its descriptor and its block of names back;
    // leave() reopens it, and its listing goes on from the last name given.
    if (m_levels.size() > size_t(openLevels)) {
        // With openLevels 16, entering the 17th level makes the size 17 and closes index 17-1-16 =
        // 0, the first level below the top. Each further enter() closes exactly one more level, so
        // at most 16 level descriptors stay open.
        Level &closed = m_levels[m_levels.size() - 1 - size_t(openLevels)];
        closed.descriptor.reset();
        closed.listing.block.reset();
        // Emptying the block makes the next nextName() call readBlock(). The reopened flag then
        // makes it seek to resumeAt, so the fresh descriptor goes on after the last name given.
        closed.listing.filled = closed.listing.next = 0;
        closed.listing.reopened = true;
    }
}

void FolderTrail::leave()
{
    if (m_levels.empty())
        return;
    // Only a parent whose descriptor was closed needs reopening; inside the window of open levels,
    // popping is enough.
    if (m_levels.size() >= 2 && !m_levels[m_levels.size() - 2].descriptor.isValid()) {
        Level &parent = m_levels[m_levels.size() - 2];
        // Back up through "..", never by a path from the top: the levels between may be thousands.
        FileDescriptor reopened(::openat(m_levels.back().descriptor.get(), "..", folderFlags));
        if (!reopened.isValid()) {
            const int error = errno;
            // The level is popped before throwing, so describe() names the parent that could not
            // be reached.
            m_levels.pop_back();
            throw PlatformError::posix(error, describe());
        }
        struct stat status {
        };
        // If fstat fails, the result counts as a different folder, so it too ends in ESTALE.
        const bool same = ::fstat(reopened.get(), &status) == 0 && status.st_dev == parent.device && status.st_ino == parent.inode;
        m_levels.pop_back();
        if (!same) // moved while we were below it: its ".." is somewhere else now
            throw PlatformError::posix(ESTALE, describe());
        // The parent becomes the deepest level again with a live descriptor. Its listing still has
        // reopened set, so it resumes by seeking.
        parent.descriptor = std::move(reopened);
        return;
    }
    m_levels.pop_back();
}

bool FolderTrail::nextName(QByteArray &name)
{
    int descriptor = -1;
    Listing *listing = nullptr;
    if (m_levels.empty()) {
        if (!m_topListingDescriptor.isValid()) {
            // Opening "." relative to m_top gives a separate open file description, so the
            // caller's descriptor offset is not moved by listing.
            m_topListingDescriptor.reset(::openat(m_top, ".", folderFlags));
            if (!m_topListingDescriptor.isValid())
                throw PlatformError::posix(errno, describe());
        }
        descriptor = m_topListingDescriptor.get();
        listing = &m_topListing;
    } else {
        descriptor = m_levels.back().descriptor.get();
        listing = &m_levels.back().listing;
    }
    for (;;) {
        // A new block is read only once every entry of the previous one has been handed out.
        if (listing->next == listing->filled && !readBlock(descriptor, *listing))
            return false;
        // Entries lie packed in the block, each d_reclen bytes long. Its d_off is the position
        // just past that entry.
        const auto *entry = reinterpret_cast<const struct dirent64 *>(listing->block.get() + listing->next);
        listing->next += entry->d_reclen;
        // resumeAt tracks the last entry consumed, "." and ".." included, so a later lseek
        // continues right after it.
        listing->resumeAt = entry->d_off;
        if (!isDotOrDotDot(entry->d_name)) {
            name = QByteArray(entry->d_name);
            return true;
        }
    }
}

bool FolderTrail::readBlock(int descriptor, Listing &listing) const
{
    // Once getdents64 has returned 0, later calls answer false without another system call.
    if (listing.ended)
        return false;
    // The block is allocated lazily and released at the end of the folder or when its level's
    // descriptor is closed. This keeps at most one block per open level plus the top.
    if (!listing.block)
        listing.block.reset(new char[listingBlockSize]);
    if (listing.reopened) {
        if (::lseek(descriptor, listing.resumeAt, SEEK_SET) < 0)
            throw PlatformError::posix(errno, describe());
        listing.reopened = false;
    }
    ssize_t read = 0;
    // A read interrupted by a signal is retried rather than reported.
    do
        read = ::getdents64(descriptor, listing.block.get(), listingBlockSize);
    while (read < 0 && errno == EINTR);
    if (read < 0)
        throw PlatformError::posix(errno, describe());
    listing.filled = size_t(read);
    listing.next = 0;
    if (read == 0) {
        listing.ended = true;
        listing.block.reset();
        return false;
    }
    return true;
}

// For example, levels "a" and "b" with name "c" give "a/b/c"; at the top the result is just the
// name.
QByteArray FolderTrail::relativePath(const QByteArray &name) const
{
    QByteArray path;
    for (const Level &level : m_levels)
        path += level.name + '/';
    return path + name;
}

QString FolderTrail::describe() const
{
    // ItemPathText::below numbers levels from 1, hence the index level - 1.
    return ItemPathText::below(m_topPath, depth(), [this](int level) { return m_levels[size_t(level - 1)].name; });
}

QString FolderTrail::describe(const QByteArray &name) const
{
    // The item is treated as one level deeper than the current folder, named by `name`.
    const int levels = depth() + 1;
    return ItemPathText::below(m_topPath, levels,
                               [this, levels, &name](int level) { return level == levels ? name : m_levels[size_t(level - 1)].name; });
}
