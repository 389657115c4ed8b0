// SPDX-License-Identifier: MIT
#pragma once

#include "SavedStateStartQuestion.h"

#include <QPointer>
#include <QWidget>

/**
 * Asks, with a window-modal warning over `parent`, whether a plain start
 * may discard the VM's saved state: "Start Afresh" (destructive), "Resume
 * Saved State" (only when it can be resumed) and Cancel, which is the
 * default (Return) and the escape button. A box that goes with its parent,
 * or a parent already gone, answers cancel. Object name "savedStateStart";
 * buttons "savedStateStart.startAfresh", "savedStateStart.resume",
 * "savedStateStart.cancel".
 *
 * @code
 * model.setSavedStateStartQuestion(SavedStateStartConfirmation::asker(this));
 * @endcode
 */
namespace SavedStateStartConfirmation {

QCoro::Task<SavedStateStartAnswer> ask(QPointer<QWidget> parent, SavedStateStartQuestion question);

/// The question asked over `parent` for as long as it lives.
SavedStateStartQuestion::Asker asker(QWidget *parent);

} // namespace SavedStateStartConfirmation
