// SPDX-License-Identifier: MIT
#pragma once

#include <QList>

class QProcess;

/**
 * The descriptors a helper program starts with: its standard input, output
 * and error, and those its starter hands it on purpose, nothing else.
 * Libraries open descriptors without close-on-exec (libcurl's sockets among
 * them), and a program started meanwhile would keep them open for as long
 * as it runs: a download's connection outlived its cancellation in a VM.
 *
 * @code
 * process.setChildProcessModifier([inherited] {
 *     ChildDescriptors::keepOnly(inherited);
 * });
 * ChildDescriptors::confine(probe); // a QProcess that hands over nothing
 * @endcode
 */
class ChildDescriptors
{
public:
    /**
     * In the child, between fork and exec (async-signal-safe): marks every
     * descriptor above standard error close-on-exec, and then clears the
     * mark of each of `inherited`.
     */
    static void keepOnly(const QList<int> &inherited);

    /// Has `process` start its programs with the standard three descriptors only.
    static void confine(QProcess &process);
};
