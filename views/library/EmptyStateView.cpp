// SPDX-License-Identifier: MIT
#include "EmptyStateView.h"

#include "LabPalette.h"
#include "LabPanel.h"
#include "Layouts.h"
#include "Symbols.h"
#include "TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

/// The round hero icon: an accent-to-teal disc behind the "new machine" symbol.
class HeroIcon final : public QWidget
{
public:
    // The size is fixed and square, so `drawEllipse(rect())` paints a circle rather than an oval.
    HeroIcon() { setFixedSize(104, 104); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Both colours are resolved against this widget's palette on every paint, so the disc
        // follows a theme change without extra handling.
        const QColor accent = LabPalette::accent().resolved(palette());
        const QColor teal = LabPalette::teal().resolved(palette());
        // The gradient runs diagonally from the top-left corner (accent at 26% opacity) to the
        // bottom-right corner (teal at 16% opacity).
        QLinearGradient disc(rect().topLeft(), rect().bottomRight());
        disc.setColorAt(0, LabPalette::withOpacity(accent, 0.26));
        disc.setColorAt(1, LabPalette::withOpacity(teal, 0.16));
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(rect());
        // A 46×46 square centred on the disc: for the 104×104 rect, `center()` is (51, 51), so the
        // symbol spans (28, 28) to (73, 73).
        const QRect symbol(rect().center() - QPoint(23, 23), QSize(46, 46));
        painter.drawPixmap(symbol, Symbols::tinted(QStringLiteral("macwindow.badge.plus"), accent, 46));
    }
};

// Plain text keeps a translated string that contains `<` from being read as rich text.
QLabel *plainLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

/// A feature line's symbol, tinted anew whenever the palette changes.
class FeatureSymbol final : public QLabel
{
public:
    // The symbol is tinted once at construction, so the label has a pixmap before any palette
    // change arrives.
    explicit FeatureSymbol(const QString &symbol)
        : m_symbol(symbol)
    {
        setObjectName(QStringLiteral("library.emptyState.featureIcon"));
        tint();
    }

protected:
    // Only palette changes trigger a new tint; every event is still passed on to QLabel.
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange)
            tint();
        QLabel::changeEvent(event);
    }

private:
    void tint()
    {
        // Opaque and well apart from the window: a theme's placeholder colour may be half transparent, and thin symbols fade in it.
        const QColor text = palette().color(QPalette::WindowText);
        const QColor window = palette().color(QPalette::Window);
        // Each channel mixes 70% text with 30% window. With black text and a white window, each
        // channel is 0.7·0 + 0.3·1 = 0.3, a mid-dark grey. `fromRgbF` is given no alpha, so the
        // colour is always fully opaque.
        const QColor ink = QColor::fromRgbF(0.7f * text.redF() + 0.3f * window.redF(), 0.7f * text.greenF() + 0.3f * window.greenF(),
            0.7f * text.blueF() + 0.3f * window.blueF());
        setPixmap(Symbols::tinted(m_symbol, ink, 16));
    }

    QString m_symbol;
};

// Builds one row: the tinted symbol, then the secondary-toned text. The text takes stretch 1, so
// it fills the width beside the fixed-size icon.
QWidget *featureLine(const QString &text, const QString &symbol)
{
    auto *line = new QWidget;
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *icon = new FeatureSymbol(symbol);
    row->addWidget(icon);
    auto *label = plainLabel(text);
    TextStyle::applyTone(*label, TextTone::secondary);
    row->addWidget(label, 1);
    return line;
}

} // namespace

// A null `createAction` or `importAction` means the matching button is never created, and only the
// other one appears.
EmptyStateView::EmptyStateView(std::function<void()> createAction, std::function<void()> importAction, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("library.emptyState"));
    auto *panel = new LabPanel(28);
    panel->setMaximumWidth(680);
    auto *stack = new QVBoxLayout(panel);
    // The panel's shadow margins are added to 40 pixels of padding, so the content stays clear of
    // the drawn shadow.
    stack->setContentsMargins(LabPanel::shadowMargins() + QMargins(40, 40, 40, 40));
    stack->setSpacing(22);
    stack->addWidget(new HeroIcon, 0, Qt::AlignHCenter);

    auto *title = plainLabel(tr("No Virtual Machines Yet"));
    title->setFont(TextStyle::font(TextRole::largeTitle));
    title->setAlignment(Qt::AlignHCenter);
    auto *body
        = plainLabel(tr("Build a fast, portable library of virtual machines with self-contained bundles that reopen from local storage, "
                        "custom folders, and external SSDs."));
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignHCenter);
    body->setMaximumWidth(480);
    TextStyle::applyTone(*body, TextTone::secondary);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(title, 0, Qt::AlignHCenter);
    // The body is capped at 480 pixels and wrapped in a centring layout, so its wrapped lines stay
    // in the middle of the wider panel.
    texts->addLayout(Layouts::centred(*body));
    stack->addLayout(texts);

    auto *features = new QVBoxLayout;
    features->setSpacing(10);
    features->setContentsMargins(20, 0, 20, 0);
    features->addWidget(
        featureLine(tr("Create a new Linux or Windows VM from an installer image"), QStringLiteral("square.and.arrow.down")));
    features->addWidget(featureLine(tr("Adjust hardware, folders, and runtime settings later"), QStringLiteral("slider.horizontal.3")));
    features->addWidget(featureLine(tr("Back up or restore by copying and importing a .vm bundle"), QStringLiteral("shippingbox")));
    stack->addLayout(features);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // Stretches on both sides keep however many buttons there are centred.
    buttons->addStretch();
    if (createAction) {
        m_create = new QPushButton(tr("Create Virtual Machine"));
        m_create->setObjectName(QStringLiteral("library.emptyState.create"));
        m_create->setDefault(true);
        // The callback is captured by value, so the button keeps a working copy after the
        // constructor's parameter is gone.
        connect(m_create, &QPushButton::clicked, this, [createAction] { createAction(); });
        buttons->addWidget(m_create);
    }
    if (importAction) {
        m_import = new QPushButton(tr("Import Existing Bundle"));
        m_import->setObjectName(QStringLiteral("library.emptyState.import"));
        connect(m_import, &QPushButton::clicked, this, [importAction] { importAction(); });
        buttons->addWidget(m_import);
    }
    buttons->addStretch();
    stack->addLayout(buttons);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    // The stretches above and below centre the panel vertically; the centring layout centres it
    // horizontally.
    outer->addStretch();
    outer->addLayout(Layouts::centred(*panel));
    outer->addStretch();
}
