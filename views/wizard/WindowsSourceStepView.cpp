// SPDX-License-Identifier: MIT
#include "WindowsSourceStepView.h"

#include "CheckBoxIndicator.h"
#include "CreateVMWizardViewModel.h"
#include "HostInstallAdvice.h"
#include "LabGroupBox.h"
#include "LabPalette.h"
#include "Layouts.h"
#include "RadioIndicator.h"
#include "SelectableCard.h"
#include "SizeText.h"
#include "Symbols.h"
#include "TextStyle.h"
#include "UUPImageBuilderSection.h"
#include "ViewCommand.h"
#include "WizardWidgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using WindowsSourceMode = CreateVMWizardViewModel::WindowsSourceMode;

namespace {

// Fixed tints for status icons, text and borders. They are not taken from the palette, so they
// stay the same under any theme.
const QColor green(52, 168, 83);
const QColor red(220, 53, 69);
const QColor orange(240, 140, 30);
const QColor yellow(230, 185, 30);

// Puts a tinted symbol pixmap on the label and fixes the label to that square size. Swapping one
// symbol for another therefore never shifts the surrounding layout.
void setSymbol(QLabel &label, const QString &symbol, const QColor &color, int size)
{
    label.setPixmap(Symbols::tinted(symbol, color, size));
    label.setFixedSize(size, size);
}

// Changes only the text colour role of the label's own palette and keeps its other roles as they
// were.
void setInk(QLabel &label, const QColor &color)
{
    QPalette tinted = label.palette();
    tinted.setColor(QPalette::WindowText, color);
    label.setPalette(tinted);
}

/// The one local file a drag carries; none for several items, a folder's contents or anything not on this computer.
std::optional<QString> droppedFile(const QMimeData *data)
{
    // Each failing case gives nothing. For example, dragging two image files carries two URLs, so
    // the size test refuses the drag.
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().first().isLocalFile())
        return std::nullopt;
    return data->urls().first().toLocalFile();
}

// Builds a bare widget with a margin-free horizontal layout. Callers reach that layout through
// layout() to add their own children and spacing.
QWidget *row(QWidget *parent = nullptr)
{
    auto *widget = new QWidget(parent);
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return widget;
}

} // namespace

WindowsSourceStepView::WindowsSourceStepView(CreateVMWizardViewModel &wizard, WizardDesktop desktop, QWidget *parent)
    : QWidget(parent)
    , m_wizard(wizard)
    , m_windows(wizard.windowsSource())
    , m_desktop(std::move(desktop))
{
    setObjectName(QStringLiteral("wizard.windowsSourceStep"));
    // Drops are enabled on the whole step, not only on the local-image card. dragEnterEvent and
    // dropEvent decide what is let in.
    setAcceptDrops(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    // The groups are built in display order. Each make function also sets the member pointers that
    // refresh() dereferences, so all four must run before the first refresh().
    column->addWidget(makeEngineGroup());
    column->addWidget(makeMediaGroup());
    column->addWidget(makeConfigurationGroup());
    column->addWidget(makePreflightGroup());

    // Every change signalled by the Windows source model goes through refresh(). refresh()
    // compares against what was last shown before recreating rows or cards.
    connect(&m_windows, &WindowsSourceViewModel::changed, this, &WindowsSourceStepView::refresh);
    refresh();
}

// Every asynchronous action of the step goes through here, so its failure reaches the wizard's
// failure report.
void WindowsSourceStepView::startCommand(QCoro::Task<> command)
{
    ViewCommand::start(*this, std::move(command), m_wizard.failureReport());
}

QWidget *WindowsSourceStepView::makeEngineGroup()
{
    auto *group = new LabGroupBox(tr("VM Engine"));
    group->setObjectName(QStringLiteral("windows.engine"));
    QVBoxLayout *content = group->contentLayout();
    content->setSpacing(12);
    auto *status = new QHBoxLayout;
    status->setSpacing(10);
    // The icon and status text start empty. refreshEngine() fills them according to whether QEMU
    // is being looked for, found or missing.
    m_engineIcon = new QLabel;
    status->addWidget(m_engineIcon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(TextStyle::label(tr("QEMU Virtual Machine Engine"), TextRole::headline));
    m_engineStatus = TextStyle::label(QString(), TextRole::callout, true);
    m_engineStatus->setObjectName(QStringLiteral("windows.engineStatus"));
    texts->addWidget(m_engineStatus);
    status->addLayout(texts, 1);
    content->addLayout(status);

    m_installQEMU = WizardWidgets::button(
        tr("Install QEMU Automatically (~105 MB)"), QStringLiteral("arrow.down.circle"), QStringLiteral("windows.installQEMU"));
    content->addWidget(m_installQEMU, 0, Qt::AlignLeft);
    // Where the package behind the button cannot run, the command that installs QEMU takes its place.
    m_installAdvice = TextStyle::label(tr("Install QEMU with: %1").arg(HostInstallAdvice::qemuInstallCommand), TextRole::callout);
    m_installAdvice->setObjectName(QStringLiteral("windows.qemuAdvice"));
    m_installAdvice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->addWidget(m_installAdvice);
    m_installProgress = new QWidget;
    m_installProgress->setObjectName(QStringLiteral("windows.qemuProgress"));
    auto *progress = new QVBoxLayout(m_installProgress);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(6);
    m_installBar = new QProgressBar;
    // The bar counts in thousandths, so refreshEngine() can map the install fraction from 0 to 1
    // onto whole steps. For example, 0.4275 becomes 427.
    m_installBar->setRange(0, 1000);
    m_installBar->setTextVisible(false);
    m_installStatus = TextStyle::label(QString(), TextRole::caption, true);
    m_installStatus->setObjectName(QStringLiteral("windows.qemuStatus"));
    progress->addWidget(m_installBar);
    progress->addWidget(m_installStatus);
    content->addWidget(m_installProgress);
    // A failed installation keeps its reason, with the advice how to install QEMU instead, until the next attempt.
    m_installFailure = TextStyle::label(QString(), TextRole::callout);
    m_installFailure->setObjectName(QStringLiteral("windows.qemuFailure"));
    m_installFailure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setInk(*m_installFailure, red);
    content->addWidget(m_installFailure);
    // The button only starts the model's install. Progress, status and any failure come back
    // through the model's changed signal into refreshEngine().
    connect(m_installQEMU, &QPushButton::clicked, this, [this] { startCommand(m_windows.installQEMU()); });
    return group;
}

QWidget *WindowsSourceStepView::makeMediaGroup()
{
    auto *group = new LabGroupBox(tr("Windows Installation Media"));
    group->setObjectName(QStringLiteral("windows.media"));
    QVBoxLayout *content = group->contentLayout();
    content->setSpacing(14);
    // The button group makes the three radios exclusive. It is parented to the step, so it lives
    // as long as the radios it holds.
    auto *modes = new QButtonGroup(this);
    // Order matters here. refresh() maps download, local and advanced to indexes 0, 1 and 2 of
    // m_modes, which this loop fills in the same order.
    const QList<std::tuple<WindowsSourceMode, QString, QString, QString>> options {
        {WindowsSourceMode::download, tr("Download from Microsoft (Recommended)"), QStringLiteral("arrow.down.circle"),
            QStringLiteral("windows.mode.download")},
        {WindowsSourceMode::local, tr("Use Existing ISO"), QStringLiteral("folder"), QStringLiteral("windows.mode.local")},
        {WindowsSourceMode::advanced, tr("Advanced (UUP Build)"), QStringLiteral("wrench.and.screwdriver"),
            QStringLiteral("windows.mode.advanced")},
    };
    for (const auto &[mode, text, symbol, name] : options) {
        auto *radio = new QRadioButton(text);
        RadioIndicator::apply(*radio);
        radio->setObjectName(name);
        radio->setIcon(Symbols::icon(symbol));
        modes->addButton(radio);
        content->addWidget(radio);
        m_modes << radio;
        // Only the radio being turned on writes the mode. A switch unchecks one radio and checks
        // another, but sets the mode just once.
        connect(radio, &QRadioButton::toggled, this, [this, mode](bool on) {
            if (on)
                m_wizard.setWindowsSourceMode(mode);
        });
    }
    // All three mode panels are built and added now. refresh() shows only the one for the current
    // mode.
    m_downloadContent = makeDownloadContent();
    m_localContent = makeLocalContent();
    m_advancedContent = new UUPImageBuilderSection(m_wizard, m_desktop);
    content->addWidget(m_downloadContent);
    content->addWidget(m_localContent);
    content->addWidget(m_advancedContent);

    // The badge stays hidden until a validation exists. refreshBadge() then fills its texts and
    // gives it its coloured style sheet.
    m_badge = new QFrame;
    m_badge->setObjectName(QStringLiteral("windows.badge"));
    auto *badge = new QHBoxLayout(m_badge);
    badge->setContentsMargins(12, 12, 12, 12);
    badge->setSpacing(10);
    m_badgeIcon = new QLabel;
    badge->addWidget(m_badgeIcon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_badgeTitle = TextStyle::label(QString(), TextRole::callout);
    m_badgeTitle->setObjectName(QStringLiteral("windows.badgeTitle"));
    QFont semibold = m_badgeTitle->font();
    semibold.setWeight(QFont::DemiBold);
    m_badgeTitle->setFont(semibold);
    m_badgeMessage = TextStyle::label(QString(), TextRole::caption, true);
    m_badgeMessage->setObjectName(QStringLiteral("windows.badgeMessage"));
    m_badgeArchitecture = TextStyle::label(QString(), TextRole::caption, true);
    m_badgeArchitecture->setObjectName(QStringLiteral("windows.badgeArchitecture"));
    texts->addWidget(m_badgeTitle);
    texts->addWidget(m_badgeMessage);
    texts->addWidget(m_badgeArchitecture);
    badge->addLayout(texts, 1);
    content->addWidget(m_badge);
    return group;
}

QWidget *WindowsSourceStepView::makeDownloadContent()
{
    auto *widget = new QWidget;
    widget->setObjectName(QStringLiteral("windows.downloadContent"));
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(
        TextStyle::label(tr("Download a Windows 11 ARM64 ISO from Microsoft, then select it below or we'll detect it automatically."),
            TextRole::callout, true));
    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    QPushButton *open = WizardWidgets::button(
        tr("Open Microsoft Download Page"), QStringLiteral("arrow.up.right.square"), QStringLiteral("windows.openDownloadPage"));
    QPushButton *scan = WizardWidgets::button(tr("Scan for ISOs"), QStringLiteral("magnifyingglass"), QStringLiteral("windows.scan"));
    actions->addWidget(open);
    actions->addWidget(scan);
    actions->addStretch(1);
    column->addLayout(actions);

    // The detected list holds the heading layout first. refreshDetected() adds the image cards
    // after it and deletes them again.
    m_detectedList = new QWidget;
    m_detectedList->setObjectName(QStringLiteral("windows.detected"));
    m_detectedRows = new QVBoxLayout(m_detectedList);
    m_detectedRows->setContentsMargins(0, 0, 0, 0);
    m_detectedRows->setSpacing(8);
    auto *heading = new QHBoxLayout;
    heading->addWidget(WizardWidgets::symbolLabel(QStringLiteral("sparkles"), yellow, 16));
    QLabel *headingText = TextStyle::label(tr("Windows ISOs detected on this computer:"), TextRole::callout);
    QFont medium = headingText->font();
    medium.setWeight(QFont::Medium);
    headingText->setFont(medium);
    heading->addWidget(headingText, 1);
    m_detectedRows->addLayout(heading);
    column->addWidget(m_detectedList);

    m_scanning = row();
    m_scanning->setObjectName(QStringLiteral("windows.scanning"));
    auto *spinner = new QProgressBar;
    // A range of 0 to 0 makes the progress bar a busy indicator with no fixed value.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(60);
    spinner->setMaximumHeight(10);
    m_scanning->layout()->addWidget(spinner);
    m_scanning->layout()->addWidget(TextStyle::label(tr("Scanning Downloads, Desktop, Documents..."), TextRole::caption, true));
    column->addWidget(m_scanning);
    m_noDetected = TextStyle::label(
        tr("No Windows ISOs detected yet. Download one from Microsoft, then click \"Scan for ISOs\"."), TextRole::caption, true);
    m_noDetected->setObjectName(QStringLiteral("windows.noISOs"));
    column->addWidget(m_noDetected);
    m_scanReport = TextStyle::label(QString(), TextRole::caption, true);
    m_scanReport->setObjectName(QStringLiteral("windows.scanReport"));
    column->addWidget(m_scanReport);
    m_selectManually
        = WizardWidgets::button(tr("Or Select ISO Manually"), QStringLiteral("folder"), QStringLiteral("windows.selectManually"));
    column->addWidget(m_selectManually, 0, Qt::AlignLeft);

    // openURL is optional among the desktop hooks. When it is not set, the button does nothing.
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_desktop.openURL)
            // The browser may fail after the step is gone; its report then goes nowhere.
            m_desktop.openURL(
                WindowsSourceViewModel::downloadPageURL(), [step = QPointer<WindowsSourceStepView>(this)](const QString &reason) {
                    if (step)
                        step->m_wizard.failureReport()(reason);
                });
    });
    // Scanning starts directly on the model. The busy row and the resulting cards appear through
    // the model's changed signal and refreshDetected().
    connect(scan, &QPushButton::clicked, this, [this] { m_windows.scanForImages(); });
    // This button and the card's chooser both lead to the wizard's chooseWindowsImage().
    // refreshDetected() shows this button only when offersImageChoice() allows it.
    connect(m_selectManually, &QPushButton::clicked, this, [this] { startCommand(m_wizard.chooseWindowsImage()); });
    return widget;
}

QWidget *WindowsSourceStepView::makeLocalContent()
{
    auto *widget = new QWidget;
    widget->setObjectName(QStringLiteral("windows.localContent"));
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(TextStyle::label(tr("Select an existing Windows 11 ARM64 ISO or VHDX on this computer."), TextRole::callout, true));

    m_localCard = new QFrame;
    m_localCard->setObjectName(QStringLiteral("windows.selectedCard"));
    // The selector escapes the dot in the object name, since a bare dot would read as a class
    // selector. Matching by object name keeps the rounded background off the card's child labels.
    m_localCard->setStyleSheet(QStringLiteral("#windows\\.selectedCard { background: %1; border-radius: 10px; }")
                                   .arg(LabPalette::cardBackground().resolved(palette()).name(QColor::HexArgb)));
    auto *card = new QHBoxLayout(m_localCard);
    card->setContentsMargins(10, 10, 10, 10);
    m_localIcon = new QLabel;
    card->addWidget(m_localIcon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    m_localName = TextStyle::label(QString(), TextRole::body);
    m_localName->setObjectName(QStringLiteral("windows.localName"));
    m_localDetail = TextStyle::label(QString(), TextRole::caption, true);
    m_localDetail->setObjectName(QStringLiteral("windows.localDetail"));
    // The size and folder line stays on one line instead of wrapping under long paths.
    m_localDetail->setWordWrap(false);
    texts->addWidget(m_localName);
    texts->addWidget(m_localDetail);
    card->addLayout(texts, 1);
    column->addWidget(m_localCard);

    auto *chooser = new QHBoxLayout;
    chooser->setSpacing(12);
    m_chooseImage = WizardWidgets::button(tr("Select ISO"), QStringLiteral("folder"), QStringLiteral("windows.chooseImage"));
    chooser->addWidget(m_chooseImage);
    chooser->addWidget(TextStyle::label(tr("Drag & drop is also supported."), TextRole::caption, true), 1);
    column->addLayout(chooser);
    // refreshLocalCard() relabels this button "Change ISO" once an image has been chosen.
    connect(m_chooseImage, &QPushButton::clicked, this, [this] { startCommand(m_wizard.chooseWindowsImage()); });
    return widget;
}

QWidget *WindowsSourceStepView::makeConfigurationGroup()
{
    auto *group = new LabGroupBox(tr("Configuration"));
    QVBoxLayout *content = group->contentLayout();
    content->setSpacing(12);
    m_tpm = new QCheckBox(tr("Enable TPM 2.0 emulation (required for Windows 11)"));
    m_tpm->setObjectName(QStringLiteral("windows.tpm"));
    CheckBoxIndicator::apply(*m_tpm);
    content->addWidget(m_tpm);
    content->addWidget(
        TextStyle::label(tr("Windows 11 requires TPM 2.0. Zovozu VM Lab emulates a TPM device automatically."), TextRole::callout, true));
    // Only the user's toggles write TPM back. refresh() sets the box under a signal blocker, so
    // its own update does not echo into the wizard.
    connect(m_tpm, &QCheckBox::toggled, this, [this](bool on) { m_wizard.setWindowsEnableTPM(on); });
    return group;
}

QWidget *WindowsSourceStepView::makePreflightGroup()
{
    auto *group = new LabGroupBox(tr("Pre-flight Check"));
    group->setObjectName(QStringLiteral("windows.preflight"));
    // The group's own content layout holds the check rows directly. refreshPreflight() clears it
    // and refills it.
    m_preflightRows = group->contentLayout();
    m_preflightRows->setSpacing(10);
    return group;
}

void WindowsSourceStepView::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag is accepted only for a single local file, and only while no VM is being created.
    // Otherwise the event is left unaccepted and no drop is offered.
    if (droppedFile(event->mimeData()) && !m_wizard.isCreating()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void WindowsSourceStepView::dropEvent(QDropEvent *event)
{
    const std::optional<QString> file = droppedFile(event->mimeData());
    // The same checks run again on drop, since creation may have started between the drag entering
    // and the drop.
    if (!file || m_wizard.isCreating())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The dropped path goes to the wizard, which judges whether it is a usable image. Any failure
    // goes to the failure report.
    startCommand(m_wizard.dropWindowsImage(*file));
}

void WindowsSourceStepView::refresh()
{
    refreshEngine();
    const WindowsSourceMode mode = m_wizard.windowsSourceMode();
    // Any mode other than download or local falls to index 2, the advanced radio.
    const qsizetype modeIndex = mode == WindowsSourceMode::download ? 0 : mode == WindowsSourceMode::local ? 1 : 2;
    WizardWidgets::checkQuietly(*m_modes[modeIndex], m_modes);
    WizardWidgets::setShown(*m_downloadContent, mode == WindowsSourceMode::download);
    WizardWidgets::setShown(*m_localContent, mode == WindowsSourceMode::local);
    WizardWidgets::setShown(*m_advancedContent, mode == WindowsSourceMode::advanced);
    // The UUP section is refreshed even when hidden, so its tool rows are already current when the
    // advanced mode is chosen.
    m_advancedContent->refresh();
    refreshDetected();
    refreshLocalCard();
    refreshBadge();
    // Comparing first leaves the box alone when it already matches. The blocker keeps the toggled
    // handler from writing the same value back to the wizard.
    if (m_tpm->isChecked() != m_wizard.windowsEnableTPM()) {
        const QSignalBlocker blocker(m_tpm);
        m_tpm->setChecked(m_wizard.windowsEnableTPM());
    }
    refreshPreflight();
}

void WindowsSourceStepView::refreshEngine()
{
    const bool looking = m_windows.isLookingForQEMU();
    const bool installed = m_windows.isQEMUInstalled();
    const bool downloading = m_windows.isInstallingQEMU();
    const bool automatic = m_windows.canInstallQEMUHere();
    // Until the look for QEMU has answered, nothing says that it is missing nor offers to install it.
    if (looking) {
        setSymbol(*m_engineIcon, QStringLiteral("magnifyingglass"), m_engineStatus->palette().color(QPalette::WindowText), 24);
        m_engineStatus->setText(tr("Looking for QEMU on this computer..."));
    } else {
        setSymbol(*m_engineIcon, installed ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle"),
            installed ? green : orange, 24);
        if (installed)
            m_engineStatus->setText(tr("Installed and ready."));
        else
            m_engineStatus->setText(automatic ? tr("Required for Windows VMs. Install automatically below.")
                                              : tr("Required for Windows VMs. Install it as shown below."));
    }
    // missing is true only once the look has finished without finding QEMU. With looking,
    // installed and downloading all false, automatic=true shows only the install button, and
    // automatic=false shows only the advice.
    const bool missing = !looking && !installed;
    WizardWidgets::setShown(*m_installQEMU, automatic && missing && !downloading);
    WizardWidgets::setShown(*m_installAdvice, !automatic && missing);
    // Progress shows while a download runs. It hides as soon as QEMU is reported installed, even
    // if the download flag has not yet cleared.
    WizardWidgets::setShown(*m_installProgress, !installed && downloading);
    // A fraction of 0.5 sets the bar to 500 of its 1000 steps.
    m_installBar->setValue(int(m_windows.qemuInstallFraction() * 1000));
    m_installStatus->setText(m_windows.qemuStatusMessage());
    const std::optional<QString> failure = m_windows.qemuInstallFailure();
    m_installFailure->setText(failure.value_or(QString()));
    // The failure label follows qemuInstallFailure() alone. It stays up beside the install button
    // or advice until the model clears the failure.
    WizardWidgets::setShown(*m_installFailure, failure.has_value());
}

void WindowsSourceStepView::refreshDetected()
{
    const QList<WindowsSourceViewModel::DetectedImage> &detected = m_windows.detectedImages();
    // Cards are recreated only when the detected list changes. The selection marks below are
    // updated on every call.
    if (detected != m_shownDetected) {
        // Deleting a card also removes it from m_detectedRows, so only the heading remains before
        // the new cards are added.
        for (const auto &[card, iso] : std::as_const(m_detected))
            delete card;
        m_detected.clear();
        m_shownDetected = detected;
        for (const WindowsSourceViewModel::DetectedImage &iso : detected) {
            auto *card = new SelectableCard(10);
            // The image's UUID without braces gives each card a unique object name, even when two
            // files share a name.
            card->setObjectName(QStringLiteral("windows.detectedRow:") + iso.id.toString(QUuid::WithoutBraces));
            card->contentLayout()->setContentsMargins(10, 10, 10, 10);
            QLabel *mark = WizardWidgets::selectionMark();
            mark->setObjectName(QStringLiteral("windows.mark"));
            card->contentLayout()->addWidget(mark, 0, Qt::AlignVCenter);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            QLabel *name = TextStyle::label(iso.fileName, TextRole::callout);
            QFont medium = name->font();
            medium.setWeight(QFont::Medium);
            name->setFont(medium);
            texts->addWidget(name);
            // The second line is the size followed by the name of the folder holding the file. For
            // /home/u/Downloads/win.iso, the folder part is Downloads.
            texts->addWidget(TextStyle::label(
                SizeText::bytes(iso.fileSizeBytes) + QStringLiteral(" — ") + QFileInfo(QFileInfo(iso.path).absolutePath()).fileName(),
                TextRole::caption, true));
            card->contentLayout()->addLayout(texts, 1);
            // The path is captured by value, so a click validates the image this card was built
            // for, whatever m_detected holds later.
            connect(card, &SelectableCard::clicked, this, [this, path = iso.path] { startCommand(m_wizard.validateWindowsImage(path)); });
            m_detectedRows->addWidget(card);
            m_detected.append({card, iso});
        }
    }
    // A card counts as selected only when the wizard's chosen image equals the card's path
    // exactly.
    for (const auto &[card, iso] : std::as_const(m_detected)) {
        const bool selected = m_wizard.windowsISOURL() == iso.path;
        card->setSelected(selected);
        if (auto *mark = card->findChild<QLabel *>(QStringLiteral("windows.mark")))
            WizardWidgets::setSelectionMark(*mark, selected);
    }
    WizardWidgets::setShown(*m_detectedList, !detected.isEmpty());
    // The busy row shows only while a scan runs and nothing has been found yet. Once the first
    // image arrives, the list takes its place.
    WizardWidgets::setShown(*m_scanning, detected.isEmpty() && m_windows.isScanning());
    WizardWidgets::setShown(*m_noDetected, m_windows.showsNoImagesHint(m_wizard));
    const std::optional<QString> report = m_windows.scanReport();
    m_scanReport->setText(report.value_or(QString()));
    WizardWidgets::setShown(*m_scanReport, report.has_value());
    // The manual chooser follows the model's offersImageChoice(), independently of whether any
    // images were detected.
    WizardWidgets::setShown(*m_selectManually, WindowsSourceViewModel::offersImageChoice(m_wizard));
}

void WindowsSourceStepView::refreshLocalCard()
{
    const std::optional<QString> &image = m_wizard.windowsISOURL();
    WizardWidgets::setShown(*m_localCard, image.has_value());
    m_chooseImage->setText(image ? tr("Change ISO") : tr("Select ISO"));
    // Without an image the card is hidden and its icon and texts are left as they were.
    if (!image)
        return;
    const std::optional<WindowsISOValidation> &validation = m_wizard.windowsISOValidation();
    // An image with no validation yet counts as not valid, so its disc icon stays orange until the
    // validation reports valid.
    const bool valid = validation && validation->status == WindowsISOValidation::Status::valid;
    setSymbol(*m_localIcon, QStringLiteral("opticaldisc.fill"), valid ? green : orange, 28);
    m_localName->setText(QFileInfo(*image).fileName());
    m_localDetail->setText(
        SizeText::bytes(validation ? validation->fileSizeBytes : quint64(0)) + QStringLiteral(" — ") + QFileInfo(*image).absolutePath());
}

void WindowsSourceStepView::refreshBadge()
{
    const std::optional<WindowsISOValidation> &validation = m_wizard.windowsISOValidation();
    // No validation hides the badge and leaves its previous texts in place.
    WizardWidgets::setShown(*m_badge, validation.has_value());
    if (!validation)
        return;
    const bool valid = validation->status == WindowsISOValidation::Status::valid;
    const QColor colour = valid ? green : red;
    setSymbol(*m_badgeIcon, valid ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("xmark.shield.fill"), colour, 22);
    m_badgeTitle->setText(valid ? tr("ISO Verified") : tr("ISO Problem Detected"));
    m_badgeMessage->setText(validation->message());
    // The architecture line is empty and hidden when the validation detected no architecture.
    m_badgeArchitecture->setText(validation->detectedArchitecture ? tr("Architecture: ") + *validation->detectedArchitecture : QString());
    WizardWidgets::setShown(*m_badgeArchitecture, validation->detectedArchitecture.has_value());
    // The title's red goes in the same style sheet: each new sheet puts back the palette a child had under the
    // previous one, so a red set on the title's palette would come back over a verified image.
    const QString failedTitle = valid ? QString() : QStringLiteral(" #windows\\.badgeTitle { color: %1; }").arg(red.name());
    // Background and border are the status colour at 8% and 30% opacity, written as #AARRGGBB so
    // the alpha is kept in the sheet.
    m_badge->setStyleSheet(
        QStringLiteral("#windows\\.badge { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(LabPalette::withOpacity(colour, 0.08).name(QColor::HexArgb), LabPalette::withOpacity(colour, 0.3).name(QColor::HexArgb))
        + failedTitle);
}

void WindowsSourceStepView::refreshPreflight()
{
    using PreflightRow = WindowsSourceViewModel::PreflightRow;
    // While QEMU is still being looked for, no answer is passed. The rows then cannot claim that
    // QEMU is present or missing.
    const QList<PreflightRow> rows = WindowsSourceViewModel::preflightRows(
        m_wizard, m_windows.isLookingForQEMU() ? std::nullopt : std::optional<bool>(m_windows.isQEMUInstalled()));
    // The rows are rebuilt only when they differ from the set last shown.
    if (rows == m_shownPreflight)
        return;
    m_shownPreflight = rows;
    Layouts::clear(*m_preflightRows);
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const PreflightRow &check = rows[index];
        QWidget *line = row();
        // Rows are named by position, for example "windows.preflight:0" for the first check.
        line->setObjectName(QStringLiteral("windows.preflight:%1").arg(index));
        // The "passes" property exposes each check's result on the row, so it can be read without
        // inspecting the icon.
        line->setProperty("passes", check.passes);
        // The static_cast holds because row() always gives its widget a QHBoxLayout.
        auto *layout = static_cast<QHBoxLayout *>(line->layout());
        layout->setSpacing(10);
        layout->addWidget(WizardWidgets::symbolLabel(
            check.passes ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle"), check.passes ? green : red, 16));
        layout->addWidget(TextStyle::label(check.title, TextRole::callout), 1);
        QLabel *detail = TextStyle::label(check.detail, TextRole::caption, true);
        detail->setObjectName(QStringLiteral("windows.preflightDetail"));
        // The detail text stays on one line at the right of the title.
        detail->setWordWrap(false);
        layout->addWidget(detail);
        m_preflightRows->addWidget(line);
    }
}
