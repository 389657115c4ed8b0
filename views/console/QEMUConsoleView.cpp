// SPDX-License-Identifier: MIT
#include "QEMUConsoleView.h"

#include "ConsoleDisplayArea.h"
#include "ConsoleHeader.h"
#include "ConsoleTexts.h"
#include "ErrorBannerView.h"
#include "QEMUConsoleViewModel.h"
#include "VMDetailsActions.h"
#include "ViewCommand.h"

#include <QPushButton>

// The display connection is moved into the ConsoleFrame base; this view keeps a shared view model
// and adds only two header buttons, Stop and Close.
QEMUConsoleView::QEMUConsoleView(
    std::shared_ptr<QEMUConsoleViewModel> viewModel, QWidget *parent, std::unique_ptr<GuestDisplayConnection> connection)
    : ConsoleFrame(parent, std::move(connection))
    , m_viewModel(std::move(viewModel))
{
    setObjectName(QStringLiteral("console"));
    m_stop = header()->addButton(QStringLiteral("console.button.stop"), tr("Stop"));
    m_close = header()->addButton(QStringLiteral("console.button.close"), tr("Close"));
    // Stop runs the model's stop coroutine through ViewCommand; a failure text is handed back to
    // the model as its error, and the errorMessageChanged connection below then shows it in the
    // banner.
    connect(m_stop, &QPushButton::clicked, this, [this] {
        ViewCommand::start(
            *this, m_viewModel->stop(), [model = m_viewModel.get()](const QString &message) { model->setErrorMessage(message); });
    });
    connect(m_close, &QPushButton::clicked, this, [this] { m_viewModel->close(); });
    // Dismissing the banner clears the model's error, so the banner and the model never disagree
    // about whether a message stands.
    connect(banner(), &ErrorBannerView::dismissed, this, [this] { m_viewModel->setErrorMessage(std::nullopt); });
    connect(m_viewModel.get(), &QEMUConsoleViewModel::errorMessageChanged, this,
        [this] { showMessage(m_viewModel->errorMessage(), m_viewModel->messageKind()); });
    // A runtime change redraws the state badge, the Stop button and the placeholder; a busy change
    // needs only the Stop button.
    connect(m_viewModel.get(), &QEMUConsoleViewModel::runtimeStateChanged, this, &QEMUConsoleView::showState);
    connect(m_viewModel.get(), &QEMUConsoleViewModel::busyChanged, this, &QEMUConsoleView::showStop);
    connect(displayArea(), &ConsoleDisplayArea::displayFailed, m_viewModel.get(), &QEMUConsoleViewModel::reportDisplayFailure);
    connect(displayArea(), &ConsoleDisplayArea::inputStallChanged, m_viewModel.get(), &QEMUConsoleViewModel::setDisplayInputNotice);
    // The title is set once here; no connection in this view updates it later.
    header()->setTitle(m_viewModel->bundle().metadata.name);
    // The signals only report later changes, so the current message and state are shown once by
    // hand.
    showMessage(m_viewModel->errorMessage(), m_viewModel->messageKind());
    showState();
}

QEMUConsoleView::~QEMUConsoleView() = default;

void QEMUConsoleView::showState()
{
    const VMRuntimeState state = m_viewModel->runtimeState();
    header()->setRuntimeState(state);
    showStop();
    if (state == VMRuntimeState::stopped)
        displayArea()->setPlaceholder(ConsoleTexts::startHint(m_viewModel->bundle().metadata.guestOSType));
    else
        displayArea()->setPlaceholder(std::nullopt);
    // The display area keeps the path getter, so it holds only a weak pointer: it does not keep
    // the view model alive, and once the model is gone the getter yields an empty path.
    const std::weak_ptr<QEMUConsoleViewModel> viewModel = m_viewModel;
    displayArea()->follow(m_viewModel->displayLink(), [viewModel] {
        const std::shared_ptr<QEMUConsoleViewModel> alive = viewModel.lock();
        return alive ? alive->displaySocketPath() : QString();
    });
}

void QEMUConsoleView::showStop()
{
    const VMDetailsActions::Inputs inputs = m_viewModel->actionInputs();
    // Stop follows the same rule as the details pane; when it is on, offReason has nothing to say
    // and the tooltip is emptied.
    m_stop->setEnabled(VMDetailsActions::isEnabled(inputs, VMDetailsAction::stop));
    m_stop->setToolTip(VMDetailsActions::offReason(inputs, VMDetailsAction::stop).value_or(QString()));
}
