// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

/**
 * QEMU's human monitor on a unix socket, as a Windows guest's QEMU offers
 * it: one command line is sent and the monitor's next prompt awaited. The
 * socket is reached through its folder's descriptor, so a bundle deep in the
 * file system never passes the 107-byte limit of a socket path.
 *
 * @code
 * if (!co_await QEMUHumanMonitor::send(bundleFolder + "/qemu-monitor.sock", "system_powerdown", 2s)) ...
 * std::optional<QByteArray> status = co_await QEMUHumanMonitor::ask(bundleFolder + "/qemu-monitor.sock", "info status", 1s);
 * @endcode
 */
namespace QEMUHumanMonitor {

/**
 * Sends `command` and waits up to `timeout` for QEMU to take it (its next
 * prompt, or the connection closing as QEMU quits). False when the monitor
 * could not be reached or the command not written; never throws.
 */
QCoro::Task<bool> send(QString socketPath, QByteArray command, std::chrono::milliseconds timeout);

/**
 * Sends `command` and returns what QEMU answered before its next prompt,
 * waiting up to `timeout` for it. None when the monitor could not be
 * reached or did not answer in time (a QEMU that has not yet entered its
 * main loop, say); never throws.
 */
QCoro::Task<std::optional<QByteArray>> ask(QString socketPath, QByteArray command, std::chrono::milliseconds timeout);

} // namespace QEMUHumanMonitor
