// SPDX-License-Identifier: MIT
#include "SharedFolderDrop.h"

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
    const QTemporaryDir directory;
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
