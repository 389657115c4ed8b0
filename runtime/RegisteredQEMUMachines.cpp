// SPDX-License-Identifier: MIT
#include "RegisteredQEMUMachines.h"

#include "BackgroundWork.h"
#include "QEMUEngine.h"
#include "QEMUExecutor.h"
#include "QEMUExecutorRegistry.h"
#include "VirtualMachineError.h"

#include <QPointer>

RegisteredQEMUMachines::RegisteredQEMUMachines(QEMUExecutorRegistry &registry, const QEMUEngine &engine, QObject *parent)
    : QEMUMachines(parent)
    , m_registry(registry)
    , m_engine(engine)
{
    // The registry's signals are forwarded in the order it emits them, so runFailed still arrives
    // before runningChanged(false).
    connect(&m_registry, &QEMUExecutorRegistry::runningChanged, this, &QEMUMachines::runningChanged);
    connect(&m_registry, &QEMUExecutorRegistry::runFailed, this, &QEMUMachines::runFailed);
}

bool RegisteredQEMUMachines::isRunning(const QUuid &id) const
{
    return m_registry.isRunning(id);
}

QCoro::Task<> RegisteredQEMUMachines::start(VMBundle bundle)
{
    // Finding the programs and opening the bundle's files are disk work: a worker does them, with its own copy of the engine.
    const QPointer<RegisteredQEMUMachines> self(this);
    QEMUEngine::Launch launch = co_await BackgroundWork::runFor(bundle.bundleURL, &QEMUEngine::prepareLaunch, m_engine, bundle);
    // The object may have been destroyed while the worker ran. The QPointer turns that into a
    // cancellation instead of a use of m_registry or m_engine.
    if (!self)
        throw VirtualMachineError(VirtualMachineError::Case::userCancelled);
    // The registry refuses a VM it already holds, so a second start that raced through the worker
    // fails here.
    co_await m_registry.start(m_engine.makeExecutor(bundle, std::move(launch)));
}

QCoro::Task<> RegisteredQEMUMachines::stop(QUuid id)
{
    co_await m_registry.stop(id);
}

std::optional<QString> RegisteredQEMUMachines::startWait(const QUuid &id) const
{
    const QEMUExecutor *const executor = m_registry.executor(id);
    // Without a held executor there is no start under way to describe.
    return executor ? executor->startWait() : std::nullopt;
}
