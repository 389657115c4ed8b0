// SPDX-License-Identifier: MIT
#include "WizardDesktop.h"

#include "DesktopOpener.h"

#include <QClipboard>
#include <QGuiApplication>

WizardDesktop WizardDesktop::system()
{
    // Braced initialization fills the fields in declaration order: the clipboard copier first,
    // then the opener that passes the failure callback straight to DesktopOpener.
    return {
        [](const QString &text) {
            // The clipboard belongs to the running QGuiApplication, so copyText needs one to
            // exist.
            QClipboard *clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(text);
        },
        [](const QUrl &url, std::function<void(const QString &)> failed) { DesktopOpener::openWebPage(url, std::move(failed)); },
    };
}
