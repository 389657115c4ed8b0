// SPDX-License-Identifier: MIT
#include "SavedStateStartQuestion.h"

// title() and message() build the question's text from vmName alone; before() decides whether a
// start asks at all, and decide() turns the user's answer into resume, cold boot or cancel.
QString SavedStateStartQuestion::title() const
{
    return QStringLiteral("Start “%1” afresh?").arg(vmName);
}

QString SavedStateStartQuestion::message() const
{
    // The message starts from title(), so the two texts never disagree about the VM's name.
    return title() + QStringLiteral(" Its saved state is discarded.");
}

std::optional<SavedStateStartQuestion> SavedStateStartQuestion::before(
    const std::optional<VMBundle> &bundle, bool resumeSavedState, bool savedStateRefused)
{
    // No question for a resume, no bundle, a bundle without saved state, or a Windows guest.
    if (resumeSavedState || !bundle || !bundle->metadata.hasSavedState || bundle->metadata.guestOSType == VMGuestOSType::windows)
        return std::nullopt;
    // canResume is the inverse of savedStateRefused; resumeRefusal stays empty in this overload.
    return SavedStateStartQuestion {bundle->metadata.name, !savedStateRefused};
}

std::optional<SavedStateStartQuestion> SavedStateStartQuestion::before(
    const std::optional<VMBundle> &bundle, bool resumeSavedState, const std::optional<QString> &resumeRefusal)
{
    // Only the presence of a refusal decides canResume, so a refusal given as an empty string
    // still makes canResume false.
    std::optional<SavedStateStartQuestion> question = before(bundle, resumeSavedState, resumeRefusal.has_value());
    if (question)
        question->resumeRefusal = resumeRefusal.value_or(QString());
    return question;
}

QCoro::Task<std::optional<bool>> SavedStateStartQuestion::decide(
    bool resumeSavedState, std::optional<SavedStateStartQuestion> question, Asker ask)
{
    // Without a question or a callable asker, the caller's resumeSavedState passes through
    // unchanged.
    if (!question || !ask)
        co_return resumeSavedState;
    // canResume is read before the question is moved into ask(), since the moved-from question is
    // no longer relied on.
    const bool canResume = question->canResume;
    switch (co_await ask(std::move(*question))) {
    case SavedStateStartAnswer::startAfresh:
        co_return false;
    case SavedStateStartAnswer::resumeSavedState:
        // A state that cannot be resumed is never offered; an answer for it anyway gives up.
        if (canResume)
            co_return true;
        co_return std::nullopt;
    case SavedStateStartAnswer::cancel:
        co_return std::nullopt;
    }
    // An answer outside the three listed values is treated as cancel.
    co_return std::nullopt;
}
