// SPDX-License-Identifier: MIT
#include "ConsoleFrame.h"

#include "ConsoleDisplayArea.h"
#include "ConsoleHeader.h"
#include "ErrorBannerView.h"
#include "GuestDisplayConnection.h"

#include <QEvent>
#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

ConsoleFrame::ConsoleFrame(QWidget *parent, std::unique_ptr<GuestDisplayConnection> connection)
    : QWidget(parent)
    , m_bannerRow(new QWidget(this))
    , m_banner(new ErrorBannerView(m_bannerRow))
    , m_header(new ConsoleHeader(this))
    , m_displayArea(new ConsoleDisplayArea(this, std::move(connection)))
{
    m_banner->setObjectName(QStringLiteral("console.banner"));
    // As the header's buttons, the banner's never take the keyboard from the guest's display.
    for (QPushButton *button : m_banner->findChildren<QPushButton *>())
        button->setFocusPolicy(Qt::NoFocus);
    auto *bannerLayout = new QVBoxLayout(m_bannerRow);
    bannerLayout->setContentsMargins(11, 11, 11, 11);
    bannerLayout->addWidget(m_banner);
    m_bannerRow->hide();

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(divider);
    layout->addWidget(m_displayArea, 1);
    // The banner lies over the top of the display area, in no layout: its coming and going moves no button under the pointer and
    // leaves the guest's screen its size.
    m_displayArea->installEventFilter(this);
}

ConsoleFrame::~ConsoleFrame() = default;

void ConsoleFrame::showMessage(const std::optional<QString> &message, MessageKind kind)
{
    m_banner->setMessage(message.value_or(QString()), kind);
    m_bannerRow->setVisible(message.has_value());
    placeBanner();
}

bool ConsoleFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_displayArea && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeBanner();
    return QWidget::eventFilter(watched, event);
}

void ConsoleFrame::placeBanner()
{
    if (m_bannerRow->isHidden())
        return;
    const QRect area = m_displayArea->geometry();
    const int height = m_bannerRow->hasHeightForWidth() ? m_bannerRow->heightForWidth(area.width()) : m_bannerRow->sizeHint().height();
    m_bannerRow->setGeometry(area.left(), area.top(), area.width(), std::min(height, area.height()));
    m_bannerRow->raise();
}
