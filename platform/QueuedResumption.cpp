// SPDX-License-Identifier: MIT
#include "QueuedResumption.h"

QueuedResumption::QueuedResumption()
    : m_context(std::make_unique<QObject>())
{
}

QueuedResumption::~QueuedResumption() = default;

void QueuedResumption::suspend(std::coroutine_handle<> waiting)
{
    // Either order works: if resumeLater() came first, the resumption is queued here; otherwise
    // resumeLater() queues it.
    m_waiting = waiting;
    if (m_ended)
        queueResumption();
}

void QueuedResumption::resumeLater()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_waiting)
        queueResumption();
}

void QueuedResumption::queueResumption()
{
    // Queued on m_context, so it is dropped if this object goes first.
    QMetaObject::invokeMethod(
        m_context.get(), [waiting = m_waiting] { waiting.resume(); }, Qt::QueuedConnection);
}
