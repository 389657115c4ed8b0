// SPDX-License-Identifier: MIT
#include "FolderTrail.h"

#include "ItemPathText.h"
#include "PlatformError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

FolderTrail::FolderTrail(int top, QString topPath)
    : m_top(top)
    , m_topPath(std::move(topPath))
{
}

int FolderTrail::descriptor() const
{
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
    FileDescriptor child(::openat(descriptor(), name.constData(), folderFlags));
    if (!child.isValid())
        throw PlatformError::posix(errno, describe(name));
    struct stat status {
    };
    if (::fstat(child.get(), &status) != 0)
        throw PlatformError::posix(errno, describe(name));
    m_levels.push_back(Level {name, status.st_dev, status.st_ino, std::move(child)});
    // The level that just left the window of open ones gives its descriptor back; leave() reopens it.
    if (m_levels.size() > size_t(openLevels))
        m_levels[m_levels.size() - 1 - size_t(openLevels)].descriptor.reset();
}

void FolderTrail::leave()
{
    if (m_levels.empty())
        return;
    if (m_levels.size() >= 2 && !m_levels[m_levels.size() - 2].descriptor.isValid()) {
        Level &parent = m_levels[m_levels.size() - 2];
        // Back up through "..", never by a path from the top: the levels between may be thousands.
        FileDescriptor reopened(::openat(m_levels.back().descriptor.get(), "..", folderFlags));
        if (!reopened.isValid()) {
            const int error = errno;
            m_levels.pop_back();
            throw PlatformError::posix(error, describe());
        }
        struct stat status {
        };
        const bool same = ::fstat(reopened.get(), &status) == 0 && status.st_dev == parent.device && status.st_ino == parent.inode;
        m_levels.pop_back();
        if (!same) // moved while we were below it: its ".." is somewhere else now
            throw PlatformError::posix(ESTALE, describe());
        parent.descriptor = std::move(reopened);
        return;
    }
    m_levels.pop_back();
}

QString FolderTrail::describe() const
{
    return ItemPathText::below(m_topPath, depth(), [this](int level) { return m_levels[size_t(level - 1)].name; });
}

QString FolderTrail::describe(const QByteArray &name) const
{
    const int levels = depth() + 1;
    return ItemPathText::below(m_topPath, levels,
                               [this, levels, &name](int level) { return level == levels ? name : m_levels[size_t(level - 1)].name; });
}
