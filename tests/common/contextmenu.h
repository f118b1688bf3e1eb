#pragma once
// Opens a widget's context menu as the menu key does and triggers the
// action named `name` in it (a disabled action does nothing), then closes it.

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

inline void chooseFromContextMenu(QWidget *widget, const char *name)
{
    bool seen = false;
    QTimer::singleShot(0, widget, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        seen = true;
        if (auto *action = menu->findChild<QAction *>(QString::fromLatin1(name)))
            action->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(widget, &event);
    QVERIFY2(seen, "no context menu");
}
