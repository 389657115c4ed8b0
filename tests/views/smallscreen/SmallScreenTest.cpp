// SPDX-License-Identifier: MIT
// Runs on an offscreen screen of 1280×720 (see CMakeLists.txt): every window and sheet opens within the
// screen's free area, frame and all, with the buttons that finish or cancel it in view.
#include "AppStateFixture.h"
#include "LibraryView.h"
#include "LibraryViewModel.h"
#include "MainWindow.h"
#include "VMDetailsView.h"
#include "VMDetailsViewModel.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

class SmallScreenTest : public AppStateFixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 720)) << "run with the offscreen screen of 1280×720";
    }

    void TearDown() override
    {
        if (m_window)
            EXPECT_TRUE(QTest::qWaitFor([&] { return !m_window->isLaunching(); }, 60000));
        AppStateFixture::TearDown();
    }

    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    /// The window with this name that shows now.
    static QWidget *shown(const QString &objectName)
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == objectName && widget->isVisible())
                return widget;
        }
        return nullptr;
    }

    /// Checks that the window's frame lies in the free area and that each button is shown whole: not cut by the screen's edge nor
    /// scrolled out of its window.
    static void expectFits(QWidget &window, const QStringList &buttons)
    {
        SCOPED_TRACE(window.objectName().toStdString());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        EXPECT_TRUE(available().contains(window.frameGeometry()))
            << "frame " << window.frameGeometry().y() << "+" << window.frameGeometry().height() << " in " << available().height();
        for (const QString &name : buttons) {
            const auto *button = window.findChild<QPushButton *>(name);
            ASSERT_TRUE(button) << name.toStdString();
            EXPECT_TRUE(button->isVisible()) << name.toStdString();
            const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(available().contains(onScreen)) << name.toStdString() << " at y " << onScreen.y() << "+" << onScreen.height();
            EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect()) << name.toStdString() << " is cut off in its window";
        }
    }

    /// Shows the first window with the VM selected, as a user starting the application finds it.
    VMDetailsView &showWithSelected(const VMBundle &bundle)
    {
        m_window = std::make_unique<MainWindow>(*m_state);
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !m_state->libraryViewModel().bundles().isEmpty(); }, 60000));
        m_state->libraryViewModel().setSelectedBundleID(bundle.id());
        auto *details = qobject_cast<VMDetailsView *>(m_window->libraryView().detailsView());
        EXPECT_TRUE(details);
        EXPECT_TRUE(QTest::qWaitFor([&] { return details->viewModel().bundle().has_value(); }, 60000));
        return *details;
    }

    std::unique_ptr<MainWindow> m_window;
};

} // namespace

TEST_F(SmallScreenTest, EveryWindowAndSheetFitsWithItsButtonsInView)
{
    const VMBundle bundle = addBundle(QStringLiteral("Dev"), VMGuestOSType::linux, Install::withDisk);
    VMDetailsView &details = showWithSelected(bundle);
    expectFits(*m_window, {});

    const struct {
        const char *sheet;
        std::function<void()> open;
        QStringList buttons;
    } sheets[] = {
        {"createWizard", [&] { m_window->openCreateWizard(m_state->makeCreateWizardViewModel()); },
            {QStringLiteral("footer.cancel"), QStringLiteral("footer.next")}},
        {"settingsSheet", [&] { Q_EMIT details.settingsRequested(); }, {QStringLiteral("settings.cancel"), QStringLiteral("settings.save")}},
        {"exportSheet", [&] { Q_EMIT details.exportRequested(); }, {QStringLiteral("export.cancel"), QStringLiteral("export.export")}},
        {"saveAsTemplateSheet", [&] { Q_EMIT details.saveAsTemplateRequested(); },
            {QStringLiteral("template.cancel"), QStringLiteral("template.save")}},
        {"diskExpansion", [&] { details.openDiskExpansion(); }, {QStringLiteral("diskExpansion.cancel"), QStringLiteral("diskExpansion.apply")}},
        {"details.diskGuideSheet", [&] { details.openDiskGuide(); }, {QStringLiteral("guide.close")}},
        {"details.guestToolsSheet", [&] { details.openGuestToolsSetup(); }, {QStringLiteral("guide.close")}},
        {"templateLibrary", [&] { m_window->libraryView().toolbarActions().at(2)->trigger(); }, {QStringLiteral("templates.close")}},
    };
    for (const auto &[name, open, buttons] : sheets) {
        open();
        QPointer<QWidget> sheet;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = shown(QString::fromUtf8(name))); }, 60000)) << name;
        expectFits(*sheet, buttons);
        if (auto *dialog = qobject_cast<QDialog *>(sheet.data()))
            dialog->reject();
        sheet->close();
        settle();
    }

    const QPointer<MainWindow> second = m_window->openNewWindow();
    ASSERT_TRUE(second);
    expectFits(*second, {});
    // Its launch task runs to its end first, so nothing of it is left waiting when the test goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !second->isLaunching(); }, 60000));
    delete second.data();
}
