// SPDX-License-Identifier: MIT
#include "MenuCommands.h"

#include "GuestUpdatePresentation.h"
#include "LibraryView.h"
#include "LibraryViewModel.h"
#include "SavedStateStartConfirmation.h"
#include "VMDetailsActions.h"
#include "VMDetailsView.h"
#include "VMDetailsViewModel.h"
#include "ViewCommand.h"

#include <QAction>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace {

// Appends an item titled `title` to `menu` and sets its object name, by which findChild can look
// it up; an empty `shortcut` leaves the item without a key. The menu created the action and owns
// it.
QAction *addCommand(QMenu &menu, const QString &objectName, const QString &title, const QKeySequence &shortcut = {})
{
    QAction *action = menu.addAction(title);
    action->setObjectName(objectName);
    action->setShortcut(shortcut);
    return action;
}

} // namespace

// Parented to `window`, so it is deleted with that window and its connections to `this` end with
// it. Builds File, VM and Tools on the window's own menu bar and wires each item to this window's
// library view or view model. Only then does it set the first enabled states, since
// updateStartEnabled reads every action built here.
MenuCommands::MenuCommands(QMainWindow &window, LibraryView &library, LibraryViewModel &viewModel)
    : QObject(&window)
    , m_library(library)
    , m_viewModel(viewModel)
{
    // menuBar() makes the bar on its first call when the window has none.
    QMenuBar *bar = window.menuBar();
    bar->setObjectName(QStringLiteral("mainWindow.menuBar"));

    m_file = bar->addMenu(tr("&File"));
    QMenu *file = m_file;
    file->setObjectName(QStringLiteral("menu.file"));
    m_refreshLibrary
        = addCommand(*file, QStringLiteral("command.refreshLibrary"), tr("Refresh Library"), QKeySequence(QStringLiteral("Ctrl+Shift+R")));
    file->addSeparator();
    m_newFromTemplate = addCommand(
        *file, QStringLiteral("command.newFromTemplate"), tr("New VM from Template..."), QKeySequence(QStringLiteral("Ctrl+Shift+T")));
    file->addSeparator();
    // Some platform themes bind no key to the standard Quit.
    const QKeySequence standardQuit(QKeySequence::Quit);
    // The action is kept only locally: its triggered signal is forwarded as quitRequested further
    // down, leaving the closing of windows to whoever listens.
    QAction *quit = addCommand(
        *file, QStringLiteral("command.quit"), tr("Quit"), standardQuit.isEmpty() ? QKeySequence(QStringLiteral("Ctrl+Q")) : standardQuit);

    QMenu *vm = bar->addMenu(tr("VM"));
    // An item offered off says why in its tooltip.
    vm->setToolTipsVisible(true);
    vm->setObjectName(QStringLiteral("menu.vm"));
    m_startSelected
        = addCommand(*vm, QStringLiteral("command.startSelected"), tr("Start Selected VM"), QKeySequence(QStringLiteral("Ctrl+R")));
    m_stopSelected
        = addCommand(*vm, QStringLiteral("command.stopSelected"), tr("Stop Selected VM"), QKeySequence(QStringLiteral("Ctrl+.")));
    vm->addSeparator();
    m_deleteSelected = addCommand(
        *vm, QStringLiteral("command.deleteSelected"), tr("Delete Selected VM"), QKeySequence(QStringLiteral("Ctrl+Backspace")));
    m_renameSelected = addCommand(*vm, QStringLiteral("command.renameSelected"), tr("Rename Selected VM"), QKeySequence(Qt::Key_Return));
    vm->addSeparator();
    m_searchVMs = addCommand(*vm, QStringLiteral("command.searchVMs"), tr("Search VMs"), QKeySequence(QStringLiteral("Ctrl+F")));

    // Return and Ctrl+Backspace belong to the VM list: a text field keeps its own Return.
    for (QAction *listCommand : {m_deleteSelected, m_renameSelected}) {
        // With this context a key fires only while focus is in a widget the action was added to,
        // or in one of its children; the menu item still triggers from anywhere.
        listCommand->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // Adding the action to the list view gives its shortcut a widget to be tied to; a QAction
        // can sit in several widgets, so it stays in the VM menu too.
        m_library.sidebar()->listView()->addAction(listCommand);
    }

    QMenu *tools = bar->addMenu(tr("Tools"));
    tools->setObjectName(QStringLiteral("menu.tools"));
    // Each brings the matching panel of the selected VM's details into view.
    using Slot = VMDetailsView::FeaturePanelSlot;
    // Each Tools item reads its own text when triggered, not when built, so the banner of the
    // update check uses whatever title it has been renamed to since.
    const auto panelCommand = [this, tools](const QString &objectName, const QString &title, Slot slot, const QKeySequence &shortcut = {}) {
        QAction *action = addCommand(*tools, objectName, title, shortcut);
        connect(action, &QAction::triggered, this, [this, slot, action] { showPanel(slot, action->text()); });
        return action;
    };
    panelCommand(QStringLiteral("command.performanceMonitor"), tr("Performance Monitor"), Slot::performanceDashboard,
        QKeySequence(QStringLiteral("Ctrl+Alt+P")));
    panelCommand(
        QStringLiteral("command.diskAnalytics"), tr("Disk Analytics"), Slot::diskAnalytics, QKeySequence(QStringLiteral("Ctrl+Alt+D")));
    tools->addSeparator();
    // Kept as a member because its title follows the selection below.
    m_checkUpdates = panelCommand(QStringLiteral("command.checkMacOSUpdates"), updateCheckTitle(), Slot::macOSUpdate);
    tools->addSeparator();
    panelCommand(QStringLiteral("command.ciRunner"), tr("CI Runner"), Slot::ciRunner);
    panelCommand(QStringLiteral("command.networkTopology"), tr("Network Topology"), Slot::networkTopology);

    // Refresh and New VM from Template trigger the library view's own toolbar actions rather than
    // repeat their work.
    connect(m_refreshLibrary, &QAction::triggered, m_library.refreshAction(), &QAction::trigger);
    connect(m_newFromTemplate, &QAction::triggered, m_library.templateAction(), &QAction::trigger);
    connect(m_library.templateAction(), &QAction::enabledChanged, m_newFromTemplate, &QAction::setEnabled);
    // enabledChanged reports only later changes, so the state at this moment is copied once by
    // hand.
    m_newFromTemplate->setEnabled(m_library.templateAction()->isEnabled());
    connect(quit, &QAction::triggered, this, &MenuCommands::quitRequested);
    // The enabled state is refreshed and checked again on trigger; the check fails when
    // selectedBundle() is empty, and only once it passes is the selected ID dereferenced.
    connect(m_startSelected, &QAction::triggered, this, [this] {
        updateStartEnabled();
        if (canStartSelected())
            ViewCommand::start(*this,
                m_viewModel.start(*m_viewModel.selectedBundleID(), false, SavedStateStartConfirmation::asker(&m_library)),
                m_library.bannerReport());
    });
    // Stop follows the same pattern, under the stop rule of VMDetailsActions.
    connect(m_stopSelected, &QAction::triggered, this, [this] {
        updateStartEnabled();
        if (selectedAllows(VMDetailsAction::stop))
            ViewCommand::start(*this, m_viewModel.stop(*m_viewModel.selectedBundleID()), m_library.bannerReport());
    });
    // Delete, rename and search are handed to the sidebar's own slots.
    connect(m_deleteSelected, &QAction::triggered, m_library.sidebar(), &SidebarVMListView::requestDeleteSelected);
    connect(m_renameSelected, &QAction::triggered, m_library.sidebar(), &SidebarVMListView::requestRenameSelected);
    connect(m_searchVMs, &QAction::triggered, m_library.sidebar(), &SidebarVMListView::focusSearch);

    // The update check names the selected VM's own system.
    connect(&m_viewModel, &LibraryViewModel::bundlesChanged, this, [this] { m_checkUpdates->setText(updateCheckTitle()); });
    // Both signals matter: a changed bundle list can change the selected VM's recorded guest
    // system without the selection moving.
    connect(&m_viewModel, &LibraryViewModel::selectedBundleIDChanged, this, [this] { m_checkUpdates->setText(updateCheckTitle()); });

    // Start, Stop, Delete and Rename are recomputed on any of these changes, not only on trigger,
    // so the items and their tooltips are right whenever the menu is seen.
    connect(&m_viewModel, &LibraryViewModel::bundlesChanged, this, &MenuCommands::updateStartEnabled);
    connect(&m_viewModel, &LibraryViewModel::selectedBundleIDChanged, this, &MenuCommands::updateStartEnabled);
    connect(&m_viewModel, &LibraryViewModel::busyChanged, this, &MenuCommands::updateStartEnabled);
    connect(&m_viewModel, &LibraryViewModel::operationsInProgressChanged, this, &MenuCommands::updateStartEnabled);
    // Refreshes once more just before the VM menu opens.
    connect(vm, &QMenu::aboutToShow, this, &MenuCommands::updateStartEnabled);
    // Sets the first state, as no signal has fired yet.
    updateStartEnabled();
}

// Start uses the same rule as the details pane's Start button.
bool MenuCommands::canStartSelected() const
{
    return selectedAllows(VMDetailsAction::start);
}

// An empty selection gives false. Otherwise the view model's action inputs for the selected bundle
// go through VMDetailsActions::isEnabled, the same rule the details pane's buttons follow.
bool MenuCommands::selectedAllows(VMDetailsAction action) const
{
    const std::optional<VMBundle> selected = m_viewModel.selectedBundle();
    return selected && VMDetailsActions::isEnabled(m_viewModel.actionInputs(*selected), action);
}

// Ends in one of four ways: a banner saying no VM is selected, the panel shown, a banner saying
// the panel is not available, or a hint that stays until the panel arrives. Every banner here is
// of kind information.
void MenuCommands::showPanel(VMDetailsView::FeaturePanelSlot slot, const QString &title)
{
    // A null pointer, or a details view of another type, is treated as no VM selected.
    auto *details = qobject_cast<VMDetailsView *>(m_library.detailsView());
    if (!details) {
        m_viewModel.setBannerMessage(tr("No VM is selected. Select a VM in the list to see its %1.").arg(title), MessageKind::information);
        return;
    }
    // True means the panel was brought into view, and nothing more is said.
    if (details->showFeaturePanel(slot))
        return;
    const QString vm = details->viewModel().displayTitle();
    // A panel neither shown nor pending does not exist for this VM; for Disk Analytics on a VM
    // titled Dev the banner reads "Disk Analytics is not available for Dev."
    if (!details->isFeaturePanelPending(slot)) {
        m_viewModel.setBannerMessage(tr("%1 is not available for %2.").arg(title, vm), MessageKind::information);
        return;
    }
    const QString hint
        = tr("%1 for %2 is on its way: its figures are still being measured, and the panel appears in the VM's details once they are in.")
              .arg(title, vm);
    m_viewModel.setBannerMessage(hint, MessageKind::information);
    // Once the figures are in the hint is no longer true: it goes, unless another message has taken its place.
    connect(
        details, &VMDetailsView::featurePanelArrived, this,
        [this, slot, hint](VMDetailsView::FeaturePanelSlot arrived) {
            // The banner is compared with the hint by its text, so any later message stays;
            // SingleShotConnection removes this connection after its first call.
            if (arrived == slot && m_viewModel.bannerMessage() == hint)
                m_viewModel.setBannerMessage(std::nullopt);
        },
        Qt::SingleShotConnection);
}

// With no selection the title gets no guest system; a selected VM whose metadata records none
// counts as macOS.
QString MenuCommands::updateCheckTitle() const
{
    const std::optional<VMBundle> selected = m_viewModel.selectedBundle();
    return GuestUpdatePresentation::commandTitle(
        selected ? std::optional(selected->metadata.guestOSType.value_or(VMGuestOSType::macOS)) : std::nullopt);
}

// Besides the enabled states, sets each item's tooltip, which the VM menu shows because of
// setToolTipsVisible; an empty string clears a reason that no longer holds.
void MenuCommands::updateStartEnabled()
{
    m_startSelected->setEnabled(canStartSelected());
    m_stopSelected->setEnabled(selectedAllows(VMDetailsAction::stop));
    const std::optional<VMBundle> bundle = m_viewModel.selectedBundle();
    // A long operation on the VM's files (an export, say) refuses its deletion until it ends: offered off, with its reason.
    const std::optional<QString> held = bundle ? m_viewModel.actionInputs(*bundle).operationInProgress : std::nullopt;
    const auto reason = [&](VMDetailsAction action) {
        // An empty string both when nothing is selected and when offReason gives no reason.
        return bundle ? VMDetailsActions::offReason(m_viewModel.actionInputs(*bundle), action).value_or(QString()) : QString();
    };
    // Delete asks the pane's own question: a running VM's deletion is offered off, with its reason.
    m_deleteSelected->setEnabled(selectedAllows(VMDetailsAction::deleteVM));
    m_deleteSelected->setToolTip(reason(VMDetailsAction::deleteVM));
    m_startSelected->setToolTip(reason(VMDetailsAction::start));
    m_stopSelected->setToolTip(reason(VMDetailsAction::stop));
    // Rename asks no VMDetailsActions rule: any selected VM may be renamed unless a file operation
    // holds it.
    m_renameSelected->setEnabled(bundle && !held);
    m_renameSelected->setToolTip(held.value_or(QString()));
}
