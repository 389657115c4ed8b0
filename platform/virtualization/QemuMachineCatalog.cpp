// SPDX-License-Identifier: MIT
#include "QemuMachineCatalog.h"

#include "GuiThreadDiskCheck.h"
#include "VirtualizationError.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

/// How long QEMU may take to list what it offers: it starts no machine for that.
constexpr int listingLimitMilliseconds = 30000;

/// What tells one program file from the one that replaced it.
struct ProgramIdentity {
    qint64 modifiedNanoseconds = 0;
    qint64 size = 0;
    quint64 inode = 0;

    bool operator==(const ProgramIdentity &) const = default;
};

std::optional<ProgramIdentity> identityOf(const QString &program)
{
    GuiThreadDiskCheck::noteRead("examine", program);
    struct stat status {
    };
    if (::stat(QFile::encodeName(program).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return ProgramIdentity{qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec, qint64(status.st_size), quint64(status.st_ino)};
}

/// What `program` prints for `arguments`; empty when it cannot run or does not end in time.
QString outputOf(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(listingLimitMilliseconds)) {
        process.kill();
        process.waitForFinished(listingLimitMilliseconds);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

struct CachedCatalog {
    ProgramIdentity identity;
    QemuMachineCatalog catalog;
};

QMutex cacheMutex;
QHash<QString, CachedCatalog> &cache()
{
    static QHash<QString, CachedCatalog> catalogs;
    return catalogs;
}

} // namespace

QStringList QemuMachineCatalog::emulatedCpuPreferences()
{
    return {QStringLiteral("neoverse-n1"), QStringLiteral("cortex-a76")};
}

QemuMachineCatalog QemuMachineCatalog::parse(const QString &versionText, const QString &machineHelp, const QString &cpuHelp)
{
    QemuMachineCatalog catalog;
    static const QRegularExpression version(QStringLiteral(R"(QEMU emulator version (\d+\.\d+(?:\.\d+)?))"));
    if (const QRegularExpressionMatch match = version.match(versionText); match.hasMatch())
        catalog.qemuVersion = match.captured(1);
    // "virt                 QEMU 10.0 ARM Virtual Machine (alias of virt-10.0)"
    static const QRegularExpression alias(QStringLiteral(R"(\(alias of ([^\s)]+)\))"));
    for (const QString &line : machineHelp.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char(' ')) || line.endsWith(QLatin1Char(':')))
            continue;
        const QString name = line.section(QLatin1Char(' '), 0, 0).trimmed();
        if (name.isEmpty())
            continue;
        catalog.machineTypes << name;
        if (const QRegularExpressionMatch match = alias.match(line); match.hasMatch())
            catalog.aliases.insert(name, match.captured(1));
    }
    // "  neoverse-n1", "  pxa250 (deprecated)"
    for (const QString &line : cpuHelp.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char(' ')))
            continue;
        const QString name = line.trimmed().section(QLatin1Char(' '), 0, 0);
        if (!name.isEmpty())
            catalog.cpuModels << name;
    }
    return catalog;
}

QemuMachineCatalog QemuMachineCatalog::of(const QString &program)
{
    const std::optional<ProgramIdentity> identity = program.isEmpty() ? std::nullopt : identityOf(program);
    if (!identity)
        throw VirtualizationError(VirtualizationError::Code::notSupported, QStringLiteral("QEMU is not installed at %1.").arg(program));
    {
        const QMutexLocker locker(&cacheMutex);
        if (const auto cached = cache().constFind(program); cached != cache().cend() && cached->identity == *identity)
            return cached->catalog;
    }
    const QemuMachineCatalog catalog = parse(outputOf(program, {QStringLiteral("--version")}),
                                             outputOf(program, {QStringLiteral("-machine"), QStringLiteral("help")}),
                                             outputOf(program, {QStringLiteral("-cpu"), QStringLiteral("help")}));
    if (catalog.machineTypes.isEmpty())
        throw VirtualizationError(VirtualizationError::Code::notSupported, QStringLiteral("QEMU at %1 lists no machine types.").arg(program));
    const QMutexLocker locker(&cacheMutex);
    cache().insert(program, CachedCatalog{*identity, catalog});
    return catalog;
}
