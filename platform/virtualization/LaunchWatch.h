// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

/**
 * The one time limit of a start: from the moment the start begins, it looks
 * every `tick` whether the start still moves, and only the time between
 * looks that found it still counts toward `limit`; once that much has
 * passed it gives the start up (`giveUp`, once). The question is asked at
 * every look, so that a judge that compares with its previous look (the
 * processor time QEMU used) judges one tick alone: a start that worked for
 * a while and then stopped is given up once it has stood still for the
 * limit, and one that moves slowly (a QEMU starved of processors) goes on.
 * A start that keeps moving is given up at `longest` all the same. GUI
 * thread only; nothing is looked at once the watch is gone.
 *
 * @code
 * LaunchWatch watch(24s, 1s, [&] { return qemuWorks(); }, [&] { endTheStart(); });
 * @endcode
 */
class LaunchWatch final : public QObject
{
public:
    using Moving = std::function<bool()>;
    using GiveUp = std::function<void()>;

    /// How long a start that keeps moving may go on.
    static constexpr std::chrono::milliseconds defaultLongest = std::chrono::minutes(10);

    LaunchWatch(std::chrono::milliseconds limit, std::chrono::milliseconds tick, Moving moving, GiveUp giveUp,
                std::chrono::milliseconds longest = defaultLongest);

    /// What is left of the limit: the limit less the time the start stood still; zero once it has passed.
    std::chrono::milliseconds remaining() const;
    /// Whether the start was given up.
    bool hasGivenUp() const { return m_gaveUp; }

private:
    void look();

    std::chrono::milliseconds m_limit;
    std::chrono::milliseconds m_longest;
    Moving m_moving;
    GiveUp m_giveUp;
    QElapsedTimer m_started;
    qint64 m_lastLook = 0;
    qint64 m_stillTime = 0;
    QTimer m_ticks;
    bool m_gaveUp = false;
};
