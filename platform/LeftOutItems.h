// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

/**
 * The items a copy or an archive of a folder left out because they are
 * neither files, folders nor links: pipes (FIFOs), sockets and devices,
 * which hold no data to carry. Counted, never listed, so a folder of any
 * size costs the same; the end of the work says how many in one sentence.
 *
 * @code
 * const LeftOutItems leftOut = SparseCopy::copyTree(source, copy);
 * const QString done = QStringLiteral("Backed up Dev.") + leftOut.sentence(QLatin1Char(' '));
 * @endcode
 */
struct LeftOutItems {
    quint64 count = 0;

    LeftOutItems &operator+=(const LeftOutItems &other)
    {
        count += other.count;
        return *this;
    }
    bool operator==(const LeftOutItems &) const = default;

    /// "N items that are not files or folders (pipes, sockets or devices) were left out.", after `separator`; empty when none were.
    QString sentence(const QString &separator = {}) const;
};
