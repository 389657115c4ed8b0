// SPDX-License-Identifier: MIT
// The state behind the details pane that lives outside the widgets: the
// action grid, the disk-expansion figures, the export run, template saving,
// revealing the guest tools.
#include "BusyThreadPool.h"
#include "DiskExpansionPlan.h"
#include "JSONCoding.h"
#include "VMDetailsActions.h"
#include "VMDetailsViewModel.h"
#include "VMExportRun.h"
#include "VMTemplateService.h"
#include "TestBundle.h"
#include "ViewModelTestFixture.h"
#include "WriteStepThreads.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <cmath>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace CoordinatorTesting;

// ---- The action grid --------------------------------------------------------------------------

struct GridCase {
    // A row of the grid: the name labels any failure, and enabled lists the action keys expected
    // on, in the order states() yields them, since the list comparison below is order-sensitive.
    const char *name;
    VMInstallState install;
    VMRuntimeState run;
    bool savedState;
    bool busy;
    std::vector<const char *> enabled;
};

// Keeps only the enabled actions and keeps their order, so a comparison checks both which actions
// are on and the order the grid shows them in.
QStringList enabledKeys(const QList<VMDetailsActionState> &states)
{
    QStringList keys;
    for (const VMDetailsActionState &state : states) {
        if (state.enabled)
            keys << VMDetailsActions::key(state.action);
    }
    return keys;
}

// Lists every action the grid holds, enabled or not, so a check can tell an action that is shown
// but off from one that is not offered at all.
QStringList shownKeys(const QList<VMDetailsActionState> &states)
{
    QStringList keys;
    for (const VMDetailsActionState &state : states)
        keys << VMDetailsActions::key(state.action);
    return keys;
}

// Builds a bundle at a fixed library path through the TestBundle builder, then sets hasSavedState
// on its metadata directly. The guest defaults to macOS, which gets both guide actions.
VMBundle gridBundle(VMInstallState install, VMRuntimeState run, bool savedState, VMGuestOSType guest = VMGuestOSType::macOS)
{
    VMBundle bundle = TestBundle(QStringLiteral("/library/Dev.vm")).installState(install).runState(run).guest(guest);
    bundle.metadata.hasSavedState = savedState;
    return bundle;
}

TEST(VMDetailsActionsTest, EnabledActionsFollowInstallRunAndSavedStateAndBusy)
{
    using enum VMRuntimeState;
    const VMInstallState installed = VMInstallState::installed;
    const VMInstallState pending = VMInstallState::notInstalled;
    // While busy, only these two are expected on, even with a saved state or a running guest: busy
    // turns off every other action.
    const std::vector<const char *> guides{"diskGuide", "guestTools"};
    // The stopped rows still list "stop"; the loop strips it, so "not installed" ends up expecting
    // only exportVM and deleteVM.
    const GridCase cases[] = {
        {"stopped", installed, stopped, false, false,
         {"start", "stop", "expandDisk", "settings", "diskGuide", "guestTools", "clone", "exportVM", "saveAsTemplate", "deleteVM"}},
        {"stopped, saved state", installed, stopped, true, false,
         {"start", "diskGuide", "guestTools", "clone", "exportVM", "saveAsTemplate", "deleteVM", "resumeSavedState", "discardSavedState"}},
        {"running", installed, running, false, false, {"pause", "saveState", "stop", "diskGuide", "guestTools", "saveAsTemplate"}},
        {"paused", installed, paused, false, false, {"resume", "saveState", "stop", "diskGuide", "guestTools", "saveAsTemplate"}},
        {"stopping", installed, stopping, false, false, {"stop", "diskGuide", "guestTools", "saveAsTemplate"}},
        {"not installed", pending, stopped, false, false, {"stop", "exportVM", "deleteVM"}},
        {"busy", installed, stopped, true, true, guides},
        {"busy and running", installed, running, false, true, guides},
    };
    for (const GridCase &grid : cases) {
        // Inputs are given by position: the bundle, then the busy flag, then four fields left
        // empty here. Another case fills the third and fourth with a guest tools state and help
        // text, and the sixth with a held reason.
        QList<VMDetailsActionState> states = VMDetailsActions::states({gridBundle(grid.install, grid.run, grid.savedState), grid.busy, {}, {}, {}, {}});
        // The expected list is built from the row's Latin-1 keys, then adjusted for the stop rule
        // below.
        QStringList expected;
        for (const char *key : grid.enabled)
            expected << QString::fromLatin1(key);
        // Stop is enabled for any run state but stopped.
        if (grid.run == stopped)
            expected.removeAll(QStringLiteral("stop"));
        EXPECT_EQ(enabledKeys(states), expected) << grid.name;
        // resumeSavedState is present in the grid only when the bundle has a saved state, whether
        // or not it is enabled.
        EXPECT_EQ(shownKeys(states).contains(QStringLiteral("resumeSavedState")), grid.savedState) << grid.name;
        // Without a saved state the grid holds 13 actions; a saved state adds resumeSavedState and
        // discardSavedState, giving 15.
        EXPECT_EQ(states.size(), grid.savedState ? 15 : 13) << grid.name;
    }
}

TEST(VMDetailsActionsTest, ALongOperationOnTheFilesTurnsOffWhatItWouldRefuseWithItsReason)
{
    // Passed as the sixth Inputs field, this text must come back as the help of each action the
    // held operation turns off.
    const QString held = QStringLiteral("An export of this virtual machine is in progress.");
    const auto keys = [](std::initializer_list<const char *> names) {
        QStringList list;
        for (const char *name : names)
            list << QString::fromLatin1(name);
        return list;
    };
    // Every action refused while the files are held. Each must carry the held text as its help,
    // except where a saved state gives its own reason first.
    const QStringList refused = keys({"start", "resumeSavedState", "discardSavedState", "settings", "expandDisk", "clone", "exportVM", "deleteVM"});
    for (const bool savedState : {false, true}) {
        SCOPED_TRACE(savedState ? "with a saved state" : "without a saved state");
        // Not busy, only held, so any action turned off here is turned off by the held reason
        // alone.
        const VMDetailsActions::Inputs inputs{gridBundle(VMInstallState::installed, VMRuntimeState::stopped, savedState), false, {}, {}, {}, held};
        const QList<VMDetailsActionState> states = VMDetailsActions::states(inputs);
        // The export copies the saved state too: discarding it under the copy is refused as well.
        EXPECT_EQ(enabledKeys(states), keys({"diskGuide", "guestTools", "saveAsTemplate"}));
        for (const VMDetailsActionState &state : states) {
            const QString key = VMDetailsActions::key(state.action);
            // A saved state blocks settings and disk growth first, and says so.
            const bool savedStateSaysWhy = savedState && (key == QStringLiteral("settings") || key == QStringLiteral("expandDisk"));
            if (refused.contains(key) && !savedStateSaysWhy)
                EXPECT_EQ(state.help, held) << key.toStdString();
        }
        // Once the operation ends the VM can be started: the action still belongs to it.
        EXPECT_TRUE(VMDetailsActions::applies(inputs, VMDetailsAction::start));
        // isEnabled agrees with states(): deleteVM is off while the operation holds the files,
        // although it still applies.
        EXPECT_FALSE(VMDetailsActions::isEnabled(inputs, VMDetailsAction::deleteVM));
    }
}

TEST(VMDetailsActionsTest, NoBundleDisablesEverythingAndWindowsHasNoGuides)
{
    // Default Inputs have no bundle, so no action is enabled at all.
    EXPECT_EQ(enabledKeys(VMDetailsActions::states(VMDetailsActions::Inputs{})), QStringList());

    // A Windows guest gets neither guide action enabled.
    const QList<VMDetailsActionState> windows
        = VMDetailsActions::states({gridBundle(VMInstallState::installed, VMRuntimeState::stopped, false, VMGuestOSType::windows), false, {}, {}, {}, {}});
    EXPECT_FALSE(enabledKeys(windows).contains(QStringLiteral("diskGuide")));
    EXPECT_FALSE(enabledKeys(windows).contains(QStringLiteral("guestTools")));

    // A Linux guest with its tools installed: the guide titles name Linux, the tools action reads
    // "Repair", and the help passed in the fourth field is used as that action's help unchanged.
    const QList<VMDetailsActionState> linux
        = VMDetailsActions::states({gridBundle(VMInstallState::installed, VMRuntimeState::stopped, false, VMGuestOSType::linux), false,
                                    GuestToolsState::installed, QStringLiteral("help"), {}, {}});
    // Returns the state the grid holds for the given action.
    const auto find = [&linux](VMDetailsAction action) { return *std::find_if(linux.begin(), linux.end(), [action](auto &s) { return s.action == action; }); };
    EXPECT_EQ(find(VMDetailsAction::diskGuide).title, QStringLiteral("Use New Space In Linux"));
    EXPECT_EQ(find(VMDetailsAction::guestTools).title, QStringLiteral("Repair Kestrum Tools"));
    EXPECT_EQ(find(VMDetailsAction::guestTools).help, QStringLiteral("help"));
}

TEST(VMDetailsActionsTest, SaveStateIsOfferedToEveryRunningGuestButWindowsWhichIsToldWhy)
{
    // Each row pairs a guest and a run state with whether saveState should be on; Windows is off
    // for both running and paused.
    const struct {
        VMGuestOSType guest;
        VMRuntimeState run;
        bool enabled;
    } cases[] = {
        {VMGuestOSType::macOS, VMRuntimeState::running, true},  {VMGuestOSType::linux, VMRuntimeState::paused, true},
        {VMGuestOSType::windows, VMRuntimeState::running, false}, {VMGuestOSType::windows, VMRuntimeState::paused, false},
    };
    for (const auto &testCase : cases) {
        // The trace names the guest and run state in their raw forms, so a failing row can be told
        // apart.
        SCOPED_TRACE(toRaw(testCase.guest).toStdString() + " " + toRaw(testCase.run).toStdString());
        const VMDetailsActions::Inputs inputs{gridBundle(VMInstallState::installed, testCase.run, false, testCase.guest), false, {}, {}, {}, {}};
        EXPECT_EQ(VMDetailsActions::isEnabled(inputs, VMDetailsAction::saveState), testCase.enabled);
        for (const VMDetailsActionState &state : VMDetailsActions::states(inputs)) {
            if (state.action != VMDetailsAction::saveState)
                continue;
            // When offered, the help is just the action's title; when refused, it tells the user
            // to shut Windows down.
            if (testCase.enabled)
                EXPECT_EQ(state.help, QStringLiteral("Save State"));
            else
                EXPECT_TRUE(state.help.contains(QStringLiteral("Shut Windows down instead."))) << state.help.toStdString();
        }
    }
}

TEST(VMDetailsActionsTest, BlockedSettingsExplainWhy)
{
    // Returns the help of the named action, or an empty string if the grid lacks it, so a missing
    // action fails the comparison instead of matching.
    const auto help = [](const VMBundle &bundle, VMDetailsAction action) {
        for (const VMDetailsActionState &state : VMDetailsActions::states({bundle, false, {}, {}, {}, {}}))
            if (state.action == action)
                return state.help;
        return QString();
    };
    const VMBundle running = gridBundle(VMInstallState::installed, VMRuntimeState::running, false);
    // A running VM gives the stop reason for both settings and disk growth.
    EXPECT_EQ(help(running, VMDetailsAction::settings), QStringLiteral("Stop the VM before changing VM settings."));
    EXPECT_EQ(help(running, VMDetailsAction::expandDisk), QStringLiteral("Stop the VM before changing disk capacity."));
    const VMBundle saved = gridBundle(VMInstallState::installed, VMRuntimeState::stopped, true);
    // A stopped VM with a saved state gives the discard reason instead.
    EXPECT_EQ(help(saved, VMDetailsAction::settings), QStringLiteral("Discard the saved state before changing VM settings."));
    EXPECT_EQ(help(saved, VMDetailsAction::expandDisk), QStringLiteral("Discard the saved state before changing disk capacity."));
    const VMBundle free = gridBundle(VMInstallState::installed, VMRuntimeState::stopped, false);
    // With nothing blocking it, expandDisk's help describes the action itself.
    EXPECT_EQ(help(free, VMDetailsAction::expandDisk), QStringLiteral("Increase the VM's disk capacity without creating a new VM."));
}

TEST(VMDetailsActionsTest, AVMNotInstalledNamesItsOwnSystemAndSaysWhyItCannotStart)
{
    // Each row gives the expected start and settings help for a guest that is not installed. A
    // failed install tells the user to delete and recreate; one still in progress says to wait.
    const struct {
        VMGuestOSType guest;
        VMInstallState install;
        const char *start;
        const char *settings;
    } cases[] = {
        {VMGuestOSType::linux, VMInstallState::failed, "This VM cannot start: its Linux installation failed. Delete it and create it again.",
         "Finish installing Linux before changing VM settings."},
        {VMGuestOSType::windows, VMInstallState::failed,
         "This VM cannot start: its Windows installation failed. Delete it and create it again.",
         "Finish installing Windows before changing VM settings."},
        {VMGuestOSType::linux, VMInstallState::preparingBundle, "This VM cannot start until its Linux installation is finished.",
         "Finish installing Linux before changing VM settings."},
        {VMGuestOSType::macOS, VMInstallState::installingMacOS, "This VM cannot start until its macOS installation is finished.",
         "Finish installing macOS before changing VM settings."},
    };
    for (const auto &testCase : cases) {
        // The trace joins the guest's display name and the raw install state, e.g. "Linux failed".
        SCOPED_TRACE((displayName(testCase.guest) + u' ' + toRaw(testCase.install)).toStdString());
        // Indexes the grid by action so each help can be looked up directly.
        QMap<VMDetailsAction, VMDetailsActionState> byAction;
        for (const VMDetailsActionState &state :
            VMDetailsActions::states({gridBundle(testCase.install, VMRuntimeState::stopped, false, testCase.guest), false, {}, {}, {}, {}}))
            byAction.insert(state.action, state);
        EXPECT_FALSE(byAction[VMDetailsAction::start].enabled);
        EXPECT_EQ(byAction[VMDetailsAction::start].help, QString::fromUtf8(testCase.start));
        EXPECT_EQ(byAction[VMDetailsAction::settings].help, QString::fromUtf8(testCase.settings));
        // The disk help is the settings help with only its object changed, so both are worded
        // alike for each install state.
        EXPECT_EQ(byAction[VMDetailsAction::expandDisk].help,
            QString::fromUtf8(testCase.settings).replace(QStringLiteral("VM settings"), QStringLiteral("disk capacity")));
    }
    const VMBundle installed = gridBundle(VMInstallState::installed, VMRuntimeState::stopped, false, VMGuestOSType::linux);
    // Once installed, the first action in the grid is start, and its help is its own title.
    EXPECT_EQ(VMDetailsActions::states({installed, false, {}, {}, {}, {}}).first().help, QStringLiteral("Start"));
}

// ---- Disk-expansion figures -------------------------------------------------------------------

TEST(DiskExpansionPlanTest, RangeNormalisingAndApplyFollowTheDiskSize)
{
    // The GB figures are GiB, since each disk size is multiplied by gibibyte below. In these rows
    // the minimum is the disk plus 8 (64 → 72), or 32 with no disk. The maximum is 256, three
    // times the disk (100 → 300), or at most 2048.
    struct Case {
        double diskGB;
        double requested;
        double minimum, maximum, normalized, added;
        bool adjustable, canApply;
    };
    // Worked rows: 115 on a 100 GB disk rounds to 112, the nearest multiple of 8, adding 12. On 57
    // GB, 60 normalises to 64, below the minimum 65, so canApply is false. On 2044 GB the minimum
    // 2052 exceeds the maximum 2048, so the disk is not adjustable.
    const Case cases[] = {
        {64, 80, 72, 256, 80, 16, true, true},
        {64, 10, 72, 256, 72, 8, true, true},        // below the range: the minimum
        {64, 5000, 72, 256, 256, 192, true, true},   // above: the maximum
        {100, 115, 108, 300, 112, 12, true, true},   // rounded to a multiple of 8
        {57, 60, 65, 256, 64, 7, true, false},       // the minimum is no multiple of 8
        {0, 48, 32, 256, 48, 48, true, true},        // no bundle
        {2040, 2100, 2048, 2048, 2048, 8, true, true},
        {2044, 2100, 2052, 2048, 2048, 4, false, false}, // nothing left to grow into
    };
    for (const Case &c : cases) {
        // quint64 truncates the byte count, which matters only for fractional sizes such as 60.5.
        const DiskExpansionPlan plan(quint64(c.diskGB * double(gibibyte)));
        const QString what = QString::number(c.diskGB);
        EXPECT_DOUBLE_EQ(plan.minimumCapacityGB(), c.minimum) << what.toStdString();
        EXPECT_DOUBLE_EQ(plan.maximumCapacityGB(), c.maximum) << what.toStdString();
        EXPECT_DOUBLE_EQ(plan.normalized(c.requested), c.normalized) << what.toStdString();
        EXPECT_DOUBLE_EQ(plan.added(c.requested), c.added) << what.toStdString();
        EXPECT_EQ(plan.isAdjustable(), c.adjustable) << what.toStdString();
        EXPECT_EQ(plan.canApply(c.requested), c.canApply) << what.toStdString();
    }
    // A 60.5 GB disk starts with a request of 76.5 GB, 16 more than it holds.
    EXPECT_DOUBLE_EQ(DiskExpansionPlan(quint64(60.5 * double(gibibyte))).initialRequestGB(), 76.5);
    // At the maximum, on a disk too large to grow, the bar is full: 2048 gives a fraction of 1.0.
    EXPECT_DOUBLE_EQ(DiskExpansionPlan(quint64(2044) * gibibyte).barFraction(2048), 1.0);
}

TEST(DiskExpansionPlanTest, TheFiguresAddUpToTheNewCapacityWhateverTheDisksSize)
{
    // Each row gives the current size text and the added text for a request. A 64 MB disk grown to
    // 48 GB adds 48 − 0.0625 = 47.9375, shown as 47.94. Whole and half figures drop their trailing
    // zeros.
    const struct {
        quint64 diskBytes;
        double requestedGB;
        const char *current;
        const char *added;
    } table[] = {
        {quint64(64) << 20, 48, "64 MB", "47.94 GB"},
        {quint64(64) * gibibyte, 80, "64 GB", "16 GB"},
        {quint64(60.5 * double(gibibyte)), 72, "60.5 GB", "11.5 GB"},
    };
    for (const auto &row : table) {
        const DiskExpansionPlan plan(row.diskBytes);
        EXPECT_EQ(plan.currentText(), QString::fromUtf8(row.current)) << row.diskBytes;
        EXPECT_EQ(plan.addedText(row.requestedGB), QString::fromUtf8(row.added)) << row.diskBytes;
    }
}

TEST(DiskExpansionPlanTest, ATypedFigureBecomesAWholeGBInTheRange)
{
    // A typed figure is clamped into the range and rounded to a whole GB: 999999 becomes 256 and
    // 100.4 becomes 100. NaN takes the minimum, 72. It need not be a multiple of 8.
    const struct {
        double diskGB;
        double typed;
        double taken;
    } cases[] = {
        {64, 999999, 256}, {64, 10, 72}, {64, 100.4, 100}, {64, std::nan(""), 72},
        {59.6, 10, 68}, // the minimum 67.6 rounded up to a figure the field can hold
        {2044, 10, 2048}, // nothing left to grow into: the maximum
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(DiskExpansionPlan(quint64(c.diskGB * double(gibibyte))).typedCapacityGB(c.typed), c.taken) << c.diskGB << ' ' << c.typed;
}

// ---- The pane's view model -------------------------------------------------------------------

class VMDetailsPaneModelTest : public ViewModelTest
{
protected:
    // Replaces any earlier pane, destroying it, and returns the new one; exportRun() binds to
    // whichever pane this made last.
    VMDetailsViewModel &details(const QUuid &id)
    {
        m_details = makeDetails(id);
        return *m_details;
    }

    VMExportRun &exportRun()
    {
        // Every run is given the fixture's operations, store, chooser and m_exportsInProgress. The
        // replace callback records each path it is asked about and answers with m_replaceAnswer,
        // so a test decides whether an existing result is overwritten.
        m_run = std::make_unique<VMExportRun>(*m_details, VMExportRun::Services{m_operations, store(), m_chooser, m_exportsInProgress},
                                              [this](QString path) -> QCoro::Task<bool> {
                                                  m_replaceAsked << path;
                                                  co_return m_replaceAnswer;
                                              });
        return *m_run;
    }

    QString exportFolder() const
    {
        // The folder lies outside the VM library. It is created on every call and always has the
        // same path, so results can be compared against it.
        const QString folder = outside(QStringLiteral("exports"));
        QDir().mkpath(folder);
        return folder;
    }

    // m_run is declared after m_details, so at teardown the run is destroyed before the pane it
    // was built on.
    std::unique_ptr<VMDetailsViewModel> m_details;
    std::unique_ptr<VMExportRun> m_run;
    QStringList m_replaceAsked;
    // Starts false, so an existing result is kept unless a test agrees to replace it.
    bool m_replaceAnswer = false;
};

TEST_F(VMDetailsPaneModelTest, AnExportGoesToTheChosenFolderUnderItsCleanedName)
{
    VMDetailsViewModel &model = details(installedBundle().id());
    VMExportRun &run = exportRun();
    QStringList statuses;
    QList<std::optional<double>> fractions;
    // Records each status together with the fraction at that moment, so the phases can be checked
    // after the run ends.
    QObject::connect(&run, &VMExportRun::statusTextChanged, [&] {
        statuses << run.statusText().value_or(QString());
        fractions << run.progressFraction();
    });

    // A cancelled choice does nothing.
    waitForOutcome(run.run(VMExportFormat::vmBundle, {})).get();
    // No chooser answer is queued, so the run gets an empty choice and never reaches the export
    // service.
    EXPECT_EQ(m_exports.exportProgress().has_value(), false);
    // The chooser was asked once, for folders only.
    EXPECT_EQ(m_chooser.requests.size(), 1);
    EXPECT_TRUE(m_chooser.requests.first().canChooseDirectories);
    EXPECT_FALSE(m_chooser.requests.first().canChooseFiles);

    VMExportConfiguration configuration;
    // A name with a slash and a colon: the result below shows both replaced by dashes, "a/b:c" →
    // "a-b-c.vm".
    configuration.archiveName = QStringLiteral("a/b:c");
    m_chooser.answers << exportFolder();
    // The message of an earlier action goes as the export begins; the pane shows the export's phase instead.
    model.announce(QStringLiteral("Created Dev Copy"));
    // The pane is the context of this check, so it runs for every status while the export goes on.
    // Each status requires that the announced message is already gone.
    QObject::connect(&run, &VMExportRun::statusTextChanged, &model, [&] {
        if (run.statusText())
            EXPECT_EQ(model.errorMessage(), std::nullopt) << run.statusText()->toStdString();
    });
    waitForOutcome(run.run(VMExportFormat::vmBundle, configuration)).get();
    // The result folder is the chosen folder plus the cleaned name and the bundle extension.
    const QString result = exportFolder() + QStringLiteral("/a-b-c.vm");
    EXPECT_TRUE(QFileInfo(result + QStringLiteral("/Disk.img")).isFile());
    // Success is reported through the same banner as errors, but its kind is information.
    EXPECT_EQ(model.errorMessage(), QStringLiteral("Exported to ") + result);
    EXPECT_EQ(model.messageKind(), MessageKind::information);
    EXPECT_EQ(run.statusText(), std::nullopt);
    // A phase that has only begun has no fraction yet; a known one is shown as it is.
    const qsizetype begun = statuses.indexOf(QStringLiteral("Copying…"));
    ASSERT_GE(begun, 0) << statuses.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(fractions.at(begun), std::nullopt);
    const qsizetype known = statuses.indexOf(QStringLiteral("Copying… 70 %"));
    ASSERT_GE(known, 0) << statuses.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(fractions.at(known), 0.7);
    EXPECT_EQ(run.progressFraction(), std::nullopt);
    EXPECT_FALSE(run.isRunning());

    // The next message, a refusal, is a failure again.
    m_chooser.answers << root();
    // root() is the library folder, which an export refuses; that refusal turns the banner kind
    // back to failure.
    waitForOutcome(run.run(VMExportFormat::vmBundle, configuration)).get();
    EXPECT_EQ(model.messageKind(), MessageKind::failure);
}

TEST_F(VMDetailsPaneModelTest, AnExportOrACloneThatLeftOutPipesOrSocketsSaysHowMany)
{
    // A fifo and a socket are placed in the bundle's automation folder. Neither is a file or
    // folder, so an export or clone must skip both and count them.
    const VMBundle bundle = installedBundle();
    const QString automation = bundle.layout().automationDirectoryURL();
    ASSERT_TRUE(QDir().mkpath(automation));
    ASSERT_EQ(::mkfifo(QFile::encodeName(automation + QStringLiteral("/pipe")).constData(), 0600), 0);
    // mknod with S_IFSOCK creates a socket node without binding one.
    ASSERT_EQ(::mknod(QFile::encodeName(automation + QStringLiteral("/socket")).constData(), S_IFSOCK | 0600, 0), 0);
    VMDetailsViewModel &model = details(bundle.id());
    VMExportRun &run = exportRun();
    const QString leftOut = QStringLiteral(". 2 items that are not files or folders (pipes, sockets or devices) were left out.");

    // Each format pairs with the extension its result gets; both must report the same count of
    // items left out.
    for (const auto &[format, extension] : {std::pair(VMExportFormat::vmBundle, ".vm"), std::pair(VMExportFormat::compressedArchive, ".vmarchive")}) {
        SCOPED_TRACE(extension);
        m_chooser.answers << exportFolder();
        waitForOutcome(run.run(format, {})).get();
        EXPECT_EQ(model.errorMessage(), QStringLiteral("Exported to ") + exportFolder() + QStringLiteral("/Dev") + QLatin1String(extension) + leftOut);
        EXPECT_EQ(model.messageKind(), MessageKind::information);
    }

    // A clone of the same bundle reports the two skipped items in its own message.
    waitForOutcome(model.cloneVM()).get();
    EXPECT_EQ(model.errorMessage(), QStringLiteral("Created Dev Copy") + leftOut);
}

TEST_F(VMDetailsPaneModelTest, AnExportIsShownByEveryPaneOfItsVMUntilItEnds)
{
    const VMBundle bundle = installedBundle();
    const VMBundle other = installedBundle(QStringLiteral("Other"));
    // The panes the user comes back to: made before the workers are held, since a pane reads its figures on one.
    const std::unique_ptr<VMDetailsViewModel> later = makeDetails(bundle.id());
    const std::unique_ptr<VMDetailsViewModel> otherDetails = makeDetails(other.id());
    details(bundle.id());
    // This run belongs to the pane made by details(), which is destroyed below while the export
    // continues.
    VMExportRun &first = exportRun();
    m_chooser.answers << exportFolder();
    std::optional<QCoro::Task<>> running;
    {
        BusyThreadPool pool;
        // The task is kept rather than awaited, so the export stays in progress while other panes
        // are checked.
        running.emplace(first.run(VMExportFormat::vmBundle, {}));
        ASSERT_TRUE(first.isRunning());
        ASSERT_TRUE(first.statusText());
        // Another VM is selected: the pane that started the export goes, the export goes on.
        m_run.reset();
        m_details.reset();
        // A run for the other VM, sharing the same services, shows no export and no status.
        const VMExportRun otherRun(*otherDetails, VMExportRun::Services{m_operations, store(), m_chooser, m_exportsInProgress}, {});
        EXPECT_FALSE(otherRun.isRunning());
        EXPECT_EQ(otherRun.statusText(), std::nullopt);
        // The VM is selected again: its new pane shows the export that runs.
        const VMExportRun again(*later, VMExportRun::Services{m_operations, store(), m_chooser, m_exportsInProgress}, {});
        EXPECT_TRUE(again.isRunning());
        ASSERT_TRUE(again.statusText());
        EXPECT_TRUE(again.statusText()->startsWith(QStringLiteral("Copying…"))) << again.statusText()->toStdString();
        // Counts status changes from the new pane's run once the workers are released.
        QSignalSpy changes(&again, &VMExportRun::statusTextChanged);
        pool.release();
        // After release the held task is awaited, so the export has finished before the final
        // checks.
        waitForOutcome(std::move(*running)).get();
        EXPECT_GE(changes.count(), 1);
        EXPECT_FALSE(again.isRunning());
        EXPECT_EQ(again.statusText(), std::nullopt);
    }
    // The export still produced its bundle after the pane that started it was gone.
    EXPECT_TRUE(QFileInfo(exportFolder() + QStringLiteral("/Dev.vm/Disk.img")).isFile());
}

TEST_F(VMDetailsPaneModelTest, AnExistingResultIsReplacedOnlyWhenTheUserAgrees)
{
    const VMBundle bundle = installedBundle();
    VMDetailsViewModel &model = details(bundle.id());
    VMExportRun &run = exportRun();
    const QString result = exportFolder() + QStringLiteral("/Dev.vm");
    // An earlier result already holds a file of the user's own.
    write(result + QStringLiteral("/keep.txt"), "mine");

    m_chooser.answers << exportFolder();
    waitForOutcome(run.run(VMExportFormat::vmBundle, {})).get();
    // The user is asked exactly once, with the result path; the answer is no, so the old file
    // stays and no status is left behind.
    EXPECT_EQ(m_replaceAsked, QStringList{result});
    EXPECT_TRUE(QFileInfo::exists(result + QStringLiteral("/keep.txt")));
    EXPECT_EQ(run.statusText(), std::nullopt);

    // With the answer yes, the old result is removed and a fresh bundle is written in its place.
    m_replaceAnswer = true;
    m_chooser.answers << exportFolder();
    waitForOutcome(run.run(VMExportFormat::vmBundle, {})).get();
    EXPECT_FALSE(QFileInfo::exists(result + QStringLiteral("/keep.txt")));
    EXPECT_TRUE(QFileInfo(result + QStringLiteral("/Disk.img")).isFile());
    EXPECT_EQ(model.errorMessage(), QStringLiteral("Exported to ") + result);
}

TEST_F(VMDetailsPaneModelTest, AnExportIsRefusedWhileRunningAndIntoTheLibraryOrABundle)
{
    const VMBundle bundle = installedBundle();
    const VMBundle other = installedBundle(QStringLiteral("Other"));
    VMDetailsViewModel &model = details(bundle.id());
    VMExportRun &run = exportRun();

    // Each refused folder pairs with its banner: the library itself, another bundle, a folder
    // inside this bundle, and a folder inside a bundle outside the library.
    const struct {
        QString folder;
        QString banner;
    } refusals[] = {
        {root(), refused("Choose a folder outside the VM library.")},
        {other.bundleURL, refused("Choose a folder outside every VM bundle.")},
        {bundle.bundleURL + QStringLiteral("/Snapshots"), refused("Choose a folder outside every VM bundle.")},
        {outside(QStringLiteral("Imported.vm/inner")), refused("Choose a folder outside every VM bundle.")},
    };
    // The folders are created before the loop so each chooser answer names a folder that exists.
    QDir().mkpath(bundle.bundleURL + QStringLiteral("/Snapshots"));
    QDir().mkpath(outside(QStringLiteral("Imported.vm/inner")));
    for (const auto &refusal : refusals) {
        m_chooser.answers << refusal.folder;
        waitForOutcome(run.run(VMExportFormat::compressedArchive, {})).get();
        EXPECT_EQ(model.errorMessage(), refusal.banner) << refusal.folder.toStdString();
    }
    // No refusal reached the export service.
    EXPECT_FALSE(m_exports.exportProgress().has_value());

    // Starting the VM makes the next export refuse before anything is written into the chosen
    // folder.
    waitForOutcome(model.start()).get();
    ASSERT_TRUE(model.isRunning());
    m_chooser.answers << exportFolder();
    waitForOutcome(run.run(VMExportFormat::compressedArchive, {})).get();
    EXPECT_EQ(model.errorMessage(), refused("Stop the VM before exporting."));
    EXPECT_FALSE(m_exports.exportProgress().has_value()) << "the export service was never asked";
    EXPECT_TRUE(QDir(exportFolder()).isEmpty());
}

TEST_F(VMDetailsPaneModelTest, ATemplateIsSavedAndARevealFailureReachesTheBanner)
{
    const VMBundle bundle = installedBundle();
    VMDetailsViewModel &model = details(bundle.id());
    const qsizetype before = m_templates.templates().size();
    {
        // Records the threads that write steps while in scope, so the template write can be
        // checked to happen off the GUI thread.
        const WriteStepThreads steps;
        waitForOutcome(model.saveAsTemplate(QStringLiteral("Agent"), {}, VMTemplateCategory::ciRunner)).get();
        EXPECT_GT(steps.count(), 0);
        EXPECT_EQ(steps.onGUIThread(), QStringList()) << "the template file is written on a worker";
    }
    EXPECT_EQ(m_templates.templates().size(), before + 1);
    EXPECT_EQ(model.errorMessage(), QStringLiteral("Saved template “Agent”"));
    EXPECT_EQ(model.messageKind(), MessageKind::information);
    // The pane is no longer busy once the save completes.
    EXPECT_FALSE(model.isBusy());

    // The template file's folder turns into a file: the banner says why, and the list keeps what the file holds.
    const QString templatesFolder = QFileInfo(m_templates.libraryURL()).path();
    ASSERT_TRUE(QDir(templatesFolder).removeRecursively());
    write(templatesFolder, "not a folder");
    waitForOutcome(model.saveAsTemplate(QStringLiteral("Lost"), {}, VMTemplateCategory::ciRunner)).get();
    ASSERT_TRUE(model.errorMessage().has_value());
    EXPECT_TRUE(model.errorMessage()->contains(templatesFolder)) << model.errorMessage()->toStdString();
    EXPECT_EQ(model.messageKind(), MessageKind::failure);
    // The failure banner's text is also written to the app log.
    EXPECT_TRUE(appLog().contains(*model.errorMessage()));
    // The failed save leaves the template list as it was after the first save.
    EXPECT_EQ(m_templates.templates().size(), before + 1);
    EXPECT_FALSE(model.isBusy());

    // The banner is cleared first, so success shows as no message and one reveal.
    model.setErrorMessage(std::nullopt);
    model.revealGuestToolsPackage();
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    EXPECT_EQ(m_viewer.revealed.size(), 1);

    // The automation folder cannot be made: nothing is revealed, the banner says why.
    QDir(bundle.layout().automationDirectoryURL()).removeRecursively();
    write(bundle.layout().automationDirectoryURL(), "not a folder");
    model.revealGuestToolsPackage();
    EXPECT_TRUE(model.errorMessage().has_value());
    // Still one reveal: the failure stopped it before the viewer was asked.
    EXPECT_EQ(m_viewer.revealed.size(), 1);

    // No file manager answers: the banner says so instead of nothing happening.
    m_viewer.failure = QStringLiteral("No file manager could be opened to show “") + bundle.bundleURL + QStringLiteral("”.");
    model.setErrorMessage(std::nullopt);
    // The reveal is still attempted, and the viewer's failure text becomes the banner, marked as a
    // failure.
    model.revealBundle();
    EXPECT_EQ(m_viewer.revealed.last(), bundle.bundleURL);
    EXPECT_EQ(model.errorMessage(), m_viewer.failure);
    EXPECT_EQ(model.messageKind(), MessageKind::failure);
}

TEST_F(VMDetailsPaneModelTest, AGuestMessageIsCutToAReadableLength)
{
    const VMBundle bundle = installedBundle();
    VMDetailsViewModel &model = details(bundle.id());
    EXPECT_EQ(model.latestGuestMessage(), std::nullopt);

    // Markup followed by 100000 characters: the message keeps the markup as plain text and is cut.
    const QString message = QStringLiteral("<img src=x>") + QString(100'000, QLatin1Char('m'));
    // The response carries a fresh id, a success flag, a fixed UTC time and the long message, and
    // is encoded with the shared JSON encoder.
    const VMGuestAutomationResponse response{QUuid::createUuid(), true, QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC), message};
    write(bundle.layout().automationDirectoryURL() + QStringLiteral("/Responses/A.json"), sharedJSONEncoder().encode(response));
    model.refreshGuestAutomationStatus();
    // The refresh is settled before the message is read.
    settleFigures(model);
    ASSERT_TRUE(model.latestGuestMessage());
    EXPECT_TRUE(model.latestGuestMessage()->startsWith(QStringLiteral("<img src=x>mmm")));
    // The kept message is 2001 characters long.
    EXPECT_EQ(model.latestGuestMessage()->size(), 2001);
}

} // namespace
