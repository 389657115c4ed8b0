// SPDX-License-Identifier: MIT
#include "LogDroppedCounts.h"

#include <cstring>
#include <ctime>

namespace {

/// Appends `text` to `into` at `at`, as far as it fits.
void append(char *into, std::size_t capacity, std::size_t &at, const char *text, std::size_t length)
{
    // Clips at the capacity rather than failing: with capacity 10, at 8 and a 5-byte text, only 2
    // bytes are copied and at becomes 10. The caller must keep at no greater than capacity.
    const std::size_t fits = at + length <= capacity ? length : capacity - at;
    std::memcpy(into + at, text, fits);
    at += fits;
}

/// `value` in decimal, at least `width` digits, with a comma between thousands when `grouped`.
void appendNumber(char *into, std::size_t capacity, std::size_t &at, std::uint64_t value, int width, bool grouped = false)
{
    char digits[32];
    int count = 0;
    // Digits are produced lowest first, then reversed; when grouped, every fourth position holds a
    // comma, so 1234567 is built as 7654,321,1 and comes out as 1,234,567. The loop runs until the
    // value is used up and at least width digits exist, which gives the time fields their leading
    // zeros. Twenty digits and six commas fit in 32 bytes.
    do {
        if (grouped && count % 4 == 3)
            digits[count++] = ',';
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 || count < width);
    char ordered[32];
    for (int index = 0; index < count; ++index)
        ordered[index] = digits[count - 1 - index];
    append(into, capacity, at, ordered, std::size_t(count));
}

} // namespace

void LogDroppedCounts::count(const QByteArray &bundle, const QByteArray &applicationLog)
{
    if (Slot *slot = find(bundle, applicationLog)) {
        slot->count.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    // Slots that have a count and a non-empty bundle are tallied. Once countedLogs of them are in
    // use, a new bundle is counted under an empty bundle with the same application log; that call
    // has no bundle, so it recurses only once.
    std::size_t bundles = 0;
    for (const Slot &slot : m_slots)
        bundles += slot.count.load(std::memory_order_acquire) != 0 && !slot.bundle.isEmpty();
    if (!bundle.isEmpty() && bundles >= countedLogs)
        return count({}, applicationLog);
    // A zero count marks a free slot, so a slot released by forget() is reused here. When every
    // slot is in use, the line is not counted.
    for (Slot &slot : m_slots) {
        if (slot.count.load(std::memory_order_acquire) != 0)
            continue;
        slot.bundle = bundle;
        slot.applicationLog = applicationLog;
        // Published once its paths are in place: a crash handler reads only slots with a count.
        slot.count.store(1, std::memory_order_release);
        return;
    }
}

std::uint64_t LogDroppedCounts::countOf(const QByteArray &bundle, const QByteArray &applicationLog) const
{
    const Slot *slot = find(bundle, applicationLog);
    return slot ? slot->count.load(std::memory_order_acquire) : 0;
}

bool LogDroppedCounts::isEmpty() const
{
    return total() == 0;
}

LogDroppedCounts::Log LogDroppedCounts::first() const
{
    for (const Slot &slot : m_slots)
        if (const std::uint64_t count = slot.count.load(std::memory_order_acquire))
            return {slot.bundle, slot.applicationLog, count};
    return {{}, {}, 0};
}

std::uint64_t LogDroppedCounts::total() const
{
    std::uint64_t sum = 0;
    for (const Slot &slot : m_slots)
        sum += slot.count.load(std::memory_order_acquire);
    return sum;
}

void LogDroppedCounts::forget(const QByteArray &bundle, const QByteArray &applicationLog)
{
    // Setting zero frees the slot: find() then skips it, and count() may claim it for another log.
    if (Slot *slot = find(bundle, applicationLog))
        slot->count.store(0, std::memory_order_release);
}

LogDroppedCounts::Slot *LogDroppedCounts::find(const QByteArray &bundle, const QByteArray &applicationLog)
{
    for (Slot &slot : m_slots)
        if (slot.count.load(std::memory_order_acquire) != 0 && slot.bundle == bundle && slot.applicationLog == applicationLog)
            return &slot;
    return nullptr;
}

const LogDroppedCounts::Slot *LogDroppedCounts::find(const QByteArray &bundle, const QByteArray &applicationLog) const
{
    return const_cast<LogDroppedCounts *>(this)->find(bundle, applicationLog);
}

std::size_t LogDroppedCounts::line(char (&into)[lineCapacity], std::uint64_t count, const char *outcome)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The civil date of a count of days since 1970-01-01 (proleptic Gregorian), without the C library's locks.
    const std::int64_t seconds = now.tv_sec;
    const std::int64_t days = seconds / 86'400;
    const std::int64_t ofDay = seconds % 86'400;
    // 146,097 is the number of days in 400 Gregorian years. The shift and the March-based months
    // below put the leap day at the end of each computed year, so monthIndex 10 and 11 become
    // months 1 and 2 and are counted in the next year.
    const std::int64_t shifted = days + 719'468;
    const std::int64_t era = shifted / 146'097;
    const std::int64_t dayOfEra = shifted - era * 146'097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1'460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    std::size_t at = 0;
    const auto text = [&](const char *piece) { append(into, lineCapacity, at, piece, std::strlen(piece)); };
    const auto number = [&](std::uint64_t value, int width) { appendNumber(into, lineCapacity, at, value, width); };
    text("[");
    number(std::uint64_t(year), 4);
    text("-");
    number(std::uint64_t(month), 2);
    text("-");
    number(std::uint64_t(day), 2);
    text("T");
    number(std::uint64_t(ofDay / 3'600), 2);
    text(":");
    number(std::uint64_t(ofDay / 60 % 60), 2);
    text(":");
    number(std::uint64_t(ofDay % 60), 2);
    text(".");
    number(std::uint64_t(now.tv_nsec / 1'000'000), 3);
    text("Z] [Logging] ");
    // A count of one reads in the singular; larger counts are grouped by thousands, as in 12,345
    // lines.
    if (count == 1) {
        text("1 line was not ");
    } else {
        appendNumber(into, lineCapacity, at, count, 1, true);
        text(" lines were not ");
    }
    text(outcome);
    // The line feed ends the line even when a long outcome was cut.
    if (at == lineCapacity)
        --at;
    text("\n");
    return at;
}
