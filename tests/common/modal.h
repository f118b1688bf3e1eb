#pragma once
// Answers the modal windows a test provokes, in one of two ways:
// - by choice: every message box that comes up is recorded (seen) and the
//   button the chooser names is clicked; other modal dialogs go to onDialog;
// - in order: the message boxes and prompts are given the answers one after
//   another and what each said is recorded (texts); one nobody expected is
//   noted as "unexpected: ..." and closed, so a wrong turn fails the test
//   instead of hanging it.

#include <QAbstractButton>
#include <QDialog>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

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

    using Answer = std::function<void(QWidget *)>;
    using Answers = std::vector<Answer>;
    explicit ModalAnswerer(Answers answers) : m_answers(std::move(answers)), m_inOrder(true)
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        m_timer.start(5);
    }

    QList<Seen> seen;
    QStringList dialogs; // object names of the other modal windows, in order
    QStringList texts;   // in order: the boxes' texts and the prompts' labels

private:
    void answerInOrder()
    {
        QWidget *w = QApplication::activeModalWidget();
        auto *box = qobject_cast<QMessageBox *>(w);
        auto *prompt = qobject_cast<QInputDialog *>(w);
        if ((!box && !prompt) || !w->isVisible())
            return;
        texts << (box ? box->text() : prompt->labelText());
        if (m_next < m_answers.size()) {
            m_answers[m_next++](w);
        } else {
            texts.last().prepend(QStringLiteral("unexpected: "));
            static_cast<QDialog *>(w)->reject();
        }
    }

    void poll()
    {
        if (m_inOrder) {
            answerInOrder();
            return;
        }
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
    Answers m_answers;
    std::size_t m_next = 0;
    bool m_inOrder = false;
    QTimer m_timer;
};
