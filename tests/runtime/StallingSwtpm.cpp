// SPDX-License-Identifier: MIT
// A stand-in for swtpm that hangs once it serves: it starts a child of its own that sleeps, writes the child's
// process id to swtpm-child.pid and its own to swtpm.pid, listens on tpm.sock in its working folder, and then stops
// itself (SIGSTOP), as a swtpm that hangs after its start does. A program rather than a script, so that nothing of an
// interpreter's start stands between the test and the product's wait for the socket on a busy host.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

bool writeNumber(const char *file, long number)
{
    FILE *out = std::fopen(file, "w");
    if (!out)
        return false;
    const bool written = std::fprintf(out, "%ld\n", number) > 0;
    return std::fclose(out) == 0 && written;
}

} // namespace

int main()
{
    const pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        ::execlp("sleep", "sleep", "600", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    if (!writeNumber("swtpm-child.pid", child) || !writeNumber("swtpm.pid", ::getpid()))
        return 1;
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "tpm.sock", sizeof(address.sun_path) - 1);
    if (listening < 0 || ::bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 || ::listen(listening, 1) != 0)
        return 1;
    ::raise(SIGSTOP);
    for (;;)
        ::pause();
}
