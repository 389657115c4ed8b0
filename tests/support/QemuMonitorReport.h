// SPDX-License-Identifier: MIT
#pragma once

#include "QemuVirtualMachine.h"

#include <QCoroTask>
#include <QLocalSocket>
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

/**
 * Asks a Linux guest, through SysRq requests on its console port (a break,
 * then the key), to print its blocked tasks ('w') and every task with its
 * stack ('t') on its console at the highest log level ('9'), where the console log keeps them. The guest
 * must allow them (kernel.sysrq = 1). Returns what was asked, or why not.
 */
inline QString askLinuxGuestForItsTasks(VirtualMachine *machine)
{
    auto *qemu = qobject_cast<QemuVirtualMachine *>(machine);
    if (!qemu || qemu->serialConsoleSocketPath().isEmpty())
        return QStringLiteral("No QEMU machine with a console port.");
    QLocalSocket console;
    console.connectToServer(qemu->serialConsoleSocketPath());
    if (!console.waitForConnected(5000))
        return QStringLiteral("The console port did not answer: ") + console.errorString();
    QStringList asked;
    // '9' first: the guest's console shows the dumps only at the highest log level.
    for (const char key : {'9', 'w', 't'}) {
        auto sent = std::make_shared<bool>(false);
        const QCoro::Task<> breaking = [](QPointer<QemuVirtualMachine> machine, std::shared_ptr<bool> sent) -> QCoro::Task<> {
            try {
                co_await machine->sendConsoleBreak();
            } catch (...) {
            }
            *sent = true;
        }(qemu, sent);
        if (!QTest::qWaitFor([&] { return *sent; }, 10'000))
            return asked.join(QLatin1Char(' ')) + QStringLiteral(" (QEMU did not send a break)");
        console.write(QByteArray(1, key));
        console.waitForBytesWritten(5000);
        asked << QString(QLatin1Char(key));
        // The guest prints while it runs; its console log fills in the meantime.
        QTest::qWait(3000);
    }
    return QStringLiteral("SysRq ") + asked.join(QStringLiteral(", ")) + QStringLiteral(": see the console log");
}

} // namespace QemuMonitorReport
