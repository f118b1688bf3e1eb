#pragma once
// Answers the modal message boxes a test provokes: every box that comes up
// is recorded and the button named by the chooser is clicked.

#include <QAbstractButton>
#include <QDialog>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

class ModalAnswerer : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
    };
    using Chooser = std::function<QString(const Seen &)>;

    // Called for a modal window that is not a message box, once per showing;
    // it is expected to fill it in and close it.
    using DialogHandler = std::function<void(QDialog *)>;

    explicit ModalAnswerer(Chooser chooser = [](const Seen &) { return QStringLiteral("OK"); },
                           DialogHandler onDialog = {})
        : m_chooser(std::move(chooser)), m_onDialog(std::move(onDialog))
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        m_timer.start(10);
    }

    QList<Seen> seen;
    QStringList dialogs; // object names of the other modal windows, in order

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) {
            auto *dialog = qobject_cast<QDialog *>(modal);
            if (dialog && m_onDialog && !dialog->property("answered").toBool()) {
                dialog->setProperty("answered", true);
                connect(dialog, &QDialog::finished, dialog, [dialog] { dialog->setProperty("answered", false); },
                        Qt::SingleShotConnection);
                dialogs << dialog->objectName();
                // Queued, so a window the handler opens in turn is answered too
                // (a timer is not re-entered while its slot runs).
                QPointer<QDialog> guarded(dialog);
                QMetaObject::invokeMethod(
                    this, [this, guarded] { if (guarded) m_onDialog(guarded); }, Qt::QueuedConnection);
            }
            return;
        }
        if (box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        const Seen s{box->windowTitle(), box->text()};
        seen << s;
        const QString wanted = m_chooser ? m_chooser(s) : QStringLiteral("OK");
        QPointer<QMessageBox> guarded(box);
        QMetaObject::invokeMethod(
            this,
            [guarded, wanted] {
                if (!guarded)
                    return;
                for (QAbstractButton *b : guarded->buttons())
                    if (b->text() == wanted) {
                        b->click();
                        return;
                    }
                guarded->reject();
            },
            Qt::QueuedConnection);
    }

    Chooser m_chooser;
    DialogHandler m_onDialog;
    QTimer m_timer;
};
