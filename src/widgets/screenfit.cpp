/*
 * An application-wide event filter catches a window's Show event and adjusts the window before it
 * handles the event itself. Labels are widened first on high-density screens, then the window is
 * shrunk and moved into the available area, its frame counted in.
 */
#include "widgets/screenfit.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

void fitToScreen(QWidget *window)
{
    QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame is known once the window system has framed the window;
    // before that, room is kept for a title bar and borders of the style's size.
    QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    if (frame.isNull() && !(window->windowFlags() & Qt::FramelessWindowHint)) {
        const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
        const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
        frame = QMargins(border, title + border, border, border);
    }
    const QSize room = area.size().shrunkBy(frame);
    // The minimum size is applied last and wins, so a window whose minimum exceeds the room stays
    // larger than it.
    const QSize size = window->size().boundedTo(room).expandedTo(window->minimumSize());
    if (size != window->size())
        window->resize(size);

    const QRect outer = QRect(window->pos(), size.grownBy(frame));
    if (area.contains(outer))
        return;
    // With an area 1920 wide from 0, a 500 wide window at 1600 moves to 1420. The outer max()
    // keeps the left and top edges inside when the window is larger than the area.
    const int x = std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width()));
    const int y = std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height()));
    window->move(x, y);
}

void fitLabelsToText(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>()) {
        const QWidget *parent = label->parentWidget();
        // Left alone are labels a layout would resize again, and empty, multi-line or rich texts,
        // for which the advance of one plain line says nothing.
        if ((parent && parent->layout()) || label->text().isEmpty() || label->text().contains(QLatin1Char('\n'))
            || label->textFormat() == Qt::RichText)
            continue;
        const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin()
                           + 2 * label->frameWidth() + std::max(label->indent(), 0);
        if (needed > label->width())
            label->resize(needed, label->height());
    }
}

namespace {
class ScreenFitter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Before the window's own show handling, so a dialog centres itself at its fitted size.
        if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow()) {
                if (widget->devicePixelRatioF() > 1.0)
                    fitLabelsToText(widget);
                fitToScreen(widget);
            }
        }
        // The event is passed on, so the window still gets its Show.
        return QObject::eventFilter(watched, event);
    }
};
}

QObject *fitWindowsToScreen(QObject *owner)
{
    auto *fitter = new ScreenFitter(owner);
    qApp->installEventFilter(fitter);
    return fitter;
}
