// SPDX-License-Identifier: MIT
#include "VMMacOSUpdateService.h"

#include "BackgroundWork.h"
#include "ErrorText.h"
#include "LoggingService.h"
#include "NetworkReplies.h"
#include "PathLookup.h"
#include "ReplyGuard.h"
#include "RestoreImageCatalogService.h"
#include "VersionString.h"

#include <QFileInfo>
#include <QLocale>
#include <QNetworkRequest>
#include <QPointer>

namespace {

// Every log line of this file goes under this category, next to the bundle it concerns.
const QString category = QStringLiteral("Update");

// Only the metadata decides here; a bundle is not taken for Linux by its files.
bool isLinux(const VMBundle &bundle)
{
    return bundle.metadata.guestOSType == VMGuestOSType::linux;
}

// Each check starts from a new record with its own id and a UTC detection time, carrying only the
// current display name; the fields about what is available stay empty unless a check fills them
// in.
VMMacOSUpdateInfo freshRecord(const VMBundle &bundle)
{
    VMMacOSUpdateInfo info;
    info.id = QUuid::createUuid();
    info.detectedAt = QDateTime::currentDateTimeUtc();
    info.currentDisplayName = bundle.metadata.guestOSDisplayName;
    return info;
}

} // namespace

// Delegates with default Options and no parent.
VMMacOSUpdateService::VMMacOSUpdateService(RestoreImageCatalogService &restoreImageCatalogService, SnapshotMaker makeSnapshot,
                                           const LoggingService &logging)
    : VMMacOSUpdateService(restoreImageCatalogService, std::move(makeSnapshot), logging, Options())
{
}

VMMacOSUpdateService::VMMacOSUpdateService(RestoreImageCatalogService &restoreImageCatalogService, SnapshotMaker makeSnapshot,
                                           const LoggingService &logging, Options options, QObject *parent)
    : QObject(parent)
    , m_catalog(restoreImageCatalogService)
    , m_makeSnapshot(std::move(makeSnapshot))
    , m_logging(logging)
    , m_options(std::move(options))
{
}

// The in-flight count goes up before the first await, so isChecking() stays true for the whole
// check. A Windows guest gets its record and refusal at once, without any network traffic.
QCoro::Task<> VMMacOSUpdateService::checkForUpdates(VMBundle bundle)
{
    QPointer<VMMacOSUpdateService> self(this);
    setChecksInFlight(m_checksInFlight + 1);
    if (bundle.metadata.guestOSType == VMGuestOSType::windows) {
        VMMacOSUpdateInfo info = freshRecord(bundle);
        publish(bundle, info, QStringLiteral("Update checks are not available for Windows guests."));
    } else if (isLinux(bundle)) {
        co_await checkLinux(bundle);
    } else {
        co_await checkMacOS(bundle);
    }
    // Only a living service is touched: if it was destroyed while this coroutine was suspended,
    // the count no longer exists.
    if (self)
        setChecksInFlight(m_checksInFlight - 1);
}

QCoro::Task<> VMMacOSUpdateService::checkMacOS(VMBundle bundle)
{
    QPointer<VMMacOSUpdateService> self(this);
    VMMacOSUpdateInfo info = freshRecord(bundle);
    info.currentBuildVersion = bundle.metadata.guestBuildVersion;
    std::optional<RestoreImageInfo> newest;
    std::exception_ptr failure;
    try {
        // The failure is only captured here, so that the liveness check below runs before anything
        // of the service is touched.
        newest = co_await m_catalog.fetchLatestRestoreImage();
    } catch (...) {
        failure = std::current_exception();
    }
    // A service destroyed during the fetch publishes and logs nothing.
    if (!self)
        co_return;
    if (failure) {
        const QString reason = ErrorText::describe(failure);
        log(reason, bundle);
        publish(bundle, info, reason);
        co_return;
    }
    // The record always carries the catalog's version and build, whether or not the guest is up to
    // date; upToDate only chooses the log line.
    info.availableVersion = newest->version;
    info.availableBuildVersion = newest->build;

    // Like with like: builds when both are known, else the version inside the display name with the image's version.
    bool upToDate = false;
    // Guest build "23A344" against image build "23A344" is up to date. Without a build, "macOS
    // Sonoma 14.2" yields "14.2", and comparing it with image version "14.3" gives less than 0, so
    // an update is available. With neither build nor display name, upToDate stays false.
    if (bundle.metadata.guestBuildVersion && !newest->build.isEmpty()) {
        upToDate = *bundle.metadata.guestBuildVersion == newest->build;
    } else if (bundle.metadata.guestOSDisplayName) {
        const std::optional<QString> current = versionInDisplayName(*bundle.metadata.guestOSDisplayName);
        upToDate = current && VersionString::compare(*current, newest->version) >= 0;
    }
    publish(bundle, info, std::nullopt);
    log(QStringLiteral("Checked for macOS updates for %1: %2").arg(bundle.metadata.name, upToDate ? QStringLiteral("Up to date") : QStringLiteral("Update available")),
        bundle);
}

// Compares the size the distribution's server announces for its ISO, taken from a HEAD request,
// with the size of the bundle's LinuxInstall.iso.
QCoro::Task<> VMMacOSUpdateService::checkLinux(VMBundle bundle)
{
    QPointer<VMMacOSUpdateService> self(this);
    VMMacOSUpdateInfo info = freshRecord(bundle);
    const std::optional<LinuxDistribution> distribution = matchingDistribution(bundle);
    // With no matching distribution, or one without an ISO address, the reason is published but
    // not logged.
    if (!distribution || !distribution->isoURL) {
        publish(bundle, info, QStringLiteral("No known Linux distribution matches this VM, so there is nothing to compare with."));
        co_return;
    }

    QNetworkRequest request(*distribution->isoURL);
    // The same timeout is given both to Qt's transfer timeout and to the wait below.
    request.setTransferTimeout(int(m_options.headTimeout.count()));
    const ReplyGuard reply(m_network.head(request));
    const bool finished = co_await NetworkReplies::waitForReply(reply.get(), m_options.headTimeout);
    // Stops when the service is gone or the guard no longer holds a reply.
    if (!self || !reply.get())
        co_return;
    const std::optional<int> status = NetworkReplies::httpStatus(*reply.get());
    std::optional<QString> failure;
    // The first that applies wins: a timeout, then no HTTP status at all (a transport error), then
    // a status outside 2xx, so that 404 reads "answered HTTP 404.".
    if (!finished)
        failure = QString::fromUtf8(NetworkReplies::timedOut().what());
    else if (!status)
        failure = QString::fromUtf8(NetworkReplies::transportError(*reply.get()).what());
    else if (*status < 200 || *status > 299)
        failure = QStringLiteral("The distribution's server answered HTTP %1.").arg(*status);
    // Stays empty when the server announces no length.
    std::optional<qint64> length;
    try {
        if (!failure)
            length = NetworkReplies::announcedLength(*reply.get());
    } catch (const std::runtime_error &error) {
        // A length we cannot read says nothing about the ISO: the check failed, it did not find the ISO unchanged.
        failure = QString::fromUtf8(error.what());
    }
    if (failure) {
        log(*failure, bundle);
        publish(bundle, info, failure);
        co_return;
    }

    // -1 stands for an unannounced length, which the comparison below treats as unchanged.
    const qint64 remoteSize = length.value_or(-1);
    // The ISO is measured on a worker: even a look at the disk waits on a slow one.
    const qint64 localSize = qint64(co_await BackgroundWork::run(&PathLookup::regularFileSize, bundle.bundleURL + QStringLiteral("/LinuxInstall.iso")));
    if (!self)
        co_return;
    const QString release = distribution->name + QLatin1Char(' ') + distribution->version;
    // A remote size of 0 or -1 gives nothing to compare, so it counts as unchanged. A remote
    // 2600000000 bytes against a local 2500000000 is a newer ISO: availableVersion becomes "<name>
    // <version>" and availableBuildVersion becomes "remote-2600000000".
    const bool unchanged = remoteSize < 1 || remoteSize == localSize;
    if (!unchanged) {
        info.availableVersion = release;
        info.availableBuildVersion = QStringLiteral("remote-") + QString::number(remoteSize);
        info.downloadSizeBytes = quint64(remoteSize);
    }
    publish(bundle, info, std::nullopt);
    log(QStringLiteral("Checked Linux updates for %1: %2")
            .arg(bundle.metadata.name, unchanged ? QStringLiteral("ISO unchanged") : QStringLiteral("Newer ISO available (%1)").arg(release)),
        bundle);
}

// With manual, the switch falls through to the final instructions and no snapshot is made. The
// other two strategies await the snapshot maker first, so a failed snapshot propagates and no
// message is returned. A strategy value outside the switch also reaches the final co_return.
QCoro::Task<QString> VMMacOSUpdateService::createPreUpdateSnapshot(VMBundle bundle, VMMacOSUpdateStrategy strategy)
{
    const bool isLinuxGuest = isLinux(bundle);
    // The snapshot title uses local time in the user's short format, unlike the UTC time in the
    // update record.
    const QString date = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    switch (strategy) {
    case VMMacOSUpdateStrategy::manual:
        break;
    case VMMacOSUpdateStrategy::snapshotThenUpdate:
        co_await m_makeSnapshot(bundle.id(), QStringLiteral("Pre-Update Snapshot (%1)").arg(date), QString(), true);
        co_return isLinuxGuest ? QStringLiteral("A safety snapshot has been created. Start the VM and run your package manager to update. If anything breaks, "
                                         "restore from the snapshot.")
                        : QStringLiteral("A safety snapshot has been created. Start the VM and apply the update through System Settings. If the "
                                         "update fails, you can restore from the snapshot.");
    case VMMacOSUpdateStrategy::snapshotUpdateVerifyRollback:
        co_await m_makeSnapshot(bundle.id(), QStringLiteral("Pre-Update Safety Snapshot (%1)").arg(date), QString(), true);
        co_return isLinuxGuest ? QStringLiteral("A safety snapshot has been created. Start the VM, update via your package manager, and verify the system "
                                         "boots correctly. If anything goes wrong, restore from the safety snapshot.")
                        : QStringLiteral("A safety snapshot has been created. Start the VM, apply the update, and verify the system boots "
                                         "successfully. If anything goes wrong, restore from the safety snapshot in the Snapshot Timeline.");
    }
    co_return isLinuxGuest ? QStringLiteral("Run your distribution's package manager inside the guest to update (e.g., 'sudo apt update && sudo apt "
                                     "upgrade' for Ubuntu/Debian, 'sudo dnf upgrade' for Fedora, 'sudo apk upgrade' for Alpine).")
                    : QStringLiteral("Open System Settings → General → Software Update inside the guest to check and install updates.");
}

// Words are split on spaces only and scanned from the last one, so the rightmost well-formed
// version wins: "macOS Sonoma 14.2" gives "14.2", and a name without one gives nothing.
std::optional<QString> VMMacOSUpdateService::versionInDisplayName(const QString &displayName)
{
    const QStringList words = displayName.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (auto word = words.crbegin(); word != words.crend(); ++word) {
        if (VersionString::isWellFormedVersion(*word))
            return *word;
    }
    return std::nullopt;
}

// Returns the first distribution, in the order of the options, whose lowercased name appears in
// the lowercased display name; "Ubuntu 24.04" matches "ubuntu". Empty names are skipped because an
// empty string is contained in every name.
std::optional<LinuxDistribution> VMMacOSUpdateService::matchingDistribution(const VMBundle &bundle) const
{
    const QString shown = bundle.metadata.guestOSDisplayName.value_or(QString()).toLower();
    for (const LinuxDistribution &distribution : m_options.distributions) {
        if (!distribution.name.isEmpty() && shown.contains(distribution.name.toLower()))
            return distribution;
    }
    return std::nullopt;
}

// The bundle's record is replaced and both whole maps are emitted each time. A success clears the
// bundle's earlier failure, so an old error does not outlive a good check.
void VMMacOSUpdateService::publish(const VMBundle &bundle, const VMMacOSUpdateInfo &info, const std::optional<QString> &failure)
{
    m_updateInfo.insert(bundle.id(), info);
    Q_EMIT updateInfoChanged(m_updateInfo);
    if (failure)
        m_checkFailures.insert(bundle.id(), *failure);
    else
        m_checkFailures.remove(bundle.id());
    Q_EMIT checkFailuresChanged(m_checkFailures);
}

// Emits on every change of the count, even from 2 to 1, where isChecking() stays the same.
void VMMacOSUpdateService::setChecksInFlight(int count)
{
    m_checksInFlight = count;
    Q_EMIT isCheckingChanged(isChecking());
}

void VMMacOSUpdateService::log(const QString &message, const VMBundle &bundle) const
{
    m_logging.log(message, category, bundle);
}
