// SPDX-License-Identifier: MIT
#include "DialogAnswer.h"

#include "QueuedResumption.h"

#include <QDialog>

#include <coroutine>

namespace {

/**
 * Resumes the awaiting coroutine once, on a later turn of the event loop,
 * after the dialog finished or was destroyed. The answer is taken at once
 * from `finished`, so a dialog deleted right after it answered still
 * counts as answered.
 */
class Answer
{
public:
    explicit Answer(QDialog *dialog)
    {
        QObject::connect(dialog, &QDialog::finished, m_resumption.context(), [this](int result) {
            if (!m_resumption.isEnded())
                m_result = result;
            m_resumption.resumeLater();
        });
        QObject::connect(dialog, &QObject::destroyed, m_resumption.context(), [this] { m_resumption.resumeLater(); });
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) { m_resumption.suspend(awaiting); }
    std::optional<int> await_resume() const noexcept { return m_result; }

private:
    QueuedResumption m_resumption;
    std::optional<int> m_result;
};

} // namespace

QCoro::Task<std::optional<int>> DialogAnswer::open(QDialog *dialog)
{
    if (!dialog)
        co_return std::nullopt;
    dialog->open();
    co_return co_await Answer(dialog);
}
