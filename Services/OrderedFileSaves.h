// SPDX-License-Identifier: MIT
#pragma once

#include "BackgroundWork.h"
#include "StoredJSONFile.h"

#include <QCoroTask>
#include <QMutex>

#include <memory>

/**
 * Saves a StoredJSONFile's value on workers, one write at a time and never an
 * older value over a newer one: once the save of a value has ended, the file
 * holds it or a value asked for after it. save() is called on the GUI thread;
 * a failed write is thrown from its task.
 *
 * @code
 * OrderedFileSaves<VMNetworkTopologyStore> saves{file};
 * co_await saves.save(VMNetworkTopologyStore{networks});
 * @endcode
 */
template <typename Value>
class OrderedFileSaves
{
public:
    explicit OrderedFileSaves(StoredJSONFile<Value> file)
        : m_file(std::move(file))
    {
    }

    QCoro::Task<> save(Value value)
    {
        const quint64 asked = ++m_asked;
        co_await BackgroundWork::run(&Order::write, m_order, asked, m_file, std::move(value));
    }

private:
    struct Order {
        QMutex mutex;
        quint64 written = 0;

        static void write(const std::shared_ptr<Order> &order, quint64 asked, const StoredJSONFile<Value> &file, const Value &value)
        {
            const QMutexLocker lock(&order->mutex);
            if (asked < order->written)
                return;
            file.save(value);
            order->written = asked;
        }
    };

    StoredJSONFile<Value> m_file;
    std::shared_ptr<Order> m_order = std::make_shared<Order>();
    quint64 m_asked = 0;
};
