// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <atomic>

/**
 * Counts the data that the file copies of one thread put into place, so
 * that another thread can show how far a long copy has come. While a meter
 * lives, SparseCopy on its thread adds each piece of a file's data as it is
 * copied (in pieces of at most 16 MiB, so the count moves during a large
 * file), and a file cloned whole adds its allocated size. Holes add nothing:
 * the count follows the bytes the source has allocated, not its length.
 * Meters nest; the innermost counts.
 *
 * @code
 * std::atomic<quint64> copied {0};
 * {
 *     const CopyMeter meter(copied); // on the worker thread
 *     SparseCopy::copyTree(source, destination);
 * }
 * @endcode
 */
class CopyMeter
{
public:
    explicit CopyMeter(std::atomic<quint64> &counted);
    CopyMeter(const CopyMeter &) = delete;
    CopyMeter &operator=(const CopyMeter &) = delete;
    ~CopyMeter();

    /// Adds `bytes` to the meter of the calling thread; nothing without one.
    static void add(quint64 bytes);
    /// Whether a meter counts on the calling thread.
    static bool isCounting();

private:
    std::atomic<quint64> *const m_counted;
    std::atomic<quint64> *const m_outer;
};
