// SPDX-License-Identifier: MIT
#include "ProcessRun.h"

#include "ProcessIdentity.h"
#include "RunHeldLocks.h"
#include "RunLocks.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace ProcessRun {

namespace {

    constexpr char tagMark[] = "-r";

    QByteArray base36(quint64 value) { return QByteArray::number(value, 36); }

    bool isLetterOrDigit(char byte) { return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z'); }

    bool isTagText(QByteArrayView text)
    {
        return !text.isEmpty() && text.size() <= 13 && std::all_of(text.begin(), text.end(), isLetterOrDigit);
    }

} // namespace

namespace {

    QMutex mutex;
    pid_t taggedProcess = 0;
    QByteArray cached;
    quint64 runsBefore = 0;
    /// Bound to the run's address for as long as the run lasts: the kernel lets the name go when the process ends.
    int announcement = -1;
    /// Holds the lock of the run's file (RunLocks), seen from every namespace, for as long as the run lasts.
    FileDescriptor lockHeld;

    /// An address in the abstract namespace of unix sockets: nothing on disk to leave behind, and gone with its process.
    std::pair<sockaddr_un, socklen_t> addressOf(QByteArrayView tag)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QByteArrayLiteral("DuvuzodOvevav-run-") + tag.toByteArray();
        const size_t length = std::min(name.size(), qsizetype(sizeof address.sun_path - 1));
        std::memcpy(address.sun_path + 1, name.constData(), length);
        return {address, socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length)};
    }

    /// Bytes no other process draws, a child forked from this one included; nothing but the process's own identity when none can be drawn.
    quint64 randomBytes()
    {
        quint64 value = 0;
        if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != ssize_t(sizeof value))
            value = 0;
        return value;
    }

    /// Shows that the run with `tag` runs; a run that could not show it counts as ended for others, as one of an earlier version does.
    void announce(QByteArrayView tag)
    {
        // Both inherited from the process this one was forked from, whose run is not this one; its lock stays with it.
        lockHeld.reset();
        lockHeld = RunLocks::take(tag);
        if (announcement >= 0)
            ::close(announcement);
        announcement = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (announcement < 0)
            return;
        const auto [address, length] = addressOf(tag);
        if (::bind(announcement, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
            ::close(announcement);
            announcement = -1;
        }
    }

} // namespace

QByteArray tag()
{
    // Computed again in a forked child, which is a run of its own.
    const QMutexLocker locker(&mutex);
    if (taggedProcess != ::getpid()) {
        const ProcessIdentity self = ProcessIdentity::current();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(self.bootID.toUtf8());
        // Two processes in separate PID namespaces may share a process ID and a start time: random bytes tell them apart.
        hash.addData(QByteArray::number(self.processID) + '/' + QByteArray::number(self.startTicks) + '/' + QByteArray::number(runsBefore) + '/'
                     + QByteArray::number(randomBytes()));
        quint64 value = 0;
        std::memcpy(&value, hash.result().constData(), sizeof value);
        cached = base36(value);
        taggedProcess = ::getpid();
        announce(cached);
    }
    return cached;
}

void beginAnotherRun()
{
    const QMutexLocker locker(&mutex);
    ++runsBefore;
    taggedProcess = 0;
    if (announcement >= 0)
        ::close(announcement);
    announcement = -1;
    lockHeld.reset();
    RunHeldLocks::releaseAll();
}

bool isRunning(QByteArrayView runTag)
{
    if (runTag == tag())
        return true;
    switch (RunLocks::stateOf(runTag)) {
    case RunLocks::State::held:
    case RunLocks::State::unknown:
        return true;
    case RunLocks::State::released:
        return false;
    case RunLocks::State::missing:
        break;
    }
    // A run of a version that kept no lock file, or one that could not make it: only its socket can tell, and only
    // within this network namespace.
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true;
    const auto [address, length] = addressOf(runTag);
    const bool ended = ::connect(probe, reinterpret_cast<const sockaddr *>(&address), length) != 0 && errno == ECONNREFUSED;
    ::close(probe);
    return !ended;
}

bool isTag(QByteArrayView text)
{
    return isTagText(text);
}

QByteArray temporarySuffix()
{
    return '.' + base36(QRandomGenerator::global()->generate64()) + tagMark + tag();
}

std::optional<QByteArray> tagOf(QByteArrayView name)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0)
        return std::nullopt;
    // What comes before the tag is the random part, after a word such as "linking-" where the name has one.
    const QByteArrayView end = name.sliced(dot + 1);
    const qsizetype mark = end.lastIndexOf(QByteArrayView(tagMark));
    if (mark < 1 || !isTagText(end.sliced(mark + 2))
        || !std::all_of(end.begin(), end.begin() + mark, [](char byte) { return isLetterOrDigit(byte) || byte == '-'; }))
        return std::nullopt;
    return end.sliced(mark + 2).toByteArray();
}

} // namespace ProcessRun
