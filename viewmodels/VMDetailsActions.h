// SPDX-License-Identifier: MIT
#pragma once

#include "VMBundle.h"
#include "VMDetailsTexts.h"

#include <QList>
#include <QString>

#include <optional>

class VMDetailsViewModel;

/// One button of the details pane's Actions grid.
enum class VMDetailsAction {
    start,
    resumeSavedState,
    discardSavedState,
    pause,
    resume,
    saveState,
    stop,
    expandDisk,
    settings,
    diskGuide,
    guestTools,
    clone,
    exportVM,
    saveAsTemplate,
    deleteVM,
};

/// What one action button shows now: its title, tooltip and whether it can be pressed.
struct VMDetailsActionState {
    VMDetailsAction action;
    QString title;
    QString help;
    bool enabled = false;

    bool operator==(const VMDetailsActionState &) const = default;
};

/**
 * The Actions grid of the details pane, derived from the view model on each
 * read: the buttons in grid order (the two saved-state buttons only while
 * the VM has a saved state, last, so that the others keep their places) with their enabled state and tooltips. A button
 * that is off says why in its tooltip. While the view model is busy every
 * button but the two guides is disabled; while a long operation holds the
 * VM's files, what it would refuse is disabled with its refusal as the
 * tooltip, so nothing asks first and refuses then. While the VM starts,
 * Stop is on (it ends the start) and everything else it would refuse says
 * the one reason, that a start is in progress. A saved state refused
 * once as saved in another bundle folder is not offered again: Start and
 * Discard remain. The guides are for the guests whose tools read them: macOS
 * and Linux; a Windows guest has neither.
 */
namespace VMDetailsActions {

/// What the grid is derived from.
struct Inputs {
    std::optional<VMBundle> bundle;
    bool isBusy = false;
    GuestToolsState guestToolsState = GuestToolsState::notInstalled;
    QString guestToolsInstructions;
    /// Why the installed system's actions wait for the guest to be installed (its disk holds nothing yet); none otherwise.
    std::optional<QString> guestInstallPending;
    /// The refusal of a long operation on the VM's files that holds it now (an export, say); none otherwise.
    std::optional<QString> operationInProgress;
    /// Whether a resume of the VM's saved state is refused: saved in another bundle folder, or on a machine QEMU lacks.
    bool savedStateRefused = false;
    /// Whether a start of the VM is under way, from its first check until its run state is stored.
    bool startInProgress = false;
    /// Why a resume of the saved state is refused, when savedStateRefused; none says it was saved in another bundle folder.
    std::optional<QString> savedStateRefusal = std::nullopt;
};

QList<VMDetailsActionState> states(const Inputs &inputs);
QList<VMDetailsActionState> states(const VMDetailsViewModel &model);

/**
 * Whether `action` can be pressed now. The menus and consoles ask this of
 * the VM as they show it, so they never offer what its details pane refuses.
 * An action the grid leaves out (the saved-state pair without a saved
 * state) cannot be pressed.
 */
bool isEnabled(const Inputs &inputs, VMDetailsAction action);
/// Why `action` cannot be pressed now, as its button's tooltip says; none while it can be.
std::optional<QString> offReason(const Inputs &inputs, VMDetailsAction action);
/// Why the VM's bundle cannot be backed up now, as the toolbar's Backup VM and the card menu's Backup say; none while it can.
std::optional<QString> backupOffReason(const Inputs &inputs);
/// Whether `action` belongs to the VM's state: it could be pressed once nothing else runs on the VM. A refused saved state's resume does
/// not.
bool applies(Inputs inputs, VMDetailsAction action);
/**
 * Whether a menu of the VM offers its run's actions (Open Console, Stop)
 * rather than Start: while a start is under way, from its first check on,
 * and whenever the VM is not stopped, a failed one included.
 */
bool offersRunActions(const Inputs &inputs);

/// A stable identifier for the button of `action`, e.g. "start" or "exportVM".
QString key(VMDetailsAction action);

} // namespace VMDetailsActions
