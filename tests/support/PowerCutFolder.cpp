// SPDX-License-Identifier: MIT
// A FUSE folder that keeps only what was synced, for tests that cut the power.
//
// It mirrors a backing folder (the live tree) and beside it keeps a durable
// image of that tree, as a disk would after a power cut:
//   - a file's data as of its last fsync or fdatasync (none at all for a file
//     never synced: it comes back empty);
//   - a folder's entries (items made, renamed, linked and removed in it) only
//     as of that folder's last fsync.
// Items are followed by their backing inode, so a file renamed after its
// data was synced keeps that data, and hard links stay one item.
//
// At start everything in the backing folder counts as durable. Once the
// folder is unmounted ("the power is cut"), the durable image is written out
// as an ordinary folder tree and the program ends: the test loads whatever
// survived from there, and may mount it again for its next step.
//
// Items keep their inode numbers through a power cut, as on a real disk (the
// application recognises a bundle folder by its inode): the numbers shown
// are the folder's own, kept beside each tree in "<tree>.inodes" (relative
// path and inode number a line) for the next mount of either tree.
//
// A test may also ask, at any step of a write, for the image a power cut at
// that very moment would leave, while the folder goes on serving: a mkdir of
// "/.power-cut-<name>" writes it out as "<durable output folder>-<name>"
// (with its ".inodes") and fails with ECANCELED, making nothing.
//
// Usage: power_cut_folder <backing folder> <durable output folder> <mount point>
// It prints "ready" on its standard output once the folder is mounted.
// Unmount with: fusermount3 -u <mount point>

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

std::string backing;
/// Where the durable image goes when the folder is unmounted.
std::string output;
/// The folder a test makes to ask for the image of a power cut right now.
constexpr char cutRequestPrefix[] = "/.power-cut-";

int result(int value)
{
    return value < 0 ? -errno : 0;
}

std::string real(const char *path)
{
    return backing + path;
}

/// What a disk would still hold of one item after a power cut.
struct DurableItem {
    enum class Kind { file, folder, link } kind = Kind::file;
    mode_t mode = 0600;
    /// A file's data extents as of its last sync, by offset (holes are not kept); none for a file never synced.
    std::map<off_t, std::string> extents;
    off_t length = 0;
    /// A folder's entries as of its last sync, each an item id.
    std::map<std::string, std::uint64_t> entries;
    std::string linkTarget;
    /// The inode number the folder shows for the item, the same through power cuts and mounts.
    ino_t shownInode = 0;
};

std::map<std::uint64_t, DurableItem> items;
/// The live item each backing inode stands for; an inode whose last name went is forgotten, as it may be reused.
std::map<ino_t, std::uint64_t> liveItems;
std::uint64_t nextItem = 1;
std::uint64_t rootItem = 0;
/// The inode numbers the items of the backing folder showed before this mount, by path below it; empty on the first mount.
std::map<std::string, ino_t> earlierInodes;
/// Items new to this mount show numbers above any shown before.
ino_t nextShownInode = ino_t(1) << 40;
/// While the first mount of a tree looks at what it holds, its items show their own numbers.
bool firstMount = false;

std::string relativeToBacking(const std::string &path)
{
    return path.size() > backing.size() ? path.substr(backing.size() + 1) : std::string(".");
}

DurableItem::Kind kindOf(mode_t mode)
{
    return S_ISDIR(mode) ? DurableItem::Kind::folder : S_ISLNK(mode) ? DurableItem::Kind::link : DurableItem::Kind::file;
}

/// The item at the backing path (links not followed), made on first sight with nothing durable yet.
std::uint64_t itemAt(const std::string &path, const struct stat &status)
{
    if (const auto known = liveItems.find(status.st_ino); known != liveItems.end())
        return known->second;
    const std::uint64_t id = nextItem++;
    DurableItem &item = items[id];
    if (const auto earlier = earlierInodes.find(relativeToBacking(path)); earlier != earlierInodes.end())
        item.shownInode = earlier->second;
    else
        item.shownInode = firstMount ? status.st_ino : nextShownInode++;
    item.kind = kindOf(status.st_mode);
    item.mode = status.st_mode & 07777;
    if (item.kind == DurableItem::Kind::link) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        item.linkTarget.assign(target, size_t(std::max<ssize_t>(length, 0)));
    }
    liveItems[status.st_ino] = id;
    return id;
}

/// Takes the current content of the file open for reading as its durable data: its data extents, so a sparse file takes only what it holds.
int readExtents(int fd, std::uint64_t id)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return -errno;
    std::map<off_t, std::string> extents;
    off_t offset = 0;
    while (offset < status.st_size) {
        const off_t start = ::lseek(fd, offset, SEEK_DATA);
        if (start < 0)
            break; // no data past offset
        off_t end = ::lseek(fd, start, SEEK_HOLE);
        if (end < 0 || end > status.st_size)
            end = status.st_size;
        std::string &extent = extents[start];
        extent.resize(size_t(end - start));
        off_t done = 0;
        while (done < end - start) {
            const ssize_t got = ::pread(fd, extent.data() + done, size_t(end - start - done), start + done);
            if (got < 0)
                return -errno;
            if (got == 0)
                break;
            done += got;
        }
        extent.resize(size_t(done));
        offset = end;
    }
    DurableItem &item = items[id];
    item.extents = std::move(extents);
    item.length = status.st_size;
    item.mode = status.st_mode & 07777;
    return 0;
}

/// Takes the current content of the open file as its durable data.
int syncData(int openFile, std::uint64_t id)
{
    // The file may be open for writing only: it is read through a descriptor of its own.
    const int fd = ::open(("/proc/self/fd/" + std::to_string(openFile)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int outcome = readExtents(fd, id);
    ::close(fd);
    return outcome;
}

/// Takes the current entries of the backing folder as its durable entries.
int syncEntries(const std::string &path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return -errno;
    const std::uint64_t id = itemAt(path, status);
    DIR *folder = ::opendir(path.c_str());
    if (!folder)
        return -errno;
    std::map<std::string, std::uint64_t> entries;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat child {};
        if (::lstat((path + "/" + name).c_str(), &child) == 0)
            entries[name] = itemAt(path + "/" + name, child);
    }
    ::closedir(folder);
    DurableItem &item = items[id];
    item.entries = std::move(entries);
    item.mode = status.st_mode & 07777;
    return 0;
}

/// Everything in the backing folder is durable at the start: the disk as it was before the first step.
void syncAll(const std::string &path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return;
    const std::uint64_t id = itemAt(path, status);
    if (S_ISREG(status.st_mode)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            readExtents(fd, id);
            ::close(fd);
        }
    } else if (S_ISDIR(status.st_mode)) {
        syncEntries(path);
        for (const auto &[name, child] : std::map(items[id].entries))
            syncAll(path + "/" + name);
    }
}

/// Forgets the live inode at `path` when the step about to run removes its last name.
struct Removal {
    explicit Removal(const std::string &path)
    {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && (S_ISDIR(status.st_mode) || status.st_nlink <= 1))
            inode = status.st_ino;
    }
    int done(int outcome) const
    {
        if (outcome == 0 && inode)
            liveItems.erase(*inode);
        return outcome;
    }
    std::optional<ino_t> inode;
};

/// Writes the durable image below `folder` into `path`; `onPath` guards against a folder held by two durable entries that nest.
void writeOut(std::uint64_t folder, const std::string &path, const std::string &relative, std::set<std::uint64_t> &onPath,
              std::map<std::uint64_t, std::string> &written, FILE *inodes)
{
    onPath.insert(folder);
    for (const auto &[name, id] : items[folder].entries) {
        const DurableItem &item = items[id];
        const std::string target = path + "/" + name;
        const std::string targetRelative = relative.empty() ? name : relative + "/" + name;
        std::fprintf(inodes, "%llu\t%s\n", static_cast<unsigned long long>(item.shownInode), targetRelative.c_str());
        if (item.kind == DurableItem::Kind::folder) {
            if (onPath.count(id) || ::mkdir(target.c_str(), 0700) != 0)
                continue;
            writeOut(id, target, targetRelative, onPath, written, inodes);
            ::chmod(target.c_str(), item.mode);
        } else if (item.kind == DurableItem::Kind::link) {
            ::symlink(item.linkTarget.c_str(), target.c_str());
        } else if (const auto made = written.find(id); made != written.end()) {
            ::link(made->second.c_str(), target.c_str());
        } else {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                continue;
            for (const auto &[offset, extent] : item.extents)
                (void)::pwrite(fd, extent.data(), extent.size(), offset);
            (void)::ftruncate(fd, item.length);
            ::fchmod(fd, item.mode);
            ::close(fd);
            written[id] = target;
        }
    }
    onPath.erase(folder);
}

/// Records the inode numbers the live tree below `path` shows, for a later mount of the same tree.
void writeLiveInodes(const std::string &path, FILE *inodes)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return;
    std::fprintf(inodes, "%llu\t%s\n", static_cast<unsigned long long>(items[itemAt(path, status)].shownInode), relativeToBacking(path).c_str());
    if (!S_ISDIR(status.st_mode))
        return;
    DIR *folder = ::opendir(path.c_str());
    if (!folder)
        return;
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(folder))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(folder);
    for (const std::string &name : names)
        writeLiveInodes(path + "/" + name, inodes);
}

/// The inode numbers a tree showed at its last mount, or on the first mount its own.
void readEarlierInodes(const std::string &file)
{
    FILE *inodes = std::fopen(file.c_str(), "re");
    if (!inodes)
        return;
    char line[PATH_MAX + 32];
    while (std::fgets(line, sizeof line, inodes)) {
        char *tab = std::strchr(line, '\t');
        if (!tab)
            continue;
        std::string name(tab + 1);
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        const ino_t inode = ino_t(std::strtoull(line, nullptr, 10));
        earlierInodes[name] = inode;
        nextShownInode = std::max(nextShownInode, inode + 1);
    }
    std::fclose(inodes);
}

/// One open file: its backing descriptor and the item it stands for, even once its last name is gone.
struct OpenFile {
    int fd;
    std::uint64_t item;
};

/// The files open now: the kernel may end the mount before it releases one a client closed just then.
std::map<const OpenFile *, std::unique_ptr<OpenFile>> openFiles;

OpenFile *openFileOf(fuse_file_info *file)
{
    return reinterpret_cast<OpenFile *>(file->fh);
}

/// Writes the durable image, what a power cut now would leave, as a folder tree at `target`, with its inode numbers beside it.
bool writeDurableImage(const std::string &target)
{
    if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
        std::perror(target.c_str());
        return false;
    }
    FILE *durableInodes = std::fopen((target + ".inodes").c_str(), "we");
    if (!durableInodes) {
        std::perror("inode numbers");
        return false;
    }
    std::fprintf(durableInodes, "%llu\t.\n", static_cast<unsigned long long>(items[rootItem].shownInode));
    std::set<std::uint64_t> onPath;
    std::map<std::uint64_t, std::string> written;
    writeOut(rootItem, target, std::string(), onPath, written, durableInodes);
    std::fclose(durableInodes);
    return true;
}

int opened(const char *path, int fd, fuse_file_info *file)
{
    if (fd < 0)
        return -errno;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    auto open = std::make_unique<OpenFile>(OpenFile{fd, itemAt(real(path), status)});
    file->fh = reinterpret_cast<std::uint64_t>(open.get());
    openFiles.emplace(open.get(), std::move(open));
    return 0;
}

void *initOf(fuse_conn_info *, fuse_config *config)
{
    // The application compares inodes (hard links of its protection mirror), and an unlinked open file is gone at once.
    config->use_ino = 1;
    config->hard_remove = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    std::printf("ready\n");
    std::fflush(stdout);
    return nullptr;
}

int getattrOf(const char *path, struct stat *status, fuse_file_info *file)
{
    if (file && file->fh) {
        if (::fstat(openFileOf(file)->fd, status) != 0)
            return -errno;
        status->st_ino = items[openFileOf(file)->item].shownInode;
        return 0;
    }
    if (::lstat(real(path).c_str(), status) != 0)
        return -errno;
    status->st_ino = items[itemAt(real(path), *status)].shownInode;
    return 0;
}

int readdirOf(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    DIR *folder = ::opendir(real(path).c_str());
    if (!folder)
        return -errno;
    while (const dirent *entry = ::readdir(folder))
        fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    ::closedir(folder);
    return 0;
}

int readlinkOf(const char *path, char *buffer, size_t size)
{
    const ssize_t length = ::readlink(real(path).c_str(), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int mkdirOf(const char *path, mode_t mode)
{
    if (std::strncmp(path, cutRequestPrefix, std::strlen(cutRequestPrefix)) == 0 && !std::strchr(path + 1, '/'))
        return writeDurableImage(output + "-" + (path + std::strlen(cutRequestPrefix))) ? -ECANCELED : -EIO;
    return result(::mkdir(real(path).c_str(), mode));
}

int symlinkOf(const char *target, const char *path)
{
    return result(::symlink(target, real(path).c_str()));
}

int linkOf(const char *from, const char *to)
{
    return result(::link(real(from).c_str(), real(to).c_str()));
}

int unlinkOf(const char *path)
{
    const Removal removal(real(path));
    return removal.done(result(::unlink(real(path).c_str())));
}

int rmdirOf(const char *path)
{
    const Removal removal(real(path));
    return removal.done(result(::rmdir(real(path).c_str())));
}

int renameOf(const char *from, const char *to, unsigned int flags)
{
    if (flags & RENAME_EXCHANGE)
        return result(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags));
    const Removal replaced(real(to));
    return replaced.done(result(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags)));
}

int chmodOf(const char *path, mode_t mode, fuse_file_info *)
{
    return result(::chmod(real(path).c_str(), mode));
}

int chownOf(const char *path, uid_t user, gid_t group, fuse_file_info *)
{
    return result(::lchown(real(path).c_str(), user, group));
}

int truncateOf(const char *path, off_t size, fuse_file_info *file)
{
    return result(file && file->fh ? ::ftruncate(openFileOf(file)->fd, size) : ::truncate(real(path).c_str(), size));
}

int utimensOf(const char *path, const timespec times[2], fuse_file_info *)
{
    return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int createOf(const char *path, mode_t mode, fuse_file_info *file)
{
    return opened(path, ::open(real(path).c_str(), (file->flags & ~O_DIRECT) | O_CREAT, mode), file);
}

int openOf(const char *path, fuse_file_info *file)
{
    return opened(path, ::open(real(path).c_str(), file->flags & ~O_DIRECT), file);
}

int readOf(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    const ssize_t got = ::pread(openFileOf(file)->fd, buffer, size, offset);
    return got < 0 ? -errno : int(got);
}

int writeOf(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    const ssize_t done = ::pwrite(openFileOf(file)->fd, buffer, size, offset);
    return done < 0 ? -errno : int(done);
}

int statfsOf(const char *, struct statvfs *status)
{
    return result(::statvfs(backing.c_str(), status));
}

int releaseOf(const char *, fuse_file_info *file)
{
    OpenFile *open = openFileOf(file);
    ::close(open->fd);
    openFiles.erase(open);
    return 0;
}

int fsyncOf(const char *, int, fuse_file_info *file)
{
    const OpenFile *open = openFileOf(file);
    return syncData(open->fd, open->item);
}

int fsyncdirOf(const char *path, int, fuse_file_info *)
{
    return syncEntries(real(path));
}

int fallocateOf(const char *, int mode, off_t offset, off_t length, fuse_file_info *file)
{
    return result(::fallocate(openFileOf(file)->fd, mode, offset, length));
}

off_t lseekOf(const char *, off_t offset, int whence, fuse_file_info *file)
{
    const off_t position = ::lseek(openFileOf(file)->fd, offset, whence);
    return position < 0 ? -errno : position;
}

int setxattrOf(const char *path, const char *name, const char *value, size_t size, int flags)
{
    return result(::lsetxattr(real(path).c_str(), name, value, size, flags));
}

int getxattrOf(const char *path, const char *name, char *value, size_t size)
{
    const ssize_t length = ::lgetxattr(real(path).c_str(), name, value, size);
    return length < 0 ? -errno : int(length);
}

int listxattrOf(const char *path, char *list, size_t size)
{
    const ssize_t length = ::llistxattr(real(path).c_str(), list, size);
    return length < 0 ? -errno : int(length);
}

int removexattrOf(const char *path, const char *name)
{
    return result(::lremovexattr(real(path).c_str(), name));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: power_cut_folder <backing folder> <durable output folder> <mount point>\n");
        return 2;
    }
    char *resolved = ::realpath(argv[1], nullptr);
    if (!resolved) {
        std::perror(argv[1]);
        return 1;
    }
    backing = resolved;
    std::free(resolved);
    // fuse_main moves to "/" before it serves: a relative output path is made absolute first.
    output = argv[2];
    if (!output.empty() && output.front() != '/') {
        char *current = ::getcwd(nullptr, 0);
        output = std::string(current ? current : ".") + "/" + output;
        std::free(current);
    }

    readEarlierInodes(backing + ".inodes");
    firstMount = earlierInodes.empty();
    syncAll(backing);
    struct stat rootStatus {};
    ::lstat(backing.c_str(), &rootStatus);
    rootItem = itemAt(backing, rootStatus);
    firstMount = false;

    fuse_operations operations{};
    operations.init = initOf;
    operations.getattr = getattrOf;
    operations.readdir = readdirOf;
    operations.readlink = readlinkOf;
    operations.mkdir = mkdirOf;
    operations.symlink = symlinkOf;
    operations.link = linkOf;
    operations.unlink = unlinkOf;
    operations.rmdir = rmdirOf;
    operations.rename = renameOf;
    operations.chmod = chmodOf;
    operations.chown = chownOf;
    operations.truncate = truncateOf;
    operations.utimens = utimensOf;
    operations.create = createOf;
    operations.open = openOf;
    operations.read = readOf;
    operations.write = writeOf;
    operations.statfs = statfsOf;
    operations.release = releaseOf;
    operations.fsync = fsyncOf;
    operations.fsyncdir = fsyncdirOf;
    operations.fallocate = fallocateOf;
    operations.lseek = lseekOf;
    operations.setxattr = setxattrOf;
    operations.getxattr = getxattrOf;
    operations.listxattr = listxattrOf;
    operations.removexattr = removexattrOf;

    // Foreground and single-threaded: one request at a time keeps the durable image simple.
    std::vector<char *> arguments{argv[0], argv[3], const_cast<char *>("-f"), const_cast<char *>("-s")};
    // Helpers of the application that run in a namespace of their own (the share server) reach the folder too.
    if (::geteuid() == 0) {
        arguments.push_back(const_cast<char *>("-o"));
        arguments.push_back(const_cast<char *>("allow_other"));
    }
    const int served = fuse_main(int(arguments.size()), arguments.data(), &operations, nullptr);
    if (served != 0)
        return served;

    // The power is cut: only the durable image is left.
    FILE *liveInodes = std::fopen((backing + ".inodes").c_str(), "we");
    if (!liveInodes) {
        std::perror("inode numbers");
        return 1;
    }
    writeLiveInodes(backing, liveInodes);
    std::fclose(liveInodes);
    return writeDurableImage(output) ? 0 : 1;
}
