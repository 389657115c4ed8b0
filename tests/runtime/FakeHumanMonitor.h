// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

/**
 * QEMU's human monitor as a test plays it, served on `socketPath`: a
 * greeting and a prompt, each command line recorded, echoed and answered by
 * `answer`. "info status" is answered with `status`; while that is none the
 * monitor takes the command and answers nothing, as a QEMU that has not yet
 * reached its main loop (one held by its TPM emulator, say).
 */
class FakeHumanMonitor
{
public:
    FakeHumanMonitor(const QString &socketPath, std::function<void(const QByteArray &command)> answer = {})
        : m_answer(std::move(answer))
    {
        EXPECT_TRUE(m_server.listen(socketPath)) << m_server.errorString().toStdString();
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            QLocalSocket *const client = m_server.nextPendingConnection();
            client->write("QEMU 7.2.0 monitor - type 'help' for more information\r\n(qemu) ");
            QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] {
                m_buffer += client->readAll();
                while (m_buffer.contains('\n')) {
                    const QByteArray line = m_buffer.left(m_buffer.indexOf('\n')).trimmed();
                    m_buffer.remove(0, m_buffer.indexOf('\n') + 1);
                    if (line == "info status") {
                        if (status)
                            client->write(line + "\r\n" + *status + "\r\n(qemu) ");
                        continue;
                    }
                    commands << QString::fromUtf8(line);
                    client->write(line + "\r\n(qemu) ");
                    if (m_answer)
                        m_answer(line);
                }
            });
        });
    }

    /// The commands taken, "info status" aside.
    QStringList commands;
    /// What "info status" answers; none: nothing.
    std::optional<QByteArray> status = QByteArrayLiteral("VM status: running");

private:
    QLocalServer m_server;
    QByteArray m_buffer;
    std::function<void(const QByteArray &)> m_answer;
};
