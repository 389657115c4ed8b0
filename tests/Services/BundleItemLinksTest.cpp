// SPDX-License-Identifier: MIT
#include "BundleItemLinks.h"

#include "ConfinedFolder.h"
#include "FromEventLoop.h"
#include "StoreTestFixture.h"
#include "TestFiles.h"
#include "UserFolder.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"

#include <QDir>
#include <QFileInfo>

namespace {

class BundleItemLinksTest : public StoreTest
{
protected:
    /// A bundle folder as another machine would hand it over: its two files and the usual folders, outside the library.
    QString bundleFromElsewhere(const QString &name)
    {
        // Placed under Downloads, outside the library, as a bundle handed over from another
        // machine would be.
        const QString url = m_home.path() + QStringLiteral("/Downloads/") + name + QStringLiteral(".vm");
        for (const char *folder : {"SavedState", "RestoreImages", "Logs", "Bootstrap", "Snapshots"})
            QDir().mkpath(url + QLatin1Char('/') + QLatin1String(folder));
        write(url + QStringLiteral("/Metadata.json"), sharedJSONEncoder().encode(sampleMetadata(name)));
        write(url + QStringLiteral("/SharedFolders.json"), "[]");
        return url;
    }

    /// Puts a link to `target` where the bundle's `item` belongs, in place of whatever was there.
    static void linkInPlaceOf(const QString &bundle, const QString &item, const QString &target)
    {
        const QString path = bundle + QLatin1Char('/') + item;
        // Only a real directory is removed recursively. A link, even one to a folder, is removed
        // with QFile::remove, so the user's folder it points at is never emptied.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
        // Nested items such as a snapshot entry need their parent folder to exist before the link
        // is made.
        QDir().mkpath(QFileInfo(path).absolutePath());
        TestFiles::makeLink(target, path);
    }

    // The curly quotes must match the store's sentence exactly, because the tests look for it with
    // contains.
    static QString refusal(const QString &item, const QString &bundleName)
    {
        return QStringLiteral("\u201c%1\u201d in the bundle \u201c%2.vm\u201d is a symbolic link.").arg(item, bundleName);
    }

    // The user's folder and its file serve as link targets, and expectUntouched checks afterwards
    // that neither changed.
    const UserFolder m_user{m_home.path() + QStringLiteral("/Documents")};
};

} // namespace

TEST_F(BundleItemLinksTest, ALinkInPlaceOfAnyItemRefusesTheImportWithASentenceAndTouchesNothingOfTheUsers)
{
    // Covers every layout item plus one entry inside Snapshots, so nested items are checked too.
    QStringList items = BundleItemLinks::layoutItems();
    items << QStringLiteral("Snapshots/6B1C3D80-5E7A-4F5B-9C51-0D2E7A4B1F33");
    int index = 0;
    for (const QString &item : items) {
        // Each item is tried once as a link to a file and once as a link to a folder.
        for (const QString &target : {m_user.file(), m_user.path()}) {
            SCOPED_TRACE((item + QStringLiteral(" -> ") + target).toStdString());
            // Each run gets a fresh name, so bundles left in Downloads by earlier runs never clash
            // with the next one.
            const QString name = QStringLiteral("Traveller%1").arg(index++);
            const QString bundle = bundleFromElsewhere(name);
            linkInPlaceOf(bundle, item, target);

            const VirtualMachineError error =
                thrownVirtualMachineError([&] {
                // get() rethrows the store's failure so that thrownVirtualMachineError can capture
                // it.
                outcomeFromEventLoop([&] { return store().registerExistingBundleAsync(bundle, VMStore::IdentityClash::takeNewIdentity); }).get();
            });
            EXPECT_TRUE(error.errorDescription().contains(refusal(item, name))) << error.errorDescription().toStdString();
            // An empty store shows that the refused bundle was not registered, even in part.
            EXPECT_TRUE(store().bundles().isEmpty());
            m_user.expectUntouched();
        }
    }
}

TEST_F(BundleItemLinksTest, ASaveRefusesALinkThatCameAfterTheLoadAndWritesNothingOfTheUsers)
{
    // The save removes the restore-image record and empties Bootstrap: through a link either would reach the user's folder.
    for (const char *link : {"RestoreImages", "Bootstrap", "RestoreImages/RestoreImage.json", "Bootstrap/manifest.json", "SavedState"}) {
        for (const QString &target : {m_user.path(), m_user.file()}) {
            const QString item = QString::fromUtf8(link);
            SCOPED_TRACE((item + QStringLiteral(" -> ") + target).toStdString());
            // The bundle is saved and loaded before the link appears, so the refusal must come
            // from the save itself.
            const VMBundle bundle = savedBundle(QStringLiteral("Loaded"));
            linkInPlaceOf(bundle.bundleURL, item, target);

            // Clearing both fields makes the save remove the restore-image record and empty
            // Bootstrap, which are the writes that could follow the link.
            VMBundle changed = bundle;
            changed.metadata.restoreImageInfo.reset();
            changed.firstBootConfig.reset();
            const VirtualMachineError error = thrownVirtualMachineError([&] { outcomeFromEventLoop([&] { return store().updateBundleAsync(changed); }).get(); });
            EXPECT_TRUE(error.errorDescription().contains(refusal(item, QStringLiteral("Loaded")))) << error.errorDescription().toStdString();
            m_user.expectUntouched();

            // Removing the link itself, not its target, before deleting the bundle means the
            // delete meets no link into the user's folder.
            QFile::remove(bundle.bundleURL + QLatin1Char('/') + item);
            outcomeFromEventLoop([&] { return store().deleteBundleAsync(bundle.id()); }).get();
        }
    }
}
