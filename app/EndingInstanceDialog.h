// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QLabel;

/**
 * The window of a start that waits for an instance that is still ending with
 * the library: it says so, and, should the wait give up, why it gave up.
 * Closing it ends the start. Shows only; main() drives it.
 *
 * Objects: "libraryStillEnding" with "libraryStillEnding.text" and "libraryStillEnding.close".
 */
class EndingInstanceDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit EndingInstanceDialog(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);

private:
    QLabel *m_text;
};
