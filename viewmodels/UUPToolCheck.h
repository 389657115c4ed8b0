// SPDX-License-Identifier: MIT
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

/**
 * Whether the four programs that build a Windows 11 ARM64 image with the UUP
 * dump tools are installed on this host: a tool is installed when a program
 * of its name is in one of the folders looked in. A folder of the search
 * path may sit on a network share or a disk that spins up, so each look runs
 * on a worker; check() starts one, every tool is `checking` until its answer
 * lands, and the answer of a look that a later one replaced is dropped.
 * Every change emits changed(). GUI thread only, apart from the static
 * functions.
 *
 * @code
 * tools.check();                       // each time the builder's section shows
 * for (const UUPToolCheck::Tool &tool : tools.tools()) ...
 * @endcode
 */
class UUPToolCheck final : public QObject
{
    Q_OBJECT

public:
    enum class State { checking, installed, missing };
    struct Tool {
        QString name;
        State state = State::checking;
        bool operator==(const Tool &) const = default;
    };

    static const QStringList &toolNames();
    /// Where the programs are looked for on this host, in order.
    static const QStringList &standardFolders();
    /// Each tool in order, installed when `isProgram` says so of its name in one of `folders`.
    static QList<Tool> tools(const QStringList &folders, const std::function<bool(const QString &)> &isProgram);
    /// tools() as the disk has them now. It reads the disk: call it on a worker.
    static QList<Tool> lookUp(const QStringList &folders);

    explicit UUPToolCheck(QStringList folders, QObject *parent = nullptr);

    /// Every tool, `checking` before the first look has answered and while one runs.
    const QList<Tool> &tools() const { return m_tools; }
    /// Looks for the tools afresh.
    void check();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> settle(quint64 look);

    const QStringList m_folders;
    QList<Tool> m_tools;
    /// The number of the latest look; the answer of any other is dropped.
    quint64 m_looks = 0;
};
