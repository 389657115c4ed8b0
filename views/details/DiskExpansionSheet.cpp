// SPDX-License-Identifier: MIT
#include "DiskExpansionSheet.h"

#include "CapacityBar.h"
#include "ErrorBannerView.h"
#include "GuestDiskExpansionGuideView.h"
#include "LabGroupBox.h"
#include "LabPalette.h"
#include "LabPanel.h"
#include "ScreenFit.h"
#include "SizeText.h"
#include "Symbols.h"
#include "TextStyle.h"
#include "VMDetailsViewModel.h"
#include "ViewCommand.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

using TextStyle::plain;
using TextStyle::secondary;

namespace {

// Taller than the design's 470 px: the desktop fonts here need the room for the button row.
constexpr int editingHeight = 560;
// The dialog height once the completion page with its guide is shown; the width is kept.
constexpr int completionHeight = 700;

// Every whole-gigabyte figure in the sheet is formatted by SizeText.
QString wholeGB(double capacityGB)
{
    return SizeText::wholeGB(capacityGB);
}

/// A caption over a value, as the figures and the bar's ends show them.
QWidget *captioned(const QString &caption, QLabel *value, Qt::Alignment alignment)
{
    // The value label is reused as given, but its font is made bold and its alignment matches the
    // caption's.
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    QLabel *label = secondary(caption);
    label->setFont(TextStyle::font(TextRole::caption, QFont::Medium));
    label->setAlignment(alignment);
    QFont bold = value->font();
    bold.setWeight(QFont::DemiBold);
    value->setFont(bold);
    value->setAlignment(alignment);
    layout->addWidget(label);
    layout->addWidget(value);
    return box;
}

QWidget *figure(const QString &caption, QLabel *value)
{
    // A figure is a small LabPanel card; its margins include the panel's shadow margins around the
    // captioned value.
    auto *panel = new LabPanel(14);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(LabPanel::shadowMargins() + QMargins(12, 10, 12, 10));
    layout->addWidget(captioned(caption, value, Qt::AlignLeft));
    return panel;
}

} // namespace

// The plan comes from the bundle; the request starts at the plan's initial request, or at 48 GB
// when the bundle tests false.
DiskExpansionSheet::DiskExpansionSheet(VMDetailsViewModel &viewModel, QWidget *parent)
    : QDialog(parent)
    , m_viewModel(viewModel)
    , m_plan(DiskExpansionPlan::of(viewModel.bundle()))
    , m_requestedGB(viewModel.bundle() ? m_plan.initialRequestGB() : 48.0)
{
    setObjectName(QStringLiteral("diskExpansion"));
    setWindowTitle(QStringLiteral("Increase Disk Capacity"));
    // Window modal: only the window that owns the sheet is blocked while it is open.
    setWindowModality(Qt::WindowModal);
    ScreenFit::resize(*this, QSize(620, editingHeight));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *scroll = new QScrollArea;
    // The scroll area takes no focus, so Tab moves straight among the page's controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    // Page 0 edits, page 1 reports completion; m_buttonRows uses the same indices, and
    // showCompletion switches both to 1 together.
    m_pages = new QStackedWidget;
    scroll->setWidget(m_pages);
    m_pages->addWidget(buildEditingPage());
    m_pages->addWidget(buildCompletionPage());
    // Each page's buttons stay under the scrolled page, in view however short the screen.
    m_buttonRows = new QStackedWidget;
    m_buttonRows->addWidget(buttonRow(buildButtons()));
    // The completion button row stays empty until showCompletion fills it.
    m_completionButtons = new QHBoxLayout;
    m_buttonRows->addWidget(buttonRow(m_completionButtons));
    // A fixed height keeps the button row from taking room the scrolled page needs.
    m_buttonRows->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    outer->addWidget(m_buttonRows);

    // Both signals lead to refresh, which also rebuilds the plan when the disk's capacity has
    // changed.
    connect(&m_viewModel, &VMDetailsViewModel::bundleChanged, this, &DiskExpansionSheet::refresh);
    connect(&m_viewModel, &VMDetailsViewModel::diskUsageChanged, this, &DiskExpansionSheet::refresh);
    // The labels are created empty, so this first refresh fills every figure and syncs the
    // controls.
    refresh();
}

// The margins are set on the layout after it is installed on the row widget, so the two button
// rows are placed alike.
QWidget *DiskExpansionSheet::buttonRow(QLayout *buttons)
{
    auto *row = new QWidget;
    row->setLayout(buttons);
    buttons->setContentsMargins(24, 12, 24, 24);
    return row;
}

QWidget *DiskExpansionSheet::buildEditingPage()
{
    auto *editing = new QWidget;
    auto *column = new QVBoxLayout(editing);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    column->addWidget(TextStyle::label(QStringLiteral("Increase Disk Capacity"), TextRole::title2));
    column->addWidget(secondary(
        QStringLiteral("Drag the capacity bar to choose a larger virtual disk. Zovozu VM Lab will resize the VM disk automatically in the "
                       "background when you apply the change.")));
    // The banner carries errors of this sheet only; it stays hidden until setLocalError is given a
    // message, and dismissing it clears that message.
    m_banner = new ErrorBannerView;
    m_banner->setObjectName(QStringLiteral("diskExpansion.banner"));
    m_banner->hide();
    connect(m_banner, &ErrorBannerView::dismissed, this, [this] { setLocalError(std::nullopt); });
    column->addWidget(m_banner);
    column->addLayout(buildFacts());

    // The target section reads top to bottom: bar, slider, figures, typed field, then the note on
    // automation.
    auto *target = new QVBoxLayout;
    target->setSpacing(10);
    addCapacityBar(*target);
    addSlider(*target);
    addFigures(*target);
    addCapacityField(*target);
    QLabel *automation
        = secondary(QStringLiteral("Zovozu VM Lab fully automates the VM disk resize. In many cases the guest will show the extra space on "
                                   "its own. If it still shows the old storage "
                                   "amount, use the built-in guide after the resize completes to make the guest claim the new space."));
    automation->setFont(TextStyle::font(TextRole::footnote));
    target->addWidget(automation);
    column->addLayout(target);
    column->addStretch(1);
    return editing;
}

// Two rows of caption and value; the values start empty and are filled by refresh from the view
// model's texts.
QLayout *DiskExpansionSheet::buildFacts()
{
    auto *facts = new QGridLayout;
    facts->setHorizontalSpacing(16);
    facts->setVerticalSpacing(12);
    m_currentCapacity = secondary({});
    m_currentCapacity->setObjectName(QStringLiteral("diskExpansion.currentCapacity"));
    m_hostSpace = secondary({});
    m_hostSpace->setObjectName(QStringLiteral("diskExpansion.hostSpace"));
    facts->addWidget(plain(QStringLiteral("Current Capacity")), 0, 0);
    facts->addWidget(m_currentCapacity, 0, 1);
    facts->addWidget(plain(QStringLiteral("Host Space Used")), 1, 0);
    facts->addWidget(m_hostSpace, 1, 1);
    // The value column takes the spare width, keeping the captions at their natural size.
    facts->setColumnStretch(1, 1);
    return facts;
}

void DiskExpansionSheet::addCapacityBar(QVBoxLayout &target)
{
    QLabel *targetTitle = plain(QStringLiteral("Target Capacity"));
    QFont headline = targetTitle->font();
    headline.setWeight(QFont::DemiBold);
    targetTitle->setFont(headline);
    target.addWidget(targetTitle);
    m_bar = new CapacityBar;
    m_bar->setObjectName(QStringLiteral("diskExpansion.bar"));
    target.addWidget(m_bar);
    auto *ends = new QHBoxLayout;
    m_barCurrent = plain({});
    m_newCapacity = plain({});
    m_newCapacity->setObjectName(QStringLiteral("diskExpansion.newCapacity"));
    // The new capacity is drawn in the accent color taken from the sheet's palette.
    QPalette accent = m_newCapacity->palette();
    accent.setColor(QPalette::WindowText, LabPalette::accent(palette()));
    m_newCapacity->setPalette(accent);
    ends->addWidget(captioned(QStringLiteral("Current"), m_barCurrent, Qt::AlignLeft));
    ends->addStretch(1);
    ends->addWidget(captioned(QStringLiteral("New Capacity"), m_newCapacity, Qt::AlignRight));
    target.addLayout(ends);
}

// Slider values are whole gigabytes, moving in steps of 8 for both arrow and page keys.
void DiskExpansionSheet::addSlider(QVBoxLayout &target)
{
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("diskExpansion.slider"));
    m_slider->setSingleStep(8);
    m_slider->setPageStep(8);
    // The range is set before the valueChanged connection exists; applySliderRange sets m_syncing
    // anyway.
    applySliderRange();
    // m_syncing is set while refresh moves the slider itself, so its own updates do not come back
    // here as a user request.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_syncing)
            setRequestedCapacityGB(value);
    });
    target.addWidget(m_slider);
}

void DiskExpansionSheet::addFigures(QVBoxLayout &target)
{
    auto *figures = new QHBoxLayout;
    figures->setSpacing(12);
    m_figureCurrent = plain({});
    m_figureAdded = plain({});
    m_figureAdded->setObjectName(QStringLiteral("diskExpansion.added"));
    m_figureNew = plain({});
    figures->addWidget(figure(QStringLiteral("Current"), m_figureCurrent));
    figures->addWidget(figure(QStringLiteral("Add"), m_figureAdded));
    figures->addWidget(figure(QStringLiteral("New Size"), m_figureNew));
    figures->addStretch(1);
    target.addLayout(figures);
}

void DiskExpansionSheet::addCapacityField(QVBoxLayout &target)
{
    auto *fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(12);
    // The field's own range only bounds typing; the real bounds come from the plan.
    m_field = new QSpinBox;
    m_field->setObjectName(QStringLiteral("diskExpansion.field"));
    // Typed values are kept as they are and clamped only through the plan.
    m_field->setRange(0, 1000000);
    m_field->setGroupSeparatorShown(true);
    m_field->setFixedWidth(96);
    m_field->setAccessibleName(QStringLiteral("Capacity"));
    // Each typed change updates the request at once, unclamped, so the labels and the Apply button
    // follow the typing.
    connect(m_field, &QSpinBox::valueChanged, this, [this](int value) {
        if (!m_syncing)
            setRequestedCapacityGB(value);
    });
    // A typed figure outside the range is brought into it once typed, so the field never shows what the labels do not.
    connect(m_field, &QSpinBox::editingFinished, this, [this] { setRequestedCapacityGB(m_plan.typedCapacityGB(m_field->value())); });
    fieldRow->addWidget(m_field);
    fieldRow->addWidget(secondary(QStringLiteral("GB")));
    fieldRow->addStretch(1);
    // No wrapping, so the range text stays on the field's line.
    m_range = secondary({});
    m_range->setObjectName(QStringLiteral("diskExpansion.range"));
    m_range->setWordWrap(false);
    fieldRow->addWidget(m_range);
    target.addLayout(fieldRow);
}

QLayout *DiskExpansionSheet::buildButtons()
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    m_cancel->setObjectName(QStringLiteral("diskExpansion.cancel"));
    // Cancel is not an auto-default, so Enter goes to Increase Disk, the default button.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_apply = new QPushButton(QStringLiteral("Increase Disk"));
    m_apply->setObjectName(QStringLiteral("diskExpansion.apply"));
    m_apply->setDefault(true);
    // The expansion runs through ViewCommand; the error callback holds a QPointer to the model and
    // writes the message only if the model still exists.
    connect(m_apply, &QPushButton::clicked, this, [this] {
        ViewCommand::start(*this, applyExpansion(), [model = QPointer<VMDetailsViewModel>(&m_viewModel)](const QString &message) {
            if (model)
                model->setErrorMessage(message);
        });
    });
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);
    return buttons;
}

// The completion page starts as an empty column; showCompletion fills it.
QWidget *DiskExpansionSheet::buildCompletionPage()
{
    auto *completion = new QWidget;
    completion->setObjectName(QStringLiteral("diskExpansion.completion"));
    m_completion = new QVBoxLayout(completion);
    m_completion->setContentsMargins(24, 24, 24, 24);
    m_completion->setSpacing(18);
    return completion;
}

// The request is stored as given, unclamped; refresh derives every shown figure from it through
// the plan.
void DiskExpansionSheet::setRequestedCapacityGB(double capacityGB)
{
    m_requestedGB = capacityGB;
    refresh();
}

void DiskExpansionSheet::applySliderRange()
{
    // An empty range would pin the slider above its maximum: it then rests at the maximum, disabled.
    const int sliderMaximum = int(std::floor(m_plan.maximumCapacityGB()));
    // setRange can move the value and emit valueChanged; m_syncing keeps that from being taken as
    // a request.
    m_syncing = true;
    // The lower bound is capped at the upper: for a minimum of 100.2 GB and a maximum of 100.8 GB,
    // ceil gives 101 and floor gives 100, so the range becomes 100 to 100.
    m_slider->setRange(std::min(int(std::ceil(m_plan.minimumCapacityGB())), sliderMaximum), sliderMaximum);
    m_syncing = false;
}

void DiskExpansionSheet::followDiskSize()
{
    // The plan is rebuilt only when the disk's current capacity moved; otherwise the old plan,
    // with its bounds, is kept.
    const DiskExpansionPlan plan = DiskExpansionPlan::of(m_viewModel.bundle());
    if (plan.currentCapacityGB() == m_plan.currentCapacityGB())
        return;
    m_plan = plan;
    // A target the disk has reached meanwhile is no target: start again from the new capacity.
    if (m_requestedGB < m_plan.minimumCapacityGB())
        m_requestedGB = m_plan.initialRequestGB();
    // The slider's bounds follow the new plan's minimum and maximum.
    applySliderRange();
}

void DiskExpansionSheet::refresh()
{
    // Runs first, so every figure below is drawn from the plan of the disk as it is now.
    followDiskSize();
    // The figures show the plan's normalized request, while m_requestedGB keeps what the user
    // chose, typed values included.
    const double normalized = m_plan.normalized(m_requestedGB);
    m_currentCapacity->setText(m_viewModel.virtualCapacityText());
    m_hostSpace->setText(m_viewModel.hostAllocationText());
    m_barCurrent->setText(m_viewModel.virtualCapacityText());
    m_newCapacity->setText(wholeGB(normalized));
    // Both ends of the bar are fractions of the plan's scale: the current capacity and the
    // normalized target.
    m_bar->setFractions(m_plan.barFraction(m_plan.currentCapacityGB()), m_plan.barFraction(normalized));
    m_figureCurrent->setText(m_plan.currentText());
    // The added amount is computed from the raw request, not the normalized one.
    m_figureAdded->setText(m_plan.addedText(m_requestedGB));
    m_figureNew->setText(wholeGB(normalized));
    // The minimum is cut to a whole number by the qint64 cast; the maximum is formatted by
    // wholeGB.
    m_range->setText(QStringLiteral("Range ") + QString::number(qint64(m_plan.minimumCapacityGB())) + QLatin1Char('-')
        + wholeGB(m_plan.maximumCapacityGB()));

    // The controls are moved to match the request without feeding back into
    // setRequestedCapacityGB.
    m_syncing = true;
    // The request can lie outside the slider's range, for example while a figure is typed, so the
    // slider is clamped to its own ends.
    m_slider->setValue(int(std::lround(std::clamp(m_requestedGB, double(m_slider->minimum()), double(m_slider->maximum())))));
    // The field is left alone while it already shows the rounded request, so typing in it is not
    // rewritten; otherwise it is set within its own 0 to 1000000 range.
    if (m_field->value() != int(std::lround(m_requestedGB)))
        m_field->setValue(int(std::lround(std::clamp(m_requestedGB, 0.0, 1000000.0))));
    m_syncing = false;

    // While an expansion runs, nothing can be changed or cancelled; Apply also needs the plan to
    // accept the request.
    const bool adjustable = m_plan.isAdjustable() && !m_isApplying;
    m_slider->setEnabled(adjustable);
    m_field->setEnabled(adjustable);
    m_cancel->setEnabled(!m_isApplying);
    m_apply->setEnabled(!m_isApplying && m_plan.canApply(m_requestedGB));
}

void DiskExpansionSheet::setLocalError(const std::optional<QString> &message)
{
    // No message empties the banner and hides it.
    m_banner->setMessage(message.value_or(QString()));
    m_banner->setVisible(message.has_value());
}

QCoro::Task<> DiskExpansionSheet::applyExpansion()
{
    // A second press while an expansion is awaited does nothing.
    if (m_isApplying)
        co_return;
    setLocalError(std::nullopt);
    // Both errors are cleared first, so a leftover message of the model is not taken afterwards as
    // this run's failure.
    m_viewModel.setErrorMessage(std::nullopt);
    const double normalized = m_plan.normalized(m_requestedGB);
    // The request is snapped to the value that will be applied, so the slider and field show it.
    setRequestedCapacityGB(normalized);
    // A target below the minimum stays in the sheet as a local error, and the model is never
    // asked.
    if (normalized < m_plan.minimumCapacityGB()) {
        setLocalError(QStringLiteral("Choose a capacity larger than the current disk size."));
        co_return;
    }
    // The sheet can be destroyed while the expansion is awaited; the QPointer is checked before
    // anything of this is touched again.
    const QPointer<DiskExpansionSheet> self(this);
    // refresh sees m_isApplying and disables the controls for the whole await.
    m_isApplying = true;
    refresh();
    co_await m_viewModel.expandDisk(normalized);
    if (!self)
        co_return;
    m_isApplying = false;
    refresh();
    // The outcome is read from the model's error: a message goes to the sheet's banner and the
    // editing page stays; none means success.
    if (m_viewModel.errorMessage())
        setLocalError(m_viewModel.errorMessage());
    else
        showCompletion(m_viewModel.virtualCapacityText());
}

void DiskExpansionSheet::showCompletion(const QString &capacitySummary)
{
    auto *heading = new QLabel;
    heading->setObjectName(QStringLiteral("diskExpansion.done"));
    auto *headingRow = new QHBoxLayout;
    auto *icon = new QLabel;
    // The green differs between dark and light palettes and tints both the icon and the heading.
    const QColor green = LabPalette::isDark(palette()) ? QColor(48, 209, 88) : QColor(40, 167, 69);
    icon->setPixmap(Symbols::tinted(QStringLiteral("checkmark.circle.fill"), green, 24));
    // Plain text, so the heading is never read as rich text.
    heading->setTextFormat(Qt::PlainText);
    heading->setText(QStringLiteral("Disk Capacity Increased"));
    heading->setFont(TextStyle::font(TextRole::title2));
    QPalette tint = heading->palette();
    tint.setColor(QPalette::WindowText, green);
    heading->setPalette(tint);
    headingRow->addWidget(icon);
    headingRow->addWidget(heading, 1);
    m_completion->addLayout(headingRow);

    QLabel *summary = secondary(QStringLiteral("The VM disk is now ") + capacitySummary
        + QStringLiteral(". Zovozu VM Lab already completed the resize in the background. If the guest still shows the old storage "
                         "size, use the guide below to make it claim the new space."));
    summary->setObjectName(QStringLiteral("diskExpansion.summary"));
    m_completion->addWidget(summary);
    // The automatic claiming box appears only when the model reports a message from the last
    // expansion.
    if (const std::optional<QString> &message = m_viewModel.lastDiskExpansionAutomationMessage()) {
        auto *claiming = new LabGroupBox(QStringLiteral("Automatic Claiming"));
        claiming->contentLayout()->addWidget(secondary(*message));
        m_completion->addWidget(claiming);
    }
    // Non-Windows guests get the manual guide: Linux when the model says so, macOS otherwise.
    if (!m_viewModel.isWindowsGuest()) {
        const auto guest = m_viewModel.isLinuxGuest() ? VMGuestOSType::linux : VMGuestOSType::macOS;
        m_completion->addWidget(new GuestDiskExpansionGuideView(m_viewModel.displayTitle(), capacitySummary, guest));
    }
    m_completionButtons->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("diskExpansion.doneButton"));
    // Done is the new default button, so Enter closes the sheet as accepted.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    m_completionButtons->addWidget(done);
    // Page and button row switch together, both to index 1.
    m_pages->setCurrentIndex(1);
    m_buttonRows->setCurrentIndex(1);
    // The width is kept and the height grows to completionHeight to make room for the guide.
    ScreenFit::resize(*this, QSize(width(), completionHeight));
}
