// SPDX-License-Identifier: MIT
#include "UUPImageBuilderSection.h"

#include "CreateVMWizardViewModel.h"
#include "HostInstallAdvice.h"
#include "LabPalette.h"
#include "Layouts.h"
#include "TextStyle.h"
#include "ViewCommand.h"
#include "WindowsSourceViewModel.h"
#include "WizardWidgets.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QColor green(52, 168, 83);
const QColor red(220, 53, 69);
} // namespace

// The same text fills the "uup.command" label and goes to the clipboard, so the shown and copied
// commands match. It is the host's package-install prefix followed by the four package names.
QString UUPImageBuilderSection::installCommand()
{
    // Debian's packages of the four programs; genisoimage provides mkisofs.
    return HostInstallAdvice::packageInstallCommand.toString() + QStringLiteral(" aria2 cabextract wimtools genisoimage");
}

UUPImageBuilderSection::UUPImageBuilderSection(CreateVMWizardViewModel &wizard, WizardDesktop desktop, QWidget *parent)
    : QWidget(parent)
    , m_wizard(wizard)
    , m_desktop(std::move(desktop))
    , m_tools(new QWidget)
    , m_toolRows(new QVBoxLayout(m_tools))
{
    setObjectName(QStringLiteral("windows.uupBuilder"));
    // The warning colour is resolved against this widget's palette once, at construction. The
    // header icon and title keep that value afterwards.
    const QColor orange = LabPalette::orange().resolved(palette());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->addWidget(WizardWidgets::symbolLabel(QStringLiteral("exclamationmark.triangle"), orange, 16));
    QLabel *title = TextStyle::label(tr("Expert Mode — UUP Image Builder"), TextRole::callout);
    QFont semibold = title->font();
    semibold.setWeight(QFont::DemiBold);
    title->setFont(semibold);
    QPalette orangeText = title->palette();
    orangeText.setColor(QPalette::WindowText, orange);
    title->setPalette(orangeText);
    header->addWidget(title, 1);
    column->addLayout(header);
    column->addWidget(
        TextStyle::label(tr("Build a Windows 11 ARM64 ISO directly from Microsoft's update servers using UUP dump. This downloads ~5 GB "
                            "of components and takes 15-30 minutes."),
            TextRole::callout, true));
    column->addWidget(
        TextStyle::label(tr("ARM64 support via UUP dump may be limited. Not all builds are supported by the UUP dump maintainers. For most "
                            "users, the official Microsoft ISO (Tier 1) is recommended."),
            TextRole::caption, true));

    // The tool rows live in their own widget and layout, so refresh() can clear and rebuild them
    // without touching the rest of the column.
    m_toolRows->setContentsMargins(0, 0, 0, 0);
    m_toolRows->setSpacing(6);
    column->addWidget(m_tools);

    auto *commandRow = new QHBoxLayout;
    commandRow->addWidget(TextStyle::label(tr("Install all tools:"), TextRole::caption, true));
    QPushButton *copy
        = WizardWidgets::button(tr("Copy Install Command"), QStringLiteral("doc.on.clipboard"), QStringLiteral("uup.copyCommand"));
    commandRow->addWidget(copy);
    commandRow->addStretch(1);
    column->addLayout(commandRow);

    QLabel *command = TextStyle::label(installCommand(), TextRole::caption);
    command->setObjectName(QStringLiteral("uup.command"));
    // A fixed-width system font makes the command read as a shell line. Mouse selection lets it be
    // copied by hand as well as by the button.
    command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The card background is resolved from the palette and written as #AARRGGBB, so its alpha
    // channel is kept in the style sheet.
    command->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 6px; padding: 8px; }")
                               .arg(LabPalette::cardBackground().resolved(palette()).name(QColor::HexArgb)));
    column->addWidget(command);

    column->addWidget(WizardWidgets::divider());
    QPushButton *select
        = WizardWidgets::button(tr("Select Pre-built ISO Instead"), QStringLiteral("folder"), QStringLiteral("uup.selectImage"));
    column->addWidget(select, 0, Qt::AlignLeft);

    // copyText is optional among the desktop hooks. When it is not set, the button does nothing.
    connect(copy, &QPushButton::clicked, this, [this] {
        if (m_desktop.copyText)
            m_desktop.copyText(installCommand());
    });
    // Choosing an image runs as an asynchronous command through ViewCommand, and any failure goes
    // to the wizard's failure report.
    connect(select, &QPushButton::clicked, this,
        [this] { ViewCommand::start(*this, m_wizard.chooseWindowsImage(), m_wizard.failureReport()); });
    // If the check's list is empty here, it equals the still-empty shown list and refresh()
    // returns at once. In that case no heading is added until tools appear.
    refresh();
}

void UUPImageBuilderSection::showEvent(QShowEvent *event)
{
    // Base handling comes first, then a new check is started. Its answer is not read here; it
    // appears when refresh() is next called.
    QWidget::showEvent(event);
    // A tool installed or removed since the section last showed is found again.
    m_wizard.windowsSource().uupTools().check();
}

void UUPImageBuilderSection::refresh()
{
    using State = UUPToolCheck::State;
    const QList<UUPToolCheck::Tool> &tools = m_wizard.windowsSource().uupTools().tools();
    // Comparing with the list last shown skips a rebuild when nothing changed, since refresh() may
    // be called regardless of what changed.
    if (tools == m_shownTools)
        return;
    m_shownTools = tools;
    // Clearing also removes the heading, so the heading is added again before the rows.
    Layouts::clear(*m_toolRows);
    QLabel *heading = TextStyle::label(tr("Required Tools"), TextRole::caption, true);
    QFont medium = heading->font();
    medium.setWeight(QFont::Medium);
    heading->setFont(medium);
    m_toolRows->addWidget(heading);
    // Tools that are neither installed nor missing (still being checked) use the palette's
    // placeholder colour, which follows the theme rather than a fixed tint.
    const QColor pending = palette().color(QPalette::PlaceholderText);
    for (const UUPToolCheck::Tool &tool : tools) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("uup.tool:") + tool.name);
        // The "installed" property exposes the tool's state on the row widget, so it can be read
        // without parsing the state label's text.
        row->setProperty("installed", tool.state == State::installed);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        // Colour, symbol and state text are chosen by the same three-way test. Installed gives the
        // green check, missing gives the red cross, and any other state gives the dotted circle
        // with "checking…" in the placeholder colour.
        const QColor colour = tool.state == State::installed ? green : tool.state == State::missing ? red : pending;
        const QString symbol = tool.state == State::installed ? QStringLiteral("checkmark.circle.fill")
            : tool.state == State::missing                    ? QStringLiteral("xmark.circle")
                                                              : QStringLiteral("circle.dotted");
        layout->addWidget(WizardWidgets::symbolLabel(symbol, colour, 14));
        QLabel *name = TextStyle::label(tool.name, TextRole::caption);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The fixed-width font takes the caption's point size, so the name matches the size of the
        // row's other caption text.
        mono.setPointSizeF(name->font().pointSizeF());
        name->setFont(mono);
        // Word wrap is off, so a tool name never breaks across lines.
        name->setWordWrap(false);
        layout->addWidget(name);
        const QString stateText = tool.state == State::installed ? tr("installed")
            : tool.state == State::missing                       ? tr("missing")
                                                                 : tr("checking…");
        QLabel *state = TextStyle::label(stateText, TextRole::caption);
        state->setObjectName(QStringLiteral("uup.toolState"));
        QPalette tinted = state->palette();
        tinted.setColor(QPalette::WindowText, colour);
        state->setPalette(tinted);
        layout->addWidget(state);
        layout->addStretch(1);
        m_toolRows->addWidget(row);
    }
}
