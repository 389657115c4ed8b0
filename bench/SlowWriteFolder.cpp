// SPDX-License-Identifier: MIT
// A FUSE folder that mirrors a backing folder and takes writes no faster than
// a given rate, as a slow disk would: the restore-image bench downloads into
// it to see whether memory grows while the disk lags behind the network.
// Zeros written past a file's end are not stored, only the length, so a
// multi-gigabyte download of zeros stays sparse in the backing folder.
// With --sync-ms=N, each sync of a file or a folder takes N ms more, as on a
// disk that must reach its platter. Requests are served side by side, as a
// disk queues them: a read waits neither for a write nor for a sync.
// With --lookup-ms=N, each lookup of a name, each getattr (stat), each open
// of a file or a folder and each listing of a folder takes N ms more, as on a
// network share or a disk that spins up. With --uncached, the kernel keeps no
// attributes or names of the folder between two calls, and drops a file's
// cached contents as it is opened: every stat and every component of every
// path reaches the folder again.
//
// Usage: slow_write_folder <backing folder> <MiB per second> <mount point> [--sync-ms=N] [--lookup-ms=N] [--uncached] [FUSE options]
// Unmount with: fusermount3 -u <mount point>

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::string backing;
double bytesPerSecond = 0;
std::chrono::milliseconds syncDelay{0};
std::chrono::milliseconds lookupDelay{0};
bool uncached = false;
std::mutex pace;
std::chrono::steady_clock::time_point nextFree;

std::string real(const char *path)
{
    return backing + path;
}

int result(int value)
{
    return value < 0 ? -errno : 0;
}

/// Holds the caller while the disk is more than a moment behind: on average it takes no more than the rate, whatever the size of each write.
void throttle(size_t size)
{
    constexpr std::chrono::milliseconds slack{20};
    std::chrono::steady_clock::time_point until;
    {
        const std::lock_guard lock(pace);
        const auto now = std::chrono::steady_clock::now();
        nextFree = std::max(nextFree, now)
                   + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(double(size) / bytesPerSecond));
        if (nextFree - now <= slack)
            return;
        until = nextFree - slack;
    }
    std::this_thread::sleep_until(until);
}

/// The wait of a request that must reach the far side: a lookup, a stat, an open, a listing.
void lookupPause()
{
    if (lookupDelay.count() > 0)
        std::this_thread::sleep_for(lookupDelay);
}

/// The kernel looks each name up through getattr as well: both wait.
int getattrOf(const char *path, struct stat *status, fuse_file_info *)
{
    lookupPause();
    return result(::lstat(real(path).c_str(), status));
}

int opendirOf(const char *, fuse_file_info *)
{
    lookupPause();
    return 0;
}

/// Called once for a whole listing: every entry is given at once.
int readdirOf(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    lookupPause();
    DIR *folder = ::opendir(real(path).c_str());
    if (!folder)
        return -errno;
    while (const dirent *entry = ::readdir(folder))
        fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    ::closedir(folder);
    return 0;
}

int mkdirOf(const char *path, mode_t mode)
{
    return result(::mkdir(real(path).c_str(), mode));
}

int unlinkOf(const char *path)
{
    return result(::unlink(real(path).c_str()));
}

int rmdirOf(const char *path)
{
    return result(::rmdir(real(path).c_str()));
}

int renameOf(const char *from, const char *to, unsigned int flags)
{
    if (flags != 0)
        return -EINVAL;
    return result(::rename(real(from).c_str(), real(to).c_str()));
}

int chmodOf(const char *path, mode_t mode, fuse_file_info *)
{
    return result(::chmod(real(path).c_str(), mode));
}

int truncateOf(const char *path, off_t size, fuse_file_info *file)
{
    return result(file ? ::ftruncate(int(file->fh), size) : ::truncate(real(path).c_str(), size));
}

int utimensOf(const char *path, const timespec times[2], fuse_file_info *)
{
    return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int createOf(const char *path, mode_t mode, fuse_file_info *file)
{
    lookupPause();
    const int fd = ::open(real(path).c_str(), file->flags | O_CREAT, mode);
    if (fd < 0)
        return -errno;
    file->fh = uint64_t(fd);
    return 0;
}

int openOf(const char *path, fuse_file_info *file)
{
    lookupPause();
    const int fd = ::open(real(path).c_str(), file->flags);
    if (fd < 0)
        return -errno;
    file->fh = uint64_t(fd);
    return 0;
}

int readOf(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    const ssize_t got = ::pread(int(file->fh), buffer, size, offset);
    return got < 0 ? -errno : int(got);
}

int writeOf(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    throttle(size);
    const int fd = int(file->fh);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return -errno;
    if (file->flags & O_APPEND)
        offset = status.st_size;
    const bool zeros = std::all_of(buffer, buffer + size, [](char byte) { return byte == 0; });
    if (zeros && offset >= status.st_size)
        return ::ftruncate(fd, off_t(offset + off_t(size))) == 0 ? int(size) : -errno;
    const ssize_t done = ::pwrite(fd, buffer, size, offset);
    return done < 0 ? -errno : int(done);
}

int statfsOf(const char *, struct statvfs *status)
{
    return result(::statvfs(backing.c_str(), status));
}

int flushOf(const char *, fuse_file_info *)
{
    return 0;
}

int releaseOf(const char *, fuse_file_info *file)
{
    ::close(int(file->fh));
    return 0;
}

int linkOf(const char *from, const char *to)
{
    return result(::link(real(from).c_str(), real(to).c_str()));
}

/// SEEK_DATA and SEEK_HOLE reach the backing file, so a sparse copy out of the folder skips its holes.
off_t lseekOf(const char *, off_t offset, int whence, fuse_file_info *file)
{
    const off_t found = ::lseek(int(file->fh), offset, whence);
    return found < 0 ? -errno : found;
}

int fsyncOf(const char *, int, fuse_file_info *file)
{
    std::this_thread::sleep_for(syncDelay);
    return result(::fsync(int(file->fh)));
}

int fsyncdirOf(const char *path, int, fuse_file_info *)
{
    std::this_thread::sleep_for(syncDelay);
    const int folder = ::open(real(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -errno;
    const int synced = result(::fsync(folder));
    ::close(folder);
    return synced;
}

/// Without caching, the kernel asks again for every name and every stat, and drops a file's contents as it is opened.
/// Reads keep the page cache (no direct_io) so that a shared mapping of a file still works.
void *initOf(fuse_conn_info *, fuse_config *config)
{
    if (uncached) {
        config->entry_timeout = 0;
        config->attr_timeout = 0;
        config->negative_timeout = 0;
        config->kernel_cache = 0;
        config->auto_cache = 0;
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: slow_write_folder <backing folder> <MiB per second> <mount point> [--sync-ms=N] [--lookup-ms=N] [--uncached] [FUSE options]\n");
        return 2;
    }
    char *resolved = ::realpath(argv[1], nullptr);
    if (!resolved) {
        std::perror(argv[1]);
        return 1;
    }
    backing = resolved;
    std::free(resolved);
    bytesPerSecond = std::atof(argv[2]) * 1024 * 1024;
    if (bytesPerSecond <= 0)
        return 2;

    fuse_operations operations{};
    operations.getattr = getattrOf;
    operations.readdir = readdirOf;
    operations.opendir = opendirOf;
    operations.init = initOf;
    operations.mkdir = mkdirOf;
    operations.unlink = unlinkOf;
    operations.rmdir = rmdirOf;
    operations.rename = renameOf;
    operations.chmod = chmodOf;
    operations.truncate = truncateOf;
    operations.utimens = utimensOf;
    operations.create = createOf;
    operations.open = openOf;
    operations.read = readOf;
    operations.write = writeOf;
    operations.statfs = statfsOf;
    operations.flush = flushOf;
    operations.release = releaseOf;
    operations.fsync = fsyncOf;
    operations.fsyncdir = fsyncdirOf;
    operations.link = linkOf;
    operations.lseek = lseekOf;

    // Foreground: the bench ends the process. Many threads, so that requests are served side by side; the writers share one pace.
    std::vector<char *> arguments{argv[0], argv[3], const_cast<char *>("-f")};
    constexpr std::string_view syncOption = "--sync-ms=";
    constexpr std::string_view lookupOption = "--lookup-ms=";
    for (int index = 4; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument.substr(0, syncOption.size()) == syncOption)
            syncDelay = std::chrono::milliseconds(std::atoi(argv[index] + syncOption.size()));
        else if (argument.substr(0, lookupOption.size()) == lookupOption)
            lookupDelay = std::chrono::milliseconds(std::atoi(argv[index] + lookupOption.size()));
        else if (argument == "--uncached")
            uncached = true;
        else
            arguments.push_back(argv[index]);
    }
    return fuse_main(int(arguments.size()), arguments.data(), &operations, nullptr);
}
