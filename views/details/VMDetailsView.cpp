// SPDX-License-Identifier: MIT
#include "VMDetailsView.h"

#include "CIRunnerView.h"
#include "DestructiveConfirmation.h"
#include "DetailsActionsPanel.h"
#include "DetailsPanelWiring.h"
#include "DiskExpansionSheet.h"
#include "ErrorBannerView.h"
#include "FileDropTransferView.h"
#include "GuestDiskExpansionGuideView.h"
#include "GuestToolsSetupView.h"
#include "GuideDialog.h"
#include "LabGroupBox.h"
#include "LabPalette.h"
#include "LabPanel.h"
#include "LabeledRowsView.h"
#include "Layouts.h"
#include "MacOSUpdateView.h"
#include "PerformanceDashboardView.h"
#include "SavedStateStartConfirmation.h"
#include "SmartDiskAnalyticsView.h"
#include "SnapshotTimelineView.h"
#include "StatePill.h"
#include "SteadyScrollArea.h"
#include "SymbolLabel.h"
#include "Symbols.h"
#include "TextStyle.h"
#include "VMCardDelegate.h"
#include "VMDeletionTexts.h"
#include "VMNetworkTopologyView.h"
#include "ViewCommand.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

using TextStyle::secondary;

namespace {

// An invalid date shows "Unknown". A valid one is converted to local time and formatted in the
// locale's short format.
QString dateText(const QDateTime &date)
{
    if (!date.isValid())
        return QStringLiteral("Unknown");
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

/// Asks whether an item may be replaced, with a window-modal box over `parent`.
QCoro::Task<bool> confirmReplace(QPointer<QWidget> parent, QString path)
{
    // The question names only the file's name, not its folder.
    const DestructiveConfirmation confirmation {
        QStringLiteral("details.replaceConfirmation"),
        QStringLiteral("Replace Existing Export?"),
        QStringLiteral("“") + QFileInfo(path).fileName()
            + QStringLiteral("” already exists in this folder. Replacing it removes what is there now."),
        QStringLiteral("Replace"),
    };
    // A pane that went away answers nothing.
    if (!parent)
        co_return false;
    // `parent` and `path` are taken by value, so they live in the coroutine frame across the
    // await. The QPointer check before the await turns a deleted pane into a "do not replace"
    // answer.
    co_return co_await confirmation.ask(parent.data());
}

} // namespace

// Each model is moved out of `models` into a member here. fileDrop and ciRunner stay in `models`
// until composePanels hands them to their views.
VMDetailsView::VMDetailsView(VMDetailsPaneModels models, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(std::move(models.details))
    , m_exportRun(std::move(models.exportRun))
    , m_snapshotTimeline(std::move(models.snapshotTimeline))
    , m_performance(std::move(models.performance))
    , m_diskAnalytics(std::move(models.diskAnalytics))
    , m_updates(std::move(models.updates))
    , m_networkTopology(std::move(models.networkTopology))
{
    setObjectName(QStringLiteral("details"));
    // The export run keeps this callback. Capturing a QPointer means a request that arrives after
    // the view is gone reaches confirmReplace with a null parent and gets false.
    m_exportRun->setReplaceConfirmation([self = QPointer<QWidget>(this)](QString path) { return confirmReplace(self, std::move(path)); });
    m_viewModel->setSavedStateStartQuestion(SavedStateStartConfirmation::asker(this));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The strips under the column (export, copy, banner) start hidden. When one appears, only the
    // column gets shorter, because it alone has stretch 1.
    buildToolbar();
    outer->addWidget(m_toolbar);
    outer->addWidget(buildColumn(), 1);
    outer->addWidget(buildExportProgress());
    outer->addWidget(buildCopyProgress());
    outer->addWidget(buildBanner());
    // Must run after buildColumn, because insertFeaturePanel fills the slot placeholders that
    // addFeatureSlots made.
    composePanels(models);
    // Must come last: the refresh() it ends with touches every widget built above.
    followViewModels();
}

void VMDetailsView::buildToolbar()
{
    m_toolbar = new QToolBar;
    m_toolbar->setObjectName(QStringLiteral("details.toolbar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction *openConsole = m_toolbar->addAction(Symbols::icon(QStringLiteral("rectangle.on.rectangle")), QStringLiteral("Open Console"));
    openConsole->setObjectName(QStringLiteral("details.openConsole"));
    // A Windows guest's console is requested straight from this view. For any other guest a
    // console session is started as a command; its window arrives later through
    // activeConsoleSessionChanged and forwardConsoleSession, and a failure goes to the banner.
    connect(openConsole, &QAction::triggered, this, [this] {
        // QEMU runs a Windows guest without a runtime session; the application opens its console directly.
        if (m_viewModel->isWindowsGuest())
            Q_EMIT consoleRequested(m_viewModel->bundleID());
        else
            startCommand(m_viewModel->openConsoleSession());
    });
    QAction *reveal = m_toolbar->addAction(Symbols::icon(QStringLiteral("folder")), QStringLiteral("Show in File Manager"));
    reveal->setObjectName(QStringLiteral("details.reveal"));
    // Connected directly to the model's slot, so no failure from it is routed to the banner here.
    connect(reveal, &QAction::triggered, m_viewModel.get(), &VMDetailsViewModel::revealBundle);
    QAction *reload = m_toolbar->addAction(Symbols::icon(QStringLiteral("arrow.clockwise")), QStringLiteral("Refresh"));
    reload->setObjectName(QStringLiteral("details.refresh"));
    connect(reload, &QAction::triggered, this, [this] { startCommand(m_viewModel->reload()); });
}

QWidget *VMDetailsView::buildBanner()
{
    // Under the scrolling column, so that a message shows wherever the user has scrolled to, and its coming and going
    // shortens the column from below: nothing under the pointer moves.
    m_bannerArea = new QWidget;
    m_bannerArea->setObjectName(QStringLiteral("details.bannerArea"));
    auto *area = new QVBoxLayout(m_bannerArea);
    area->setContentsMargins(28, 12, 28, 12);
    m_banner = new ErrorBannerView;
    m_banner->setObjectName(QStringLiteral("details.banner"));
    // Dismiss clears the model's message. The resulting errorMessageChanged runs refresh(), which
    // hides the banner and its area.
    connect(m_banner, &ErrorBannerView::dismissed, this, [this] { m_viewModel->setErrorMessage(std::nullopt); });
    area->addWidget(m_banner);
    // Stays hidden until refresh() finds a message.
    m_bannerArea->hide();
    return m_bannerArea;
}

QWidget *VMDetailsView::buildColumn()
{
    // This scroll area scrolls to the focused control only when the keyboard moved the focus
    // there, so refreshes that disable or hide the focused control leave the user's place alone.
    auto *scroll = m_scroll = new SteadyScrollArea;
    scroll->setObjectName(QStringLiteral("details.scroll"));
    // A focused column shows nothing: Tab goes to the controls, and the column scrolls to the one that has the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar and a resizable widget, the column keeps the viewport's width and its
    // labels wrap.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("details.column"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(24);
    scroll->setWidget(content);

    column->addWidget(buildHeader());

    m_actions = new DetailsActionsPanel;
    // Every action button ends in trigger(), which picks what to do for each action.
    connect(m_actions, &DetailsActionsPanel::triggered, this, &VMDetailsView::trigger);
    column->addWidget(m_actions);

    auto *overview = new LabGroupBox(QStringLiteral("Overview"));
    overview->setObjectName(QStringLiteral("details.overviewBox"));
    m_overview = new LabeledRowsView(QStringLiteral("details.overview"));
    overview->contentLayout()->addWidget(m_overview);
    column->addWidget(overview);

    // The feature slots sit between the overview and the bundle boxes.
    addFeatureSlots(*column);
    addBundleBoxes(*column);
    column->addStretch(1);
    return scroll;
}

void VMDetailsView::addFeatureSlots(QVBoxLayout &column)
{
    // The order of this list is the order on screen. Each slot starts as an empty, hidden
    // placeholder until insertFeaturePanel fills it.
    for (FeaturePanelSlot slot :
        {FeaturePanelSlot::snapshotTimeline, FeaturePanelSlot::performanceDashboard, FeaturePanelSlot::diskAnalytics,
            FeaturePanelSlot::macOSUpdate, FeaturePanelSlot::fileDrop, FeaturePanelSlot::ciRunner, FeaturePanelSlot::networkTopology}) {
        auto *place = new QWidget;
        // The name carries the enum's integer value, for example "details.slot.0" for the first
        // slot in the enum.
        place->setObjectName(QStringLiteral("details.slot.") + QString::number(int(slot)));
        auto *placeLayout = new QVBoxLayout(place);
        placeLayout->setContentsMargins(0, 0, 0, 0);
        place->hide();
        // featurePanel and insertFeaturePanel look slots up here, so every slot they are given
        // must appear in the list above.
        m_slots.insert(slot, place);
        column.addWidget(place);
    }
}

QWidget *VMDetailsView::buildExportProgress()
{
    m_exportArea = new QWidget;
    m_exportArea->setObjectName(QStringLiteral("details.exportArea"));
    auto *row = new QHBoxLayout(m_exportArea);
    row->setContentsMargins(28, 12, 28, 12);
    row->setSpacing(12);
    m_exportStatus = secondary({});
    m_exportStatus->setObjectName(QStringLiteral("details.exportStatus"));
    // No wrapping keeps the strip one line high. The bar next to it takes the rest of the width.
    m_exportStatus->setWordWrap(false);
    row->addWidget(m_exportStatus);
    m_exportProgress = new QProgressBar;
    m_exportProgress->setObjectName(QStringLiteral("details.exportProgress"));
    m_exportProgress->setTextVisible(false);
    // Bars are created with Qt's default range; refresh() sets the range and value each time
    // before a strip is shown.
    m_exportProgress->setMaximumHeight(10);
    row->addWidget(m_exportProgress, 1);
    m_exportArea->hide();
    return m_exportArea;
}

QWidget *VMDetailsView::buildCopyProgress()
{
    m_copyArea = new QWidget;
    m_copyArea->setObjectName(QStringLiteral("details.copyArea"));
    auto *row = new QHBoxLayout(m_copyArea);
    row->setContentsMargins(28, 12, 28, 12);
    row->setSpacing(12);
    m_copyStatus = secondary({});
    m_copyStatus->setObjectName(QStringLiteral("details.copyStatus"));
    m_copyStatus->setWordWrap(false);
    // Plain text makes the model's copy status show literally.
    m_copyStatus->setTextFormat(Qt::PlainText);
    row->addWidget(m_copyStatus);
    m_copyProgress = new QProgressBar;
    m_copyProgress->setObjectName(QStringLiteral("details.copyProgress"));
    m_copyProgress->setTextVisible(false);
    m_copyProgress->setMaximumHeight(10);
    row->addWidget(m_copyProgress, 1);
    m_copyArea->hide();
    return m_copyArea;
}

void VMDetailsView::addBundleBoxes(QVBoxLayout &column)
{
    auto *layoutBox = new LabGroupBox(QStringLiteral("Bundle Layout"));
    m_bundleLayout = new LabeledRowsView(QStringLiteral("details.bundleLayout"));
    layoutBox->contentLayout()->addWidget(m_bundleLayout);
    // The model's disk capacity summary goes here as a footnote under the layout rows.
    m_capacityNote = secondary({});
    m_capacityNote->setObjectName(QStringLiteral("details.capacityNote"));
    m_capacityNote->setFont(TextStyle::font(TextRole::footnote));
    layoutBox->contentLayout()->addWidget(m_capacityNote);
    column.addWidget(layoutBox);

    auto *sharedBox = new LabGroupBox(QStringLiteral("Shared Folders"));
    auto *shared = new QWidget;
    shared->setObjectName(QStringLiteral("details.sharedFolders"));
    // Kept so that refreshSharedFolders can empty and refill the list whenever the bundle changes.
    m_sharedFolders = new QVBoxLayout(shared);
    m_sharedFolders->setContentsMargins(0, 0, 0, 0);
    m_sharedFolders->setSpacing(10);
    sharedBox->contentLayout()->addWidget(shared);
    column.addWidget(sharedBox);

    auto *metadataBox = new LabGroupBox(QStringLiteral("Metadata"));
    m_metadata = new LabeledRowsView(QStringLiteral("details.metadata"));
    metadataBox->contentLayout()->addWidget(m_metadata);
    column.addWidget(metadataBox);
}

// Each view-model-backed panel is bound first and then put in its slot. Failures from the models,
// and from the two views that own their own models, all end in showFailure and the banner.
void VMDetailsView::composePanels(VMDetailsPaneModels &models)
{
    using Slot = FeaturePanelSlot;

    auto *timeline = new SnapshotTimelineView;
    DetailsPanelWiring::bind(*timeline, *m_snapshotTimeline);
    connect(m_snapshotTimeline.get(), &SnapshotTimelineViewModel::failed, this, &VMDetailsView::showFailure);
    insertFeaturePanel(Slot::snapshotTimeline, timeline);
    auto *performance = new PerformanceDashboardView;
    DetailsPanelWiring::bind(*performance, *m_performance);
    insertFeaturePanel(Slot::performanceDashboard, performance);
    auto *analytics = new SmartDiskAnalyticsView;
    DetailsPanelWiring::bind(*analytics, *m_diskAnalytics);
    connect(m_diskAnalytics.get(), &DiskAnalyticsViewModel::failed, this, &VMDetailsView::showFailure);
    // After the panel's own wiring, so the panel shows by the time the signal leaves.
    connect(m_diskAnalytics.get(), &DiskAnalyticsViewModel::analyticsChanged, this, [this] {
        if (m_diskAnalytics->analytics())
            Q_EMIT featurePanelArrived(FeaturePanelSlot::diskAnalytics);
    });
    insertFeaturePanel(Slot::diskAnalytics, analytics);
    auto *updates = new MacOSUpdateView;
    DetailsPanelWiring::bind(*updates, *m_updates);
    connect(m_updates.get(), &MacOSUpdateViewModel::failed, this, &VMDetailsView::showFailure);
    connect(m_updates.get(), &MacOSUpdateViewModel::updatePrepared, this, &VMDetailsView::showUpdatePrepared);
    insertFeaturePanel(Slot::macOSUpdate, updates);

    // The fileDrop and ciRunner models are moved into their views, unlike the others, which stay
    // members of this view.
    auto *drop = new FileDropTransferView(std::move(models.fileDrop));
    connect(drop, &FileDropTransferView::failed, this, &VMDetailsView::showFailure);
    insertFeaturePanel(Slot::fileDrop, drop);

    auto *ci = new CIRunnerView(std::move(models.ciRunner));
    connect(ci, &CIRunnerView::failed, this, &VMDetailsView::showFailure);
    insertFeaturePanel(Slot::ciRunner, ci);

    auto *networks = new VMNetworkTopologyView;
    DetailsPanelWiring::bind(*networks, *m_networkTopology);
    connect(m_networkTopology.get(), &NetworkTopologyViewModel::failed, this, &VMDetailsView::showFailure);
    insertFeaturePanel(Slot::networkTopology, networks);
}

void VMDetailsView::followViewModels()
{
    VMDetailsViewModel &model = *m_viewModel;
    // Each of these signals runs a full refresh(); refresh() takes no arguments, so any signal
    // arguments are ignored.
    for (auto signal :
        {&VMDetailsViewModel::bundleChanged, &VMDetailsViewModel::isBusyChanged, &VMDetailsViewModel::operationInProgressChanged,
            &VMDetailsViewModel::copyProgressChanged, &VMDetailsViewModel::errorMessageChanged, &VMDetailsViewModel::diskUsageChanged,
            &VMDetailsViewModel::guestAutomationStatusChanged})
        connect(&model, signal, this, &VMDetailsView::refresh);
    // Only bundleChanged rebuilds the shared-folder rows, because that rebuild deletes and
    // recreates widgets.
    connect(&model, &VMDetailsViewModel::bundleChanged, this, &VMDetailsView::refreshSharedFolders);
    connect(&model, &VMDetailsViewModel::activeConsoleSessionChanged, this, &VMDetailsView::forwardConsoleSession);
    connect(&model, &VMDetailsViewModel::consoleRequested, this, [this] { Q_EMIT consoleRequested(m_viewModel->bundleID()); });
    connect(m_exportRun.get(), &VMExportRun::statusTextChanged, this, &VMDetailsView::refresh);
    connect(m_exportRun.get(), &VMExportRun::isRunningChanged, this, &VMDetailsView::refresh);
    // Fills everything once, because the signals above fire only on later changes.
    refresh();
    refreshSharedFolders();
}

VMDetailsView::~VMDetailsView() = default;

QWidget *VMDetailsView::buildHeader()
{
    auto *header = new LabPanel(28);
    header->setObjectName(QStringLiteral("details.header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(LabPanel::shadowMargins() + QMargins(24, 24, 24, 24));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(12);
    m_title = TextStyle::label({}, TextRole::title);
    m_title->setObjectName(QStringLiteral("details.title"));
    texts->addWidget(m_title);
    m_subtitle = TextStyle::label({}, TextRole::title3, true);
    m_subtitle->setObjectName(QStringLiteral("details.subtitle"));
    texts->addWidget(m_subtitle);
    auto *pills = new QHBoxLayout;
    pills->setSpacing(12);
    m_runState = new StatePill(QStringLiteral("play.circle"));
    m_runState->setObjectName(QStringLiteral("details.runState"));
    m_installState = new StatePill(QStringLiteral("arrow.down.circle"));
    m_installState->setObjectName(QStringLiteral("details.installState"));
    pills->addWidget(m_runState);
    pills->addWidget(m_installState);
    pills->addStretch(1);
    texts->addLayout(pills);
    row->addLayout(texts, 1);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("details.icon"));
    // The icon is tinted once, at build time, with the accent taken from the palette at that
    // moment.
    icon->setPixmap(Symbols::tinted(QStringLiteral("macwindow.on.rectangle"), LabPalette::accent(palette()), 44));
    row->addWidget(icon, 0, Qt::AlignTop);
    return header;
}

// Rewrites every label, state and row from the models on each call. LabeledRowsView reuses its
// widgets, so repeated calls do not rebuild the rows.
void VMDetailsView::refresh()
{
    const VMDetailsViewModel &model = *m_viewModel;
    const std::optional<VMBundle> &bundle = model.bundle();

    // When there is no message the banner gets an empty string. The banner and its area are both
    // shown only while a message exists.
    m_banner->setMessage(model.errorMessage().value_or(QString()), model.messageKind());
    m_banner->setVisible(model.errorMessage().has_value());
    m_bannerArea->setVisible(model.errorMessage().has_value());
    // setMessage() fits the banner to its text; the area's layout stretches it across the pane again.
    m_bannerArea->layout()->invalidate();
    m_title->setText(model.displayTitle());
    m_subtitle->setText(VMDetailsTexts::guestDescription(bundle, u" VM"));
    m_runState->setText(model.runtimeStateText());
    // Without a bundle the run badge shows the stopped symbol.
    m_runState->setSymbol(VMCardDelegate::badgeSymbol(bundle ? bundle->metadata.runtimeState : VMRuntimeState::stopped));
    m_installState->setText(model.installStateText());
    // Found by object name because buildToolbar keeps no member pointer to this action.
    QAction *openConsole = m_toolbar->findChild<QAction *>(QStringLiteral("details.openConsole"));
    // Any reason the VM cannot start disables Open Console and becomes its tooltip. Without one,
    // the tooltip is the action's own text.
    const std::optional<QString> consoleBlock = VMDetailsTexts::startBlockReason(bundle);
    openConsole->setEnabled(!consoleBlock);
    openConsole->setToolTip(consoleBlock.value_or(openConsole->text()));

    QList<VMDetailsActionState> states = VMDetailsActions::states(model);
    // The action states come from the details model alone, which does not see the export run.
    // While an export runs, an enabled Export is disabled with an explanation, and an Export
    // already disabled keeps its own help text.
    if (m_exportRun->isRunning()) {
        for (VMDetailsActionState &state : states) {
            if (state.action == VMDetailsAction::exportVM && state.enabled) {
                state.enabled = false;
                state.help = tr("An export of this VM is under way.");
            }
        }
    }
    m_actions->setStates(states);

    // The row order here is the display order. Rows are matched to widgets by position.
    QList<LabeledRowsView::Row> overview {
        {QStringLiteral("Hardware"), model.hardwareSummary()},
        {QStringLiteral("Display"), model.displaySummary()},
        {QStringLiteral("Virtual Disk Capacity"), model.virtualCapacityText()},
        {QStringLiteral("Host Space Used"), model.hostAllocationText()},
        {VMDetailsTexts::guestToolsName.toString(), model.guestToolsStatusSummary()},
        {QStringLiteral("Network"), model.networkSummary()},
        {QStringLiteral("Microphone"), model.microphoneSummary()},
        {QStringLiteral("Speakers"), model.speakerSummary()},
        {QStringLiteral("Camera"), QStringLiteral("Not available on this host")},
        {QStringLiteral("Install Source"), model.linuxInstallMediaSummary()},
    };
    // Guest Build appears only when the bundle has a version, so the rows after it move down one
    // place. setRows rewrites every text and name, so the shifted rows still show correctly.
    if (bundle && bundle->metadata.guestBuildVersion)
        overview.append({QStringLiteral("Guest Build"), *bundle->metadata.guestBuildVersion});
    overview.append({QStringLiteral("Shared Folders"), QString::number(bundle ? bundle->metadata.sharedFolderCount : 0)});
    overview.append(
        {QStringLiteral("Saved State"), bundle && bundle->metadata.hasSavedState ? QStringLiteral("Available") : QStringLiteral("None")});
    overview.append({QStringLiteral("First Boot"),
        bundle && bundle->metadata.firstBootEnabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled")});
    m_overview->setRows(overview);

    m_exportStatus->setText(
        QStringLiteral("Exporting ") + model.displayTitle() + QStringLiteral(": ") + m_exportRun->statusText().value_or(QString()));
    // A phase whose fraction is not known yet shows a busy bar.
    const std::optional<double> fraction = m_exportRun->progressFraction();
    m_exportProgress->setRange(0, fraction ? 1000 : 0);
    m_exportProgress->setValue(fraction ? int(std::lround(*fraction * 1000)) : 0);
    // The export strip shows whenever there is status text, even before a fraction is known.
    m_exportArea->setVisible(m_exportRun->statusText().has_value());

    const std::optional<BundleCopyStep> copy = model.copyProgress();
    m_copyStatus->setText(model.copyStatusText().value_or(QString()));
    // A copy step without a fraction gets the busy bar, just as export does.
    const std::optional<double> copied = copy ? copy->fraction : std::nullopt;
    m_copyProgress->setRange(0, copied ? 1000 : 0);
    m_copyProgress->setValue(copied ? int(std::lround(*copied * 1000)) : 0);
    // The copy strip shows only while the model reports a copy step.
    m_copyArea->setVisible(copy.has_value());

    m_bundleLayout->setRows(VMDetailsTexts::bundleLayoutRows(bundle));
    m_capacityNote->setText(model.diskCapacitySummary());

    QList<LabeledRowsView::Row> metadata {
        {QStringLiteral("Storage Folder"),
            bundle ? QDir::toNativeSeparators(QFileInfo(QDir::cleanPath(bundle->bundleURL)).path()) : QStringLiteral("Unavailable")},
        {QStringLiteral("Bundle Path"),
            bundle ? QDir::toNativeSeparators(QDir::cleanPath(bundle->bundleURL)) : QStringLiteral("Unavailable")},
        {QStringLiteral("Created"), bundle ? dateText(bundle->metadata.createdAt) : QStringLiteral("Unknown")},
        {QStringLiteral("Updated"), bundle ? dateText(bundle->metadata.updatedAt) : QStringLiteral("Unknown")},
    };
    // The two saved-state rows are added only when the bundle records a saved state.
    if (bundle && bundle->metadata.savedState) {
        metadata.append({QStringLiteral("Saved State File"), bundle->metadata.savedState->relativePath});
        metadata.append({QStringLiteral("Saved State Time"), dateText(bundle->metadata.savedState->createdAt)});
    }
    m_metadata->setRows(metadata);
}

// Empties the list and rebuilds one row per folder. With no bundle or no folders, a single
// explanatory label is shown instead.
void VMDetailsView::refreshSharedFolders()
{
    Layouts::clear(*m_sharedFolders);
    const std::optional<VMBundle> &bundle = m_viewModel->bundle();
    if (!bundle || bundle->sharedFolders.isEmpty()) {
        QLabel *empty = secondary(QStringLiteral("No shared folders configured yet."));
        empty->setObjectName(QStringLiteral("details.sharedFolders.empty"));
        m_sharedFolders->addWidget(empty);
        return;
    }
    for (const VMSharedFolder &folder : bundle->sharedFolders) {
        auto *row = new QWidget;
        // The folder's UUID without braces makes each row's name unique.
        row->setObjectName(QStringLiteral("details.sharedFolder.") + folder.id.toString(QUuid::WithoutBraces));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        // Read-only folders get the plain folder symbol; writable ones get the symbol with the
        // plus badge.
        auto *icon
            = new SymbolLabel(folder.isReadOnly ? QStringLiteral("folder") : QStringLiteral("folder.badge.plus"), TextTone::primary, 18);
        icon->setObjectName(QStringLiteral("details.sharedFolder.symbol"));
        rowLayout->addWidget(icon);
        QLabel *name = TextStyle::plain(folder.displayName);
        name->setObjectName(QStringLiteral("details.sharedFolder.name"));
        rowLayout->addWidget(name, 1);
        QLabel *mode = secondary(folder.isReadOnly ? QStringLiteral("Read Only") : QStringLiteral("Read/Write"));
        mode->setObjectName(QStringLiteral("details.sharedFolder.mode"));
        rowLayout->addWidget(mode);
        m_sharedFolders->addWidget(row);
    }
}

// Empties the placeholder and then holds `panel` in it. A null panel leaves the slot empty and
// hidden.
void VMDetailsView::insertFeaturePanel(FeaturePanelSlot slot, QWidget *panel)
{
    QWidget *place = m_slots.value(slot);
    Layouts::clear(*place->layout());
    if (panel)
        place->layout()->addWidget(panel);
    place->setVisible(panel != nullptr);
}

// The panel is the first item in the slot's layout, or nullptr when the slot is empty.
QWidget *VMDetailsView::featurePanel(FeaturePanelSlot slot) const
{
    const QLayoutItem *item = m_slots.value(slot)->layout()->itemAt(0);
    return item ? item->widget() : nullptr;
}

// Scrolls the column so the panel's top sits one layout spacing below the viewport's top. Returns
// false when there is no panel or it was hidden explicitly. isHidden() stays false for a panel in
// a pane not yet shown, so that panel still counts.
bool VMDetailsView::showFeaturePanel(FeaturePanelSlot slot)
{
    QWidget *panel = featurePanel(slot);
    QWidget *column = m_scroll->widget();
    if (!panel || panel->isHidden())
        return false;
    // A pane made a moment ago has not been laid out yet: place the panels before measuring where they are.
    column->layout()->activate();
    const int spacing = column->layout()->spacing();
    // With the column's spacing of 24, a panel at y = 900 in the column scrolls to 876. QScrollBar
    // clamps values beyond its range.
    m_scroll->verticalScrollBar()->setValue(panel->mapTo(column, QPoint()).y() - spacing);
    return true;
}

bool VMDetailsView::isFeaturePanelPending(FeaturePanelSlot slot) const
{
    // Only the disk analytics slot can be pending: its panel must exist and its figures must still
    // be awaited.
    return slot == FeaturePanelSlot::diskAnalytics && featurePanel(slot) && m_diskAnalytics->areFiguresPending();
}

void VMDetailsView::trigger(VMDetailsAction action)
{
    VMDetailsViewModel &model = *m_viewModel;
    // Model commands go through startCommand, so their failures reach the banner. Disk expansion,
    // the disk guide and guest tools open dialogs here. Settings, export and save-as-template are
    // only signalled to whoever handles them. Delete asks first.
    switch (action) {
    case VMDetailsAction::start:
        startCommand(model.start());
        break;
    case VMDetailsAction::resumeSavedState:
        startCommand(model.resumeSavedState());
        break;
    case VMDetailsAction::discardSavedState:
        startCommand(model.discardSavedState());
        break;
    case VMDetailsAction::pause:
        startCommand(model.pause());
        break;
    case VMDetailsAction::resume:
        startCommand(model.resume());
        break;
    case VMDetailsAction::saveState:
        startCommand(model.saveState());
        break;
    case VMDetailsAction::stop:
        startCommand(model.stop());
        break;
    case VMDetailsAction::expandDisk:
        openDiskExpansion();
        break;
    case VMDetailsAction::settings:
        Q_EMIT settingsRequested();
        break;
    case VMDetailsAction::diskGuide:
        openDiskGuide();
        break;
    case VMDetailsAction::guestTools:
        openGuestToolsSetup();
        break;
    case VMDetailsAction::clone:
        startCommand(model.cloneVM());
        break;
    case VMDetailsAction::exportVM:
        Q_EMIT exportRequested();
        break;
    case VMDetailsAction::saveAsTemplate:
        Q_EMIT saveAsTemplateRequested();
        break;
    case VMDetailsAction::deleteVM:
        confirmDelete();
        break;
    }
}

void VMDetailsView::startCommand(QCoro::Task<> task)
{
    // The task is handed to ViewCommand::start with a handler that routes its failure message to
    // showFailure.
    ViewCommand::start(*this, std::move(task), [this](const QString &message) { showFailure(message); });
}

void VMDetailsView::showFailure(const QString &message)
{
    // Failures go through the model's error message, so refresh() shows the banner, and Dismiss
    // clears the same state.
    m_viewModel->setErrorMessage(message);
}

void VMDetailsView::forwardConsoleSession()
{
    // Reacts only when a session is set, not when the reset below clears it.
    if (!m_viewModel->activeConsoleSession())
        return;
    // Reset first, so that the next Open Console publishes again and raises the same window.
    m_viewModel->setActiveConsoleSession(nullptr);
    Q_EMIT consoleRequested(m_viewModel->bundleID());
}

void VMDetailsView::exportVM(VMExportFormat format, const VMExportConfiguration &configuration)
{
    // The export run's status and running signals, connected in followViewModels, drive the export
    // strip while this runs.
    startCommand(m_exportRun->run(format, configuration));
}

void VMDetailsView::saveAsTemplate(const QString &name, const QString &description, VMTemplateCategory category)
{
    startCommand(m_viewModel->saveAsTemplate(name, description, category));
}

void VMDetailsView::showUpdatePrepared(const QString &message)
{
    // Plain text shows the model's message literally. open() returns at once with the box
    // window-modal, and the box deletes itself when closed.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Update Prepared"), message, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("details.updatePrepared"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void VMDetailsView::openDiskExpansion()
{
    // The sheet reads and grows the disk through the same details model. It is parented to this
    // view and deletes itself when closed.
    auto *sheet = new DiskExpansionSheet(*m_viewModel, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void VMDetailsView::openDiskGuide()
{
    // Only a Linux or a macOS guide is offered; every non-Linux guest gets the macOS steps.
    const auto guest = m_viewModel->isLinuxGuest() ? VMGuestOSType::linux : VMGuestOSType::macOS;
    auto *dialog = new GuideDialog(
        new GuestDiskExpansionGuideView(m_viewModel->displayTitle(), m_viewModel->virtualCapacityText(), guest), QSize(560, 620), this);
    dialog->setObjectName(QStringLiteral("details.diskGuideSheet"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void VMDetailsView::openGuestToolsSetup()
{
    // The callback holds a QPointer to the model, so a reveal after the model is gone does
    // nothing.
    auto *page = new GuestToolsSetupView(m_viewModel->guestToolsSetupContent(), [model = QPointer<VMDetailsViewModel>(m_viewModel.get())] {
        if (model)
            model->revealGuestToolsPackage();
    });
    auto *dialog = new GuideDialog(page, QSize(560, 520), this);
    dialog->setObjectName(QStringLiteral("details.guestToolsSheet"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void VMDetailsView::confirmDelete()
{
    const std::optional<VMBundle> &bundle = m_viewModel->bundle();
    // Without a bundle there is nothing to name in the question, so Delete does nothing.
    if (!bundle)
        return;
    const DestructiveConfirmation confirmation {
        QStringLiteral("details.deleteConfirmation"),
        VMDeletionTexts::title(*bundle),
        VMDeletionTexts::message(*bundle),
        QStringLiteral("Delete"),
        VMDeletionTexts::consequence(),
    };
    // The deletion starts only from the confirmation's callback, and its failure goes to the
    // banner like any command's.
    confirmation.open(this, [this] { startCommand(m_viewModel->deleteVM()); });
}
