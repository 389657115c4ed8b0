// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

/**
 * A plain-text label that shows at most a given number of lines of its text,
 * wrapped at its own width: when more would follow, the last line shown ends
 * in "…", so that a cut text never reads as whole. It asks for the height of
 * those lines whatever its text, and no width of its own: the layout decides
 * the width, and the text is cut again whenever that changes.
 *
 * @code
 * auto *description = new LineLimitedLabel(shown.description, 2);
 * TextStyle::apply(*description, TextRole::caption, true);
 * @endcode
 */
class LineLimitedLabel final : public QLabel
{
    Q_OBJECT

public:
    LineLimitedLabel(const QString &text, int lines, QWidget *parent = nullptr);

    /// The whole text, as given; text() is what is shown.
    const QString &fullText() const { return m_fullText; }
    /// Whether the text shown leaves part of the whole out.
    bool isCut() const { return m_cut; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    /// Lays the whole text out at the label's width and shows as many lines as it may.
    void fit();

    const QString m_fullText;
    const int m_lines;
    bool m_cut = false;
};
