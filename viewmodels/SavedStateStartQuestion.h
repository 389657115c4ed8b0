// SPDX-License-Identifier: MIT
#pragma once

#include "VMBundle.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

/// What the user chose when a plain start would throw the VM's saved state away.
enum class SavedStateStartAnswer {
    startAfresh,
    resumeSavedState,
    cancel,
};

/**
 * The question a plain Start asks before it boots a VM that has a saved
 * state: a cold boot discards that state for good, so the user chooses
 * between starting afresh, resuming the saved state (when it can be
 * resumed) and cancelling. Every screen that offers Start asks it (the
 * details pane, the card menu, the VM menu and its shortcut, the console).
 *
 * @code
 * const std::optional<bool> resume = co_await SavedStateStartQuestion::decide(false, question, ask);
 * if (!resume) co_return; // cancelled
 * @endcode
 */
struct SavedStateStartQuestion {
    SavedStateStartQuestion(QString vmName, bool canResume = true, QString resumeRefusal = {})
        : vmName(std::move(vmName))
        , canResume(canResume)
        , resumeRefusal(std::move(resumeRefusal))
    {
    }

    QString vmName;
    /// Whether the saved state can be resumed (one refused as saved in another bundle folder, or on a machine QEMU lacks, cannot).
    bool canResume = true;
    /// Why it cannot, shown beside the Resume that is off; empty when it can, or when none was given.
    QString resumeRefusal;

    /// "Start “Dev” afresh?"
    QString title() const;
    /// "Start “Dev” afresh? Its saved state is discarded."
    QString message() const;

    bool operator==(const SavedStateStartQuestion &) const = default;

    /// Asks the question and answers what the user chose; a question that goes unanswered answers cancel.
    using Asker = std::function<QCoro::Task<SavedStateStartAnswer>(SavedStateStartQuestion)>;

    /// The question a start of `bundle` asks first: none for a resume, a VM without saved state or a Windows VM (QEMU keeps none).
    static std::optional<SavedStateStartQuestion> before(
        const std::optional<VMBundle> &bundle, bool resumeSavedState, bool savedStateRefused);
    /// The same, with why the saved state cannot be resumed when it cannot (`resumeRefusal`).
    static std::optional<SavedStateStartQuestion> before(
        const std::optional<VMBundle> &bundle, bool resumeSavedState, const std::optional<QString> &resumeRefusal);

    /**
     * Whether the start resumes the saved state: `resumeSavedState` as asked
     * when there is no question or nobody to ask it, else as the user
     * answers; none when the user cancelled.
     */
    static QCoro::Task<std::optional<bool>> decide(bool resumeSavedState, std::optional<SavedStateStartQuestion> question, Asker ask);
};
