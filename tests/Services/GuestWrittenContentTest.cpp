// SPDX-License-Identifier: MIT
#include "GuestWrittenContent.h"

#include "DeepTree.h"
#include "FileOperations.h"
#include "FileSystemTraps.h"
#include "GuiThreadDiskAllowance.h"
#include "PlatformError.h"
#include "QtPrinters.h"
#include "TemporaryHome.h"
#include "TestFiles.h"
#include "WithoutAccessOverride.h"

#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

namespace {

// Fixture for the tests below: each test gets a temporary home holding the "Dev.vm" bundle path,
// and may read the disk from the test's own thread.
class GuestWrittenContentTest : public ::testing::Test
{
protected:
    // Held for the fixture's whole life, so the blocking reads of every test, run here as the
    // workers would run them, are allowed.
    const GuiThreadDiskAllowance m_worker{"the test reads the guest's folder as the backup's, clone's and export's workers do"};

    QString bundle() const { return m_home.path() + QStringLiteral("/Dev.vm"); }
    QString automation(const QString &relative = {}) const
    {
        // For example, automation("pipe") gives "<home>/Dev.vm/Automation/pipe", while an empty
        // argument gives the folder itself with no trailing slash.
        return bundle() + QStringLiteral("/Automation") + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
    }

    TemporaryHome m_home;
};

} // namespace

TEST_F(GuestWrittenContentTest, OnlyTheAutomationFolderIsTheGuests)
{
    // Paths are relative to the bundle: the folder itself and anything under it, hidden names
    // included, belong to the guest.
    for (const char *path : {"Automation", "Automation/Responses/a.json", "Automation/.hidden"})
        EXPECT_TRUE(GuestWrittenContent::contains(QString::fromUtf8(path))) << path;
    // A name that only starts with "Automation", the same name deeper in the tree, and the empty
    // path do not.
    for (const char *path : {"Automations", "AutomationX/a", "Logs/Automation", "Metadata.json", ""})
        EXPECT_FALSE(GuestWrittenContent::contains(QString::fromUtf8(path))) << path;
}

TEST_F(GuestWrittenContentTest, TheFirstItemACopyCannotReadIsNamed)
{
    // Root would otherwise read a mode-0 file and list a closed folder, and no failure would be
    // seen.
    const WithoutAccessOverride noOverride;
    if (!noOverride.isActive())
        GTEST_SKIP() << "root could not give up its access override";

    // Readable content of every kind passes.
    TestFiles::write(automation(QStringLiteral("Responses/.hidden/a.json")), "{}");
    // A link to nothing and a pipe with no writer must neither fail the scan nor make it block.
    TestFiles::makeLink(QStringLiteral("/nonexistent"), automation(QStringLiteral("dangling")));
    TestFiles::makeFifo(automation(QStringLiteral("pipe")));
    EXPECT_EQ(GuestWrittenContent::unreadableItem(bundle()), std::nullopt);

    // A file only its owner could read, once it is not ours, and a folder nobody may list.
    TestFiles::write(automation(QStringLiteral("Responses/private.json")), "{}");
    ::chmod(QFile::encodeName(automation(QStringLiteral("Responses/private.json"))).constData(), 0);
    // The mode is put back before any ASSERT below can return early, so the file is never left
    // unreadable.
    const std::optional<QString> file = GuestWrittenContent::unreadableItem(bundle());
    ::chmod(QFile::encodeName(automation(QStringLiteral("Responses/private.json"))).constData(), 0644);
    ASSERT_TRUE(file.has_value());
    // The item is named relative to the bundle, with the system's error text in parentheses.
    EXPECT_EQ(*file, QStringLiteral("\"Automation/Responses/private.json\" in the VM's shared automation folder cannot be read (Permission "
                                    "denied). The guest wrote it there; make it readable or remove it, then try again."));

    // private.json is readable again by now, so this folder is the only item left to report; only
    // the start of the message is compared.
    const FileSystemTraps::UnreadableFolder locked(automation(QStringLiteral("Clipboard/Locked")));
    const std::optional<QString> folder = GuestWrittenContent::unreadableItem(bundle());
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->startsWith(QStringLiteral("\"Automation/Clipboard/Locked\" in the VM's shared automation folder cannot be read")))
        << folder->toStdString();
}

TEST_F(GuestWrittenContentTest, AnAutomationFolderThatIsNoFolderIsNotLookedInto)
{
    QDir().mkpath(bundle());
    // An Automation that is a link is not followed, so whatever lies under /root is never
    // reported.
    TestFiles::makeLink(QStringLiteral("/root"), automation());
    EXPECT_EQ(GuestWrittenContent::unreadableItem(bundle()), std::nullopt);
    QFile::remove(automation());
    // A plain file in the folder's place is not looked into either.
    TestFiles::write(automation(), "a file");
    EXPECT_EQ(GuestWrittenContent::unreadableItem(bundle()), std::nullopt);
}

TEST_F(GuestWrittenContentTest, ATreeOfAnyDepthIsReadWithFewDescriptors)
{
    ASSERT_TRUE(QDir().mkpath(automation(QStringLiteral("Responses"))));
    // This makes 300 nested levels: a walk that kept one descriptor open per level would exceed
    // the limit of 48 set below.
    DeepTree::makeChain(automation(QStringLiteral("Responses")), 300, "r", "{}");
    std::optional<QString> unreadable;
    {
        // The limit is scoped so that it is lifted before the expectations and the removal below.
        const DeepTree::DescriptorLimit limit(48);
        ASSERT_TRUE(limit.isSet());
        unreadable = GuestWrittenContent::unreadableItem(bundle());
    }
    EXPECT_EQ(unreadable, std::nullopt);
    FileOperations::removeItem(automation());
}

TEST_F(GuestWrittenContentTest, TheHostsShortageOfDescriptorsIsNotBlamedOnTheGuest)
{
    // A limit of 0 leaves no free descriptor, so the first open fails with EMFILE.
    if (DeepTree::sanitizersNeedDescriptors())
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own, and this test leaves the process none";
    TestFiles::write(automation(QStringLiteral("Responses/a.json")), "{}");
    try {
        std::optional<QString> unreadable;
        {
            const DeepTree::DescriptorLimit limit(0);
            ASSERT_TRUE(limit.isSet());
            unreadable = GuestWrittenContent::unreadableItem(bundle());
        }
        // Getting here means the scan returned, with or without a message, instead of reporting
        // the host's failure.
        ADD_FAILURE() << "no failure of the host's: " << unreadable.value_or(QStringLiteral("(readable)")).toStdString();
    } catch (const PlatformError &error) {
        // The shortage must come out as the host's own error, EMFILE, and its text must not blame
        // the guest.
        EXPECT_EQ(error.code(), EMFILE) << error.what();
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QStringLiteral("guest"))) << error.what();
    }
}
