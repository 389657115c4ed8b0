// SPDX-License-Identifier: MIT
#pragma once

#include "MessageKind.h"

#include <QFrame>

class QLabel;
class QPushButton;

/**
 * The application's one message banner: a symbol, the message (plain text,
 * wrapped) and a "Dismiss" button on a rounded bar, red-to-orange under a
 * warning symbol for a failure, slate under an information symbol for news
 * of something done, with an optional side note under the message in
 * smaller, dimmer text. Dismiss only emits dismissed(); the owner clears
 * its message, which hides the banner. Children: "banner.message",
 * "banner.detail", "banner.dismiss".
 */
class ErrorBannerView : public QFrame
{
    Q_OBJECT

public:
    explicit ErrorBannerView(QWidget *parent = nullptr);

    /// Shows `message`; `detail`, when not empty, goes under it as a side note.
    void setMessage(const QString &message, MessageKind kind = MessageKind::failure, const QString &detail = {});
    QString message() const;
    QString detail() const;
    MessageKind kind() const { return m_kind; }

Q_SIGNALS:
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_icon;
    QLabel *m_message;
    QLabel *m_detail;
    QPushButton *m_dismiss;
    MessageKind m_kind = MessageKind::failure;
};
