// SPDX-License-Identifier: MIT
#pragma once

#include "VMBundle.h"

class ConfinedFolder;

/**
 * Which bundle a saved state was saved in. The state holds the guest's view
 * of its bundle's own folders (the automation share, the shared-folder
 * tree), whose server checks each restored file against the one the guest
 * had; in a copy of the bundle (a clone that kept the state, a bundle copied
 * by hand and imported) none of them is the one saved. A saved state
 * therefore belongs to the bundle it was saved in, and a copy must start
 * cold.
 *
 * The save records the VM's identifier and the bundle folder's inode in
 * SavedState/Origin.json, next to the state, with the machine it was saved
 * from: the state's own record of what its restore must give it again,
 * which stands when the bundle's metadata lost its record of the state. A copy lies in another folder,
 * and one imported beside its original also takes another identifier. The
 * device number is left out: it may change when the host restarts, while
 * the bundle and its state stay valid.
 */
namespace SavedStateOrigin {

/**
 * Records the VM `vm`, whose open bundle folder is `bundleFolder`, as the one
 * the state in its open SavedState folder `savedState` was saved in, from the
 * machine `machineModel` (none: QEMU's plain "virt"). Throws PlatformError.
 */
void record(const QUuid &vm, const ConfinedFolder &bundleFolder, const ConfinedFolder &savedState, const std::optional<VMMachineModel> &machineModel);

/// The machine the state in the open bundle folder `bundleFolder` was saved from, as its record says; none when it says none or cannot be read.
std::optional<VMMachineModel> machineModel(const ConfinedFolder &bundleFolder);

/// Removes the record from the open SavedState folder and syncs it, so that a state whose origin could not be recorded is never judged by an older one.
void forget(const ConfinedFolder &savedState) noexcept;

/**
 * Removes the record of the bundle at `bundleURL`, when there is one: its
 * state is gone. Returns whether there was one; the caller syncs the folder.
 * Throws PlatformError.
 */
bool remove(const QString &bundleURL);

/**
 * Whether the saved state in `bundle` was saved in another bundle; false
 * when its origin is unknown (a state saved before origins were recorded,
 * an unreadable record): then the restore itself decides.
 */
bool isFromAnotherBundle(const VMBundle &bundle);

} // namespace SavedStateOrigin
