// SPDX-License-Identifier: MIT
#include "ExportsInProgress.h"

#include "VMExportService.h"

#include <algorithm>
#include <cmath>

namespace {

/// A phase's fraction as the service gives it: 0 says only that the phase has begun, so it is not known yet.
std::optional<double> knownFraction(const VMExportProgress &progress)
{
    // A missing fraction counts as 0 and so as unknown; out-of-range values are held to 0...1.
    const double fraction = std::clamp(progress.fractionComplete().value_or(0), 0.0, 1.0);
    return fraction > 0 ? std::optional<double>(fraction) : std::nullopt;
}

QString phaseText(const QString &phase, std::optional<double> fraction)
{
    // 0.123 gives "Copying… 12 %"; without a fraction only the phase name shows.
    return fraction ? phase + QLatin1Char(' ') + QString::number(int(std::lround(*fraction * 100))) + QStringLiteral(" %") : phase;
}

} // namespace

ExportsInProgress::ExportsInProgress(VMExportService &exports, QObject *parent)
    : QObject(parent)
    , m_exports(exports)
{
    // Every progress report from the service is applied only to the VM of the latest begin().
    connect(&m_exports, &VMExportService::exportProgressChanged, this, &ExportsInProgress::followService);
}

VMLease ExportsInProgress::begin(const QUuid &id)
{
    // This VM now receives the service's reports; an export begun earlier keeps its last text
    // until it ends.
    m_latest = id;
    set(id, QStringLiteral("Preparing export…"));
    // The lease calls end(id) when released, which removes the entry.
    return VMLease(*this, [this, id] { end(id); });
}

std::optional<QString> ExportsInProgress::statusText(const QUuid &id) const
{
    const auto found = m_entries.constFind(id);
    return found == m_entries.cend() ? std::nullopt : std::optional<QString>(found->text);
}

std::optional<double> ExportsInProgress::progressFraction(const QUuid &id) const
{
    const auto found = m_entries.constFind(id);
    return found == m_entries.cend() ? std::nullopt : found->fraction;
}

void ExportsInProgress::followService()
{
    // Reports are dropped when no export is latest, when its entry has already ended, or when the
    // service has no progress.
    if (!m_latest || !m_entries.contains(*m_latest) || !m_exports.exportProgress())
        return;
    const QUuid id = *m_latest;
    const VMExportProgress &progress = *m_exports.exportProgress();
    switch (progress.kind()) {
    case VMExportProgress::Kind::preparing:
        set(id, QStringLiteral("Preparing export…"));
        break;
    case VMExportProgress::Kind::copying:
        set(id, phaseText(QStringLiteral("Copying…"), knownFraction(progress)), knownFraction(progress));
        break;
    case VMExportProgress::Kind::compressing:
        set(id, phaseText(QStringLiteral("Compressing…"), knownFraction(progress)), knownFraction(progress));
        break;
    case VMExportProgress::Kind::finalizing:
        set(id, QStringLiteral("Finishing export…"));
        break;
    // These leave the entry as it was; only end() removes it.
    case VMExportProgress::Kind::completed:
    case VMExportProgress::Kind::failed:
        // The run itself says how it ended, as its hold goes.
        break;
    }
}

void ExportsInProgress::set(const QUuid &id, const QString &text, std::optional<double> fraction)
{
    // Replaces any earlier entry for the VM and notifies even when nothing differs.
    m_entries.insert(id, Entry {text, fraction});
    Q_EMIT changed(id);
}

void ExportsInProgress::end(const QUuid &id)
{
    // Only an actual removal notifies, so a repeated end is silent; the latest is cleared only
    // when it is this VM.
    if (m_entries.remove(id))
        Q_EMIT changed(id);
    if (m_latest == id)
        m_latest.reset();
}
