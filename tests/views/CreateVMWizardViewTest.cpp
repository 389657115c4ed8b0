// SPDX-License-Identifier: MIT
#include "IndicatorLook.h"
#include "CreateVMWizardView.h"
#include "LabPalette.h"

#include "EventLoopWait.h"
#include "FirstBootEditorView.h"
#include "SharedFoldersEditorView.h"
#include "FakeHttpServer.h"
#include "InstallProgressView.h"
#include "InstallSourceOptionRow.h"
#include "IsoImage.h"
#include "QEMUSetupService.h"
#include "SelectableCard.h"
#include "UUPImageBuilderSection.h"
#include "ViewModelTestFixture.h"
#include "WindowsImageProvider.h"
#include "WindowsSourceStepView.h"
#include "WindowsSourceViewModel.h"
#include "WizardStepPill.h"
#include "WizardStepper.h"
#include "BusyThreadPool.h"
#include "FromEventLoop.h"
#include "UUPToolCheck.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSet>
#include <QSignalSpy>
#include <QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using namespace CoordinatorTesting;
using EventLoopWait::waitUntil;
using Step = CreateVMWizardViewModel::Step;
using Stage = VMInstallProgress::Stage;

// A literal suffix that turns a narrow string literal into a QString, decoded as UTF-8, so case
// tables can write "General"_q instead of wrapping each entry in QStringLiteral.
QString operator""_q(const char *text, size_t size)
{
    // The compiler passes the literal's length as `size`, so the whole literal is converted
    // without scanning for a terminator.
    return QString::fromUtf8(text, qsizetype(size));
}

// The fixture's default macOS installer: every call fails with installFailed. Tests that need a
// running creation swap in another installer before making the wizard.
QCoro::Task<VMBundle> refuseMacOS(VMInstallRequest, std::function<void(const VMInstallProgress &)>)
{
    // The body is a coroutine, so the exception is stored in the returned task and comes out where
    // the task is awaited, not at the call.
    throw VirtualMachineError(VirtualMachineError::Case::installFailed, QStringLiteral("macOS cannot be installed on this host."));
    // Never reached; its presence is what makes this function a coroutine, so the throw above
    // travels through the task.
    co_return VMBundle();
}

/// Reports a download with its figures, then fails a moment later as a stopped download does.
QCoro::Task<VMBundle> downloadForAMoment(VMInstallRequest, std::function<void(const VMInstallProgress &)> progress)
{
    // The download stage at 30%, so the sheet shows its download line, byte figures and Cancel
    // Download while the pause below runs.
    VMInstallProgress download = VMInstallProgress::step(Stage::downloadingRestoreImage, 0.3, QStringLiteral("Downloading"));
    download.downloadedBytes = 1572864; // 1.5 MB of 2^20 bytes
    download.expectedBytes = 6442450944; // 6 GB of 2^30 bytes
    // Reported once, before the pause. The running-creation test reads "1.5 MB of 6 GB" from these
    // figures: 1572864 / 2^20 = 1.5 and 6442450944 / 2^30 = 6.
    progress(download);
    // The 300 ms pause keeps the creation running long enough for the test to inspect the disabled
    // footer and press Cancel Download.
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    // The retry in the running-creation test expects exactly this text as the wizard's error
    // message once the second attempt ends.
    throw std::runtime_error("The download was stopped.");
}

/// A chooser whose dialog cannot open: every choice fails.
class BrokenFileChooser final : public FileChooser
{
public:
    // Every request throws before anything is chosen, so each button that opens a chooser must
    // turn the failure into the wizard's banner message.
    QCoro::Task<std::optional<QString>> choose(FileChoiceRequest) override
    {
        throw std::runtime_error("The file chooser could not open.");
        co_return std::nullopt;
    }
};

// Builds real view models and sheets on top of the fakes the ViewModelTest base provides (store,
// chooser, network, logging), and adds a fake HTTP server, a QEMU setup service, an image provider
// and a tool folder, all under the test's home folder.
class CreateVMWizardViewTest : public ViewModelTest
{
protected:
    /// A wizard once what it looks up as it opens (its storage folder, the host's packages) has answered.
    std::shared_ptr<CreateVMWizardViewModel> makeWizard(HostCapacity host = {8, 16 * gibibyte}, QEMUSetupService *qemuSetup = nullptr,
                                                        FileChooser *chooser = nullptr)
    {
        // The wizard starts looking at its storage folder and the host's packages as it is
        // created; the sheet's enabled states depend on both answers.
        auto wizard = makeWizardStillLooking(host, qemuSetup, chooser);
        // EXPECT rather than ASSERT: gtest's ASSERT macros can only be used in functions returning
        // void, and this one returns the wizard.
        EXPECT_TRUE(waitUntil([&] { return !wizard->isCheckingStorageFolder() && wizard->missingWindowsHostPackages(); }));
        return wizard;
    }

    /// The wizard as it opens, before the event loop has run again: its looks at the disk have not answered.
    std::shared_ptr<CreateVMWizardViewModel> makeWizardStillLooking(HostCapacity host = {8, 16 * gibibyte}, QEMUSetupService *qemuSetup = nullptr,
                                                                    FileChooser *chooser = nullptr)
    {
        // The restore-cancel callback counts calls into m_restoreCancels. The host capacity is
        // captured by value. The missing-package list is copied when the wizard is made, so a test
        // must set m_missingWindowsPackages before calling this. A null chooser or QEMU service
        // falls back to the fixture's own.
        return CreateVMWizardViewModel::create({store(), m_logging, m_network, m_linux, m_linuxTools, m_bookmarks, chooser ? *chooser : m_chooser,
                                                m_catalog, m_nam, m_installer, [this] { ++m_restoreCancels; }, [host] { return host; }, {},
                                                m_macOSRefusal, [missing = m_missingWindowsPackages] { return missing; },
                                                qemuSetup ? *qemuSetup : m_qemuSetup, m_images, {m_toolFolder}});
    }

    /// Makes `name` in the folder the builder's tools are looked for in: a program when `executable`, else a plain file.
    void putTool(const QString &name, bool executable)
    {
        // mkpath succeeds when the folder already exists, so several tools can be put in one test.
        ASSERT_TRUE(QDir().mkpath(m_toolFolder));
        QFile file(m_toolFolder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Every tool file gets the same script line; whether it counts as installed rests only on
        // the execute permission set below.
        file.write("#!/bin/sh\n");
        file.close();
        // Only an executable tool gets owner read, write and execute; a plain file keeps the
        // permissions it was created with.
        if (executable)
            ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    /// Each tool's row of the image builder, as "<name>: <state>".
    static QStringList toolRows(const QWidget &sheet)
    {
        // One entry per name, in the order UUPToolCheck::toolNames() gives, so tests can compare
        // whole lists and index rows by position.
        QStringList rows;
        for (const QString &name : UUPToolCheck::toolNames()) {
            const QWidget *row = child(sheet, QStringLiteral("uup.tool:") + name);
            // A missing row or state label is reported as "no row" instead of dereferencing null.
            // child() has already recorded the missing row as a failure.
            const QLabel *state = row ? row->findChild<QLabel *>(QStringLiteral("uup.toolState")) : nullptr;
            rows << name + QStringLiteral(": ") + (state ? state->text() : QStringLiteral("no row"));
        }
        return rows;
    }

    // The host packages the Windows card reports as missing. It is copied into each wizard as that
    // wizard is made.
    QStringList m_missingWindowsPackages;

    /// The sheet over `wizard`, shown and active.
    std::unique_ptr<CreateVMWizardView> open(std::shared_ptr<CreateVMWizardViewModel> wizard)
    {
        // The copy callback records each copied text in m_copied. The open callback records each
        // URL in m_opened and, when m_openFailure is set, reports that text as the failure, as a
        // desktop that cannot open a browser would.
        WizardDesktop desktop{[this](const QString &text) { m_copied << text; }, [this](const QUrl &url, const std::function<void(const QString &)> &failed) {
                                  m_opened << url;
                                  if (m_openFailure)
                                      failed(*m_openFailure);
                              }};
        auto sheet = std::make_unique<CreateVMWizardView>(std::move(wizard), desktop);
        // Shown, activated and waited on until exposed, so focus, visibility and geometry checks
        // see a real window.
        sheet->show();
        QApplication::setActiveWindow(sheet.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return sheet;
    }

    // A missing child is recorded as a test failure, with its object name, and the caller receives
    // nullptr.
    template <typename T = QWidget>
    static T *child(const QWidget &root, const QString &name)
    {
        T *found = root.findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Titles are in findChildren order, which is the order the tests expect the pills to read.
    // When `current` is given, the title of each pill marked current is appended to it.
    static QStringList pillTitles(const QWidget &sheet, QStringList *current = nullptr)
    {
        QStringList titles;
        for (const WizardStepPill *pill : sheet.findChildren<WizardStepPill *>()) {
            titles << pill->title();
            if (current && pill->isCurrent())
                *current << pill->title();
        }
        return titles;
    }

    // isVisible() is true only when every ancestor is shown too. So a widget on a hidden step
    // reads as not shown. A missing widget reads as false and also fails the test.
    static bool shown(const QWidget &root, const QString &name) { return child(root, name) && child(root, name)->isVisible(); }

    /// The review's Create, once it comes on: the review looks at the storage folder again as it shows.
    static QPushButton *enabledCreate(const QWidget &sheet)
    {
        // Create is polled, not read once: the review looks at the storage folder again as it
        // appears, and Create stays off until that look answers.
        auto *create = child<QPushButton>(sheet, QStringLiteral("footer.create"));
        EXPECT_TRUE(create && waitUntil([&] { return create->isEnabled(); }));
        return create;
    }

    QString writeISO(const QString &name)
    {
        // The image is written into the test's home folder. The path is returned even when the
        // write fails, and that failure has already been recorded.
        const QString path = m_home.path() + QLatin1Char('/') + name;
        // A minimal ISO: a boot file and a 300000-byte README. The Linux test later compares the
        // attached copy with this file byte for byte.
        EXPECT_TRUE(IsoImage::write(path, {{"EFI/BOOT/BOOTAA64.EFI", QByteArray(4096, 'e')}, {"README.TXT", QByteArray(300000, 'r')}}));
        return path;
    }

    // Declared before m_qemuSetup, whose initializer reads m_server.url(); members are constructed
    // in declaration order.
    FakeHttpServer m_server;
    QNetworkAccessManager m_nam;
    // Read when a wizard is made, so a test that wants another installer sets it before
    // makeWizard.
    CreateVMWizardViewModel::MacOSInstaller m_installer = &refuseMacOS;
    // None lets the wizard offer macOS. A message makes the wizard open on Linux and show that
    // message as the reason Next is off for macOS.
    std::optional<QString> m_macOSRefusal;
    // Incremented by the wizard's restore-download cancel callback; the running-creation test
    // expects exactly one cancel per click.
    int m_restoreCancels = 0;
    // Its registry URL is the fake server, so install attempts reach only that server; its install
    // and temporary folders live under the test's home folder.
    QEMUSetupService m_qemuSetup{m_logging, QEMUSetupService::Source{m_server.url(), QStringLiteral("homebrew/core/qemu"), QStringLiteral("00")},
                                 QEMUSetupService::Places{m_home.path() + QStringLiteral("/qemu"), m_home.path() + QStringLiteral("/tmp"), {}}};
    // Looks for Windows images in a Downloads folder under the test home. That folder starts
    // empty, so the Windows step shows its no-ISOs state.
    WindowsImageProvider m_images{m_logging, {m_home.path() + QStringLiteral("/Downloads")}};
    QStringList m_copied;
    QList<QUrl> m_opened;
    /// What the desktop says when asked to open a web page; none: the page opens.
    std::optional<QString> m_openFailure;
    /// Where the image builder's tools are looked for.
    const QString m_toolFolder = m_home.path() + QStringLiteral("/tools");
};

// The sheet's minimum size, and the title, pills and visible step for each guest.
TEST_F(CreateVMWizardViewTest, HeaderAndPillsFollowTheGuest)
{
    auto wizard = makeWizard();
    auto sheet = open(wizard);
    // 820×640 at least, where the screen has room for it below a title bar; the test screen of 800×600 has not.
    const QSize room = sheet->screen()->availableGeometry().size() - QSize(0, 32);
    EXPECT_EQ(sheet->minimumSize(), QSize(820, 640).boundedTo(room));
    struct Case {
        VMGuestOSType guest;
        QString title;
        QStringList pills;
    };
    // macOS comes last, so after the loop the wizard's guest is macOS, which the steps after the
    // loop rely on.
    const Case cases[] = {
        {VMGuestOSType::linux, QStringLiteral("Create Linux VM"), {"General"_q, "Linux Source"_q, "Shared Folders"_q, "Review"_q}},
        {VMGuestOSType::windows, QStringLiteral("Create Windows VM"), {"General"_q, "Windows Source"_q, "Review"_q}},
        {VMGuestOSType::macOS, QStringLiteral("Create Virtual Mac"), {"General"_q, "macOS Source"_q, "Shared Folders"_q, "First Boot"_q, "Review"_q}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // The wizard is moved off General before the guest changes. The current-pill check below
        // then shows that a guest change brings the sheet back to General.
        wizard->goToNextStep();
        wizard->setGuestOSType(c.guest);
        EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("wizard.title"))->text(), c.title);
        QStringList current;
        EXPECT_EQ(pillTitles(*sheet, &current), c.pills);
        EXPECT_EQ(current, QStringList{QStringLiteral("General")});
        EXPECT_TRUE(shown(*sheet, QStringLiteral("wizard.generalStep")));
    }
    // With the guest now macOS, the next step is its source step, and the general step must be
    // hidden, not just covered.
    wizard->goToNextStep();
    QStringList current;
    pillTitles(*sheet, &current);
    EXPECT_EQ(current, QStringList{QStringLiteral("macOS Source")});
    EXPECT_TRUE(shown(*sheet, QStringLiteral("wizard.macOSSourceStep")));
    EXPECT_FALSE(shown(*sheet, QStringLiteral("wizard.generalStep")));
    EXPECT_TRUE(shown(*sheet, QStringLiteral("macOS.unavailable")));
}

TEST_F(CreateVMWizardViewTest, TheKeyboardStartsOnTheChosenGuestAndFollowsTheChoice)
{
    // Where macOS cannot be installed the sheet opens on Linux, the second card of the row.
    for (const bool macOSRefused : {true, false}) {
        SCOPED_TRACE(macOSRefused ? "Linux chosen" : "macOS chosen");
        // A refusal message makes the wizard open on Linux; without one it opens on macOS. The
        // loop checks that focus follows whichever card was chosen.
        m_macOSRefusal = macOSRefused ? std::optional(QStringLiteral("macOS cannot be installed on this host.")) : std::nullopt;
        auto wizard = makeWizard();
        auto sheet = open(wizard);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        // The chosen card's object name carries the raw guest value, so the card is found from the
        // wizard's state rather than named per case.
        auto *chosen = child(*sheet, QStringLiteral("general.guest:") + toRaw(wizard->guestOSType()));
        // Polled because the sheet may place focus only after it has been shown and activated. On
        // failure, the name of the widget that holds focus is printed.
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == chosen; }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
        auto *windows = child(*sheet, QStringLiteral("general.guest:windows"));
        // A mouse click both selects the Windows card and leaves focus on it.
        QTest::mouseClick(windows, Qt::LeftButton);
        EXPECT_EQ(wizard->guestOSType(), VMGuestOSType::windows);
        EXPECT_EQ(QApplication::focusWidget(), windows);
    }
}

TEST_F(CreateVMWizardViewTest, AfterNextTheKeyboardIsOnTheSourceATemplateChoseAndSpaceKeepsIt)
{
    // A template of a VM installed from the user's own ISO: the source step asks for an image again, and its Next is off.
    VMTemplate saved;
    saved.name = QStringLiteral("Web Server");
    saved.hardwareProfile = {2, 4 * gibibyte, 64 * gibibyte, 1920, 1200, 80};
    saved.guestOSType = VMGuestOSType::linux;
    // The summary names a local ISO, so applying the template selects the local-ISO source without
    // any file, and the source step asks for the image again.
    saved.installSourceSummary = QStringLiteral("Local ISO: trixie-netinst.iso");
    auto wizard = makeWizard();
    wizard->applyTemplate(saved);
    auto sheet = open(wizard);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    auto *next = child<QPushButton>(*sheet, QStringLiteral("footer.next"));
    // Next is polled because it may come on only after the sheet's own checks have answered.
    ASSERT_TRUE(waitUntil([&] { return next->isEnabled(); }));
    // Next holds focus first, as it would after a real click. Any focus on the source step
    // afterwards is then the sheet's own doing.
    next->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(next, Qt::LeftButton);
    ASSERT_EQ(wizard->currentStep(), Step::linuxSource);
    // Off because the template named a source mode but no image file.
    ASSERT_FALSE(next->isEnabled());

    auto *local = child<QRadioButton>(*sheet, QStringLiteral("linux.localISO"));
    ASSERT_TRUE(local->isChecked());
    ASSERT_TRUE(shown(*sheet, QStringLiteral("linux.templateNote")));
    EXPECT_EQ(QApplication::focusWidget(), local)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    // Space on an already checked radio keeps it checked: the mode and the template note must not
    // change.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(wizard->linuxSourceMode(), CreateVMWizardViewModel::LinuxSourceMode::localISO);
    EXPECT_TRUE(shown(*sheet, QStringLiteral("linux.templateNote")));

    // Back to the general step: the keyboard is on the chosen guest again.
    QTest::mouseClick(child<QPushButton>(*sheet, QStringLiteral("footer.back")), Qt::LeftButton);
    ASSERT_EQ(wizard->currentStep(), Step::general);
    EXPECT_EQ(QApplication::focusWidget(), child(*sheet, QStringLiteral("general.guest:linux")));
}

TEST_F(CreateVMWizardViewTest, TheSourceChoicesShowTheirMarksInBothPalettes)
{
    // With macOS refused the wizard opens on Linux, so the first Next leads to the Linux source
    // step with its two radios.
    m_macOSRefusal = QStringLiteral("macOS cannot be installed on this host.");
    auto wizard = makeWizard();
    auto sheet = open(wizard);
    wizard->goToNextStep();
    ASSERT_EQ(wizard->currentStep(), Step::linuxSource);
    // A dark palette is built from the sheet's own, changing only the window, text, base and
    // button roles. The palette the sheet had is kept as the light one.
    QPalette dark = sheet->palette();
    dark.setColor(QPalette::Window, QColor(36, 38, 44));
    dark.setColor(QPalette::WindowText, QColor(230, 232, 236));
    dark.setColor(QPalette::Base, QColor(28, 30, 36));
    dark.setColor(QPalette::Text, QColor(230, 232, 236));
    dark.setColor(QPalette::Button, QColor(48, 50, 58));
    dark.setColor(QPalette::ButtonText, QColor(230, 232, 236));
    const QPalette light = sheet->palette();
    for (const bool isDark : {true, false}) {
        SCOPED_TRACE(isDark ? "dark" : "light");
        // setPalette on the sheet propagates to its children, so each radio is drawn with the
        // palette under test.
        sheet->setPalette(isDark ? dark : light);
        const QColor window = (isDark ? dark : light).color(QPalette::Window);
        // The accent is taken from the palette being tested, so each palette is checked against
        // its own accent colour.
        const QColor accent = LabPalette::accent(isDark ? dark : light);
        for (const char *name : {"linux.catalog", "linux.localISO"}) {
            SCOPED_TRACE(name);
            auto *radio = child<QRadioButton>(*sheet, QLatin1String(name));
            // The mark lies left of the title: its most visible pixel there must stand out from the window.
            const IndicatorLook look = IndicatorLook::of(*radio, window, accent);
            EXPECT_GE(look.contrast, 0.3) << "the ring of an unchosen source must be seen";
            EXPECT_EQ(look.accentSeen, radio->isChecked()) << "the chosen source is marked in the accent colour";
        }
    }
}

TEST_F(CreateVMWizardViewTest, TheBannerShowsTheErrorUntilDismissed)
{
    auto wizard = makeWizard();
    wizard->setGuestOSType(VMGuestOSType::linux);
    auto sheet = open(wizard);
    EXPECT_FALSE(shown(*sheet, QStringLiteral("wizard.banner")));
    // Three steps from General for Linux are Linux Source, Shared Folders and Review. Calling
    // goToNextStep directly moves on without a source, unlike the footer's Next.
    wizard->goToNextStep();
    wizard->goToNextStep();
    wizard->goToNextStep();
    // With no distribution or ISO chosen, creation stops at once and sets the error message the
    // banner shows.
    wizard->createLinuxVM();
    EXPECT_TRUE(shown(*sheet, QStringLiteral("wizard.banner")));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("banner.message"))->text(), QStringLiteral("Choose a Linux distribution or ISO before creating the VM."));
    // Dismissing clears the wizard's error and hides the banner, but leaves the wizard on the
    // review step.
    child<QPushButton>(*sheet, QStringLiteral("banner.dismiss"))->click();
    EXPECT_FALSE(wizard->errorMessage());
    EXPECT_FALSE(shown(*sheet, QStringLiteral("wizard.banner")));
    EXPECT_EQ(wizard->currentStep(), Step::review);
}

TEST_F(CreateVMWizardViewTest, RestoreImagesLoadOnlyForAMacOSGuestAndInterfacesOnlyWhenUnlisted)
{
    auto wizard = makeWizard();
    wizard->setGuestOSType(VMGuestOSType::linux);
    auto sheet = open(wizard);
    // Gives the event loop time to start any fetch the sheet might begin on its own, so the
    // loading flag being false below means nothing was asked for.
    QTest::qWait(50);
    EXPECT_FALSE(wizard->isLoadingAutomaticRestoreImages());
    EXPECT_FALSE(wizard->errorMessage());
    child<SelectableCard>(*sheet, QStringLiteral("general.guest:macOS"))->click();
    // Loading starts synchronously with the click on the macOS card, before the event loop runs.
    EXPECT_TRUE(wizard->isLoadingAutomaticRestoreImages());
    EXPECT_TRUE(waitUntil([&] { return !wizard->isLoadingAutomaticRestoreImages(); }));
    // Once per wizard: switching away and back does not fetch again.
    wizard->setGuestOSType(VMGuestOSType::windows);
    // The second switch to macOS starts no fetch: the list is loaded once per wizard.
    wizard->setGuestOSType(VMGuestOSType::macOS);
    EXPECT_FALSE(wizard->isLoadingAutomaticRestoreImages());
}

TEST_F(CreateVMWizardViewTest, ALinuxVMFromALocalISOIsCreatedThroughTheSheetWithItsISOAttached)
{
    const QString iso = writeISO(QStringLiteral("installer.iso"));
    auto wizard = makeWizard();
    auto sheet = open(wizard);

    child<SelectableCard>(*sheet, QStringLiteral("general.guest:linux"))->click();
    EXPECT_TRUE(child<SelectableCard>(*sheet, QStringLiteral("general.guest:linux"))->isSelected());
    auto *name = child<QLineEdit>(*sheet, QStringLiteral("general.name"));
    EXPECT_EQ(name->text(), QStringLiteral("New Linux VM"));
    // Selecting all first makes the typed text replace the default name instead of appending to
    // it.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Installer Box"));
    // setValue on the spin boxes goes straight through to the wizard, as the three checks below
    // confirm.
    child<QSpinBox>(*sheet, QStringLiteral("general.memory"))->setValue(2);
    child<QSpinBox>(*sheet, QStringLiteral("general.disk"))->setValue(8);
    EXPECT_EQ(wizard->name(), QStringLiteral("Installer Box"));
    EXPECT_EQ(wizard->memorySizeGB(), 2);
    EXPECT_EQ(wizard->diskSizeGB(), 8);
    // Return presses the default button, Next.
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_EQ(wizard->currentStep(), Step::linuxSource);

    auto *next = child<QPushButton>(*sheet, QStringLiteral("footer.next"));
    // Next stays off on the source step until a distribution or ISO is chosen.
    EXPECT_FALSE(next->isEnabled());
    child<QRadioButton>(*sheet, QStringLiteral("linux.localISO"))->click();
    EXPECT_TRUE(shown(*sheet, QStringLiteral("linux.localPrompt")));
    // The fake chooser hands out queued answers in order, so the answer must be queued before the
    // button asks for it.
    m_chooser.answers << iso;
    child<QPushButton>(*sheet, QStringLiteral("linux.chooseLocal"))->click();
    // Choosing sets the URL first and then checks the file; Next is only trusted once that check
    // has finished.
    ASSERT_TRUE(waitUntil([&] { return wizard->localLinuxISOURL().has_value() && !wizard->isCheckingLocalLinuxISO(); }));
    EXPECT_EQ(m_chooser.requests.last().title, QStringLiteral("Choose a Linux ISO Image"));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("linux.localName"))->text(), QStringLiteral("installer.iso"));
    EXPECT_FALSE(shown(*sheet, QStringLiteral("linux.localPrompt")));
    ASSERT_TRUE(next->isEnabled());
    next->click();
    // The Linux path goes through Shared Folders before Review, so two clicks on Next reach the
    // review.
    EXPECT_TRUE(shown(*sheet, QStringLiteral("wizard.sharedFoldersStep")));
    next->click();
    ASSERT_EQ(wizard->currentStep(), Step::review);
    // Review rows are named after the pill titles, and the source row shows only the ISO's file
    // name.
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("review.value:Linux Source"))->text(), QStringLiteral("installer.iso"));
    EXPECT_TRUE(shown(*sheet, QStringLiteral("review.note")));

    enabledCreate(*sheet)->click();
    ASSERT_TRUE(waitUntil([&] { return !wizard->isCreating(); }));
    ASSERT_TRUE(wizard->didFinishSuccessfully()) << wizard->errorMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(shown(*sheet, QStringLiteral("installProgress")));
    // The title must say Done after success, not remain on a finalizing stage.
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("progress.title"))->text(), QStringLiteral("Done")) << "a finished creation is not still finalizing";
    EXPECT_FALSE(shown(*sheet, QStringLiteral("footer.cancel")));
    auto *done = child<QPushButton>(*sheet, QStringLiteral("footer.done"));
    EXPECT_TRUE(done->isVisible() && done->isDefault());
    done->click();
    // Done accepts the dialog, so a caller waiting on the sheet sees Accepted.
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_FALSE(sheet->isVisible());

    settle();
    // The wizard records the created bundle's ID on success; the bundle is then read back from the
    // store to check what was actually saved.
    const std::optional<VMBundle> bundle = store().bundle(*wizard->createdBundleID());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->metadata.name, QStringLiteral("Installer Box"));
    EXPECT_EQ(bundle->metadata.guestOSType, VMGuestOSType::linux);
    // The ISO is attached by copying it into the bundle's layout, so the attached file must match
    // the source byte for byte.
    QFile attached(bundle->layout().linuxInstallISOURL());
    ASSERT_TRUE(attached.open(QIODevice::ReadOnly));
    QFile source(iso);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(attached.readAll(), source.readAll());
}

TEST_F(CreateVMWizardViewTest, ARunningCreationKeepsTheSheetOpenAndARetryStartsAfresh)
{
    // Swapped before makeWizard, which reads the installer as the wizard is created.
    m_installer = &downloadForAMoment;
    auto wizard = makeWizard();
    // The guest is macOS here: no refusal is set. A local restore image is chosen first, so no
    // download list is needed before creating.
    wizard->setSourceMode(CreateVMWizardViewModel::SourceMode::local);
    m_chooser.answers << m_home.path() + QStringLiteral("/image.ipsw");
    waitForOutcome(wizard->chooseLocalRestoreImage()).get();
    // Four steps for macOS: macOS Source, Shared Folders, First Boot, Review.
    for (int step = 0; step < 4; ++step)
        wizard->goToNextStep();
    auto sheet = open(wizard);
    // The list of automatic images that the shown sheet asks for fails here; its message must come before the creation's.
    ASSERT_TRUE(waitUntil([&] { return !wizard->isLoadingAutomaticRestoreImages(); }));
    auto *create = enabledCreate(*sheet);
    create->click();
    // Waits for the report from downloadForAMoment. From here until its 300 ms pause ends the
    // creation is running.
    ASSERT_TRUE(waitUntil([&] { return wizard->installProgress().stage == Stage::downloadingRestoreImage; }));

    // While creating, Create, Cancel and Back are all off, and a hint points the user to Cancel
    // Download instead.
    EXPECT_FALSE(create->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*sheet, QStringLiteral("footer.cancel"))->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*sheet, QStringLiteral("footer.back"))->isEnabled());
    EXPECT_TRUE(shown(*sheet, QStringLiteral("footer.creatingHint")));
    EXPECT_TRUE(child<QLabel>(*sheet, QStringLiteral("footer.creatingHint"))->text().contains(QStringLiteral("Cancel Download")));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("progress.bytes"))->text(), QStringLiteral("1.5 MB of 6 GB"));
    // Neither Escape nor close() may dismiss the sheet while a creation runs.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());

    auto *cancelDownload = child<QPushButton>(*sheet, QStringLiteral("progress.cancelDownload"));
    ASSERT_TRUE(cancelDownload->isVisible());
    // Cancelling calls the restore-cancel callback once, ends the creation at once, and puts the
    // review back with Create on again.
    cancelDownload->click();
    EXPECT_EQ(m_restoreCancels, 1);
    EXPECT_FALSE(wizard->isCreating());
    EXPECT_EQ(wizard->errorMessage(), QStringLiteral("Restore image download cancelled."));
    EXPECT_TRUE(shown(*sheet, QStringLiteral("review.note")));
    EXPECT_TRUE(create->isEnabled());

    // The retry shows its own first report, not the old download with its cancel.
    create->click();
    EXPECT_EQ(wizard->installProgress().stage, Stage::preparingBundle);
    EXPECT_EQ(wizard->installProgress().fractionCompleted, 0);
    EXPECT_FALSE(shown(*sheet, QStringLiteral("progress.cancelDownload")));
    EXPECT_FALSE(shown(*sheet, QStringLiteral("progress.download")));
    // The second attempt runs downloadForAMoment again and fails after its pause with that
    // function's own message.
    ASSERT_TRUE(waitUntil([&] { return !wizard->isCreating(); }));
    EXPECT_EQ(wizard->errorMessage(), QStringLiteral("The download was stopped."));
    // With no creation running, Escape closes the sheet.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(CreateVMWizardViewTest, ALinuxDownloadCanBeCancelledFromTheProgress)
{
    // Every request announces 50000000 bytes, sends 200000 and then stalls, so the ISO download
    // never ends on its own and stays cancellable.
    m_server.setResponder([](const FakeHttpServer::Request &) {
        FakeHttpServer::Response response(200, QByteArray(200000, 'i'));
        response.announcedLength = 50000000;
        response.cutAfter = 200000;
        response.stall = true;
        return response;
    });
    auto wizard = makeWizard();
    wizard->setGuestOSType(VMGuestOSType::linux);
    wizard->setMemorySizeGB(2);
    // A real catalog entry with its ISO URL pointed at the fake server, so the download is served
    // by the responder above.
    LinuxDistribution distribution = LinuxDistribution::serverCatalog().first();
    distribution.isoURL = m_server.url(QStringLiteral("/slow.iso"));
    wizard->setSelectedLinuxDistribution(distribution);
    // Three steps for Linux: Linux Source, Shared Folders, Review.
    for (int step = 0; step < 3; ++step)
        wizard->goToNextStep();
    // A name long enough to fill the review's lines, in a sheet as small as it gets.
    wizard->setName(QStringList(12, QStringLiteral("Testix Workstation")).join(QLatin1Char(' ')));
    auto sheet = open(wizard);
    // At the minimum size the long name pushes the progress below the visible part of the scroll
    // area, unless the sheet scrolls it into view.
    sheet->resize(sheet->minimumSize());
    enabledCreate(*sheet)->click();
    ASSERT_TRUE(waitUntil([&] { return shown(*sheet, QStringLiteral("progress.cancelDownload")); }));
    // Below the review rows, the cancel is brought into view without the user scrolling to find it.
    auto *scroll = child<QScrollArea>(*sheet, QStringLiteral("wizard.scroll"));
    auto *cancel = child<QPushButton>(*sheet, QStringLiteral("progress.cancelDownload"));
    EXPECT_TRUE(waitUntil([&] {
        // Judged on the geometry the layouts give once every change asked of them is made.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The cancel's whole rectangle, mapped into the viewport, must lie inside the viewport's
        // visible rectangle.
        return scroll->viewport()->rect().contains(QRect(cancel->mapTo(scroll->viewport(), QPoint(0, 0)), cancel->size()));
    }));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("progress.title"))->text(), QStringLiteral("Downloading Linux ISO"));
    EXPECT_FALSE(child<QPushButton>(*sheet, QStringLiteral("footer.create"))->isEnabled());
    // Cancelling the Linux download ends the creation with its own message and turns Create and
    // Cancel back on.
    child<QPushButton>(*sheet, QStringLiteral("progress.cancelDownload"))->click();
    EXPECT_EQ(wizard->errorMessage(), QStringLiteral("Linux ISO download cancelled."));
    EXPECT_TRUE(child<QPushButton>(*sheet, QStringLiteral("footer.create"))->isEnabled());
    EXPECT_TRUE(child<QPushButton>(*sheet, QStringLiteral("footer.cancel"))->isEnabled());
    EXPECT_TRUE(shown(*sheet, QStringLiteral("review.note")));
    EXPECT_TRUE(shown(*sheet, QStringLiteral("wizard.banner")));
    QTest::qWait(200);
}

TEST_F(CreateVMWizardViewTest, TheFolderEditorsEditTheWizardsLists)
{
    auto wizard = makeWizard();
    // The guest is macOS, so two steps lead to Shared Folders, and one more leads to First Boot.
    for (int step = 0; step < 2; ++step)
        wizard->goToNextStep();
    auto sheet = open(wizard);
    ASSERT_TRUE(shown(*sheet, QStringLiteral("wizard.sharedFoldersStep")));
    QStringList folders;
    for (const char *name : {"a", "b", "c"}) {
        folders << m_home.path() + QStringLiteral("/shares/") + QLatin1String(name);
        QDir().mkpath(folders.last());
    }
    // severalAnswers feeds the multi-selection form of the chooser, so one click adds all three
    // folders.
    m_chooser.severalAnswers << folders;
    child<QPushButton>(*sheet, QStringLiteral("sharedFolders.add"))->click();
    ASSERT_TRUE(waitUntil([&] { return wizard->sharedFolders().size() == 3; }));
    auto *editor = child<SharedFoldersEditorView>(*sheet, QStringLiteral("wizard.sharedFoldersStep"));
    const QUuid second = wizard->sharedFolders()[1].id;
    // Signals are emitted directly, as the editor view would emit them, to check that the sheet
    // wires each one to the wizard.
    Q_EMIT editor->readOnlyChangeRequested(second, true);
    EXPECT_TRUE(wizard->sharedFolders()[1].isReadOnly);
    // Removal names folders, so one removed meanwhile cannot shift it onto another row.
    wizard->removeSharedFolders({wizard->sharedFolders()[0].id});
    // Removal goes by ID: `second` still names folder b after a has gone, so only c remains.
    // Removal by row index would have hit c instead.
    Q_EMIT editor->removeRequested({second});
    ASSERT_EQ(wizard->sharedFolders().size(), 1);
    EXPECT_EQ(wizard->sharedFolders()[0].displayName, QStringLiteral("c"));

    wizard->goToNextStep();
    auto *firstBoot = child<FirstBootEditorView>(*sheet, QStringLiteral("wizard.firstBootStep"));
    ASSERT_TRUE(firstBoot->isVisible());
    Q_EMIT firstBoot->enabledChangeRequested(true);
    Q_EMIT firstBoot->notesEdited(QStringLiteral("notes"));
    EXPECT_TRUE(wizard->firstBootEnabled());
    EXPECT_EQ(wizard->firstBootNotes(), QStringLiteral("notes"));
    // Two of the folders double as first-boot files. The chooser answer is queued before the
    // request that reads it.
    m_chooser.severalAnswers << QStringList{folders[0], folders[1]};
    Q_EMIT firstBoot->addFilesRequested();
    ASSERT_TRUE(waitUntil([&] { return wizard->firstBootAdditionalFiles().size() == 2; }));
    // Files are removed by path, leaving only the second in the list.
    Q_EMIT firstBoot->removeFilesRequested({folders[0]});
    EXPECT_EQ(wizard->firstBootAdditionalFiles(), QStringList{folders[1]});
}

TEST_F(CreateVMWizardViewTest, OnlyAnEnabledDefaultButtonTakesReturn)
{
    auto wizard = makeWizard();
    auto sheet = open(wizard);
    auto *name = child<QLineEdit>(*sheet, QStringLiteral("general.name"));
    auto *next = child<QPushButton>(*sheet, QStringLiteral("footer.next"));
    auto *cancel = child<QPushButton>(*sheet, QStringLiteral("footer.cancel"));
    EXPECT_TRUE(next->isDefault());
    // Cancel must not become a default button when it gains focus, or Return on it would cancel
    // instead of going on.
    EXPECT_FALSE(cancel->autoDefault());
    EXPECT_FALSE(shown(*sheet, QStringLiteral("footer.back")));
    EXPECT_FALSE(shown(*sheet, QStringLiteral("footer.create")));

    for (const QString &blank : {QString(), QStringLiteral("   "), QStringLiteral("\t\n")}) {
        // setText does not emit textEdited, which Qt emits only for user edits, so it is emitted
        // by hand to reach the wizard. A name of only whitespace counts as blank.
        name->setText(blank);
        Q_EMIT name->textEdited(blank);
        EXPECT_FALSE(next->isEnabled());
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_EQ(wizard->currentStep(), Step::general);
    }
    // Surrounding spaces do not make a name blank, and the wizard keeps the name exactly as typed.
    name->setText(QStringLiteral(" Lab "));
    Q_EMIT name->textEdited(QStringLiteral(" Lab "));
    EXPECT_TRUE(next->isEnabled());
    // A focused Cancel does not take Return: the default button does.
    cancel->setFocus();
    // Return on the focused Cancel is taken by the default button, Next. The sheet stays open and
    // moves to the macOS source step.
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(wizard->currentStep(), Step::macOSSource);
    EXPECT_EQ(wizard->name(), QStringLiteral(" Lab "));
    EXPECT_TRUE(shown(*sheet, QStringLiteral("footer.back")));
    // A click on Cancel rejects and closes the sheet.
    cancel->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

TEST_F(CreateVMWizardViewTest, SteppersFollowTheHostAndNeverWriteBack)
{
    // A host with 2 CPUs and 8 GB: the memory stepper stops at 6, and the next test shows 16 GB
    // stopping at 12.
    auto wizard = makeWizard({2, 8 * gibibyte});
    wizard->setGuestOSType(VMGuestOSType::linux);
    auto sheet = open(wizard);
    auto *cpu = child<WizardStepper>(*sheet, QStringLiteral("general.cpu"));
    auto *memory = child<WizardStepper>(*sheet, QStringLiteral("general.memory"));
    auto *disk = child<WizardStepper>(*sheet, QStringLiteral("general.disk"));
    EXPECT_EQ(cpu->steppingMaximum(), 2);
    EXPECT_EQ(memory->steppingMaximum(), 6);
    EXPECT_EQ(memory->steppingMinimum(), 1);
    // Linux disks step in 8 GB from a minimum of 8; macOS raises the minimum to 32, as checked
    // below.
    EXPECT_EQ(disk->steppingMinimum(), 8);
    EXPECT_EQ(disk->singleStep(), 8);
    EXPECT_EQ(memory->text(), QStringLiteral("6 GB"));
    memory->setValue(2);
    ASSERT_EQ(wizard->memorySizeGB(), 2);

    // macOS needs 4 GB: the value the user chose stays, shown as it is, and Next waits for it to be raised.
    child<SelectableCard>(*sheet, QStringLiteral("general.guest:macOS"))->click();
    EXPECT_EQ(wizard->memorySizeGB(), 2);
    EXPECT_EQ(memory->value(), 2);
    EXPECT_FALSE(child<QPushButton>(*sheet, QStringLiteral("footer.next"))->isEnabled());
    EXPECT_EQ(disk->steppingMinimum(), 32);
    // Two steps up from 2 reach 4, the macOS minimum, and only then does Next come on.
    memory->stepUp();
    memory->stepUp();
    EXPECT_EQ(wizard->memorySizeGB(), 4);
    EXPECT_TRUE(child<QPushButton>(*sheet, QStringLiteral("footer.next"))->isEnabled());

    // A fractional size from a template is shown whole and kept.
    wizard->setMemorySizeGB(3.5);
    EXPECT_EQ(memory->value(), 3);
    EXPECT_EQ(wizard->memorySizeGB(), 3.5);
}

TEST_F(CreateVMWizardViewTest, ADisabledNextSaysWhyAndTheMemoryLimitSaysWhatItLeaves)
{
    m_macOSRefusal = QStringLiteral("macOS cannot be installed on this host: QEMU cannot boot macOS.");
    auto wizard = makeWizard({8, 16 * gibibyte});
    auto sheet = open(wizard);
    // The refusal makes the wizard open on Linux. The streamed text is printed only if this check
    // fails.
    EXPECT_TRUE(child<SelectableCard>(*sheet, QStringLiteral("general.guest:linux"))->isSelected()) << "this host cannot install macOS";
    auto *next = child<QPushButton>(*sheet, QStringLiteral("footer.next"));
    auto *reason = child<QLabel>(*sheet, QStringLiteral("footer.blockReason"));
    EXPECT_TRUE(next->isEnabled());
    EXPECT_FALSE(reason->isVisible());

    auto *name = child<QLineEdit>(*sheet, QStringLiteral("general.name"));
    name->selectAll();
    // With the whole name selected, Delete empties the field, which turns Next off and shows why.
    QTest::keyClick(name, Qt::Key_Delete);
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text(), QStringLiteral("Enter a name for the VM."));
    // The same reason is set as Next's tooltip, so it is readable from the button itself.
    EXPECT_EQ(next->toolTip(), reason->text());
    QTest::keyClicks(name, QStringLiteral("Lab"));
    EXPECT_TRUE(next->isEnabled());
    EXPECT_FALSE(reason->isVisible());

    child<SelectableCard>(*sheet, QStringLiteral("general.guest:macOS"))->click();
    EXPECT_FALSE(next->isEnabled());
    // Choosing macOS on this host makes the refusal text the reason Next is off.
    EXPECT_EQ(reason->text(), *m_macOSRefusal);
    child<SelectableCard>(*sheet, QStringLiteral("general.guest:linux"))->click();

    auto *memory = child<WizardStepper>(*sheet, QStringLiteral("general.memory"));
    auto *limit = child<QLabel>(*sheet, QStringLiteral("general.memoryLimit"));
    EXPECT_EQ(memory->steppingMaximum(), 12);
    EXPECT_FALSE(limit->isVisible());
    // At the limit itself the note appears, yet Next stays on: 12 GB is allowed and leaves 4 GB of
    // the host's 16.
    memory->setValue(12);
    EXPECT_TRUE(limit->isVisible());
    EXPECT_EQ(limit->text(), QStringLiteral("At most 12 GB: leaves 4 GB for this computer."));
    EXPECT_TRUE(next->isEnabled());
}

TEST_F(CreateVMWizardViewTest, AValueTypedPastAStepperLimitIsKeptAndTheLimitIsSaid)
{
    auto wizard = makeWizard({8, 16 * gibibyte});
    wizard->setGuestOSType(VMGuestOSType::linux);
    auto sheet = open(wizard);
    auto *next = child<QPushButton>(*sheet, QStringLiteral("footer.next"));
    auto *reason = child<QLabel>(*sheet, QStringLiteral("footer.blockReason"));
    // Typing is finished with Tab rather than Return, which would also press the default Next.
    const auto type = [](QSpinBox *box, const QString &text) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
        // Leaving the field finishes the typing (Return would also press Next).
        QTest::keyClick(box, Qt::Key_Tab);
    };

    auto *memory = child<WizardStepper>(*sheet, QStringLiteral("general.memory"));
    // A typed value past the arrows' limit is kept as is (18, not clamped to 12), but Next turns
    // off with the limit as the reason.
    type(memory, QStringLiteral("18"));
    EXPECT_EQ(wizard->memorySizeGB(), 18) << "no digit is dropped";
    EXPECT_EQ(memory->text(), QStringLiteral("18 GB"));
    EXPECT_TRUE(shown(*sheet, QStringLiteral("general.memoryLimit")));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("general.memoryLimit"))->text(), QStringLiteral("At most 12 GB: leaves 4 GB for this computer."));
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ(reason->text(), QStringLiteral("At most 12 GB: leaves 4 GB for this computer."));
    // One step down from 18 gives 17, not the limit: the arrows move from the kept value.
    memory->stepDown();
    EXPECT_EQ(wizard->memorySizeGB(), 17);
    type(memory, QStringLiteral("12"));
    EXPECT_TRUE(next->isEnabled());
    // At 12 a step up does nothing, so the arrows never go past the limit.
    memory->stepUp();
    EXPECT_EQ(wizard->memorySizeGB(), 12) << "the arrows stop at the limit";

    auto *cpu = child<WizardStepper>(*sheet, QStringLiteral("general.cpu"));
    // A CPU count beyond the host's 8 is kept and blocks Next with its own reason.
    type(cpu, QStringLiteral("12"));
    EXPECT_EQ(wizard->cpuCount(), 12);
    EXPECT_EQ(reason->text(), QStringLiteral("Choose from 1 to 8 CPUs: this computer has 8."));
    type(cpu, QStringLiteral("2"));
    auto *disk = child<WizardStepper>(*sheet, QStringLiteral("general.disk"));
    // A large disk is accepted: Next stays on with 1000 GB.
    type(disk, QStringLiteral("1000"));
    EXPECT_EQ(wizard->diskSizeGB(), 1000);
    EXPECT_TRUE(next->isEnabled());
}

TEST_F(CreateVMWizardViewTest, GeneralStepShowsLocationNetworkAndMedia)
{
    auto wizard = makeWizard();
    auto sheet = open(wizard);
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("general.location"))->text(), QStringLiteral("Default Library"));
    const QString elsewhere = m_home.path() + QStringLiteral("/External");
    QDir().mkpath(elsewhere);
    // The queued answer becomes the storage folder. The wait covers both the new URL and the check
    // the wizard runs on it.
    m_chooser.answers << elsewhere;
    child<QPushButton>(*sheet, QStringLiteral("general.chooseFolder"))->click();
    ASSERT_TRUE(waitUntil([&] { return wizard->destinationDirectoryURL() == elsewhere && !wizard->isCheckingStorageFolder(); }));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("general.location"))->text(), QStringLiteral("Custom Location"));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("general.path"))->text(), elsewhere);

    wizard->setNetworkMode(VMNetworkConfiguration::Mode::bridged);
    EXPECT_TRUE(child<QRadioButton>(*sheet, QStringLiteral("general.network.bridged"))->isChecked());
    // Bridged interfaces depend on the host, so the expectations adapt: with none listed, a notice
    // shows and Next is off.
    const bool listed = !wizard->bridgedInterfaceOptions().isEmpty();
    EXPECT_EQ(shown(*sheet, QStringLiteral("general.noInterfaces")), !listed);
    EXPECT_EQ(child<QPushButton>(*sheet, QStringLiteral("footer.next"))->isEnabled(), listed);
    child<QRadioButton>(*sheet, QStringLiteral("general.network.nat"))->click();
    EXPECT_EQ(wizard->networkMode(), VMNetworkConfiguration::Mode::nat);
    EXPECT_FALSE(shown(*sheet, QStringLiteral("general.noInterfaces")));
    EXPECT_TRUE(child<QLabel>(*sheet, QStringLiteral("general.networkCaption"))->text().startsWith(QStringLiteral("Shared NAT")));

    // Ticking the microphone reaches the wizard, and the status label shows the text for an
    // enabled microphone.
    child<QCheckBox>(*sheet, QStringLiteral("general.microphone"))->click();
    EXPECT_TRUE(wizard->isMicrophoneEnabled());
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("general.microphoneStatus"))->text(), QStringLiteral("Enabled via host default input"));
}

TEST_F(CreateVMWizardViewTest, LinuxFilterShowsMatchingRowsAndKeepsAHiddenSelection)
{
    auto wizard = makeWizard();
    wizard->setGuestOSType(VMGuestOSType::linux);
    wizard->goToNextStep();
    auto sheet = open(wizard);
    // Walks the full catalog in order and keeps the shown rows, so the result can be compared with
    // any catalog list in its own order.
    const auto visibleRows = [&] {
        QList<QUuid> ids;
        for (const LinuxDistribution &row : LinuxDistribution::catalog())
            if (shown(*sheet, QStringLiteral("linux.distribution:") + row.id.toString(QUuid::WithoutBraces)))
                ids << row.id;
        return ids;
    };
    const auto idsOf = [](const QList<LinuxDistribution> &rows) {
        QList<QUuid> ids;
        for (const LinuxDistribution &row : rows)
            ids << row.id;
        return ids;
    };
    EXPECT_EQ(visibleRows(), idsOf(LinuxDistribution::catalog()));
    const LinuxDistribution desktop = LinuxDistribution::desktopCatalog().first();
    child<SelectableCard>(*sheet, QStringLiteral("linux.distribution:") + desktop.id.toString(QUuid::WithoutBraces))->click();
    EXPECT_EQ(wizard->selectedLinuxDistribution(), desktop);
    // The server filter hides the chosen desktop entry but keeps it selected, and Next stays on.
    child<QPushButton>(*sheet, QStringLiteral("linux.filter.server"))->click();
    EXPECT_EQ(visibleRows(), idsOf(LinuxDistribution::serverCatalog()));
    EXPECT_FALSE(shown(*sheet, QStringLiteral("linux.noMatch")));
    EXPECT_EQ(wizard->selectedLinuxDistribution(), desktop);
    EXPECT_TRUE(child<QPushButton>(*sheet, QStringLiteral("footer.next"))->isEnabled());
    child<QPushButton>(*sheet, QStringLiteral("linux.filter.all"))->click();
    // The all filter leaves the wizard with no variant filter at all.
    EXPECT_FALSE(wizard->selectedLinuxVariantFilter());
    auto *commandLine = child<QLineEdit>(*sheet, QStringLiteral("linux.commandLine"));
    EXPECT_EQ(commandLine->text(), QStringLiteral("console=hvc0"));
    commandLine->clear();
    // clear() does not emit textEdited, so it is emitted by hand; an emptied field sets an empty
    // command line.
    Q_EMIT commandLine->textEdited(QString());
    EXPECT_EQ(wizard->linuxBootConfig().commandLine, QString());
}

TEST_F(CreateVMWizardViewTest, WindowsStepKeepsAFailedQEMUInstallOnScreenAndReachesTheDesktop)
{
    // Every request gets a 404, so the QEMU install attempted below fails.
    m_server.setResponder([](const FakeHttpServer::Request &) { return FakeHttpServer::Response(404, "no"); });
    // The service's first look must answer before the wizard is made; otherwise the step would
    // still show its looking state.
    ASSERT_TRUE(waitUntil([&] { return m_qemuSetup.isInstallStateKnown(); }));
    auto wizard = makeWizard();
    wizard->setGuestOSType(VMGuestOSType::windows);
    wizard->goToNextStep();
    auto sheet = open(wizard);
    auto *install = child<QPushButton>(*sheet, QStringLiteral("windows.installQEMU"));
    ASSERT_TRUE(install->isVisible());
    EXPECT_FALSE(shown(*sheet, QStringLiteral("windows.qemuAdvice")));
    EXPECT_FALSE(shown(*sheet, QStringLiteral("windows.qemuFailure")));
    // After the failed download the install button stays visible, for a retry, and the failure
    // text is the service's own status message.
    install->click();
    ASSERT_TRUE(waitUntil([&] { return !m_qemuSetup.isDownloading(); }));
    EXPECT_TRUE(install->isVisible());
    EXPECT_TRUE(shown(*sheet, QStringLiteral("windows.qemuFailure")));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("windows.qemuFailure"))->text(), m_qemuSetup.statusMessage());
    EXPECT_TRUE(m_qemuSetup.statusMessage().startsWith(QStringLiteral("Failed: ")));

    // The first open succeeds, because m_openFailure is unset, and only records the URL.
    child<QPushButton>(*sheet, QStringLiteral("windows.openDownloadPage"))->click();
    EXPECT_EQ(m_opened, QList<QUrl>{WindowsSourceViewModel::downloadPageURL()});
    // Where no browser takes the page, the wizard's banner says so.
    m_openFailure = QStringLiteral("No web browser could be opened.");
    child<QPushButton>(*sheet, QStringLiteral("windows.openDownloadPage"))->click();
    EXPECT_EQ(wizard->errorMessage(), m_openFailure);
    // The Downloads folder is empty, so the step says no ISOs were found and offers manual
    // selection.
    EXPECT_TRUE(shown(*sheet, QStringLiteral("windows.noISOs")));
    EXPECT_TRUE(shown(*sheet, QStringLiteral("windows.selectManually")));

    // Put before switching to advanced: the builder looks for its tools as its section shows.
    putTool(QStringLiteral("cabextract"), true);
    child<QRadioButton>(*sheet, QStringLiteral("windows.mode.advanced"))->click();
    EXPECT_EQ(wizard->windowsSourceMode(), CreateVMWizardViewModel::WindowsSourceMode::advanced);
    // Matches any row still checking, whether its text ends in dots or an ellipsis.
    ASSERT_TRUE(waitUntil([&] { return !toolRows(*sheet).join(QLatin1Char(' ')).contains(QStringLiteral("checking")); }));
    EXPECT_TRUE(child(*sheet, QStringLiteral("uup.tool:cabextract"))->property("installed").toBool());
    EXPECT_FALSE(child(*sheet, QStringLiteral("uup.tool:aria2c"))->property("installed").toBool());
    auto *copy = child<QPushButton>(*sheet, QStringLiteral("uup.copyCommand"));
    // Each click copies the install command once, so two clicks give two copies.
    copy->click();
    copy->click();
    EXPECT_EQ(m_copied, QStringList(2, UUPImageBuilderSection::installCommand()));
}

TEST_F(CreateVMWizardViewTest, WhereThePackageCannotRunTheWindowsStepOffersTheInstallCommandInstead)
{
    // The package pinned by default is built for macOS on Apple silicon.
    QEMUSetupService::Source source = QEMUSetupService::defaultSource();
    // The default source with only the registry pointed at the fake server, so its install state
    // comes from the default package's description.
    source.registryURL = m_server.url();
    QEMUSetupService foreign(m_logging, source, QEMUSetupService::Places{m_home.path() + QStringLiteral("/qemu"), m_home.path() + QStringLiteral("/tmp"), {}});
    ASSERT_TRUE(waitUntil([&] { return foreign.isInstallStateKnown(); }));
    auto wizard = makeWizard({8, 16 * gibibyte}, &foreign);
    wizard->setGuestOSType(VMGuestOSType::windows);
    wizard->goToNextStep();
    // The desktop callbacks do nothing: this test only reads the labels.
    CreateVMWizardView sheet(wizard, WizardDesktop{[](const QString &) {}, [](const QUrl &, auto) {}});
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Where the package cannot run, the install button is hidden and the advice shows the command
    // to run instead.
    EXPECT_FALSE(shown(sheet, QStringLiteral("windows.installQEMU")));
    ASSERT_TRUE(shown(sheet, QStringLiteral("windows.qemuAdvice")));
    EXPECT_EQ(child<QLabel>(sheet, QStringLiteral("windows.qemuAdvice"))->text(),
              QStringLiteral("Install QEMU with: sudo apt install qemu-system-arm qemu-efi-aarch64 swtpm"));
}

TEST_F(CreateVMWizardViewTest, TheWindowsStepClaimsNothingOfQEMUUntilTheLookForItAnswers)
{
    // The path is listed in the service's places below. Once the service looks, it finds QEMU
    // there.
    const QString program = m_home.path() + QStringLiteral("/usr-bin/qemu-system-aarch64");
    write(program, "#!/bin/sh\n");
    // Both helpers read the sheet as it is built, before it is shown.
    const auto engineText = [](const QWidget &sheet) { return child<QLabel>(sheet, QStringLiteral("windows.engineStatus"))->text(); };
    const auto engineRow = [](const QWidget &sheet) {
        const QWidget *row = child(sheet, QStringLiteral("windows.preflight:0"));
        return std::pair(row->property("passes").toBool(), child<QLabel>(*row, QStringLiteral("windows.preflightDetail"))->text());
    };
    // The look for QEMU the service starts waits until the step is made.
    std::optional<BusyThreadPool> busy(std::in_place);
    QEMUSetupService setup(m_logging, QEMUSetupService::Source{m_server.url(), QStringLiteral("homebrew/core/qemu"), QStringLiteral("00")},
                           QEMUSetupService::Places{m_home.path() + QStringLiteral("/qemu"), m_home.path() + QStringLiteral("/tmp"), {program}});
    // The wizard that does not wait for its own looks, so the step is built while the service's
    // look is still pending.
    auto wizard = makeWizardStillLooking({8, 16 * gibibyte}, &setup);
    wizard->setGuestOSType(VMGuestOSType::windows);
    auto sheet = std::make_unique<CreateVMWizardView>(
        wizard, WizardDesktop{[](const QString &) {}, [](const QUrl &, auto) {}});
    // While the pool is busy the state is unknown, and the step claims nothing: it shows no
    // install button and no advice, and the engine row is unpassed and checking.
    ASSERT_FALSE(setup.isInstallStateKnown());
    EXPECT_EQ(engineText(*sheet), QStringLiteral("Looking for QEMU on this computer..."));
    EXPECT_TRUE(child(*sheet, QStringLiteral("windows.installQEMU"))->isHidden());
    EXPECT_TRUE(child(*sheet, QStringLiteral("windows.qemuAdvice"))->isHidden());
    EXPECT_EQ(engineRow(*sheet), std::pair(false, QStringLiteral("Checking...")));

    // Found where it was installed: the open step shows it without being asked.
    busy.reset();
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    ASSERT_TRUE(waitUntil([&] { return setup.isInstallStateKnown(); }));
    // The wizard's own looks are awaited too, so the step change below is made with a settled
    // wizard.
    ASSERT_TRUE(waitUntil([&] { return !wizard->isCheckingStorageFolder() && wizard->missingWindowsHostPackages(); }));
    wizard->goToNextStep();
    ASSERT_EQ(wizard->currentStep(), CreateVMWizardViewModel::Step::windowsSource);
    // The open step picks up the found program without any user action: status ready, row passing.
    EXPECT_EQ(engineText(*sheet), QStringLiteral("Installed and ready."));
    EXPECT_FALSE(shown(*sheet, QStringLiteral("windows.installQEMU")));
    EXPECT_EQ(engineRow(*sheet), std::pair(true, QStringLiteral("Installed")));
}

TEST_F(CreateVMWizardViewTest, AnImageThatFailsValidationTurnsTheBadgeRedAndBlocksNext)
{
    auto wizard = makeWizard();
    wizard->setGuestOSType(VMGuestOSType::windows);
    wizard->goToNextStep();
    auto sheet = open(wizard);
    const QString small = m_home.path() + QStringLiteral("/Win11_ARM64.iso");
    // A file of a few bytes with a Windows-like name, so validation fails on the content rather
    // than the name.
    write(small, "tiny");
    m_chooser.answers << small;
    child<QPushButton>(*sheet, QStringLiteral("windows.selectManually"))->click();
    // Validation runs after the chooser answers, so the badge is checked only once a result
    // exists.
    ASSERT_TRUE(waitUntil([&] { return wizard->windowsISOValidation().has_value(); }));
    EXPECT_TRUE(shown(*sheet, QStringLiteral("windows.badge")));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("windows.badgeTitle"))->text(), QStringLiteral("ISO Problem Detected"));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("windows.badgeMessage"))->text(), wizard->windowsISOValidation()->message());
    // Preflight row 1 is about the image: a refused image does not count as a selection.
    EXPECT_FALSE(child(*sheet, QStringLiteral("windows.preflight:1"))->property("passes").toBool()) << "a refused image is no selection";
    EXPECT_FALSE(child<QPushButton>(*sheet, QStringLiteral("footer.next"))->isEnabled());
    // A file picked by hand shows as the existing image it is: its mode checked, its name and folder, and another choice.
    EXPECT_TRUE(child<QRadioButton>(*sheet, QStringLiteral("windows.mode.local"))->isChecked());
    EXPECT_FALSE(shown(*sheet, QStringLiteral("windows.noISOs")));
    EXPECT_TRUE(shown(*sheet, QStringLiteral("windows.chooseImage"))) << "another image can still be picked";
    EXPECT_EQ(child<QPushButton>(*sheet, QStringLiteral("windows.chooseImage"))->text(), QStringLiteral("Change ISO"));
    // The detail names the folder that holds the file, which here is the test's home folder.
    EXPECT_TRUE(child<QLabel>(*sheet, QStringLiteral("windows.localDetail"))->text().endsWith(m_home.path()));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("windows.localName"))->text(), QStringLiteral("Win11_ARM64.iso"));
    EXPECT_TRUE(shown(*sheet, QStringLiteral("windows.badge")));
}

TEST_F(CreateVMWizardViewTest, AnImageThatPassesAfterOneThatFailedHasItsBadgeTitleInOrdinaryText)
{
    auto wizard = makeWizard();
    wizard->setGuestOSType(VMGuestOSType::windows);
    wizard->goToNextStep();
    auto sheet = open(wizard);
    const QString small = m_home.path() + QStringLiteral("/Win11_ARM64_small.iso");
    write(small, "tiny");
    // Validated directly, without the chooser, to put the badge into its failure state first.
    waitForOutcome(wizard->validateWindowsImage(small)).get();
    auto *title = child<QLabel>(*sheet, QStringLiteral("windows.badgeTitle"));
    ASSERT_EQ(title->text(), QStringLiteral("ISO Problem Detected"));
    // The failure colour is recorded so the next check can tell whether it was cleared.
    const QColor failureInk = title->palette().color(QPalette::WindowText);

    // A readable Windows installation image of a Windows size, sparse.
    const QString good = m_home.path() + QStringLiteral("/Win11_ARM64.iso");
    // One byte above the minimum image size, with a boot file and an install image inside, so both
    // the size and the content checks pass.
    ASSERT_TRUE(IsoImage::write(good, {{"EFI/BOOT/BOOTAA64.EFI", QByteArray(4096, 'e')}, {"sources/install.wim", QByteArray(4096, 'w')}},
                                qint64(WindowsImageProvider::minimumImageSize) + 1));
    waitForOutcome(wizard->validateWindowsImage(good)).get();
    ASSERT_EQ(title->text(), QStringLiteral("ISO Verified"));
    // The title must lose the failure colour, and take the badge's ordinary text colour, once a
    // later image passes.
    EXPECT_NE(title->palette().color(QPalette::WindowText), failureInk) << "the failure's red stayed on the title";
    EXPECT_EQ(title->palette().color(QPalette::WindowText), child(*sheet, QStringLiteral("windows.badge"))->palette().color(QPalette::WindowText));
}

TEST_F(CreateVMWizardViewTest, ACommandThatFailsFromAButtonShowsItsFailureInTheBanner)
{
    BrokenFileChooser chooser;
    auto wizard = makeWizard({8, 16 * gibibyte}, nullptr, &chooser);
    wizard->setGuestOSType(VMGuestOSType::linux);
    auto sheet = open(wizard);
    EXPECT_FALSE(shown(*sheet, QStringLiteral("wizard.banner")));
    // Each button that opens a chooser, visited in step order: the storage folder on General, the
    // local ISO on Linux Source, and add on Shared Folders.
    for (const QString &button : {QStringLiteral("general.chooseFolder"), QStringLiteral("linux.chooseLocal"), QStringLiteral("sharedFolders.add")}) {
        // Cleared before each button, so the wait below sees that button's own failure and not the
        // one before.
        wizard->clearErrorMessage();
        if (button == QStringLiteral("linux.chooseLocal")) {
            wizard->goToNextStep();
            // The choose button for a local ISO only appears once the local-ISO source is picked.
            child<QRadioButton>(*sheet, QStringLiteral("linux.localISO"))->click();
        } else if (button == QStringLiteral("sharedFolders.add")) {
            // A distribution is selected on the source step before stepping to Shared Folders,
            // where the third button is.
            wizard->setSelectedLinuxDistribution(LinuxDistribution::catalog().first());
            wizard->goToNextStep();
        }
        ASSERT_TRUE(shown(*sheet, button)) << button.toStdString();
        child<QPushButton>(*sheet, button)->click();
        // The chooser throws asynchronously, so the wait lasts until the failure reaches the
        // wizard as its error message.
        ASSERT_TRUE(waitUntil([&] { return wizard->errorMessage().has_value(); })) << button.toStdString();
        EXPECT_EQ(*wizard->errorMessage(), QStringLiteral("The file chooser could not open."));
        EXPECT_TRUE(shown(*sheet, QStringLiteral("wizard.banner")));
    }
}

TEST_F(CreateVMWizardViewTest, TheWindowsCardAsksForPackagesOnlyWhenTheHostLacksThem)
{
    for (const QStringList &missing : {QStringList{}, QStringList{"qemu-efi-aarch64"_q}}) {
        // Set before the wizard is made, because each wizard copies the list as it is created.
        m_missingWindowsPackages = missing;
        auto sheet = open(makeWizard());
        QStringList captions;
        // Every label inside the Windows card, joined together, so the check does not depend on
        // which label carries the package advice.
        for (const QLabel *label : child(*sheet, QStringLiteral("general.guest:windows"))->findChildren<QLabel *>())
            captions << label->text();
        // The install command appears only when a package is missing. The joined captions are
        // printed if the check fails.
        EXPECT_EQ(captions.join(QLatin1Char('|')).contains(QStringLiteral("sudo apt install qemu-efi-aarch64")), !missing.isEmpty())
            << captions.join(QLatin1Char('|')).toStdString();
        // The card's command never mentions swtpm, even when other packages are missing.
        EXPECT_FALSE(captions.join(QLatin1Char('|')).contains(QStringLiteral("swtpm")));
    }
}

TEST_F(CreateVMWizardViewTest, TheRosettaSwitchIsOffAndUnavailableHere)
{
    auto wizard = makeWizard();
    wizard->setGuestOSType(VMGuestOSType::linux);
    auto sheet = open(wizard);
    wizard->goToNextStep();
    QCheckBox *rosetta = child<QCheckBox>(*sheet, QStringLiteral("linux.rosetta"));
    // The switch is disabled here, and Qt ignores click() on a disabled button, so neither the box
    // nor the wizard changes.
    EXPECT_FALSE(rosetta->isEnabled());
    rosetta->click();
    EXPECT_FALSE(rosetta->isChecked());
    EXPECT_FALSE(wizard->linuxUseRosetta());
    EXPECT_TRUE(child<QLabel>(*sheet, QStringLiteral("linux.rosettaNote"))->text().startsWith(QStringLiteral("Not available on this computer")));
}

TEST_F(CreateVMWizardViewTest, AnImageDroppedOnTheWindowsStepIsTakenAndChecked)
{
    auto wizard = makeWizard();
    wizard->setGuestOSType(VMGuestOSType::windows);
    auto sheet = open(wizard);
    wizard->goToNextStep();
    QWidget *step = child(*sheet, QStringLiteral("wizard.windowsSourceStep"));
    const QString iso = writeISO(QStringLiteral("Win11_ARM64.iso"));

    // An enter event and then a drop event are sent to the step. Both must be accepted for the
    // drop to count as taken.
    const auto drop = [&](const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(step, &enter);
        QDropEvent dropped(QPointF(20, 20), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(step, &dropped);
        return enter.isAccepted() && dropped.isAccepted();
    };
    // Several files, or anything not on this computer, are not taken.
    EXPECT_FALSE(drop({QUrl::fromLocalFile(iso), QUrl::fromLocalFile(iso)}));
    EXPECT_FALSE(drop({QUrl(QStringLiteral("https://example.com/Win11.iso"))}));
    EXPECT_FALSE(wizard->windowsISOURL());

    // A single local file is taken, switches the step to local mode and starts a validation.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(iso)}));
    EXPECT_TRUE(waitUntil([&] { return wizard->windowsISOValidation().has_value(); }));
    EXPECT_EQ(wizard->windowsISOURL(), iso);
    EXPECT_EQ(wizard->windowsSourceMode(), CreateVMWizardViewModel::WindowsSourceMode::local);
    EXPECT_TRUE(shown(*sheet, QStringLiteral("windows.localContent")));
}

TEST(InstallProgressViewTest, DownloadLinesOnlyInADownloadAndOneCancelPerClick)
{
    InstallProgressView view;
    view.show();
    // A non-download stage at 0.5 shows as "Installing macOS" and "50%"; the download line stays
    // hidden even though a byte count is set.
    VMInstallProgress progress = VMInstallProgress::step(Stage::installingMacOS, 0.5, QStringLiteral("Installing"));
    progress.downloadedBytes = 10;
    view.setProgress(progress, false);
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("progress.title"))->text(), QStringLiteral("Installing macOS"));
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("progress.percent"))->text(), QStringLiteral("50%"));
    EXPECT_FALSE(view.findChild<QWidget *>(QStringLiteral("progress.download"))->isVisible());
    EXPECT_FALSE(view.findChild<QPushButton *>(QStringLiteral("progress.cancelDownload"))->isVisible());
    // Switching to a download stage shows the bytes label. No expected size was set, and the
    // time-remaining label stays hidden.
    progress.stage = Stage::downloadingLinuxISO;
    view.setProgress(progress, true);
    EXPECT_TRUE(view.findChild<QLabel *>(QStringLiteral("progress.bytes"))->isVisible());
    EXPECT_FALSE(view.findChild<QLabel *>(QStringLiteral("progress.eta"))->isVisible());
    // A spy counts emissions, so one click must give exactly one cancel request.
    QSignalSpy cancels(&view, &InstallProgressView::cancelDownloadRequested);
    view.findChild<QPushButton *>(QStringLiteral("progress.cancelDownload"))->click();
    EXPECT_EQ(cancels.size(), 1);
}

TEST(InstallSourceOptionRowTest, BadgeOnlyWhereRecommendedAndAMissingSourceSaysSo)
{
    // The name contains markup, and no source URL is given for a remotely available image.
    RestoreImageInfo option{QStringLiteral("macOS <b>15</b>"), QStringLiteral("15.1"), QStringLiteral("24B83"), std::nullopt, std::nullopt,
                            RestoreImageInfo::DownloadState::availableRemotely};
    InstallSourceOptionRow first(option, true);
    InstallSourceOptionRow second(option, false);
    // Only the row created with true has the recommended badge; the other has no badge label at
    // all.
    EXPECT_NE(first.findChild<QLabel *>(QStringLiteral("option.recommended")), nullptr);
    EXPECT_EQ(second.findChild<QLabel *>(QStringLiteral("option.recommended")), nullptr);
    EXPECT_EQ(first.findChild<QLabel *>(QStringLiteral("option.source"))->text(), QStringLiteral("Remote source unavailable"));
    // The name label uses plain text, so the markup in the name is shown as typed and not
    // rendered.
    EXPECT_EQ(first.findChild<QLabel *>(QStringLiteral("option.name"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(first.findChild<QLabel *>(QStringLiteral("option.build"))->text(), QStringLiteral("Build 24B83"));
    // With a source URL, the source text is that URL as given.
    option.sourceURL = QUrl(QStringLiteral("https://updates.example/24B83.ipsw"));
    EXPECT_EQ(InstallSourceOptionRow::sourceText(option), QStringLiteral("https://updates.example/24B83.ipsw"));
}

TEST(UUPToolCheckTest, ToolsAreFoundInAnyFolderInOrder)
{
    using Tool = UUPToolCheck::Tool;
    using State = UUPToolCheck::State;
    const QStringList folders = UUPToolCheck::standardFolders();
    // With nothing present, every tool is missing, and the list comes in a fixed order: aria2c,
    // cabextract, wimlib-imagex, mkisofs.
    EXPECT_EQ(UUPToolCheck::tools(folders, [](const QString &) { return false; }),
              (QList<Tool>{{"aria2c"_q, State::missing}, {"cabextract"_q, State::missing}, {"wimlib-imagex"_q, State::missing}, {"mkisofs"_q, State::missing}}));
    // aria2c is present in two folders yet appears once as installed, and mkisofs is found in a
    // system binary folder.
    const QSet<QString> present{QStringLiteral("/usr/sbin/mkisofs"), QStringLiteral("/usr/bin/aria2c"), QStringLiteral("/bin/aria2c")};
    EXPECT_EQ(UUPToolCheck::tools(folders, [&](const QString &path) { return present.contains(path); }),
              (QList<Tool>{{"aria2c"_q, State::installed}, {"cabextract"_q, State::missing}, {"wimlib-imagex"_q, State::missing}, {"mkisofs"_q, State::installed}}));
}

TEST_F(CreateVMWizardViewTest, TheImageBuilderLooksForItsToolsOnAWorkerEachTimeItShows)
{
    // Only an executable file is an installed tool: a plain file, a folder or nothing at all is a missing one.
    putTool(QStringLiteral("aria2c"), true);
    putTool(QStringLiteral("cabextract"), false);
    // A folder named like a tool is not an executable file, so mkisofs must read as missing.
    ASSERT_TRUE(QDir().mkpath(m_toolFolder + QStringLiteral("/mkisofs")));
    auto wizard = makeWizard();
    wizard->setGuestOSType(VMGuestOSType::windows);
    wizard->goToNextStep();
    auto sheet = open(wizard);
    // Clicks are run from the event loop, as a real click is, so the section's look starts from
    // the context it would start from in use.
    const auto choose = [&](const char *mode) {
        // As a click does, from the event loop.
        runFromEventLoop([&] { child<QRadioButton>(*sheet, QStringLiteral("windows.mode.") + QLatin1String(mode))->click(); });
    };
    // The state text while looking ends in an ellipsis character, not three dots.
    const QString checking = QStringLiteral("checking…");
    {
        // While this pool lives, the worker's look cannot run, so every row still says checking.
        // The look proceeds once the block ends and the pool is destroyed.
        BusyThreadPool busy; // the look waits, so what the rows say meanwhile is seen
        choose("advanced");
        EXPECT_EQ(toolRows(*sheet), (QStringList{"aria2c: "_q + checking, "cabextract: "_q + checking, "wimlib-imagex: "_q + checking,
                                                 "mkisofs: "_q + checking}));
    }
    const auto answered = [&] { return !toolRows(*sheet).join(QLatin1Char(' ')).contains(checking); };
    // Waits until no row says checking, meaning the worker's answer has reached every row.
    ASSERT_TRUE(waitUntil(answered));
    EXPECT_EQ(toolRows(*sheet), (QStringList{"aria2c: installed"_q, "cabextract: missing"_q, "wimlib-imagex: missing"_q, "mkisofs: missing"_q}));
    EXPECT_TRUE(child(*sheet, QStringLiteral("uup.tool:aria2c"))->property("installed").toBool());
    EXPECT_FALSE(child(*sheet, QStringLiteral("uup.tool:cabextract"))->property("installed").toBool());

    // A tool installed meanwhile is found when the section shows again.
    putTool(QStringLiteral("wimlib-imagex"), true);
    // Leaving the advanced mode and coming back shows the section again, which starts a fresh
    // look.
    choose("local");
    choose("advanced");
    // Index 2 is wimlib-imagex in the tool order; the wait lasts until the fresh look reports it
    // installed.
    ASSERT_TRUE(waitUntil([&] { return answered() && toolRows(*sheet)[2] == "wimlib-imagex: installed"_q; }))
        << toolRows(*sheet).join(QStringLiteral(", ")).toStdString();
}

} // namespace
