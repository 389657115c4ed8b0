// SPDX-License-Identifier: MIT
#include "ChildDescriptors.h"

#include <QProcess>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace {

constexpr int firstPlainDescriptor = STDERR_FILENO + 1;

/// Where the kernel has no CLOSE_RANGE_CLOEXEC (before 5.11): one descriptor at a time, up to the process's limit.
void markEachCloseOnExec()
{
    struct rlimit limit {
    };
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : rlim_t(65536);
    for (int descriptor = firstPlainDescriptor; rlim_t(descriptor) < std::min<rlim_t>(end, INT_MAX); ++descriptor) {
        const int flags = ::fcntl(descriptor, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace

void ChildDescriptors::keepOnly(const QList<int> &inherited)
{
    // Marked rather than closed: QProcess learns whether exec failed through a pipe that exec closes.
    if (::close_range(firstPlainDescriptor, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        markEachCloseOnExec();
    for (const int descriptor : inherited)
        ::fcntl(descriptor, F_SETFD, 0);
}

void ChildDescriptors::confine(QProcess &process)
{
    process.setChildProcessModifier([] { keepOnly({}); });
}
