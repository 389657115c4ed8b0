// SPDX-License-Identifier: MIT
#include "SettingsWriter.h"

#include "GuiThreadDiskCheck.h"

#include <QHash>
#include <QSettings>
#include <QThreadPool>

#include <mutex>
#include <optional>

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
        /// What load() read, with every value asked for since; empty until then.
        std::optional<QHash<QString, QVariant>> loaded;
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

void load()
{
    QHash<QString, QVariant> values;
    {
        const QSettings settings;
        GuiThreadDiskCheck::noteRead("read the settings", settings.fileName());
        for (const QString &key : settings.allKeys())
            values.insert(key, settings.value(key));
    }
    Writer &state = writer();
    const std::lock_guard guard(state.lock);
    // A value asked for and not yet written is newer than the file.
    for (auto waiting = state.pending.cbegin(); waiting != state.pending.cend(); ++waiting)
        values.insert(waiting.key(), waiting->first);
    state.loaded = std::move(values);
}

void setValue(const QString &key, const QVariant &value)
{
    Writer &state = writer();
    {
        const std::lock_guard guard(state.lock);
        if (state.loaded)
            state.loaded->insert(key, value);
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
        if (state.loaded)
            return state.loaded->value(key);
    }
    const QSettings settings;
    GuiThreadDiskCheck::noteRead("read the settings", settings.fileName());
    return settings.value(key);
}

void flush() { writer().pool.waitForDone(); }

} // namespace SettingsWriter
