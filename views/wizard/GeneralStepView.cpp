// SPDX-License-Identifier: MIT
#include "GeneralStepView.h"

#include "CheckBoxIndicator.h"
#include "CreateVMWizardViewModel.h"
#include "LabGroupBox.h"
#include "LabPalette.h"
#include "RadioIndicator.h"
#include "SelectableCard.h"
#include "TextStyle.h"
#include "ViewCommand.h"
#include "WizardStepper.h"
#include "WizardTexts.h"
#include "WizardWidgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// Upper bound of the CPU stepper whatever the host reports. A 32-CPU host still offers at most 16;
// an 8-CPU host offers 8.
constexpr int highestCPUCount = 16;
// Upper bound of the disk stepper; it does not depend on the host.
constexpr int highestDiskGB = 512;

// The order of the guest cards. m_guestCards is filled in this order, so focusChosenGuest and
// refresh match card and guest by index.
const VMGuestOSType guests[] = {VMGuestOSType::macOS, VMGuestOSType::linux, VMGuestOSType::windows};

// Builds a stepper with only its name, suffix and step set. Its range and value come later from
// refreshSteppers.
WizardStepper *stepper(const QString &objectName, const QString &suffix, int step)
{
    auto *box = new WizardStepper;
    box->setObjectName(objectName);
    box->setSuffix(suffix);
    box->setSingleStep(step);
    box->setMinimumWidth(110);
    return box;
}

// Gives `how` when the device is on, otherwise the literal "Disabled".
QString mediaStatus(bool enabled, const QString &how)
{
    return enabled ? how : QStringLiteral("Disabled");
}

} // namespace

// Builds the sections top to bottom; each make* call stores the widgets that refresh later fills.
// refresh must come last because it reads every one of those members. m_wizard is a reference, so
// the view model has to outlive this page.
GeneralStepView::GeneralStepView(CreateVMWizardViewModel &wizard, QWidget *parent)
    : QWidget(parent)
    , m_wizard(wizard)
{
    setObjectName(QStringLiteral("wizard.generalStep"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto *guestGroup = new LabGroupBox(tr("Guest Operating System"));
    guestGroup->contentLayout()->setSpacing(12);
    guestGroup->contentLayout()->addWidget(
        TextStyle::label(tr("Choose the operating system for this virtual machine."), TextRole::callout, true));
    guestGroup->contentLayout()->addWidget(makeGuestCards());
    column->addWidget(guestGroup);

    auto *nameRow = new QHBoxLayout;
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("general.name"));
    m_name->setPlaceholderText(tr("VM Name"));
    nameRow->addWidget(TextStyle::label(tr("VM Name")), 0);
    nameRow->addWidget(m_name, 1);
    column->addLayout(nameRow);
    // textEdited fires only for the user's typing, not for refresh's setText, so writing the name
    // back never echoes into the view model.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) { m_wizard.setName(text); });

    column->addWidget(makeSteppers());
    column->addWidget(makeStorageGroup());
    QLabel *bundleNote
        = WizardWidgets::markupLabel(tr("The wizard creates a self-contained `.vm` bundle on disk and stages the blank disk, firmware "
                                        "and boot files, and metadata needed for later boots. Keeping the bundle on a fast external "
                                        "SSD works well for larger VMs and simpler backups."));
    TextStyle::apply(*bundleNote, TextRole::body, true);
    column->addWidget(bundleNote);
    column->addWidget(makeDisplayGroup());
    column->addWidget(makeNetworkGroup());
    column->addWidget(makeMediaGroup());
    refresh();
}

// Gives the keyboard focus to the card of the chosen guest. A guest type outside `guests` leaves
// the focus where it is.
void GeneralStepView::focusChosenGuest()
{
    for (qsizetype index = 0; index < m_guestCards.size(); ++index)
        if (guests[index] == m_wizard.guestOSType())
            m_guestCards[index]->setFocus(Qt::OtherFocusReason);
}

// One card per guest. A click only tells the view model; the card shows as selected when refresh
// runs after the model changes. The Windows description starts with an empty package list and is
// rewritten by refresh.
QWidget *GeneralStepView::makeGuestCards()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    for (const VMGuestOSType guest : guests) {
        auto *card = new SelectableCard(12);
        card->setObjectName(QStringLiteral("general.guest:") + toRaw(guest));
        card->setAccessibleName(WizardTexts::guestCardName(guest));
        card->contentLayout()->addWidget(
            WizardWidgets::symbolLabel(WizardTexts::guestSymbol(guest), LabPalette::accent(palette()), 28), 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(TextStyle::label(WizardTexts::guestCardName(guest), TextRole::headline));
        QLabel *description = TextStyle::label(WizardTexts::guestCardDescription(guest, {}), TextRole::caption, true);
        texts->addWidget(description);
        if (guest == VMGuestOSType::windows)
            m_windowsDescription = description;
        card->contentLayout()->addLayout(texts, 1);
        // `guest` is captured by value, so each card sets its own guest.
        connect(card, &SelectableCard::clicked, this, [this, guest] { m_wizard.setGuestOSType(guest); });
        m_guestCards << card;
        layout->addWidget(card, 1);
    }
    return row;
}

// Lays the three labelled steppers in one row above the memory-limit caption. The disk stepper
// moves 8 GB per step, so 64 goes to 72 with one press.
QWidget *GeneralStepView::makeSteppers()
{
    auto *area = new QWidget;
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    m_cpu = stepper(QStringLiteral("general.cpu"), QString(), 1);
    m_memory = stepper(QStringLiteral("general.memory"), QStringLiteral(" GB"), 1);
    m_disk = stepper(QStringLiteral("general.disk"), QStringLiteral(" GB"), 8);
    const QList<QPair<QString, QSpinBox *>> steppers {{tr("CPU Count"), m_cpu}, {tr("Memory"), m_memory}, {tr("Disk"), m_disk}};
    for (const auto &[title, box] : steppers) {
        auto *label = TextStyle::label(title, TextRole::body);
        label->setWordWrap(false);
        // Ties each title to its stepper, so the label's mnemonic and accessibility point at the
        // box.
        label->setBuddy(box);
        layout->addWidget(label);
        layout->addWidget(box);
    }
    layout->addStretch(1);
    m_memoryLimit = TextStyle::label(QString(), TextRole::caption, true);
    m_memoryLimit->setObjectName(QStringLiteral("general.memoryLimit"));
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(row);
    column->addWidget(m_memoryLimit);
    // Each change goes straight to the view model, which decides whether to keep the value.
    connect(m_cpu, &QSpinBox::valueChanged, this, [this](int value) { m_wizard.setCPUCount(value); });
    connect(m_memory, &QSpinBox::valueChanged, this, [this](int value) { m_wizard.setMemorySizeGB(value); });
    connect(m_disk, &QSpinBox::valueChanged, this, [this](int value) { m_wizard.setDiskSizeGB(value); });
    return area;
}

// Holds the storage location line, the bundle path and the button for choosing a folder. The
// location word and the path are filled by refresh, not here.
QWidget *GeneralStepView::makeStorageGroup()
{
    auto *group = new LabGroupBox(tr("Storage"));
    QVBoxLayout *content = group->contentLayout();
    content->setSpacing(12);
    auto *locationRow = new QHBoxLayout;
    locationRow->addWidget(TextStyle::label(tr("Location")));
    m_location = TextStyle::label(QString(), TextRole::body, true);
    m_location->setObjectName(QStringLiteral("general.location"));
    m_location->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    locationRow->addWidget(m_location, 1);
    content->addLayout(locationRow);
    m_path = WizardWidgets::selectableLabel(QString());
    m_path->setObjectName(QStringLiteral("general.path"));
    content->addWidget(m_path);
    auto *chooseRow = new QHBoxLayout;
    chooseRow->setSpacing(12);
    QPushButton *choose = WizardWidgets::button(tr("Choose Folder"), QString(), QStringLiteral("general.chooseFolder"));
    chooseRow->addWidget(choose);
    chooseRow->addWidget(WizardWidgets::markupLabel(tr("Store the `.vm` bundle anywhere, including an external SSD.")), 1);
    content->addLayout(chooseRow);
    // Passes the view model's folder choice to ViewCommand::start, together with the view model's
    // failure report.
    connect(choose, &QPushButton::clicked, this,
        [this] { ViewCommand::start(*this, m_wizard.chooseDestinationDirectory(), m_wizard.failureReport()); });
    return group;
}

QWidget *GeneralStepView::makeDisplayGroup()
{
    auto *group = new LabGroupBox(tr("Display"));
    QVBoxLayout *content = group->contentLayout();
    content->setSpacing(12);
    m_display = new QComboBox;
    m_display->setObjectName(QStringLiteral("general.display"));
    // Each item stores its preset as an int, so the chosen row maps back to a preset through
    // itemData, whatever order allCases gives.
    for (const VMHardwareProfile::DisplayPreset preset : allCases<VMHardwareProfile::DisplayPreset>())
        m_display->addItem(WizardTexts::displayPresetLabel(preset), QVariant::fromValue(int(preset)));
    auto *row = new QHBoxLayout;
    row->addWidget(TextStyle::label(tr("Starting Display")));
    row->addWidget(m_display);
    row->addStretch(1);
    content->addLayout(row);
    content->addWidget(
        TextStyle::label(tr("The VM starts at the selected resolution. During runtime, the guest display follows the VM window size in the "
                            "console."),
            TextRole::callout, true));
    // activated fires only on a user's choice, so refresh's setCurrentIndex does not send the
    // preset back.
    connect(m_display, &QComboBox::activated, this,
        [this](int index) { m_wizard.setSelectedDisplayPreset(VMHardwareProfile::DisplayPreset(m_display->itemData(index).toInt())); });
    return group;
}

// Holds the mode radios, the host interface picker, the message shown when no interface is
// available, and a caption.
QWidget *GeneralStepView::makeNetworkGroup()
{
    auto *group = new LabGroupBox(tr("Network"));
    QVBoxLayout *content = group->contentLayout();
    content->setSpacing(12);
    m_nat = new QRadioButton(tr("Shared NAT"));
    m_nat->setObjectName(QStringLiteral("general.network.nat"));
    m_bridged = new QRadioButton(tr("Bridged"));
    RadioIndicator::apply(*m_nat);
    RadioIndicator::apply(*m_bridged);
    m_bridged->setObjectName(QStringLiteral("general.network.bridged"));
    // An exclusive group, so checking one mode unchecks the other.
    auto *modes = new QButtonGroup(this);
    modes->addButton(m_nat);
    modes->addButton(m_bridged);
    auto *modeRow = new QHBoxLayout;
    modeRow->addWidget(TextStyle::label(tr("Network Mode")));
    modeRow->addWidget(m_nat);
    modeRow->addWidget(m_bridged);
    modeRow->addStretch(1);
    content->addLayout(modeRow);

    m_noInterfaces = TextStyle::label(tr("No bridged host interfaces are currently available on this computer."), TextRole::body, true);
    m_noInterfaces->setObjectName(QStringLiteral("general.noInterfaces"));
    content->addWidget(m_noInterfaces);
    m_interfaceRow = new QWidget;
    auto *interfaceLayout = new QHBoxLayout(m_interfaceRow);
    interfaceLayout->setContentsMargins(0, 0, 0, 0);
    m_interface = new QComboBox;
    m_interface->setObjectName(QStringLiteral("general.interface"));
    m_interface->setMinimumWidth(220);
    interfaceLayout->addWidget(TextStyle::label(tr("Host Interface")));
    interfaceLayout->addWidget(m_interface);
    interfaceLayout->addStretch(1);
    content->addWidget(m_interfaceRow);
    m_networkCaption = TextStyle::label(QString(), TextRole::callout, true);
    m_networkCaption->setObjectName(QStringLiteral("general.networkCaption"));
    content->addWidget(m_networkCaption);

    // Both radios emit toggled on a switch, but only the one turning on calls the view model, so
    // one switch sends one setNetworkMode.
    connect(m_nat, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_wizard.setNetworkMode(VMNetworkConfiguration::Mode::nat);
    });
    connect(m_bridged, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_wizard.setNetworkMode(VMNetworkConfiguration::Mode::bridged);
    });
    // The item's identifier is its data. An empty identifier is passed on as no selection rather
    // than as an empty name.
    connect(m_interface, &QComboBox::activated, this, [this](int index) {
        const QString identifier = m_interface->itemData(index).toString();
        m_wizard.setSelectedBridgedInterfaceIdentifier(identifier.isEmpty() ? std::nullopt : std::optional<QString>(identifier));
    });
    return group;
}

// Holds the microphone and speaker checkboxes with their status lines, then the camera notice.
QWidget *GeneralStepView::makeMediaGroup()
{
    auto *group = new LabGroupBox(tr("Media"));
    QVBoxLayout *content = group->contentLayout();
    content->setSpacing(12);
    m_microphone = new QCheckBox(tr("Expose the host microphone to the guest"));
    m_microphone->setObjectName(QStringLiteral("general.microphone"));
    CheckBoxIndicator::apply(*m_microphone);
    m_microphoneStatus = TextStyle::label(QString(), TextRole::callout, true);
    m_microphoneStatus->setObjectName(QStringLiteral("general.microphoneStatus"));
    m_speaker = new QCheckBox(tr("Play guest audio through the host speakers"));
    m_speaker->setObjectName(QStringLiteral("general.speaker"));
    CheckBoxIndicator::apply(*m_speaker);
    m_speakerStatus = TextStyle::label(QString(), TextRole::callout, true);
    m_speakerStatus->setObjectName(QStringLiteral("general.speakerStatus"));
    content->addWidget(m_microphone);
    content->addWidget(m_microphoneStatus);
    content->addWidget(m_speaker);
    content->addWidget(m_speakerStatus);
    content->addWidget(WizardWidgets::divider());
    auto *cameraRow = new QHBoxLayout;
    // Tinted with the window text colour rather than the accent, so it reads as a notice, not a
    // choice.
    cameraRow->addWidget(WizardWidgets::symbolLabel(QStringLiteral("camera.slash"), palette().color(QPalette::WindowText), 16));
    QLabel *camera = TextStyle::label(tr("Camera passthrough is not available on this host"), TextRole::callout);
    QFont medium = camera->font();
    medium.setWeight(QFont::Medium);
    camera->setFont(medium);
    cameraRow->addWidget(camera, 1);
    content->addLayout(cameraRow);
    content->addWidget(
        TextStyle::label(tr("When enabled, the guest uses this computer's default microphone and speaker devices through its sound "
                            "server. QEMU offers no camera passthrough here, so Zovozu VM Lab cannot offer a camera device setting."),
            TextRole::callout, true));
    connect(m_microphone, &QCheckBox::toggled, this, [this](bool on) { m_wizard.setMicrophoneEnabled(on); });
    connect(m_speaker, &QCheckBox::toggled, this, [this](bool on) { m_wizard.setSpeakerEnabled(on); });
    return group;
}

// Writes every value from the view model into the widgets. Where a setter would emit a connected
// signal, the widget is compared first and its signals are blocked, so refresh never feeds values
// back.
void GeneralStepView::refresh()
{
    // Measured before any selection changes, so moving the selection cannot change the answer.
    const bool cardHasFocus
        = std::any_of(m_guestCards.cbegin(), m_guestCards.cend(), [](const SelectableCard *card) { return card->hasFocus(); });
    for (qsizetype index = 0; index < m_guestCards.size(); ++index) {
        const bool selected = guests[index] == m_wizard.guestOSType();
        m_guestCards[index]->setSelected(selected);
        // The ring stays on the chosen guest, whichever way it was chosen.
        if (selected && cardHasFocus && !m_guestCards[index]->hasFocus())
            m_guestCards[index]->setFocus(Qt::OtherFocusReason);
    }
    // The packages the host lacks are known once the wizard's lookup has answered.
    m_windowsDescription->setText(
        WizardTexts::guestCardDescription(VMGuestOSType::windows, m_wizard.missingWindowsHostPackages().value_or(QStringList())));
    // Compared first, because setText moves the cursor to the end; rewriting an unchanged name
    // would jump the cursor while the user types mid-word.
    if (m_name->text() != m_wizard.name()) {
        const QSignalBlocker blocker(m_name);
        m_name->setText(m_wizard.name());
    }
    refreshSteppers();

    const QString path = m_wizard.destinationDirectoryURL();
    // Both paths are normalised, so "/vms/" and "/vms" both count as the default.
    const bool isDefault = QDir::cleanPath(path) == QDir::cleanPath(m_wizard.defaultDestinationDirectoryURL());
    m_location->setText(isDefault ? tr("Default Library") : tr("Custom Location"));
    m_path->setText(path);

    // findData gives -1 for a preset that has no item, which clears the combo's selection.
    const int displayIndex = m_display->findData(int(m_wizard.selectedDisplayPreset()));
    if (m_display->currentIndex() != displayIndex) {
        const QSignalBlocker blocker(m_display);
        m_display->setCurrentIndex(displayIndex);
    }
    refreshNetwork();

    // Sets a box only when it differs, with toggled blocked, so the view model's setters are not
    // called again by refresh.
    const auto check = [](QCheckBox &box, bool on) {
        if (box.isChecked() != on) {
            const QSignalBlocker blocker(box);
            box.setChecked(on);
        }
    };
    check(*m_microphone, m_wizard.isMicrophoneEnabled());
    check(*m_speaker, m_wizard.isSpeakerEnabled());
    m_microphoneStatus->setText(mediaStatus(m_wizard.isMicrophoneEnabled(), tr("Enabled via host default input")));
    m_speakerStatus->setText(mediaStatus(m_wizard.isSpeakerEnabled(), tr("Enabled via host default output")));
}

// CPU bounds traced: an 8-CPU host gives 2 to 8, and a 1-CPU host gives min(2, 1) = 1 to 1. The
// CPU count is clamped into int range first, so a negative count becomes 0.
void GeneralStepView::refreshSteppers()
{
    const WizardHardwareLimits &limits = m_wizard.limits();
    const VMGuestOSType guest = m_wizard.guestOSType();
    const int hostCPUs = int(std::min<qint64>(limits.maximumCPUCount(), highestCPUCount));
    const int hostMemory = WizardTexts::wholeNumber(limits.maximumMemoryGB());
    const int cpu = int(std::clamp<qint64>(m_wizard.cpuCount(), 0, std::numeric_limits<int>::max()));
    m_cpu->showValue(std::min(2, hostCPUs), hostCPUs, cpu);
    // The lower bound is the guest's minimum, but never above the host's maximum. A guest minimum
    // of 4 GB on a 2 GB host gives a range of 2 to 2.
    m_memory->showValue(std::min(WizardTexts::wholeNumber(WizardHardwareLimits::minimumMemoryGB(guest)), hostMemory), hostMemory,
        WizardTexts::wholeNumber(m_wizard.memorySizeGB()));
    // The disk range runs from the guest's minimum to the fixed 512 GB cap; the host is not
    // consulted.
    m_disk->showValue(WizardTexts::wholeNumber(WizardHardwareLimits::minimumDiskSizeGB(guest)), highestDiskGB,
        WizardTexts::wholeNumber(m_wizard.diskSizeGB()));
    const std::optional<QString> limit = m_wizard.memoryLimitText();
    m_memoryLimit->setText(limit.value_or(QString()));
    // The caption shows only while the view model gives a limit text.
    WizardWidgets::setShown(*m_memoryLimit, limit.has_value());
}

// Under NAT neither the picker nor the no-interface message shows. Under bridged, exactly one
// shows, depending on whether any options exist.
void GeneralStepView::refreshNetwork()
{
    const bool bridged = m_wizard.networkMode() == VMNetworkConfiguration::Mode::bridged;
    WizardWidgets::checkQuietly(bridged ? *m_bridged : *m_nat, {m_nat, m_bridged});
    const QList<HostBridgedNetworkInterfaceOption> &options = m_wizard.bridgedInterfaceOptions();
    WizardWidgets::setShown(*m_noInterfaces, bridged && options.isEmpty());
    WizardWidgets::setShown(*m_interfaceRow, bridged && !options.isEmpty());
    {
        // Keeps the combo's signals quiet while it is cleared, refilled and re-pointed.
        const QSignalBlocker blocker(m_interface);
        // The list is rebuilt only when a count, an identifier or a label differs. With the same
        // two options under the same labels, nothing is cleared.
        bool same = m_interface->count() == options.size();
        for (qsizetype index = 0; same && index < options.size(); ++index)
            same = m_interface->itemData(int(index)).toString() == options[index].identifier
                && m_interface->itemText(int(index)) == options[index].label();
        if (!same) {
            m_interface->clear();
            for (const HostBridgedNetworkInterfaceOption &option : options)
                m_interface->addItem(option.label(), option.identifier);
        }
        const std::optional<QString> &selected = m_wizard.selectedBridgedInterfaceIdentifier();
        // Shows nothing selected when the view model has no choice, or when its identifier is not
        // in the list, since findData then gives -1.
        m_interface->setCurrentIndex(selected ? m_interface->findData(*selected) : -1);
    }
    // The caption follows the mode, so it changes whenever the radios switch.
    m_networkCaption->setText(bridged
            ? tr("Bridged networking places the VM directly on the selected host bridge. QEMU's bridge helper must be "
                 "allowed to use it (an \"allow\" line in /etc/qemu/bridge.conf).")
            : tr("Shared NAT is the safest default and needs no setup on this computer."));
}
