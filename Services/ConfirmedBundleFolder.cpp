// SPDX-License-Identifier: MIT
#include "ConfirmedBundleFolder.h"

#include "BundleItemLinks.h"
#include "FileIdentity.h"
#include "FileOperations.h"
#include "PlatformError.h"
#include "RecordedVMIdentifier.h"
#include "VMBundle.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

// Takes the open folder over; open() builds one only after the folder's record has matched the
// occupant.
ConfirmedBundleFolder::ConfirmedBundleFolder(ConfinedFolder folder)
    : m_folder(std::move(folder))
{
}

ConfirmedBundleFolder ConfirmedBundleFolder::open(const QString &bundleURL, const Occupant &occupant)
{
    // Only the folder of a VM being made is made here; a listed VM's folder that has gone is not brought back empty.
    if (occupant.beingMade)
        FileOperations::createFolders(bundleURL);
    // Held in an optional so the open can sit inside the try while the folder outlives it.
    std::optional<ConfinedFolder> folder;
    try {
        folder.emplace(ConfinedFolder::open(bundleURL));
    } catch (const PlatformError &error) {
        // A missing path becomes gone(), which sets m_gone, so callers can tell a vanished folder
        // from a swapped one.
        if (error.code() == ENOENT)
            throw BundleFolderChanged::gone(occupant.name, bundleURL);
        // Something other than a folder, or a link, now stands at the path, so it is refused as a
        // changed folder. Any other error, a permission one say, is rethrown as it was, for
        // explained() to word.
        if (error.code() == ENOTDIR || error.code() == ELOOP)
            throw BundleFolderChanged(occupant.name, bundleURL);
        throw;
    }
    // A link in place of the record is refused as any link among the bundle's items is, naming it.
    BundleItemLinks::refuseItem(*folder, VMBundle::Layout::metadataFileName);
    const std::optional<QUuid> recorded = RecordedVMIdentifier::of(*folder);
    // If the record is found, it must equal the occupant's id. If there is no record, the folder
    // is accepted only for a VM being made. A listed VM whose record is missing is refused.
    if (recorded ? *recorded != occupant.id : !occupant.beingMade)
        throw BundleFolderChanged(occupant.name, bundleURL);
    return ConfirmedBundleFolder(std::move(*folder));
}

void ConfirmedBundleFolder::confirmStillAt(const QString &bundleURL, const QString &name) const
{
    if (!isStillAt(bundleURL))
        throw BundleFolderChanged(name, bundleURL);
}

// Same check as above, but the sentence `done` tells the user what was already carried out before
// the folder was found changed.
void ConfirmedBundleFolder::confirmStillAt(const QString &bundleURL, const QString &name, const QString &done) const
{
    if (!isStillAt(bundleURL))
        throw BundleFolderChanged(name, bundleURL, done);
}

bool ConfirmedBundleFolder::isStillAt(const QString &bundleURL) const
{
    struct stat held {};
    struct stat there {};
    // Failing to stat the folder's own descriptor is an error and is thrown, not read as the
    // folder having moved.
    if (::fstat(m_folder.descriptor(), &held) != 0)
        throw PlatformError::posix(errno, m_folder.path());
    // Reopened with O_NOFOLLOW, so a link at the path counts as moved even when it points back at
    // this very folder.
    const FileDescriptor atPath(::open(QFile::encodeName(bundleURL).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Any failure to open or stat the path counts as "not still at". For example, a folder renamed
    // away makes the open fail with ENOENT and yields false.
    return atPath.isValid() && ::fstat(atPath.get(), &there) == 0 && FileIdentity::of(held) == FileIdentity::of(there);
}

VirtualMachineError ConfirmedBundleFolder::vanished(const QString &name, const QString &bundleURL)
{
    // Builds the error without throwing it; the caller decides whether to throw.
    return VirtualMachineError::invalidBundle(QStringLiteral("The bundle folder of \"%1\" no longer exists at %2.").arg(name, bundleURL));
}

// Used when the path now names something other than this VM. Unlike gone(), it leaves m_gone
// unset.
BundleFolderChanged::BundleFolderChanged(const QString &name, const QString &bundleURL)
    : VirtualMachineError(Case::invalidOperation,
                          QStringLiteral("the folder of \u201c%1\u201d at %2 was changed outside Zovozu VM Lab and no longer holds this VM, so "
                                         "nothing was written to it. The library is reloaded to show each VM where its folder is now.")
                              .arg(name, bundleURL))
{
}

BundleFolderChanged::BundleFolderChanged(Case errorCase, const QString &sentence)
    : VirtualMachineError(errorCase, sentence)
{
}

BundleFolderChanged BundleFolderChanged::gone(const QString &name, const QString &bundleURL)
{
    BundleFolderChanged refusal(Case::invalidBundle,
                               QStringLiteral("The bundle folder of \"%1\" no longer exists at %2: it was moved, renamed or removed outside Zovozu "
                                              "VM Lab, so nothing was written. The library is reloaded to show each VM where its folder is now.")
                                   .arg(name, bundleURL));
    // The flag is set after construction, because the case-and-sentence constructor does not take
    // it.
    refusal.m_gone = true;
    return refusal;
}

std::exception_ptr BundleFolderChanged::explained(std::exception_ptr failure, const QString &name, const QString &bundleURL)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PlatformError &error) {
        // Only POSIX EACCES, EPERM and EROFS are reworded; every other failure is handed back
        // unchanged.
        if (error.domain() != PlatformError::Domain::posix || (error.code() != EACCES && error.code() != EPERM && error.code() != EROFS))
            return failure;
        // An error without a path names the bundle folder instead.
        const QString item = error.path().isEmpty() ? bundleURL : error.path();
        const QString sentence = error.code() == EROFS
            ? QStringLiteral("the disk that holds the folder of \u201c%1\u201d (%2) is read-only, so nothing could be changed there. Copy the VM to a "
                             "disk you can write (Back Up, then open the copy), or mount the disk for writing, then try again.")
                  .arg(name, bundleURL)
            : QStringLiteral("you may not write in the folder of \u201c%1\u201d (%2): writing %3 was refused. Give your user write permission on the "
                             "folder and everything in it (for instance with the file manager's Properties), then try again.")
                  .arg(name, bundleURL, item);
        // The reworded failure is a plain VirtualMachineError, not a BundleFolderChanged.
        return std::make_exception_ptr(VirtualMachineError(VirtualMachineError::Case::invalidOperation, sentence));
    } catch (...) {
        // A failure that is not a PlatformError is handed back unchanged.
        return failure;
    }
}

// `done` sits between the account of the change and the note on reloading.
BundleFolderChanged::BundleFolderChanged(const QString &name, const QString &bundleURL, const QString &done)
    : VirtualMachineError(Case::invalidOperation,
                          QStringLiteral("the folder of \u201c%1\u201d at %2 was changed outside Zovozu VM Lab while Zovozu VM Lab worked in "
                                         "it, and no longer holds this VM. %3 The library is reloaded to show each VM where its folder is now.")
                              .arg(name, bundleURL, done))
{
}
