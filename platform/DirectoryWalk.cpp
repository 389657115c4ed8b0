// SPDX-License-Identifier: MIT
#include "DirectoryWalk.h"

#include "FileDescriptor.h"
#include "FolderTrail.h"
#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"

#include <QFile>
#include <QList>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace DirectoryWalk {

namespace {

    struct DirectoryCloser {
        void operator()(DIR *directory) const { ::closedir(directory); }
    };

    /// The names in the open folder, without "." and "..", in listing order; 0 or the errno of the failure.
    int listNames(int folderDescriptor, QList<QByteArray> &names)
    {
        const int listingDescriptor = ::dup(folderDescriptor);
        if (listingDescriptor < 0)
            return errno;
        const std::unique_ptr<DIR, DirectoryCloser> stream(::fdopendir(listingDescriptor));
        if (!stream) {
            const int error = errno;
            ::close(listingDescriptor);
            return error;
        }
        for (;;) {
            errno = 0;
            const dirent *entry = ::readdir(stream.get());
            if (!entry)
                return errno;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.append(QByteArray(entry->d_name));
        }
    }

    class Walker
    {
    public:
        Walker(const Options &options, const Visitor &visit)
            : m_options(options)
            , m_visit(visit)
        {
        }

        /// Iterative, so that the depth of the tree costs neither stack nor descriptors, and listed a block at a time
        /// (FolderTrail::nextName), so that the width of a folder costs no memory either.
        void walk(int folderDescriptor, const QString &folderPath) const
        {
            FolderTrail trail(folderDescriptor, folderPath);
            std::vector<struct stat> entered; // each folder's own status, for its visit after its content
            for (;;) {
                QByteArray nativeName;
                if (!nextName(trail, nativeName)) {
                    if (entered.empty())
                        return;
                    const struct stat status = entered.back();
                    entered.pop_back();
                    // A folder is visited after its content, from its parent.
                    const QByteArray name = trail.name();
                    if (!leave(trail))
                        return;
                    m_visit(item(trail, name, status));
                    continue;
                }
                if (m_options.hidden == HiddenItems::skip && nativeName.startsWith('.'))
                    continue;
                struct stat status {
                };
                if (::fstatat(trail.descriptor(), nativeName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno != ENOENT) // ENOENT: removed since the listing
                        fail(errno, trail.describe(nativeName));
                    continue;
                }
                if (!S_ISDIR(status.st_mode)) {
                    m_visit(item(trail, nativeName, status));
                    continue;
                }
                // O_NOFOLLOW: a folder swapped for a link since fstatat fails here instead of leading out of the tree.
                try {
                    trail.enter(nativeName);
                } catch (const PlatformError &error) {
                    if (error.code() != ENOENT)
                        fail(error);
                    m_visit(item(trail, nativeName, status));
                    continue;
                }
                entered.push_back(status);
            }
        }

        void fail(int error, const QString &path) const
        {
            if (m_options.failures == Failures::thrown)
                throw PlatformError::posix(error, path);
        }

        void fail(const PlatformError &error) const
        {
            if (m_options.failures == Failures::thrown)
                throw error;
        }

    private:
        static Item item(const FolderTrail &trail, const QByteArray &name, const struct stat &status)
        {
            return Item {trail.describe(name), status, trail.descriptor(), name, trail.topLevelName()};
        }

        /// The next name of the folder the walk is in; a folder that cannot be listed (passed over) has no more.
        bool nextName(FolderTrail &trail, QByteArray &name) const
        {
            try {
                return trail.nextName(name);
            } catch (const PlatformError &error) {
                fail(error);
                return false;
            }
        }

        /// Back up to the folder's parent; false when the walk must end there (passed over).
        bool leave(FolderTrail &trail) const
        {
            try {
                trail.leave();
                return true;
            } catch (const PlatformError &error) {
                fail(error);
                return false;
            }
        }

        const Options &m_options;
        const Visitor &m_visit;
    };

} // namespace

QList<QByteArray> namesIn(int folderDescriptor, const QString &path)
{
    GuiThreadDiskCheck::noteRead("list", path);
    QList<QByteArray> names;
    if (const int error = listNames(folderDescriptor, names); error != 0)
        throw PlatformError::posix(error, path);
    return names;
}

void forEachItemBelow(const QString &folder, Options options, const Visitor &visit)
{
    GuiThreadDiskCheck::noteRead("list", folder);
    const Walker walker(options, visit);
    // O_NOFOLLOW here too: a folder exchanged for a link just before the walk must not lead it elsewhere.
    const FileDescriptor root(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.isValid())
        return walker.fail(errno, folder);
    walker.walk(root.get(), folder);
}

void forEachItemBelow(int folderDescriptor, const QString &path, Options options, const Visitor &visit)
{
    GuiThreadDiskCheck::noteRead("list", path);
    Walker(options, visit).walk(folderDescriptor, path);
}

} // namespace DirectoryWalk
