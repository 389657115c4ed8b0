// SPDX-License-Identifier: MIT
#include "UnfinishedBundle.h"

#include "BackgroundWork.h"
#include "FileOperations.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "ProtectionMirror.h"
#include "VMStore.h"

#include <QDir>

#include <algorithm>
#include <exception>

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
    : m_made {&store, &logging, std::move(bundleURL), id, std::move(newMirrorRoot)}
{
}

UnfinishedBundle::~UnfinishedBundle()
{
    // The removal goes on by itself; what it leaves when the application ends first, the next load removes.
    if (!m_settled)
        discard();
}

QCoro::Task<QUuid> UnfinishedBundle::keepWhenBuilt(QCoro::Task<QUuid> building)
{
    std::exception_ptr failure;
    try {
        const QUuid id = co_await std::move(building);
        m_settled = true;
        co_return id;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await discard();
    std::rethrow_exception(failure);
}

QCoro::Task<> UnfinishedBundle::discard()
{
    if (m_settled)
        co_return;
    m_settled = true;
    // Nothing of the guard is used once the removal has started: it may be gone before the removal ends.
    co_await remove(m_made);
}

QCoro::Task<> UnfinishedBundle::remove(Made made)
{
    try {
        if (!made.store)
            co_return;
        if (made.store->bundle(made.id)) {
            // Out of the list once the writes asked for before it have ended; its folder and mirror then go on a worker.
            co_await made.store->deleteBundleAsync(made.id);
            if (!made.store)
                co_return;
            // The mirror folder this creation made can go only after them.
            co_await made.store->removalsEnded();
        } else {
            // Never registered, or deleted meanwhile: only the folder this creation made can be left.
            const QString folder = QDir::cleanPath(made.bundleURL);
            const QList<VMBundle> &listed = made.store->bundles();
            const bool taken = std::any_of(
                listed.cbegin(), listed.cend(), [&](const VMBundle &bundle) { return QDir::cleanPath(bundle.bundleURL) == folder; });
            if (taken)
                co_return;
            co_await BackgroundWork::run(
                &UnfinishedBundle::removeUnregisteredFolder, static_cast<const VMStore *>(made.store.data()), made.bundleURL);
        }
        if (made.newMirrorRoot)
            co_await BackgroundWork::run(&UnfinishedBundle::removeMirrorRootIfEmpty, *made.newMirrorRoot);
    } catch (const std::exception &error) {
        if (made.store)
            made.logging->log(QStringLiteral("Could not remove the unfinished VM at ") + made.bundleURL + QStringLiteral(": ")
                    + QString::fromUtf8(error.what()),
                QStringLiteral("Wizard"));
    } catch (...) {
        // The VM can still be deleted from the library.
    }
}

void UnfinishedBundle::removeUnregisteredFolder(const VMStore *store, const QString &bundleURL)
{
    if (!FileOperations::itemExists(bundleURL))
        return;
    store->removeBundleFromDisk(bundleURL);
    store->untrackBundle(bundleURL);
}

void UnfinishedBundle::removeMirrorRootIfEmpty(const QString &mirrorRoot)
{
    if (!FileOperations::isFolder(mirrorRoot))
        return;
    try {
        FileOperations::removeEmptyFolder(mirrorRoot);
    } catch (const PlatformError &) {
        // Not empty: it holds another bundle's mirror.
    }
}
