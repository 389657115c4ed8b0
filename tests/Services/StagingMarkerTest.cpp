// SPDX-License-Identifier: MIT
#include "StagingMarker.h"

#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "GuiThreadDiskCheck.h"
#include "ProtectionMirror.h"
#include "TemporaryHome.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Shared by the handler and the checks below, each entry reads as the operation, a space and the
// path, such as "remove" followed by the staging folder's path.
QStringList recorded;

// Installed through GuiThreadDiskCheck::setHandler; it only appends, so the checks below test that
// each expected entry is present, not the order or the count of findings.
void record(const char *operation, const QString &path) { recorded << QString::fromLatin1(operation) + QLatin1Char(' ') + path; }

/// Takes the findings of the GUI thread's check for as long as it lives, in place of the suite's handler.
class RecordedFindings
{
public:
    // setHandler hands back the handler it replaces, which the destructor puts back, so the
    // suite's handler returns even when an expectation fails mid-case.
    RecordedFindings()
        : m_previous(GuiThreadDiskCheck::setHandler(&record))
    {
        // Cleared on each construction, so one case's findings never count toward the next case's
        // expectations.
        recorded.clear();
    }
    ~RecordedFindings() { GuiThreadDiskCheck::setHandler(m_previous); }
    // A copy would put m_previous back a second time, possibly over a handler installed later.
    RecordedFindings(const RecordedFindings &) = delete;
    RecordedFindings &operator=(const RecordedFindings &) = delete;

private:
    GuiThreadDiskCheck::Handler m_previous;
};

} // namespace

TEST(StagingMarkerTest, TheRemovalsOfAMarkedFolderAndOfAnEmptyMirrorFolderAreSeenByTheGuiThreadsCheck)
{
    // Reached from the GUI thread, each step is a finding: every removal goes through a helper the check sees.
    const TemporaryHome home;
    const QString staged = home.path() + QStringLiteral("/.Guest.staging-1");
    const QString mirrorRoot = ProtectionMirror::mirrorRootURL(home.path() + QStringLiteral("/Guest.vm"));
    {
        // The layout is written inside this scope, which ends before any recorder is installed or
        // any removal runs, so only the removals meet the check.
        const GuiThreadDiskAllowance setUp("the test lays out the folders it removes");
        QDir().mkpath(staged);
        StagingMarker::write(staged);
        TestFiles::write(staged + QStringLiteral("/Disk.img"), "disk");
        QDir().mkpath(mirrorRoot);
    }
    // Built from StagingMarker::fileName, so the expected finding follows the marker's real name.
    const QString markerPath = staged + QLatin1Char('/') + StagingMarker::fileName.toString();
    const struct {
        const char *what;
        std::function<void()> removal;
        QStringList expected;
    } cases[] = {
        {"a marked folder", [&] { StagingMarker::removeMarkedFolder(staged); },
         {QStringLiteral("remove ") + staged + QStringLiteral("/Disk.img"), QStringLiteral("remove ") + markerPath, QStringLiteral("remove ") + staged}},
        {"an empty mirror folder", [&] { ProtectionMirror::removeMirrorRootIfEmpty(home.path() + QStringLiteral("/Guest.vm")); },
         {QStringLiteral("remove ") + mirrorRoot}},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const RecordedFindings findings;
        // Each removal runs from the event loop, on the GUI thread, which is where the check
        // applies.
        runFromEventLoop(testCase.removal);
        for (const QString &removal : testCase.expected)
            EXPECT_TRUE(recorded.contains(removal)) << removal.toStdString() << " not in " << recorded.join(QStringLiteral("; ")).toStdString();
    }
    // Beyond being reported, both folders must really be gone after the two cases.
    EXPECT_FALSE(QFileInfo::exists(staged));
    EXPECT_FALSE(QFileInfo::exists(mirrorRoot));
}
