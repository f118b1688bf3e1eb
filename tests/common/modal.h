#pragma once
// Answers the modal message boxes a test provokes: every box that comes up
// is recorded and the button named by the chooser is clicked.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

class ModalAnswerer : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
    };
    using Chooser = std::function<QString(const Seen &)>;

    explicit ModalAnswerer(Chooser chooser = [](const Seen &) { return QStringLiteral("OK"); })
        : m_chooser(std::move(chooser))
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        m_timer.start(10);
    }

    QList<Seen> seen;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        const Seen s{box->windowTitle(), box->text()};
        seen << s;
        const QString wanted = m_chooser(s);
        for (QAbstractButton *b : box->buttons())
            if (b->text() == wanted) {
                b->click();
                return;
            }
        box->reject();
    }

    Chooser m_chooser;
    QTimer m_timer;
};
