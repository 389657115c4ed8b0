// SPDX-License-Identifier: MIT
#include "LineLimitedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>

// The line count is clamped to at least 1, so a zero or negative count still shows one line.
LineLimitedLabel::LineLimitedLabel(const QString &text, int lines, QWidget *parent)
    : QLabel(parent)
    , m_fullText(text)
    , m_lines(std::max(1, lines))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The horizontal policy is Ignored, so the layout alone sets the width. The vertical policy is
    // Fixed at sizeHint's height.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    fit();
}

QSize LineLimitedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // The height is lineSpacing × lines plus the margins plus 3, whatever the text. For example,
    // with 17 px line spacing, 2 lines and no margins it is 37. The width is only the margins.
    return {margins.left() + margins.right(), fontMetrics().lineSpacing() * m_lines + margins.top() + margins.bottom() + 3};
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    // The minimum equals the hint, so a layout never squeezes the label below its full line count.
    return sizeHint();
}

void LineLimitedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // The cut depends on the width, so every resize lays the text out again.
    fit();
}

void LineLimitedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A new font changes both the line height that sizeHint asks for and where the lines break.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        fit();
    }
}

void LineLimitedLabel::fit()
{
    // The width is at least 1, so the layout has a positive width before the label is first sized.
    const int width = std::max(1, contentsRect().width());
    QString flat = m_fullText;
    // QTextLayout breaks lines at LineSeparator, so the text's own newlines still start new lines.
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    qsizetype lastStart = 0;
    qsizetype consumed = 0;
    // Lays out at most m_lines lines. It remembers where the last one starts and how far into the
    // text the lines reach.
    while (lines.size() < m_lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lastStart = line.textStart();
        consumed = line.textStart() + line.textLength();
        lines << flat.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
    }
    layout.endLayout();
    // The text counts as cut only if something other than whitespace lies past the last line laid
    // out. For example, with 2 lines allowed and text that wraps to 3, the third line's text
    // remains, so the label is cut.
    m_cut = consumed < flat.size() && !flat.mid(consumed).trimmed().isEmpty();
    if (m_cut && !lines.isEmpty()) {
        // The last line takes what follows too, cut at the width with "…".
        const QString rest = flat.mid(lastStart).replace(QChar::LineSeparator, QLatin1Char(' ')).simplified();
        lines.last() = fontMetrics().elidedText(rest, Qt::ElideRight, width);
    }
    const QString shown = lines.join(QLatin1Char('\n'));
    // Skips setting an unchanged text, which would otherwise update the label again on every
    // resize.
    if (text() != shown)
        setText(shown);
}
