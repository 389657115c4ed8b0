// SPDX-License-Identifier: MIT
#pragma once

/**
 * Keeps a measurement that runs in the background from piling up: at most
 * one run at a time and one more waiting, however many requests arrive while
 * it runs. Each change of the store asks for a new figure; a walk of a large
 * folder can take seconds, so the requests made meanwhile become one run that
 * starts when the current one ends and sees everything they asked about.
 * GUI thread only.
 *
 * @code
 * if (m_counting.request())
 *     count(); // loops while m_counting.finish() asks for one more run
 * @endcode
 */
class CoalescedRefresh
{
public:
    /// Whether the caller should start a run now; false folds the request into the run that follows the current one.
    bool request()
    {
        if (m_running) {
            m_pending = true;
            return false;
        }
        m_running = true;
        return true;
    }

    /// Called when a run ends: whether one more is due, for requests made while it ran.
    bool finish()
    {
        if (m_pending) {
            m_pending = false;
            return true;
        }
        m_running = false;
        return false;
    }

    bool isRunning() const { return m_running; }

private:
    bool m_running = false;
    bool m_pending = false;
};
