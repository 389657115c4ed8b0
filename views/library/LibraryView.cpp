// SPDX-License-Identifier: MIT
#include "LibraryView.h"

#include "EmptyStateView.h"
#include "ErrorBannerView.h"
#include "LabPalette.h"
#include "LibraryViewModel.h"
#include "NoSelectionView.h"
#include "Symbols.h"
#include "ViewCommand.h"

#include <QAction>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The action is owned by `parent` through QObject parenting and carries the symbol's icon and an
// object name.
QAction *command(QObject *parent, const QString &objectName, const QString &title, const QString &symbol)
{
    auto *action = new QAction(Symbols::icon(symbol), title, parent);
    action->setObjectName(objectName);
    return action;
}

} // namespace

// Members are initialised in the order the header declares them. Because of that order,
// `m_actions` is already moved in when `m_sidebar` reads `openConsole`, and `m_create` and
// `m_import` already exist when the empty state's lambdas are built.
LibraryView::LibraryView(LibraryViewModel &viewModel, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_actions(std::move(actions))
    , m_refresh(command(this, QStringLiteral("library.action.refresh"), tr("Refresh"), QStringLiteral("arrow.clockwise")))
    , m_create(command(this, QStringLiteral("library.action.create"), tr("Create VM"), QStringLiteral("plus")))
    , m_fromTemplate(command(this, QStringLiteral("library.action.fromTemplate"), tr("From Template"), QStringLiteral("doc.on.doc")))
    , m_import(command(this, QStringLiteral("library.action.import"), tr("Import VM"), QStringLiteral("square.and.arrow.down")))
    , m_backup(command(this, QStringLiteral("library.action.backup"), tr("Backup VM"), QStringLiteral("archivebox")))
    , m_splitter(new QSplitter(Qt::Horizontal))
    , m_sidebar(new SidebarVMListView(viewModel, m_actions.openConsole))
    , m_detailColumn(new QStackedWidget)
    , m_emptyState(new EmptyStateView([this] { m_create->trigger(); }, [this] { m_import->trigger(); }))
    , m_noSelection(new NoSelectionView)
    , m_banner(new ErrorBannerView(this))
{
    setObjectName(QStringLiteral("library"));
    m_splitter->setObjectName(QStringLiteral("library.splitter"));
    m_banner->setObjectName(QStringLiteral("library.banner"));
    m_detailColumn->setObjectName(QStringLiteral("library.detailColumn"));
    // The banner goes under the detail column: showing it shortens that column from below and leaves the sidebar
    // whole, so neither a card of the list nor anything else moves under the pointer.
    auto *rightColumn = new QWidget;
    rightColumn->setObjectName(QStringLiteral("library.rightColumn"));
    auto *rightLayout = new QVBoxLayout(rightColumn);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    rightLayout->addWidget(m_detailColumn, 1);
    m_bannerRow = new QVBoxLayout;
    m_bannerRow->addWidget(m_banner);
    rightLayout->addLayout(m_bannerRow);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(rightColumn);
    // Only the right column takes extra width on resize; the sidebar keeps its size.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    // The sidebar's cards leave the name its line beside the run-state badge: about 25 characters before it is cut.
    m_splitter->setSizes({360, 1080});
    // Neither pane can be dragged shut, and the sidebar cannot be narrowed below 260 pixels.
    m_splitter->setChildrenCollapsible(false);
    m_sidebar->setMinimumWidth(260);
    m_detailColumn->addWidget(m_emptyState);
    m_detailColumn->addWidget(m_noSelection);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_splitter, 1);

    // Create and From Template are off when the application gives no callback. Refresh and Import
    // are always on, and Backup is driven by `updateCommands`.
    m_create->setEnabled(bool(m_actions.createVM));
    m_fromTemplate->setEnabled(bool(m_actions.showTemplateLibrary));
    m_emptyState->createButton()->setEnabled(bool(m_actions.createVM));

    // Refresh and Import run as view commands; a failure that escapes them becomes the library's
    // banner message.
    connect(m_refresh, &QAction::triggered, this, [this] { ViewCommand::start(*this, m_viewModel.reload(), bannerReport()); });
    connect(m_create, &QAction::triggered, this, [this] {
        if (m_actions.createVM)
            m_actions.createVM();
    });
    connect(m_fromTemplate, &QAction::triggered, this, [this] {
        if (m_actions.showTemplateLibrary)
            m_actions.showTemplateLibrary();
    });
    connect(m_import, &QAction::triggered, this, [this] { ViewCommand::start(*this, m_viewModel.importBundle(), bannerReport()); });
    connect(m_backup, &QAction::triggered, this, [this] {
        // Backup does nothing without a selected VM; the action is also disabled then, by
        // `updateCommands`.
        if (const std::optional<QUuid> id = m_viewModel.selectedBundleID())
            ViewCommand::start(*this, m_viewModel.backupBundle(*id), bannerReport());
    });

    // A republished list and a new selection both recheck the detail column and the Backup
    // command.
    connect(&m_viewModel, &LibraryViewModel::bundlesChanged, this, [this] {
        updateDetailColumn();
        updateCommands();
    });
    connect(&m_viewModel, &LibraryViewModel::selectedBundleIDChanged, this, [this] {
        updateDetailColumn();
        updateCommands();
    });
    connect(&m_viewModel, &LibraryViewModel::operationsInProgressChanged, this, &LibraryView::updateCommands);
    connect(&m_viewModel, &LibraryViewModel::busyChanged, this, &LibraryView::updateCommands);
    connect(&m_viewModel, &LibraryViewModel::bannerMessageChanged, this, &LibraryView::updateBanner);
    // Dismissing the banner clears the message in the view model rather than hiding the widget
    // directly.
    connect(m_banner, &ErrorBannerView::dismissed, this, [this] { m_viewModel.setBannerMessage(std::nullopt); });

    // The initial state is pulled once here, because the signals above only report later changes.
    updateDetailColumn();
    updateCommands();
    updateBanner();
}

LibraryView::~LibraryView() = default;

QList<QAction *> LibraryView::toolbarActions() const
{
    return {m_refresh, m_create, m_fromTemplate, m_import, m_backup};
}

ViewCommand::FailureReport LibraryView::bannerReport() const
{
    // The lambda captures the view model's address, not `this`.
    return [model = &m_viewModel](const QString &message) { model->setBannerMessage(message); };
}

// Compares the selected VM's id with the id the details were last built for. If the id is
// unchanged and details exist, or nothing is selected, nothing is rebuilt. Otherwise the old
// details are dropped and new ones are built. Example: a republished list with A still selected
// keeps A's view, A→B replaces it, and A→none removes it and shows a placeholder.
void LibraryView::updateDetailColumn()
{
    const std::optional<VMBundle> selected = m_viewModel.selectedBundle();
    const std::optional<QUuid> id = selected ? std::optional<QUuid>(selected->id()) : std::nullopt;
    if (id == m_detailsID && (m_details || !id)) {
        // Still refreshes the placeholder, because the no-selection hint depends on whether the
        // search matches anything.
        if (!m_details)
            showPlaceholder();
        return;
    }
    if (m_details) {
        // The widget is taken out of the stack first so it is no longer shown; `deleteLater` then
        // defers its destruction to the event loop.
        m_detailColumn->removeWidget(m_details);
        m_details->deleteLater();
        m_details = nullptr;
    }
    m_detailsID = id;
    // Without a `makeDetailsView` callback, a selected VM still gets the placeholder, and
    // `m_detailsID` already records the id.
    if (id && m_actions.makeDetailsView) {
        m_details = m_actions.makeDetailsView(*id);
        m_detailColumn->addWidget(m_details);
        m_detailColumn->setCurrentWidget(m_details);
    } else {
        showPlaceholder();
    }
}

// `allBundles` decides between first-run and hint. With VMs present but a filtered `bundles()`
// that is empty, the hint says the search matched nothing; otherwise it asks for a selection.
void LibraryView::showPlaceholder()
{
    if (m_viewModel.allBundles().isEmpty()) {
        m_detailColumn->setCurrentWidget(m_emptyState);
        return;
    }
    m_noSelection->setHint(
        m_viewModel.bundles().isEmpty() ? tr("No VM matches the search.") : tr("Select a VM in the list to see its details."));
    m_detailColumn->setCurrentWidget(m_noSelection);
}

void LibraryView::updateCommands()
{
    // Backup VM follows the same rule as the card menu's Backup: off with its reason, never refused after the folder is chosen.
    const std::optional<VMBundle> selected = m_viewModel.selectedBundle();
    // With a VM selected, the refusal comes from the shared backup rule; with none, a fixed reason
    // is used. An empty optional means the command is on.
    const std::optional<QString> refusal = selected ? VMDetailsActions::backupOffReason(m_viewModel.actionInputs(*selected))
                                                    : std::optional<QString>(tr("Select a VM to back it up."));
    m_backup->setEnabled(!refusal);
    m_backup->setToolTip(refusal.value_or(QString()));
}

void LibraryView::updateBanner()
{
    const std::optional<QString> &message = m_viewModel.bannerMessage();
    if (message)
        m_banner->setMessage(*message, m_viewModel.bannerKind(), m_viewModel.bannerDetail().value_or(QString()));
    // The banner's text is updated only while there is a message, but its visibility is set either
    // way.
    m_banner->setVisible(message.has_value());
    // The banner's row is empty while it is hidden.
    m_bannerRow->setContentsMargins(message ? QMargins(16, 8, 16, 16) : QMargins());
}

void LibraryView::paintEvent(QPaintEvent *)
{
    // The window background: the window colour drifting towards a faint accent.
    QPainter painter(this);
    const QColor base = palette().color(QPalette::Window);
    const QColor accent = LabPalette::accent().resolved(palette());
    QLinearGradient background(rect().topLeft(), rect().bottomRight());
    background.setColorAt(0, base);
    QColor tinted = base;
    // Each channel is 94% window and 6% accent. With a white window and a pure blue accent, the
    // bottom-right corner is (0.94, 0.94, 1.0).
    tinted.setRgbF(base.redF() * 0.94f + accent.redF() * 0.06f, base.greenF() * 0.94f + accent.greenF() * 0.06f,
        base.blueF() * 0.94f + accent.blueF() * 0.06f);
    background.setColorAt(1, tinted);
    painter.fillRect(rect(), background);
}
