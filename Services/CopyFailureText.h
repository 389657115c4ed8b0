// SPDX-License-Identifier: MIT
#pragma once

#include "PlatformError.h"

#include <QList>
#include <QString>

#include <exception>

/**
 * How a failure of the host, met while a VM's bundle is copied (clone,
 * backup, export, snapshot), names its item: by its place in the VM's bundle
 * in words, with the VM's name ("Not a directory: the saved state folder
 * (SavedState) of the VM "Traveller""), never by the hidden folder or file
 * the work is made in, which the user never sees and cannot act on.
 *
 * A path is reworded in this order: below a hidden place of the work, it
 * stands for the item that place makes (a staged copy for the bundle it
 * copies, ".Disk.img.restoring" for Disk.img); in a staging folder
 * (".<name>.staging-<hex>", wherever it lies) it names the folder the result
 * goes to; below the bundle it is named in words. Any other path is the
 * user's own and stays as it is.
 *
 * @code
 * const CopyFailureText::Places places{source.metadata.name, source.bundleURL, {{staged.url(), source.bundleURL}}};
 * throw VirtualMachineError(VirtualMachineError::Case::cloneFailed, CopyFailureText::describe(error, places));
 * @endcode
 */
namespace CopyFailureText {

/// A hidden place the work writes, and the item it stands for (a path of the bundle, or the result's own place).
struct Alias {
    QString internalPath;
    QString standsFor;
};

struct Places {
    QString vmName;
    QString bundleURL;
    QList<Alias> aliases;
};

/// The same error, its description and path naming the item as above.
PlatformError reworded(const PlatformError &error, const Places &places);

/// The sentence of `error`: a PlatformError reworded, any other error's own text.
QString describe(const std::exception &error, const Places &places);

/// The item of a bundle at `relativePath` ("/"-joined) in words, with its name: "the disk image (Disk.img)".
QString bundleItemWords(const QString &relativePath);

} // namespace CopyFailureText
