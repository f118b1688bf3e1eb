#pragma once
// Prints the moment (monotonic clock, nanoseconds) a widget of the given
// class is first painted, the end of start-up as a player sees it, and the
// moment the event loop next waits for input (all start-up work done), for
// the start-up benchmarks, and then ends the process. The windows are not
// torn down: that is not part of starting.

#include <QAbstractEventDispatcher>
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
        if (m_painted == 0 && event->type() == QEvent::Paint && watched->inherits(m_className)) {
            // Taken once this paint has run to its end.
            QTimer::singleShot(0, this, [this] {
                m_painted = now();
                connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                        &QuitOnFirstPaint::idle);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static long long now()
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }

    void idle()
    {
        disconnect(QAbstractEventDispatcher::instance(), nullptr, this, nullptr);
        std::printf("%lld %lld\n", m_painted, now());
        std::fflush(stdout);
        // With STARTUP_BENCH_LINGER_MS the program runs on that long before
        // it ends, so its peak memory includes what start-up left to do.
        QTimer::singleShot(qEnvironmentVariableIntValue("STARTUP_BENCH_LINGER_MS"), [] { _exit(0); });
    }

    const char *m_className;
    long long m_painted = 0;
};
