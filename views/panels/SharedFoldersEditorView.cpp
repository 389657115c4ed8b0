// SPDX-License-Identifier: MIT
#include "SharedFoldersEditorView.h"

#include "CheckBoxIndicator.h"
#include "Symbols.h"
#include "TextStyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The item data role under which each list item keeps its folder's UUID; removeSelectedRows()
// reads it back, so a removal names folders by identity and not by row index.
constexpr int folderIDRole = Qt::UserRole;
}

SharedFoldersEditorView::SharedFoldersEditorView(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->addWidget(
        TextStyle::label(
            QStringLiteral("Shared folders are exposed to the guest through QEMU's virtio file system "
                           "sharing (virtiofs). New folders default to Read & Write. Turn on Read Only only when you want the guest to "
                           "be blocked from changing files."),
            TextRole::callout, true),
        1);
    auto *add = new QPushButton(QStringLiteral("Add Folder"));
    add->setObjectName(QStringLiteral("sharedFolders.add"));
    // Kept from becoming the default button when it gets the focus, so Enter pressed elsewhere in
    // an enclosing dialog does not add a folder.
    add->setAutoDefault(false);
    // Signal to signal: the click only asks; the owner picks the folder, changes its list and
    // calls setFolders().
    connect(add, &QPushButton::clicked, this, &SharedFoldersEditorView::addFolderRequested);
    header->addWidget(add, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    // Shown instead of the list while there are no folders; setFolders() switches between the two.
    m_emptyText = TextStyle::label(QStringLiteral("No shared folders selected."), TextRole::body, true);
    m_emptyText->setObjectName(QStringLiteral("sharedFolders.empty"));
    m_emptyText->setContentsMargins(0, 24, 0, 24);
    layout->addWidget(m_emptyText);

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("sharedFolders.list"));
    m_list->setMinimumHeight(220);
    // Shift and Ctrl clicks can pick several rows, so one Delete or Backspace removes them all in
    // a single removeRequested().
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(m_list, 1);
    for (const QKeySequence &keys : {QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)}) {
        // WidgetShortcut fires only while the list widget itself has the focus, not while a row's
        // control or a field elsewhere has it, so Backspace keeps its usual meaning there.
        auto *shortcut = new QShortcut(keys, m_list, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, &SharedFoldersEditorView::removeSelectedRows);
    }
    // Hidden until setFolders() gets a non-empty list.
    m_list->hide();
}

void SharedFoldersEditorView::setFolders(const QList<VMSharedFolder> &folders)
{
    // The four-iterator std::equal also compares lengths: old IDs [A, B] and new [A, B] with B
    // renamed give true; [A, B] to [A] or [B, A] give false and a rebuild.
    const bool sameRows = std::equal(folders.begin(), folders.end(), m_folders.begin(), m_folders.end(),
        [](const VMSharedFolder &left, const VMSharedFolder &right) { return left.id == right.id; });
    m_folders = folders;
    if (sameRows) {
        // Only flags or names changed: update the rows in place, so the control in use keeps its focus.
        for (qsizetype row = 0; row < m_rows.size(); ++row)
            updateRow(m_rows[row], folders[row]);
        return;
    }
    // Clearing the list deletes the row widgets, so m_rows would hold dangling pointers and must
    // be emptied with it.
    m_list->clear();
    m_rows.clear();
    for (const VMSharedFolder &folder : folders) {
        auto *item = new QListWidgetItem(m_list);
        item->setData(folderIDRole, folder.id);
        // makeRow() appends the row's controls to m_rows, which keeps m_rows in the order of the
        // list items.
        QWidget *row = makeRow(folder);
        // The item takes the row's height, or the row's two text lines would be clipped.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
    // The rows' controls come right after the list in Tab order, not after the buttons that finish the sheet around it.
    QWidget *previous = m_list;
    for (const RowWidgets &row : std::as_const(m_rows)) {
        // The chain runs list, then each row's Remove and Read Only in turn: list, Remove 1, Read
        // Only 1, Remove 2, and so on.
        QWidget::setTabOrder(previous, row.remove);
        QWidget::setTabOrder(row.remove, row.readOnly);
        previous = row.readOnly;
    }
    // Exactly one of the two is visible: the empty text for zero folders, the list otherwise.
    m_emptyText->setVisible(folders.isEmpty());
    m_list->setVisible(!folders.isEmpty());
}

QString SharedFoldersEditorView::accessTitle(bool readOnly)
{
    return readOnly ? QStringLiteral("Guest Access: Read Only") : QStringLiteral("Guest Access: Read & Write");
}

QString SharedFoldersEditorView::accessDescription(bool readOnly)
{
    return readOnly ? QStringLiteral("The guest can view files but cannot create, edit, or delete them.")
                    : QStringLiteral("The guest can view, create, edit, and delete files in this folder.");
}

// Built without a parent; setItemWidget() in setFolders() takes the row into the list.
QWidget *SharedFoldersEditorView::makeRow(const VMSharedFolder &folder)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("sharedFolders.row"));
    row->setProperty("folderID", folder.id);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    auto *names = new QVBoxLayout;
    names->setSpacing(8);
    QLabel *name = TextStyle::label(QString(), TextRole::headline);
    name->setObjectName(QStringLiteral("sharedFolders.name"));
    names->addWidget(name);
    QLabel *path = TextStyle::label(QString(), TextRole::caption, true);
    path->setObjectName(QStringLiteral("sharedFolders.path"));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Selectable once clicked; Tab goes through the controls only, which show their focus.
    path->setFocusPolicy(Qt::ClickFocus);
    names->addWidget(path);
    top->addLayout(names, 1);
    auto *remove = new QPushButton(Symbols::icon(QStringLiteral("trash")), QStringLiteral("Remove"));
    remove->setObjectName(QStringLiteral("sharedFolders.remove"));
    remove->setFlat(true);
    remove->setAutoDefault(false);
    // The ID is copied so the lambdas below do not refer to a folder the caller may drop.
    const QUuid id = folder.id;
    // A list of one ID, the same signal the Delete shortcut sends for several rows.
    connect(remove, &QPushButton::clicked, this, [this, id] { Q_EMIT removeRequested({id}); });
    top->addWidget(remove, 0, Qt::AlignTop);
    layout->addLayout(top);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(12);
    auto *access = new QVBoxLayout;
    access->setSpacing(2);
    QLabel *title = TextStyle::label(QString(), TextRole::subheadline);
    title->setObjectName(QStringLiteral("sharedFolders.accessTitle"));
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    access->addWidget(title);
    QLabel *description = TextStyle::label(QString(), TextRole::caption, true);
    description->setObjectName(QStringLiteral("sharedFolders.accessDescription"));
    access->addWidget(description);
    bottom->addLayout(access, 1);
    auto *readOnly = new QCheckBox(QStringLiteral("Read Only"));
    readOnly->setObjectName(QStringLiteral("sharedFolders.readOnly"));
    CheckBoxIndicator::apply(*readOnly);
    // Toggling only asks: the title and description change once the owner calls setFolders() with
    // the new flag.
    connect(readOnly, &QCheckBox::toggled, this, [this, id](bool checked) { Q_EMIT readOnlyChangeRequested(id, checked); });
    bottom->addWidget(readOnly, 0, Qt::AlignVCenter);
    layout->addLayout(bottom);
    // These pointers stay valid until the next rebuild clears the list.
    m_rows.append({name, path, title, description, remove, readOnly});
    // Texts and check state are set through the same path as an in-place update.
    updateRow(m_rows.constLast(), folder);
    return row;
}

void SharedFoldersEditorView::updateRow(const RowWidgets &row, const VMSharedFolder &folder)
{
    row.name->setText(folder.displayName);
    // QUrl::toLocalFile() gives an empty string for a URL that is not a local file.
    row.path->setText(folder.localURL.toLocalFile());
    row.accessTitle->setText(accessTitle(folder.isReadOnly));
    row.accessDescription->setText(accessDescription(folder.isReadOnly));
    // Signals are blocked so that setting the state from the owner's list does not send
    // readOnlyChangeRequested back to it.
    const QSignalBlocker quiet(row.readOnly);
    row.readOnly->setChecked(folder.isReadOnly);
}

void SharedFoldersEditorView::removeSelectedRows()
{
    QList<QUuid> ids;
    for (const QListWidgetItem *item : m_list->selectedItems())
        ids << item->data(folderIDRole).toUuid();
    // Nothing is emitted when the shortcut fires with no row selected.
    if (!ids.isEmpty())
        Q_EMIT removeRequested(ids);
}
