// SPDX-License-Identifier: MIT
#include "UnfinishedBundle.h"

#include "../Services/StoreTestFixture.h"
#include "../support/EventLoopWait.h"
#include "ProtectionMirror.h"

#include <QDir>

namespace {

// Builds on StoreTest and adds a listing of every entry in a folder, hidden ones included.
class UnfinishedBundleTest : public StoreTest
{
protected:
    /// Everything in `folder`, hidden items included.
    static QStringList entries(const QString &folder)
    {
        // The allowance object covers only this listing and names the reason for it.
        const GuiThreadDiskAllowance check("the test lists the folder");
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
};

TEST_F(UnfinishedBundleTest, AGuardDroppedBeforeItsCreationEndedStillTakesTheBundleAwayOnWorkers)
{
    const struct {
        const char *what;
        bool registered;
    } cases[] = {
        {"a VM the library lists", true},
        {"a folder the library never listed", false},
    };
    // In one case the bundle is registered in the store and in the other only its folder exists;
    // the guard must remove both.
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // What the user had in the chosen folder before the creation made its bundle and the folder of mirrors there.
        const QString chosen = outside(QString::fromLatin1(testCase.what));
        // mine.txt is the user's own file, which must survive the removal.
        write(chosen + QStringLiteral("/mine.txt"), "mine");
        const QString bundleURL = chosen + QStringLiteral("/Doomed.vm");
        std::optional<QString> newMirrorRoot;
        QUuid id = QUuid::createUuid();
        {
            const GuiThreadDiskAllowance setUp("the test makes what a creation made, as its workers do");
            // mirrorRootToMake is asked for the mirror root before the bundle exists; the result
            // is checked below and then handed to the guard.
            newMirrorRoot = UnfinishedBundle::mirrorRootToMake(bundleURL);
            if (testCase.registered) {
                id = savedBundle(QStringLiteral("Doomed"), chosen).id();
            } else {
                ASSERT_EQ(store().createBundleDirectory(chosen, QStringLiteral("Doomed")), bundleURL);
                // The unregistered case writes a mirror entry by hand, so the folder of mirrors
                // exists just as in the registered case.
                write(ProtectionMirror::mirrorURL(bundleURL) + QStringLiteral("/Metadata.json"), "{}");
            }
        }
        ASSERT_TRUE(newMirrorRoot);
        // Three entries are expected: mine.txt, the bundle folder and the folder of mirrors.
        ASSERT_EQ(entries(chosen).size(), 3) << entries(chosen).join(u' ').toStdString();

        // The creation's frame goes without saying how it ended: the guard starts the removal, which outlives it.
        runFromEventLoop([&] { UnfinishedBundle dropped(store(), m_logging, bundleURL, id, newMirrorRoot); });
        // The removal runs on workers after the guard is gone, so the test polls until only
        // mine.txt is left.
        EXPECT_TRUE(EventLoopWait::waitUntil([&] { return entries(chosen) == QStringList {QStringLiteral("mine.txt")}; }))
            << entries(chosen).join(u' ').toStdString();
        // The bundle is gone from the store by id, and no bundle is listed at all.
        EXPECT_FALSE(store().bundle(id));
        EXPECT_TRUE(store().bundles().isEmpty());
        EXPECT_EQ(read(chosen + QStringLiteral("/mine.txt")), QStringLiteral("mine"));
    }
}

} // namespace
