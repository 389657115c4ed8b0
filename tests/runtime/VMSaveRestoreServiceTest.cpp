// SPDX-License-Identifier: MIT
#include "VMSaveRestoreService.h"

#include "EventLoopWait.h"
#include "FileBookmarkService.h"
#include "FileMeasurements.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "HostSecurityScopedAccess.h"
#include "LeftoverSweeper.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "PowerCutDisk.h"
#include "QtPrinters.h"
#include "StagingMarker.h"
#include "ScriptedVirtualMachine.h"
#include "TaskWaiter.h"
#include "TemporaryHome.h"
#include "TestFiles.h"
#include "UserFolder.h"
#include "TestBundle.h"
#include "VMSharedFolderService.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"
#include "VirtualMachineSession.h"
#include "WriteSteps.h"
#include "WrittenLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

using Operation = VirtualMachineScript::Operation;
using MachineState = VirtualMachine::State;

// A saveFailed error whose text opens the detail expected for a failed save.
const VirtualizationError machineFailure(VirtualizationError::Code::saveFailed, QStringLiteral("The migration failed."));

/// A running session of a bundle whose SavedState folder already holds an older state.
class VMSaveRestoreServiceTest : public ::testing::Test
{
protected:
    // Before every test the SavedState folder holds MachineState.bin with "old". Each test checks
    // whether that older state survives.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(savedStateFolder()));
        QFile old(stateFile());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(oldState);
    }

    // The configuration defaults to empty, with no shared folders. The session owns the machine.
    // `m_machine` is a plain pointer into it and is valid only while `m_session` holds that
    // machine.
    void makeSession(const VirtualMachineConfiguration &configuration = {})
    {
        // The bundle's metadata says running, and the machine is forced running to match.
        const VMBundle bundle = TestBundle(m_home.path() + QStringLiteral("/Ubuntu.vm")).runState(VMRuntimeState::running);
        // The save looks that the folder still holds this VM.
        QFile metadata(bundle.layout().metadataURL());
        ASSERT_TRUE(metadata.open(QIODevice::WriteOnly));
        metadata.write(sharedJSONEncoder().encode(bundle.metadata));
        metadata.close();
        auto machine = std::make_unique<ScriptedVirtualMachine>(configuration);
        machine->forceState(MachineState::running);
        m_machine = machine.get();
        // Assigning `m_session` destroys the previous session and its machine. `m_machine` already
        // points at the new machine by then.
        m_session = std::make_unique<VirtualMachineSession>(bundle, configuration, std::move(machine), QStringList(), m_sharedFolders, m_logging);
        // `m_states` keeps growing across makeSession calls until a test clears it.
        QObject::connect(m_session.get(), &VirtualMachineSession::runtimeStateChanged, [this] { m_states << m_session->runtimeState(); });
    }

    QString savedStateFolder() const { return m_home.path() + QStringLiteral("/Ubuntu.vm/SavedState"); }
    QString stateFile() const { return savedStateFolder() + QStringLiteral("/MachineState.bin"); }
    // Empty when the state file is missing.
    QByteArray stateFileContent() const
    {
        QFile file(stateFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Hidden entries are listed too, so a leftover staging folder or temporary file whose name
    // starts with a dot would show up here.
    QStringList savedStateEntries() const { return QDir(savedStateFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
    QString bundleLog() const { return WrittenLog::read(m_home.path() + QStringLiteral("/Ubuntu.vm/Logs/duvuzodovevav.log")); }

    // Stores the save's record in `saved`, so a Task<> can carry it.
    static QCoro::Task<> keep(QCoro::Task<VMSavedState> saving, std::optional<VMSavedState> &saved) { saved = co_await saving; }

    /// Starts a save from the event loop, as the window does; the task keeps its record in `saved`.
    QCoro::Task<> startSave(std::optional<VMSavedState> &saved)
    {
        // The save is created inside runFromEventLoop, so it begins from the event loop as a
        // window's action would. The optional carries the task out of the lambda.
        std::optional<QCoro::Task<>> saving;
        runFromEventLoop([&] { saving.emplace(keep(m_service.saveState(*m_session), saved)); });
        return std::move(*saving);
    }

    /// Saves and gives back the record; what the save threw is left in m_failure.
    std::optional<VMSavedState> save()
    {
        std::optional<VMSavedState> saved;
        // Waits for the save. `m_failure` holds its exception, or null when it succeeded.
        m_failure = TaskWaiter::failureOf(startSave(saved));
        return saved;
    }

    // Gives back the stored exception only when it is of type Error. Another type gives nullopt,
    // so asking for the wrong type reads as no failure.
    template <typename Error>
    std::optional<Error> failure() const
    {
        if (!m_failure)
            return std::nullopt;
        try {
            std::rethrow_exception(m_failure);
        } catch (const Error &error) {
            return error;
        } catch (...) {
            return std::nullopt;
        }
    }

    // Three bytes. The tests compare the state file against this to prove the old state was kept.
    static inline const QByteArray oldState = QByteArrayLiteral("old");
    // Held by the body only: what it starts from the event loop counts.
    const GuiThreadDiskAllowance m_workerSteps{"the test runs the discard, the set-aside and the sweep itself, as the coordinator's and the store's workers do"};
    TemporaryHome m_home;
    const LoggingService m_logging{};
    FileBookmarkService m_bookmarks;
    HostSecurityScopedAccess m_access;
    const VMSharedFolderService m_sharedFolders{m_bookmarks, m_access};
    // The service is given only the logging service; the session it saves is passed to each call.
    const VMSaveRestoreService m_service{m_logging};
    // Owned by `m_session`; it must not be used after that session is destroyed.
    ScriptedVirtualMachine *m_machine = nullptr;
    std::unique_ptr<VirtualMachineSession> m_session;
    QList<VMRuntimeState> m_states;
    std::exception_ptr m_failure;
};

TEST_F(VMSaveRestoreServiceTest, SavingARunningMachinePausesItAndReplacesTheOldState)
{
    makeSession();
    // One second of margin, so a creation time taken during the save is not earlier than `before`.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const std::optional<VMSavedState> saved = save();
    ASSERT_TRUE(saved) << "the save failed";

    // A running machine is paused first, then saved.
    EXPECT_EQ(m_machine->calls(), (QList<Operation>{Operation::pause, Operation::saveMachineState}));
    // mayRunBriefly for a machine this save paused, keepPaused below for one its user paused.
    EXPECT_EQ(m_machine->saveStarts(), QList<VirtualMachine::SaveStart>{VirtualMachine::SaveStart::mayRunBriefly}) << "paused only for the save";
    // The session shows paused after the save, since the machine stays paused.
    EXPECT_EQ(m_states, (QList<VMRuntimeState>{VMRuntimeState::paused, VMRuntimeState::saving, VMRuntimeState::paused}));
    EXPECT_EQ(m_machine->state(), MachineState::paused);
    EXPECT_EQ(stateFileContent(), ScriptedVirtualMachine::savedStateContent());
    // Origin.json is written next to the state file.
    EXPECT_EQ(savedStateEntries(), (QStringList{QStringLiteral("MachineState.bin"), QStringLiteral("Origin.json")}))
        << "no temporary file is left behind, only the record of the bundle it was saved in";
    EXPECT_EQ(saved->relativePath, QStringLiteral("SavedState/MachineState.bin"));
    // What the file takes on disk, not its length: a real state file is sparse.
    EXPECT_EQ(saved->fileSizeBytes, FileMeasurements::allocatedSize(stateFile()));
    // The allocated size counts whole blocks, so it differs from the bytes written.
    EXPECT_NE(saved->fileSizeBytes, quint64(ScriptedVirtualMachine::savedStateContent().size()));
    EXPECT_GE(saved->createdAt, before);
    EXPECT_LE(saved->createdAt, QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(bundleLog().contains(QStringLiteral("] [SaveRestore] Saved VM state for Ubuntu\n"))) << bundleLog().toStdString();
}

TEST_F(VMSaveRestoreServiceTest, SavingAPausedMachineGoesStraightToSaving)
{
    makeSession();
    // Forced after makeSession, which left the machine running.
    m_machine->forceState(MachineState::paused);
    ASSERT_TRUE(save());
    EXPECT_EQ(m_machine->calls(), QList<Operation>{Operation::saveMachineState});
    EXPECT_EQ(m_machine->saveStarts(), QList<VirtualMachine::SaveStart>{VirtualMachine::SaveStart::keepPaused}) << "its user paused it";
    EXPECT_EQ(m_states, (QList<VMRuntimeState>{VMRuntimeState::saving, VMRuntimeState::paused}));

    // A second save replaces the first, and its record is that of the new file.
    QFile file(stateFile());
    // The old content is written back so that the second save's replacement can be seen.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(oldState);
    file.close();
    // A 50 ms margin below the second save's creation time.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-50);
    const std::optional<VMSavedState> second = save();
    ASSERT_TRUE(second);
    EXPECT_EQ(stateFileContent(), ScriptedVirtualMachine::savedStateContent());
    EXPECT_GE(second->createdAt, before);
    EXPECT_EQ(second->fileSizeBytes, FileMeasurements::allocatedSize(stateFile()));
}

TEST_F(VMSaveRestoreServiceTest, AFailedSaveKeepsTheOldStateAndLeavesTheMachinePaused)
{
    makeSession();
    // The save answers with the failure after 10 ms, once the machine is already paused.
    m_machine->script().enqueue(Operation::saveMachineState, ScriptedAnswer::failure(machineFailure, 10ms));
    EXPECT_FALSE(save());
    const auto error = failure<VirtualMachineError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), VirtualMachineError::Case::saveStateFailed);
    EXPECT_EQ(error->detail(), QStringLiteral("The migration failed. Nothing was saved, and the VM stays paused: Resume goes on where it left off, "
                                              "or Save State tries again."));
    // The machine was paused for the save and is shown paused again after it fails.
    EXPECT_EQ(m_states, (QList<VMRuntimeState>{VMRuntimeState::paused, VMRuntimeState::saving, VMRuntimeState::paused}));
    EXPECT_EQ(stateFileContent(), oldState);
    // Only the old file remains: no Origin.json and no staging folder.
    EXPECT_EQ(savedStateEntries(), QStringList{QStringLiteral("MachineState.bin")});
    // The success line is logged only after a save completes.
    EXPECT_FALSE(bundleLog().contains(QStringLiteral("Saved VM state")));
}

TEST_F(VMSaveRestoreServiceTest, AMachineThatFailsDuringTheSaveIsShownAsItEndedNotPaused)
{
    // Two ways the machine can end mid-save. A QEMU that dies is shown as error, a guest that
    // stops is shown as stopped.
    const struct {
        const char *name;
        bool guestStops;
        VMRuntimeState shown;
    } cases[] = {
        {"QEMU dies", false, VMRuntimeState::error},
        {"the guest stops", true, VMRuntimeState::stopped},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        makeSession();
        // Clears the states from the previous case's session.
        m_states.clear();
        // The machine ends while it writes its state, as a QEMU killed in the middle of its migration does.
        QObject::connect(m_machine, &VirtualMachine::stateChanged, m_machine, [this, &testCase](VirtualMachine::State state) {
            if (state != MachineState::saving)
                return;
            if (testCase.guestStops)
                m_machine->raiseGuestDidStop();
            else
                m_machine->raiseDidStopWithError(VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("QEMU stopped unexpectedly")));
        });
        EXPECT_FALSE(save());
        const auto error = failure<VirtualMachineError>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), VirtualMachineError::Case::saveStateFailed);
        // The detail does not offer Resume on a machine that is gone.
        EXPECT_FALSE(error->detail().contains(QStringLiteral("paused"))) << error->detail().toStdString();
        EXPECT_EQ(m_session->runtimeState(), testCase.shown) << "a machine that is gone is not shown paused, with Resume offered";
        EXPECT_EQ(m_states.last(), testCase.shown);
        EXPECT_EQ(stateFileContent(), oldState);
        EXPECT_EQ(savedStateEntries(), QStringList{QStringLiteral("MachineState.bin")});
    }
}

// QEMU held up by a shared folder's server that stopped answering is ended: the save does not say the VM stays paused.
TEST_F(VMSaveRestoreServiceTest, ASaveQemuDoesNotAnswerSaysSoAndNeverThatTheMachineStaysPaused)
{
    makeSession();
    // QEMU's own words are handed through as the error's detail.
    const QString words = QStringLiteral("The server of the VM's shared folders stopped answering, so QEMU, which waits for it, is ended. Press Stop, then start the VM again.");
    m_machine->script().enqueue(Operation::saveMachineState,
                                ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::machineUnresponsive, words)));
    EXPECT_FALSE(save());
    const auto error = failure<VirtualMachineError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), VirtualMachineError::Case::saveStateFailed);
    EXPECT_EQ(error->detail(), words);
    // Shown as anything but paused, since the machine is being ended.
    EXPECT_NE(m_session->runtimeState(), VMRuntimeState::paused) << "a machine being ended is not shown paused, with Resume offered";
    EXPECT_EQ(stateFileContent(), oldState);
}

TEST_F(VMSaveRestoreServiceTest, AFailedSaveNamesNoFileOfItsOwnWorkAndSaysHowToGoOn)
{
    // A path inside the save's own hidden staging folder. None of the expected sentences may
    // contain it.
    const QString hidden = savedStateFolder() + QStringLiteral("/.MachineState.bin.staging-Qx81/.MachineState.bin.8zfiML");
    // The middle sentence shared by every case; only the advice after it differs.
    const QString paused = QStringLiteral(" Nothing was saved, and the VM stays paused: Resume goes on where it left off, or ");
    const struct {
        const char *what;
        ScriptedAnswer answer;
        QString sentence;
    } cases[] = {
        {"the host's full disk while the memory is copied", ScriptedAnswer::hostFailure(PlatformError::posix(ENOSPC, hidden)),
         QStringLiteral("The disk that holds the VM has no room left for its state.") + paused + QStringLiteral("free some space and save again.")},
        {"a quota reached", ScriptedAnswer::hostFailure(PlatformError::posix(EDQUOT, hidden)),
         QStringLiteral("The disk that holds the VM has no room left for its state.") + paused + QStringLiteral("free some space and save again.")},
        {"QEMU's words for a full disk",
         ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::saveFailed,
                                                     QStringLiteral("Unable to write to file '") + hidden + QStringLiteral("': No space left on device"))),
         QStringLiteral("The disk that holds the VM has no room left for its state.") + paused + QStringLiteral("free some space and save again.")},
        {"another failure of the host", ScriptedAnswer::hostFailure(PlatformError::posix(EIO, hidden)),
         QStringLiteral("The state file could not be written: Input/output error.") + paused + QStringLiteral("Save State tries again.")},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        makeSession();
        m_machine->script().enqueue(Operation::saveMachineState, testCase.answer);
        EXPECT_FALSE(save());
        const auto error = failure<VirtualMachineError>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->detail(), testCase.sentence);
        // A host failure while writing leaves the machine and the session paused.
        EXPECT_EQ(m_session->runtimeState(), VMRuntimeState::paused);
        EXPECT_EQ(stateFileContent(), oldState);
        // The raw error, with its path, goes only to the log.
        EXPECT_TRUE(bundleLog().contains(QStringLiteral("[SaveRestore] Could not save the state of "))) << "the machine's words are logged";
    }
}

TEST_F(VMSaveRestoreServiceTest, AMachineWhoseSharedFoldersStoppedIsRefusedAtOnceWithTheReason)
{
    makeSession();
    // The first sharing device stops. The session records a message, but the machine keeps
    // running.
    m_machine->raiseDirectorySharingDeviceStopped(
        0, VirtualizationError(VirtualizationError::Code::internalError, QStringLiteral("The server of the shared folder ended (killed by a signal).")));
    ASSERT_TRUE(m_session->sharedFoldersStopMessage());
    EXPECT_EQ(m_session->runtimeState(), VMRuntimeState::running) << "the machine runs on";

    EXPECT_FALSE(save());
    const auto error = failure<VirtualMachineError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), VirtualMachineError::Case::saveStateFailed);
    // The detail is the session's stop message. errorDescription adds the save's own prefix in
    // front of it.
    EXPECT_EQ(error->detail(), *m_session->sharedFoldersStopMessage());
    EXPECT_EQ(error->errorDescription(),
              QStringLiteral("The VM state could not be saved: The shared folders of “Ubuntu” stopped working: their file server ended, so the guest "
                             "can no longer use them. Shut the guest down and start the VM again to get them back."));
    // The refusal comes before any pause, so the machine and the session are untouched.
    EXPECT_TRUE(m_machine->calls().isEmpty()) << "nothing was asked of the machine: no pause, no migration to wait for";
    EXPECT_EQ(m_machine->state(), MachineState::running);
    EXPECT_TRUE(m_states.isEmpty());
    EXPECT_EQ(stateFileContent(), oldState);
}

TEST_F(VMSaveRestoreServiceTest, AMachineThatSharesFoldersSavesUnlessTheRunningMachineRefuses)
{
    VirtualMachineConfiguration sharing;
    MultipleDirectoryShare share;
    share.insert(QStringLiteral("KestrumAutomation"), SharedDirectory{m_home.path(), false});
    // One virtio file system device sharing the temporary home, so the save's check for sharing
    // devices has something to look at.
    sharing.directorySharingDevices << VirtioFileSystemDeviceConfiguration{QStringLiteral("duvuzodovevav-shared"), share};
    makeSession(sharing);

    // The refusal comes before the pause: the machine runs on and nothing is written.
    const QString blocked = QStringLiteral("QEMU cannot save this virtual machine's state: a device cannot migrate");
    // The machine refuses the save before anything happens, so no pause is asked and no state is
    // announced.
    m_machine->setSaveRefusal(VirtualizationError(VirtualizationError::Code::notSupported, blocked));
    EXPECT_FALSE(save());
    const auto error = failure<VirtualMachineError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), VirtualMachineError::Case::saveStateFailed);
    EXPECT_EQ(error->detail(), blocked);
    EXPECT_TRUE(m_machine->calls().isEmpty());
    EXPECT_EQ(m_machine->state(), MachineState::running);
    EXPECT_TRUE(m_states.isEmpty());
    EXPECT_EQ(m_session->runtimeState(), VMRuntimeState::running);
    EXPECT_EQ(stateFileContent(), oldState);
    EXPECT_EQ(savedStateEntries(), QStringList{QStringLiteral("MachineState.bin")});

    // With the refusal cleared, the same sharing machine saves as any other.
    m_machine->setSaveRefusal(std::nullopt);
    ASSERT_TRUE(save()) << "a machine whose folders can migrate was refused";
    EXPECT_EQ(m_machine->calls(), (QList<Operation>{Operation::pause, Operation::saveMachineState}));
    EXPECT_EQ(stateFileContent(), ScriptedVirtualMachine::savedStateContent());
}

TEST_F(VMSaveRestoreServiceTest, APauseFailureIsPassedOnWithTheStateUnchanged)
{
    makeSession();
    // The pause fails. The VirtualizationError is passed on as it is, not wrapped, so
    // failure<VirtualizationError> finds it.
    m_machine->script().enqueue(Operation::pause, ScriptedAnswer::failure(machineFailure));
    EXPECT_FALSE(save());
    const auto error = failure<VirtualizationError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), machineFailure.localizedDescription());
    // Nothing was announced: the pause failed before any state change.
    EXPECT_TRUE(m_states.isEmpty());
    EXPECT_EQ(m_session->runtimeState(), VMRuntimeState::running);
    EXPECT_EQ(stateFileContent(), oldState);
}

TEST_F(VMSaveRestoreServiceTest, ASessionClosedDuringTheSaveLeavesTheOldState)
{
    makeSession();
    m_machine->forceState(MachineState::paused);
    // The 200 ms delay keeps the save pending while the session is destroyed.
    m_machine->script().enqueue(Operation::saveMachineState, ScriptedAnswer::success(200ms));
    std::optional<VMSavedState> saved;
    QCoro::Task<> saving = startSave(saved);
    // The session, and with it the machine, goes while the save is pending, so the save ends with
    // an exception.
    m_session.reset();
    EXPECT_TRUE(TaskWaiter::failureOf(std::move(saving)));
    // `keep` never got past its co_await, so no record was stored.
    EXPECT_FALSE(saved);
    EXPECT_EQ(stateFileContent(), oldState);
    // No staging folder or temporary file is left behind.
    EXPECT_EQ(savedStateEntries(), QStringList{QStringLiteral("MachineState.bin")});
}

TEST_F(VMSaveRestoreServiceTest, TheStateIsWrittenInAFolderMarkedAsThisProcesssWorkThatNoSweepTakes)
{
    makeSession();
    m_machine->forceState(MachineState::paused);
    // The one-second delay keeps the save running while its folder is inspected.
    m_machine->script().enqueue(Operation::saveMachineState, ScriptedAnswer::success(1s));
    QSignalSpy changes(m_session.get(), &VirtualMachineSession::runtimeStateChanged);
    std::optional<VMSavedState> saved;
    QCoro::Task<> saving = startSave(saved);
    // Waits one signal at a time until the session shows saving. Each wait is bounded, so a hang
    // fails the test.
    while (m_session->runtimeState() != VMRuntimeState::saving)
        ASSERT_TRUE(changes.wait(EventLoopWait::hangGuardMs));

    ASSERT_EQ(m_machine->savedStateURLs().size(), 1);
    // The machine was given a path inside a staging folder, whose parent is SavedState.
    const QString staging = QFileInfo(m_machine->savedStateURLs().constFirst()).path();
    EXPECT_EQ(QFileInfo(staging).path(), savedStateFolder());
    // The marker file in the staging folder names it as this process's work.
    EXPECT_TRUE(QFileInfo::exists(staging + QLatin1Char('/') + StagingMarker::fileName.toString()));
    // However old it looks, a sweep leaves the work of a process that runs.
    LeftoverSweeper(m_logging, QDateTime::currentDateTimeUtc().addDays(1)).sweepBundle(m_home.path() + QStringLiteral("/Ubuntu.vm"));
    EXPECT_TRUE(QFileInfo(staging).isDir());

    // Cut short, the save takes its folder with it.
    m_session.reset();
    // Destroying the session cuts the save short; it fails and removes its staging folder.
    EXPECT_TRUE(TaskWaiter::failureOf(std::move(saving)));
    EXPECT_EQ(savedStateEntries(), QStringList{QStringLiteral("MachineState.bin")});
}

TEST_F(VMSaveRestoreServiceTest, DiscardingAStateTakesTheRecordOfItsOriginAlong)
{
    makeSession();
    ASSERT_TRUE(save());
    ASSERT_TRUE(savedStateEntries().contains(QStringLiteral("Origin.json")));
    // Origin.json is checked first, so its removal by the discard below is shown.
    m_service.discardSavedState(m_home.path() + QStringLiteral("/Ubuntu.vm"));
    EXPECT_EQ(savedStateEntries(), QStringList()) << "no record of a state that is gone is left behind";
}

TEST_F(VMSaveRestoreServiceTest, DiscardingRemovesOnlyTheFile)
{
    const QString bundle = m_home.path() + QStringLiteral("/Ubuntu.vm");
    // No save ran, so only the old file is there. The discard removes it, keeps the folder, and a
    // second discard with nothing left does not throw.
    m_service.discardSavedState(bundle);
    EXPECT_TRUE(savedStateEntries().isEmpty());
    EXPECT_TRUE(QDir(savedStateFolder()).exists());
    EXPECT_NO_THROW(m_service.discardSavedState(bundle));
}

TEST_F(VMSaveRestoreServiceTest, DiscardingRefusesASavedStateThatIsALinkAndLeavesTheUsersFilesAlone)
{
    const QString bundle = m_home.path() + QStringLiteral("/Ubuntu.vm");
    // The record of the state's origin is removed as the link it is; the state and its folder are refused.
    for (const char *link : {"SavedState", "SavedState/MachineState.bin"}) {
        for (const bool toFolder : {true, false}) {
            SCOPED_TRACE(std::string(link) + (toFolder ? " -> folder" : " -> file"));
            const UserFolder user(m_home.path() + QStringLiteral("/Documents"));
            const QString item = bundle + QLatin1Char('/') + QString::fromUtf8(link);
            // The folder is removed each time. It is made again only when the link is the state
            // file inside it, since otherwise the link takes the folder's own name.
            QDir(savedStateFolder()).removeRecursively();
            if (item != savedStateFolder())
                ASSERT_TRUE(QDir().mkpath(savedStateFolder()));
            TestFiles::makeLink(toFolder ? user.path() : user.file(), item);

            // The refusal names the linked item by its path inside the bundle.
            const VirtualMachineError error = thrownVirtualMachineError([&] { m_service.discardSavedState(bundle); });
            EXPECT_TRUE(error.errorDescription().contains(QStringLiteral("\u201c%1\u201d in the bundle \u201cUbuntu.vm\u201d is a symbolic link.")
                                                              .arg(QString::fromUtf8(link))))
                << error.errorDescription().toStdString();
            // The user's folder and file were neither removed nor changed through the link.
            user.expectUntouched();
            // The link is removed and the folder made again for the next case.
            QFile::remove(item);
            QDir(user.path()).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(savedStateFolder()));
        }
    }
}

// Drops the save's record, so TaskWaiter gets a Task<> to wait for.
QCoro::Task<> finished(QCoro::Task<VMSavedState> saving)
{
    co_await std::move(saving);
}

// Each step of a save over an older state, and of its discard (which a resume does too, once the machine runs from it),
// is cut: what the folder keeps is the old state or the new one, never a mix, and what the step reported done stays.
TEST(VMSaveRestorePowerCutTest, ACutAtAnyStepOfASaveOrADiscardLeavesTheOldStateOrTheNew)
{
    QTemporaryDir work;
    PowerCutDisk disk(work.path());
    SKIP_WITHOUT_POWER_CUT_FOLDER(disk);
    const XdgHomesAt homes(work.path());
    const LoggingService logging;
    FileBookmarkService bookmarks;
    HostSecurityScopedAccess access;
    const VMSharedFolderService sharedFolders{bookmarks, access};
    const VMSaveRestoreService service{logging};
    // The bundle lives on the power-cut disk, so its writes are captured in the disk images.
    const VMBundle bundle = TestBundle(disk.path() + QStringLiteral("/Ubuntu.vm")).runState(VMRuntimeState::running);
    const QString folder = bundle.layout().savedStateDirectoryURL();
    const QString stateFile = bundle.layout().savedStateFileURL();
    const QByteArray oldState = QByteArrayLiteral("old");
    const auto entries = [&] { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    // "(none)" stands for a missing state file, so the discard's final content is expected to be
    // that.
    const auto content = [&] {
        QFile file(stateFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    };
    {
        // The metadata is written once, so each save finds its VM in the folder.
        ASSERT_TRUE(QDir().mkpath(bundle.bundleURL));
        QFile metadata(bundle.layout().metadataURL());
        ASSERT_TRUE(metadata.open(QIODevice::WriteOnly));
        metadata.write(sharedJSONEncoder().encode(bundle.metadata));
    }

    // Each action lists the content and entries expected once it has finished.
    const struct {
        const char *what;
        std::function<void()> action;
        QByteArray newState;
        QStringList finalEntries;
    } actions[] = {
        {"a save",
         [&] {
             VirtualMachineConfiguration configuration;
             auto machine = std::make_unique<ScriptedVirtualMachine>(configuration);
             machine->forceState(MachineState::running);
             VirtualMachineSession session(bundle, configuration, std::move(machine), QStringList(), sharedFolders, logging);
             std::optional<QCoro::Task<>> saving;
             // Started from the event loop as the window starts a save.
             runFromEventLoop([&] { saving.emplace(finished(service.saveState(session))); });
             std::exception_ptr failure = TaskWaiter::failureOf(std::move(*saving));
             ASSERT_FALSE(failure);
         },
         ScriptedVirtualMachine::savedStateContent(), {QStringLiteral("MachineState.bin"), QStringLiteral("Origin.json")}},
        {"a discard",
         [&] {
             const GuiThreadDiskAllowance worker("the test discards the state as the coordinator's worker does");
             service.discardSavedState(bundle.bundleURL);
         },
         QByteArrayLiteral("(none)"), {}},
    };
    for (const auto &action : actions) {
        SCOPED_TRACE(action.what);
        // The older state, saved with its record, and everything durable.
        ASSERT_TRUE(QDir().mkpath(folder));
        {
            QFile old(stateFile);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write(oldState);
        }
        QFile::remove(folder + QStringLiteral("/Origin.json"));
        ASSERT_TRUE(WrittenLog::waitForAll());
        ASSERT_TRUE(disk.settle()) << disk.unavailable().value_or(QString()).toStdString();

        QStringList images;
        // The hook takes a disk image at every write step the action reports. Mounting an image
        // later shows the folder as a power cut at that step would leave it.
        WriteSteps::setHook([&](WriteSteps::Step, const QString &) { images.append(disk.imageNow()); });
        action.action();
        // The hook is cleared, so later writes take no images.
        WriteSteps::setHook({});
        const QString last = disk.imageNow();
        // An action that reported no step would leave the cut points unchecked.
        ASSERT_FALSE(images.isEmpty());
        // The action's log lines land in the bundle's log before the folder is unmounted under it.
        ASSERT_TRUE(WrittenLog::waitForAll());
        // The final image goes last, so the loop checks the finished state too.
        images.append(last);
        for (const QString &image : std::as_const(images)) {
            SCOPED_TRACE(image.toStdString());
            ASSERT_TRUE(disk.mountImage(image)) << disk.unavailable().value_or(QString()).toStdString();
            // The final image must hold exactly the new state and entries. Earlier images may hold
            // the old or the new content, never a mix.
            if (image == last) {
                EXPECT_EQ(content(), action.newState);
                EXPECT_EQ(entries(), action.finalEntries) << "a file the action removed came back";
            } else {
                EXPECT_TRUE(content() == oldState || content() == action.newState) << content().toStdString();
            }
        }
        // The disk is left at the action's final image before the next action rewrites the old
        // state.
        ASSERT_TRUE(disk.mountImage(last)) << disk.unavailable().value_or(QString()).toStdString();
    }
}

// A state set aside before its guest runs stays aside through a power cut, and one put back (QEMU refused to resume) stays back.
TEST(VMSaveRestorePowerCutTest, AStateSetAsideForAResumeOrPutBackStaysSoAfterAPowerCut)
{
    QTemporaryDir work;
    PowerCutDisk disk(work.path());
    SKIP_WITHOUT_POWER_CUT_FOLDER(disk);
    const XdgHomesAt homes(work.path());
    const LoggingService logging;
    const VMSaveRestoreService service{logging};
    // Held for the whole test, since the set-aside and the put-back read and rename files on this
    // thread.
    const GuiThreadDiskAllowance worker("the test sets the state aside and back as the coordinator's worker does");
    const VMBundle bundle = TestBundle(disk.path() + QStringLiteral("/Ubuntu.vm")).runState(VMRuntimeState::paused);
    const QString folder = bundle.layout().savedStateDirectoryURL();
    const QString stateFile = bundle.layout().savedStateFileURL();
    const auto entries = [&] { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    ASSERT_TRUE(QDir().mkpath(folder));
    TestFiles::write(stateFile, "saved");
    ASSERT_TRUE(WrittenLog::waitForAll());
    ASSERT_TRUE(disk.settle()) << disk.unavailable().value_or(QString()).toStdString();

    // The state file is renamed within the folder, and the new name is given back.
    const std::optional<QString> setAside = service.setStateAside(bundle.bundleURL);
    ASSERT_TRUE(setAside.has_value());
    ASSERT_TRUE(WrittenLog::waitForAll());
    // After the cut, the folder holds only the set-aside name, with the state's content.
    ASSERT_TRUE(disk.cutPower()) << disk.unavailable().value_or(QString()).toStdString();
    EXPECT_EQ(entries(), QStringList{*setAside}) << "the state came back under its own name";
    EXPECT_EQ(TestFiles::read(folder + QLatin1Char('/') + *setAside), "saved");

    // The put-back renames the file back to MachineState.bin, which survives the next cut.
    service.putStateBack(bundle.bundleURL, *setAside);
    ASSERT_TRUE(WrittenLog::waitForAll());
    ASSERT_TRUE(disk.cutPower()) << disk.unavailable().value_or(QString()).toStdString();
    EXPECT_EQ(entries(), QStringList{QStringLiteral("MachineState.bin")});
    EXPECT_EQ(TestFiles::read(stateFile), "saved");
    // A bundle with no state file gives nullopt rather than a name.
    EXPECT_EQ(service.setStateAside(disk.path() + QStringLiteral("/Gone.vm")), std::nullopt) << "a bundle without a state has none to set aside";
}

} // namespace
