// SPDX-License-Identifier: MIT
#include "UnfinishedBundle.h"

#include "FileOperations.h"
#include "GuiThreadDiskAllowance.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "ProtectionMirror.h"
#include "VMStore.h"

#include <QDir>

#include <algorithm>

std::optional<QString> UnfinishedBundle::mirrorRootToMake(const QString &bundleURL)
{
    const QString mirrorRoot = ProtectionMirror::mirrorRootURL(bundleURL);
    try {
        if (!FileOperations::itemExists(mirrorRoot))
            return mirrorRoot;
    } catch (const std::exception &) {
        // Not known to be made here: it stays.
    }
    return std::nullopt;
}

UnfinishedBundle::UnfinishedBundle(
    VMStore &store, const LoggingService &logging, QString bundleURL, QUuid id, std::optional<QString> newMirrorRoot)
    : m_store(store)
    , m_logging(logging)
    , m_bundleURL(std::move(bundleURL))
    , m_id(id)
    , m_newMirrorRoot(std::move(newMirrorRoot))
{
}

UnfinishedBundle::~UnfinishedBundle()
{
    if (m_kept)
        return;
    const GuiThreadDiskAllowance stillHere("a creation that failed or was cancelled still removes its bundle on the GUI thread");
    try {
        discard();
        // Only once empty: the mirror of a bundle made meanwhile beside ours keeps it.
        if (m_newMirrorRoot && FileOperations::isFolder(*m_newMirrorRoot))
            try {
                FileOperations::removeEmptyFolder(*m_newMirrorRoot);
            } catch (const PlatformError &) {
                // Not empty: it holds another bundle's mirror.
            }
    } catch (const std::exception &error) {
        m_logging.log(
            QStringLiteral("Could not remove the unfinished VM at ") + m_bundleURL + QStringLiteral(": ") + QString::fromUtf8(error.what()),
            QStringLiteral("Wizard"));
    } catch (...) {
        // A destructor must not throw; the VM can still be deleted from the library.
    }
}

void UnfinishedBundle::discard() const
{
    if (m_store.bundle(m_id)) {
        m_store.deleteBundle(m_id);
        // Its folder and mirror are removed on a worker; the mirror folder this creation made can go only after them.
        m_store.waitForRemovals();
        return;
    }
    // Never registered, or deleted meanwhile: only the folder this creation made can be left.
    const QString folder = QDir::cleanPath(m_bundleURL);
    const QList<VMBundle> &listed = m_store.bundles();
    const bool taken
        = std::any_of(listed.cbegin(), listed.cend(), [&](const VMBundle &bundle) { return QDir::cleanPath(bundle.bundleURL) == folder; });
    if (taken || !FileOperations::itemExists(m_bundleURL))
        return;
    m_store.removeBundleFromDisk(m_bundleURL);
    m_store.untrackBundle(m_bundleURL);
}
