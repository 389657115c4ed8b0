// SPDX-License-Identifier: MIT
#include "WindowsImageProvider.h"

#include "BackgroundWork.h"
#include "ConfinedFolder.h"
#include "FileOperations.h"
#include "LoggingService.h"
#include "PathLookup.h"
#include "PlatformError.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Log category for every line this provider writes.
const QString category = QStringLiteral("Windows");

// Plain substring test that is case-sensitive: callers lowercase the text first and pass lowercase
// needles, so "Win11" matches "win" only after toLower().
bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    return std::any_of(needles.begin(), needles.end(), [&](const char *needle) { return text.contains(QLatin1String(needle)); });
}

} // namespace

QStringList WindowsImageProvider::defaultScanFolders()
{
    // A location can come back empty when the platform has none; scanFolders() skips empty entries
    // rather than reporting them as missing.
    return {QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)};
}

WindowsImageProvider::WindowsImageProvider(const LoggingService &logging, QStringList scanFolders, QObject *parent)
    : QObject(parent)
    , m_logging(logging)
    , m_scanFolders(std::move(scanFolders))
{
}

void WindowsImageProvider::startScan()
{
    setScanning(true);
    // Bumping the generation before the scan begins makes any scan still running find a different
    // number when it resumes and drop its result; the empty slot only keeps the task running with
    // this object as its context.
    QCoro::connect(scan(++m_scanGeneration), this, [] {});
}

QCoro::Task<> WindowsImageProvider::scan(quint64 generation)
{
    QPointer<WindowsImageProvider> self(this);
    // One deadline for the whole scan, shared by every folder and every probe inside it.
    const auto deadline = std::chrono::steady_clock::now() + scanBudget;
    Scan scanned = co_await BackgroundWork::run(&WindowsImageProvider::scanFolders, m_scanFolders, deadline);
    // Checked once the worker returns: the provider may be gone, or a newer scan may have started;
    // an overtaken scan leaves isScanning to the newer one.
    if (!self || generation != m_scanGeneration)
        co_return;
    QList<DetectedISO> &found = scanned.images;
    // detectedAt is the moment each file passed, so descending order puts the last one found
    // first; equal times keep scan order because the sort is stable.
    std::stable_sort(found.begin(), found.end(), [](const DetectedISO &a, const DetectedISO &b) { return a.detectedAt > b.detectedAt; });
    m_detectedISOs = found;
    m_missingFolders = scanned.missingFolders;
    m_hasScanned = true;
    Q_EMIT detectedISOsChanged(m_detectedISOs);
    setScanning(false);
    if (!found.isEmpty())
        m_logging.log(QStringLiteral("Auto-detected %1 Windows ISO candidate(s)").arg(found.size()), category);
}

WindowsImageProvider::Scan WindowsImageProvider::scanFolders(const QStringList &folders, std::chrono::steady_clock::time_point deadline)
{
    Scan scan;
    QList<DetectedISO> &found = scan.images;
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        if (!PathLookup::leadsToFolder(folder)) {
            scan.missingFolders << folder;
            continue;
        }
        // Direct contents only, hidden items skipped; a link counts only when it leads to a regular file.
        std::optional<ConfinedFolder::Listing> items;
        // A folder that exists but cannot be opened is skipped, and it is not named in
        // missingFolders.
        try {
            items.emplace(ConfinedFolder::open(PathLookup::resolvedPath(folder)).listing());
        } catch (const PlatformError &) {
            continue;
        }
        // Every entry read counts, hidden and non-matching ones too: in a folder of 10001 entries
        // the last one is never looked at.
        for (int count = 0; count < maximumFolderEntries; ++count) {
            // Out of time: the result holds what was found so far, and folders not reached yet are
            // neither searched nor reported missing.
            if (std::chrono::steady_clock::now() >= deadline)
                return scan;
            std::optional<ConfinedFolder::Entry> item;
            try {
                item = items->next();
            } catch (const PlatformError &) {
                break;
            }
            if (!item)
                break;
            if (item->name.startsWith(QLatin1Char('.')) || !isCandidateName(item->name))
                continue;
            // The path is built from the folder as given, not its resolved form, and then made
            // absolute.
            const QString path = QFileInfo(folder + QLatin1Char('/') + item->name).absoluteFilePath();
            const quint64 size = PathLookup::linkedFileSize(path);
            // A file of exactly 1000000000 bytes is still skipped; the stricter 3500000000-byte
            // floor is applied later, by judge().
            if (size <= minimumCandidateSize)
                continue;
            // Listed only what the source step takes when it is chosen, so the list and its count hold no refusal.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (examine(path, std::min<std::chrono::milliseconds>(probeBudget, left)).status != WindowsISOValidation::Status::valid)
                continue;
            // A fresh identifier on every scan, so the same file gets a new id each time it is
            // listed.
            found.append({QUuid::createUuid(), path, item->name, size, QDateTime::currentDateTimeUtc()});
        }
    }
    return scan;
}

bool WindowsImageProvider::isCandidateName(const QString &fileName)
{
    // Lowercased first, so the extension and keywords match in any case: "Win11_ARM64.ISO" has
    // suffix "iso" and contains "win", so it passes.
    const QString lower = fileName.toLower();
    const QString extension = QFileInfo(lower).suffix();
    if (extension != QStringLiteral("iso") && extension != QStringLiteral("vhdx") && extension != QStringLiteral("img"))
        return false;
    return containsAny(lower, {"win", "windows", "w11", "w10", "arm64", "aarch64"});
}

QCoro::Task<WindowsISOValidation> WindowsImageProvider::validate(QString path)
{
    QPointer<WindowsImageProvider> self(this);
    // Bumped before the work starts, so if a validate() begins later, this call's result reaches
    // only its own caller.
    const quint64 generation = ++m_validationGeneration;
    const std::chrono::milliseconds budget = probeBudget;
    const WindowsISOValidation result = co_await BackgroundWork::run(&WindowsImageProvider::examine, path, budget);
    if (self && generation == m_validationGeneration) {
        m_validationResult = result;
        Q_EMIT validationResultChanged(m_validationResult);
    }
    // Returned whether or not it was published, even when the provider is gone.
    co_return result;
}

WindowsISOValidation WindowsImageProvider::examine(const QString &path, std::chrono::milliseconds probeBudget)
{
    const QString fileName = QFileInfo(path).fileName();
    const quint64 size = PathLookup::linkedFileSize(path);
    // Only a file that passes on size and name is opened.
    std::optional<ISOBootProbe::Contents> answer;
    // A first judgement without contents settles size and name alone: "Win11_x64.iso" is refused
    // here and never opened.
    if (judge(fileName, size, std::nullopt).status == WindowsISOValidation::Status::valid)
        answer = ISOBootProbe::inspect(path, probeBudget);
    return judge(fileName, size, answer);
}

WindowsISOValidation WindowsImageProvider::judge(const QString &fileName, quint64 size, std::optional<ISOBootProbe::Contents> contents)
{
    using Status = WindowsISOValidation::Status;
    WindowsISOValidation result;
    result.fileName = fileName;
    result.fileSizeBytes = size;
    const auto refuse = [&result](const QString &architecture) {
        result.status = Status::invalidArchitecture;
        result.architectureText = architecture;
        result.detectedArchitecture = architecture;
        return result;
    };
    // Size comes first: a 3400000000-byte file named arm64 is tooSmall, not valid.
    if (size < minimumImageSize) {
        result.status = Status::tooSmall;
        return result;
    }
    const QString lower = fileName.toLower();
    // Name refusals come before the probe's answer, so a name saying x64 or amd64 is refused even
    // when the image holds arm64 loaders.
    if (containsAny(lower, {"x64", "amd64"}))
        return refuse(QStringLiteral("x86_64 (Intel/AMD)"));
    if (lower.contains(QLatin1String("x86")))
        return refuse(QStringLiteral("x86 (32-bit)"));

    // With no probe result, the answer of a default Contents decides the case.
    switch (contents.value_or(ISOBootProbe::Contents {}).answer) {
    case ISOBootProbe::Answer::arm64:
        // An arm64 loader alone is any arm64 installer (a Linux one, say): Windows brings its installation image too.
        result.status = contents->hasWindowsInstallImage ? Status::valid : Status::notWindowsInstaller;
        result.detectedArchitecture = QStringLiteral("arm64");
        return result;
    case ISOBootProbe::Answer::x86_64:
        return refuse(QStringLiteral("x86_64"));
    case ISOBootProbe::Answer::notISO9660:
        result.status = Status::notBootable;
        return result;
    case ISOBootProbe::Answer::noLoaderFound:
    case ISOBootProbe::Answer::unknown:
        break;
    }
    // Nothing seen inside (an image whose files only UDF shows, or no probe): the name decides.
    result.status = Status::valid;
    // "win11_arm64.iso" gets "arm64"; "win11.iso" gets "arm64 (assumed)" and is valid all the
    // same.
    if (containsAny(lower, {"arm64", "aarch64"}))
        result.detectedArchitecture = QStringLiteral("arm64");
    else
        result.detectedArchitecture = QStringLiteral("arm64 (assumed)");
    return result;
}

void WindowsImageProvider::setScanning(bool scanning)
{
    // Emits on every call, also when the value does not change.
    m_isScanning = scanning;
    Q_EMIT isScanningChanged(scanning);
}
