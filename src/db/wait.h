#pragma once
// A bounded wait for what another holder keeps only briefly: a record another
// process has locked, a file or server busy with another writer. What the
// game does itself (a settlement) waits so, up to timeouts().settlementWait;
// what a person starts is told at once.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

class Wait {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;
    // Runs while the operation waits, for about the time given; the caller may
    // run its events there (a window repaints). Without one the thread sleeps.
    using Pause = std::function<void(Ms)>;

    // Until `bound` from now.
    explicit Wait(Ms bound, Pause pause = {})
        : m_bound(bound), m_until(Clock::now() + bound), m_pause(std::move(pause))
    {
    }
    // The same wait made again: its whole bound from now.
    Wait again() const { return Wait(m_bound, m_pause); }

    bool over() const { return Clock::now() >= m_until; }
    // The time left, at most `cap`, at least 1 ms (0 would mean "forever" to an engine).
    Ms left(Ms cap) const
    {
        const auto rest = std::chrono::duration_cast<Ms>(m_until - Clock::now());
        return std::clamp(rest, Ms(1), cap);
    }
    // All the time left, at least 1 ms.
    Ms left() const { return left(Ms::max()); }
    // Lets the caller run its pending events (a repaint) and returns: for a
    // wait that blocks on the holder itself, between two slices of it.
    void events() const
    {
        if (m_pause)
            m_pause(Ms(0));
    }
    // Pauses for `step`, or for what is left of the wait when that is less.
    void pause(Ms step) const
    {
        const Ms d = left(step);
        if (m_pause)
            m_pause(d);
        else
            std::this_thread::sleep_for(d);
    }

private:
    Ms m_bound;
    Clock::time_point m_until;
    Pause m_pause;
};
