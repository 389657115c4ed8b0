// SPDX-License-Identifier: MIT
#include "SharedOutcome.h"

#include "SignalEmission.h"

void SharedOutcome::settle(std::exception_ptr failure)
{
    // Only the first settle counts. Later calls, with or without a failure, change nothing.
    if (m_settled)
        return;
    m_settled = true;
    m_failure = std::move(failure);
    Q_EMIT settled();
}

QCoro::Task<> SharedOutcome::join(std::shared_ptr<SharedOutcome> outcome)
{
    // Checked first because a settled outcome never emits again, so awaiting the signal then would
    // never end.
    if (!outcome->m_settled)
        co_await SignalEmission(outcome.get(), &SharedOutcome::settled);
    if (outcome->m_failure)
        std::rethrow_exception(outcome->m_failure);
}
