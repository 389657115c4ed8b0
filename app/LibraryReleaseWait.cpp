// SPDX-License-Identifier: MIT
#include "LibraryReleaseWait.h"

#include "GuiThreadDiskAllowance.h"

namespace {

// Ten tries a second: a retry comes every 100 ms while the other instance is still ending.
constexpr std::chrono::milliseconds retryInterval {100};

} // namespace

LibraryReleaseWait::LibraryReleaseWait(LibraryInstanceLock &instance, std::chrono::milliseconds limit, QObject *parent)
    : QObject(parent)
    , m_instance(instance)
    , m_limit(limit)
{
    m_retry.setInterval(retryInterval);
    connect(&m_retry, &QTimer::timeout, this, &LibraryReleaseWait::tryOnce);
}

void LibraryReleaseWait::start()
{
    // The clock starts with the timer, so the limit counts from start(). The first try comes one
    // interval later, not at once.
    m_waited.start();
    m_retry.start();
}

QString LibraryReleaseWait::gaveUpText(std::chrono::milliseconds limit)
{
    // The limit is rounded up to whole seconds, so 1500 ms reads as 2 s.
    return QStringLiteral("Zovozu VM Lab is still ending with this library after %1 s; this start gives up. Start it again once the "
                          "other has ended.")
        .arg(std::chrono::ceil<std::chrono::seconds>(limit).count());
}

void LibraryReleaseWait::tryOnce()
{
    const LibraryInstanceLock::Acquisition acquisition = [this] {
        // acquire() reads and writes the lock file on the GUI thread. The allowance covers only
        // that call.
        const GuiThreadDiskAllowance allowance(
            "the library's lock is taken before anything else runs: nothing may touch a library that another instance holds");
        return m_instance.acquire();
    }();
    // Only heldElsewhere within the limit keeps the timer running. Acquired, unavailable, or a
    // limit that has passed each stop it first, so ended is emitted once.
    if (acquisition == LibraryInstanceLock::Acquisition::heldElsewhere && std::chrono::milliseconds(m_waited.elapsed()) < m_limit)
        return;
    m_retry.stop();
    Q_EMIT ended(acquisition);
}
