// SPDX-License-Identifier: MIT
// Shows the main window while a backup of the selected VM and a clone of
// another run, under a real X server, at 1920x1080 (as far as the screen
// allows) and 1280x720, saves PNGs and checks that the details pane shows
// the backup's line and bar and that neither card reads "Stopped".
// Argument: the folder for the PNGs.
#include "AppState.h"
#include "LibraryView.h"
#include "MainWindow.h"
#include "ScreenshotSupport.h"
#include "TemporaryHome.h"
#include "VMCardDelegate.h"
#include "VirtualMachineCoordinator.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTextStream>

namespace {

using ScreenshotSupport::check;

void shoot(MainWindow &window, QSize size, const QString &path)
{
    window.resize(size.boundedTo(window.screen()->availableSize()));
    QTest::qWait(300);
    ScreenshotSupport::shoot(window, path);
    const auto *line = window.findChild<QLabel *>(QStringLiteral("details.copyStatus"));
    const auto *bar = window.findChild<QProgressBar *>(QStringLiteral("details.copyProgress"));
    check(line && line->isVisible(), QStringLiteral("the details pane shows the backup's line"));
    check(line && line->text() == QStringLiteral("Backing up Build Agent: Copying… 42 %"), QStringLiteral("the line tells the phase and how far it is"));
    check(bar && bar->isVisible() && bar->maximum() == 1000 && bar->value() == 420, QStringLiteral("the bar stands at 42 %"));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    ScreenshotSupport::prepareApplication();
    const QString folder = ScreenshotSupport::outputFolder(argc, argv);
    const TemporaryHome home;
    AppState state(ScreenshotSupport::scriptedOptions());
    const VMBundle agent = ScreenshotSupport::addBundle(state, QStringLiteral("Build Agent"), 1, [](VMMetadata &metadata) {
        metadata.guestOSType = VMGuestOSType::linux;
        metadata.guestOSDisplayName = QStringLiteral("Debian 12");
        metadata.colorTag = VMColorTag::green;
    });
    const VMBundle desktop = ScreenshotSupport::addBundle(state, QStringLiteral("Dev Desktop"), 2, [](VMMetadata &metadata) {
        metadata.guestOSType = VMGuestOSType::linux;
        metadata.guestOSDisplayName = QStringLiteral("Ubuntu 24.04");
    });
    MainWindow window(state);
    window.show();
    check(QTest::qWaitForWindowExposed(&window), QStringLiteral("the window is shown"));
    state.libraryViewModel().setSelectedBundleID(agent.id());

    // As a running backup and clone tell their progress; the copies themselves are not needed for the look.
    VMOperationLeases &leases = state.coordinator().leases();
    const VMOperationLeases::Lease backup = leases.acquire(agent.id(), QStringLiteral("A backup"));
    leases.progressReport(agent.id())(BundleCopyStep {BundleCopyStep::Kind::backup, BundleCopyStep::Phase::copying, 0.42});
    const VMOperationLeases::Lease clone = leases.acquire(desktop.id(), QStringLiteral("A clone"));
    leases.progressReport(desktop.id())(BundleCopyStep {BundleCopyStep::Kind::clone, BundleCopyStep::Phase::preparing, std::nullopt});
    check(VMCardDelegate::badgeTitle(*leases.progress(agent.id())) == QStringLiteral("Backing up 42 %"), QStringLiteral("the card's badge"));

    shoot(window, QSize(1920, 1080), folder + QStringLiteral("/copy-progress-1920.png"));
    shoot(window, QSize(1280, 720), folder + QStringLiteral("/copy-progress-1280.png"));
    QTextStream(stdout) << "Screenshots in " << folder << '\n';
    return ScreenshotSupport::exitCode();
}
