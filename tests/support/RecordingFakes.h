// SPDX-License-Identifier: MIT
#pragma once

#include "FileViewer.h"
#include "SecurityScopedAccess.h"

#include <QStringList>

#include <mutex>
#include <optional>

/**
 * Grants every access and records starts and stops, so tests can check that they balance.
 * Workers take scopes too, side by side: the records are read once they are done.
 */
class RecordingAccess : public SecurityScopedAccess
{
public:
    bool startAccessing(const QString &path) override
    {
        const std::lock_guard hold(m_records);
        started << path;
        return true;
    }
    void stopAccessing(const QString &path) override
    {
        const std::lock_guard hold(m_records);
        stopped << path;
    }

    QStringList started;
    QStringList stopped;

private:
    std::mutex m_records;
};

/// Records what would have been shown in the file manager; with a `failure`, no file manager answers.
class RecordingFileViewer : public FileViewer
{
public:
    void revealItem(const QString &path, FailureHandler failed) override
    {
        revealed << path;
        if (failure && failed)
            failed(*failure);
    }
    QStringList revealed;
    std::optional<QString> failure;
};
