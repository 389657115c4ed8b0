// SPDX-License-Identifier: MIT
#include "VirtualMachineSession.h"

#include "FileBookmarkService.h"
#include "HostSecurityScopedAccess.h"
#include "LoggingService.h"
#include "QtPrinters.h"
#include "ScriptedVirtualMachine.h"
#include "TemporaryHome.h"
#include "TestBundle.h"
#include "VMSharedFolderService.h"
#include "WrittenLog.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Tests VirtualMachineSession against a scripted machine. The fixture builds a bundle whose stored
// state is paused in a temporary home, then gives the session ownership of a
// ScriptedVirtualMachine while keeping a raw pointer to it. Through that pointer each test raises
// machine events, then checks the session's state, its last error message, the lines written to
// the bundle's log and the events its handler saw. A test calls recordEvents() before raising
// anything it wants captured; until then the session has no handler.
const VirtualizationError failure(VirtualizationError::Code::internalError, QStringLiteral("QEMU stopped unexpectedly (killed by a signal)."));

// Each test gets a fresh fixture, so the temporary home, bundle, session and event list never
// carry over between tests.
class VirtualMachineSessionTest : public ::testing::Test
{
protected:
    VirtualMachineSessionTest()
    {
        // The stored paused state is what the first test expects the session to start in, rather
        // than a stopped machine.
        bundle = TestBundle(m_home.path() + QStringLiteral("/Guest.vm")).runState(VMRuntimeState::paused);
        // The bundle folder is made on disk because bundleLog() reads a file below it.
        QDir().mkpath(bundle.bundleURL);
        configuration.cpuCount = 3;

        // The raw pointer is taken before the move, since the unique_ptr is empty afterwards; it
        // stays valid only while `session` owns the machine.
        auto machine = std::make_unique<ScriptedVirtualMachine>(configuration);
        this->machine = machine.get();
        session = std::make_unique<VirtualMachineSession>(bundle, configuration, std::move(machine), QStringList{QStringLiteral("/home/me/Projects")},
                                                          sharedFolders, logging);
    }

    // Tests match log text from "] " onward, so the prefix of each line before its closing bracket
    // never has to be known.
    QString bundleLog() const { return WrittenLog::read(bundle.bundleURL + QStringLiteral("/Logs/duvuzodovevav.log")); }

    /// Records every event the handler is given, by kind.
    void recordEvents()
    {
        // Every variant not named here is taken to be a guest stop. That branch reads the
        // session's state at the moment the handler runs, so the recorded text shows whether the
        // state changed before or after the handler was called.
        session->setEventHandler([this](const VirtualMachineSession::Event &event) {
            if (const auto *stopped = std::get_if<VirtualMachineSession::DidStopWithError>(&event))
                events << QStringLiteral("didStopWithError: ") + stopped->error.localizedDescription();
            else if (const auto *network = std::get_if<VirtualMachineSession::NetworkDisconnected>(&event))
                events << QStringLiteral("networkDisconnected: ") + network->error.localizedDescription();
            else if (const auto *sharing = std::get_if<VirtualMachineSession::SharedFoldersStopped>(&event))
                events << QStringLiteral("sharedFoldersStopped: ") + sharing->error.localizedDescription();
            else
                events << QStringLiteral("guestDidStop in ") + toRaw(session->runtimeState());
        });
    }

    // Member order matters: `bookmarks` and `access` are built before `sharedFolders`, which is
    // constructed with references to both.
    TemporaryHome m_home;
    FileBookmarkService bookmarks;
    HostSecurityScopedAccess access;
    const VMSharedFolderService sharedFolders{bookmarks, access};
    const LoggingService logging{};
    VMBundle bundle;
    VirtualMachineConfiguration configuration;
    ScriptedVirtualMachine *machine = nullptr;
    std::unique_ptr<VirtualMachineSession> session;
    QStringList events;
};

TEST_F(VirtualMachineSessionTest, StartsFromTheBundlesStoredStateWithNoErrorAndNoHandler)
{
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::paused);
    EXPECT_EQ(session->lastErrorMessage(), std::nullopt);
    EXPECT_FALSE(session->eventHandler());
    EXPECT_EQ(session->bundle(), bundle);
    EXPECT_EQ(session->id(), bundle.metadata.id);
    EXPECT_EQ(session->configuration(), configuration);
    EXPECT_EQ(&session->virtualMachine(), machine);
    EXPECT_EQ(session->accessedSecurityScopedURLs(), QStringList{QStringLiteral("/home/me/Projects")});
    EXPECT_EQ(&session->sharedFolderService(), &sharedFolders);
}

TEST_F(VirtualMachineSessionTest, GuestStopWithoutAHandlerStillStopsAndLogs)
{
    // With no handler set, the guest's stop must still move the state to stopped and write the log
    // line.
    machine->raiseGuestDidStop();
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::stopped);
    EXPECT_TRUE(bundleLog().contains(QStringLiteral("] [Runtime] Guest stopped VM\n"))) << bundleLog().toStdString();

    recordEvents();
    // The state is set back to running first, so "stopped" in the recorded event proves the
    // session changes its state before it calls the handler.
    session->setRuntimeState(VMRuntimeState::running);
    machine->raiseGuestDidStop();
    EXPECT_EQ(events, QStringList{QStringLiteral("guestDidStop in stopped")});
}

TEST_F(VirtualMachineSessionTest, StopWithErrorSetsTheMessageBeforeTheStateAndTellsTheHandler)
{
    recordEvents();
    std::optional<QString> messageWhenStateChanged;
    // The slot captures the message when the state signal fires. Seeing the failure text there
    // shows the message was assigned before the state.
    QObject::connect(session.get(), &VirtualMachineSession::runtimeStateChanged, [&] { messageWhenStateChanged = session->lastErrorMessage(); });

    machine->raiseDidStopWithError(failure);
    EXPECT_EQ(messageWhenStateChanged, failure.localizedDescription());
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::error);
    EXPECT_EQ(session->lastErrorMessage(), failure.localizedDescription());
    EXPECT_TRUE(bundleLog().contains(QStringLiteral("] [Runtime] ") + failure.localizedDescription() + QLatin1Char('\n'))) << bundleLog().toStdString();
    EXPECT_EQ(events, QStringList{QStringLiteral("didStopWithError: ") + failure.localizedDescription()});
}

TEST_F(VirtualMachineSessionTest, NetworkDisconnectionIsLoggedAndPassedOnWithoutChangingTheState)
{
    recordEvents();
    const VirtualizationError lost(VirtualizationError::Code::networkError, QStringLiteral("The bridge br0 went away."));
    // The attachment index 0 is arbitrary; the error's text is what gets logged and passed on.
    machine->raiseNetworkAttachmentDisconnected(0, lost);

    EXPECT_EQ(session->runtimeState(), VMRuntimeState::paused);
    EXPECT_EQ(session->lastErrorMessage(), std::nullopt);
    EXPECT_TRUE(bundleLog().contains(QStringLiteral("] [Network] The bridge br0 went away.\n"))) << bundleLog().toStdString();
    EXPECT_EQ(events, QStringList{QStringLiteral("networkDisconnected: The bridge br0 went away.")});
}

TEST_F(VirtualMachineSessionTest, RecordingAnOperationErrorNeedsNoEvent)
{
    recordEvents();
    // recordStopError sets both the state and the message directly, and the empty event list shows
    // it never calls the handler.
    session->recordStopError(failure);
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::error);
    EXPECT_EQ(session->lastErrorMessage(), failure.localizedDescription());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(VirtualMachineSessionTest, EveryAssignmentIsAnnouncedAndTheIdentifierFollowsTheBundle)
{
    int bundleChanges = 0;
    int stateChanges = 0;
    int errorChanges = 0;
    QObject::connect(session.get(), &VirtualMachineSession::bundleChanged, [&] { ++bundleChanges; });
    QObject::connect(session.get(), &VirtualMachineSession::runtimeStateChanged, [&] { ++stateChanges; });
    QObject::connect(session.get(), &VirtualMachineSession::lastErrorMessageChanged, [&] { ++errorChanges; });

    // Both assignments repeat the current values, yet each is expected to emit once; setting the
    // same bundle twice emits twice.
    session->setRuntimeState(VMRuntimeState::paused);
    session->setLastErrorMessage(std::nullopt);
    VMBundle renamed = bundle;
    renamed.metadata.name = QStringLiteral("Renamed");
    session->setBundle(renamed);
    session->setBundle(renamed);

    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(errorChanges, 1);
    EXPECT_EQ(bundleChanges, 2);
    EXPECT_EQ(session->bundle().metadata.name, QStringLiteral("Renamed"));
    // Only the name was changed, so the id, read from the bundle's metadata, stays the original.
    EXPECT_EQ(session->id(), bundle.metadata.id);
}

TEST_F(VirtualMachineSessionTest, StoppedSharedFoldersAreToldOnceLoggedAndForgottenByTheNextRun)
{
    recordEvents();
    int messageChanges = 0;
    QObject::connect(session.get(), &VirtualMachineSession::sharedFoldersStopMessageChanged, [&] { ++messageChanges; });
    // The machine is forced to running so that a later move to starting counts as a new run.
    machine->forceState(VirtualMachine::State::running);
    session->setRuntimeState(VMRuntimeState::running);
    const VirtualizationError first(VirtualizationError::Code::internalError, QStringLiteral("The server of the shared folder \"a\" ended (exit status 1)."));
    const VirtualizationError second(VirtualizationError::Code::internalError, QStringLiteral("The server of the shared folder \"b\" ended (exit status 1)."));
    // Two devices stop in turn. Only the first sets the message and reaches the handler, but the
    // log gets one line for each, carrying that device's own cause.
    machine->raiseDirectorySharingDeviceStopped(0, first);
    machine->raiseDirectorySharingDeviceStopped(1, second);

    // The quoted name matches the bundle folder Guest.vm made in the fixture.
    const QString told = QStringLiteral("The shared folders of “Guest” stopped working: their file server ended, so the guest can no longer use them. "
                                        "Shut the guest down and start the VM again to get them back.");
    EXPECT_EQ(session->sharedFoldersStopMessage(), told);
    EXPECT_EQ(messageChanges, 1);
    EXPECT_EQ(events, QStringList{QStringLiteral("sharedFoldersStopped: ") + first.localizedDescription()}) << "one stop is news, the next adds nothing";
    EXPECT_EQ(session->runtimeState(), VMRuntimeState::running) << "the machine runs on";
    // Each server's end is in the VM's log with its cause.
    EXPECT_EQ(bundleLog().count(QStringLiteral("] [Runtime] ") + told + QLatin1Char(' ') + first.localizedDescription() + QLatin1Char('\n')), 1);
    EXPECT_EQ(bundleLog().count(QStringLiteral("] [Runtime] ") + told + QLatin1Char(' ') + second.localizedDescription() + QLatin1Char('\n')), 1);

    // A new run serves the folders afresh.
    machine->forceState(VirtualMachine::State::stopped);
    // Reaching stopped leaves the message in place. Only the move to starting clears it, which is
    // the second change counted.
    EXPECT_TRUE(session->sharedFoldersStopMessage()) << "a stop alone does not bring them back";
    machine->forceState(VirtualMachine::State::starting);
    EXPECT_EQ(session->sharedFoldersStopMessage(), std::nullopt);
    EXPECT_EQ(messageChanges, 2);
}

} // namespace
