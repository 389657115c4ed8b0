// SPDX-License-Identifier: MIT
#include "VMSettingsSheet.h"

#include "CheckBoxIndicator.h"
#include "ErrorBannerView.h"
#include "LabGroupBox.h"
#include "RawValueEnum.h"
#include "ScreenFit.h"
#include "SharedFoldersEditorView.h"
#include "SteadyScrollArea.h"
#include "TextStyle.h"
#include "VMDetailsViewModel.h"
#include "VMSettingsForm.h"
#include "ViewCommand.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

/// A caption over a 100-pixel field, as the custom width and height show.
QWidget *captionedField(const QString &caption, QLineEdit *field)
{
    // Zero margins keep the caption flush with its field. The field's width is fixed whatever it
    // holds.
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(TextStyle::label(caption, TextRole::caption, true));
    field->setFixedWidth(100);
    layout->addWidget(field);
    return column;
}

/// A headline on the left and a secondary value on the right.
QHBoxLayout *valueRow(const QString &title, QLabel *value)
{
    // The stretch pushes the value to the right edge. Plain text means the value is never read as
    // rich text.
    auto *row = new QHBoxLayout;
    row->addWidget(TextStyle::label(title, TextRole::headline));
    row->addStretch();
    TextStyle::apply(*value, TextRole::body, true);
    value->setTextFormat(Qt::PlainText);
    row->addWidget(value);
    return row;
}

int clampedToInt(qint64 value)
{
    // Clamps into int's range before narrowing, so a count of 5000000000 becomes 2147483647
    // instead of wrapping.
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

// The form is parented to the sheet, so it is destroyed with it. It is built in the initializer
// list because the title and every group read it.
VMSettingsSheet::VMSettingsSheet(VMDetailsViewModel &details, FileChooser &chooser, QWidget *parent)
    : QDialog(parent)
    , m_form(new VMSettingsForm(details, chooser, this))
{
    setObjectName(QStringLiteral("settingsSheet"));
    // Two VMs may look alike in the list; the sheet says whose settings these are.
    setWindowTitle(tr("VM Settings: %1").arg(m_form->vmName()));
    setWindowModality(Qt::WindowModal);
    // The groups scroll over the button row, so the sheet may be as short as the screen needs.
    setFixedWidth(620);
    ScreenFit::resize(*this, QSize(620, 720));

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("settings.content"));
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(20);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(4);
    heading->addWidget(TextStyle::label(tr("VM Settings"), TextRole::title2));
    QLabel *vmName = TextStyle::label(m_form->vmName(), TextRole::title3, true);
    vmName->setObjectName(QStringLiteral("settings.vmName"));
    heading->addWidget(vmName);
    stack->addLayout(heading);
    stack->addWidget(TextStyle::label(
        tr("These changes are applied to the VM bundle while the VM is stopped. They take effect the next time the VM starts."),
        TextRole::body, true));
    m_banner = new ErrorBannerView;
    m_banner->setObjectName(QStringLiteral("settings.banner"));
    m_banner->hide();
    // A dismissal goes to the form; refresh() then shows or hides the banner from the form's own
    // error message.
    connect(m_banner, &ErrorBannerView::dismissed, m_form, &VMSettingsForm::dismissLocalErrorMessage);
    stack->addWidget(m_banner);
    stack->addWidget(makeHardwareGroup());
    stack->addWidget(makeDisplayGroup());
    stack->addWidget(makeAudioGroup());
    stack->addWidget(makeSharedFoldersGroup());
    stack->addStretch();

    auto *scroll = new SteadyScrollArea;
    scroll->setObjectName(QStringLiteral("settings.scroll"));
    // The scroll area takes no focus, so Tab moves among the controls. The content follows the
    // fixed width, so no horizontal bar is needed.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Stretch factor 1 gives all spare height to the scroll area, so the button row keeps its size
    // below it.
    layout->addWidget(scroll, 1);
    layout->addWidget(makeButtonRow());

    connect(m_form, &VMSettingsForm::changed, this, &VMSettingsSheet::refresh);
    connect(m_form, &VMSettingsForm::limitsChanged, this, &VMSettingsSheet::refreshLimits);
    connect(m_form, &VMSettingsForm::sharedFoldersChanged, this, [this] { m_sharedFolders->setFolders(m_form->sharedFolders()); });
    m_sharedFolders->setFolders(m_form->sharedFolders());
    // Limits come first because refresh() clamps the memory value into the slider range these set.
    refreshLimits();
    refresh();
}

QWidget *VMSettingsSheet::makeHardwareGroup()
{
    auto *group = new LabGroupBox(tr("Hardware"));
    group->setObjectName(QStringLiteral("settings.hardware"));
    group->contentLayout()->setSpacing(16);

    auto *cpu = new QVBoxLayout;
    cpu->setSpacing(8);
    m_cpuValue = new QLabel;
    m_cpuValue->setObjectName(QStringLiteral("settings.cpuValue"));
    cpu->addLayout(valueRow(tr("CPU Cores"), m_cpuValue));
    m_cpu = new QSpinBox;
    m_cpu->setObjectName(QStringLiteral("settings.cpu"));
    m_cpu->setAccessibleName(tr("CPU Cores"));
    // The maximum comes from the form in refreshLimits().
    m_cpu->setMinimum(1);
    // Values set by refresh() are blocked, so only the user's changes reach setCpuCount.
    connect(m_cpu, &QSpinBox::valueChanged, m_form, [this](int value) { m_form->setCpuCount(value); });
    cpu->addWidget(m_cpu, 0, Qt::AlignLeft);
    group->contentLayout()->addLayout(cpu);

    auto *memory = new QVBoxLayout;
    memory->setSpacing(8);
    m_memoryValue = new QLabel;
    m_memoryValue->setObjectName(QStringLiteral("settings.memoryValue"));
    memory->addLayout(valueRow(tr("Memory"), m_memoryValue));
    m_memory = new QSlider(Qt::Horizontal);
    m_memory->setObjectName(QStringLiteral("settings.memory"));
    m_memory->setAccessibleName(tr("Memory"));
    // One step per key press, and the value is handed to the form as gigabytes, so arrow and page
    // keys both move one gigabyte.
    m_memory->setSingleStep(1);
    m_memory->setPageStep(1);
    // Only the user's moves reach the form: a slider whose range starts above the VM's memory must not raise it.
    connect(m_memory, &QSlider::valueChanged, m_form, [this](int value) { m_form->setMemoryGigabytes(value); });
    memory->addWidget(m_memory);
    // Both footnotes start empty; refreshLimits() fills the range and refresh() fills the limit.
    m_memoryRange = TextStyle::label({}, TextRole::footnote, true);
    m_memoryRange->setObjectName(QStringLiteral("settings.memoryRange"));
    memory->addWidget(m_memoryRange);
    m_memoryLimit = TextStyle::label({}, TextRole::footnote, true);
    m_memoryLimit->setObjectName(QStringLiteral("settings.memoryLimit"));
    memory->addWidget(m_memoryLimit);
    group->contentLayout()->addLayout(memory);
    return group;
}

QWidget *VMSettingsSheet::makeDisplayGroup()
{
    auto *group = new LabGroupBox(tr("Display"));
    group->setObjectName(QStringLiteral("settings.display"));
    m_useCustomResolution = new QCheckBox(tr("Use custom resolution"));
    m_useCustomResolution->setObjectName(QStringLiteral("settings.useCustomResolution"));
    CheckBoxIndicator::apply(*m_useCustomResolution);
    // The form alone decides which resolution controls show; refresh() switches between the fields
    // and the preset row.
    connect(m_useCustomResolution, &QCheckBox::toggled, m_form, &VMSettingsForm::setUseCustomResolution);
    group->contentLayout()->addWidget(m_useCustomResolution);

    m_customFields = new QWidget;
    auto *fields = new QHBoxLayout(m_customFields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(12);
    m_customWidth = new QLineEdit;
    m_customWidth->setObjectName(QStringLiteral("settings.customWidth"));
    // Placeholders are only hints; an untouched field sends nothing to the form.
    m_customWidth->setPlaceholderText(QStringLiteral("1920"));
    m_customWidth->setAccessibleName(tr("Width"));
    // textEdited is not sent by setText, so refresh() writing the field does not echo back. Each
    // keystroke reaches the form as raw text.
    connect(m_customWidth, &QLineEdit::textEdited, m_form, &VMSettingsForm::setCustomDisplayWidth);
    m_customHeight = new QLineEdit;
    m_customHeight->setObjectName(QStringLiteral("settings.customHeight"));
    m_customHeight->setPlaceholderText(QStringLiteral("1200"));
    m_customHeight->setAccessibleName(tr("Height"));
    connect(m_customHeight, &QLineEdit::textEdited, m_form, &VMSettingsForm::setCustomDisplayHeight);
    fields->addWidget(captionedField(tr("Width"), m_customWidth));
    // No wrapping keeps the "x" on one line. The 16-pixel top margin lowers it past the captions
    // to the fields' line.
    QLabel *times = TextStyle::label(QStringLiteral("x"), TextRole::body, true);
    times->setWordWrap(false);
    times->setContentsMargins(0, 16, 0, 0);
    fields->addWidget(times);
    fields->addWidget(captionedField(tr("Height"), m_customHeight));
    fields->addStretch();
    group->contentLayout()->addWidget(m_customFields);

    m_presetRow = new QWidget;
    auto *presetRow = new QHBoxLayout(m_presetRow);
    presetRow->setContentsMargins(0, 0, 0, 0);
    presetRow->addWidget(TextStyle::label(tr("Resolution"), TextRole::body));
    m_preset = new QComboBox;
    m_preset->setObjectName(QStringLiteral("settings.preset"));
    m_preset->setAccessibleName(tr("Resolution"));
    for (const VMHardwareProfile::DisplayPreset preset : allCases<VMHardwareProfile::DisplayPreset>())
        m_preset->addItem(VMSettingsForm::presetTitle(preset), QVariant::fromValue(int(preset)));
    // activated fires only on the user's choice, not on setCurrentIndex in refresh(), so this
    // needs no signal blocker.
    connect(m_preset, &QComboBox::activated, m_form,
        [this](int index) { m_form->setSelectedDisplayPreset(VMHardwareProfile::DisplayPreset(m_preset->itemData(index).toInt())); });
    presetRow->addWidget(m_preset);
    presetRow->addStretch();
    group->contentLayout()->addWidget(m_presetRow);

    m_displayFootnote = TextStyle::label({}, TextRole::footnote, true);
    m_displayFootnote->setObjectName(QStringLiteral("settings.displayFootnote"));
    group->contentLayout()->addWidget(m_displayFootnote);
    return group;
}

QWidget *VMSettingsSheet::makeAudioGroup()
{
    auto *group = new LabGroupBox(tr("Audio"));
    group->setObjectName(QStringLiteral("settings.audio"));
    m_microphone = new QCheckBox(tr("Enable microphone input from this computer"));
    m_microphone->setObjectName(QStringLiteral("settings.microphone"));
    CheckBoxIndicator::apply(*m_microphone);
    connect(m_microphone, &QCheckBox::toggled, m_form, &VMSettingsForm::setMicrophoneEnabled);
    m_speaker = new QCheckBox(tr("Enable speaker output to this computer"));
    m_speaker->setObjectName(QStringLiteral("settings.speaker"));
    CheckBoxIndicator::apply(*m_speaker);
    connect(m_speaker, &QCheckBox::toggled, m_form, &VMSettingsForm::setSpeakerEnabled);
    group->contentLayout()->addWidget(m_microphone);
    group->contentLayout()->addWidget(m_speaker);
    group->contentLayout()->addWidget(
        TextStyle::label(tr("These controls use this computer's default input and output devices. Camera passthrough "
                            "is not available on this host."),
            TextRole::footnote, true));
    return group;
}

QWidget *VMSettingsSheet::makeSharedFoldersGroup()
{
    auto *group = new LabGroupBox(tr("Shared Folders"));
    group->setObjectName(QStringLiteral("settings.sharedFoldersGroup"));
    m_sharedFolders = new SharedFoldersEditorView;
    m_sharedFolders->setObjectName(QStringLiteral("settings.sharedFolders"));
    connect(m_sharedFolders, &SharedFoldersEditorView::addFolderRequested, this, [this] {
        // The chooser task goes to ViewCommand::start with the sheet; a message it reports is
        // written into the banner, which is then shown.
        ViewCommand::start(*this, m_form->chooseSharedFolders(), [this](const QString &message) {
            m_banner->setMessage(message);
            m_banner->show();
        });
    });
    // Removal and read-only changes go straight to the form; the editor is refilled through
    // sharedFoldersChanged.
    connect(m_sharedFolders, &SharedFoldersEditorView::removeRequested, m_form, &VMSettingsForm::removeSharedFolders);
    connect(m_sharedFolders, &SharedFoldersEditorView::readOnlyChangeRequested, m_form, &VMSettingsForm::setSharedFolderReadOnly);
    group->contentLayout()->addWidget(m_sharedFolders);
    return group;
}

QWidget *VMSettingsSheet::makeButtonRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(24, 12, 24, 18);
    layout->addStretch();
    m_cancel = new QPushButton(tr("Cancel"));
    m_cancel->setObjectName(QStringLiteral("settings.cancel"));
    // Not auto-default, so Return reaches "Save Settings", the default button.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_save = new QPushButton(tr("Save Settings"));
    m_save->setObjectName(QStringLiteral("settings.save"));
    m_save->setDefault(true);
    // The save coroutine runs through ViewCommand::start; a reported message lands in the banner,
    // and the sheet stays open.
    connect(m_save, &QPushButton::clicked, this, [this] {
        ViewCommand::start(*this, save(), [this](const QString &message) {
            m_banner->setMessage(message);
            m_banner->show();
        });
    });
    layout->addWidget(m_cancel);
    layout->addWidget(m_save);
    return row;
}

void VMSettingsSheet::refreshLimits()
{
    {
        // A lower maximum can pull the shown value down; blocking keeps that from reaching the
        // form. If the maximum drops from 8 to 4 while 6 is shown, the box shows 4 and the form
        // keeps 6.
        const QSignalBlocker blocker(m_cpu);
        m_cpu->setMaximum(clampedToInt(m_form->maximumCPUCount()));
    }
    {
        const QSignalBlocker blocker(m_memory);
        m_memory->setRange(m_form->memorySliderMinimum(), m_form->memorySliderMaximum());
    }
    m_memoryRange->setText(m_form->recommendedMemoryText());
    m_displayFootnote->setText(m_form->displayFootnote());
    // Values are set again under the new limits.
    refresh();
}

void VMSettingsSheet::refresh()
{
    const VMSettingsForm &form = *m_form;
    const std::optional<QString> &message = form.localErrorMessage();
    // The banner follows the form's message and is hidden whenever there is none.
    m_banner->setVisible(message.has_value());
    if (message)
        m_banner->setMessage(*message);

    // Controls are set without signals: only the user's own changes reach the form.
    {
        const QSignalBlocker blocker(m_cpu);
        // The spin box clamps into its own range, while the label below shows the form's count
        // unclamped.
        m_cpu->setValue(clampedToInt(form.cpuCount()));
    }
    m_cpuValue->setText(QString::number(form.cpuCount()));
    {
        const QSignalBlocker blocker(m_memory);
        // The gigabytes are clamped into the slider's range, then truncated. With 6.5 and a range
        // of 8 to 32, the slider shows 8; the form keeps 6.5, and the label shows its text.
        m_memory->setValue(int(std::clamp<double>(form.memoryGigabytes(), m_memory->minimum(), m_memory->maximum())));
    }
    m_memoryValue->setText(form.memoryText());
    const std::optional<QString> limit = form.memoryLimitText();
    m_memoryLimit->setText(limit.value_or(QString()));
    // The limit line takes up no room when the form gives no limit.
    m_memoryLimit->setVisible(limit.has_value());

    {
        const QSignalBlocker blocker(m_useCustomResolution);
        m_useCustomResolution->setChecked(form.useCustomResolution());
    }
    // Exactly one of the custom fields and the preset row is visible.
    m_customFields->setVisible(form.useCustomResolution());
    m_presetRow->setVisible(!form.useCustomResolution());
    // The text is written only when it differs, so a refresh during typing does not move the
    // cursor or replace what the user is editing.
    if (m_customWidth->text() != form.customDisplayWidth())
        m_customWidth->setText(form.customDisplayWidth());
    if (m_customHeight->text() != form.customDisplayHeight())
        m_customHeight->setText(form.customDisplayHeight());
    // findData gives -1 for a preset missing from the list, and index -1 leaves the box with no
    // item selected.
    m_preset->setCurrentIndex(m_preset->findData(int(form.selectedDisplayPreset())));

    {
        const QSignalBlocker microphone(m_microphone);
        const QSignalBlocker speaker(m_speaker);
        m_microphone->setChecked(form.isMicrophoneEnabled());
        m_speaker->setChecked(form.isSpeakerEnabled());
    }
    // Both buttons are off while a save runs, so a second save or a cancel cannot start mid-write.
    m_cancel->setEnabled(!form.isSaving());
    m_save->setEnabled(!form.isSaving());
}

QCoro::Task<> VMSettingsSheet::save()
{
    // The sheet can be destroyed while the save is awaited; the guard then skips accept().
    const QPointer<VMSettingsSheet> self(this);
    const bool stored = co_await m_form->save();
    // Only a stored save closes the sheet; a refused one leaves it open with the form's message in
    // the banner.
    if (self && stored)
        accept();
}
