// SPDX-License-Identifier: MIT
#include "ErrorBannerView.h"

#include "Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Room kept below the bar for its painted shadow. It is added to the layout's bottom margin, and
// paintEvent takes it off the bar.
constexpr int shadowRoom = 10;
}

ErrorBannerView::ErrorBannerView(QWidget *parent)
    : QFrame(parent)
    , m_icon(new QLabel)
    , m_message(new QLabel)
    , m_detail(new QLabel)
    , m_dismiss(new QPushButton(tr("Dismiss")))
{
    m_message->setObjectName(QStringLiteral("banner.message"));
    m_dismiss->setObjectName(QStringLiteral("banner.dismiss"));

    // Matches the default m_kind of failure. setMessage swaps the symbol only when the kind
    // changes, so this first pixmap must already be the failure one.
    m_icon->setPixmap(Symbols::tinted(QStringLiteral("exclamationmark.triangle.fill"), Qt::white, 22));
    // Plain text, so a message that contains markup is shown as written.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Lets the user select and copy the message with the mouse.
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_dismiss->setFlat(true);
    m_dismiss->setCursor(Qt::PointingHandCursor);
    // The bar's colours do not follow the palette, so the button's text is fixed white, borderless
    // and flat on it.
    m_dismiss->setStyleSheet(
        QStringLiteral("QPushButton { color: rgba(255,255,255,230); border: none; padding: 2px 6px; font-weight: 600; }"));
    // The message is white on either bar colour, whatever the palette.
    QPalette text = m_message->palette();
    text.setColor(QPalette::WindowText, Qt::white);
    text.setColor(QPalette::Text, Qt::white);
    m_message->setPalette(text);
    m_detail->setObjectName(QStringLiteral("banner.detail"));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    m_detail->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The side note is white at lower alpha and 0.9 of the font size, for example 13 pt becomes
    // 11.7 pt, so it reads as secondary.
    QPalette quiet = m_detail->palette();
    quiet.setColor(QPalette::WindowText, QColor(255, 255, 255, 190));
    quiet.setColor(QPalette::Text, QColor(255, 255, 255, 190));
    m_detail->setPalette(quiet);
    QFont small = m_detail->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_detail->setFont(small);
    m_detail->hide();

    auto *row = new QHBoxLayout(this);
    // The bottom margin is 12 + shadowRoom = 22, so the content sits on the bar and not on the
    // shadow band below it.
    row->setContentsMargins(12, 12, 12, 12 + shadowRoom);
    row->setSpacing(12);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(m_message);
    texts->addWidget(m_detail);
    // Stretch 1 lets the texts take all the width the symbol and Dismiss leave.
    row->addLayout(texts, 1);
    row->addWidget(m_dismiss, 0, Qt::AlignVCenter);
    // In a dialog, Return belongs to the dialog's own default button, never to the banner.
    m_dismiss->setAutoDefault(false);
    // Dismiss only forwards the click; the banner does not hide or clear itself.
    connect(m_dismiss, &QPushButton::clicked, this, &ErrorBannerView::dismissed);
}

void ErrorBannerView::setMessage(const QString &message, MessageKind kind, const QString &detail)
{
    m_message->setText(message);
    m_detail->setText(detail);
    // An empty detail hides its label, so it takes no space in the column.
    m_detail->setVisible(!detail.isEmpty());
    // The symbol and the repaint of the gradient happen only on a change of kind. Setting a new
    // text of the same kind keeps both.
    if (kind != m_kind) {
        m_kind = kind;
        const bool failure = kind == MessageKind::failure;
        m_icon->setPixmap(
            Symbols::tinted(failure ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("info.circle.fill"), Qt::white, 22));
        update();
    }
    // Its owner's layout sizes it: a size of its own would last until that layout next had reason to run.
    updateGeometry();
}

QString ErrorBannerView::message() const
{
    return m_message->text();
}

QString ErrorBannerView::detail() const
{
    return m_detail->text();
}

void ErrorBannerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The bar is the widget minus the shadow band at its bottom.
    const QRectF bar = QRectF(rect()).adjusted(0, 0, 0, -shadowRoom);
    painter.setPen(Qt::NoPen);
    // Four faint layers, each 2 px lower and 1 px wider on each side than the last, build up a
    // soft shadow. The lowest is 8 px down, inside the 10 px shadowRoom.
    for (int layer = 1; layer <= 4; ++layer) {
        painter.setBrush(QColor(0, 0, 0, 8));
        painter.drawRoundedRect(bar.translated(0, 2 * layer).adjusted(-layer, 0, layer, 0), 12 + layer, 12 + layer);
    }
    // The gradient runs left to right across the bar.
    QLinearGradient fill(bar.topLeft(), bar.topRight());
    if (m_kind == MessageKind::failure) {
        fill.setColorAt(0, QColor::fromRgbF(0.98f, 0.30f, 0.34f));
        fill.setColorAt(1, QColor::fromRgbF(1.0f, 0.42f, 0.26f));
    } else {
        // Dark enough under white text in either palette, and far from the failure's red.
        fill.setColorAt(0, QColor::fromRgbF(0.30f, 0.38f, 0.50f));
        fill.setColorAt(1, QColor::fromRgbF(0.27f, 0.44f, 0.58f));
    }
    painter.setBrush(fill);
    painter.drawRoundedRect(bar, 12, 12);
    painter.setBrush(Qt::NoBrush);
    // A thin translucent inner edge, inset half a pixel so the 1 px pen falls on whole pixels,
    // with the radius reduced to match.
    painter.setPen(QPen(QColor(255, 255, 255, 46), 1));
    painter.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
}
