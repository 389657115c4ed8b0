// SPDX-License-Identifier: MIT
#include "MainWindow.h"

#include "AppState.h"
#include "CreateVMWizardView.h"
#include "CreateVMWizardViewModel.h"
#include "LibraryView.h"
#include "MenuCommands.h"
#include "SaveAsTemplateSheet.h"
#include "ScreenFit.h"
#include "SettingsWriter.h"
#include "TemplateLibraryDialog.h"
#include "TemplateLibraryViewModel.h"
#include "VMDetailsView.h"
#include "VMDetailsViewModel.h"
#include "VMExportSheet.h"
#include "VMSettingsSheet.h"
#include "VMStore.h"
#include "ViewCommand.h"

#include <QCoroTask>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

namespace {

/// Where the size and place of the window closed last are kept, for the next one.
const QString geometryKey = QStringLiteral("MainWindow/Geometry");

/// The size of a window when none was closed before, where the screen has room for it: larger on a large screen (1920×1080),
/// where the cards' names and the details pane then have room; a smaller one gets what fits.
QSize defaultSize(const QWidget &window)
{
    // The area's width picks the size. A 1920-wide area gets 1440×900; a 1366-wide one gets
    // 1100×720.
    return ScreenFit::availableArea(window).width() >= 1600 ? QSize(1440, 900) : QSize(1100, 720);
}

} // namespace

MainWindow::MainWindow(AppState &state, QWidget *parent)
    : QMainWindow(parent)
    , m_state(state)
    , m_chooser(this)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(tr("Zovozu VM Lab"));
    const QByteArray saved = SettingsWriter::value(geometryKey).toByteArray();
    // No saved geometry, or one that restoreGeometry rejects, falls back to the default size.
    if (saved.isEmpty() || !restoreGeometry(saved))
        ScreenFit::resize(*this, defaultSize(*this));

    LibraryView::Actions actions;
    // Each call builds a new pane with fresh view models that use this window's chooser. The
    // library's banner is shared with the pane, and the pane's sheets are wired before it is
    // returned.
    actions.makeDetailsView = [this](const QUuid &id) -> QWidget * {
        auto *details = new VMDetailsView(m_state.makeDetailsViewModels(id, m_chooser));
        connect(details, &VMDetailsView::consoleRequested, this, &MainWindow::openConsole);
        m_state.libraryViewModel().shareBannerWith(details->viewModel());
        fillDetailsPane(*details);
        return details;
    };
    actions.openConsole = [this](const QUuid &id) { openConsole(id); };
    actions.createVM = [this] { openCreateWizard(m_state.makeCreateWizardViewModel()); };
    actions.showTemplateLibrary = [this] {
        auto *library = new TemplateLibraryDialog(m_state.makeTemplateLibraryViewModel(), this);
        library->setAttribute(Qt::WA_DeleteOnClose);
        // A chosen template fills a fresh wizard view model before the wizard opens, so the wizard
        // starts from the template's values.
        connect(library, &TemplateLibraryDialog::templateChosen, this, [this](const VMTemplate &chosen) {
            std::shared_ptr<CreateVMWizardViewModel> wizard = m_state.makeCreateWizardViewModel();
            wizard->applyTemplate(chosen);
            openCreateWizard(std::move(wizard));
        });
        // open() shows the dialog modally over this window; WA_DeleteOnClose frees it once it
        // closes.
        library->open();
    };
    m_library = new LibraryView(state.libraryViewModel(), std::move(actions));
    setCentralWidget(m_library);

    auto *toolbar = addToolBar(tr("Library"));
    toolbar->setObjectName(QStringLiteral("mainWindow.toolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->addActions(m_library->toolbarActions());

    m_commands = new MenuCommands(*this, *m_library, state.libraryViewModel());
    // Quitting from this window's menu goes through the shared quit confirmation, with this window
    // as its parent.
    connect(m_commands, &MenuCommands::quitRequested, this, [this] { m_state.quitConfirmation().quit(*this); });
    QMenu *file = m_commands->fileMenu();
    QAction *newWindow = new QAction(tr("New Window"), this);
    newWindow->setObjectName(QStringLiteral("command.newWindow"));
    newWindow->setShortcut(QKeySequence::New);
    connect(newWindow, &QAction::triggered, this, &MainWindow::openNewWindow);
    // This assumes the File menu already has actions. After the insert, at(1) is the former first
    // action, so the separator falls between New Window and the rest.
    file->insertAction(file->actions().constFirst(), newWindow);
    file->insertSeparator(file->actions().at(1));
}

MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Only the first showing launches: a window that is hidden and shown again does not reload the
    // library.
    if (!m_launched) {
        m_launched = true;
        keepFrameOnScreen();
        runLaunchTask();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The geometry is saved on every close, so the next window opens where the last closed one
    // was.
    SettingsWriter::setValue(geometryKey, saveGeometry());
    QMainWindow::closeEvent(event);
}

// The task can outlive the window, hence the QPointer. If the window is gone after the reload,
// guest-folder preparation is skipped and no flag is touched. `state` must outlive the task.
QCoro::Task<> MainWindow::reloadThenPrepare(QPointer<MainWindow> window, AppState &state)
{
    co_await state.vmStore().reload();
    if (window)
        co_await state.prepareGuestFoldersForAllBundles();
    if (window)
        window->m_launching = false;
}

void MainWindow::runLaunchTask()
{
    // Set before the task starts, and cleared at the task's end, so isLaunching() covers the whole
    // reload and preparation.
    m_launching = true;
    // The reload never throws; a failure shows in the banner and the library stays empty.
    ViewCommand::start(*this, reloadThenPrepare(this, m_state),
        [library = &m_state.libraryViewModel()](const QString &message) { library->setBannerMessage(message); });
}

void MainWindow::openConsole(const QUuid &id)
{
    m_state.openConsole(id);
}

void MainWindow::openCreateWizard(std::shared_ptr<CreateVMWizardViewModel> wizard)
{
    auto *sheet = new CreateVMWizardView(wizard, WizardDesktop::system(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The lambda's copy of the shared pointer keeps the wizard's view model alive until the sheet
    // finishes. It selects a VM only if one was created, whichever way the sheet closed.
    connect(sheet, &QDialog::finished, this, [this, wizard] {
        if (const std::optional<QUuid> created = wizard->createdBundleID())
            m_state.libraryViewModel().selectCreated(*created);
    });
    sheet->open();
}

MainWindow *MainWindow::openNewWindow()
{
    auto *window = new MainWindow(m_state);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Before it is shown the new window's frame is unknown: this one's stands in for it.
    const QMargins frame = ScreenFit::frame(*this);
    // The offset is the frame's top height, so with a 30-pixel title bar the new window opens 30
    // pixels right of and below this one.
    const int offset = frame.top();
    const QRect wanted(geometry().topLeft() + QPoint(offset, offset), window->size());
    const QRect placed = placedWithin(wanted, screen()->availableGeometry(), frame);
    // move() places the frame, as the window manager does with the position it is given.
    window->resize(placed.size());
    // placedWithin returns the contents' rectangle, but move() places the frame. With contents at
    // (100,130) and a frame of left 5, top 30, the window moves to (95,100).
    window->move(placed.topLeft() - QPoint(frame.left(), frame.top()));
    window->show();
    return window;
}

void MainWindow::keepFrameOnScreen()
{
    // Once the window manager has framed the window, its real frame is known: a frame that still reaches past the free area moves in.
    QTimer::singleShot(250, this, [this] {
        const QRect available = screen()->availableGeometry();
        const QRect outer = frameGeometry();
        // max and min are used instead of std::clamp because the frame may be wider than the area.
        // The max then wins, keeping the left edge on screen. A frame 800 wide at left 1500 in an
        // area ending at 1919 moves to 1120.
        const QPoint topLeft(std::max(available.left(), std::min(outer.left(), available.right() + 1 - outer.width())),
            std::max(available.top(), std::min(outer.top(), available.bottom() + 1 - outer.height())));
        if (topLeft != outer.topLeft())
            move(topLeft);
    });
}

QRect MainWindow::placedWithin(const QRect &wanted, const QRect &available, const QMargins &frame)
{
    const QRect inside = available.marginsRemoved(frame);
    // Capping the size to `inside` keeps each clamp's lower bound at or below its upper bound.
    QRect placed(wanted.topLeft(), wanted.size().boundedTo(inside.size()));
    // Worked example: an area of 1920×1080 with a frame of (5,30,5,5) leaves inside (5,30) to
    // (1914,1074). A wanted left of 1500 with width 800 clamps to 1915-800 = 1115.
    placed.moveLeft(std::clamp(placed.left(), inside.left(), inside.right() + 1 - placed.width()));
    placed.moveTop(std::clamp(placed.top(), inside.top(), inside.bottom() + 1 - placed.height()));
    return placed;
}

void MainWindow::fillDetailsPane(VMDetailsView &details)
{
    QPointer<VMDetailsView> pane(&details);
    // Each connection's context is the pane, so these slots end when the pane is deleted. Each
    // sheet has the pane as its parent, so it closes with the pane.
    connect(&details, &VMDetailsView::settingsRequested, &details, [this, pane] {
        auto *sheet = new VMSettingsSheet(pane->viewModel(), m_state.fileChooser(), pane);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    });
    connect(&details, &VMDetailsView::exportRequested, &details, [pane] {
        auto *sheet = new VMExportSheet(pane->viewModel().displayTitle(), pane);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // The sheet is told why a saved state cannot be exported, if it cannot. Its request then
        // goes to the pane's exportVM.
        sheet->offerSavedState(pane->viewModel().savedStateExportOffReason());
        connect(sheet, &VMExportSheet::exportRequested, pane, &VMDetailsView::exportVM);
        sheet->open();
    });
    connect(&details, &VMDetailsView::saveAsTemplateRequested, &details, [pane] {
        auto *sheet = new SaveAsTemplateSheet(pane->viewModel().displayTitle(), pane);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // The sheet's save request is passed to the pane, which saves the VM as a template.
        connect(sheet, &SaveAsTemplateSheet::saveRequested, pane, &VMDetailsView::saveAsTemplate);
        sheet->open();
    });
}
