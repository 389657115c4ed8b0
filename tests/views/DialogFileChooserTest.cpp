// SPDX-License-Identifier: MIT
#include "DialogFileChooser.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

/// One choice in flight: its answer once it came.
struct PendingChoice {
    // Set only after choice has been stored, so a wait that sees this flag true also sees the
    // answer beside it.
    bool answered = false;
    // An empty optional once answered is the chooser's cancellation; the tests compare it with
    // std::nullopt.
    std::optional<QString> choice;
};

// Starts one folder choice and returns at once; the answer reaches pending later, while a wait
// such as qWaitFor runs the event loop. The callback is tied to context, and it captures pending
// by reference, so both must outlive the choice. With filesToo false only folders may be chosen.
void choose(DialogFileChooser &chooser, QObject &context, PendingChoice &pending, const QString &startFolder = QString(), bool filesToo = false)
{
    FileChoiceRequest request;
    request.title = QStringLiteral("Export Here");
    request.startFolder = startFolder;
    request.canChooseDirectories = true;
    request.canChooseFiles = filesToo;
    QCoro::connect(chooser.choose(request), &context, [&pending](const std::optional<QString> &choice) {
        pending.choice = choice;
        pending.answered = true;
    });
}

// Polls the top-level widgets for up to 5000 ms for a visible one named "fileChooser".
// qobject_cast gives null for a widget of another type, so the wait goes on until a real
// QFileDialog turns up.
QFileDialog *openDialog()
{
    QFileDialog *found = nullptr;
    const bool opened = QTest::qWaitFor(
        [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == QStringLiteral("fileChooser") && widget->isVisible())
                    found = qobject_cast<QFileDialog *>(widget);
            }
            return found != nullptr;
        },
        5000);
    // qWaitFor returns false only when the timeout ran out, and then null is returned.
    return opened ? found : nullptr;
}

// The chooser has no parent widget here, so the dialog can only be parented to the window that is
// active when the choice starts.
TEST(DialogFileChooserTest, AChooserThatGoesAwayWithItsWindowAnswersAsCancelled)
{
    DialogFileChooser chooser;
    QObject context;
    auto window = std::make_unique<QWidget>();
    window->show();
    window->activateWindow();
    // The window must be active before choose() runs, or the dialog would not get it as its
    // parent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    PendingChoice pending;
    choose(chooser, context, pending);
    QFileDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), window.get());
    // Destroying the parent destroys the dialog with it; the pending choice must still end, with
    // no value.
    window.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending.answered; }, 60000)) << "the choice never ended";
    EXPECT_EQ(pending.choice, std::nullopt);
}

// With no active window, the dialog must fall back to the widget given to the chooser's
// constructor and be modal to that window only.
TEST(DialogFileChooserTest, WithNoWindowActiveTheDialogOpensOverTheChoosersWindowAndGivesTheChoice)
{
    QWidget window;
    DialogFileChooser chooser(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Clears the active window so that the fallback path is the one taken.
    QApplication::setActiveWindow(nullptr);
    QTemporaryDir folder;
    QObject context;

    PendingChoice pending;
    choose(chooser, context, pending);
    QFileDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // Accept is invoked by name as a slot while the dialog shows the temporary folder, so the
    // chosen folder is that folder itself.
    dialog->setDirectory(folder.path());
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending.answered; }, 60000));
    ASSERT_TRUE(pending.choice);
    // Compared as canonical paths because the temporary path can pass through symbolic links and
    // be spelled differently.
    EXPECT_EQ(QFileInfo(*pending.choice).canonicalFilePath(), QDir(folder.path()).canonicalPath());
}

TEST(DialogFileChooserTest, TheDialogOpensLargeEnoughForItsColumnsWithinTheScreen)
{
    QWidget window;
    DialogFileChooser chooser(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QObject context;
    PendingChoice pending;
    choose(chooser, context, pending);
    QFileDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    const QRect available = dialog->screen()->availableGeometry();
    EXPECT_GT(dialog->width(), 632);
    EXPECT_GT(dialog->height(), 412);
    EXPECT_LE(dialog->width(), available.width());
    EXPECT_LE(dialog->height(), available.height());
    // An empty startFolder must open the dialog in the home directory.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir::home().canonicalPath()) << "a choice without a folder of its own";
    // Rejecting ends the choice, so no request is left pending when the chooser goes away.
    dialog->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending.answered; }, 60000));
}

TEST(DialogFileChooserTest, AFolderTypedIntoTheNameFieldIsTheChoiceAndAnyOtherNameIsRefused)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("exports/old")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("exp")));
    // Canonical form lets the expected paths be compared directly with canonicalFilePath() of the
    // answer.
    const QString shown = QDir(root.path()).canonicalPath();
    const QString exports = shown + QStringLiteral("/exports");
    const QString archive = shown + QStringLiteral("/My Debian.vmarchive");
    QFile archiveFile(archive);
    ASSERT_TRUE(archiveFile.open(QIODevice::WriteOnly));
    archiveFile.close();
    // Relative names resolve against shown: "exports/old" gives shown/exports/old, a trailing
    // slash is dropped, and an empty name chooses shown itself. An empty expected means a refusal;
    // a file is refused unless filesToo is set.
    struct Case {
        QString typed;
        QString expected; // none: refused, the dialog stays open
        bool filesToo = false;
    };
    const Case cases[] = {
        {exports, exports},
        {exports + QLatin1Char('/'), exports},
        {QStringLiteral("exports"), exports},
        {QStringLiteral("exports/old"), exports + QStringLiteral("/old")},
        {QString(), shown},
        {shown + QStringLiteral("/missing"), QString()},
        {QStringLiteral("missing"), QString()},
        {QStringLiteral("My Debian.vmarchive"), QString()},
        // Where files may be chosen too, a file is the answer for its caller to judge.
        {QStringLiteral("My Debian.vmarchive"), archive, true},
        {QStringLiteral("missing"), QString(), true},
    };
    QWidget window;
    DialogFileChooser chooser(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Typed keys can reach the field before the dialog has the focus, as when typing starts right as it opens.
    for (const bool focused : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE((focused ? "focused: " : "not focused: ") + c.typed.toStdString());
            // A fresh context and pending for each case, so an answer from one case can never land
            // in the next.
            QObject context;
            PendingChoice pending;
            choose(chooser, context, pending, shown, c.filesToo);
            QFileDialog *dialog = openDialog();
            ASSERT_TRUE(dialog);
            // The dialog must be active so the typed keys and Return go to it.
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            if (focused) {
                name->setFocus();
                ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, 60000));
            } else {
                // keyClicks sends its events straight to the field, so the text arrives even while
                // the field lacks focus.
                name->clearFocus();
            }
            QTest::keyClicks(name, c.typed);
            QTest::keyClick(name, Qt::Key_Return);
            // A refused name leaves the dialog open with a "noSuchFolder" message box as its
            // child; dismissing both ends the choice as cancelled.
            if (c.expected.isEmpty()) {
                EXPECT_TRUE(dialog->isVisible()) << "a name that is no folder was taken";
                auto *refusal = dialog->findChild<QMessageBox *>(QStringLiteral("noSuchFolder"));
                ASSERT_TRUE(refusal) << "the refusal was not shown";
                EXPECT_TRUE(refusal->isVisible());
                refusal->accept();
                dialog->reject();
                ASSERT_TRUE(QTest::qWaitFor([&] { return pending.answered; }, 60000));
                EXPECT_EQ(pending.choice, std::nullopt);
                continue;
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return pending.answered; }, 60000)) << "Enter did not choose";
            ASSERT_TRUE(pending.choice);
            EXPECT_EQ(QFileInfo(*pending.choice).canonicalFilePath(), c.expected);
        }
    }
}

} // namespace
