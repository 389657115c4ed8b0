// SPDX-License-Identifier: MIT
#include "IncompleteRemoval.h"

#include <utility>

// Stores the count and the reasons as given, moving the list in; nothing here trims the list to
// keptReasons.
IncompleteRemoval::IncompleteRemoval(const PlatformError &first, quint64 itemsLeft, QStringList firstReasons)
    : PlatformError(first)
    , m_itemsLeft(itemsLeft)
    , m_firstReasons(std::move(firstReasons))
{
}
