// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <mutex>
#include <optional>

/**
 * Tells that the application log cannot be written at all: its folder or
 * its file cannot be opened or written, by the log's writer process or by
 * the application writing it itself. The log's thread finds it and tells it
 * once for each Logs folder; a receiver on the GUI thread hears it queued.
 * The last folder told stays known for a window that opens later.
 */
class UnwritableLogNotice final : public QObject
{
    Q_OBJECT

public:
    /// The one notice of the process; it lives until the process ends.
    static UnwritableLogNotice &shared();

    /// Any thread.
    void tell(const QString &logsFolder);
    /// The Logs folder last told unwritable, or none. Any thread.
    std::optional<QString> unwritableFolder() const;

Q_SIGNALS:
    void applicationLogUnwritable(const QString &logsFolder);

private:
    UnwritableLogNotice() = default;

    mutable std::mutex m_lock;
    std::optional<QString> m_unwritableFolder;
};
