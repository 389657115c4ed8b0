// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <atomic>

/**
 * Counts the write steps the file helpers take on one folder or inside it
 * (each rename, copy, link, removal, folder creation and temporary file
 * reported to WriteSteps), on any thread, while it lives. A slow disk
 * that answers shows as a count that goes on growing; one that stopped
 * answering, as a count that stands still. Work on other folders does not
 * count.
 *
 * @code
 * FolderWriteProgress progress(bundle.bundleURL);
 * const quint64 before = progress.steps();
 * ... later ...
 * const bool moved = progress.steps() != before;
 * @endcode
 */
class FolderWriteProgress final
{
public:
    explicit FolderWriteProgress(QString folder);
    ~FolderWriteProgress();
    FolderWriteProgress(const FolderWriteProgress &) = delete;
    FolderWriteProgress &operator=(const FolderWriteProgress &) = delete;

    /// How many write steps have been reached on the folder since this was made.
    quint64 steps() const { return m_steps.load(std::memory_order_relaxed); }

    /// Notes a step reached on `path`; called by WriteSteps::reach(). Without a counter alive it costs one atomic load.
    static void note(const QString &path);

private:
    const QString m_folder;
    std::atomic<quint64> m_steps = 0;
};
