// SPDX-License-Identifier: MIT
#pragma once

#include "FromEventLoop.h"
#include "QEMUMachines.h"
#include "VirtualMachineError.h"
#include "VirtualMachineSession.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

/// Helpers shared by the tests that run real QEMU machines through the runtime.
namespace RuntimeIntegration {

/// The user's own QEMU machines, of which these tests have none.
class NoQEMUMachines final : public QEMUMachines
{
public:
    bool isRunning(const QUuid &) const override { return false; }
    QCoro::Task<> start(VMBundle) override { throw VirtualMachineError::invalidOperation(QStringLiteral("No QEMU here.")); }
    QCoro::Task<> stop(QUuid) override { co_return; }
};

/// What a failed task threw, as a test failure message shows it.
inline QString describe(const std::exception_ptr &failure)
{
    if (!failure)
        return QStringLiteral("no failure");
    try {
        std::rethrow_exception(failure);
    } catch (const VirtualMachineError &error) {
        return error.errorDescription();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

/// Awaits a starting session and keeps it in `session`, so that a task of no result can run the start.
inline QCoro::Task<> keep(QCoro::Task<std::shared_ptr<VirtualMachineSession>> starting, std::shared_ptr<VirtualMachineSession> &session)
{
    session = co_await starting;
}

/// The task `start` makes, made from the event loop as a click makes it: the check sees the steps it takes at once.
template <typename Start>
std::invoke_result_t<Start &> startedFromEventLoop(Start &&start)
{
    std::optional<std::invoke_result_t<Start &>> task;
    runFromEventLoop([&] { task.emplace(start()); });
    return std::move(*task);
}

} // namespace RuntimeIntegration
