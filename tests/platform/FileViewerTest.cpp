// SPDX-License-Identifier: MIT
#include "FileViewer.h"

#include "DesktopOpener.h"

#include "EventLoopWait.h"
#include "StrayDescriptor.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(DesktopFileViewerTest, AFolderOpenerThatCannotStartOrFailsIsReported)
{
    // The path appears only in the message; nothing is opened there.
    const QString bundle = QStringLiteral("/srv/library/Debian.vm");
    const struct {
        const char *opener;
        const char *why;
    } cases[] = {
        {"/nonexistent/xdg-open", "no opener is installed"},
        {"false", "the opener found nothing to open the folder with"},
    };
    for (const auto &[opener, why] : cases) {
        SCOPED_TRACE(why);
        DesktopFileViewer viewer(QString::fromUtf8(opener), false);
        QStringList reasons;
        viewer.revealItem(bundle, [&reasons](const QString &reason) { reasons << reason; });
        // The reason arrives asynchronously, so the event loop runs until it does.
        ASSERT_TRUE(EventLoopWait::waitUntil([&reasons] { return !reasons.isEmpty(); }));
        EXPECT_EQ(reasons, QStringList{QStringLiteral("No file manager could be opened to show “/srv/library/Debian.vm”.")});
    }
}

TEST(DesktopOpenerTest, AWebPageNoBrowserCanShowIsReported)
{
    const QUrl page(QStringLiteral("https://example.org/download"));
    for (const char *opener : {"/nonexistent/xdg-open", "false"}) {
        SCOPED_TRACE(opener);
        QStringList reasons;
        // The opener program is passed last, and the reason names the page's address.
        DesktopOpener::openWebPage(page, [&reasons](const QString &reason) { reasons << reason; }, QString::fromUtf8(opener));
        ASSERT_TRUE(EventLoopWait::waitUntil([&reasons] { return !reasons.isEmpty(); }));
        EXPECT_EQ(reasons, QStringList{QStringLiteral("No web browser could be opened to show “https://example.org/download”.")});
    }
}

TEST(DesktopOpenerTest, TheOpenerHoldsNoDescriptorOfTheApplication)
{
    const QTemporaryDir directory;
    const StrayDescriptor stray;
    const QString opener = directory.path() + QStringLiteral("/xdg-open");
    // The opener script gets this path as its first argument and writes the probe's output there.
    const QString report = directory.path() + QStringLiteral("/report");
    // It fails, so that its end is told.
    StrayDescriptor::writeScript(opener, stray.probe() + " > \"$1\"; exit 1");
    bool failed = false;
    DesktopOpener::open(opener, report, [&failed] { failed = true; });
    ASSERT_TRUE(EventLoopWait::waitUntil([&failed] { return failed; }));
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read only after the failure callback, when the script has finished writing; the text must
    // equal stray.notHeld().
    EXPECT_EQ(QString::fromUtf8(file.readAll()), stray.notHeld());
}

} // namespace
