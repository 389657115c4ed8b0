// SPDX-License-Identifier: MIT
#include "LabeledRowsView.h"

#include "TextStyle.h"

#include <QGridLayout>
#include <QLabel>

#include <optional>

// `m_prefix` names the view itself and also each value label, as the prefix plus "." plus the
// row's label.
LabeledRowsView::LabeledRowsView(const QString &objectNamePrefix, QWidget *parent)
    : QWidget(parent)
    , m_prefix(objectNamePrefix)
    , m_grid(new QGridLayout(this))
{
    setObjectName(objectNamePrefix);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(16);
    m_grid->setVerticalSpacing(14);
    // The 140 px column minimum matches the fixed width given to each label in setRows.
    m_grid->setColumnMinimumWidth(0, 140);
    m_grid->setColumnStretch(1, 1);
}

// Keeps one label/value pair per row and reuses existing pairs: surplus pairs are deleted from the
// end, missing ones are appended, and then every text is rewritten. For example, going from 10
// rows to 12 appends two pairs at grid rows 10 and 11 and leaves the first ten widgets in place.
void LabeledRowsView::setRows(const QList<Row> &rows)
{
    while (m_labels.size() > rows.size()) {
        // Deleting the widgets also removes them from the grid.
        const auto [label, value] = m_labels.takeLast();
        delete label;
        delete value;
    }
    while (m_labels.size() < rows.size()) {
        auto *label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFixedWidth(140);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QFont font = label->font();
        font.setWeight(QFont::Medium);
        label->setFont(font);
        auto *value = new QLabel(this);
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Selectable once clicked, but no stop of Tab: a focused label shows nothing, and the values would stand between the
        // pane's actions and its panels.
        value->setFocusPolicy(Qt::ClickFocus);
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        TextStyle::applyTone(*value, TextTone::secondary);
        // The new pair's grid row equals the current count, so pairs stay at rows 0 to n-1 in list
        // order.
        const int row = int(m_labels.size());
        m_grid->addWidget(label, row, 0, Qt::AlignTop);
        m_grid->addWidget(value, row, 1, Qt::AlignTop);
        m_labels.append(qMakePair(label, value));
    }
    for (qsizetype index = 0; index < rows.size(); ++index) {
        auto [label, value] = m_labels.at(index);
        label->setText(rows.at(index).first);
        value->setText(rows.at(index).second);
        // The name follows the label text, so two rows with the same label give their values the
        // same object name.
        value->setObjectName(m_prefix + QLatin1Char('.') + rows.at(index).first);
    }
}

// Searches the labels' current texts in order. The first match wins if labels repeat, and
// std::nullopt means no row has that label.
std::optional<QString> LabeledRowsView::value(const QString &label) const
{
    for (const auto &[labelWidget, value] : m_labels) {
        if (labelWidget->text() == label)
            return value->text();
    }
    return std::nullopt;
}
