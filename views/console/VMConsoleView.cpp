// SPDX-License-Identifier: MIT
#include "VMConsoleView.h"

#include "ConsoleDisplayArea.h"
#include "ConsoleHeader.h"
#include "ConsoleTexts.h"
#include "ErrorBannerView.h"
#include "SavedStateStartConfirmation.h"
#include "VMConsoleViewModel.h"
#include "VMDetailsActions.h"
#include "ViewCommand.h"

#include <QPushButton>

// Builds a console with the full VM control row (eight header buttons) wired to a shared view
// model; the display connection is moved into the ConsoleFrame base.
VMConsoleView::VMConsoleView(
    std::shared_ptr<VMConsoleViewModel> viewModel, QWidget *parent, std::unique_ptr<GuestDisplayConnection> connection)
    : ConsoleFrame(parent, std::move(connection))
    , m_viewModel(std::move(viewModel))
{
    setObjectName(QStringLiteral("console"));
    // The model gets an asker tied to this view, used when a start has to choose between a cold
    // boot and the saved state.
    m_viewModel->setSavedStateStartQuestion(SavedStateStartConfirmation::asker(this));
    ConsoleHeader *row = header();
    m_start = row->addButton(QStringLiteral("console.button.start"), tr("Start"));
    m_resumeSavedState = row->addButton(QStringLiteral("console.button.resumeSavedState"), tr("Resume Saved State"));
    m_pause = row->addButton(QStringLiteral("console.button.pause"), tr("Pause"));
    m_resume = row->addButton(QStringLiteral("console.button.resume"), tr("Resume"));
    m_saveState = row->addButton(QStringLiteral("console.button.saveState"), tr("Save State"));
    m_discardSavedState = row->addButton(QStringLiteral("console.button.discardSavedState"), tr("Discard Saved State"));
    m_stop = row->addButton(QStringLiteral("console.button.stop"), tr("Stop"));
    m_close = row->addButton(QStringLiteral("console.button.close"), tr("Close"));

    // Connects one button to a member coroutine of the model: on each click the pointer to member
    // is applied to the model, the task is started through ViewCommand, and a failure message
    // becomes the model's error, shown by the errorMessageChanged connection.
    const auto command = [this](QPushButton *button, QCoro::Task<> (VMConsoleViewModel::*action)()) {
        connect(button, &QPushButton::clicked, this, [this, action] {
            ViewCommand::start(*this, ((*m_viewModel).*action)(),
                [model = m_viewModel.get()](const QString &message) { model->setErrorMessage(message); });
        });
    };
    command(m_start, &VMConsoleViewModel::start);
    command(m_resumeSavedState, &VMConsoleViewModel::resumeSavedState);
    command(m_pause, &VMConsoleViewModel::pause);
    command(m_resume, &VMConsoleViewModel::resume);
    command(m_saveState, &VMConsoleViewModel::saveState);
    command(m_discardSavedState, &VMConsoleViewModel::discardSavedState);
    command(m_stop, &VMConsoleViewModel::stop);
    // Close is not a coroutine, so it bypasses the command helper and calls the model directly.
    connect(m_close, &QPushButton::clicked, this, [this] { m_viewModel->close(); });

    connect(banner(), &ErrorBannerView::dismissed, this, [this] { m_viewModel->setErrorMessage(std::nullopt); });
    connect(m_viewModel.get(), &VMConsoleViewModel::errorMessageChanged, this,
        [this] { showMessage(m_viewModel->errorMessage(), m_viewModel->messageKind()); });
    // A new session counts as a new run and passes true to the display area's follow; a mere state
    // change passes false.
    connect(m_viewModel.get(), &VMConsoleViewModel::sessionChanged, this, [this] { showSession(true); });
    connect(m_viewModel.get(), &VMConsoleViewModel::stateChanged, this, [this] { showSession(false); });
    connect(m_viewModel.get(), &VMConsoleViewModel::busyChanged, this, &VMConsoleView::showButtons);
    // Both busy and operation-in-progress feed actionInputs, so either one changing can turn
    // buttons on or off.
    connect(m_viewModel.get(), &VMConsoleViewModel::operationInProgressChanged, this, &VMConsoleView::showButtons);
    // Display failures reach the model as a message, for the model to turn into an error or
    // notice.
    connect(displayArea(), &ConsoleDisplayArea::displayFailed, this,
        [this](const QString &message) { m_viewModel->reportDisplayFailure(message); });
    connect(displayArea(), &ConsoleDisplayArea::inputStallChanged, m_viewModel.get(), &VMConsoleViewModel::setDisplayInputNotice);
    // The connections only report later changes, so the current message and session are shown once
    // here, not as a new run.
    showMessage(m_viewModel->errorMessage(), m_viewModel->messageKind());
    showSession(false);
}

VMConsoleView::~VMConsoleView() = default;

void VMConsoleView::showSession(bool newRun)
{
    // Title, state and buttons are all redrawn on every call, so a renamed VM or a saved state
    // appearing is picked up by either signal.
    const VMBundle &bundle = m_viewModel->bundle();
    const VMRuntimeState state = m_viewModel->runtimeState();
    const bool stopped = state == VMRuntimeState::stopped;
    const bool hasSavedState = bundle.metadata.hasSavedState;

    header()->setTitle(bundle.metadata.name);
    header()->setRuntimeState(state);
    showButtons();

    // A stopped VM shows a hint in place of the screen: with a saved state it names both ways to
    // start, otherwise the guest OS's own start hint; a running VM shows no placeholder.
    if (stopped)
        displayArea()->setPlaceholder(hasSavedState ? tr("Start with a cold boot or resume the saved state from this console.")
                                                    : ConsoleTexts::startHint(bundle.metadata.guestOSType));
    else
        displayArea()->setPlaceholder(std::nullopt);

    // The display area keeps the getter, so it holds only a weak pointer; once the model is gone
    // the getter returns an empty path instead of keeping it alive.
    const std::weak_ptr<VMConsoleViewModel> viewModel = m_viewModel;
    displayArea()->follow(
        m_viewModel->displayLink(),
        [viewModel] {
            const std::shared_ptr<VMConsoleViewModel> alive = viewModel.lock();
            return alive ? alive->displaySocketPath() : QString();
        },
        newRun);
}

void VMConsoleView::showButtons()
{
    // The row offers the actions of the VM's state; which can be pressed now follows the details pane's rule.
    const VMDetailsActions::Inputs inputs = m_viewModel->actionInputs();
    // Only these five depend on the VM's state for being offered at all; this method never hides
    // Save State, Stop or Close.
    const std::pair<QPushButton *, VMDetailsAction> offered[] = {
        {m_start, VMDetailsAction::start},
        {m_resumeSavedState, VMDetailsAction::resumeSavedState},
        {m_pause, VMDetailsAction::pause},
        {m_resume, VMDetailsAction::resume},
        {m_discardSavedState, VMDetailsAction::discardSavedState},
    };
    // applies decides whether an action belongs to the current state, for example Resume only
    // while paused.
    for (const auto &[button, action] : offered)
        button->setVisible(VMDetailsActions::applies(inputs, action));
    // A button that is off says why.
    const std::pair<QPushButton *, VMDetailsAction> shown[] = {
        {m_start, VMDetailsAction::start},
        {m_resumeSavedState, VMDetailsAction::resumeSavedState},
        {m_pause, VMDetailsAction::pause},
        {m_resume, VMDetailsAction::resume},
        {m_discardSavedState, VMDetailsAction::discardSavedState},
        {m_saveState, VMDetailsAction::saveState},
        {m_stop, VMDetailsAction::stop},
    };
    // Every button that can be off, hidden ones included, gets its enabled state and reason, so a
    // button shown later already carries the right ones; Close is left as it is.
    for (const auto &[button, action] : shown) {
        button->setEnabled(VMDetailsActions::isEnabled(inputs, action));
        button->setToolTip(VMDetailsActions::offReason(inputs, action).value_or(QString()));
    }
}
