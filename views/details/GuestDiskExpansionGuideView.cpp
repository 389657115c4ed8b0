// SPDX-License-Identifier: MIT
#include "GuestDiskExpansionGuideView.h"

#include "LabGroupBox.h"
#include "LabPanel.h"
#include "TextStyle.h"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

using TextStyle::plain;
using TextStyle::secondary;

// Builds one command as selectable text in a rounded panel. Plain-text format makes Qt show
// placeholders such as <containerIdentifier> literally instead of reading them as rich-text tags.
QWidget *GuestDiskExpansionGuideView::commandBlock(const QString &command, QWidget *parent)
{
    auto *panel = new LabPanel(14, parent);
    auto *layout = new QVBoxLayout(panel);
    // The panel's shadow margins plus 12 px on each side keep the command text inside the drawn
    // panel.
    layout->setContentsMargins(LabPanel::shadowMargins() + QMargins(12, 12, 12, 12));
    auto *text = new QLabel(command);
    text->setObjectName(QStringLiteral("guide.command"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Selectable once clicked; Tab goes through the controls only, which show their focus.
    text->setFocusPolicy(Qt::ClickFocus);
    // The system's fixed-width font keeps the command's spacing the same as when it is typed.
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(text);
    return panel;
}

// Builds the guide top to bottom: a title, an introduction, numbered recommended steps, terminal
// commands and notes. `vmName` and `capacitySummary` go into the introduction exactly as given.
GuestDiskExpansionGuideView::GuestDiskExpansionGuideView(
    const QString &vmName, const QString &capacitySummary, VMGuestOSType guest, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("diskGuide"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    // Every guest type except Linux gets the macOS text. openDiskGuide in VMDetailsView passes
    // only linux or macOS.
    const bool macOS = guest != VMGuestOSType::linux;
    const QString system = macOS ? QStringLiteral("macOS") : QStringLiteral("Linux");

    // The title names the system chosen above, for example "If Linux Still Shows The Old Size".
    column->addWidget(TextStyle::label(QStringLiteral("If ") + system + QStringLiteral(" Still Shows The Old Size"), TextRole::title2));
    // `capacitySummary` is inserted unchanged. In VMDetailsView::openDiskGuide it is the details
    // model's virtual capacity text.
    QLabel *intro = secondary(vmName + QStringLiteral(" now has a virtual disk capacity of ") + capacitySummary
        + QStringLiteral(". Zovozu VM Lab already completed the VM disk resize. If ") + system
        + QStringLiteral(" inside the guest still shows the old storage amount, use one of the options below so ") + system
        + QStringLiteral(" can claim the newly available space."));
    intro->setObjectName(QStringLiteral("diskGuide.introduction"));
    column->addWidget(intro);

    auto *recommended = new LabGroupBox(QStringLiteral("Recommended"));
    recommended->contentLayout()->setSpacing(10);
    // The step numbers are part of each string, so adding or reordering a step means renumbering
    // the strings by hand.
    const QStringList steps = macOS ? QStringList{
                                          QStringLiteral("1. Start the VM."),
                                          QStringLiteral("2. Open Disk Utility inside the guest."),
                                          QStringLiteral("3. Select the APFS container or disk that holds Macintosh HD."),
                                          QStringLiteral("4. If Disk Utility offers a resize or grow action, use it to consume the newly available space."),
                                          QStringLiteral("5. Reopen System Settings > General > Storage to confirm the new free space appears."),
                                      }
                                    : QStringList{
                                          QStringLiteral("1. Start the VM."),
                                          QStringLiteral("2. With the Kestrum Tools installed, the guest grows its root partition and file system on its own within a minute of boot."),
                                          QStringLiteral("3. Check the new size with df -h / inside the guest."),
                                      };
    // Each step becomes its own plain label in the group, in list order.
    for (const QString &step : steps)
        recommended->contentLayout()->addWidget(plain(step));
    column->addWidget(recommended);

    auto *terminal = new LabGroupBox(QStringLiteral("Terminal Option"));
    terminal->contentLayout()->setSpacing(12);
    // On macOS the user first lists the APFS containers and then resizes the chosen one. On Linux
    // the user first finds the partition with lsblk and then grows the partition and its file
    // system.
    if (macOS) {
        terminal->contentLayout()->addWidget(
            secondary(QStringLiteral("If Disk Utility does not expand it automatically, use Terminal inside the guest.")));
        terminal->contentLayout()->addWidget(commandBlock(QStringLiteral("diskutil apfs list")));
        terminal->contentLayout()->addWidget(
            secondary(QStringLiteral("Find the APFS container that holds Macintosh HD, then grow it to the maximum available size:")));
        // `<containerIdentifier>` has to be replaced by the user. The final 0 is what the text
        // above calls growing the container to the maximum available size.
        terminal->contentLayout()->addWidget(commandBlock(QStringLiteral("diskutil apfs resizeContainer <containerIdentifier> 0")));
        QLabel *example = secondary(
            QStringLiteral("Example container identifiers often look like disk3s2, but you should use the identifier shown on your VM."));
        example->setFont(TextStyle::font(TextRole::footnote));
        terminal->contentLayout()->addWidget(example);
    } else {
        terminal->contentLayout()->addWidget(
            secondary(QStringLiteral("Without the tools, grow the root partition and its file system in a terminal inside the guest.")));
        terminal->contentLayout()->addWidget(commandBlock(QStringLiteral("lsblk")));
        terminal->contentLayout()->addWidget(secondary(QStringLiteral("Find the disk and the partition that hold /, then grow them:")));
        // growpart takes the disk and the partition number as two separate arguments.
        terminal->contentLayout()->addWidget(commandBlock(QStringLiteral("sudo growpart /dev/vda <partitionNumber>")));
        // resize2fs takes the partition device itself, so the same number is appended straight to
        // /dev/vda. For example, partition 2 becomes /dev/vda2.
        terminal->contentLayout()->addWidget(commandBlock(QStringLiteral("sudo resize2fs /dev/vda<partitionNumber>")));
        QLabel *example = secondary(QStringLiteral("growpart comes with the package cloud-guest-utils. On XFS use sudo xfs_growfs / "
                                                   "instead of resize2fs; on Btrfs sudo btrfs filesystem resize max /."));
        example->setFont(TextStyle::font(TextRole::footnote));
        terminal->contentLayout()->addWidget(example);
    }
    column->addWidget(terminal);

    // The notes apply to both systems. Only the wording about shrinking and about where to check
    // the size after a restart differs.
    auto *notes = new LabGroupBox(QStringLiteral("Notes"));
    notes->contentLayout()->setSpacing(10);
    notes->contentLayout()->addWidget(
        secondary(QStringLiteral("The host-side disk image remains sparse. Virtual capacity can be larger than current host usage.")));
    notes->contentLayout()->addWidget(secondary(macOS
            ? QStringLiteral(
                "Shrink is intentionally not supported for installed macOS guests because it is much riskier than grow-only expansion.")
            : QStringLiteral(
                "Shrink is intentionally not supported for installed guests because it is much riskier than grow-only expansion.")));
    notes->contentLayout()->addWidget(secondary(
        macOS ? QStringLiteral(
            "If the guest still does not show the added space after resizing the APFS container, restart the VM and check Storage again.")
              : QStringLiteral("If the guest still does not show the added space after growing the file system, restart the VM and check "
                               "df -h / again.")));
    column->addWidget(notes);
    // The stretch holds the groups at the top when the dialog is taller than its content.
    column->addStretch(1);
}
