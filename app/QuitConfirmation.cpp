// SPDX-License-Identifier: MIT
#include "QuitConfirmation.h"

#include "QuitViewModel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoroTask>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>

namespace {

/// The stopping dialog's least width, and what a title bar takes beside its title: a close, a minimise and a maximise
/// button with their margins.
constexpr int minimumStoppingWidth = 360;
constexpr int titleBarButtonsWidth = 160;

/// A window that keeps the application running while it is open (what Qt counts for "last window closed").
bool keepsApplicationRunning(const QWidget &window)
{
    return window.isWindow() && !window.parentWidget() && window.testAttribute(Qt::WA_QuitOnClose) && window.windowType() != Qt::Popup
        && window.windowType() != Qt::ToolTip && window.windowType() != Qt::Desktop;
}

bool isLibraryWindow(const QWidget &window)
{
    return qobject_cast<const QMainWindow *>(&window) != nullptr;
}

} // namespace

QuitConfirmation::QuitConfirmation(QuitViewModel &viewModel, QObject *parent)
    : QObject(parent)
    , m_viewModel(viewModel)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool QuitConfirmation::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Close || m_quitting || !watched->isWidgetType())
        return false;
    auto *window = static_cast<QWidget *>(watched);
    if (!endsApplication(*window))
        return false;
    if (m_viewModel.isStopping()) {
        event->ignore();
        return true;
    }
    if (!m_viewModel.needsQuestion())
        return false;
    event->ignore();
    if (!m_question)
        ask(*window);
    return true;
}

void QuitConfirmation::quit(QWidget &window)
{
    if (m_viewModel.isStopping())
        return;
    if (m_viewModel.needsQuestion()) {
        if (!m_question)
            ask(window);
        return;
    }
    QApplication::closeAllWindows();
}

bool QuitConfirmation::endsApplication(const QWidget &window)
{
    if (!keepsApplicationRunning(window))
        return false;
    // With no library window left the application has no menu to go on with, so the last one closing is quitting too.
    bool otherWindow = false;
    bool otherLibrary = false;
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other == &window || !other->isVisible() || !keepsApplicationRunning(*other))
            continue;
        otherWindow = true;
        otherLibrary = otherLibrary || isLibraryWindow(*other);
    }
    return !otherWindow || (isLibraryWindow(window) && !otherLibrary);
}

void QuitConfirmation::ask(QWidget &window)
{
    const QList<VMBundle> running = m_viewModel.runningVMs();
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Quit Zovozu VM Lab?"),
        QuitViewModel::question(running, m_viewModel.runningWork()), QMessageBox::NoButton, &window);
    box->setObjectName(QStringLiteral("quit.confirmation"));
    box->setTextFormat(Qt::PlainText); // VM names come from bundles
    box->setWindowModality(Qt::WindowModal);
    QPushButton *stop = box->addButton(QuitViewModel::confirmTitle(!running.isEmpty()), QMessageBox::DestructiveRole);
    stop->setObjectName(QStringLiteral("quit.confirmation.stopAndQuit"));
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("quit.confirmation.cancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    const QPointer<QWidget> asker(&window);
    connect(box, &QMessageBox::finished, this, [this, box, stop, asker] {
        const bool confirmed = box->clickedButton() == stop;
        box->deleteLater();
        if (confirmed)
            stopThenQuit(asker);
    });
    m_question = box;
    box->open();
}

void QuitConfirmation::stopThenQuit(QWidget *window)
{
    // No cancel button: a stop already asked of a machine cannot be taken back.
    auto *progress = new QProgressDialog(
        QuitViewModel::stoppingText(!m_viewModel.runningVMs().isEmpty(), !m_viewModel.runningWork().isEmpty()), QString(), 0, 0, window);
    progress->setObjectName(QStringLiteral("quit.stopping"));
    progress->setWindowTitle(tr("Quitting"));
    // Sized to its one line of text the dialog is narrower than its title bar needs: the window manager adds the
    // application's name to the title and its buttons beside it, and cut the title to "Quittin… VM Lab".
    const QString shownTitle = progress->windowTitle() + QStringLiteral(" — ") + QGuiApplication::applicationDisplayName();
    progress->setMinimumWidth(std::max(minimumStoppingWidth, progress->fontMetrics().horizontalAdvance(shownTitle) + titleBarButtonsWidth));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    progress->open();
    const QPointer<QProgressDialog> shown(progress);
    QCoro::connect(m_viewModel.stopRunningVMs(), this, [this, shown] {
        if (shown) {
            shown->close();
            shown->deleteLater();
        }
        // The application ends as its last window closes. A window that refuses to close keeps it open, and
        // with it the question for VMs started later.
        m_quitting = true;
        QApplication::closeAllWindows();
        m_quitting = false;
    });
}
