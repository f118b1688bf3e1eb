#include "players/passwordprompt.h"

#include "players/password.h"
#include "widgets/messages.h"

#include <QInputDialog>
#include <QLineEdit>

std::optional<std::string> askPassword(QWidget *parent, const QString &title, const QString &label)
{
    QInputDialog prompt(parent);
    prompt.setWindowTitle(title);
    prompt.setLabelText(label);
    prompt.setInputMode(QInputDialog::TextInput);
    prompt.setTextEchoMode(QLineEdit::Password);
    if (prompt.exec() != QDialog::Accepted)
        return std::nullopt;
    return prompt.textValue().toStdString();
}

void showWrongPassword(QWidget *parent)
{
    showMessageBox(parent, applicationTitle(), QStringLiteral("Неверный пароль"), QMessageBox::Warning, QMessageBox::Ok);
}

void showPlayerChanged(QWidget *parent, const QString &name)
{
    showMessageBox(parent, applicationTitle(),
                   QStringLiteral("Игрок %1 удалён или изменён в другой копии игры. Ничего не удалено.").arg(name),
                   QMessageBox::Warning, QMessageBox::Ok);
}

void showPasswordTooCostly(QWidget *parent)
{
    showMessageBox(parent, applicationTitle(),
                   QStringLiteral("Пароль не проверен: сохранённый хеш пароля требует больше памяти или времени, чем "
                                  "позволяет игра (не больше %1 МиБ памяти и %2 проходов).")
                       .arg(kMaxHashMemoryKiB / 1024)
                       .arg(kMaxHashPasses),
                   QMessageBox::Warning, QMessageBox::Ok);
}

bool confirmPassword(QWidget *parent, const std::string &stored, const std::string &typed)
{
    switch (checkPassword(stored, typed)) {
    case PasswordCheck::Matches: return true;
    case PasswordCheck::DoesNotMatch: showWrongPassword(parent); break;
    case PasswordCheck::TooCostly: showPasswordTooCostly(parent); break;
    }
    return false;
}
