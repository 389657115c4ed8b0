// SPDX-License-Identifier: MIT
#pragma once

#include "QemuVirtualMachine.h"

#include <QCoroTask>
#include <QPointer>
#include <QTest>

#include <memory>

/// QEMU's own account of a machine's run, for FailureEvidence; only for tests that link the virtualization library.
namespace QemuMonitorReport {

namespace Detail {
inline QCoro::Task<> ask(QPointer<QemuVirtualMachine> machine, std::shared_ptr<QString> answer)
{
    *answer = co_await machine->monitorReport();
}
} // namespace Detail

/// What QEMU says of `machine`'s run (QemuVirtualMachine::monitorReport), waited for with the event loop for at most a minute.
inline QString of(VirtualMachine *machine)
{
    auto *qemu = qobject_cast<QemuVirtualMachine *>(machine);
    if (!qemu)
        return QStringLiteral("No QEMU machine.");
    const auto answer = std::make_shared<QString>();
    const QCoro::Task<> asking = Detail::ask(qemu, answer);
    if (!QTest::qWaitFor([&] { return !answer->isEmpty(); }, 60'000))
        return QStringLiteral("QEMU did not answer within a minute.");
    return *answer;
}

} // namespace QemuMonitorReport
