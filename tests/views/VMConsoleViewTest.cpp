// SPDX-License-Identifier: MIT
#include "VMConsoleView.h"

#include "../viewmodels/ViewModelTestFixture.h"

#include "ConsoleDisplayArea.h"
#include "EventLoopWait.h"
#include "FromEventLoop.h"
#include "GuestDisplayWidget.h"
#include "QEMUConsoleView.h"
#include "QEMUConsoleViewModel.h"
#include "QEMUEngine.h"
#include "RfbConnection.h"
#include "StandInRfbServer.h"
#include "VMConsoleViewModel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLocalSocket>
#include <QPushButton>
#include <QScreen>

namespace {

using namespace CoordinatorTesting;
using namespace std::chrono_literals;
using EventLoopWait::waitUntil;

// The order here is the order buttonRow reports, so each expected row in the state table reads
// left to right in this sequence, and a button left out of this list is never checked.
const QStringList buttonNames { QStringLiteral("start"), QStringLiteral("resumeSavedState"), QStringLiteral("pause"),
    QStringLiteral("resume"), QStringLiteral("saveState"), QStringLiteral("discardSavedState"), QStringLiteral("stop"),
    QStringLiteral("close") };

// Opens one console at a time over the fixture's coordinator and counts the close requests its
// view models make; the helpers below read the console's widgets by object name.
class VMConsoleViewTest : public ViewModelTest
{
protected:
    // Builds the session on a worker and waits for it on the event loop. It then wraps the session
    // in a view model whose close handler bumps m_closes, and shows the view at a fixed size so
    // geometry checks see the same layout each time. A caller may pass a display connection to use
    // in place of the view's default one, as the timeout test does with a 3 s connection.
    VMConsoleView &open(const QUuid &id, std::unique_ptr<GuestDisplayConnection> connection = {})
    {
        // As the application opens a console: a new session's configuration is built on a worker.
        const std::shared_ptr<VirtualMachineSession> session = outcomeFromEventLoop([&] { return coordinator().sessionBuiltOnWorker(id); }).get();
        auto model = std::make_shared<VMConsoleViewModel>(session, coordinator(), m_runtime, m_logging, [this] { ++m_closes; });
        // Assigning over m_view builds the new console first and only then destroys the old one,
        // so repeated opens in one test leave just the latest view alive.
        m_view = std::make_unique<VMConsoleView>(model, nullptr, std::move(connection));
        // 1100 by 800 is also the larger size the scaling test returns to, where the whole guest
        // screen must fit.
        m_view->resize(1100, 800);
        m_view->show();
        return *m_view;
    }

    template <typename Widget = QWidget> Widget *child(const QString &name) const
    {
        // findChild searches the whole tree under the view by object name; a missing widget
        // records a non-fatal failure that names it, and null goes back to the caller.
        Widget *found = m_view->findChild<Widget *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QPushButton *button(const QString &name) const { return child<QPushButton>(QStringLiteral("console.button.") + name); }
    /// Clicks the button once it is on, as a user does: an action that ends writes its record on a worker meanwhile.
    bool press(const QString &name) const
    {
        // waitUntil spins the event loop until the predicate holds or it gives up; returning false
        // lets callers ASSERT on the press instead of clicking a disabled button, which
        // QAbstractButton::click ignores.
        if (!waitUntil([&] { return button(name)->isEnabled(); }))
            return false;
        button(name)->click();
        return true;
    }
    QString text(const QString &name) const { return child<QLabel>(name)->text(); }
    // isVisibleTo the view, not isVisible, so the answer depends only on the widget tree under the
    // console and not on whether the platform has mapped the window.
    bool placeholderShown() const { return child(QStringLiteral("console.placeholder"))->isVisibleTo(m_view.get()); }
    bool bannerShown() const { return child(QStringLiteral("console.banner"))->isVisibleTo(m_view.get()); }

    /// The buttons in the row, in order, "(off)" after a disabled one.
    QStringList buttonRow() const
    {
        QStringList row;
        for (const QString &name : buttonNames) {
            const QPushButton *found = button(name);
            // Hidden buttons are left out altogether while disabled ones stay with " (off)"; a
            // stopped VM with no saved state, for example, reads Start, Save State (off), Stop
            // (off), Close.
            if (found && found->isVisibleTo(m_view.get()))
                row << found->text() + (found->isEnabled() ? QString() : QStringLiteral(" (off)"));
        }
        return row;
    }

    /// A Windows VM whose display socket, in the engine's runtime folder, is free for a stand-in of QEMU's display server.
    VMBundle windowsVM(const QEMUEngine &engine)
    {
        // Rewrites an installed bundle through the store with a Windows guest type, so the QEMU
        // console and engine treat it as a Windows VM.
        const VMBundle bundle
            = storeChanged(installedBundle(QStringLiteral("Win")).id(), [](VMBundle &changed) { changed.metadata.guestOSType = VMGuestOSType::windows; });
        // The socket lives in the engine's runtime folder, which must exist before a QLocalServer
        // can listen there.
        QDir().mkpath(engine.runtimeFolder(bundle));
        // removeServer deletes any leftover socket file under that name, so a later listen on the
        // path does not fail because of a stale entry.
        QLocalServer::removeServer(displaySocket(engine, bundle));
        return bundle;
    }
    // The Windows tests bind their listener here and expect the console to connect to this same
    // path.
    static QString displaySocket(const QEMUEngine &engine, const VMBundle &bundle) { return engine.runtimeFolder(bundle) + QStringLiteral("/vnc.sock"); }
    QEMUEngineProfile engineProfile() const
    {
        QEMUEngineProfile profile;
        // Puts the runtime folder under the fixture's home path, so the sockets of each test stay
        // inside its own tree.
        profile.runtimeDirectory = m_home.path() + QStringLiteral("/run");
        return profile;
    }

    // Owns the console opened last; the Windows tests build their own QEMUConsoleView and leave
    // this unset.
    std::unique_ptr<VMConsoleView> m_view;
    // Counts calls of the close handler given to each view model; the tests expect 1 after Close
    // and 0 after a key sent to the guest.
    int m_closes = 0;
};

TEST_F(VMConsoleViewTest, ShowsTheButtonsLabelAndPlaceholderOfEachRunState)
{
    // Each row fixes a run state and whether a saved state exists, with the visible buttons
    // expected, joined by '|', and the state label.
    const struct {
        VMRuntimeState state;
        bool savedState;
        const char *buttons;
        const char *label;
    } cases[] = {
        { VMRuntimeState::stopped, false, "Start|Save State (off)|Stop (off)|Close", "Stopped" },
        { VMRuntimeState::stopped, true, "Start|Resume Saved State|Save State (off)|Discard Saved State|Stop (off)|Close", "Stopped" },
        { VMRuntimeState::running, true, "Pause|Save State|Stop|Close", "Running" },
        { VMRuntimeState::paused, false, "Resume|Save State|Stop|Close", "Paused" },
        { VMRuntimeState::starting, false, "Save State (off)|Stop|Close", "Starting" },
        { VMRuntimeState::saving, false, "Save State (off)|Stop|Close", "Saving State" },
        { VMRuntimeState::restoring, false, "Save State (off)|Stop|Close", "Restoring State" },
        { VMRuntimeState::stopping, false, "Save State (off)|Stop|Close", "Stopping" },
        { VMRuntimeState::error, false, "Save State (off)|Stop|Close", "Error" },
    };
    // The markup and ampersand in the name show whether the name label prints it literally; the
    // saved-state bundle is a second VM, so both kinds exist side by side.
    const VMBundle plain = installedBundle(QStringLiteral("<u>Plain & Co"));
    const VMBundle saved = withSavedState(installedBundle(QStringLiteral("Saved")).id());
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        const VMBundle &bundle = testCase.savedState ? saved : plain;
        // The session is dropped and added again on every round, so the console opens on exactly
        // this row's state and not on one left by the row before.
        coordinator().removeSession(bundle.id());
        addSession(bundle, testCase.state);
        open(bundle.id());
        EXPECT_EQ(buttonRow().join(u'|'), QString::fromUtf8(testCase.buttons));
        EXPECT_EQ(text(QStringLiteral("console.state")), QString::fromUtf8(testCase.label));
        EXPECT_EQ(text(QStringLiteral("console.name")), bundle.metadata.name) << "shown as plain text";
        // Only a stopped VM shows the placeholder; every other state, error included, gives the
        // area to the display.
        EXPECT_EQ(placeholderShown(), testCase.state == VMRuntimeState::stopped);
        if (testCase.state == VMRuntimeState::stopped) {
            const QLabel *hint = child<QLabel>(QStringLiteral("console.placeholder.hint"));
            // heightForWidth is the height the wrapped hint needs at its present width, so a label
            // shorter than that would clip its last lines.
            EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "the whole hint shows, however it wraps";
            EXPECT_EQ(text(QStringLiteral("console.placeholder.hint")),
                testCase.savedState ? QStringLiteral("Start with a cold boot or resume the saved state from this console.")
                                    : QStringLiteral("Start the virtual machine to attach the live Linux display here."));
        }
    }
    // Checked once after the loop, on the console opened last.
    EXPECT_EQ(child<QLabel>(QStringLiteral("console.name"))->textFormat(), Qt::PlainText);
}

TEST_F(VMConsoleViewTest, TheBannerShowsTheViewModelsMessageUntilDismissedAndCloseCallsTheHandler)
{
    const VMBundle bundle = installedBundle();
    VMConsoleView &view = open(bundle.id());
    EXPECT_FALSE(bannerShown());
    // The markup would load an image if it were taken as rich text; comparing the literal text and
    // the PlainText format shows it is shown as typed.
    view.viewModel().setErrorMessage(QStringLiteral("<img src=\"/dev/zero\"> failed"));
    EXPECT_TRUE(bannerShown());
    EXPECT_EQ(text(QStringLiteral("banner.message")), QStringLiteral("<img src=\"/dev/zero\"> failed"));
    EXPECT_EQ(child<QLabel>(QStringLiteral("banner.message"))->textFormat(), Qt::PlainText);
    // Recorded so the dismissal can be shown to leave every button as it was.
    const QStringList before = buttonRow();
    QTest::mouseClick(child<QPushButton>(QStringLiteral("banner.dismiss")), Qt::LeftButton);
    EXPECT_FALSE(bannerShown());
    // Dismissing clears the view model's message as well as hiding the banner.
    EXPECT_EQ(view.viewModel().errorMessage(), std::nullopt);
    EXPECT_EQ(buttonRow(), before);

    // Close reaches the handler given to the view model; the counter going from 0 to 1 shows it
    // ran exactly once.
    button(QStringLiteral("close"))->click();
    EXPECT_EQ(m_closes, 1);
}

TEST_F(VMConsoleViewTest, AMessageMovesNoButtonAndSitsBesideTheGuestsScreen)
{
    const VMBundle bundle = installedBundle();
    VMConsoleView &view = open(bundle.id());
    // settle lets the layouts finish before any geometry is read, so the "before" rectangles are
    // final ones.
    settle();
    // Global rectangles put widgets with different parents in one coordinate system, so the
    // buttons, banner and display can be compared directly.
    const auto globalRect = [](const QWidget *widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); };
    const auto buttonPlaces = [&] {
        QList<QRect> rects;
        for (const QString &name : {QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("close")})
            rects << globalRect(button(name));
        return rects;
    };
    const QList<QRect> buttonsBefore = buttonPlaces();
    const QRect displayBefore = globalRect(view.displayArea());
    // A one-line message and a three-line one that wraps: even the taller banner must take its
    // room from the display and never from the header row.
    for (const QString &message : {QStringLiteral("The VM could not be started."),
                                   QStringLiteral("The VM could not be started.\nA second line of the reason.\nAnd a third one, longer than the "
                                                  "others, that a narrow window wraps.")}) {
        view.viewModel().setErrorMessage(message);
        settle();
        ASSERT_TRUE(bannerShown());
        EXPECT_EQ(buttonPlaces(), buttonsBefore) << "the banner came";
        const QRect banner = globalRect(child(QStringLiteral("console.banner")));
        const QRect display = globalRect(view.displayArea());
        EXPECT_FALSE(banner.intersects(display)) << "the banner lies over the guest's screen";
        // The banner has to fit inside the display's old rectangle, that is below the buttons,
        // with the display shrinking to make room for it.
        EXPECT_TRUE(displayBefore.contains(banner)) << "below the buttons, in the room the display gave up";
        // The display keeps some height even with the three-line banner above it.
        EXPECT_GT(display.height(), 0);
        view.viewModel().setErrorMessage(std::nullopt);
        settle();
        EXPECT_EQ(buttonPlaces(), buttonsBefore) << "the banner went";
        // Once the message is cleared, the display returns to exactly its old rectangle.
        EXPECT_EQ(globalRect(view.displayArea()), displayBefore) << "the display takes its room back";
    }
}

TEST_F(VMConsoleViewTest, StartingShowsTheGuestsFrameAndStoppingLetsGoOfIt)
{
    StandInRfbServer server(QSize(640, 480));
    ASSERT_TRUE(server.listen());
    m_machines.setDisplaySocketPath(server.path());
    const VMBundle bundle = installedBundle();
    VMConsoleView &view = open(bundle.id());
    // A short wait gives the console time to connect, so a connection made while the VM is stopped
    // would show up as a client.
    QTest::qWait(50);
    EXPECT_FALSE(server.hasClient()) << "a stopped VM has no display";

    // The session is dropped by a settings change while the console is open; Start then adopts the new one.
    coordinator().removeSession(bundle.id());
    // The start answers after 100 ms, which leaves time to see the Starting label and the Start
    // button hidden while it runs.
    m_machines.script().enqueue(VirtualMachineScript::Operation::start, ScriptedAnswer::success(100ms));
    ASSERT_TRUE(press(QStringLiteral("start")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("console.state")) == QStringLiteral("Starting"); }));
    EXPECT_FALSE(button(QStringLiteral("start"))->isVisibleTo(&view)) << "no second Start while one runs";

    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("console.state")) == QStringLiteral("Running"); }));
    EXPECT_EQ(view.viewModel().errorMessage(), std::nullopt);
    EXPECT_FALSE(placeholderShown());
    // The frame is sent only once the handshake is done and no action is pending, so it does not
    // arrive on a half-open connection.
    ASSERT_TRUE(waitUntil([&] { return server.isReady() && !view.viewModel().isBusy(); }));

    const ConsoleDisplayArea &area = *view.displayArea();
    QImage frame(640, 480, QImage::Format_RGB32);
    frame.fill(QColor(20, 120, 220));
    server.send(StandInRfbServer::rawUpdate(QPoint(0, 0), frame));
    // (639, 479) is the last pixel of the full-screen update, so its colour shows the whole
    // rectangle reached the framebuffer.
    ASSERT_TRUE(waitUntil([&] { return area.connection().framebuffer().pixel(639, 479) == qRgb(20, 120, 220); }));
    // Grabbing the display widget renders what it paints; its centre pixel must carry the same
    // colour, so the frame reaches the screen and not only the buffer.
    const QImage painted = area.display()->grab().toImage();
    EXPECT_EQ(QColor(painted.pixel(painted.rect().center())), QColor(20, 120, 220));

    ASSERT_TRUE(press(QStringLiteral("stop")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("console.state")) == QStringLiteral("Stopped"); }));
    EXPECT_TRUE(waitUntil([&] { return !server.hasClient(); })) << "the console let go of the display";
    EXPECT_TRUE(placeholderShown());
    // After the stop the connection ends closed, not waiting to connect again.
    EXPECT_EQ(area.connection().status(), GuestDisplayConnection::Status::closed);
    EXPECT_EQ(view.viewModel().errorMessage(), std::nullopt);
}

TEST_F(VMConsoleViewTest, TheGuestDisplayKeepsTheKeyboardThroughTheBannerPauseAndResume)
{
    StandInRfbServer server(QSize(640, 480));
    ASSERT_TRUE(server.listen());
    m_machines.setDisplaySocketPath(server.path());
    const VMBundle bundle = installedBundle();
    VMConsoleView &view = open(bundle.id());
    view.viewModel().setErrorMessage(QStringLiteral("Something failed."));
    // Making the view the active window lets focusWidget report a widget even on a platform that
    // gives focus to no window by itself.
    QApplication::setActiveWindow(&view);
    QWidget *display = view.displayArea()->display();
    const auto state = [&] { return text(QStringLiteral("console.state")); };
    EXPECT_EQ(QApplication::focusWidget(), display) << "an opened console gives the keyboard to the guest, banner or not";
    QTest::mouseClick(child<QPushButton>(QStringLiteral("banner.dismiss")), Qt::LeftButton);
    ASSERT_FALSE(bannerShown());
    EXPECT_EQ(QApplication::focusWidget(), display);

    QTest::mouseClick(button(QStringLiteral("start")), Qt::LeftButton);
    const GuestDisplayConnection &connection = view.displayArea()->connection();
    ASSERT_TRUE(waitUntil(
        [&] { return state() == QStringLiteral("Running") && connection.status() == GuestDisplayConnection::Status::connected && !view.viewModel().isBusy(); }));
    // Pause and then Resume, each waited for until the label changes and nothing is busy; after
    // each the keyboard must still be on the display.
    for (const char *press : {"pause", "resume"}) {
        SCOPED_TRACE(press);
        const QString before = state();
        QTest::mouseClick(button(QString::fromLatin1(press)), Qt::LeftButton);
        // On a hang the failure prints the state, the busy flag and any error message, to show
        // where it stopped.
        ASSERT_TRUE(waitUntil([&] { return state() != before && !view.viewModel().isBusy(); }))
            << state().toStdString() << " busy " << view.viewModel().isBusy() << " " << view.viewModel().errorMessage().value_or(QString()).toStdString();
        EXPECT_EQ(QApplication::focusWidget(), display);
    }
    ASSERT_EQ(state(), QStringLiteral("Running"));

    // The next key goes to the guest; it does not press a header button.
    server.clearMessages();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // The key goes to whatever has the focus, so a focused header button would take Space as a
    // click; the m_closes and state checks after it catch that.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(m_closes, 0);
    EXPECT_EQ(state(), QStringLiteral("Running"));
    EXPECT_TRUE(waitUntil([&] {
        // A key may reach the server as a plain key event or as a QEMU message, so both kinds
        // count; Space down and up give at least two.
        return server.messagesOfType(StandInRfbServer::keyEvent).size() + server.messagesOfType(StandInRfbServer::qemuMessage).size() >= 2;
    })) << "Space down and up reach the guest";
}

TEST_F(VMConsoleViewTest, ABrokenDisplayIsReportedInTheBanner)
{
    StandInRfbServer server(QSize(640, 480));
    ASSERT_TRUE(server.listen());
    m_machines.setDisplaySocketPath(server.path());
    const VMBundle bundle = installedBundle();
    VMConsoleView &view = open(bundle.id());
    ASSERT_TRUE(press(QStringLiteral("start")));
    ASSERT_TRUE(waitUntil([&] { return server.isReady(); }));
    // A 100x100 rectangle placed at (600, 400) reaches (700, 500), past the 640x480 screen, so the
    // connection must reject it.
    server.send(StandInRfbServer::rawUpdate(QPoint(600, 400), QImage(100, 100, QImage::Format_RGB32)));
    ASSERT_TRUE(waitUntil([&] { return bannerShown(); }));
    EXPECT_EQ(view.viewModel().errorMessage(), QStringLiteral("The guest display sent a rectangle outside its screen."));
    // A broken display is reported without any change to the VM's run state.
    EXPECT_EQ(text(QStringLiteral("console.state")), QStringLiteral("Running")) << "the VM runs on";
}

TEST_F(VMConsoleViewTest, ADisplayThatFallsSilentInTheMiddleOfAnUpdateIsReportedInTheBanner)
{
    StandInRfbServer server(QSize(640, 480));
    ASSERT_TRUE(server.listen());
    m_machines.setDisplaySocketPath(server.path());
    const VMBundle bundle = installedBundle();
    // Long enough that a busy machine never lets the stand-in's part of the handshake, on the GUI thread, look like a silence.
    VMConsoleView &view = open(bundle.id(), std::make_unique<RfbConnection>(nullptr, 3s));
    ASSERT_TRUE(press(QStringLiteral("start")));
    ASSERT_TRUE(waitUntil([&] { return server.isReady(); }));
    // left(1000) keeps only the first 1000 bytes of the encoded update, far short of 100x100
    // pixels, so the connection waits for bytes that never come until its 3 s limit passes.
    server.send(StandInRfbServer::rawUpdate(QPoint(), QImage(100, 100, QImage::Format_RGB32)).left(1000));
    ASSERT_TRUE(waitUntil([&] { return bannerShown(); }));
    EXPECT_EQ(view.viewModel().errorMessage(), QStringLiteral("The guest display stopped responding."));
    // After the silence the connection is closed rather than left waiting.
    EXPECT_EQ(view.displayArea()->connection().status(), GuestDisplayConnection::Status::closed);
}

TEST_F(VMConsoleViewTest, AStopOrAGuestShutdownEndsTheDisplayWithoutABanner)
{
    // Held through a unique_ptr so the server can be destroyed part way through, which closes the
    // display's socket the way QEMU does.
    auto server = std::make_unique<StandInRfbServer>(QSize(640, 480));
    ASSERT_TRUE(server->listen());
    m_machines.setDisplaySocketPath(server->path());
    const VMBundle bundle = installedBundle();
    VMConsoleView &view = open(bundle.id());
    const auto state = [&] { return text(QStringLiteral("console.state")); };

    // Stop: QEMU closes the display while the machine is stopping.
    ASSERT_TRUE(press(QStringLiteral("start")));
    ASSERT_TRUE(waitUntil([&] { return server->isReady() && !view.viewModel().isBusy(); }));
    // A stop that takes 300 ms keeps the VM in Stopping long enough for the server to go away
    // during it.
    m_machines.lastMachine()->script().enqueue(VirtualMachineScript::Operation::stop, ScriptedAnswer::success(300ms));
    ASSERT_TRUE(press(QStringLiteral("stop")));
    ASSERT_TRUE(waitUntil([&] { return state() == QStringLiteral("Stopping"); }));
    // The server goes away while the VM is Stopping; the console must take that as part of the
    // stop and not as a display failure.
    server.reset();
    ASSERT_TRUE(waitUntil([&] { return state() == QStringLiteral("Stopped"); }));
    // A short wait lets any late error reach the view model before its absence is checked.
    QTest::qWait(50);
    EXPECT_EQ(view.viewModel().errorMessage(), std::nullopt);
    EXPECT_FALSE(bannerShown());

    // The guest shuts itself down: QEMU closes the display before the machine reports that it stopped.
    server = std::make_unique<StandInRfbServer>(QSize(640, 480));
    ASSERT_TRUE(server->listen());
    m_machines.lastMachine()->setDisplaySocketPath(server->path());
    ASSERT_TRUE(press(QStringLiteral("start")));
    ASSERT_TRUE(waitUntil([&] { return server->isReady() && !view.viewModel().isBusy(); }));
    server.reset();
    // For 150 ms the display is gone while the VM still counts as running, before the guest's own
    // stop arrives; the banner must still stay away.
    QTest::qWait(150);
    m_machines.lastMachine()->raiseGuestDidStop();
    ASSERT_TRUE(waitUntil([&] { return state() == QStringLiteral("Stopped"); }));
    QTest::qWait(50);
    EXPECT_EQ(view.viewModel().errorMessage(), std::nullopt);
    EXPECT_FALSE(bannerShown());
    EXPECT_EQ(view.displayArea()->connection().status(), GuestDisplayConnection::Status::closed);
}

TEST_F(VMConsoleViewTest, ADisplayClosedUnderARunningVMIsConnectedAgainOnceAndThenReported)
{
    StandInRfbServer first(QSize(640, 480));
    ASSERT_TRUE(first.listen());
    m_machines.setDisplaySocketPath(first.path());
    const VMBundle bundle = installedBundle();
    VMConsoleView &view = open(bundle.id());
    ASSERT_TRUE(press(QStringLiteral("start")));
    ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));

    StandInRfbServer second(QSize(640, 480));
    ASSERT_TRUE(second.listen());
    // The new path is set before the first client is cut off, so the console's one attempt to
    // connect again finds the second server.
    m_machines.lastMachine()->setDisplaySocketPath(second.path());
    first.client()->disconnectFromServer();
    ASSERT_TRUE(waitUntil([&] { return second.isReady(); })) << "the console connects again";
    EXPECT_EQ(view.viewModel().errorMessage(), std::nullopt);

    // A second loss under the same running VM is not retried; it goes to the banner.
    second.client()->disconnectFromServer();
    ASSERT_TRUE(waitUntil([&] { return bannerShown(); }));
    EXPECT_EQ(view.viewModel().errorMessage(), QStringLiteral("The guest display closed the connection."));
    EXPECT_EQ(text(QStringLiteral("console.state")), QStringLiteral("Running"));
}

TEST_F(VMConsoleViewTest, AWindowsConsoleShowsQEMUsDisplayAndStopsThroughTheCoordinator)
{
    // The engine uses the fixture's runtime directory, so windowsVM's folder and the listener's
    // socket path both lie under it.
    const QEMUEngine engine(m_logging, engineProfile());
    const VMBundle bundle = windowsVM(engine);
    QLocalServer listener;
    ASSERT_TRUE(listener.listen(displaySocket(engine, bundle)));

    // The QEMU console's view model takes the bundle itself rather than a session, with the same
    // close-counting handler.
    auto model = std::make_shared<QEMUConsoleViewModel>(bundle, coordinator(), engine, m_logging, [this] { ++m_closes; });
    auto view = std::make_unique<QEMUConsoleView>(model);
    view->show();
    const auto find = [&](const QString &name) { return view->findChild<QWidget *>(name); };
    const auto state = [&] { return view->findChild<QLabel *>(QStringLiteral("console.state"))->text(); };
    EXPECT_EQ(state(), QStringLiteral("Stopped"));
    EXPECT_FALSE(find(QStringLiteral("console.button.stop"))->isEnabled());
    // The Windows console offers no Start button, so the VM is started through m_qemu below,
    // outside the console.
    EXPECT_EQ(find(QStringLiteral("console.button.start")), nullptr);
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("console.placeholder.hint"))->text(),
              QStringLiteral("Start the virtual machine to attach the live Windows display here."));

    // A start made outside the console must still reach the console's state label and hide its
    // placeholder.
    waitForOutcome(m_qemu.start(bundle)).get();
    ASSERT_TRUE(waitUntil([&] { return state() == QStringLiteral("Running"); }));
    EXPECT_FALSE(find(QStringLiteral("console.placeholder"))->isVisibleTo(view.get()));
    // A pending connection on the listener shows the console dialled the socket; the test never
    // accepts it.
    ASSERT_TRUE(waitUntil([&] { return listener.hasPendingConnections(); })) << "the console connects to QEMU's socket";

    qobject_cast<QPushButton *>(find(QStringLiteral("console.button.stop")))->click();
    ASSERT_TRUE(waitUntil([&] { return state() == QStringLiteral("Stopped"); }));
    // The Stop button reaches the engine: the VM no longer runs there, and the console's display
    // connection and placeholder reflect that.
    EXPECT_FALSE(m_qemu.isRunning(bundle.id()));
    EXPECT_EQ(view->displayArea()->connection().status(), GuestDisplayConnection::Status::closed);
    EXPECT_TRUE(find(QStringLiteral("console.placeholder"))->isVisibleTo(view.get()));
}

TEST_F(VMConsoleViewTest, AWindowsConsoleTellsOfABrokenDisplayOnlyWhileTheVMRuns)
{
    const QEMUEngine engine(m_logging, engineProfile());
    const VMBundle bundle = windowsVM(engine);
    // QEMU's display server closes every connection it is offered.
    QLocalServer listener;
    // Every pending connection is closed as it arrives, so each attempt the console makes to reach
    // the display ends at once.
    const auto refuse = [&] {
        while (QLocalSocket *client = listener.nextPendingConnection())
            client->disconnectFromServer();
    };
    // Connected before listen, so no connection arrives before the handler is in place.
    QObject::connect(&listener, &QLocalServer::newConnection, refuse);
    ASSERT_TRUE(listener.listen(displaySocket(engine, bundle)));

    auto model = std::make_shared<QEMUConsoleViewModel>(bundle, coordinator(), engine, m_logging, [this] { ++m_closes; });
    auto view = std::make_unique<QEMUConsoleView>(model);
    view->show();
    const auto state = [&] { return view->findChild<QLabel *>(QStringLiteral("console.state"))->text(); };
    const auto bannerShown = [&] { return view->findChild<QWidget *>(QStringLiteral("console.banner"))->isVisibleTo(view.get()); };

    waitForOutcome(m_qemu.start(bundle)).get();
    // With every connection refused, the failure must be reported while the VM runs.
    ASSERT_TRUE(waitUntil([&] { return bannerShown(); })) << "a display that fails under a running VM is told";
    EXPECT_EQ(state(), QStringLiteral("Running"));
    ASSERT_TRUE(model->errorMessage());

    view->findChild<QPushButton *>(QStringLiteral("console.button.stop"))->click();
    ASSERT_TRUE(waitUntil([&] { return state() == QStringLiteral("Stopped"); }));
    // The error belongs to the run: once the VM is Stopped, both the message and the banner are
    // gone.
    EXPECT_EQ(model->errorMessage(), std::nullopt) << "the display it spoke of went with the run";
    EXPECT_FALSE(bannerShown());
}

TEST_F(VMConsoleViewTest, AWindowSmallerThanTheGuestScreenShowsAllOfItScaled)
{
    StandInRfbServer server(QSize(1024, 768));
    ASSERT_TRUE(server.listen());
    m_machines.setDisplaySocketPath(server.path());
    const VMBundle bundle = installedBundle(QStringLiteral("Debian Workstation"));
    VMConsoleView &view = open(bundle.id());
    ASSERT_TRUE(press(QStringLiteral("start")));
    ASSERT_TRUE(waitUntil([&] { return server.isReady(); }));
    ASSERT_TRUE(waitUntil([&] { return view.displayArea()->connection().framebuffer().size() == QSize(1024, 768); }));

    // First a window smaller than the 1024x768 guest, then a larger one; at both sizes the frame
    // must fit inside the window and keep the guest's proportions.
    for (const QSize windowSize : {QSize(640, 460), QSize(1100, 800)}) {
        SCOPED_TRACE(windowSize.width());
        view.resize(windowSize);
        QTest::qWait(50);
        const GuestDisplayWidget &display = *view.displayArea()->display();
        const QRectF frame = display.frameArea();
        // frameArea is in the display widget's coordinates; mapping its corner into the view lets
        // it be checked against the view's own rectangle.
        const QRect shown(display.mapTo(&view, frame.topLeft().toPoint()), frame.size().toSize());
        // If the content asked for a minimum size above 640x460, the window would stay larger and
        // this check would fail.
        EXPECT_EQ(view.size(), windowSize) << "the content asks for no more room than the window has";
        EXPECT_TRUE(view.rect().contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        // 1024/768 is about 1.333; the 0.01 tolerance allows for rounding of the scaled frame.
        EXPECT_NEAR(frame.width() / frame.height(), 1024.0 / 768.0, 0.01);
    }
}

/// With ZOVOZU_CONSOLE_SCREENSHOT set to a PNG path: a running VM's console fed a known pattern, as the screen shows it.
TEST_F(VMConsoleViewTest, ScreenshotOfARunningConsole)
{
    // Runs only when the variable names an output file; otherwise the test is skipped.
    const QString target = qEnvironmentVariable("ZOVOZU_CONSOLE_SCREENSHOT");
    if (target.isEmpty())
        GTEST_SKIP() << "set ZOVOZU_CONSOLE_SCREENSHOT to a PNG path (under Xvfb) to take it";
    StandInRfbServer server(QSize(1024, 768));
    ASSERT_TRUE(server.listen());
    m_machines.setDisplaySocketPath(server.path());
    const VMBundle bundle = installedBundle(QStringLiteral("Debian Workstation"));
    VMConsoleView &view = open(bundle.id());
    // Larger than the guest's 1024x768 screen, so the frame fits with room around it.
    view.resize(1280, 900);
    ASSERT_TRUE(press(QStringLiteral("start")));
    ASSERT_TRUE(waitUntil([&] { return server.isReady(); }));

    // Four quadrants and a white frame: stride, byte order and scaling errors all show.
    QImage pattern(1024, 768, QImage::Format_RGB32);
    pattern.fill(Qt::white);
    const QColor quadrants[] = { QColor(220, 40, 40), QColor(40, 180, 60), QColor(40, 80, 220), QColor(240, 200, 40) };
    // quadrant % 2 picks the left or right half and quadrant / 2 the top or bottom, each block
    // 512x384; the colour fills x 8 to 503 and y 8 to 375 of its block, leaving an 8-pixel white
    // border. For quadrant 3 that is x 520 to 1015, y 392 to 759.
    for (int quadrant = 0; quadrant < 4; ++quadrant)
        for (int y = 8; y < 376; ++y)
            for (int x = 8; x < 504; ++x)
                pattern.setPixel(x + (quadrant % 2) * 512, y + (quadrant / 2) * 384, quadrants[quadrant].rgb());
    server.send(StandInRfbServer::rawUpdate(QPoint(0, 0), pattern));
    const GuestDisplayWidget &display = *view.displayArea()->display();
    // (1000, 700) lies inside quadrant 3's block, the last one drawn, so its colour shows the
    // update was applied.
    ASSERT_TRUE(waitUntil([&] { return view.displayArea()->connection().framebuffer().pixel(1000, 700) == quadrants[3].rgb(); }));
    // Gives the display time to paint the new frame before the shot is taken.
    QTest::qWait(300);

    // Under xcb the window is grabbed from the screen, so the shot shows real output; other
    // platforms render the widget directly.
    const QImage shot = QGuiApplication::platformName() == QStringLiteral("xcb") ? view.screen()->grabWindow(view.winId()).toImage()
                                                                                 : view.grab().toImage();
    ASSERT_TRUE(shot.save(target));
    const QRectF area = display.frameArea();
    // A screen grab may be in device pixels, so the ratio of its width to the view's logical width
    // scales the sample points; a 2560-pixel shot of a 1280-wide view gives 2.
    const qreal scale = shot.width() / qreal(view.width());
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        // The quadrant centres in guest pixels: (256, 192), (768, 192), (256, 576) and (768, 576).
        const QPointF guest(256 + (quadrant % 2) * 512, 192 + (quadrant / 2) * 384);
        // Scales a guest pixel into the frame area; with a frame 512 wide, guest x 768 lands 384
        // units from its left edge.
        const QPointF inDisplay = area.topLeft() + QPointF(guest.x() * area.width() / 1024, guest.y() * area.height() / 768);
        const QPoint inWindow = (QPointF(display.mapTo(&view, inDisplay.toPoint())) * scale).toPoint();
        EXPECT_EQ(QColor(shot.pixel(inWindow)), quadrants[quadrant]) << quadrant;
    }
}

} // namespace
