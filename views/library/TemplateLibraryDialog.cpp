// SPDX-License-Identifier: MIT
#include "TemplateLibraryDialog.h"

#include "DestructiveConfirmation.h"
#include "ErrorBannerView.h"
#include "LabPalette.h"
#include "ScreenFit.h"
#include "Symbols.h"
#include "TemplateCard.h"
#include "TemplateLibraryViewModel.h"
#include "TextStyle.h"
#include "ViewCommand.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Each column must be at least this wide. layOutCards uses it with gridSpacing to work out how
// many columns fit.
constexpr int minimumCardWidth = 280;
constexpr int gridSpacing = 14;
/// The "All" chip's identifier in the button group; the categories use their enumeration values.
constexpr int allCategoriesChip = 1000;

// Builds one checkable filter chip. Only chips given a symbol get an icon, so the "All" chip is
// text only, and refreshChipColours widens just the chips that have icons.
QToolButton *chip(const QString &title, const QString &symbol, const QString &name)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setCheckable(true);
    button->setText(title);
    button->setFont(TextStyle::font(TextRole::caption));
    if (!symbol.isEmpty()) {
        button->setIcon(Symbols::icon(symbol));
        button->setIconSize(QSize(12, 12));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The dialog owns the view model. Search, chips and banner feed it, and templatesChanged and
// errorMessageChanged drive the cards and the banner back.
TemplateLibraryDialog::TemplateLibraryDialog(std::unique_ptr<TemplateLibraryViewModel> viewModel, QWidget *parent)
    : QDialog(parent)
    , m_viewModel(std::move(viewModel))
{
    setObjectName(QStringLiteral("templateLibrary"));
    setWindowTitle(tr("Template Library"));
    // WindowModal blocks input only to the parent window while the library is open.
    setWindowModality(Qt::WindowModal);
    ScreenFit::resize(*this, QSize(700, 580));

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);

    auto *header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(TextStyle::label(tr("VM Templates"), TextRole::title));
    header->addWidget(TextStyle::label(tr("Start with a pre-configured template or create your own."), TextRole::callout, true));
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("templates.search"));
    m_search->setPlaceholderText(tr("Search templates..."));
    m_search->setClearButtonEnabled(true);
    m_search->setMaximumWidth(300);
    // Every edit of the search text goes to the view model, which does the filtering. The dialog
    // redraws cards only when templatesChanged arrives.
    connect(m_search, &QLineEdit::textChanged, m_viewModel.get(), &TemplateLibraryViewModel::setSearchText);
    header->addWidget(m_search);
    stack->addLayout(header);
    stack->addWidget(makeCategoryBar());

    m_banner = new ErrorBannerView;
    m_banner->setObjectName(QStringLiteral("templates.banner"));
    connect(
        m_banner, &ErrorBannerView::dismissed, m_viewModel.get(), [model = m_viewModel.get()] { model->setErrorMessage(std::nullopt); });
    stack->addWidget(m_banner);

    // The empty-state page is added first, so it is page 0 of m_content, and the card grid is page
    // 1. rebuildCards relies on that order.
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("templates.empty"));
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(12);
    emptyLayout->addStretch();
    auto *emptyIcon = new QLabel;
    emptyIcon->setPixmap(Symbols::tinted(QStringLiteral("doc.on.doc"), TextStyle::color(TextTone::secondary, palette()), 32));
    emptyLayout->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    QLabel *emptyText = TextStyle::label(tr("No templates match your search"), TextRole::headline, true);
    emptyText->setAlignment(Qt::AlignHCenter);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch();

    m_grid = new QWidget;
    m_grid->setObjectName(QStringLiteral("templates.gridContent"));
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setSpacing(gridSpacing);
    // With top alignment, a few cards sit at the top of the scroll area instead of spreading down
    // it.
    m_gridLayout->setAlignment(Qt::AlignTop);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("templates.grid"));
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // The grid content takes the viewport's width. With the horizontal bar off, all columns must
    // fit that width, which layOutCards ensures.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_grid);
    // The viewport's resize events come through eventFilter, which recomputes the column count.
    m_scroll->viewport()->installEventFilter(this);

    m_content = new QStackedWidget;
    m_content->addWidget(empty);
    m_content->addWidget(m_scroll);
    stack->addWidget(m_content, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *close = new QPushButton(tr("Close"));
    close->setObjectName(QStringLiteral("templates.close"));
    // Turning off auto-default keeps Return in the search field from pressing Close and rejecting
    // the dialog.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    stack->addLayout(buttons);

    connect(m_viewModel.get(), &TemplateLibraryViewModel::templatesChanged, this, &TemplateLibraryDialog::rebuildCards);
    connect(m_viewModel.get(), &TemplateLibraryViewModel::errorMessageChanged, this, &TemplateLibraryDialog::refreshBanner);
    // makeCategoryBar has already set m_chips and m_categories, which refreshChipColours needs.
    // The initial banner and cards are then built from the model's current state.
    refreshChipColours();
    refreshBanner();
    rebuildCards();
}

TemplateLibraryDialog::~TemplateLibraryDialog() = default;

QWidget *TemplateLibraryDialog::makeCategoryBar()
{
    auto *bar = new QWidget;
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The group is exclusive, so exactly one chip is checked. The "All" chip starts checked.
    m_chips = new QButtonGroup(this);
    m_chips->setExclusive(true);
    QToolButton *all = chip(tr("All"), {}, QStringLiteral("templates.category.all"));
    all->setChecked(true);
    m_chips->addButton(all, allCategoriesChip);
    layout->addWidget(all);
    for (const VMTemplateCategory category : allCases<VMTemplateCategory>()) {
        QToolButton *button = chip(displayName(category), symbolName(category), QStringLiteral("templates.category.") + toRaw(category));
        // Each chip's id is its category's enumeration value. The 1000 used for "All" must not
        // equal any category value.
        m_chips->addButton(button, int(category));
        layout->addWidget(button);
    }
    layout->addStretch();
    connect(m_chips, &QButtonGroup::idClicked, m_viewModel.get(), [model = m_viewModel.get()](int id) {
        // Id 1000 becomes nullopt, meaning no category filter. Any other id is cast back to its
        // category.
        model->setSelectedCategory(id == allCategoriesChip ? std::nullopt : std::optional(VMTemplateCategory(id)));
    });

    // The chip row sits in a scroll area with both bars off. It never scrolls; refreshChipColours
    // fixes its height and minimum width to the chips' row.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("templates.categories"));
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(bar);
    m_categories = scroll;
    return scroll;
}

void TemplateLibraryDialog::refreshChipColours()
{
    const QPalette &colors = palette();
    const QColor accent = LabPalette::accent(colors);
    const QFont chipFont = TextStyle::font(TextRole::caption);
    const QString style
        = QStringLiteral("QToolButton { padding: 5px 9px; border-radius: 12px; border: 1px solid transparent; background-color: %1; "
                         "color: %2; font-size: %6; font-weight: 500; }"
                         "QToolButton:checked { background-color: %3; border-color: %4; color: %5; }")
              .arg(LabPalette::cardBackground().resolved(colors).name(QColor::HexArgb), colors.color(QPalette::WindowText).name(),
                  LabPalette::withOpacity(accent, 0.2).name(QColor::HexArgb), LabPalette::withOpacity(accent, 0.5).name(QColor::HexArgb),
                  accent.name(),
                  chipFont.pointSizeF() > 0 ? QString::number(chipFont.pointSizeF()) + QStringLiteral("pt")
                                            : QString::number(chipFont.pixelSize()) + QStringLiteral("px"));
    // A chip is as wide as its text and symbol, measured in the font its style gives it (a heavier weight than the
    // caption's); the style's own width for tool buttons leaves a gap.
    for (QAbstractButton *button : m_chips->buttons()) {
        button->setStyleSheet(style);
        // Polishing applies the style sheet now, so button->font() already has the sheet's weight
        // when it is measured.
        button->ensurePolished();
        const QFontMetrics metrics(button->font());
        // Width is text advance + 16 for a symbol + 24. For example, a 40-pixel title with a
        // symbol gives 80, and "All" gets its advance + 24.
        button->setFixedWidth(metrics.horizontalAdvance(button->text()) + (button->icon().isNull() ? 0 : 16) + 24);
    }
    // The chips' height follows their style, and the sheet is never narrower than the row of chips: each category is
    // there to be seen, the user's own ("Custom") last of all.
    const QSize chips = m_categories->widget()->sizeHint();
    // The 2 extra pixels stop the scroll area from clipping the chips' bottom edge.
    m_categories->setFixedHeight(chips.height() + 2);
    m_categories->setMinimumWidth(chips.width());
}

void TemplateLibraryDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Palette changes recolour the chips. The check guards against a change that arrives before
    // makeCategoryBar has made them.
    if (event->type() == QEvent::PaletteChange && m_chips)
        refreshChipColours();
}

void TemplateLibraryDialog::refreshBanner()
{
    const std::optional<QString> &message = m_viewModel->errorMessage();
    // The banner is visible exactly while the model holds a message. Its text and kind are set
    // only when there is one.
    m_banner->setVisible(message.has_value());
    if (message)
        m_banner->setMessage(*message, m_viewModel->messageKind());
}

void TemplateLibraryDialog::rebuildCards()
{
    // Every card is deleted and rebuilt from the filtered list on each change. Nothing about an
    // old card is kept.
    qDeleteAll(m_cards);
    m_cards.clear();
    const QList<VMTemplate> shown = m_viewModel->filteredTemplates();
    for (const VMTemplate &item : shown) {
        // Every card is made deletable. TemplateCard itself leaves the trash button off built-in
        // templates.
        auto *card = new TemplateCard(item, true, m_grid);
        // The template is captured by value, so each connection keeps its own copy for as long as
        // the card lives.
        connect(card, &TemplateCard::clicked, this, [this, item] {
            Q_EMIT templateChosen(item);
            // The choice is emitted before accept() closes the dialog with an accepted result.
            accept();
        });
        connect(card, &TemplateCard::deleteRequested, this, [this, item] { confirmDeletion(item); });
        m_cards << card;
    }
    // This shows page 0, the "no match" message, when the filter leaves nothing, and page 1, the
    // grid, otherwise.
    m_content->setCurrentIndex(shown.isEmpty() ? 0 : 1);
    // Resetting the cached count forces layOutCards to place the new cards even when the column
    // count has not changed.
    m_columns = 0;
    layOutCards();
}

void TemplateLibraryDialog::layOutCards()
{
    // Adaptive columns of at least 280 pixels, as many as the width allows.
    const int width = m_scroll->viewport()->width();
    // This finds the largest n where n·280 + (n−1)·14 fits the width. Width 594 gives 608/294 = 2
    // columns, and 573 gives 1. Width 0 still gives 1.
    const int columns = std::max(1, (width + gridSpacing) / (minimumCardWidth + gridSpacing));
    if (columns == m_columns)
        return;
    m_columns = columns;
    for (TemplateCard *card : std::as_const(m_cards))
        m_gridLayout->removeWidget(card);
    // columnCount() does not shrink when columns are dropped. Clearing every old column's stretch
    // stops a wider earlier layout from leaving stretched empty columns.
    for (int column = 0; column < m_gridLayout->columnCount(); ++column)
        m_gridLayout->setColumnStretch(column, 0);
    for (qsizetype index = 0; index < m_cards.size(); ++index)
        m_gridLayout->addWidget(m_cards[index], int(index / columns), int(index % columns));
    for (int column = 0; column < columns; ++column)
        m_gridLayout->setColumnStretch(column, 1);
}

bool TemplateLibraryDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        layOutCards();
    // The resize is only observed. The base filter still runs and the event carries on to the
    // viewport.
    return QDialog::eventFilter(watched, event);
}

void TemplateLibraryDialog::confirmDeletion(const VMTemplate &doomed)
{
    const DestructiveConfirmation confirmation {QStringLiteral("templates.confirmDelete"), tr("Delete Template?"),
        tr("Delete the template \"%1\"? This cannot be undone.").arg(doomed.name), tr("Delete")};
    // Only the id is copied into the callback, which runs after the user answers. `doomed` refers
    // to a card's captured template, and rebuildCards can delete that card.
    const QUuid id = doomed.id;
    // The model's deletion starts only from the confirmation's callback, and runs through
    // ViewCommand on this dialog.
    confirmation.open(this, [this, id] { ViewCommand::start(*this, m_viewModel->deleteTemplate(id)); });
}
