/*
 * Shows modal message boxes and builds their texts. Both the error box and the startup failure box
 * end in messageDlg(), which turns button flags into push buttons that each carry their result
 * code as a property, then blocks until the box closes. The text helpers show nothing themselves.
 */
#include "ui/messages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

int messageDlg(QWidget *parent, const QString &title, const QString &text, MsgType type, int buttons)
{
    // With no parent given, the active window becomes the owner; it may be null, and the box then
    // has none.
    QMessageBox box(parent ? parent : QApplication::activeWindow());
    box.setWindowTitle(title);
    box.setText(text);
    switch (type) {
    case MsgType::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MsgType::Confirmation:
        box.setIcon(QMessageBox::Question);
        break;
    case MsgType::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MsgType::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    }
    struct Choice {
        int flag;
        const char *text;
        QMessageBox::ButtonRole role;
        int result;
    };
    // Table order decides which button becomes the default: the first one whose flag is set. For
    // mbYes | mbNo that is Yes, while Escape goes to No.
    static const Choice choices[] = {
        {mbYes, "&Yes", QMessageBox::YesRole, mrYes},
        {mbNo, "&No", QMessageBox::NoRole, mrNo},
        {mbOK, "OK", QMessageBox::AcceptRole, mrOK},
        {mbCancel, "Cancel", QMessageBox::RejectRole, mrCancel},
    };
    QPushButton *first = nullptr;
    QPushButton *escape = nullptr;
    for (const Choice &c : choices) {
        if (!(buttons & c.flag))
            continue;
        QPushButton *b = box.addButton(QString::fromLatin1(c.text), c.role);
        b->setProperty("modalResult", c.result);
        if (!first)
            first = b;
        // The last match wins, so Cancel takes Escape from No when both are shown. OK takes it
        // only when it is the sole button.
        if (c.flag == mbNo || c.flag == mbCancel || (buttons == mbOK && c.flag == mbOK))
            escape = b;
    }
    if (first)
        box.setDefaultButton(first);
    if (escape)
        box.setEscapeButton(escape);
    box.exec();
    if (auto *clicked = qobject_cast<QPushButton *>(box.clickedButton()))
        return clicked->property("modalResult").toInt();
    // Reached when no push button was recorded as clicked: the answer is No where that was
    // offered, otherwise Cancel, even if the box had no such button.
    return (buttons & mbNo) ? int(mrNo) : int(mrCancel);
}

QString applicationTitle() { return QStringLiteral("Ставкомир"); }

QString errorBoxText(const QString &message)
{
    // Compares character codes: letters and digits lie above the full stop and get one added,
    // while a closing '.', '!' or ')' is left as it is. The empty test must come first, as back()
    // needs a character.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void showErrorBox(const QString &message)
{
    messageDlg(nullptr, applicationTitle(), errorBoxText(message), MsgType::Error, mbOK);
}

QString startupFailureText(const char *kind, const QString &message)
{
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const auto address = reinterpret_cast<quintptr>(&startupFailureText);
    // The format of the original runtime, its %s and %p filled in order.
    QString text = QStringLiteral("Exception %s in module %s at %p.");
    // The address is padded to at least eight upper-case hex digits: 0x4a10 becomes 00004A10.
    const QString fill[] = {QString::fromLatin1(kind), module,
                            QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper()};
    // The search resumes after each inserted value, so a percent sign in the module name is not
    // taken for the next placeholder. Both placeholders are two characters long, hence the fixed
    // 2.
    qsizetype from = 0;
    for (const QString &value : fill) {
        from = text.indexOf(u'%', from);
        text.replace(from, 2, value);
        from += value.size();
    }
    return text + u'\n' + message;
}

void showStartupFailureBox(const char *kind, const QString &message)
{
    messageDlg(nullptr, QStringLiteral("Application Error"), startupFailureText(kind, message), MsgType::Error, mbOK);
}
