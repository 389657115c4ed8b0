// SPDX-License-Identifier: MIT
// A FUSE folder whose calls can be held, the way a USB or network disk that
// went away behaves: every call waits until the disk answers again.
//
// It mirrors a backing folder. While it is told to hold, every call that
// reaches it (lookups and attributes, listings, open, read, write, create,
// mkdir, rename, unlink, sync...) waits; told to answer, the waiting calls go
// on and new ones are served at once. The kernel caches neither entries nor
// attributes, so every path walk below the mount point reaches the folder.
//
// Commands, one a line on its standard input, each acknowledged on its
// standard output once in effect:
//   hold     calls wait from now on ("holding")
//   answer   waiting calls go on, and calls are served at once again ("answering")
// The end of its standard input answers and unmounts (a test that went away
// leaves no folder that waits).
//
// A held call whose caller gets a fatal signal fails with EINTR, as on a
// network disk whose waits can be killed: a process that ends while its calls
// are held does end (the kernel would otherwise keep it until the answer).
//
// Its standard output says "ready" once the folder is mounted, and
// "waiting <call> <path>" each time a call starts to wait, so a test can wait
// for the moment the code under test is held instead of sleeping.
//
// Usage: stalling_folder <backing folder> <mount point>
// Unmount with: fusermount3 -u -z <mount point>; ending the program (SIGKILL)
// makes every call still waiting fail with ENOTCONN.

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string backing;
std::string mountPoint;

std::mutex holdMutex;
std::condition_variable answered;
bool holding = false;
std::mutex outputMutex;

void say(const std::string &line)
{
    const std::lock_guard lock(outputMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

/// Waits while the folder is told to hold; says which call waits. False when the caller was interrupted meanwhile.
bool waitWhileHeld(const char *call, const char *path)
{
    std::unique_lock lock(holdMutex);
    if (!holding)
        return true;
    say(std::string("waiting ") + call + " " + (path ? path : ""));
    // libfuse notes the kernel's interrupt of a request but wakes nobody: look at it now and then.
    while (!answered.wait_for(lock, std::chrono::milliseconds(50), [] { return !holding; })) {
        if (fuse_interrupted())
            return false;
    }
    return true;
}

/// Holds or answers, and acknowledges before any call can say it waits under the new setting.
void setHolding(bool hold)
{
    {
        const std::lock_guard lock(holdMutex);
        holding = hold;
        say(hold ? "holding" : "answering");
    }
    answered.notify_all();
}

/// Reads the commands; at the end of the input, answers and unmounts.
void readCommands()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "hold")
            setHolding(true);
        else if (line == "answer")
            setHolding(false);
        else
            std::fprintf(stderr, "stalling_folder: unknown command \"%s\"\n", line.c_str());
    }
    setHolding(false);
    const std::string unmount = "fusermount3 -u -z '" + mountPoint + "' >/dev/null 2>&1";
    (void)std::system(unmount.c_str());
}

int result(int value)
{
    return value < 0 ? -errno : 0;
}

std::string real(const char *path)
{
    return backing + path;
}

int fdOf(const fuse_file_info *file)
{
    return int(file->fh);
}

void *initOf(fuse_conn_info *, fuse_config *config)
{
    config->use_ino = 1;
    config->hard_remove = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    std::thread(readCommands).detach();
    say("ready");
    return nullptr;
}

int getattrOf(const char *path, struct stat *status, fuse_file_info *file)
{
    if (!waitWhileHeld("getattr", path))
        return -EINTR;
    return result(file ? ::fstat(fdOf(file), status) : ::lstat(real(path).c_str(), status));
}

int accessOf(const char *path, int mode)
{
    if (!waitWhileHeld("access", path))
        return -EINTR;
    return result(::access(real(path).c_str(), mode));
}

int readdirOf(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    if (!waitWhileHeld("readdir", path))
        return -EINTR;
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
    if (!waitWhileHeld("readlink", path))
        return -EINTR;
    const ssize_t length = ::readlink(real(path).c_str(), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int mkdirOf(const char *path, mode_t mode)
{
    if (!waitWhileHeld("mkdir", path))
        return -EINTR;
    return result(::mkdir(real(path).c_str(), mode));
}

int symlinkOf(const char *target, const char *path)
{
    if (!waitWhileHeld("symlink", path))
        return -EINTR;
    return result(::symlink(target, real(path).c_str()));
}

int linkOf(const char *from, const char *to)
{
    if (!waitWhileHeld("link", to))
        return -EINTR;
    return result(::link(real(from).c_str(), real(to).c_str()));
}

int unlinkOf(const char *path)
{
    if (!waitWhileHeld("unlink", path))
        return -EINTR;
    return result(::unlink(real(path).c_str()));
}

int rmdirOf(const char *path)
{
    if (!waitWhileHeld("rmdir", path))
        return -EINTR;
    return result(::rmdir(real(path).c_str()));
}

int renameOf(const char *from, const char *to, unsigned int flags)
{
    if (!waitWhileHeld("rename", from))
        return -EINTR;
    return result(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags));
}

int chmodOf(const char *path, mode_t mode, fuse_file_info *)
{
    if (!waitWhileHeld("chmod", path))
        return -EINTR;
    return result(::chmod(real(path).c_str(), mode));
}

int chownOf(const char *path, uid_t user, gid_t group, fuse_file_info *)
{
    if (!waitWhileHeld("chown", path))
        return -EINTR;
    return result(::lchown(real(path).c_str(), user, group));
}

int truncateOf(const char *path, off_t size, fuse_file_info *file)
{
    if (!waitWhileHeld("truncate", path))
        return -EINTR;
    return result(file ? ::ftruncate(fdOf(file), size) : ::truncate(real(path).c_str(), size));
}

int utimensOf(const char *path, const timespec times[2], fuse_file_info *)
{
    if (!waitWhileHeld("utimens", path))
        return -EINTR;
    return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int opened(int fd, fuse_file_info *file)
{
    if (fd < 0)
        return -errno;
    file->fh = uint64_t(fd);
    return 0;
}

int createOf(const char *path, mode_t mode, fuse_file_info *file)
{
    if (!waitWhileHeld("create", path))
        return -EINTR;
    return opened(::open(real(path).c_str(), (file->flags & ~O_DIRECT) | O_CREAT, mode), file);
}

int openOf(const char *path, fuse_file_info *file)
{
    if (!waitWhileHeld("open", path))
        return -EINTR;
    return opened(::open(real(path).c_str(), file->flags & ~O_DIRECT), file);
}

int readOf(const char *path, char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    if (!waitWhileHeld("read", path))
        return -EINTR;
    const ssize_t got = ::pread(fdOf(file), buffer, size, offset);
    return got < 0 ? -errno : int(got);
}

int writeOf(const char *path, const char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    if (!waitWhileHeld("write", path))
        return -EINTR;
    const ssize_t done = ::pwrite(fdOf(file), buffer, size, offset);
    return done < 0 ? -errno : int(done);
}

int statfsOf(const char *path, struct statvfs *status)
{
    if (!waitWhileHeld("statfs", path))
        return -EINTR;
    return result(::statvfs(backing.c_str(), status));
}

int releaseOf(const char *, fuse_file_info *file)
{
    // A close is never held: the caller does not wait for its answer.
    ::close(fdOf(file));
    return 0;
}

int fsyncOf(const char *path, int dataOnly, fuse_file_info *file)
{
    if (!waitWhileHeld("fsync", path))
        return -EINTR;
    return result(dataOnly ? ::fdatasync(fdOf(file)) : ::fsync(fdOf(file)));
}

int fsyncdirOf(const char *path, int, fuse_file_info *)
{
    if (!waitWhileHeld("fsyncdir", path))
        return -EINTR;
    const int fd = ::open(real(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int synced = result(::fsync(fd));
    ::close(fd);
    return synced;
}

int fallocateOf(const char *path, int mode, off_t offset, off_t length, fuse_file_info *file)
{
    if (!waitWhileHeld("fallocate", path))
        return -EINTR;
    return result(::fallocate(fdOf(file), mode, offset, length));
}

off_t lseekOf(const char *path, off_t offset, int whence, fuse_file_info *file)
{
    if (!waitWhileHeld("lseek", path))
        return -EINTR;
    const off_t position = ::lseek(fdOf(file), offset, whence);
    return position < 0 ? -errno : position;
}

int setxattrOf(const char *path, const char *name, const char *value, size_t size, int flags)
{
    if (!waitWhileHeld("setxattr", path))
        return -EINTR;
    return result(::lsetxattr(real(path).c_str(), name, value, size, flags));
}

int getxattrOf(const char *path, const char *name, char *value, size_t size)
{
    if (!waitWhileHeld("getxattr", path))
        return -EINTR;
    const ssize_t length = ::lgetxattr(real(path).c_str(), name, value, size);
    return length < 0 ? -errno : int(length);
}

int listxattrOf(const char *path, char *list, size_t size)
{
    if (!waitWhileHeld("listxattr", path))
        return -EINTR;
    const ssize_t length = ::llistxattr(real(path).c_str(), list, size);
    return length < 0 ? -errno : int(length);
}

int removexattrOf(const char *path, const char *name)
{
    if (!waitWhileHeld("removexattr", path))
        return -EINTR;
    return result(::lremovexattr(real(path).c_str(), name));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: stalling_folder <backing folder> <mount point>\n");
        return 2;
    }
    char *resolved = ::realpath(argv[1], nullptr);
    if (!resolved) {
        std::perror(argv[1]);
        return 1;
    }
    backing = resolved;
    std::free(resolved);
    resolved = ::realpath(argv[2], nullptr);
    if (!resolved) {
        std::perror(argv[2]);
        return 1;
    }
    mountPoint = resolved;
    std::free(resolved);

    fuse_operations operations {};
    operations.init = initOf;
    operations.getattr = getattrOf;
    operations.access = accessOf;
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

    // Foreground and multi-threaded: a held call keeps its own thread, and the answer lets every one go on together.
    // Threads are not capped, so one is always free to read the kernel's interrupt of a held call.
    std::vector<char *> arguments {
        argv[0], mountPoint.data(), const_cast<char *>("-f"), const_cast<char *>("-o"), const_cast<char *>("max_threads=100000")};
    // Helpers that run in a namespace of their own (the share server) or as another user reach the folder too.
    if (::geteuid() == 0) {
        arguments.push_back(const_cast<char *>("-o"));
        arguments.push_back(const_cast<char *>("allow_other"));
    }
    return fuse_main(int(arguments.size()), arguments.data(), &operations, nullptr);
}
