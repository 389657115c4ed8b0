// SPDX-License-Identifier: MIT
#include "ConsoleDisplayArea.h"

#include "GuestDisplayWidget.h"
#include "RfbConnection.h"
#include "TextStyle.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

/// The card that tells how to start the VM; painted as a translucent rounded panel.
class PlaceholderCard final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // Fills a rounded rectangle of radius 18 with the window colour at 92 % opacity, then outlines
    // it with the text colour at 12 %. The rectangle is inset by half a pixel so the 1-pixel pen
    // lies on whole pixels and is not clipped at the widget's edge.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
        QColor fill = palette().color(QPalette::Window);
        fill.setAlphaF(0.92f);
        painter.fillPath(path, fill);
        QColor edge = palette().color(QPalette::WindowText);
        edge.setAlphaF(0.12f);
        painter.setPen(QPen(edge, 1));
        painter.drawPath(path);
    }
};

/// The display asks for 900×640 points, less on a screen too small for that.
QSize preferredDisplaySize()
{
    const QSize wanted(900, 640);
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return wanted;
    // Room for the header and the window's frame within the console window's cap of 92 % of the screen.
    const QSize room = (QSizeF(screen->availableSize()) * 0.92).toSize() - QSize(0, 160);
    // The result never exceeds 900×640 and never drops below 320×240. For example, a 1280×800
    // available screen gives room of 1178×576, so the display asks for 900×576.
    return wanted.boundedTo(room.expandedTo(QSize(320, 240)));
}

} // namespace

// With no connection given, an RfbConnection is made. m_connection is declared before m_display,
// so it is set before the display widget is built from it.
ConsoleDisplayArea::ConsoleDisplayArea(QWidget *parent, std::unique_ptr<GuestDisplayConnection> connection)
    : QWidget(parent)
    , m_connection(connection ? std::move(connection) : std::make_unique<RfbConnection>())
    , m_display(new GuestDisplayWidget(*m_connection, this))
    , m_placeholder(new QWidget(this))
    , m_hint(new QLabel(this))
    , m_stack(new QStackedLayout)
{
    m_display->setObjectName(QStringLiteral("console.display"));

    auto *card = new PlaceholderCard(m_placeholder);
    card->setObjectName(QStringLiteral("console.placeholder.card"));
    auto *symbol = new QLabel(card);
    symbol->setPixmap(QIcon::fromTheme(QStringLiteral("video-display")).pixmap(42, 42));
    symbol->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(tr("Virtual Machine Console"), card);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(TextStyle::font(TextRole::title3, QFont::DemiBold));
    // The label was created with this area as its parent; moving it onto the card lets the card's
    // layout manage it.
    m_hint->setParent(card);
    m_hint->setObjectName(QStringLiteral("console.placeholder.hint"));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setMaximumWidth(340);
    TextStyle::applyTone(*m_hint, TextTone::secondary);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(28, 28, 28, 28);
    cardLayout->setSpacing(14);
    cardLayout->addWidget(symbol);
    cardLayout->addWidget(title);
    // Not aligned: an aligned label is narrowed to its size hint after its height was taken for the full width, and loses a line.
    cardLayout->addWidget(m_hint);

    m_placeholder->setObjectName(QStringLiteral("console.placeholder"));
    auto *centred = new QVBoxLayout(m_placeholder);
    centred->addWidget(card, 0, Qt::AlignCenter);

    // StackAll keeps both pages shown at once, so the placeholder lies over the live display
    // instead of replacing it. Hiding the placeholder is what uncovers the display.
    m_stack->setStackingMode(QStackedLayout::StackAll);
    m_stack->addWidget(m_display);
    m_stack->addWidget(m_placeholder);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->addLayout(m_stack);
    // No minimum beyond the placeholder's: a smaller window shows the whole guest screen scaled down, never a cropped part.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // Disconnects and server closes go through handlers that check the current link first, so only
    // attached displays report problems.
    connect(m_connection.get(), &GuestDisplayConnection::disconnected, this, &ConsoleDisplayArea::handleFailure);
    connect(m_connection.get(), &GuestDisplayConnection::serverClosed, this, &ConsoleDisplayArea::handleServerClose);
    connect(m_connection.get(), &GuestDisplayConnection::inputStallChanged, this, &ConsoleDisplayArea::inputStallChanged);
}

// The display would otherwise be deleted by QWidget's destructor, which runs after the
// m_connection member is already gone. Deleting it here keeps the widget from outliving the
// connection it refers to.
ConsoleDisplayArea::~ConsoleDisplayArea()
{
    // The widget refers to the connection; it goes first.
    delete m_display;
}

QSize ConsoleDisplayArea::sizeHint() const
{
    return preferredDisplaySize();
}

// Showing makes the placeholder the current widget, which brings it above the display. Hiding
// leaves the display's state alone.
void ConsoleDisplayArea::setPlaceholder(const std::optional<QString> &hint)
{
    if (hint) {
        m_hint->setText(*hint);
        m_placeholder->show();
        m_stack->setCurrentWidget(m_placeholder);
    } else {
        m_placeholder->hide();
    }
}

void ConsoleDisplayArea::follow(ConsoleDisplayLink link, GuestDisplayConnection::SocketPathSource socketPath, bool newRun)
{
    // The one reconnect allowed after a server close is restored on a new run, or whenever the
    // link is not attach. A repeated attach in the same run leaves it spent.
    if (newRun || link != ConsoleDisplayLink::attach)
        m_reconnected = false;
    m_link = link;
    switch (link) {
    case ConsoleDisplayLink::attach:
        // The path is stored before it is moved into open(), so handleServerClose can reopen with
        // it later.
        m_socketPath = socketPath;
        // Within a run, the connection is reopened only once it is closed, so repeated attach
        // calls do not break a live or opening connection. A new run always reopens with the new
        // path.
        if (newRun || m_connection->status() == GuestDisplayConnection::Status::closed)
            m_connection->open(std::move(socketPath), socketPatience);
        return;
    case ConsoleDisplayLink::keep:
        return;
    case ConsoleDisplayLink::detach:
        m_connection->close();
        return;
    }
}

// A disconnect while the link is keep or detach is the expected end of the display, and no failure
// is reported.
void ConsoleDisplayArea::handleFailure(const QString &message)
{
    if (m_link == ConsoleDisplayLink::attach)
        Q_EMIT displayFailed(message);
}

// While attached, the first server close in a run reopens the stored path with the usual patience;
// a second close is reported as a failure.
void ConsoleDisplayArea::handleServerClose()
{
    if (m_link != ConsoleDisplayLink::attach)
        return;
    if (m_reconnected) {
        Q_EMIT displayFailed(tr("The guest display closed the connection."));
        return;
    }
    m_reconnected = true;
    m_connection->open(m_socketPath, socketPatience);
}
