// SPDX-License-Identifier: MIT
#include "UUPToolCheck.h"

#include "BackgroundWork.h"
#include "PathLookup.h"

#include <QPointer>

#include <algorithm>

namespace {

// Gives every tool name in the same state; the constructor and check() use it to show all tools as
// checking.
QList<UUPToolCheck::Tool> toolsInState(UUPToolCheck::State state)
{
    QList<UUPToolCheck::Tool> tools;
    for (const QString &name : UUPToolCheck::toolNames())
        tools.append({name, state});
    return tools;
}

} // namespace

const QStringList &UUPToolCheck::toolNames()
{
    static const QStringList names {
        QStringLiteral("aria2c"), QStringLiteral("cabextract"), QStringLiteral("wimlib-imagex"), QStringLiteral("mkisofs")};
    return names;
}

const QStringList &UUPToolCheck::standardFolders()
{
    static const QStringList folders {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
        QStringLiteral("/bin"), QStringLiteral("/usr/sbin")};
    return folders;
}

QList<UUPToolCheck::Tool> UUPToolCheck::tools(const QStringList &folders, const std::function<bool(const QString &)> &isProgram)
{
    QList<Tool> tools;
    for (const QString &name : toolNames()) {
        // A tool counts as installed when any folder holds a program of its name; an empty folder
        // list leaves every tool missing. With folders {"/usr/bin"}, aria2c is looked for at
        // "/usr/bin/aria2c".
        const bool found = std::any_of(
            folders.begin(), folders.end(), [&](const QString &folder) { return isProgram(folder + QLatin1Char('/') + name); });
        tools.append({name, found ? State::installed : State::missing});
    }
    return tools;
}

QList<UUPToolCheck::Tool> UUPToolCheck::lookUp(const QStringList &folders)
{
    return tools(folders, &PathLookup::isProgram);
}

// Every tool reads checking until the first look answers.
UUPToolCheck::UUPToolCheck(QStringList folders, QObject *parent)
    : QObject(parent)
    , m_folders(std::move(folders))
    , m_tools(toolsInState(State::checking))
{
}

void UUPToolCheck::check()
{
    // Numbers this look: a later check() raises m_looks, so this look's answer no longer matches
    // and is dropped.
    const quint64 look = ++m_looks;
    const QList<Tool> checking = toolsInState(State::checking);
    // Emits only on a change, so a check() while every tool is already checking emits nothing.
    if (m_tools != checking) {
        m_tools = checking;
        Q_EMIT changed();
    }
    settle(look);
}

QCoro::Task<> UUPToolCheck::settle(quint64 look)
{
    // Tells after the await whether the object was destroyed while the worker ran.
    const QPointer<UUPToolCheck> self(this);
    const QList<Tool> found = co_await BackgroundWork::run(&UUPToolCheck::lookUp, m_folders);
    // If looks 1 and 2 both run and look 1 answers last, m_looks is 2, so look 1's answer is
    // ignored.
    if (!self || look != m_looks)
        co_return;
    m_tools = found;
    Q_EMIT changed();
}
