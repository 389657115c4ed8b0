// SPDX-License-Identifier: MIT
#pragma once

#include "PlatformError.h"

#include <QStringList>
#include <QtGlobal>

/**
 * The failure of a removal that went on past the items it could not
 * remove and removed all the others: the error of the first item that
 * stays (what(), code() and path() are its own, so a caller that knows
 * only PlatformError reads it as before), how many items stay, and the
 * reasons of the first few. A tree of any size costs the same: the items
 * are counted, never listed.
 *
 * An item that stays is one whose removal failed: a file or link, or a
 * folder that could not be opened or listed, with whatever it holds. The
 * folders that hold such an item stay too and are not counted again.
 */
class IncompleteRemoval : public PlatformError
{
public:
    /// How many reasons are kept, whatever the number of items that stay.
    static constexpr qsizetype keptReasons = 3;

    IncompleteRemoval(const PlatformError &first, quint64 itemsLeft, QStringList firstReasons);

    /// The items that stay, at least 1; a walk stopped on its way (a folder moved meanwhile) counts what it met.
    quint64 itemsLeft() const { return m_itemsLeft; }
    /// The reasons of the first keptReasons items that stay, the first one's included.
    const QStringList &firstReasons() const { return m_firstReasons; }

private:
    quint64 m_itemsLeft;
    QStringList m_firstReasons;
};
