// SPDX-License-Identifier: MIT
#include "VMDetailsTexts.h"

#include "VMDetailsActions.h"
#include "VirtualMachineCoordinator.h"

#include "GuiThreadDiskAllowance.h"
#include "QtPrinters.h"
#include "TemporaryHome.h"
#include "TestBundle.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace VMDetailsTexts;
// 2^30 = 1,073,741,824 bytes.
constexpr quint64 gibibyte = quint64(1) << 30;

/// An installed Linux VM with 2 CPUs, 4 GiB of memory, a 64 GiB disk and a 1920 x 1200 display.
TestBundle dev()
{
    // The path names no real directory; tests that need files on disk replace bundleURL with a
    // temporary home.
    return TestBundle(QStringLiteral("/nowhere/Dev.vm"))
        .guest(VMGuestOSType::linux)
        .installed()
        .cpus(2)
        .memory(4 * gibibyte)
        .disk(64 * gibibyte)
        .display(1920, 1200);
}

// Copies dev() into a VMBundle and applies change to its metadata; an empty function leaves dev()
// as it is.
VMBundle bundleOf(const std::function<void(VMMetadata &)> &change = {})
{
    VMBundle bundle = dev();
    if (change)
        change(bundle.metadata);
    return bundle;
}

/// What the actions of `bundle` are derived from, with nothing else going on.
VMDetailsActions::Inputs inputsFor(VMBundle bundle)
{
    VMDetailsActions::Inputs inputs;
    inputs.bundle = std::move(bundle);
    // The same text is the guest-tools action's tooltip while it can be pressed, which is why
    // EveryActionThatIsOffSaysWhy lists it among the pressable help.
    inputs.guestToolsInstructions = QStringLiteral("Run the installer.");
    return inputs;
}

TEST(VMDetailsTextsTest, AVMTheLibraryDoesNotHoldReadsAsNothing)
{
    // A default Bundle holds no VM, so each text falls back to its neutral value.
    const Bundle none;
    EXPECT_EQ(displayTitle(none), QStringLiteral("Virtual Machine"));
    EXPECT_EQ(runtimeStateText(none), QStringLiteral("Stopped"));
    EXPECT_EQ(installStateText(none, std::nullopt), QStringLiteral("Not Installed"));
    EXPECT_EQ(hardwareSummary(none), QString());
    EXPECT_EQ(displaySummary(none), QStringLiteral("Unknown"));
    EXPECT_EQ(virtualCapacityText(none, std::nullopt), QStringLiteral("0 bytes"));
    EXPECT_EQ(hostAllocationText(std::nullopt), QStringLiteral("Unavailable"));
    EXPECT_EQ(settingsChangeBlockReason(none), QStringLiteral("The selected VM is unavailable."));
    EXPECT_EQ(diskCapacityChangeBlockReason(none), QStringLiteral("The selected VM is unavailable."));
    EXPECT_EQ(microphoneSummary(none), QStringLiteral("Disabled"));
    EXPECT_EQ(speakerSummary(none), QStringLiteral("Enabled via host default output"));
    EXPECT_EQ(networkSummary(none), QStringLiteral("Shared NAT"));
    EXPECT_EQ(linuxInstallMediaSummary(none), QStringLiteral("Unknown"));
}

TEST(VMDetailsTextsTest, AGuestWhoseDiskHoldsNothingIsReadyToInstallNotInstalled)
{
    // Three usages of the same 16 GiB disk: nothing allocated, 5 GiB allocated, and an allocation
    // that could not be measured.
    const DiskImageService::DiskUsage blank{16 * gibibyte, quint64(0)};
    const DiskImageService::DiskUsage written{16 * gibibyte, 5 * gibibyte};
    const DiskImageService::DiskUsage unmeasured{16 * gibibyte, std::nullopt};
    // A blank disk reads Ready to Install only for a stopped or errored Linux or Windows guest,
    // while a running, starting, stopping or paused one shows that state instead. Any written,
    // unmeasured or missing usage counts as Installed, macOS is Installed even when blank, and an
    // install state other than installed wins over the disk.
    const struct {
        TestBundle bundle;
        DiskUsage usage;
        const char *text;
    } cases[] = {
        {dev(), blank, "Ready to Install"},
        {dev().guest(VMGuestOSType::windows), blank, "Ready to Install"},
        {dev().runState(VMRuntimeState::running), blank, "Installer Running"},
        // Nothing runs the installer while the VM starts or stops: the pill names the VM's true state.
        {dev().runState(VMRuntimeState::starting), blank, "Starting"},
        // A failed start left the install as it was; the run state's own pill says it failed.
        {dev().runState(VMRuntimeState::error), blank, "Ready to Install"},
        {dev().runState(VMRuntimeState::stopping), blank, "Stopping"},
        {dev().runState(VMRuntimeState::paused), blank, "Paused"},
        {dev().runState(VMRuntimeState::running), written, "Installed"},
        {dev(), written, "Installed"},
        {dev(), unmeasured, "Installed"},
        {dev(), std::nullopt, "Installed"},
        {dev().guest(VMGuestOSType::macOS), blank, "Installed"},
        {dev().installState(VMInstallState::preparingBundle), blank, "Preparing"},
        {dev().installState(VMInstallState::failed), blank, "Failed"},
    };
    for (const auto &[bundle, usage, text] : cases) {
        SCOPED_TRACE(text);
        // Each TestBundle is converted to a VMBundle for the call.
        EXPECT_EQ(installStateText(VMBundle(bundle), usage), QString::fromUtf8(text));
    }
}

TEST(VMDetailsTextsTest, WhatNeedsAnInstalledSystemWaitsWhileTheDiskHoldsNone)
{
    const DiskImageService::DiskUsage blank{16 * gibibyte, quint64(0)};
    const DiskImageService::DiskUsage written{16 * gibibyte, 5 * gibibyte};
    const QString linuxFirst = QStringLiteral("Install Linux first: the VM's disk holds no system yet.");
    // The inputs are built by position, with the pending reason taken from a blank disk so the
    // three install-dependent actions are off.
    VMDetailsActions::Inputs inputs{VMBundle(dev()), false, GuestToolsState::notInstalled, QStringLiteral("Run the installer."),
                                    guestInstallPendingReason(VMBundle(dev()), blank), std::nullopt};
    EXPECT_EQ(inputs.guestInstallPending, linuxFirst);
    // Only the disk expansion, disk guide and guest tools actions depend on an installed system;
    // the others are not checked here.
    for (const VMDetailsActionState &state : VMDetailsActions::states(inputs)) {
        if (state.action == VMDetailsAction::expandDisk || state.action == VMDetailsAction::diskGuide
            || state.action == VMDetailsAction::guestTools) {
            SCOPED_TRACE(state.title.toStdString());
            EXPECT_FALSE(state.enabled);
            EXPECT_EQ(state.help, linuxFirst);
        }
    }
    // With 5 GiB written there is no pending reason, so all three actions turn on.
    inputs.guestInstallPending = guestInstallPendingReason(VMBundle(dev()), written);
    EXPECT_FALSE(inputs.guestInstallPending);
    for (VMDetailsAction action : {VMDetailsAction::expandDisk, VMDetailsAction::diskGuide, VMDetailsAction::guestTools})
        EXPECT_TRUE(VMDetailsActions::isEnabled(inputs, action)) << VMDetailsActions::key(action).toStdString();
    // A macOS guest is never pending, and the Windows message names Windows where Linux named
    // Linux.
    EXPECT_FALSE(guestInstallPendingReason(VMBundle(dev().guest(VMGuestOSType::macOS)), blank));
    EXPECT_EQ(guestInstallPendingReason(VMBundle(dev().guest(VMGuestOSType::windows)), blank),
              QStringLiteral("Install Windows first: the VM's disk holds no system yet."));
}

TEST(VMDetailsTextsTest, EveryActionThatIsOffSaysWhy)
{
    // What an action's tooltip says while it can be pressed; off, it must say something else: the reason.
    const QStringList pressableHelp {QStringLiteral("Start"), QStringLiteral("Resume Saved State"), QStringLiteral("Discard Saved State"),
        QStringLiteral("Pause"), QStringLiteral("Resume"), QStringLiteral("Save State"), QStringLiteral("Stop"), QStringLiteral("Clone"),
        QStringLiteral("Delete"), QStringLiteral("Increase the VM's disk capacity without creating a new VM."),
        QStringLiteral("Change CPU, memory, audio, and shared-folder settings while the VM is stopped."),
        QStringLiteral("Export this VM as a shareable bundle or compressed archive."),
        QStringLiteral("Save this VM's configuration as a reusable template."), QStringLiteral("Use New Space In Linux"),
        QStringLiteral("Run the installer.")};
    // A saved state record whose values only need to exist for the saved-state actions to apply.
    const VMSavedState saved {QStringLiteral("SavedState/State.vmstate"), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), 4096, std::nullopt, std::nullopt};
    const auto inputs = [](VMBundle bundle) { return inputsFor(std::move(bundle)); };
    struct Case {
        const char *name;
        VMDetailsActions::Inputs inputs;
        std::map<VMDetailsAction, QString> reasons;
    };
    // Three variants of a stopped dev(): busy, exporting with an operation in progress, and a copy
    // whose saved state was refused.
    VMDetailsActions::Inputs busy = inputs(dev());
    busy.isBusy = true;
    VMDetailsActions::Inputs exporting = inputs(dev());
    exporting.operationInProgress = QStringLiteral("An export of this virtual machine is in progress.");
    VMDetailsActions::Inputs copied = inputs(dev().savedState(saved));
    copied.savedStateRefused = true;
    // Each row lists only the reasons it pins down; every other action in the row is still checked
    // to be either on or off with a reason.
    const Case cases[] = {
        {"stopped", inputs(dev()),
            {{VMDetailsAction::pause, QStringLiteral("The VM is not running.")},
                {VMDetailsAction::stop, QStringLiteral("The VM is not running.")}}},
        {"running", inputs(dev().runState(VMRuntimeState::running)),
            {{VMDetailsAction::start, QStringLiteral("Stop the VM before starting it again.")},
                {VMDetailsAction::deleteVM, QStringLiteral("Stop the VM before deleting it.")},
                {VMDetailsAction::exportVM, QStringLiteral("Stop the VM before exporting it.")},
                {VMDetailsAction::clone, QStringLiteral("Stop the VM before cloning it.")},
                {VMDetailsAction::resume, QStringLiteral("The VM is not paused.")}}},
        {"paused with its state saved", inputs(dev().runState(VMRuntimeState::paused).savedState(saved)),
            {{VMDetailsAction::pause, QStringLiteral("The VM is already paused.")},
                {VMDetailsAction::resumeSavedState, QStringLiteral("Stop the VM before resuming its saved state.")},
                {VMDetailsAction::discardSavedState, QStringLiteral("Stop the VM before discarding its saved state.")}}},
        {"busy", busy,
            {{VMDetailsAction::start, QStringLiteral("Another action on this VM is still under way.")},
                {VMDetailsAction::deleteVM, QStringLiteral("Another action on this VM is still under way.")}}},
        {"exporting", exporting,
            {{VMDetailsAction::start, *exporting.operationInProgress}, {VMDetailsAction::deleteVM, *exporting.operationInProgress}}},
        {"not installed", inputs(dev().installState(VMInstallState::preparingBundle)),
            {{VMDetailsAction::saveAsTemplate, QStringLiteral("This VM can be saved as a template once its installation has finished.")},
                {VMDetailsAction::clone, QStringLiteral("This VM can be cloned once its installation has finished.")}}},
        {"a Windows guest", inputs(dev().guest(VMGuestOSType::windows)),
            {{VMDetailsAction::diskGuide, QStringLiteral("In Windows, open Disk Management, right-click the C: drive and choose Extend "
                                                         "Volume to use the new space.")}}},
        {"a copy's saved state, refused once", copied,
            {{VMDetailsAction::resumeSavedState, VirtualMachineCoordinator::copiedStateRefusal.toString()}}},
        {"no VM", VMDetailsActions::Inputs {}, {{VMDetailsAction::start, QStringLiteral("The selected VM is unavailable.")}}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        for (const VMDetailsActionState &state : VMDetailsActions::states(row.inputs)) {
            SCOPED_TRACE(VMDetailsActions::key(state.action).toStdString());
            // An off action whose help is one of the pressable texts would give no reason.
            if (!state.enabled)
                EXPECT_FALSE(pressableHelp.contains(state.help)) << "off without a reason: " << state.help.toStdString();
            // offReason and states must agree: none when on, and the shown help when off.
            EXPECT_EQ(VMDetailsActions::offReason(row.inputs, state.action), state.enabled ? std::nullopt : std::optional(state.help));
            if (const auto expected = row.reasons.find(state.action); expected != row.reasons.end()) {
                EXPECT_FALSE(state.enabled);
                EXPECT_EQ(state.help, expected->second);
            }
        }
    }
}

TEST(VMDetailsTextsTest, WhileAVMStartsOnlyStopCanBePressedAndEverythingElseGivesTheStartAsItsReason)
{
    const QString startReason = QStringLiteral("A start of this virtual machine is in progress.");
    const VMSavedState saved {QStringLiteral("SavedState/State.vmstate"), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), 4096, std::nullopt, std::nullopt};
    // The start holds the VM from its first check: its record may still read stopped, and the pane that asked is busy.
    VMDetailsActions::Inputs preparing = inputsFor(dev().savedState(saved));
    preparing.startInProgress = true;
    preparing.isBusy = true;
    preparing.operationInProgress = startReason;
    // The same start once the record has moved to starting.
    VMDetailsActions::Inputs machineStarting = preparing;
    machineStarting.bundle->metadata.runtimeState = VMRuntimeState::starting;
    // A console shows its session's state, and may not be the screen that started it.
    VMDetailsActions::Inputs restoring = inputsFor(dev().runState(VMRuntimeState::restoring));
    const struct {
        const char *name;
        VMDetailsActions::Inputs inputs;
    } cases[] = {{"preparing", preparing}, {"its machine starting", machineStarting}, {"restoring, seen from a console", restoring}};
    // The two guide actions are left out of the check on the start's reason.
    const QList<VMDetailsAction> guides {VMDetailsAction::diskGuide, VMDetailsAction::guestTools};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        for (const VMDetailsActionState &state : VMDetailsActions::states(row.inputs)) {
            SCOPED_TRACE(VMDetailsActions::key(state.action).toStdString());
            // Stop is the only action that must stay pressable while a start is under way.
            if (state.action == VMDetailsAction::stop)
                EXPECT_TRUE(state.enabled);
            else if (!guides.contains(state.action))
                EXPECT_EQ(VMDetailsActions::offReason(row.inputs, state.action), startReason);
        }
        // Backups are refused with the same reason.
        EXPECT_EQ(VMDetailsActions::backupOffReason(row.inputs), startReason);
    }
}

TEST(VMDetailsTextsTest, ACopysRefusedSavedStateIsNoLongerOfferedButStartAndDiscardAre)
{
    const VMSavedState saved {QStringLiteral("SavedState/State.vmstate"), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), 4096, std::nullopt, std::nullopt};
    VMDetailsActions::Inputs inputs = inputsFor(dev().savedState(saved));
    // Before the refusal the resume applies and is enabled.
    EXPECT_TRUE(VMDetailsActions::applies(inputs, VMDetailsAction::resumeSavedState));
    EXPECT_TRUE(VMDetailsActions::isEnabled(inputs, VMDetailsAction::resumeSavedState));
    inputs.savedStateRefused = true;
    // Once refused, the resume is neither offered nor enabled, while start and discard stay on.
    EXPECT_FALSE(VMDetailsActions::applies(inputs, VMDetailsAction::resumeSavedState)) << "menus and consoles leave it out";
    EXPECT_FALSE(VMDetailsActions::isEnabled(inputs, VMDetailsAction::resumeSavedState));
    EXPECT_TRUE(VMDetailsActions::isEnabled(inputs, VMDetailsAction::start));
    EXPECT_TRUE(VMDetailsActions::isEnabled(inputs, VMDetailsAction::discardSavedState));
}

TEST(VMDetailsTextsTest, TheDiskGuideNamesTheGuestsOwnSystem)
{
    const struct {
        VMGuestOSType guest;
        const char *title;
        bool enabled;
    } guests[] = {
        {VMGuestOSType::macOS, "Use New Space In macOS", true},
        {VMGuestOSType::linux, "Use New Space In Linux", true},
        {VMGuestOSType::windows, "Use New Space In Windows", false},
    };
    for (const auto &row : guests) {
        SCOPED_TRACE(row.title);
        for (const VMDetailsActionState &state : VMDetailsActions::states(inputsFor(dev().guest(row.guest)))) {
            if (state.action != VMDetailsAction::diskGuide)
                continue;
            EXPECT_EQ(state.title, QString::fromUtf8(row.title));
            EXPECT_EQ(state.enabled, row.enabled);
        }
    }
}

TEST(VMDetailsTextsTest, HardwareAndDisplayTexts)
{
    // 4 GiB of memory and the 64 GiB disk print as "4 GB" and "64 GB".
    const QString sizes = QStringLiteral(" • 4 GB • 64 GB");
    // One CPU takes the singular, two the plural.
    EXPECT_EQ(hardwareSummary(dev().cpus(1)), QStringLiteral("1 CPU") + sizes);
    EXPECT_EQ(hardwareSummary(dev()), QStringLiteral("2 CPUs") + sizes);
    EXPECT_EQ(displaySummary(dev()), QStringLiteral("1920 x 1200 start size, auto-resizes with console window"));
    EXPECT_EQ(displaySummary(dev().guest(VMGuestOSType::windows)), QStringLiteral("Set within Windows"));
    EXPECT_EQ(runtimeStateText(dev().runState(VMRuntimeState::restoring)), QStringLiteral("Restoring State"));
    const DiskImageService::DiskUsage usage{64 * gibibyte, std::nullopt};
    // Allocation unknown: the capacity is still given and the host figure is named unavailable.
    EXPECT_EQ(diskCapacitySummary(usage), QStringLiteral("Virtual capacity is 64 GB. Host allocation is currently unavailable."));
    // The overview's Host Space Used counts the whole bundle: this figure names the disk image it is about.
    EXPECT_EQ(diskCapacitySummary(DiskImageService::DiskUsage{64 * gibibyte, quint64(0)}),
              QStringLiteral("Virtual capacity is 64 GB; the disk image currently uses 0 bytes of host storage."));
    EXPECT_EQ(diskCapacitySummary(std::nullopt), QStringLiteral("The VM disk stays sparse on the host and grows only as the guest writes data."));
}

TEST(VMDetailsTextsTest, GuardsAreCheckedInTheirOrder)
{
    const struct {
        const char *name;
        std::function<void(VMMetadata &)> change;
        std::optional<QString> settings;
    } cases[] = {
        {"changeable", {}, std::nullopt},
        {"install failed while running",
         [](VMMetadata &m) {
             m.installState = VMInstallState::failed;
             m.runtimeState = VMRuntimeState::running;
         },
         QStringLiteral("Finish installing Linux before changing VM settings.")},
        {"running with saved state",
         [](VMMetadata &m) {
             m.runtimeState = VMRuntimeState::running;
             m.hasSavedState = true;
         },
         QStringLiteral("Stop the VM before changing VM settings.")},
        {"stopped with saved state", [](VMMetadata &m) { m.hasSavedState = true; }, QStringLiteral("Discard the saved state before changing VM settings.")},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Bundle bundle = bundleOf(testCase.change);
        EXPECT_EQ(settingsChangeBlockReason(bundle), testCase.settings);
        if (testCase.settings) {
            // The disk capacity reason is the settings reason with "VM settings" replaced by "disk
            // capacity".
            EXPECT_EQ(diskCapacityChangeBlockReason(bundle), QString(*testCase.settings).replace(QStringLiteral("VM settings"), QStringLiteral("disk capacity")));
        }
    }
}

TEST(VMDetailsTextsTest, LimitsFollowTheHostAndNeverHideTheVMsOwnValue)
{
    const struct {
        qint64 processors;
        quint64 memory;
        qint64 vmCPUs;
        quint64 vmMemory;
        qint64 maximumCPUs;
        double maximumGB;
    } cases[] = {
        {1, 8 * gibibyte, 1, 2 * gibibyte, 2, 6},
        {24, 16 * gibibyte, 4, 4 * gibibyte, 16, 12},
        {24, 256 * gibibyte, 20, 200 * gibibyte, 20, 200},
        {8, 256 * gibibyte, 2, 4 * gibibyte, 8, 192},
    };
    for (const auto &testCase : cases) {
        const Bundle bundle = bundleOf([&](VMMetadata &m) {
            m.cpuCount = testCase.vmCPUs;
            m.memorySizeBytes = testCase.vmMemory;
        });
        const HostCapacity host{testCase.processors, testCase.memory};
        EXPECT_EQ(maximumCPUCount(bundle, host), testCase.maximumCPUs);
        EXPECT_DOUBLE_EQ(maximumMemorySizeGB(bundle, host), testCase.maximumGB);
    }
    // With no VM, a 2-processor host allows 4 CPUs.
    EXPECT_EQ(maximumCPUCount(std::nullopt, HostCapacity{2, 8 * gibibyte}), 4);
}

TEST(VMDetailsTextsTest, GuestToolsTexts)
{
    // A fixed clock, so that "last seen" always comes out as 2 minutes.
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const auto status = [&](VMGuestAutomationAvailability availability, std::optional<QString> version, qint64 pending, std::optional<bool> success) {
        VMGuestAutomationStatusSnapshot snapshot;
        snapshot.availability = availability;
        snapshot.reportedVersion = std::move(version);
        // Seen 120 seconds before now, which reads "2 minutes ago".
        snapshot.lastSeenAt = now.addSecs(-120);
        snapshot.pendingRequestCount = pending;
        if (success) {
            VMGuestAutomationResponse response;
            response.success = *success;
            snapshot.latestResponse = response;
        }
        return snapshot;
    };
    using A = VMGuestAutomationAvailability;
    const struct {
        VMGuestAutomationStatusSnapshot snapshot;
        GuestToolsState state;
        const char *summary;
    } cases[] = {
        {status(A::installed, QStringLiteral("3"), 0, std::nullopt), GuestToolsState::installed, "Installed • v3 • last seen 2 minutes ago"},
        {status(A::installed, QStringLiteral("3.0"), 1, false), GuestToolsState::updateAvailable,
         "Update available • v3.0 • current v3 • last seen 2 minutes ago • 1 queued action • Last action failed"},
        {status(A::installed, std::nullopt, 3, true), GuestToolsState::updateAvailable,
         "Update available • last seen 2 minutes ago • 3 queued actions • Last action succeeded"},
        {status(A::notInstalled, std::nullopt, 0, std::nullopt), GuestToolsState::notInstalled, "Not installed"},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.summary);
        EXPECT_EQ(guestToolsState(testCase.snapshot), testCase.state);
        EXPECT_EQ(guestToolsStatusSummary(testCase.snapshot, now), QString::fromUtf8(testCase.summary));
    }
    // With an empty status, a Linux guest still gets the full mount-and-run command.
    EXPECT_EQ(guestToolsInstructions(VMGuestAutomationStatusSnapshot::empty(), dev()),
              QStringLiteral("Mount duvuzodovevav-shared at /mnt/duvuzodovevav, then run sudo bash /mnt/duvuzodovevav/KestrumAutomation/install-linux-tools.sh"));
    // The version text puts the reported version of row 1 next to the current one.
    EXPECT_EQ(guestToolsVersionText(cases[1].snapshot), QStringLiteral("Installed version: 3.0 • Current host-staged version: 3"));
}

TEST(VMDetailsTextsTest, TheLinuxInstallSourceIsNamedByTheFirstRuleThatApplies)
{
    TemporaryHome home;
    // The summary that looks for the image reads the bundle, as the details pane's worker does.
    const GuiThreadDiskAllowance worker("the test reads the bundle, as the details pane's worker does");
    VMBundle bundle = dev();
    bundle.bundleURL = home.path() + QStringLiteral("/Dev.vm");
    // Before the bundle directory exists there is no image, so the bare label is used.
    EXPECT_EQ(linuxInstallMediaSummary(bundle), QStringLiteral("Linux ISO"));
    QDir().mkpath(bundle.bundleURL);
    // An empty file at the installer image path is enough to be named.
    QFile(bundle.layout().linuxInstallISOURL()).open(QIODevice::WriteOnly);
    EXPECT_EQ(linuxInstallMediaSummary(bundle), QStringLiteral("Linux ISO (LinuxInstall.iso)"));
    // The rules are tried from the most specific down: an install source summary beats the guest's
    // display name, which beats the image file, which beats the bare label.
    bundle.metadata.guestOSDisplayName = QStringLiteral("Debian 12");
    EXPECT_EQ(linuxInstallMediaSummary(bundle), QStringLiteral("Linux ISO (Debian 12)"));
    bundle.metadata.installSourceSummary = QStringLiteral("Ubuntu 24.04 (downloaded)");
    EXPECT_EQ(linuxInstallMediaSummary(bundle), QStringLiteral("Ubuntu 24.04 (downloaded)"));
}

TEST(VMDetailsTextsTest, AWindowsVMNamesTheImageItWasMadeFrom)
{
    TemporaryHome home;
    // The summary that looks for the image reads the bundle, as the details pane's worker does.
    const GuiThreadDiskAllowance worker("the test reads the bundle, as the details pane's worker does");
    VMBundle bundle = dev().guest(VMGuestOSType::windows).installSource(VMInstallSource::latestSupportedAutomatic());
    bundle.bundleURL = home.path() + QStringLiteral("/Win.vm");
    EXPECT_EQ(linuxInstallMediaSummary(bundle), QStringLiteral("Windows ISO"));
    QDir().mkpath(bundle.bundleURL);
    // The Windows image is found at its own path in the layout, as the Linux one was.
    QFile(bundle.layout().windowsInstallISOURL()).open(QIODevice::WriteOnly);
    EXPECT_EQ(linuxInstallMediaSummary(bundle), QStringLiteral("Windows ISO (WindowsInstall.iso)"));
    bundle.metadata.installSourceSummary = QStringLiteral("Windows ISO (Win11_24H2_English_Arm64.iso)");
    EXPECT_EQ(linuxInstallMediaSummary(bundle), QStringLiteral("Windows ISO (Win11_24H2_English_Arm64.iso)"));

    // A macOS bundle keeps its restore-image source.
    bundle.metadata.installSourceSummary.reset();
    bundle.metadata.guestOSType = VMGuestOSType::macOS;
    EXPECT_EQ(linuxInstallMediaSummary(bundle), QStringLiteral("Latest Supported macOS"));
}

TEST(VMDetailsTextsTest, TheBundleLayoutAndGuestLineFollowTheKindOfGuest)
{
    const char *macOSRows = "Disk Image: Disk.img|Auxiliary Storage: AuxiliaryStorage|Machine Identifier: MachineIdentifier.bin|"
                            "Hardware Model: HardwareModel.bin";
    const char *linuxRows = "Disk Image: Disk.img|EFI Variable Store: EFIVariableStore.bin|Boot Configuration: LinuxBoot.json";
    const struct {
        const char *what;
        Bundle bundle;
        const char *rows;
        const char *guestLine;
    } cases[] = {
        {"no bundle", std::nullopt, macOSRows, "macOS VM"},
        {"macOS", dev().guest(VMGuestOSType::macOS), macOSRows, "macOS VM"},
        {"a bundle from before the guest kind was stored", dev().guest(std::nullopt), macOSRows, "macOS VM"},
        {"Linux", dev(), linuxRows, "Linux VM"},
        {"Windows", dev().guest(VMGuestOSType::windows),
         "Disk Image: Disk.img|Installer Image: WindowsInstall.iso|QEMU Configuration: WindowsConfig.json", "Windows VM"},
        {"a named guest", dev().guestVersion(QStringLiteral("Debian 12")), linuxRows, "Debian 12"},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QStringList rows;
        for (const auto &[label, file] : bundleLayoutRows(testCase.bundle))
            rows << label + QStringLiteral(": ") + file;
        EXPECT_EQ(rows.join(QLatin1Char('|')), QString::fromUtf8(testCase.rows));
        EXPECT_EQ(guestDescription(testCase.bundle, u" VM"), QString::fromUtf8(testCase.guestLine));
    }
}

TEST(VMDetailsTextsTest, DiskExpansionMessages)
{
    // queued(true) and queued(false) open with different texts: the true form says only that
    // expansion is queued, the false form adds that the disk was expanded and goes on to say what
    // to install.
    EXPECT_TRUE(diskExpansionAutomationMessage(VMDiskExpansionAutomationOutcome::queued(true)).startsWith(QStringLiteral("Automatic filesystem expansion is queued. ")));
    EXPECT_TRUE(diskExpansionAutomationMessage(VMDiskExpansionAutomationOutcome::queued(false))
                    .startsWith(QStringLiteral("The VM disk was expanded and an automatic filesystem-expansion request is queued. Install ")));
    // A warning's own text is passed through unchanged.
    EXPECT_EQ(diskExpansionAutomationMessage(VMDiskExpansionAutomationOutcome::warning(QStringLiteral("as is"))), QStringLiteral("as is"));
}

} // namespace
