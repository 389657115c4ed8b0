// SPDX-License-Identifier: MIT
#include "QemuMachineCatalog.h"

#include "GuiThreadDiskCheck.h"
#include "VirtualizationError.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QWaitCondition>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace {

/// What tells one program file from the one that replaced it.
struct ProgramIdentity {
    qint64 modifiedNanoseconds = 0;
    qint64 size = 0;
    quint64 inode = 0;

    bool operator==(const ProgramIdentity &) const = default;
};

// Returns nothing when stat fails or the path is not a regular file, and of() reports that as QEMU
// not being installed. stat follows links, so a link to the program is judged by the file it
// points to.
std::optional<ProgramIdentity> identityOf(const QString &program)
{
    GuiThreadDiskCheck::noteRead("examine", program);
    struct stat status {
    };
    if (::stat(QFile::encodeName(program).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // The modification time is folded into one count: 12 s and 500 ns give 12000000500. A program
    // rewritten in place changes this time or its size; a replaced one changes its inode. Either
    // way the cached catalog no longer matches.
    return ProgramIdentity{qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec, qint64(status.st_size), quint64(status.st_ino)};
}

/// One of the three things QEMU is asked, in the order they are asked.
enum class Listing { version, machineTypes, cpuModels };

// The same arguments are run by outputOf() and shown to the user by unansweredWords(), so what the
// user is told to try is exactly what was run.
QStringList argumentsOf(Listing listing)
{
    switch (listing) {
    case Listing::version:
        return {QStringLiteral("--version")};
    case Listing::machineTypes:
        return {QStringLiteral("-machine"), QStringLiteral("help")};
    case Listing::cpuModels:
        return {QStringLiteral("-cpu"), QStringLiteral("help")};
    }
    // Reached only for a value outside the enumeration.
    return {};
}

QString nameOf(Listing listing)
{
    switch (listing) {
    case Listing::version:
        return QStringLiteral("its version");
    case Listing::machineTypes:
        return QStringLiteral("its machine types");
    case Listing::cpuModels:
        return QStringLiteral("its CPU models");
    }
    return {};
}

/// The words for `listing`, or for all three when none is under way yet.
QemuMachineCatalog::Unanswered unansweredWords(const QString &program, std::optional<Listing> listing)
{
    // With no listing under way, the command offered to try is the CPU-model one, such as
    // "qemu-system-aarch64 -cpu help".
    const QString asked = listing ? nameOf(*listing) : QStringLiteral("its version, machine types and CPU models");
    const QString tried = program + QLatin1Char(' ') + argumentsOf(listing.value_or(Listing::cpuModels)).join(QLatin1Char(' '));
    return {QStringLiteral("QEMU at %1 did not answer when asked for %2").arg(program, asked),
            QStringLiteral("Check that QEMU runs (for instance \u201c%1\u201d in a terminal)").arg(tried)};
}

/// A listing of `program` that gave no answer to keep: `what` happened, and the user is told what to check.
VirtualizationError listingFailure(const QString &program, std::optional<Listing> listing, const QString &what)
{
    // The text reads "<what>. Check that QEMU runs (…), then try again." Only the check sentence
    // comes from unansweredWords().
    return VirtualizationError(VirtualizationError::Code::notSupported,
                               QStringLiteral("%1. %2, then try again.").arg(what, unansweredWords(program, listing).check));
}

qint64 secondsOf(std::chrono::milliseconds limit)
{
    // Rounds up, so 1500 ms is reported as 2 seconds and a limit below a second never reads as 0.
    return std::chrono::ceil<std::chrono::seconds>(limit).count();
}

/// One asking of a program's listings, whose answer the callers that come meanwhile wait for.
struct Asking {
    // A caller joins this asking only when the program it examined has the same identity, so a
    // replaced program is asked afresh.
    ProgramIdentity identity;
    /// The listing QEMU is running for now.
    std::optional<Listing> underWay;
    // ended, catalog and failure are set together under the mutex before answered is woken.
    // Waiters loop on ended, so a spurious wake-up does not end their wait.
    bool ended = false;
    std::optional<QemuMachineCatalog> catalog;
    QString failure;
};

struct CachedCatalog {
    ProgramIdentity identity;
    QemuMachineCatalog catalog;
};

/// Every program's complete answer, and its asking under way; one mutex guards both.
struct Catalogs {
    QMutex mutex;
    QWaitCondition answered;
    // Keyed by program path. An entry is replaced only by a later complete answer.
    QHash<QString, CachedCatalog> kept;
    QHash<QString, std::shared_ptr<Asking>> asking;
};

Catalogs &catalogs()
{
    // A function-local static is built once, on first use, even when several threads call at the
    // same time.
    static Catalogs shared;
    return shared;
}

/// What `program` prints for `listing` by `deadline`; throws, naming it, when it cannot run, fails or does not end in time.
QString outputOf(const QString &program, Listing listing, Asking &asking, const QDeadlineTimer &deadline, std::chrono::milliseconds limit)
{
    {
        // The lock covers only this assignment. The process runs unlocked, so other callers can
        // meanwhile read the cache or wait on answered.
        const QMutexLocker locker(&catalogs().mutex);
        asking.underWay = listing;
    }
    const QString asked = nameOf(listing);
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // With standard input on the null device, QEMU cannot block waiting for input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, argumentsOf(listing));
    // The deadline is shared by all three listings, so a later one waits only for what is left of
    // it. Once the deadline has passed, it waits 0 ms and fails as unanswered.
    if (!process.waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
        // A program that could not be started is reported with the system's reason rather than as
        // a time-out.
        if (process.error() == QProcess::FailedToStart)
            throw listingFailure(program, listing,
                                 QStringLiteral("QEMU at %1 could not be run when asked for %2 (%3)").arg(program, asked, process.errorString()));
        // After the kill, the wait reaps the process before QProcess is destroyed; the error is
        // thrown either way.
        process.kill();
        process.waitForFinished(int(limit.count()));
        throw listingFailure(program, listing, unansweredWords(program, listing).what + QStringLiteral(" within %1 seconds").arg(secondsOf(limit)));
    }
    if (process.exitStatus() != QProcess::NormalExit)
        throw listingFailure(program, listing, QStringLiteral("QEMU at %1 crashed when asked for %2").arg(program, asked));
    if (process.exitCode() != 0)
        throw listingFailure(program, listing,
                             QStringLiteral("QEMU at %1 failed when asked for %2 (exit status %3)").arg(program, asked, QString::number(process.exitCode())));
    // Only standard output is parsed; QEMU's diagnostics on the separate error channel are
    // dropped.
    return QString::fromUtf8(process.readAllStandardOutput());
}

/// The whole catalog of `program`, asked within `limit`; throws when any listing is missing.
QemuMachineCatalog asked(const QString &program, Asking &asking, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    const QString versionText = outputOf(program, Listing::version, asking, deadline, limit);
    const QString machineHelp = outputOf(program, Listing::machineTypes, asking, deadline, limit);
    const QString cpuHelp = outputOf(program, Listing::cpuModels, asking, deadline, limit);
    const QemuMachineCatalog catalog = QemuMachineCatalog::parse(versionText, machineHelp, cpuHelp);
    // Checked in this order: no machine types, then no CPU models, then no version. Only the last
    // two messages carry the advice on what to run.
    if (catalog.machineTypes.isEmpty())
        throw VirtualizationError(VirtualizationError::Code::notSupported, QStringLiteral("QEMU at %1 lists no machine types.").arg(program));
    if (catalog.cpuModels.isEmpty())
        throw listingFailure(program, Listing::cpuModels, QStringLiteral("QEMU at %1 listed no CPU models").arg(program));
    if (catalog.qemuVersion.isEmpty())
        throw listingFailure(program, Listing::version, QStringLiteral("QEMU at %1 did not tell its version").arg(program));
    return catalog;
}

} // namespace

QStringList QemuMachineCatalog::emulatedCpuPreferences()
{
    return {QStringLiteral("neoverse-n1"), QStringLiteral("cortex-a76")};
}

QemuMachineCatalog QemuMachineCatalog::parse(const QString &versionText, const QString &machineHelp, const QString &cpuHelp)
{
    QemuMachineCatalog catalog;
    // "QEMU emulator version 10.0.2" gives "10.0.2"; a two-part "10.0" is also accepted.
    static const QRegularExpression version(QStringLiteral(R"(QEMU emulator version (\d+\.\d+(?:\.\d+)?))"));
    if (const QRegularExpressionMatch match = version.match(versionText); match.hasMatch())
        catalog.qemuVersion = match.captured(1);
    // "virt                 QEMU 10.0 ARM Virtual Machine (alias of virt-10.0)"
    static const QRegularExpression alias(QStringLiteral(R"(\(alias of ([^\s)]+)\))"));
    for (const QString &line : machineHelp.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Skips indented continuation lines and headers that end in a colon, such as "Supported
        // machines are:".
        if (line.startsWith(QLatin1Char(' ')) || line.endsWith(QLatin1Char(':')))
            continue;
        const QString name = line.section(QLatin1Char(' '), 0, 0).trimmed();
        if (name.isEmpty())
            continue;
        catalog.machineTypes << name;
        // The alias line in the comment above maps "virt" to "virt-10.0".
        if (const QRegularExpressionMatch match = alias.match(line); match.hasMatch())
            catalog.aliases.insert(name, match.captured(1));
    }
    // "  neoverse-n1", "  pxa250 (deprecated)"
    for (const QString &line : cpuHelp.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // CPU models are listed indented; unindented lines are headers.
        if (!line.startsWith(QLatin1Char(' ')))
            continue;
        // "  pxa250 (deprecated)" gives "pxa250".
        const QString name = line.trimmed().section(QLatin1Char(' '), 0, 0);
        if (!name.isEmpty())
            catalog.cpuModels << name;
    }
    return catalog;
}

QemuMachineCatalog QemuMachineCatalog::of(const QString &program, std::chrono::milliseconds limit)
{
    const std::optional<ProgramIdentity> identity = program.isEmpty() ? std::nullopt : identityOf(program);
    if (!identity)
        throw VirtualizationError(VirtualizationError::Code::notSupported, QStringLiteral("QEMU is not installed at %1.").arg(program));
    Catalogs &shared = catalogs();
    QMutexLocker locker(&shared.mutex);
    // A cached catalog is used only while the program's identity is unchanged; otherwise it is
    // asked again and the entry is overwritten.
    if (const auto cached = shared.kept.constFind(program); cached != shared.kept.cend() && cached->identity == *identity)
        return cached->catalog;
    if (const std::shared_ptr<Asking> other = shared.asking.value(program); other && other->identity == *identity) {
        const QDeadlineTimer deadline(limit);
        // Waiting releases the mutex. Each waiter has its own deadline of `limit`, counted from
        // when it joined.
        while (!other->ended) {
            // When the wait times out but the asking ended at that moment, the loop ends normally
            // instead of throwing.
            if (!shared.answered.wait(&shared.mutex, deadline) && !other->ended)
                throw listingFailure(program, other->underWay,
                                     unansweredWords(program, other->underWay).what + QStringLiteral(" within %1 seconds").arg(secondsOf(limit)));
        }
        if (other->catalog)
            return *other->catalog;
        // A waiter reports the same failure text as the caller that ran QEMU.
        throw VirtualizationError(VirtualizationError::Code::notSupported, other->failure);
    }
    const auto mine = std::make_shared<Asking>();
    mine->identity = *identity;
    // Registered before unlocking, so callers arriving while QEMU runs join this asking rather
    // than starting their own.
    shared.asking.insert(program, mine);
    locker.unlock();
    std::optional<QemuMachineCatalog> catalog;
    QString failure;
    try {
        catalog = asked(program, *mine, limit);
    } catch (const std::exception &error) {
        // The failure is kept as text so that waiters can rethrow it after this call has returned.
        failure = QString::fromUtf8(error.what());
    }
    locker.relock();
    mine->ended = true;
    mine->catalog = catalog;
    mine->failure = failure;
    // A caller that found a different identity may have replaced this entry with its own asking;
    // only this asking's own entry is removed.
    if (shared.asking.value(program) == mine)
        shared.asking.remove(program);
    // Only a complete answer is kept: whatever failed is asked again by the next caller.
    if (catalog)
        shared.kept.insert(program, CachedCatalog{*identity, *catalog});
    // Every waiter is woken, including those waiting on other programs; each rechecks its own
    // ended flag.
    shared.answered.wakeAll();
    locker.unlock();
    if (!catalog)
        throw VirtualizationError(VirtualizationError::Code::notSupported, failure);
    return *catalog;
}

QemuMachineCatalog::Unanswered QemuMachineCatalog::unanswered(const QString &program)
{
    const QMutexLocker locker(&catalogs().mutex);
    // With no asking under way, the words name all three listings.
    const std::shared_ptr<Asking> asking = catalogs().asking.value(program);
    return unansweredWords(program, asking ? asking->underWay : std::nullopt);
}
