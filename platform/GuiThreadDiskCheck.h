// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <utility>

/**
 * Notes every disk operation of the file helpers that changes the disk (a
 * write, sync, rename, link, removal, creation, copy, or an open for
 * writing) when it runs on the GUI thread: such a call freezes the window
 * for as long as the disk takes, on a slow folder for seconds. What is done
 * with a finding is the handler's choice: the application logs a warning,
 * the tests fail.
 *
 * The policy belongs to the thread, not to its caller: once the application
 * object exists, every such operation on its thread is a finding, whether it
 * runs from the event loop, in main() before it, or in a test's body (whose
 * calls into the application are what a click would run). The only way out
 * is a GuiThreadDiskAllowance that names why, and it covers only the
 * event-loop level it was taken at.
 *
 * Reads (examining an item, opening one for reading, listing a folder) are
 * noted apart, through noteRead(), and are findings only while
 * setReadsChecked(true) holds: the tests turn it on, so a read that a click
 * reaches fails them as a change does. The application leaves it off: its
 * log is the user's, and a read changes nothing the user keeps.
 *
 * The cost off the GUI thread is one comparison of threads per operation.
 */
namespace GuiThreadDiskCheck {

/// Receives each finding: `operation` is a short verb ("rename", "sync", "open for writing"), `path` the item.
using Handler = void (*)(const char *operation, const QString &path);

/// Replaces the handler and answers the one it replaced; nullptr brings back the default, a qWarning naming the operation and the path.
Handler setHandler(Handler handler);

/// Whether an operation the calling thread starts now is a finding.
bool isFinding();

/// Makes reads findings too (true) or no findings (false, the default). Any thread; it holds for every thread.
void setReadsChecked(bool checked);

/// Whether reads are findings (setReadsChecked()).
bool readsChecked();

/// Hands a finding to the handler.
void report(const char *operation, const QString &path);

/**
 * A seam for tests that stand in for a disk that stops answering: with a gate
 * set, every operation the helpers note, reads included and on any thread,
 * passes through it first, and the gate may hold it there. Without a gate,
 * which is always the case outside tests, it costs one load per operation.
 */
using Gate = void (*)(const char *operation, const QString &path);

/// Replaces the gate; nullptr removes it.
void setGate(Gate gate);

/// The gate set, or nullptr.
Gate gate();

/// Called by the file helpers before `operation` acts on `path`.
inline void note(const char *operation, const QString &path)
{
    if (const Gate passage = gate())
        passage(operation, path);
    if (isFinding())
        report(operation, path);
}

/// note() for a helper that builds the path only when it is needed (an item named inside an open folder).
template <typename PathOf>
void noteAt(const char *operation, PathOf &&pathOf)
{
    if (const Gate passage = gate()) {
        const QString path = pathOf();
        passage(operation, path);
        if (isFinding())
            report(operation, path);
        return;
    }
    if (isFinding())
        report(operation, std::forward<PathOf>(pathOf)());
}

/// Called by the file helpers before the read `operation` ("examine", "open for reading", "list") looks at `path`.
inline void noteRead(const char *operation, const QString &path)
{
    if (const Gate passage = gate())
        passage(operation, path);
    if (readsChecked() && isFinding())
        report(operation, path);
}

/// noteRead() for a helper that builds the path only when it is needed.
template <typename PathOf>
void noteReadAt(const char *operation, PathOf &&pathOf)
{
    if (const Gate passage = gate()) {
        const QString path = pathOf();
        passage(operation, path);
        if (readsChecked() && isFinding())
            report(operation, path);
        return;
    }
    if (readsChecked() && isFinding())
        report(operation, std::forward<PathOf>(pathOf)());
}

} // namespace GuiThreadDiskCheck
