// SPDX-License-Identifier: MIT
// How long the GUI thread is kept from its event loop, measured with a
// heartbeat: a 1 ms timer on the GUI thread notes the longest gap between
// two of its ticks while the work runs.
//
//   details <deep255|deep1|wide[=count]>: the details pane of a VM whose guest wrote
//     a hostile tree into Automation/ (2,000 levels of 255-byte names, 10,000
//     levels of 1-byte names, or 100,000 files, or as many as asked, in Automation/Responses) counts
//     the bundle's space, reads the guest-tools status and measures the disk
//     panel's figures, with a refresh asked for every 20 ms for 2 s, and
//     then until the figures are in. Also reported: the memory the process
//     gained at its peak while it ran (VmHWM, reset through
//     /proc/self/clear_refs before the pane opens). Each figure stands beside
//     the same pane over a VM whose guest wrote nothing, measured first in the
//     same run.
//   actions [MiB/s] [lookup ms] [runs]: creating a Linux VM (its disk, its 64 MiB
//     EFI variable store, its installer image), the library's reload, opening
//     the details pane (until its figures are in), Save Settings, Rename,
//     Colour tag, disk growth from 16 to 40 GiB, Start, the console's first
//     frame (its window opened on the running VM until the guest's first
//     frame is shown, then open one second more, as its clipboard is
//     watched), Pause, Resume, Save State, Stop, Discard Saved State, Resume
//     Saved State, a snapshot, Clone, Export as bundle, Backup, Import of that
//     backup, Start of a bundle without its EFI variable store (which the
//     start makes anew), Delete, clearing 40 logs and Save as Template, each
//     started from the event loop as a click is, through the view models
//     with the library (and the template library, the export and backup
//     folders beside it) on a slow folder (slow_write_folder, FUSE, which
//     serves requests side by side): it takes writes at the given rate (20
//     MiB/s unless given), 25 ms more for each sync of a file or a folder,
//     and the given time more (5 ms unless given; 0 for none) for each
//     lookup of a name, stat, open and listing, with the kernel's caching of
//     names and attributes off, as on a network share. Beside it, the same
//     actions with the library on the temporary folder, measured first in the
//     same run; each figure is the median of 5 runs (or as many as asked). The goal of each row:
//     at most 1.5 times the temporary folder's figure, or at most 50 ms more;
//     each row says whether it is met.
//
// The workers' walks may take long on such trees: after [seconds] (120 unless
// given) the details mode reports what it measured until then.
//
// Usage: gui_thread_wait_bench details <tree> [seconds] | actions [MiB per second] [ms per lookup] [runs]
//        (e.g. details wide=1000000 600, actions 20 5)

#include "ApplicationResources.h"
#include "BenchSupport.h"
#include "SlowFolder.h"
#include "FromEventLoop.h"
#include "GuestDisplayConnection.h"
#include "GuiThreadDiskAllowance.h"
#include "HostPasteboard.h"
#include "ConsoleDisplayArea.h"
#include "StandInRfbServer.h"
#include "VMClipboardSyncService.h"
#include "VMConsoleView.h"
#include "VMConsoleViewModel.h"
#include "DiskAnalyticsViewModel.h"
#include "DiskImageService.h"
#include "ExportsInProgress.h"
#include "FileBookmarkService.h"
#include "HostNetworkService.h"
#include "HostSecurityScopedAccess.h"
#include "IsoImage.h"
#include "LinuxVMCreation.h"
#include "LoggingService.h"
#include "MachineIdentityService.h"
#include "QEMUMachines.h"
#include "ScriptedVirtualMachineFactory.h"
#include "SnapshotTimelineViewModel.h"
#include "LibraryViewModel.h"
#include "FileChooser.h"
#include "TemporaryHome.h"
#include "VMBackupService.h"
#include "VMBundleOperations.h"
#include "VMCloneService.h"
#include "VMConfigurationBuilder.h"
#include "VMDetailsViewModel.h"
#include "VMDiskAnalyticsService.h"
#include "VMExportRun.h"
#include "VMExportService.h"
#include "VMGuestAutomationService.h"
#include "VMLinuxGuestToolsService.h"
#include "VMLinuxService.h"
#include "VMRuntimeService.h"
#include "VMSaveRestoreService.h"
#include "VMSharedFolderService.h"
#include "VMSnapshotService.h"
#include "VMStore.h"
#include "VMTemplateService.h"
#include "VirtualMachineCoordinator.h"
#include "VirtualMachineSessionTable.h"

#include <QApplication>
#include <QImage>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr quint64 gibibyte = quint64(1) << 30;

/// The longest gap between two ticks of a 1 ms timer on this thread while it lives.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_sinceTick.restart());
        });
        m_sinceTick.start();
        m_timer.start(1);
    }
    qint64 longestGapMilliseconds() const { return std::max(m_longest, m_sinceTick.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};

/// Runs the event loop until `done` holds.
void runUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

/// Runs the event loop until `task` ends; what it threw is rethrown.
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr failure;
    bool finished = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            value = co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    };
    QCoro::Task<> running = runner();
    runUntil([&] { return finished; });
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

void await(QCoro::Task<> task)
{
    std::exception_ptr failure;
    bool finished = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    };
    QCoro::Task<> running = runner();
    runUntil([&] { return finished; });
    if (failure)
        std::rethrow_exception(failure);
}

/// Kibibytes of a line of /proc/self/status ("VmRSS", "VmHWM").
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

/// Sets the peak resident size back to the present one.
bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

class BenchQEMUMachines final : public QEMUMachines
{
public:
    bool isRunning(const QUuid &) const override { return false; }
    QCoro::Task<> start(VMBundle) override { co_return; }
    QCoro::Task<> stop(QUuid) override { co_return; }
};

/// The store, the coordinator over scripted machines and the bundle operations, as the application puts them together.
struct World {
    explicit World(const QString &root, const QString &variableStoreTemplate)
        : store({logging, bookmarks, access, viewer}, root)
        , linux(logging, sharedFolders, network, access, {variableStoreTemplate})
        // The template library beside the VM library, on the same disk.
        , templates(logging, VMTemplateService::defaultHostCapacity(), root + QStringLiteral("-data/Templates.json"))
    {
    }

    LoggingService logging;
    FileBookmarkService bookmarks;
    HostSecurityScopedAccess access;
    BenchSupport::NoFileViewer viewer;
    VMStore store;
    DiskImageService disks;
    VirtualMachineSessionTable sessions{access};
    VMSharedFolderService sharedFolders{bookmarks, access};
    const HostNetworkService network{SysfsNetworkInterfaces(QDir::tempPath() + QStringLiteral("/no-net"))};
    const VMConfigurationBuilder builder{sharedFolders, network, access};
    const VMLinuxService linux;
    ScriptedVirtualMachineFactory machines;
    const VMRuntimeService runtime{builder, sharedFolders, linux, logging, machines};
    const VMSaveRestoreService saveRestore{logging};
    VMGuestAutomationService automation{logging, access, viewer, ApplicationResources(std::nullopt)};
    VMLinuxGuestToolsService linuxTools{logging};
    MachineIdentityService identity;
    VMCloneService clones{store, identity, logging};
    BenchQEMUMachines qemu;
    VirtualMachineCoordinator coordinator{{store, sessions, runtime, disks, sharedFolders, automation, linuxTools, saveRestore, clones, logging, access, qemu}};
    VMSnapshotService snapshots{disks, logging};
    const VMBackupService backups{store, access, logging};
    VMExportService exports{logging, store};
    const VMDiskAnalyticsService analytics{disks, logging};
    VMBundleOperations operations{{coordinator, store, runtime, snapshots, backups, exports, analytics}};
    VMTemplateService templates;

    std::unique_ptr<VMDetailsViewModel> details(const QUuid &id)
    {
        const HostCapacity host{8, 32 * gibibyte};
        return std::make_unique<VMDetailsViewModel>(
            id, VMDetailsViewModel::Services{store, coordinator, runtime, disks, automation, templates, viewer, logging, [host] { return host; }});
    }

    /// An installed, stopped Linux VM with a 16 GiB sparse disk.
    VMBundle installedVM(const QString &name)
    {
        const GuiThreadDiskAllowance setUp("the bench lays out a VM to work on");
        VMBundle bundle;
        bundle.bundleURL = store.createBundleDirectory(store.rootURL(), name);
        VMMetadata &metadata = bundle.metadata;
        metadata.id = QUuid::createUuid();
        metadata.guestOSType = VMGuestOSType::linux;
        metadata.name = name;
        metadata.createdAt = metadata.updatedAt = QDateTime::currentDateTimeUtc();
        metadata.hardwareProfile = VMHardwareProfile{2, gibibyte / 2, 16 * gibibyte, 1280, 800, 80};
        metadata.cpuCount = 2;
        metadata.memorySizeBytes = gibibyte / 2;
        metadata.diskSizeBytes = 16 * gibibyte;
        metadata.installState = VMInstallState::installed;
        metadata.installSource = VMInstallSource::latestSupportedAutomatic();
        metadata.normalize();
        disks.createDisk(bundle.layout().diskImageURL(), 16 * gibibyte, DiskImageService::minimumLinuxDiskSizeBytes);
        store.updateBundle(bundle);
        return *store.bundle(bundle.id());
    }
};

// ---------------------------------------------------------------- hostile trees

/// `depth` nested folders named by `nameLength` repeated letters, made by descriptors: no path of that length is ever built.
bool makeDeepTree(const QString &parent, int depth, int nameLength)
{
    const std::string name(size_t(nameLength), 'd');
    int folder = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && folder >= 0; ++level) {
        if (::mkdirat(folder, name.c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(folder);
            return false;
        }
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    if (folder < 0)
        return false;
    // A file at the bottom, as a guest's output would be.
    const int file = ::openat(folder, "output.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(folder);
    if (file < 0)
        return false;
    ::close(file);
    return true;
}

bool makeWideFolder(const QString &folder, int count)
{
    QDir().mkpath(folder);
    for (int index = 0; index < count; ++index) {
        QFile file(folder + QStringLiteral("/%1.json").arg(index));
        if (!file.open(QIODevice::WriteOnly) || file.write("{}") != 2)
            return false;
    }
    return true;
}

/// A temporary folder removed with rm, which walks trees deeper than QDir::removeRecursively() can.
class DeepTemporaryFolder
{
public:
    DeepTemporaryFolder() { m_folder.setAutoRemove(false); }
    ~DeepTemporaryFolder() { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), m_folder.path()}); }
    QString path() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
};

/// What the details pane cost the GUI thread and the memory while it read one VM's figures under repeated refreshes.
struct PaneMeasure {
    qint64 longestBlockMilliseconds = 0;
    std::optional<qint64> extraKiB;
    bool done = false;
    qint64 elapsedMilliseconds = 0;
    QString hostSpace;
    QString guestTools;
};

PaneMeasure measurePane(World &world, const QUuid &id, int limitSeconds)
{
    const qint64 residentBefore = statusKiB("VmRSS");
    const bool peakReset = resetPeakMemory();
    QElapsedTimer elapsed;
    elapsed.start();
    const Heartbeat heartbeat;
    const std::unique_ptr<VMDetailsViewModel> details = world.details(id);
    SnapshotTimelineViewModel timeline(*details, SnapshotTimelineViewModel::Services{world.operations, world.snapshots, world.logging});
    DiskAnalyticsViewModel disk(*details, timeline, world.analytics, world.operations, world.logging);
    // A guest that keeps writing makes the store change again and again: each change asks for new figures.
    QTimer refreshes;
    QObject::connect(&refreshes, &QTimer::timeout, [&details, &disk] {
        details->refreshDiskUsage();
        details->refreshGuestAutomationStatus();
        disk.refresh();
    });
    refreshes.start(20);
    QTimer::singleShot(2000, &refreshes, &QTimer::stop);
    const auto done = [&] { return !details->isRefreshing() && !disk.isMeasuring(); };
    runUntil([&] { return !refreshes.isActive() && (done() || elapsed.elapsed() > limitSeconds * 1000); });
    PaneMeasure measure;
    measure.longestBlockMilliseconds = heartbeat.longestGapMilliseconds();
    if (peakReset)
        measure.extraKiB = statusKiB("VmHWM") - residentBefore;
    measure.done = done();
    measure.elapsedMilliseconds = elapsed.elapsed();
    measure.hostSpace = details->hostAllocationText();
    measure.guestTools = details->guestToolsStatusSummary();
    // Nothing of this pane may still run when the next one is measured.
    runUntil(done);
    return measure;
}

int benchDetails(const QString &tree, int limitSeconds)
{
    const DeepTemporaryFolder work;
    World world(work.path() + QStringLiteral("/Library"), QString());
    const VMBundle bundle = world.installedVM(QStringLiteral("Hostile Guest"));
    const QString automation = bundle.layout().automationDirectoryURL();
    world.automation.ensureAutomationRoot(bundle);
    QString shape;
    bool made = false;
    if (tree == QStringLiteral("deep255")) {
        shape = QStringLiteral("2,000 levels of 255-byte names");
        made = makeDeepTree(automation, 2000, 255);
    } else if (tree == QStringLiteral("deep1")) {
        shape = QStringLiteral("10,000 levels of 1-byte names");
        made = makeDeepTree(automation, 10000, 1);
    } else if (tree == QStringLiteral("wide") || tree.startsWith(QStringLiteral("wide="))) {
        const int count = tree.contains(QLatin1Char('=')) ? tree.section(QLatin1Char('='), 1).toInt() : 100000;
        shape = QLocale(QLocale::English).toString(count) + QStringLiteral(" files in Automation/Responses");
        made = count > 0 && makeWideFolder(automation + QStringLiteral("/Responses"), count);
    } else {
        std::fprintf(stderr, "unknown tree %s: deep255, deep1 or wide\n", qPrintable(tree));
        return 2;
    }
    if (!made) {
        std::fprintf(stderr, "the tree could not be made\n");
        return 1;
    }

    // The reference, measured first in the same run: the same pane, under the same refreshes, over a VM whose
    // guest wrote nothing.
    const VMBundle quiet = world.installedVM(QStringLiteral("Quiet Guest"));
    world.automation.ensureAutomationRoot(quiet);
    const PaneMeasure reference = measurePane(world, quiet.id(), limitSeconds);
    const PaneMeasure hostile = measurePane(world, bundle.id(), limitSeconds);

    QTextStream out(stdout);
    out << "gui_thread_wait_bench details: " << shape << ", beside the same pane over a VM whose guest wrote nothing\n";
    if (hostile.done)
        out << "  figures in after " << hostile.elapsedMilliseconds << " ms (reference " << reference.elapsedMilliseconds << " ms): host space "
            << hostile.hostSpace << ", guest tools " << hostile.guestTools << "\n";
    else
        out << "  figures still being read on workers after " << limitSeconds << " s (the pane shows \"" << hostile.hostSpace
            << "\"); measured until then\n";
    out << "  longest GUI-thread block: " << hostile.longestBlockMilliseconds << " ms, reference " << reference.longestBlockMilliseconds
        << " ms: " << QString::number(double(hostile.longestBlockMilliseconds) / double(std::max<qint64>(1, reference.longestBlockMilliseconds)), 'f', 2)
        << "x\n";
    if (hostile.extraKiB && reference.extraKiB)
        out << "  extra memory at the peak: " << QString::number(double(*hostile.extraKiB) / 1024.0, 'f', 1) << " MiB, reference "
            << QString::number(double(*reference.extraKiB) / 1024.0, 'f', 1) << " MiB: "
            << QString::number(double(*hostile.extraKiB - *reference.extraKiB) / 1024.0, 'f', 1) << " MiB more\n";
    else
        out << "  extra memory at the peak: unknown (/proc/self/clear_refs cannot be written)\n";
    return 0;
}

// ---------------------------------------------------------------- actions on a slow disk

/// The longest GUI-thread block while `action`, started from the event loop as a click is, runs to its end.
qint64 longestBlock(const std::function<void()> &action)
{
    const Heartbeat heartbeat;
    runFromEventLoop(action);
    return heartbeat.longestGapMilliseconds();
}

/// The host's clipboard, in memory: the console's clipboard sync watches the guest's side of it.
class MemoryPasteboard final : public HostPasteboard
{
public:
    qint64 changeCount() const override { return m_changes; }
    std::optional<QString> string() const override { return m_text; }
    void clearContents() override
    {
        m_text.reset();
        ++m_changes;
    }
    void setString(const QString &text) override
    {
        m_text = text;
        ++m_changes;
    }

private:
    std::optional<QString> m_text;
    qint64 m_changes = 0;
};

/// Answers each choice with the path set last: the folder of a backup or an export, the bundle to import.
class ScriptedFileChooser final : public FileChooser
{
public:
    void answerWith(const QString &path) { m_answer = path; }
    QCoro::Task<std::optional<QString>> choose(FileChoiceRequest) override { co_return m_answer; }

private:
    std::optional<QString> m_answer;
};

/// The actions measured, in the order they run.
const char *const actionNames[] = {"create a Linux VM", "library reload", "details pane", "save settings", "rename", "colour tag",
                                   "disk growth 16 -> 40 GiB", "start", "console's first frame (+1 s open)", "pause", "resume",
                                   "save state", "stop", "discard saved state", "resume saved state", "take a snapshot", "clone",
                                   "export as bundle", "backup", "import the backup", "start without EFIVariableStore.bin", "delete",
                                   "clear 40 logs", "save as template"};
constexpr int actionCount = int(std::size(actionNames));

/// The longest GUI-thread block of each action, in milliseconds, in the order of actionNames.
using ActionBlocks = std::array<qint64, actionCount>;

/// The only bundle in `folder` whose name ends in ".vm", as a backup or an export leaves it.
QString onlyBundleIn(const QString &folder)
{
    const QStringList bundles = QDir(folder).entryList({QStringLiteral("*.vm")}, QDir::Dirs | QDir::NoDotAndDotDot);
    if (bundles.size() != 1)
        throw std::runtime_error("expected one bundle in " + folder.toStdString());
    return folder + QLatin1Char('/') + bundles.front();
}

/// Creates a Linux VM in the library at `root` and runs every action of actionNames on it; backups and exports go beside the library.
ActionBlocks measureActions(const QString &root, const QString &variableStore, const QString &iso)
{
    QDir().mkpath(root);
    World world(root, variableStore);
    // The guest's display: a stand-in server that gives the console one frame.
    constexpr QSize guestScreen(320, 200);
    StandInRfbServer display(guestScreen);
    if (!display.listen())
        throw std::runtime_error("the stand-in display could not listen");
    world.machines.setDisplaySocketPath(display.path());
    MemoryPasteboard pasteboard;
    VMClipboardSyncService clipboard(world.automation, world.logging, world.access, pasteboard);
    ScriptedFileChooser chooser;
    LibraryViewModel library({world.store, world.coordinator, world.operations, chooser, world.viewer, world.logging});
    ExportsInProgress exportsInProgress(world.exports);
    ActionBlocks blocks{};
    int next = 0;
    const auto measure = [&](const std::function<void()> &action) { blocks[size_t(next++)] = longestBlock(action); };
    QUuid created;
    measure([&] {
        const LinuxVMCreation::Plan plan{QStringLiteral("Bench Linux"),
                                         VMHardwareProfile{2, gibibyte / 2, 16 * gibibyte, 1280, 800, 80},
                                         VMNetworkConfiguration(),
                                         VMMediaConfiguration(),
                                         {},
                                         root,
                                         LinuxInstallSource::localISO(QUrl::fromLocalFile(iso)),
                                         QString(),
                                         false};
        LinuxVMCreation creation({world.store, world.logging, world.linux, world.linuxTools}, plan);
        created = await(creation.run([](const VMInstallProgress &) {}));
    });
    const auto libraryFailed = [&] {
        if (library.bannerMessage() && library.bannerKind() == MessageKind::failure)
            throw std::runtime_error(library.bannerMessage()->toStdString());
    };
    measure([&] {
        await(library.reload());
        libraryFailed();
    });

    std::unique_ptr<VMDetailsViewModel> details;
    std::unique_ptr<SnapshotTimelineViewModel> timeline;
    std::unique_ptr<DiskAnalyticsViewModel> disk;
    // The pane of the new VM as the window opens it: its space, its guest tools, its snapshots and its disk's figures.
    measure([&] {
        details = world.details(created);
        timeline = std::make_unique<SnapshotTimelineViewModel>(*details, SnapshotTimelineViewModel::Services{world.operations, world.snapshots, world.logging});
        disk = std::make_unique<DiskAnalyticsViewModel>(*details, *timeline, world.analytics, world.operations, world.logging);
        runUntil([&] { return !details->isRefreshing() && !disk->isMeasuring(); });
    });
    measure([&] {
        VMStoppedSettings changed;
        const VMMetadata &metadata = details->bundle()->metadata;
        changed.cpuCount = metadata.cpuCount == 2 ? 3 : 2;
        changed.memorySizeBytes = metadata.memorySizeBytes;
        changed.displayWidth = metadata.hardwareProfile.displayWidth;
        changed.displayHeight = metadata.hardwareProfile.displayHeight;
        changed.displayPixelsPerInch = metadata.hardwareProfile.displayPixelsPerInch;
        if (!await(details->updateStoppedSettings(changed)))
            throw std::runtime_error(details->errorMessage().value_or(QString()).toStdString());
        runUntil([&] { return !details->isRefreshing(); });
    });
    const auto failed = [&] {
        if (details->messageKind() == MessageKind::failure && details->errorMessage())
            throw std::runtime_error(details->errorMessage()->toStdString());
        libraryFailed();
    };
    const auto settled = [&] { runUntil([&] { return !details->isRefreshing() && !details->isBusy() && !disk->isMeasuring(); }); };
    measure([&] {
        await(library.renameBundle(created, QStringLiteral("Bench Renamed")));
        failed();
        settled();
    });
    measure([&] {
        await(library.setColorTag(created, VMColorTag::green));
        failed();
        settled();
    });
    measure([&] {
        await(details->expandDisk(40));
        failed();
        settled();
    });
    const auto runState = [&] { return world.coordinator.effectiveRuntimeState(created); };
    measure([&] {
        await(details->start());
        failed();
        settled();
    });
    // The console as the window opens it on the running VM: its display connects, the guest's first frame is shown, and
    // the clipboard is watched while it stays open.
    measure([&] {
        auto model = std::make_shared<VMConsoleViewModel>(world.coordinator.session(created), world.coordinator, world.runtime, world.logging, [] {});
        VMConsoleView console(model);
        console.resize(800, 600);
        console.show();
        clipboard.start(model->session().get());
        runUntil([&] { return display.isReady(); });
        QImage frame(guestScreen, QImage::Format_RGB32);
        frame.fill(QColor(20, 120, 220));
        display.send(StandInRfbServer::rawUpdate(QPoint(0, 0), frame));
        const GuestDisplayConnection &connection = console.displayArea()->connection();
        runUntil([&] {
            const QImage &shown = connection.framebuffer();
            return shown.size() == guestScreen && shown.pixel(guestScreen.width() - 1, guestScreen.height() - 1) == qRgb(20, 120, 220);
        });
        QElapsedTimer open;
        open.start();
        runUntil([&] { return open.elapsed() >= 1000; });
        clipboard.start(nullptr);
    });
    measure([&] {
        await(details->pause());
        failed();
        settled();
    });
    measure([&] {
        await(details->resume());
        failed();
        settled();
    });
    measure([&] {
        await(details->saveState());
        failed();
        settled();
    });
    measure([&] {
        await(details->stop());
        failed();
        settled();
    });
    measure([&] {
        await(details->discardSavedState());
        failed();
        settled();
    });
    // A state to resume: saved from a run of its own.
    await(details->start());
    await(details->saveState());
    await(details->stop());
    failed();
    settled();
    if (!details->bundle()->metadata.hasSavedState)
        throw std::runtime_error("no saved state to resume");
    measure([&] {
        await(details->resumeSavedState());
        failed();
        runUntil([&] { return runState() == VMRuntimeState::paused || runState() == VMRuntimeState::running; });
        settled();
    });
    await(details->stop());
    failed();
    runUntil([&] { return runState() == VMRuntimeState::stopped; });
    settled();
    // The copy of the whole disk image takes as long as the folder takes its data.
    measure([&] {
        await(world.operations.createSnapshot(created, QStringLiteral("Before"), QString(), false));
        settled();
    });

    // Copies: the clone stays in the library; the export and the backup go to folders beside it, on the same disk.
    measure([&] {
        const qsizetype before = world.store.bundles().size();
        await(library.cloneBundle(created));
        failed();
        runUntil([&] { return world.store.bundles().size() > before; });
        settled();
    });
    const QString exports = root + QStringLiteral("-exports");
    const QString backups = root + QStringLiteral("-backups");
    QDir().mkpath(exports);
    QDir().mkpath(backups);
    measure([&] {
        VMExportRun run(*details, VMExportRun::Services{world.operations, world.store, chooser, exportsInProgress}, nullptr);
        chooser.answerWith(exports);
        await(run.run(VMExportFormat::vmBundle, VMExportConfiguration().withFormat(VMExportFormat::vmBundle)));
        failed();
        if (!details->errorMessage() || !details->errorMessage()->startsWith(QStringLiteral("Exported to ")))
            throw std::runtime_error("the export did not end");
        settled();
    });
    measure([&] {
        chooser.answerWith(backups);
        await(library.backupBundle(created));
        failed();
        settled();
    });
    // A backup of a VM still in the library comes in as a VM of its own.
    QUuid imported;
    // What the user picks in the file dialog is found before the click: listing the folder is the dialog's time, not the import's.
    const QString backedUp = onlyBundleIn(backups);
    measure([&] {
        const qsizetype before = world.store.bundles().size();
        chooser.answerWith(backedUp);
        await(library.importBundle());
        failed();
        runUntil([&] { return world.store.bundles().size() > before; });
        imported = library.selectedBundleID().value_or(QUuid());
        settled();
    });
    // The imported VM has never run here; without its EFI variable store, its start makes one from the firmware's template.
    const std::optional<VMBundle> arrived = world.store.bundle(imported);
    if (!arrived || imported == created)
        throw std::runtime_error("the imported VM is not in the library");
    const QString variableStoreCopy = arrived->layout().efiVariableStoreURL();
    if (!QFile::remove(variableStoreCopy))
        throw std::runtime_error("the EFI variable store could not be removed");
    measure([&] {
        await(library.start(imported, false));
        libraryFailed();
        runUntil([&] { return world.coordinator.effectiveRuntimeState(imported) == VMRuntimeState::running; });
    });
    if (!QFile::exists(variableStoreCopy))
        throw std::runtime_error("the start made no EFI variable store");
    await(library.stop(imported));
    libraryFailed();
    runUntil([&] { return world.coordinator.effectiveRuntimeState(imported) == VMRuntimeState::stopped; });
    settled();

    // Another VM to delete: the pane of the first stays.
    const VMBundle doomed = world.installedVM(QStringLiteral("Bench Doomed"));
    measure([&] {
        await(library.deleteBundle(doomed.id()));
        failed();
        runUntil([&] { return !world.store.bundle(doomed.id()); });
    });

    const QString logs = details->bundle()->layout().logsDirectoryURL();
    for (int index = 0; index < 40; ++index) {
        QFile log(logs + QStringLiteral("/old-%1.log").arg(index));
        if (!log.open(QIODevice::WriteOnly) || log.write(QByteArray(64 << 10, 'l')) != (64 << 10))
            throw std::runtime_error("the logs could not be written");
    }
    disk->refresh();
    runUntil([&] { return !disk->isMeasuring(); });
    measure([&] {
        await(disk->reclaim(ReclaimAction::clearLogs));
        runUntil([&] { return !disk->isMeasuring() && !disk->isReclaiming(); });
        settled();
    });
    measure([&] {
        await(details->saveAsTemplate(QStringLiteral("Bench Template"), QString(), VMTemplateCategory::custom));
        failed();
        settled();
    });
    if (next != actionCount)
        throw std::logic_error("an action of the table was not measured");
    // The library keeps track of an imported bundle outside its folder: the next run starts without it.
    const GuiThreadDiskAllowance cleanUp("the bench clears what the next run must not find");
    world.store.deleteBundle(imported);
    return blocks;
}

/// Each action's goal on the slow folder: at most 1.5 times its figure on the temporary folder, or at most 50 ms more.
constexpr double goalRatio = 1.5;
constexpr qint64 goalExtraMilliseconds = 50;

bool meetsGoal(qint64 measured, qint64 reference)
{
    return double(measured) <= goalRatio * double(reference) || measured <= reference + goalExtraMilliseconds;
}

/// Each action's median, lowest and highest figure over the runs.
struct ActionFigures {
    ActionBlocks median{};
    ActionBlocks lowest{};
    ActionBlocks highest{};
};

/// The figures of each action over `runs` runs in fresh libraries under `parent`.
ActionFigures measureRuns(const QString &parent, const QString &variableStore, const QString &iso, int runs)
{
    std::vector<ActionBlocks> measured;
    for (int run = 0; run < runs; ++run)
        measured.push_back(measureActions(parent + QStringLiteral("/Library%1").arg(run), variableStore, iso));
    ActionFigures figures;
    for (size_t action = 0; action < size_t(actionCount); ++action) {
        std::vector<qint64> values;
        for (const ActionBlocks &blocks : measured)
            values.push_back(blocks[action]);
        std::sort(values.begin(), values.end());
        figures.median[action] = values[values.size() / 2];
        figures.lowest[action] = values.front();
        figures.highest[action] = values.back();
    }
    return figures;
}

int benchActions(double rate, std::chrono::milliseconds lookupDelay, int runs)
{
    QTemporaryDir work;
    // Without the kernel's caches, every stat and every component of every path waits for the folder, as on a network share.
    const SlowFolderPace pace{std::chrono::milliseconds(25), lookupDelay, lookupDelay.count() == 0};
    const SlowFolder slow(QCoreApplication::applicationDirPath() + QStringLiteral("/slow_write_folder"), work.path() + QStringLiteral("/backing"),
                          work.path() + QStringLiteral("/slow"), rate, pace);
    if (!slow.isMounted()) {
        std::fprintf(stderr, "slow_write_folder could not be mounted: nothing to measure\n");
        return 1;
    }

    // The firmware's variable store template is 64 MiB; a stand-in of that size when the host has none.
    QString variableStore = QStringLiteral("/usr/share/AAVMF/AAVMF_VARS.fd");
    if (!QFile::exists(variableStore)) {
        variableStore = work.path() + QStringLiteral("/AAVMF_VARS.fd");
        QFile stand(variableStore);
        if (!stand.open(QIODevice::WriteOnly) || stand.write(QByteArray(64 << 20, 'v')) != (64 << 20))
            return 1;
    }
    const QString iso = work.path() + QStringLiteral("/installer.iso");
    if (!IsoImage::write(iso, {{"EFI/BOOT/BOOTAA64.EFI", QByteArray(4096, 'e')}, {"README.TXT", QByteArray(8 << 20, 'r')}})) {
        std::fprintf(stderr, "the installer image could not be made\n");
        return 1;
    }

    // The reference, measured first in the same run: the same actions with the library on the temporary folder.
    const ActionFigures reference = measureRuns(work.path(), variableStore, iso, runs);
    const ActionFigures slowDisk = measureRuns(work.path() + QStringLiteral("/slow"), variableStore, iso, runs);

    QTextStream out(stdout);
    out << "gui_thread_wait_bench actions: longest GUI-thread block (median of " << runs
        << " runs, lowest-highest in brackets; 1 ms heartbeat) with the library on a folder that takes " << rate << " MiB/s, 25 ms a sync";
    if (lookupDelay.count() > 0)
        out << " and " << lookupDelay.count() << " ms a lookup, stat, open or listing, uncached";
    out << ", beside the same action on the temporary folder; goal: within " << goalRatio << "x the temporary folder or " << goalExtraMilliseconds
        << " ms more\n";
    int met = 0;
    for (size_t action = 0; action < size_t(actionCount); ++action) {
        const qint64 measured = slowDisk.median[action];
        const qint64 local = reference.median[action];
        const bool goalMet = meetsGoal(measured, local);
        met += goalMet ? 1 : 0;
        const QString spread = QStringLiteral("(%1-%2)").arg(slowDisk.lowest[action]).arg(slowDisk.highest[action]);
        out << "  " << QString::fromUtf8(actionNames[action]).leftJustified(36, QLatin1Char(' ')) << QString::number(measured).rightJustified(6) << " ms "
            << spread.leftJustified(13, QLatin1Char(' ')) << " reference " << QString::number(local).rightJustified(4) << " ms: "
            << QString::number(double(measured) / double(std::max<qint64>(1, local)), 'f', 2) << "x, " << (goalMet ? "met" : "NOT met") << "\n";
    }
    out << "  goal met by " << met << " of " << actionCount << " actions\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything asks for a standard folder: the bench must not touch the user's library.
    const TemporaryHome home;
    // The console's window is shown off screen unless a display is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    try {
        if (arguments.value(1) == QStringLiteral("details"))
            return benchDetails(arguments.value(2), BenchSupport::argument(arguments, 3, 120));
        if (arguments.value(1) == QStringLiteral("actions"))
            return benchActions(arguments.size() > 2 ? arguments.value(2).toDouble() : 20.0,
                                std::chrono::milliseconds(BenchSupport::argument(arguments, 3, 5)), std::max(1, BenchSupport::argument(arguments, 4, 5)));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "The bench failed: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: gui_thread_wait_bench details <deep255|deep1|wide[=count]> [seconds] | actions [MiB per second] [ms per lookup] [runs]\n");
    return 2;
}
