// SPDX-License-Identifier: MIT
#include "CopiedBundleSource.h"

#include "PlatformError.h"
#include "RecordedVMIdentifier.h"
#include "SparseCopy.h"
#include "VMBundle.h"

#include <optional>

namespace {

} // namespace

CopiedBundleSource::CopiedBundleSource(VM vm, ConfirmedBundleFolder folder)
    : m_vm(std::move(vm))
    , m_folder(std::move(folder))
{
}

CopiedBundleSource CopiedBundleSource::open(const VM &vm)
{
    try {
        return CopiedBundleSource(vm, ConfirmedBundleFolder::open(vm.bundleURL, {vm.id, vm.name, false}));
    } catch (const BundleFolderChanged &refusal) {
        // A folder that has gone fails as a copy of a missing folder does, naming it.
        if (refusal.isGone())
            throw PlatformError::posix(ENOENT, vm.bundleURL);
        throw SourceFolderChanged(vm.failure, vm.name, vm.bundleURL);
    } catch (const VirtualMachineError &error) {
        // A link in place of the record: said with the copy's own words, not as a bundle that could not be read.
        throw VirtualMachineError(vm.failure, error.detail());
    }
}

LeftOutItems CopiedBundleSource::copyInto(const QString &stagedURL) const
{
    LeftOutItems leftOut;
    try {
        leftOut = SparseCopy::copyTreeInto(folder().descriptor(), m_vm.bundleURL, stagedURL, TreeContentCopy::Permissions::ownerWritable);
    } catch (const PlatformError &error) {
        // The staged folder is the copy's own: the user knows the item by its place in the VM's folder.
        throw error.namingBelow(stagedURL, m_vm.bundleURL);
    }
    confirmCopy(stagedURL);
    return leftOut;
}

void CopiedBundleSource::confirmCopy(const QString &copyURL) const
{
    confirm(ConfinedFolder::open(copyURL));
}

void CopiedBundleSource::confirmCopied() const
{
    confirm(folder());
}

void CopiedBundleSource::confirm(const ConfinedFolder &record) const
{
    try {
        m_folder.confirmStillAt(m_vm.bundleURL, m_vm.name);
    } catch (const BundleFolderChanged &) {
        throw SourceFolderChanged(m_vm.failure, m_vm.name, m_vm.bundleURL);
    }
    // The folder is the one confirmed at the start, but its record may have been replaced by another VM's meanwhile.
    if (RecordedVMIdentifier::of(record) != m_vm.id)
        throw SourceFolderChanged(m_vm.failure, m_vm.name, m_vm.bundleURL);
}

SourceFolderChanged::SourceFolderChanged(Case errorCase, const QString &name, const QString &bundleURL)
    : VirtualMachineError(errorCase,
        QStringLiteral("the folder of \u201c%1\u201d at %2 was changed outside Zovozu VM Lab while it was copied and no longer "
                       "holds this VM, so no copy was made. The library is reloaded to show each VM where its folder is now.")
            .arg(name, bundleURL))
{
}

bool SourceFolderChanged::isOne(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SourceFolderChanged &) {
        return true;
    } catch (...) {
        return false;
    }
}
