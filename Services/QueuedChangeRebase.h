// SPDX-License-Identifier: MIT
#pragma once

#include "VMBundle.h"

/**
 * Moves a change of a bundle onto another bundle: what the change altered
 * of the bundle it was made from is applied over `onto`, and everything it
 * left alone is taken from `onto`. A change asked for while an earlier one
 * was still being written starts from that earlier one; when the earlier
 * one fails, the later one is moved onto what the disk holds instead, so it
 * never carries the failed change along.
 *
 * The record is compared field by field, nested records too (its JSON
 * form: every field it stores); the shared folders and the first-boot
 * manifest each count as one value.
 *
 * @code
 * // `colour` was made from `rename`, which failed: the colour lands, the name stays.
 * const VMBundle written = QueuedChangeRebase::rebased(colour, rename, onDisk);
 * @endcode
 */
namespace QueuedChangeRebase {

/// `changed`'s differences from `base`, applied over `onto`; the bundle's place is `changed`'s.
VMBundle rebased(const VMBundle &changed, const VMBundle &base, const VMBundle &onto);

} // namespace QueuedChangeRebase
