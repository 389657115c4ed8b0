// SPDX-License-Identifier: MIT
#pragma once

class QHBoxLayout;
class QLayout;
class QWidget;

/// Helpers for layouts that views rebuild when their view model changes.
namespace Layouts {

/// Removes and deletes every item of the layout, its widgets and nested layouts included.
void clear(QLayout &layout);

/**
 * Empties the layout like clear(), but its widgets only leave at once
 * (hidden, unparented) and are deleted later: for a rebuild that one of
 * them may have started, e.g. from a click it is still sending.
 */
void clearLater(QLayout &layout);

/**
 * A row that holds `widget` centred, no wider than its maximum width. Put a
 * widget of limited width that holds wrapped text in a column through it,
 * not with an alignment: a column asks for the height at its own width, and
 * the text, wrapped narrower, would need more lines than it is given.
 */
QHBoxLayout *centred(QWidget &widget);

} // namespace Layouts
