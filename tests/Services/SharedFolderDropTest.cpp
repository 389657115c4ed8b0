// SPDX-License-Identifier: MIT
#include "SharedFolderDrop.h"

#include "DeepTree.h"
#include "FileOperations.h"
#include "GuiThreadDiskAllowance.h"
#include "LinkExchange.h"
#include "PlatformError.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/**
 * A guest exchanges the shared folder's item of the dropped folder's name
 * with a link to the user's Documents while drop after drop replaces it:
 * the exchange of the new copy with the old item, and the removal of the
 * old item, never reach the folder behind the link, whatever the timing.
 */
TEST(SharedFolderDropTest, AnItemTheGuestExchangesForALinkNeverLeadsTheDropOutsideTheShare)
{
    const GuiThreadDiskAllowance worker("the test drops the folder as the drop's worker does");
    const QTemporaryDir directory(LinkExchange::scratchFolder() + QStringLiteral("/shared-folder-drop-XXXXXX"));
    ASSERT_TRUE(directory.isValid());
    const LinkExchange::Outside documents(directory.path() + QStringLiteral("/Documents"));
    const QString share = directory.path() + QStringLiteral("/share");
    const QString dropped = directory.path() + QStringLiteral("/host/Project");
    TestFiles::write(dropped + QStringLiteral("/notes.txt"), "notes");
    ASSERT_TRUE(QDir().mkpath(share));

    constexpr int tries = 5000;
    // The copy is made under a hidden name, and the old item leaves under that name: the guest exchanges those too.
    LinkExchange exchange(share, QStringLiteral("Project"), documents.path(), QStringLiteral(".Project.transfer-"));
    int attempt = 0;
    for (; attempt < tries && (attempt % 512 != 0 || documents.isUntouched()); ++attempt) {
        exchange.restore();
        try {
            SharedFolderDrop::copyInto(dropped, share);
        } catch (const PlatformError &) {
            // a refusal is the right end of a lost race
        }
    }
    EXPECT_TRUE(documents.isUntouched()) << "changed on try " << attempt << " after " << exchange.exchanges() << " exchanges:\n"
                                         << documents.snapshot().toStdString();
    EXPECT_EQ(TestFiles::read(dropped + QStringLiteral("/notes.txt")), "notes");
}

} // namespace

namespace {

/// A folder deeper than a path can name and than the descriptors left to the process is dropped whole.
TEST(SharedFolderDropTest, AFolderOfAnyDepthIsCopiedWithFewDescriptors)
{
    const GuiThreadDiskAllowance worker("the test drops the folder as the drop's worker does");
    const QTemporaryDir directory;
    const QString share = directory.path() + QStringLiteral("/share");
    const QString dropped = directory.path() + QStringLiteral("/host/Project");
    const QByteArray name(30, 'p');
    ASSERT_TRUE(QDir().mkpath(share));
    ASSERT_TRUE(QDir().mkpath(dropped));
    DeepTree::makeChain(dropped, 200, name, "deep");

    try {
        const DeepTree::DescriptorLimit limit(48);
        ASSERT_TRUE(limit.isSet());
        EXPECT_EQ(SharedFolderDrop::copyInto(dropped, share), 4U);
    } catch (const std::exception &error) {
        ADD_FAILURE() << error.what();
    }
    const DeepTree::Chain copy = DeepTree::readChain(share + QStringLiteral("/Project"), name);
    EXPECT_EQ(copy.depth, 200);
    EXPECT_EQ(copy.leaf, "deep");
    EXPECT_EQ(QDir(share).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {QStringLiteral("Project")});
    // QTemporaryDir removes by path, which cannot reach that deep.
    FileOperations::removeItem(share);
    FileOperations::removeItem(dropped);
}

} // namespace
