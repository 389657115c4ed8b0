// SPDX-License-Identifier: MIT
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

class LoggingService;
class VMStore;

/**
 * The bundle a creation is building, taken out of the library and off the
 * disk again unless the creation keeps it: a creation that fails or is
 * cancelled leaves nothing behind. Only what the creation made goes: the VM
 * it registered (wherever a rename has moved it since), or else the folder
 * it was given a free name for, with its protection mirror, and the hidden
 * folder of mirrors beside it when there was none before. A folder that
 * another VM of the library lives in is left alone. Failures of the removal
 * are logged, never thrown.
 *
 * The removal never blocks the GUI thread: the VM leaves the list once the
 * writes asked for before have ended and its folder is set aside
 * (VMStore::deleteBundleAsync()), and every disk step runs on a worker.
 * keepWhenBuilt() awaits it before it hands on the failure, so a creation
 * reports its end only once nothing of it is left. A guard destroyed while
 * the creation neither kept nor removed its bundle starts the same removal,
 * which goes on after the guard is gone.
 *
 * @code
 * const std::optional<QString> mirrorRoot = co_await BackgroundWork::run(&UnfinishedBundle::mirrorRootToMake, bundleURL);
 * UnfinishedBundle unfinished(store, logging, bundleURL, id, mirrorRoot);
 * const QUuid id = co_await unfinished.keepWhenBuilt(buildTheRest());
 * @endcode
 */
class UnfinishedBundle
{
public:
    /**
     * Where the mirrors beside the bundle at `bundleURL` live, when that folder is not there yet: the creation may make
     * it, and then takes it away with the bundle. Blocking: a worker asks it, before the bundle is first saved.
     * None when the folder is there or cannot be looked at.
     */
    static std::optional<QString> mirrorRootToMake(const QString &bundleURL);

    /// `newMirrorRoot` is what mirrorRootToMake() answered for `bundleURL`.
    UnfinishedBundle(VMStore &store, const LoggingService &logging, QString bundleURL, QUuid id, std::optional<QString> newMirrorRoot);
    ~UnfinishedBundle();
    UnfinishedBundle(const UnfinishedBundle &) = delete;
    UnfinishedBundle &operator=(const UnfinishedBundle &) = delete;

    /**
     * Awaits `building`, the rest of the creation: the bundle stays when it answers, and is removed when it throws,
     * before what it threw is thrown on.
     */
    QCoro::Task<QUuid> keepWhenBuilt(QCoro::Task<QUuid> building);

private:
    /// What the removal needs, held by value: it may outlive the guard.
    struct Made {
        QPointer<VMStore> store;
        const LoggingService *logging;
        QString bundleURL;
        QUuid id;
        std::optional<QString> newMirrorRoot;
    };

    /// Starts the removal of what the creation made; once only.
    QCoro::Task<> discard();
    static QCoro::Task<> remove(Made made);
    /// On a worker: the folder a creation made, never registered, with its mirror and its entry among the tracked bundles.
    static void removeUnregisteredFolder(const VMStore *store, const QString &bundleURL);
    /// On a worker: the folder of mirrors the creation made, once empty (the mirror of a bundle made meanwhile keeps it).
    static void removeMirrorRootIfEmpty(const QString &mirrorRoot);

    Made m_made;
    bool m_settled = false;
};
