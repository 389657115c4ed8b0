// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

class ConfinedFolder;

/**
 * A bundle made elsewhere (imported, or opened from another disk) may hold a
 * symbolic link where its layout has a file or a folder. Followed, such a
 * link would let a save remove, a start hand QEMU, or a load read a file of
 * the user's outside the bundle. Every item of the layout is looked at from
 * the bundle's own folder, opened without following a link, and a link
 * there is refused with a sentence that names the item and the bundle.
 *
 * @code
 * const ConfinedFolder folder = ConfinedFolder::open(bundle.bundleURL);
 * BundleItemLinks::refuse(folder);                                  // every item
 * BundleItemLinks::refuseItem(folder, Layout::savedStateDirectoryName); // one item
 * @endcode
 */
namespace BundleItemLinks {

/// The items of the layout, relative to the bundle folder; a folder comes before the files named inside it.
QStringList layoutItems();

/// Throws VirtualMachineError (invalidBundle) naming the first item of layoutItems() that is a symbolic link in `bundle`.
void refuse(const ConfinedFolder &bundle);

/**
 * The same for one item, `relativePath` (one name, or a folder's name and a
 * name inside it): each of its levels is looked at without following a link.
 * A missing item is no error.
 */
void refuseItem(const ConfinedFolder &bundle, QStringView relativePath);

/// The sentence a refusal of `relativePath` in the bundle at `bundleURL` carries.
QString sentence(const QString &bundleURL, QStringView relativePath);

} // namespace BundleItemLinks
