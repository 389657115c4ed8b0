// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

/**
 * How many lines were dropped for each log until its log says so, in a
 * table of fixed size: a crash handler reads it as it stands, and writes
 * the line that tells the count (line()) without allocating. The first
 * `countedLogs` bundles' logs are counted one by one; a line of any other
 * counts towards its application log. Changed by one thread at a time (the
 * caller's lock), and never while a crash handler reads it.
 */
class LogDroppedCounts
{
public:
    static constexpr std::size_t countedLogs = 64;
    /// The longest line() writes.
    static constexpr std::size_t lineCapacity = 160;

    struct Log {
        QByteArray bundle;
        QByteArray applicationLog;
        std::uint64_t count;
    };

    /// Counts one dropped line of the bundle's log, or of the application log when `bundle` is empty.
    void count(const QByteArray &bundle, const QByteArray &applicationLog);
    std::uint64_t countOf(const QByteArray &bundle, const QByteArray &applicationLog) const;
    /// The logs with a count, any one first; empty when none.
    bool isEmpty() const;
    Log first() const;
    std::uint64_t total() const;
    /// Its count was told.
    void forget(const QByteArray &bundle, const QByteArray &applicationLog);

    /// Calls `each(bundle, applicationLog, count)` for every log with a count. Async-signal-safe when `each` is.
    template <typename Each> void forEachCounted(Each &&each) const
    {
        for (const Slot &slot : m_slots)
            if (const std::uint64_t count = slot.count.load(std::memory_order_acquire))
                each(slot.bundle, slot.applicationLog, count);
    }

    /// What line() says happened to the lines by default, after "were not ".
    static constexpr const char *unwritten = "written: the disk of the log did not keep up";

    /// "[<now, UTC>] [Logging] <count> lines were not <outcome>" and a line feed, as LoggingService writes a line; the
    /// outcome is the log's own by default (unwritten), "printed: standard output did not keep up" for ConsoleEcho.
    /// Answers its length. Async-signal-safe.
    static std::size_t line(char (&into)[lineCapacity], std::uint64_t count, const char *outcome = unwritten);

private:
    struct Slot {
        QByteArray bundle;
        QByteArray applicationLog;
        std::atomic<std::uint64_t> count {0};
    };
    Slot *find(const QByteArray &bundle, const QByteArray &applicationLog);
    const Slot *find(const QByteArray &bundle, const QByteArray &applicationLog) const;

    // One more than the bundles counted, so that an application log always has its place beside them.
    std::array<Slot, countedLogs + 1> m_slots;
};
