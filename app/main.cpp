// SPDX-License-Identifier: MIT
#include "AppDirectories.h"
#include "AppState.h"
#include "ApplicationSettings.h"
#include "ConsoleEcho.h"
#include "EndingInstanceDialog.h"
#include "GuiThreadDiskAllowance.h"
#include "LabPalette.h"
#include "LibraryInstanceLock.h"
#include "LibraryReleaseWait.h"
#include "LogLineWriter.h"
#include "LoggingService.h"
#include "MainWindow.h"
#include "ProcessRun.h"
#include "SettingsWriter.h"
#include "Symbols.h"
#include "WorkerPool.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

/// The data folder whose library this instance would use, or why it cannot be had.
struct DataRoot {
    QString path;
    QString whyMissing;
};

/// How long a start waits for an instance that is ending: longer than quitting waits for its VMs and work to stop.
constexpr std::chrono::minutes endingWait {2};

/**
 * How long the end waits for work still running on the workers once the windows have closed. Work that a disk which
 * does not answer holds is not waited for beyond it: with the log's own limit (2 s) the process ends within 5 s of the
 * user's quit, whatever a disk does.
 */
constexpr std::chrono::milliseconds endingWorkLimit {2000};

/**
 * Shows, in a window of its own, that the instance holding the library is still ending, and waits for it from the
 * event loop. Answers acquired once the library is this start's; anything else once the user closed the window, after
 * it said why the wait gave up.
 */
LibraryInstanceLock::Acquisition waitForEndingInstance(LibraryInstanceLock &instance)
{
    EndingInstanceDialog dialog(LibraryInstanceLock::stillEndingText());
    LibraryReleaseWait wait(instance, endingWait);
    QEventLoop loop;
    std::optional<LibraryInstanceLock::Acquisition> outcome;
    QObject::connect(&wait, &LibraryReleaseWait::ended, &loop, [&](LibraryInstanceLock::Acquisition acquisition) {
        outcome = acquisition;
        if (acquisition == LibraryInstanceLock::Acquisition::acquired) {
            loop.quit();
            return;
        }
        const QString why = acquisition == LibraryInstanceLock::Acquisition::unavailable ? instance.unavailableText()
                                                                                         : LibraryReleaseWait::gaveUpText(endingWait);
        ConsoleEcho::standardError().printLine(why);
        dialog.setText(why);
    });
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.open();
    wait.start();
    loop.exec();
    return outcome.value_or(LibraryInstanceLock::Acquisition::heldElsewhere);
}

DataRoot dataRoot()
{
    try {
        return {AppDirectories::applicationSupportRoot(), {}};
    } catch (const std::exception &error) {
        return {{}, QString::fromUtf8(error.what())};
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("DuvuzodOvevav"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zovozu VM Lab"));
    QApplication::setApplicationVersion(QStringLiteral(ZOVOZU_VERSION));
    ApplicationSettings::apply();
    Symbols::ensureIconTheme();

    // Before anything reads or writes the library: two instances on one library remove each other's work.
    const DataRoot root = dataRoot();
    LibraryInstanceLock instance(root.path, root.whyMissing);
    const LibraryInstanceLock::Acquisition acquisition = [&instance] {
        const GuiThreadDiskAllowance allowance(
            "the library's lock is taken before anything else runs: nothing may touch a library that another instance holds");
        return instance.acquire();
    }();
    switch (acquisition) {
    case LibraryInstanceLock::Acquisition::acquired:
        break;
    case LibraryInstanceLock::Acquisition::heldElsewhere: {
        // The running instance's window comes forward; that is what the user sees.
        if (instance.bringRunningInstanceForward()) {
            ConsoleEcho::standardError().printLine(LibraryInstanceLock::alreadyRunningText(true));
            return 1;
        }
        // No window answers: the instance that holds the library is ending (or is not ours). This start says so in a
        // window, and takes over once the library is free.
        ConsoleEcho::standardError().printLine(LibraryInstanceLock::stillEndingText());
        if (waitForEndingInstance(instance) != LibraryInstanceLock::Acquisition::acquired)
            return 1;
        break;
    }
    case LibraryInstanceLock::Acquisition::unavailable:
        // No window of ours will appear, so the reason is shown as well as printed.
        ConsoleEcho::standardError().printLine(instance.unavailableText());
        QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), instance.unavailableText());
        box.setTextFormat(Qt::PlainText);
        box.setObjectName(QStringLiteral("libraryUnavailable"));
        box.exec();
        return 1;
    }

    // The run shows that it runs, to every other run whatever namespace it is in, from its start to its end: what it
    // writes through temporary names is never taken for what an ended run left.
    ProcessRun::tag();

    AppState state;
    state.loggingService().log(QStringLiteral("Zovozu VM Lab %1 started").arg(QApplication::applicationVersion()), QStringLiteral("App"));

    // Controls take the accent as their tint.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Highlight, LabPalette::accent(palette));
    QApplication::setPalette(palette);

    MainWindow window(state);
    // Once the last window has closed, a later start waits for this one to end instead of calling on a window that is gone.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &instance, &LibraryInstanceLock::stopListening);
    QObject::connect(&instance, &LibraryInstanceLock::activationRequested, &window, [&window, &state] {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
        window.raise();
        window.activateWindow();
        state.loggingService().log(QStringLiteral("Brought the window to the front for a second start"), QStringLiteral("App"));
    });
    window.show();
    const int status = QApplication::exec();
    // Work a disk that does not answer holds is not waited for: the process ends without it, and ending the process
    // ends its threads, so nothing it would have written after its wait is written. The library is left to the next
    // start at once, whatever a thread stuck in the disk still holds.
    const bool workEnded = WorkerPool::waitForDone(endingWorkLimit);
    if (!workEnded)
        state.loggingService().log(
            QStringLiteral("Ended without the work that still waits on a disk that does not answer"), QStringLiteral("App"));
    // The log's last lines, the quit's among them, and the window's settings are on the disk before the process ends. A
    // log whose disk has stopped holds the quit (and so the library's lock) for the log's wait limit at most: what is
    // in its pipe by then its writer process writes after this process has ended, unless the process leaves work
    // behind: then the writer ends with it, so that no line reaches a disk that answers later.
    const bool logWritten = LoggingService::flush();
    SettingsWriter::flush();
    if (workEnded)
        return status;
    if (!logWritten)
        LogLineWriter::shared().endWriterNow();
    instance.release();
    std::_Exit(status);
}
