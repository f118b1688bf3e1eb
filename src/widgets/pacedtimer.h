#pragma once
// A window timer paced like the original system's: it never ticks faster
// than the clock tick of 64 Hz (15.625 ms), so an interval of 1 ms gives 64
// ticks a second, evenly spaced and without busy-waiting. Longer intervals
// are rounded up to whole clock ticks. Deadlines are absolute, so the rate
// does not drift; a late tick is not made up by a burst.

#include <QObject>
#include <QTimer>

#include <chrono>

class PacedTimer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::nanoseconds kClockTick{15'625'000};

    explicit PacedTimer(QObject *parent = nullptr);

    int interval() const { return m_interval; }
    void setInterval(int ms);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    std::chrono::nanoseconds period() const;

signals:
    void timeout();

private:
    void schedule();
    void fire();

    QTimer m_timer;
    int m_interval = 1000;
    bool m_enabled = false;
    std::chrono::steady_clock::time_point m_deadline;
};
