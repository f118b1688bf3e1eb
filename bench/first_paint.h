#pragma once
// Prints the moment (monotonic clock, nanoseconds) a widget of the given
// class is first painted, the end of start-up as a player sees it, for
// startup_bench, and then ends the process. The windows are not torn down:
// that is not part of starting.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <unistd.h>

class QuitOnFirstPaint : public QObject {
public:
    explicit QuitOnFirstPaint(const char *className) : m_className(className)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->inherits(m_className)) {
            m_seen = true;
            // Reported once this paint has run to its end. With
            // STARTUP_BENCH_LINGER_MS the program runs on that long before
            // it ends, so its peak memory includes what start-up left to do.
            QTimer::singleShot(0, [] {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                std::printf("%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
                std::fflush(stdout);
                QTimer::singleShot(qEnvironmentVariableIntValue("STARTUP_BENCH_LINGER_MS"), [] { _exit(0); });
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const char *m_className;
    bool m_seen = false;
};
