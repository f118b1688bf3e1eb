/*
 * A single-shot QTimer is started again for each deadline: schedule() turns the time left into
 * milliseconds, fire() moves the deadline on and then emits. Changing the interval while enabled
 * starts a new period from now.
 */
#include "widgets/pacedtimer.h"

PacedTimer::PacedTimer(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PacedTimer::fire);
}

std::chrono::nanoseconds PacedTimer::period() const
{
    const auto wanted = std::chrono::nanoseconds(std::chrono::milliseconds(m_interval > 0 ? m_interval : 1));
    // Rounds up: 20 ms is 1.28 clock ticks, so the period is 2 of them, 31.25 ms.
    const auto ticks = (wanted.count() + kClockTick.count() - 1) / kClockTick.count();
    return kClockTick * (ticks > 0 ? ticks : 1);
}

void PacedTimer::setInterval(int ms)
{
    m_interval = ms;
    if (m_enabled) {
        m_deadline = std::chrono::steady_clock::now() + period();
        schedule();
    }
}

void PacedTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled) {
        m_deadline = std::chrono::steady_clock::now() + period();
        schedule();
    } else {
        m_timer.stop();
    }
}

void PacedTimer::schedule()
{
    const auto left = m_deadline - std::chrono::steady_clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    m_timer.start(int(ms > 0 ? ms : 0));
}

void PacedTimer::fire()
{
    if (!m_enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_deadline) {
        // Woken a little early: wait for the deadline itself.
        schedule();
        return;
    }
    m_deadline += period();
    if (m_deadline <= now)
        m_deadline = now + period();
    // The next shot is set before the signal, so a slot that disables the timer or changes its
    // interval has the last word.
    schedule();
    emit timeout();
}
