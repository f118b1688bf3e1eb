/*
 * Both failure boxes come down to showMessageBox(), which blocks in exec() and gives back the
 * button pressed. The error box only titles and punctuates its message, while the start-up box
 * first composes a sentence naming the exception kind, the executable and an address. Nothing is
 * shared between calls, but a box needs a QApplication.
 */
#include "widgets/messages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

QMessageBox::StandardButton showMessageBox(QWidget *parent, const QString &title, const QString &text,
                                           QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(parent ? parent : QApplication::activeWindow());
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(icon);
    struct Choice {
        QMessageBox::StandardButton button;
        const char *text;
    };
    // The original texts, in the original order, whatever the platform's theme says.
    static const Choice choices[] = {
        {QMessageBox::Yes, "&Yes"},
        {QMessageBox::No, "&No"},
        {QMessageBox::Ok, "OK"},
        {QMessageBox::Cancel, "Cancel"},
    };
    QAbstractButton *first = nullptr;
    QAbstractButton *escape = nullptr;
    // Table order, not the order of the flags, decides which button becomes the default: with Yes
    // and No it is Yes.
    for (const Choice &c : choices) {
        if (!buttons.testFlag(c.button))
            continue;
        QAbstractButton *b = box.addButton(c.button);
        b->setText(QString::fromLatin1(c.text));
        if (!first)
            first = b;
        // A later match replaces an earlier one, so Esc means Cancel when No and Cancel are both
        // there; OK takes Esc only when it stands alone.
        if (c.button == QMessageBox::No || c.button == QMessageBox::Cancel
            || (buttons == QMessageBox::Ok && c.button == QMessageBox::Ok))
            escape = b;
    }
    if (auto *push = qobject_cast<QPushButton *>(first))
        box.setDefaultButton(push);
    if (escape)
        box.setEscapeButton(escape);
    box.exec();
    if (QAbstractButton *clicked = box.clickedButton())
        return box.standardButton(clicked);
    return buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Cancel;
}

QString applicationTitle() { return QStringLiteral("Ставкомир"); }

QString errorBoxText(const QString &message)
{
    // "Done" becomes "Done.", while "Done." and "Done!" stay, '!' (0x21) being below '.' (0x2E).
    // The empty test must come first, as back() needs a character.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void showErrorBox(const QString &message)
{
    showMessageBox(nullptr, applicationTitle(), errorBoxText(message), QMessageBox::Critical, QMessageBox::Ok);
}

QString startupFailureText(const char *kind, const QString &message)
{
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const auto address = reinterpret_cast<quintptr>(&startupFailureText);
    // The format of the original runtime, its %s and %p filled in order.
    QString text = QStringLiteral("Exception %s in module %s at %p.");
    const QString fill[] = {QString::fromLatin1(kind), module,
                            QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper()};
    qsizetype from = 0;
    for (const QString &value : fill) {
        // The search resumes after the inserted value, so a '%' in a module name is not taken for
        // the next placeholder.
        from = text.indexOf(u'%', from);
        text.replace(from, 2, value);
        from += value.size();
    }
    return text + u'\n' + message;
}

void showStartupFailureBox(const char *kind, const QString &message)
{
    showMessageBox(nullptr, QStringLiteral("Application Error"), startupFailureText(kind, message), QMessageBox::Critical,
                   QMessageBox::Ok);
}
