// SPDX-License-Identifier: MIT
#include "SettingsWriter.h"

#include "GuiThreadDiskCheck.h"

#include <QHash>
#include <QSettings>
#include <QThreadPool>

#include <mutex>

namespace SettingsWriter {

namespace {

    /// One thread, so the writes land in the order asked.
    struct Writer {
        Writer() { pool.setMaxThreadCount(1); }
        ~Writer() { pool.waitForDone(); }

        QThreadPool pool;
        std::mutex lock;
        /// Each key waiting to be written, with how many writes of it wait.
        QHash<QString, std::pair<QVariant, int>> pending;
    };

    Writer &writer()
    {
        static Writer instance;
        return instance;
    }

    void write(const QString &key, const QVariant &value)
    {
        QSettings settings;
        GuiThreadDiskCheck::note("write the settings", settings.fileName());
        settings.setValue(key, value);
        settings.sync();
        Writer &state = writer();
        const std::lock_guard guard(state.lock);
        const auto waiting = state.pending.find(key);
        if (waiting != state.pending.end() && --waiting->second <= 0)
            state.pending.erase(waiting);
    }

} // namespace

void setValue(const QString &key, const QVariant &value)
{
    Writer &state = writer();
    {
        const std::lock_guard guard(state.lock);
        auto &waiting = state.pending[key];
        waiting.first = value;
        ++waiting.second;
    }
    state.pool.start([key, value] { write(key, value); });
}

QVariant value(const QString &key)
{
    {
        Writer &state = writer();
        const std::lock_guard guard(state.lock);
        const auto waiting = state.pending.constFind(key);
        if (waiting != state.pending.cend())
            return waiting->first;
    }
    return QSettings().value(key);
}

void flush() { writer().pool.waitForDone(); }

} // namespace SettingsWriter
