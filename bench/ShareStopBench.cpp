// SPDX-License-Identifier: MIT
// Times the Stop of the running Linux test guest whose automation folder virtiofsd shares, from the call until QEMU and
// every process of the server have ended and the machine is stopped, beside the 30 s a stop may take: with the server
// serving, with all of it stopped (SIGSTOP), with only the process that serves the share stopped, with only the process
// it was started as stopped, and with every thread of the server spinning. The guest writes to the share once a second
// all along. Each case runs on a fresh boot, a number of times; the bench prints every run and each case's slowest.
//
// Usage: share_stop_bench <Linux test guest's disk image> [runs of each case, default 3]

#include "BenchSupport.h"
#include "FirmwareGuestFolder.h"
#include "GuiThreadDiskAllowance.h"
#include "ProcessLiveness.h"
#include "QemuVirtualMachine.h"
#include "SparseCopy.h"
#include "TaskRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr quint64 mebibyte = quint64(1) << 20;
/// The longest a stop may take, shown beside the figures as the goal.
constexpr double goalSeconds = 30;
constexpr auto bootTimeout = 300s;

enum class Hang { none, wholeServer, servingProcess, startedProcess, spinning };

struct Case {
    const char *name;
    Hang hang;
};

constexpr Case cases[] = {
    {"server serving", Hang::none},
    {"all of the server stopped", Hang::wholeServer},
    {"the serving process stopped", Hang::servingProcess},
    {"the started process stopped", Hang::startedProcess},
    {"all of the server spinning", Hang::spinning},
};

struct Outcome {
    double seconds = 0;
    bool everythingEnded = false;
    bool stopped = false;
};

/// Sends `signal` to every thread of every process in `group`.
void signalEveryThread(qint64 group, int signal)
{
    for (const qint64 process : liveProcessesWhere([group](const LiveProcess &candidate) { return candidate.group == group; })) {
        for (const QString &thread : QDir(QStringLiteral("/proc/%1/task").arg(process)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            ::syscall(SYS_tgkill, pid_t(process), pid_t(thread.toLongLong()), signal);
    }
}

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

int linesIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

VirtualMachineConfiguration machine(const FirmwareGuestFolder &folder)
{
    VirtualMachineConfiguration configuration;
    configuration.bootLoader = EFIBootLoader{EFIVariableStore(folder.variableStore())};
    configuration.cpuCount = 2;
    configuration.memorySize = 512 * mebibyte;
    configuration.storageDevices << StorageDeviceConfiguration{StorageDeviceConfiguration::Kind::virtioBlock, {folder.disk()}};
    configuration.serialPorts << SerialPortConfiguration{folder.bundle(QStringLiteral("Logs/console.log"))};
    MultipleDirectoryShare share;
    share.insert(QStringLiteral("KestrumAutomation"), {folder.bundle(QStringLiteral("Automation")), false});
    configuration.directorySharingDevices << VirtioFileSystemDeviceConfiguration{QStringLiteral("duvuzodovevav-shared"), share};
    return configuration;
}

/// A server that runs the installed virtiofsd with the spinning library preloaded.
QString spinningServer(const FirmwareGuestFolder &folder, const QString &virtiofsd)
{
    const QString library = QCoreApplication::applicationDirPath() + QStringLiteral("/libspinning_server.so");
    QFile wrapper(folder.path(QStringLiteral("virtiofsd")));
    if (!wrapper.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the spinning server's wrapper");
    wrapper.write("#!/bin/sh\nLD_PRELOAD='" + QFile::encodeName(library) + "' exec '" + QFile::encodeName(virtiofsd) + "' \"$@\"\n");
    wrapper.close();
    wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return wrapper.fileName();
}

Outcome measure(HostProfile profile, const QString &diskImage, Hang hang)
{
    FirmwareGuestFolder folder;
    {
        const GuiThreadDiskAllowance setUp("the bench lays out a fresh VM");
        if (!folder.prepare(profile, qint64(64 * mebibyte)) || !QDir().mkpath(folder.bundle(QStringLiteral("Automation"))))
            throw std::runtime_error("cannot prepare the machine's folder");
        SparseCopy::copyFile(diskImage, folder.disk());
        if (hang == Hang::spinning)
            profile.virtiofsdProgram = spinningServer(folder, profile.virtiofsdProgram);
    }
    QemuVirtualMachine running(machine(folder), profile, folder.bundle(QStringLiteral("Logs")));
    TaskRunner::run(running.start(), 120s);
    if (!waitFor([&] { return linesIn(folder.bundle(QStringLiteral("Automation/LinuxTestGuest/counter-1.txt"))) >= 3; }, bootTimeout))
        throw std::runtime_error("the guest never wrote to its share");
    const qint64 qemu = running.processId();
    const QList<qint64> started = liveProcessesWhere([](const LiveProcess &process) {
        return process.parent == ::getpid() && process.name == "virtiofsd";
    });
    if (started.size() != 1)
        throw std::runtime_error("the share's server is not one process of this one");
    const qint64 server = started.first();
    const QList<qint64> serving = liveProcessesWhere([server](const LiveProcess &process) { return process.parent == server; });
    if (serving.size() != 1)
        throw std::runtime_error("the share's server serves from no child");
    switch (hang) {
    case Hang::none:
        break;
    case Hang::wholeServer:
        ::kill(pid_t(-server), SIGSTOP);
        break;
    case Hang::servingProcess:
        ::kill(pid_t(serving.first()), SIGSTOP);
        break;
    case Hang::startedProcess:
        ::kill(pid_t(server), SIGSTOP);
        break;
    case Hang::spinning:
        signalEveryThread(server, SIGUSR2);
        break;
    }
    // The guest's next line goes to the hung share.
    QTest::qWait(2000);

    QElapsedTimer timer;
    timer.start();
    TaskRunner::run(running.stop(), 120s);
    Outcome outcome;
    outcome.seconds = double(timer.nsecsElapsed()) / 1e9;
    outcome.stopped = running.state() == VirtualMachine::State::stopped;
    outcome.everythingEnded
        = !processLives(qemu) && liveProcessesWhere([server](const LiveProcess &process) { return process.group == server; }).isEmpty();
    return outcome;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString diskImage = arguments.value(1);
    const int runs = std::max(1, BenchSupport::argument(arguments, 2, 3));
    HostProfile profile = HostProfile::detect();
    if (const auto missing = FirmwareGuestFolder::missingTools(profile)) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return 1;
    }
    if (diskImage.isEmpty() || !QFile::exists(diskImage) || profile.virtiofsdProgram.isEmpty() || profile.unshareProgram.isEmpty()) {
        std::fprintf(stderr, "usage: share_stop_bench <Linux test guest's disk image> [runs]; virtiofsd and unshare must be installed\n");
        return 1;
    }
    // The reference is measured in this run: the Stop of the same guest beside a server that serves. A hung server may cost
    // the Stop a few of its own looks, never the graces it used to wait out, whatever this host's speed.
    bool allEnded = true;
    std::optional<double> reference;
    for (const Case &example : cases) {
        std::vector<double> seconds;
        for (int run = 1; run <= runs; ++run) {
            const Outcome outcome = measure(profile, diskImage, example.hang);
            seconds.push_back(outcome.seconds);
            allEnded = allEnded && outcome.everythingEnded && outcome.stopped;
            std::printf("%-30s run %d: stop took %6.2f s, everything ended: %s, machine stopped: %s\n", example.name, run, outcome.seconds,
                        outcome.everythingEnded ? "yes" : "NO", outcome.stopped ? "yes" : "NO");
            std::fflush(stdout);
        }
        const double slowest = *std::max_element(seconds.begin(), seconds.end());
        if (!reference) {
            reference = slowest;
            std::printf("%-30s slowest: %6.2f s (the reference; the goal for every case is %.0f s)\n", example.name, slowest, goalSeconds);
        } else {
            std::printf("%-30s slowest: %6.2f s, %.1f times the reference (goal %.0f s)\n", example.name, slowest,
                        slowest / std::max(*reference, 0.001), goalSeconds);
        }
    }
    return allEnded ? 0 : 2;
}
