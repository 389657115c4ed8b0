// SPDX-License-Identifier: MIT
#include "LeftOutItems.h"

QString LeftOutItems::sentence(const QString &separator) const
{
    // With nothing left out, the separator is omitted too, so a caller can append the result
    // unconditionally.
    if (count == 0)
        return {};
    // Exactly one item gets the singular wording; every larger count gets the plural sentence with
    // the number filled in.
    if (count == 1)
        return separator + QStringLiteral("1 item that is not a file or folder (a pipe, socket or device) was left out.");
    return separator + QStringLiteral("%1 items that are not files or folders (pipes, sockets or devices) were left out.").arg(count);
}
