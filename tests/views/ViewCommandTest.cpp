// SPDX-License-Identifier: MIT
#include "DestructiveConfirmation.h"
#include "ViewCommand.h"

#include <QApplication>
#include <QCoroTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// Waits 10 ms on the event loop before throwing, so the exception leaves the coroutine after it
// has suspended, not while ViewCommand::start first runs it.
QCoro::Task<> failLater(QString message)
{
    QTimer timer;
    timer.start(10);
    co_await timer;
    throw std::runtime_error(message.toStdString());
}

// Sets the flag only after the 10 ms timer fires; the caller's bool must outlive the task, which
// holds here because the test waits for it in the same scope.
QCoro::Task<> finishLater(bool &finished)
{
    QTimer timer;
    timer.start(10);
    co_await timer;
    finished = true;
}

// Polls the top-level widgets for up to 5 seconds until one with this object name is visible and
// casts to QMessageBox; gives null when none turns up in time.
QMessageBox *openBox(const QString &objectName)
{
    QMessageBox *found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == objectName && widget->isVisible())
                    found = qobject_cast<QMessageBox *>(widget);
            }
            return found != nullptr;
        },
        5000);
    return found;
}

// Shared by the confirmation tests, which expect its buttons to be named from this object name
// plus ".confirm" and ".cancel".
const DestructiveConfirmation deletion{QStringLiteral("test.deleteAlert"), QStringLiteral("Delete?"), QStringLiteral("It is gone for good."),
                                       QStringLiteral("Delete")};

} // namespace

TEST(ViewCommandTest, AFailureThatEscapesTheTaskReachesTheReport)
{
    QObject context;
    std::optional<QString> reported;
    ViewCommand::start(context, failLater(QStringLiteral("disk full")), [&](const QString &message) { reported = message; });
    // Waiting pumps the event loop so the timer can fire; the 60 second limit only bounds a hang.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported.has_value(); }, 60000));
    EXPECT_EQ(*reported, QStringLiteral("disk full"));
}

TEST(ViewCommandTest, TheTaskRunsToItsEndAfterItsWidgetWentAndReportsNothingThere)
{
    bool finished = false;
    bool reported = false;
    {
        QObject context;
        ViewCommand::start(context, finishLater(finished), [&](const QString &) { reported = true; });
    }
    // The task still runs to its end without its context.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 60000));

    {
        QObject context;
        ViewCommand::start(context, failLater(QStringLiteral("late")), [&](const QString &) { reported = true; });
    }
    // 50 ms outlasts the 10 ms timer, so the late failure has surfaced by the check and must not
    // have reached the report of a context that is gone.
    QTest::qWait(50);
    EXPECT_FALSE(reported);
}

TEST(DestructiveConfirmationTest, AskAnswersWhichButtonWasPressed)
{
    // Each answer gets a fresh window and box, so one pass leaves nothing for the next to find.
    for (const bool confirm : {true, false}) {
        QWidget window;
        window.show();
        std::optional<bool> answer;
        QCoro::connect(deletion.ask(&window), &window, [&](bool confirmed) { answer = confirmed; });
        QMessageBox *box = openBox(deletion.objectName);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        // Cancel is the default button, so pressing Enter never confirms a deletion.
        EXPECT_EQ(box->defaultButton()->objectName(), QStringLiteral("test.deleteAlert.cancel"));
        box->findChild<QPushButton *>(confirm ? QStringLiteral("test.deleteAlert.confirm") : QStringLiteral("test.deleteAlert.cancel"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 60000));
        EXPECT_EQ(*answer, confirm);
    }
}

TEST(DestructiveConfirmationTest, AskAnswersNoWhenTheBoxGoesWithItsWindow)
{
    auto window = std::make_unique<QWidget>();
    window->show();
    QObject context;
    std::optional<bool> answer;
    // The continuation runs on a separate context, so it can still deliver the answer after the
    // window is destroyed.
    QCoro::connect(deletion.ask(window.get()), &context, [&](bool confirmed) { answer = confirmed; });
    ASSERT_NE(openBox(deletion.objectName), nullptr);
    // Destroying the window takes the open box with it, which ask must turn into a "no".
    window.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 60000));
    EXPECT_FALSE(*answer);
}
