// SPDX-License-Identifier: MIT
#include "VirtualMachineCoordinator.h"

#include "CoordinatorTestFixture.h"
#include "FromEventLoop.h"
#include "HostProfile.h"
#include "QemuVirtualMachineFactory.h"
#include "QtPrinters.h"
#include "StandInQemu.h"
#include "TaskOutcome.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <functional>

/*
 * The machine QEMU gives a VM: recorded at its first cold start, kept across
 * an update of QEMU, given again to every restore of a state saved from it,
 * and a state that this QEMU cannot load kept and told truly.
 */
namespace {

using namespace CoordinatorTesting;
using namespace std::chrono_literals;
using Operation = VirtualMachineScript::Operation;
using CpuListing = StandInQemu::CpuListing;

// The machine pair that a first cold start records under the scripted QEMU 10 catalog, as the
// first test checks. Later expectations compare against it even after the catalog is replaced,
// because a machine once recorded is never chosen again.
const VMMachineModel recorded{QStringLiteral("virt-10.0"), QStringLiteral("neoverse-n1")};

/// Rewrites the JSON file at `path` as `change` leaves it, as a crash or another program may leave it behind the application.
void changeJSON(const QString &path, const std::function<void(QJsonObject &)> &change)
{
    // Declared void because gtest's ASSERT macros can only return from a function that returns
    // nothing. A failed open ends the helper at once and marks the calling test failed.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    // A document that is not a JSON object yields an empty object here. `change` would then work
    // on an empty object, and the write below would store only what `change` added.
    QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    // Closed before the same QFile is opened again below for writing.
    file.close();
    change(object);
    // Truncate drops the old bytes first, so a shorter result leaves no tail of the previous JSON
    // after it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(QJsonDocument(object).toJson());
}

/// A QEMU released after 10.0 that still has its machine: "virt" means virt-10.1 now.
QemuMachineCatalog qemu101Catalog()
{
    // Built from the QEMU 10 catalog, so virt-10.0 and neoverse-n1 stay among the offered types
    // and models and a VM recorded on them is still served. Only the alias "virt" and the machine
    // a new VM would get move to virt-10.1.
    QemuMachineCatalog catalog = ScriptedVirtualMachineFactory::qemu10Catalog();
    catalog.qemuVersion = QStringLiteral("10.1.0");
    catalog.machineTypes << QStringLiteral("virt-10.1");
    catalog.aliases.insert(QStringLiteral("virt"), QStringLiteral("virt-10.1"));
    // newMachine is what a VM with no recorded machine gets at its first cold start under this
    // catalog. VMs that already recorded virt-10.0 keep it, which is what the tests check.
    catalog.newMachine = VMMachineModel{QStringLiteral("virt-10.1"), QStringLiteral("neoverse-n1")};
    return catalog;
}

// Adds to the shared coordinator fixture only the QEMU's answer and a few steps that act as the
// user and as an update of QEMU. The library, the scripted machines and the coordinator come from
// VirtualMachineCoordinatorTest.
class VirtualMachineCoordinatorMachineTest : public VirtualMachineCoordinatorTest
{
protected:
    VirtualMachineCoordinatorMachineTest()
    {
        // The catalog and the version are set apart. The catalog decides the machine a cold start
        // records. The version is what a saved state stores as the QEMU that saved it, which the
        // first test expects to be "10.0.2".
        m_machines.setMachineCatalog(ScriptedVirtualMachineFactory::qemu10Catalog());
        m_machines.setQemuVersion(QStringLiteral("10.0.2"));
    }

    /// Boots the VM cold, saves its state and stops it, as the user does; the bundle as stored.
    VMBundle savedAndStopped(const QUuid &id)
    {
        // EXPECT rather than ASSERT, since gtest's ASSERT cannot return from a function that
        // returns a value. A failed start still lets the steps below report their own failures.
        EXPECT_EQ(startFailure(id, false), QString());
        // Saving leaves the VM paused with its state on disk. The stop that follows ends the
        // machine and keeps the state recorded, as finalising a paused session does.
        outcomeFromEventLoop([&] { return coordinator().recordSavedState(id); }).get();
        outcomeFromEventLoop([&] { return coordinator().stop(id); }).get();
        // Read back from the store rather than the session, so the caller sees what was persisted,
        // including the machine and the QEMU version the save recorded.
        return *store().bundle(id);
    }

    /// QEMU is replaced by the one `catalog` describes, and the application, started again, reads its library and asks it.
    void updateQEMU(const std::optional<QemuMachineCatalog> &catalog)
    {
        // Every session goes first. A stopped session keeps its machine for the next start, so
        // without this a later start could reuse a machine made under the old catalog instead of
        // building one under the new QEMU.
        for (const QUuid &id : m_sessions.ids())
            coordinator().removeSession(id);
        // Reads the library again as a relaunch would, so the next steps see what was stored on
        // disk, not what was held only in memory.
        reload();
        m_machines.setMachineCatalog(catalog);
        // A nullopt catalog stands for a QEMU that gave no answer. The version is then left as it
        // was, since there is no new QEMU to name.
        if (catalog)
            m_machines.setQemuVersion(catalog->qemuVersion);
        // Asks the catalog again, as the application does at launch. The lacking-machine test
        // shows that by the time this refresh ends, a refusal is already known and signalled,
        // before any start.
        outcomeFromEventLoop([&] { return coordinator().refreshMachineCatalog(); }).get();
    }

    /// From now on the machines' catalog is asked of `qemu` by QEMU's own factory, under TCG, as the application asks it.
    std::shared_ptr<QemuVirtualMachineFactory> askCatalogOf(const StandInQemu &qemu)
    {
        HostProfile profile;
        profile.accelerator = HostProfile::Accelerator::tcg;
        profile.qemuProgram = qemu.program();
        const auto factory = std::make_shared<QemuVirtualMachineFactory>(profile);
        m_machines.setMachineCatalogSource(factory);
        // The factory is returned so the caller can change its listing limit, for instance
        // shortening it when the listing is made to hang.
        return factory;
    }

    /// An installed VM whose state was saved on virt-10.0 with neoverse-n1.
    VMBundle savedOnNeoverse(const QString &name)
    {
        // Sets both records, the VM's machine and the state's. A resume then has a machine to
        // restore on without any answer from QEMU, which the listing tests rely on.
        return storeChanged(withSavedState(installedBundle(name).id()).id(), [](VMBundle &changed) {
            changed.metadata.machineModel = recorded;
            changed.metadata.savedState->machineModel = recorded;
        });
    }
};

TEST_F(VirtualMachineCoordinatorMachineTest, AVMKeepsTheMachineOfItsFirstColdStartAcrossAnUpdateOfQEMUAndAStateRecordsWhatSavedIt)
{
    const VMBundle bundle = installedBundle();
    ASSERT_FALSE(bundle.metadata.machineModel.has_value()) << "a bundle made before machines were recorded";

    const VMBundle saved = savedAndStopped(bundle.id());
    // configurations() holds one entry per machine made, so constLast is the configuration of the
    // cold start just done.
    EXPECT_EQ(m_machines.configurations().constLast().machineModel, recorded) << "the first cold start runs the machine it records";
    EXPECT_EQ(saved.metadata.machineModel, recorded);
    ASSERT_TRUE(saved.metadata.savedState.has_value());
    EXPECT_EQ(saved.metadata.savedState->machineModel, recorded);
    EXPECT_EQ(saved.metadata.savedState->qemuVersion, QStringLiteral("10.0.2"));

    // A newer QEMU, whose "virt" is another machine: the state is restored on the machine it was saved from.
    updateQEMU(qemu101Catalog());
    // Not refused: the QEMU 10.1 catalog still lists virt-10.0 and neoverse-n1, so the state's
    // machine is on offer.
    EXPECT_FALSE(coordinator().wasSavedStateRefused(*store().bundle(bundle.id())));
    std::shared_ptr<VirtualMachineSession> resumed;
    ASSERT_EQ(startFailure(bundle.id(), true, &resumed), QString());
    EXPECT_EQ(m_machines.configurations().constLast().machineModel, recorded);
    // Only a restore reached the new machine. The resume did not fall back to a cold boot on the
    // new default.
    EXPECT_EQ(m_machines.lastMachine()->calls(), QList<Operation>{Operation::restoreMachineState});
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();

    // A cold start keeps it too: the VM's machine is never chosen twice.
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    // The cold start passes the recorded machine again rather than the catalog's newMachine,
    // virt-10.1.
    EXPECT_EQ(m_machines.configurations().constLast().machineModel, recorded);
    EXPECT_EQ(store().bundle(bundle.id())->metadata.machineModel, recorded);
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
}

TEST_F(VirtualMachineCoordinatorMachineTest, WithoutAnAnswerFromQEMUAStartRecordsNothingAndRunsAsBefore)
{
    // With no catalog at all, the start must still run, only without a machine to record.
    m_machines.setMachineCatalog(std::nullopt);
    const VMBundle bundle = installedBundle();
    const VMBundle saved = savedAndStopped(bundle.id());
    EXPECT_EQ(m_machines.configurations().constLast().machineModel, std::nullopt);
    EXPECT_EQ(saved.metadata.machineModel, std::nullopt);
    ASSERT_TRUE(saved.metadata.savedState.has_value());
    EXPECT_EQ(saved.metadata.savedState->machineModel, std::nullopt);

    // QEMU answers again: the old state is still restored as it was saved, and the next cold start records the machine.
    updateQEMU(ScriptedVirtualMachineFactory::qemu10Catalog());
    // The state recorded no machine, so the new catalog has nothing to lack and the state is not
    // refused.
    EXPECT_FALSE(coordinator().wasSavedStateRefused(saved));
    ASSERT_EQ(startFailure(bundle.id(), true), QString());
    // The restore passes what the state recorded, which is no machine. It does not pass the
    // catalog's present choice.
    EXPECT_EQ(m_machines.configurations().constLast().machineModel, std::nullopt);
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    EXPECT_EQ(m_machines.configurations().constLast().machineModel, recorded) << "the session of the old machine is made anew";
    EXPECT_EQ(store().bundle(bundle.id())->metadata.machineModel, recorded);
}

// A QEMU whose CPU listing fails, lists nothing or does not answer in time is unknown, not lacking: a new VM's first cold
// start records no machine from it, a state saved on neoverse-n1 is neither refused nor kept from resuming, and once QEMU
// answers, the next cold start asks it again and records its machine.
TEST_F(VirtualMachineCoordinatorMachineTest, AQEMUListingThatDidNotAnswerRecordsAndRefusesNothingAndIsAskedAgain)
{
    const struct {
        const char *what;
        CpuListing listing;
    } cases[] = {
        {"fails", CpuListing::fails},
        {"lists nothing", CpuListing::printsNothing},
        {"does not answer in time", CpuListing::hangs},
    };
    for (const auto &[what, listing] : cases) {
        SCOPED_TRACE(what);
        StandInQemu qemu;
        const std::shared_ptr<QemuVirtualMachineFactory> factory = askCatalogOf(qemu);
        // Only the hanging case shortens the limit, to one second. Without it the test would wait
        // out the factory's own limit.
        if (listing == CpuListing::hangs)
            factory->setListingLimit(1s);
        qemu.setCpuListing(listing);
        const VMBundle made = installedBundle(QStringLiteral("New, QEMU ") + QString::fromUtf8(what));
        const VMBundle saved = savedOnNeoverse(QStringLiteral("Saved, QEMU ") + QString::fromUtf8(what));

        // As the application asks at launch: nothing is refused for what QEMU did not say.
        outcomeFromEventLoop([&] { return coordinator().refreshMachineCatalog(); }).get();
        // An unknown catalog is not read as one lacking neoverse-n1, so no refusal exists for the
        // saved VM.
        EXPECT_EQ(coordinator().savedStateRefusal(saved), std::nullopt);

        ASSERT_EQ(startFailure(made.id(), false), QString());
        // No machine model is passed to the new machine, so QEMU's own default is used for this
        // boot.
        EXPECT_EQ(m_machines.configurations().constLast().machineModel, std::nullopt);
        EXPECT_EQ(store().bundle(made.id())->metadata.machineModel, std::nullopt) << "a machine was recorded from a listing that did not answer";
        outcomeFromEventLoop([&] { return coordinator().stop(made.id()); }).get();

        // The resume still goes ahead on the recorded pair. The state's own record names its
        // machine, so QEMU's listing is not needed to resume it.
        ASSERT_EQ(startFailure(saved.id(), true), QString());
        EXPECT_EQ(m_machines.configurations().constLast().machineModel, recorded);
        EXPECT_EQ(m_machines.lastMachine()->calls(), QList<Operation>{Operation::restoreMachineState});
        outcomeFromEventLoop([&] { return coordinator().stop(saved.id()); }).get();

        const int asked = qemu.runs("-cpu");
        qemu.setCpuListing(CpuListing::answers);
        factory->setListingLimit(QemuMachineCatalog::defaultListingLimit);
        ASSERT_EQ(startFailure(made.id(), false), QString());
        // Exactly one more listing run: a listing that gave nothing is not remembered as the
        // answer, so the next cold start asks QEMU again.
        EXPECT_EQ(qemu.runs("-cpu"), asked + 1);
        EXPECT_EQ(m_machines.configurations().constLast().machineModel, recorded);
        EXPECT_EQ(store().bundle(made.id())->metadata.machineModel, recorded);
        outcomeFromEventLoop([&] { return coordinator().stop(made.id()); }).get();
        m_machines.setMachineCatalogSource(nullptr);
    }
}

// A start that waits on a QEMU listing that hangs ends at the start's limit with words that name QEMU's listing and what
// to check, not the VM's disk; once QEMU answers, the next start asks it again and goes on.
TEST_F(VirtualMachineCoordinatorMachineTest, AStartWaitingOnAQEMUListingThatHangsFailsNamingTheListing)
{
    StandInQemu qemu;
    // The returned factory is not kept, so its default listing limit applies. The start limit set
    // below is what ends each start.
    askCatalogOf(qemu);
    const VMBundle made = installedBundle(QStringLiteral("New"));
    const VMBundle saved = savedOnNeoverse(QStringLiteral("Saved"));
    // A Windows VM takes the startWithQEMU path, so the third case checks that path's handling of
    // a hanging listing too.
    const VMBundle windows = storeChanged(installedBundle(QStringLiteral("Windows")).id(),
                                          [](VMBundle &changed) { changed.metadata.guestOSType = VMGuestOSType::windows; });
    const struct {
        const char *what;
        QUuid id;
        bool resume;
        bool withQEMU;
    } cases[] = {
        {"the first cold start of a new VM", made.id(), false, false},
        {"a resume of a state saved on neoverse-n1", saved.id(), true, false},
        {"the first start of a Windows VM", windows.id(), false, true},
    };
    // The expected text says "within 2 seconds" because the limit is two seconds here. The hanging
    // listing outlasts it, so the start's own limit is what ends the start.
    coordinator().setStartLimit(2s);
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Set again in every case, since the release below lets the previous case's listing
        // finish.
        qemu.setCpuListing(CpuListing::hangs);
        const QString failure = testCase.withQEMU
            ? failureText([&] { outcomeFromEventLoop([&] { return coordinator().startWithQEMU(testCase.id); }).get(); })
            : startFailure(testCase.id, testCase.resume);
        EXPECT_TRUE(failure.contains(QStringLiteral("The VM did not finish starting within 2 seconds: QEMU at %1 did not answer when asked for ")
                                         .arg(qemu.program())))
            << failure.toStdString();
        EXPECT_TRUE(failure.contains(QStringLiteral(". Check that QEMU runs (for instance \u201c%1 ").arg(qemu.program()))) << failure.toStdString();
        EXPECT_TRUE(failure.endsWith(QStringLiteral("\u201d in a terminal), then start the VM again."))) << failure.toStdString();
        // The failure must not point at the VM's disk, which is not what kept the start waiting.
        EXPECT_FALSE(failure.contains(QStringLiteral("disk"))) << failure.toStdString();
        EXPECT_EQ(coordinator().effectiveRuntimeState(testCase.id), VMRuntimeState::stopped);

        // Lets the listing that was still hanging end, so the abandoned preparation can finish
        // behind the failed start.
        qemu.release();
        // Waits until no preparation is under way, so the store read below shows whatever the late
        // preparation left.
        ASSERT_TRUE(EventLoopWait::waitUntil([&] { return coordinator().preparationsUnderWay() == 0; }));
        // Only the resumed VM has a machine, the one savedOnNeoverse gave it. The other two record
        // none, although QEMU answered after their start had failed.
        EXPECT_EQ(store().bundle(testCase.id)->metadata.machineModel, testCase.resume ? std::optional(recorded) : std::nullopt);
    }

    qemu.setCpuListing(CpuListing::answers);
    coordinator().setStartLimit(VirtualMachineCoordinator::defaultStartLimit);
    ASSERT_EQ(startFailure(made.id(), false), QString());
    // Once the listing answers, the next cold start records the machine.
    EXPECT_EQ(store().bundle(made.id())->metadata.machineModel, recorded);
    outcomeFromEventLoop([&] { return coordinator().stop(made.id()); }).get();
    m_machines.setMachineCatalogSource(nullptr);
}

TEST_F(VirtualMachineCoordinatorMachineTest, AStateQEMUFindsMadeForAnotherMachineIsKeptWithBothVersionsAndQEMUsReason)
{
    const VMBundle bundle = installedBundle();
    savedAndStopped(bundle.id());
    updateQEMU(qemu101Catalog());
    // QEMU's own words for the failure. The message below carries them unchanged between the two
    // fixed parts.
    const QString reason = QStringLiteral("Unknown savevm section or instance '0000:00:06.0/virtio-balloon' 0. Make sure that your current VM setup "
                                          "matches your saved VM setup, including any hotplugged devices");
    // Only the next restore fails, with savedStateMismatch: the state was made for another
    // machine.
    m_machines.script().enqueue(Operation::restoreMachineState,
                                ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::savedStateMismatch, reason)));

    // "10.1.0" comes from the updated catalog and "10.0.2" from the state's record, so the message
    // names both versions.
    EXPECT_EQ(startFailure(bundle.id(), true), QStringLiteral("The saved VM state could not be restored: QEMU 10.1.0 could not resume the state that "
                                                              "QEMU 10.0.2 saved: ")
                                                   + reason + QStringLiteral(". The saved state is kept; Start asks whether to discard it and boots the VM afresh."));
    const VMBundle stored = *store().bundle(bundle.id());
    EXPECT_TRUE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
    EXPECT_TRUE(stored.metadata.hasSavedState);
    EXPECT_EQ(stored.metadata.savedState->qemuVersion, QStringLiteral("10.0.2"));
    EXPECT_EQ(stored.metadata.runtimeState, VMRuntimeState::stopped);
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
    // The log records that the state was kept, not discarded.
    EXPECT_TRUE(bundleLog(bundle.bundleURL).contains(QStringLiteral("] [SaveRestore] Kept the saved state of ")));

    // Back on a QEMU that loads it, the state kept resumes.
    m_machines.script() = VirtualMachineScript();
    std::shared_ptr<VirtualMachineSession> resumed;
    ASSERT_EQ(startFailure(bundle.id(), true, &resumed), QString());
    EXPECT_EQ(resumed->runtimeState(), VMRuntimeState::paused);
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
}

TEST_F(VirtualMachineCoordinatorMachineTest, AStateItsOwnQEMUAndMachineRefuseIsToldAsUnreadableKeptAndNotOfferedAgainUntilQEMUChanges)
{
    const VMBundle bundle = installedBundle();
    savedAndStopped(bundle.id());
    // Without its session, the resume builds a new machine, and that machine takes the queued
    // failure.
    coordinator().removeSession(bundle.id());
    const QString reason = QStringLiteral("error while loading state section id 2(ram)");
    // savedStateUnexplained, from the same QEMU and machine that saved the state, is told as
    // possible damage. The mismatch in the test above is told differently.
    m_machines.script().enqueue(Operation::restoreMachineState,
                                ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::savedStateUnexplained, reason)));
    QSignalSpy refused(&coordinator(), &VirtualMachineCoordinator::savedStateRefused);

    const QString told = QStringLiteral("This VM's saved state could not be read: ") + reason
                         + QStringLiteral(". The QEMU and the machine that saved it refused it, so it may be damaged. It is kept, but Resume stays "
                                          "off until QEMU changes; Start asks whether to discard it and boots the VM afresh.");
    EXPECT_EQ(startFailure(bundle.id(), true), QStringLiteral("The saved VM state could not be restored: ") + told);
    EXPECT_TRUE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
    EXPECT_TRUE(store().bundle(bundle.id())->metadata.hasSavedState);
    EXPECT_GE(refused.count(), 1) << "the screens learn that Resume is off";
    // The refusal is remembered with the same words that the failed start gave.
    EXPECT_EQ(coordinator().savedStateRefusal(*store().bundle(bundle.id())), told);

    // Pressed again (from a screen that still offered it), it is refused alike without starting QEMU to fail the same way.
    const qsizetype machines = m_machines.configurations().size();
    EXPECT_EQ(startFailure(bundle.id(), true), QStringLiteral("The saved VM state could not be restored: ") + told);
    // No new configuration: the second press is refused from the remembered refusal, without
    // making a machine.
    EXPECT_EQ(m_machines.configurations().size(), machines);
    EXPECT_TRUE(store().bundle(bundle.id())->metadata.hasSavedState);

    // Another QEMU may read it: Resume is offered again, and resumes.
    m_machines.script() = VirtualMachineScript();
    // The script reset lets restores succeed. Moving to another QEMU version lifts the refusal, so
    // Resume is offered again.
    updateQEMU(qemu101Catalog());
    EXPECT_FALSE(coordinator().wasSavedStateRefused(*store().bundle(bundle.id())));
    std::shared_ptr<VirtualMachineSession> resumed;
    ASSERT_EQ(startFailure(bundle.id(), true, &resumed), QString());
    EXPECT_EQ(resumed->runtimeState(), VMRuntimeState::paused);
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
}

TEST_F(VirtualMachineCoordinatorMachineTest, AStateWhoseRecordWasLostResumesOnTheMachineItWasSavedOn)
{
    const struct {
        const char *what;
        bool metadataKeepsVMMachine;
        bool stateFilesKeepMachine;
    } cases[] = {
        // A crash between the state's file and the VM's record of it.
        {"the metadata lost its record of the state", true, true},
        {"the metadata lost the state's record and the VM's machine", false, true},
        // A state whose files name no machine: it was saved on the VM's machine.
        {"nothing but the VM records a machine", true, false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const VMBundle bundle = installedBundle(QString::fromUtf8(testCase.what));
        savedAndStopped(bundle.id());
        // Drops the state's record from Metadata.json and marks none, as a crash after the state
        // file was written would leave it.
        changeJSON(bundle.layout().metadataURL(), [&](QJsonObject &metadata) {
            metadata.remove(QStringLiteral("savedState"));
            metadata.insert(QStringLiteral("hasSavedState"), false);
            // The second case also drops the VM's machine, so only the state's Origin.json still
            // names one.
            if (!testCase.metadataKeepsVMMachine)
                metadata.remove(QStringLiteral("machineModel"));
        });
        // Origin.json in the SavedState folder records the machine that saved the state. The third
        // case removes it there, so only the VM's record names a machine.
        if (!testCase.stateFilesKeepMachine)
            changeJSON(bundle.bundleURL + QStringLiteral("/SavedState/Origin.json"), [](QJsonObject &origin) { origin.remove(QStringLiteral("machineModel")); });
        // As the application finds it when started again.
        coordinator().removeSession(bundle.id());
        reload();
        ASSERT_TRUE(store().bundle(bundle.id())->metadata.hasSavedState) << "the state on disk is offered";

        std::shared_ptr<VirtualMachineSession> resumed;
        ASSERT_EQ(startFailure(bundle.id(), true, &resumed), QString());
        // In each case one of the two records is left, and the resume takes its machine from
        // whichever record remains.
        EXPECT_EQ(m_machines.configurations().constLast().machineModel, recorded) << "never QEMU's plain virt with CPU max";
        EXPECT_EQ(m_machines.lastMachine()->calls(), QList<Operation>{Operation::restoreMachineState});
        outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
    }
}

TEST_F(VirtualMachineCoordinatorMachineTest, AStateWhoseMachineTheInstalledQEMULacksIsRefusedBeforeAnythingRunsAndKept)
{
    const VMBundle bundle = installedBundle();
    savedAndStopped(bundle.id());
    // Configurations made before any case. Each refused start below must leave this count
    // unchanged.
    const qsizetype machines = m_machines.configurations().size();

    const struct {
        const char *what;
        QStringList machineTypes;
        QStringList cpuModels;
        const char *missing;
    } cases[] = {
        {"no virt-10.0", {QStringLiteral("virt"), QStringLiteral("virt-11.0")}, {QStringLiteral("neoverse-n1")}, "the machine type \u201cvirt-10.0\u201d"},
        {"no neoverse-n1", {QStringLiteral("virt-10.0")}, {QStringLiteral("max")}, "the CPU model \u201cneoverse-n1\u201d"},
        {"neither", {QStringLiteral("virt-11.0")}, {QStringLiteral("max")},
         "the machine type \u201cvirt-10.0\u201d and the CPU model \u201cneoverse-n1\u201d"},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // The lacking catalog has no aliases and no newMachine, only the listed machine types and
        // CPU models.
        QemuMachineCatalog lacking;
        lacking.qemuVersion = QStringLiteral("11.0.0");
        lacking.machineTypes = testCase.machineTypes;
        lacking.cpuModels = testCase.cpuModels;
        // Made before the update, so it catches a refusal signalled during the refresh.
        QSignalSpy refused(&coordinator(), &VirtualMachineCoordinator::savedStateRefused);
        updateQEMU(lacking);
        // %1 is the case's missing part. The third case names both the machine type and the CPU
        // model, joined by "and".
        const QString refusal = QStringLiteral("This VM's state was saved on %1, which the installed QEMU 11.0.0 does not offer, so it cannot be "
                                               "resumed here. The saved state is kept: a QEMU that offers it can resume it; Start asks whether to discard it and boots the VM "
                                               "afresh.")
                                    .arg(QString::fromUtf8(testCase.missing));
        EXPECT_EQ(refused.count(), 1) << "the screens learn it before anyone presses Resume";
        EXPECT_EQ(coordinator().savedStateRefusal(*store().bundle(bundle.id())), refusal);

        EXPECT_EQ(startFailure(bundle.id(), true), QStringLiteral("The saved VM state could not be restored: ") + refusal);
        EXPECT_EQ(m_machines.configurations().size(), machines) << "no QEMU was started to find out";
        EXPECT_TRUE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
        EXPECT_TRUE(store().bundle(bundle.id())->metadata.hasSavedState);
        EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
        // Puts back a QEMU that gives no answer before the next case, so each case's refusal comes
        // from its own catalog.
        updateQEMU(std::nullopt);
    }

    // With a QEMU that offers the machine again, Resume is offered and resumes.
    updateQEMU(qemu101Catalog());
    // The 10.1 catalog offers virt-10.0 and neoverse-n1, so the earlier refusal no longer holds.
    EXPECT_FALSE(coordinator().wasSavedStateRefused(*store().bundle(bundle.id())));
    std::shared_ptr<VirtualMachineSession> resumed;
    ASSERT_EQ(startFailure(bundle.id(), true, &resumed), QString());
    EXPECT_EQ(resumed->runtimeState(), VMRuntimeState::paused);
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
}

TEST_F(VirtualMachineCoordinatorMachineTest, AWindowsVMRecordsItsMachineAtItsFirstStartAndKeepsIt)
{
    const VMBundle windows = storeChanged(installedBundle(QStringLiteral("Windows")).id(),
                                          [](VMBundle &changed) { changed.metadata.guestOSType = VMGuestOSType::windows; });
    // startWithQEMU records the machine at the first start, as a cold start does.
    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().startWithQEMU(windows.id()); }).failure);
    EXPECT_EQ(store().bundle(windows.id())->metadata.machineModel, recorded);
    outcomeFromEventLoop([&] { return coordinator().stop(windows.id()); }).get();

    updateQEMU(qemu101Catalog());
    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().startWithQEMU(windows.id()); }).failure);
    // The machine stays the one recorded, even though the 10.1 catalog's newMachine is virt-10.1.
    EXPECT_EQ(store().bundle(windows.id())->metadata.machineModel, recorded) << "an update of QEMU does not change the VM's machine";
    outcomeFromEventLoop([&] { return coordinator().stop(windows.id()); }).get();
}

} // namespace
