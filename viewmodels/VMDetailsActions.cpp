// SPDX-License-Identifier: MIT
#include "VMDetailsActions.h"

#include "VMDetailsViewModel.h"
#include "VirtualMachineCoordinator.h"

#include <algorithm>

namespace VMDetailsActions {

namespace {

    QString guestToolsTitle(GuestToolsState state)
    {
        switch (state) {
        case GuestToolsState::notInstalled:
            return QStringLiteral("Install ") + VMDetailsTexts::guestToolsName.toString();
        case GuestToolsState::updateAvailable:
            return QStringLiteral("Update ") + VMDetailsTexts::guestToolsName.toString();
        case GuestToolsState::installed:
            return QStringLiteral("Repair ") + VMDetailsTexts::guestToolsName.toString();
        }
        Q_UNREACHABLE();
    }

} // namespace

QList<VMDetailsActionState> states(const VMDetailsViewModel &model)
{
    return states(Inputs {model.bundle(), model.isBusy(), model.guestToolsState(), model.guestToolsInstructions(),
        VMDetailsTexts::guestInstallPendingReason(model.bundle(), model.diskUsage()), model.operationInProgress(),
        model.wasSavedStateRefused(), model.isStartInProgress(), model.savedStateRefusal()});
}

QList<VMDetailsActionState> states(const Inputs &inputs)
{
    const std::optional<VMBundle> &bundle = inputs.bundle;
    const bool installed = bundle && bundle->metadata.installState == VMInstallState::installed;
    const bool isLinux = bundle && bundle->metadata.guestOSType == VMGuestOSType::linux;
    const bool isWindows = bundle && bundle->metadata.guestOSType == VMGuestOSType::windows;
    const auto runStateIs = [&bundle](VMRuntimeState state) { return bundle && bundle->metadata.runtimeState == state; };
    const bool stopped = runStateIs(VMRuntimeState::stopped);
    const bool running = runStateIs(VMRuntimeState::running);
    const bool paused = runStateIs(VMRuntimeState::paused);
    const bool hasSavedState = bundle && bundle->metadata.hasSavedState;
    std::optional<QString> diskBlock = VMDetailsTexts::diskCapacityChangeBlockReason(bundle);
    if (!diskBlock)
        diskBlock = inputs.guestInstallPending;

    // Why an action cannot be pressed now; the first reason that holds is its tooltip, so nothing is off without a word.
    using Reason = std::optional<QString>;
    const auto when = [](bool holds, QStringView reason) { return holds ? Reason(reason.toString()) : std::nullopt; };
    const Reason unavailable = when(!bundle, u"The selected VM is unavailable.");
    // A long operation on the VM's files refuses these until it ends: they are offered off, with its reason.
    const Reason &held = inputs.operationInProgress;
    const Reason busy = when(inputs.isBusy, u"Another action on this VM is still under way.");
    // A start refuses everything but Stop, which ends it, with the one reason wherever it is asked.
    const bool starting
        = bundle && (inputs.startInProgress || runStateIs(VMRuntimeState::starting) || runStateIs(VMRuntimeState::restoring));
    const Reason startUnderWay = when(starting, VirtualMachineCoordinator::startRefusal());
    const Reason notInstalled = unavailable ? unavailable : when(!installed, u"This VM's installation has not finished.");
    // Before the guest system is on its disk, there is no system to grow into more space or to take tools.
    const Reason &pending = inputs.guestInstallPending;

    QList<VMDetailsActionState> result;
    const auto add = [&result](VMDetailsAction action, const QString &title, const QString &help, std::initializer_list<Reason> reasons) {
        for (const Reason &reason : reasons) {
            if (reason) {
                result.append({action, title, *reason, false});
                return;
            }
        }
        result.append({action, title, help, true});
    };
    // What a start refuses: the start's reason comes before any other, so every place says the same.
    const auto addRefusedWhileStarting
        = [&](VMDetailsAction action, const QString &title, const QString &help, std::initializer_list<Reason> reasons) {
              if (startUnderWay && !unavailable) {
                  result.append({action, title, *startUnderWay, false});
                  return;
              }
              add(action, title, help, reasons);
          };

    // A plain start of a VM with a saved state boots cold and discards that state: its tooltip says so, and it asks first.
    const QString startHelp = hasSavedState && !isWindows
        ? QStringLiteral("Start with a cold boot. The saved state is discarded; you are asked first.")
        : QStringLiteral("Start");
    addRefusedWhileStarting(VMDetailsAction::start, QStringLiteral("Start"), startHelp,
        {VMDetailsTexts::startBlockReason(bundle), held, busy, when(!stopped, u"Stop the VM before starting it again.")});
    addRefusedWhileStarting(VMDetailsAction::pause, QStringLiteral("Pause"), QStringLiteral("Pause"),
        {unavailable, busy, when(paused, u"The VM is already paused."), when(!running, u"The VM is not running.")});
    addRefusedWhileStarting(VMDetailsAction::resume, QStringLiteral("Resume"), QStringLiteral("Resume"),
        {unavailable, busy, when(!paused, u"The VM is not paused.")});
    // QEMU runs Windows guests without a saved state of their own: the button says why instead of being refused.
    addRefusedWhileStarting(VMDetailsAction::saveState, QStringLiteral("Save State"), QStringLiteral("Save State"),
        {unavailable, when(isWindows, VirtualMachineCoordinator::windowsSaveStateRefusal), busy,
            when(!running && !paused, u"The VM is not running.")});
    add(VMDetailsAction::stop, QStringLiteral("Stop"), QStringLiteral("Stop"),
        {unavailable, starting ? std::nullopt : busy, when(stopped && !starting, u"The VM is not running.")});
    addRefusedWhileStarting(VMDetailsAction::expandDisk, QStringLiteral("Expand Disk"),
        QStringLiteral("Increase the VM's disk capacity without creating a new VM."), {diskBlock, held, busy});
    addRefusedWhileStarting(VMDetailsAction::settings, QStringLiteral("Settings"),
        QStringLiteral("Change CPU, memory, audio, and shared-folder settings while the VM is stopped."),
        {VMDetailsTexts::settingsChangeBlockReason(bundle), held, busy});
    // The guides are read in the guest's own system; Windows grows its drive itself, as the tooltip tells.
    const QString guideTitle = QStringLiteral("Use New Space In ")
        + (isWindows      ? QStringLiteral("Windows")
                : isLinux ? QStringLiteral("Linux")
                          : QStringLiteral("macOS"));
    add(VMDetailsAction::diskGuide, guideTitle, guideTitle,
        {notInstalled, pending,
            when(isWindows, u"In Windows, open Disk Management, right-click the C: drive and choose Extend Volume to use the new space.")});
    const Reason noWindowsTools = isWindows
        ? Reason(QStringLiteral("There are no ") + VMDetailsTexts::guestToolsName.toString() + QStringLiteral(" for Windows guests."))
        : std::nullopt;
    add(VMDetailsAction::guestTools, guestToolsTitle(inputs.guestToolsState), inputs.guestToolsInstructions,
        {notInstalled, pending, noWindowsTools});
    addRefusedWhileStarting(VMDetailsAction::clone, QStringLiteral("Clone"), QStringLiteral("Clone"),
        {when(bundle && !installed, u"This VM can be cloned once its installation has finished."), unavailable, held, busy,
            when(!stopped, u"Stop the VM before cloning it.")});
    addRefusedWhileStarting(VMDetailsAction::exportVM, QStringLiteral("Export"),
        QStringLiteral("Export this VM as a shareable bundle or compressed archive."),
        {unavailable, held, busy, when(!stopped, u"Stop the VM before exporting it.")});
    addRefusedWhileStarting(VMDetailsAction::saveAsTemplate, QStringLiteral("Save as Template"),
        QStringLiteral("Save this VM's configuration as a reusable template."),
        {unavailable, when(!installed, u"This VM can be saved as a template once its installation has finished."), busy});
    addRefusedWhileStarting(VMDetailsAction::deleteVM, QStringLiteral("Delete"), QStringLiteral("Delete"),
        {unavailable, held, busy, when(!stopped, u"Stop the VM before deleting it.")});
    // The saved-state pair comes and goes: it takes the places after the others, so that no button moves under the pointer.
    if (hasSavedState) {
        // Refused once as saved in another bundle folder, the state is refused alike each time: Start and Discard remain.
        addRefusedWhileStarting(VMDetailsAction::resumeSavedState, QStringLiteral("Resume Saved State"),
            QStringLiteral("Resume Saved State"),
            {when(inputs.savedStateRefused, inputs.savedStateRefusal.value_or(VirtualMachineCoordinator::copiedStateRefusal.toString())),
                held, busy, when(!stopped, u"Stop the VM before resuming its saved state.")});
        addRefusedWhileStarting(VMDetailsAction::discardSavedState, QStringLiteral("Discard Saved State"),
            QStringLiteral("Discard Saved State"), {held, busy, when(!stopped, u"Stop the VM before discarding its saved state.")});
    }
    return result;
}

bool isEnabled(const Inputs &inputs, VMDetailsAction action)
{
    const QList<VMDetailsActionState> all = states(inputs);
    const auto found
        = std::find_if(all.cbegin(), all.cend(), [action](const VMDetailsActionState &state) { return state.action == action; });
    return found != all.cend() && found->enabled;
}

std::optional<QString> offReason(const Inputs &inputs, VMDetailsAction action)
{
    for (const VMDetailsActionState &state : states(inputs)) {
        if (state.action == action)
            return state.enabled ? std::nullopt : std::optional(state.help);
    }
    return std::nullopt;
}

std::optional<QString> backupOffReason(const Inputs &inputs)
{
    const std::optional<VMBundle> &bundle = inputs.bundle;
    if (!bundle)
        return QStringLiteral("The selected VM is unavailable.");
    const VMRuntimeState state = bundle->metadata.runtimeState;
    if (inputs.startInProgress || state == VMRuntimeState::starting || state == VMRuntimeState::restoring)
        return VirtualMachineCoordinator::startRefusal();
    if (inputs.operationInProgress)
        return inputs.operationInProgress;
    if (inputs.isBusy)
        return QStringLiteral("Another action on this VM is still under way.");
    if (bundle->metadata.runtimeState != VMRuntimeState::stopped)
        return QStringLiteral("Stop the virtual machine before creating a bundle backup.");
    return std::nullopt;
}

bool applies(Inputs inputs, VMDetailsAction action)
{
    if (action == VMDetailsAction::resumeSavedState && inputs.savedStateRefused)
        return false;
    inputs.isBusy = false;
    inputs.operationInProgress.reset();
    inputs.startInProgress = false;
    return isEnabled(inputs, action);
}

bool offersRunActions(const Inputs &inputs)
{
    // A start holds the VM before its record says so: until then the VM still reads stopped, and Start would be offered off.
    return inputs.startInProgress || !applies(inputs, VMDetailsAction::start);
}

QString key(VMDetailsAction action)
{
    switch (action) {
    case VMDetailsAction::start:
        return QStringLiteral("start");
    case VMDetailsAction::resumeSavedState:
        return QStringLiteral("resumeSavedState");
    case VMDetailsAction::discardSavedState:
        return QStringLiteral("discardSavedState");
    case VMDetailsAction::pause:
        return QStringLiteral("pause");
    case VMDetailsAction::resume:
        return QStringLiteral("resume");
    case VMDetailsAction::saveState:
        return QStringLiteral("saveState");
    case VMDetailsAction::stop:
        return QStringLiteral("stop");
    case VMDetailsAction::expandDisk:
        return QStringLiteral("expandDisk");
    case VMDetailsAction::settings:
        return QStringLiteral("settings");
    case VMDetailsAction::diskGuide:
        return QStringLiteral("diskGuide");
    case VMDetailsAction::guestTools:
        return QStringLiteral("guestTools");
    case VMDetailsAction::clone:
        return QStringLiteral("clone");
    case VMDetailsAction::exportVM:
        return QStringLiteral("exportVM");
    case VMDetailsAction::saveAsTemplate:
        return QStringLiteral("saveAsTemplate");
    case VMDetailsAction::deleteVM:
        return QStringLiteral("deleteVM");
    }
    Q_UNREACHABLE();
}

} // namespace VMDetailsActions
