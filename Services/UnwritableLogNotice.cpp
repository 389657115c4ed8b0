// SPDX-License-Identifier: MIT
#include "UnwritableLogNotice.h"

UnwritableLogNotice &UnwritableLogNotice::shared()
{
    // Never destroyed: the log's thread may tell it while the process ends.
    static UnwritableLogNotice *const notice = new UnwritableLogNotice;
    return *notice;
}

void UnwritableLogNotice::tell(const QString &logsFolder)
{
    {
        const std::lock_guard lock(m_lock);
        m_unwritableFolder = logsFolder;
    }
    Q_EMIT applicationLogUnwritable(logsFolder);
}

std::optional<QString> UnwritableLogNotice::unwritableFolder() const
{
    const std::lock_guard lock(m_lock);
    return m_unwritableFolder;
}
