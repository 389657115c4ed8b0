// SPDX-License-Identifier: MIT
#pragma once

#include "VMLease.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

class VMExportService;

/**
 * The exports under way, by VM. An export belongs to its VM, not to the pane
 * that started it: a pane made for the VM while its export runs (after the
 * user selected another VM and came back) shows how far it has come, from
 * here. An export is entered with begin() and leaves when its hold goes;
 * meanwhile the phase and fraction the export service publishes are those
 * of the VM whose export began last. GUI thread only; it outlives every
 * pane.
 *
 * @code
 * const VMLease shown = exportsInProgress.begin(vm.id());
 * co_await operations.exportVM(vm.id(), folder, format, configuration);
 * @endcode
 */
class ExportsInProgress final : public QObject
{
    Q_OBJECT

public:
    explicit ExportsInProgress(VMExportService &exports, QObject *parent = nullptr);

    /// Enters the VM's export, "Preparing export…"; it leaves when the hold goes.
    [[nodiscard]] VMLease begin(const QUuid &id);

    bool isRunning(const QUuid &id) const { return m_entries.contains(id); }
    /// How far the VM's export has come ("Compressing… 12 %"); none when it has none.
    std::optional<QString> statusText(const QUuid &id) const;
    /// How much of the running phase is done, 0 to 1; none while it is not known or no export runs.
    std::optional<double> progressFraction(const QUuid &id) const;

Q_SIGNALS:
    /// The VM's export began, moved on or ended.
    void changed(const QUuid &id);

private:
    struct Entry {
        QString text;
        std::optional<double> fraction;
    };

    void followService();
    void set(const QUuid &id, const QString &text, std::optional<double> fraction = std::nullopt);
    void end(const QUuid &id);

    VMExportService &m_exports;
    QHash<QUuid, Entry> m_entries;
    std::optional<QUuid> m_latest;
};
