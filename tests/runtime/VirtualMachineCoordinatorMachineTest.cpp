// SPDX-License-Identifier: MIT
#include "VirtualMachineCoordinator.h"

#include "CoordinatorTestFixture.h"
#include "FromEventLoop.h"
#include "QtPrinters.h"
#include "TaskOutcome.h"

#include <QFileInfo>
#include <QSignalSpy>

/*
 * The machine QEMU gives a VM: recorded at its first cold start, kept across
 * an update of QEMU, given again to every restore of a state saved from it,
 * and a state that this QEMU cannot load kept and told truly.
 */
namespace {

using namespace CoordinatorTesting;
using Operation = VirtualMachineScript::Operation;

const VMMachineModel recorded{QStringLiteral("virt-10.0"), QStringLiteral("neoverse-n1")};

/// A QEMU released after 10.0 that still has its machine: "virt" means virt-10.1 now.
QemuMachineCatalog qemu101Catalog()
{
    QemuMachineCatalog catalog = ScriptedVirtualMachineFactory::qemu10Catalog();
    catalog.qemuVersion = QStringLiteral("10.1.0");
    catalog.machineTypes << QStringLiteral("virt-10.1");
    catalog.aliases.insert(QStringLiteral("virt"), QStringLiteral("virt-10.1"));
    catalog.newMachine = VMMachineModel{QStringLiteral("virt-10.1"), QStringLiteral("neoverse-n1")};
    return catalog;
}

class VirtualMachineCoordinatorMachineTest : public VirtualMachineCoordinatorTest
{
protected:
    VirtualMachineCoordinatorMachineTest()
    {
        m_machines.setMachineCatalog(ScriptedVirtualMachineFactory::qemu10Catalog());
        m_machines.setQemuVersion(QStringLiteral("10.0.2"));
    }

    /// Boots the VM cold, saves its state and stops it, as the user does; the bundle as stored.
    VMBundle savedAndStopped(const QUuid &id)
    {
        EXPECT_EQ(startFailure(id, false), QString());
        outcomeFromEventLoop([&] { return coordinator().recordSavedState(id); }).get();
        outcomeFromEventLoop([&] { return coordinator().stop(id); }).get();
        return *store().bundle(id);
    }

    /// QEMU is replaced by the one `catalog` describes, and the application, started again, reads its library and asks it.
    void updateQEMU(const std::optional<QemuMachineCatalog> &catalog)
    {
        for (const QUuid &id : m_sessions.ids())
            coordinator().removeSession(id);
        reload();
        m_machines.setMachineCatalog(catalog);
        if (catalog)
            m_machines.setQemuVersion(catalog->qemuVersion);
        outcomeFromEventLoop([&] { return coordinator().refreshMachineCatalog(); }).get();
    }
};

TEST_F(VirtualMachineCoordinatorMachineTest, AVMKeepsTheMachineOfItsFirstColdStartAcrossAnUpdateOfQEMUAndAStateRecordsWhatSavedIt)
{
    const VMBundle bundle = installedBundle();
    ASSERT_FALSE(bundle.metadata.machineModel.has_value()) << "a bundle made before machines were recorded";

    const VMBundle saved = savedAndStopped(bundle.id());
    EXPECT_EQ(m_machines.configurations().constLast().machineModel, recorded) << "the first cold start runs the machine it records";
    EXPECT_EQ(saved.metadata.machineModel, recorded);
    ASSERT_TRUE(saved.metadata.savedState.has_value());
    EXPECT_EQ(saved.metadata.savedState->machineModel, recorded);
    EXPECT_EQ(saved.metadata.savedState->qemuVersion, QStringLiteral("10.0.2"));

    // A newer QEMU, whose "virt" is another machine: the state is restored on the machine it was saved from.
    updateQEMU(qemu101Catalog());
    EXPECT_FALSE(coordinator().wasSavedStateRefused(*store().bundle(bundle.id())));
    std::shared_ptr<VirtualMachineSession> resumed;
    ASSERT_EQ(startFailure(bundle.id(), true, &resumed), QString());
    EXPECT_EQ(m_machines.configurations().constLast().machineModel, recorded);
    EXPECT_EQ(m_machines.lastMachine()->calls(), QList<Operation>{Operation::restoreMachineState});
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();

    // A cold start keeps it too: the VM's machine is never chosen twice.
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    EXPECT_EQ(m_machines.configurations().constLast().machineModel, recorded);
    EXPECT_EQ(store().bundle(bundle.id())->metadata.machineModel, recorded);
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
}

TEST_F(VirtualMachineCoordinatorMachineTest, WithoutAnAnswerFromQEMUAStartRecordsNothingAndRunsAsBefore)
{
    m_machines.setMachineCatalog(std::nullopt);
    const VMBundle bundle = installedBundle();
    const VMBundle saved = savedAndStopped(bundle.id());
    EXPECT_EQ(m_machines.configurations().constLast().machineModel, std::nullopt);
    EXPECT_EQ(saved.metadata.machineModel, std::nullopt);
    ASSERT_TRUE(saved.metadata.savedState.has_value());
    EXPECT_EQ(saved.metadata.savedState->machineModel, std::nullopt);

    // QEMU answers again: the old state is still restored as it was saved, and the next cold start records the machine.
    updateQEMU(ScriptedVirtualMachineFactory::qemu10Catalog());
    EXPECT_FALSE(coordinator().wasSavedStateRefused(saved));
    ASSERT_EQ(startFailure(bundle.id(), true), QString());
    EXPECT_EQ(m_machines.configurations().constLast().machineModel, std::nullopt);
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
    ASSERT_EQ(startFailure(bundle.id(), false), QString());
    EXPECT_EQ(m_machines.configurations().constLast().machineModel, recorded) << "the session of the old machine is made anew";
    EXPECT_EQ(store().bundle(bundle.id())->metadata.machineModel, recorded);
}

TEST_F(VirtualMachineCoordinatorMachineTest, AStateQEMUFindsMadeForAnotherMachineIsKeptWithBothVersionsAndQEMUsReason)
{
    const VMBundle bundle = installedBundle();
    savedAndStopped(bundle.id());
    updateQEMU(qemu101Catalog());
    const QString reason = QStringLiteral("Unknown savevm section or instance '0000:00:06.0/virtio-balloon' 0. Make sure that your current VM setup "
                                          "matches your saved VM setup, including any hotplugged devices");
    m_machines.script().enqueue(Operation::restoreMachineState,
                                ScriptedAnswer::failure(VirtualizationError(VirtualizationError::Code::savedStateMismatch, reason)));

    EXPECT_EQ(startFailure(bundle.id(), true), QStringLiteral("The saved VM state could not be restored: QEMU 10.1.0 could not resume the state that "
                                                              "QEMU 10.0.2 saved: ")
                                                   + reason + QStringLiteral(". The saved state is kept; Start Afresh discards it."));
    const VMBundle stored = *store().bundle(bundle.id());
    EXPECT_TRUE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
    EXPECT_TRUE(stored.metadata.hasSavedState);
    EXPECT_EQ(stored.metadata.savedState->qemuVersion, QStringLiteral("10.0.2"));
    EXPECT_EQ(stored.metadata.runtimeState, VMRuntimeState::stopped);
    EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
    EXPECT_TRUE(bundleLog(bundle.bundleURL).contains(QStringLiteral("] [SaveRestore] Kept the saved state of ")));

    // Back on a QEMU that loads it, the state kept resumes.
    m_machines.script() = VirtualMachineScript();
    std::shared_ptr<VirtualMachineSession> resumed;
    ASSERT_EQ(startFailure(bundle.id(), true, &resumed), QString());
    EXPECT_EQ(resumed->runtimeState(), VMRuntimeState::paused);
    outcomeFromEventLoop([&] { return coordinator().stop(bundle.id()); }).get();
}

TEST_F(VirtualMachineCoordinatorMachineTest, AStateWhoseMachineTheInstalledQEMULacksIsRefusedBeforeAnythingRunsAndKept)
{
    const VMBundle bundle = installedBundle();
    savedAndStopped(bundle.id());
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
        QemuMachineCatalog lacking;
        lacking.qemuVersion = QStringLiteral("11.0.0");
        lacking.machineTypes = testCase.machineTypes;
        lacking.cpuModels = testCase.cpuModels;
        QSignalSpy refused(&coordinator(), &VirtualMachineCoordinator::savedStateRefused);
        updateQEMU(lacking);
        const QString refusal = QStringLiteral("This VM's state was saved on %1, which the installed QEMU 11.0.0 does not offer, so it cannot be "
                                               "resumed here. The saved state is kept: a QEMU that offers it can resume it; Start Afresh discards it.")
                                    .arg(QString::fromUtf8(testCase.missing));
        EXPECT_EQ(refused.count(), 1) << "the screens learn it before anyone presses Resume";
        EXPECT_EQ(coordinator().savedStateRefusal(*store().bundle(bundle.id())), refusal);

        EXPECT_EQ(startFailure(bundle.id(), true), QStringLiteral("The saved VM state could not be restored: ") + refusal);
        EXPECT_EQ(m_machines.configurations().size(), machines) << "no QEMU was started to find out";
        EXPECT_TRUE(QFileInfo::exists(bundle.layout().savedStateFileURL()));
        EXPECT_TRUE(store().bundle(bundle.id())->metadata.hasSavedState);
        EXPECT_EQ(coordinator().effectiveRuntimeState(bundle.id()), VMRuntimeState::stopped);
        updateQEMU(std::nullopt);
    }

    // With a QEMU that offers the machine again, Resume is offered and resumes.
    updateQEMU(qemu101Catalog());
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
    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().startWithQEMU(windows.id()); }).failure);
    EXPECT_EQ(store().bundle(windows.id())->metadata.machineModel, recorded);
    outcomeFromEventLoop([&] { return coordinator().stop(windows.id()); }).get();

    updateQEMU(qemu101Catalog());
    ASSERT_FALSE(outcomeFromEventLoop([&] { return coordinator().startWithQEMU(windows.id()); }).failure);
    EXPECT_EQ(store().bundle(windows.id())->metadata.machineModel, recorded) << "an update of QEMU does not change the VM's machine";
    outcomeFromEventLoop([&] { return coordinator().stop(windows.id()); }).get();
}

} // namespace
