/*
 * Shows the password prompt and its messages, and runs password hashing on a pool thread. check
 * and hash move their texts into a job for run, which brings the outcome back through a promise
 * and a watcher to a callback on the owner's thread. A generation number ties each callback to the
 * latest start or drop, so a late result is discarded.
 */
#include "players/passwordprompt.h"

#include "players/password.h"
#include "widgets/messages.h"

#include <QFutureWatcher>
#include <QInputDialog>
#include <QLineEdit>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>

std::optional<std::string> askPassword(QWidget *parent, const QString &title, const QString &label)
{
    QInputDialog prompt(parent);
    prompt.setWindowTitle(title);
    prompt.setLabelText(label);
    prompt.setInputMode(QInputDialog::TextInput);
    prompt.setTextEchoMode(QLineEdit::Password);
    if (prompt.exec() != QDialog::Accepted)
        return std::nullopt;
    // An accepted empty entry is still a value, "", distinct from the nullopt of a cancelled
    // prompt.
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
    // The numbers come from the limits the check itself applies: 262144 KiB / 1024 shows as 256.
    showMessageBox(parent, applicationTitle(),
                   QStringLiteral("Пароль не проверен: сохранённый хеш пароля требует больше памяти или времени, чем "
                                  "позволяет игра (не больше %1 МиБ памяти и %2 проходов).")
                       .arg(kMaxHashMemoryKiB / 1024)
                       .arg(kMaxHashPasses),
                   QMessageBox::Warning, QMessageBox::Ok);
}

bool confirmPassword(QWidget *parent, PasswordCheck check)
{
    switch (check) {
    case PasswordCheck::Matches: return true;
    case PasswordCheck::DoesNotMatch: showWrongPassword(parent); break;
    case PasswordCheck::TooCostly: showPasswordTooCostly(parent); break;
    }
    return false;
}

PasswordWork::PasswordWork(QObject *owner) : QObject(owner) {}

void PasswordWork::drop()
{
    // A running job is not stopped, only disowned: begun as 5, its callback finds 6 and returns.
    ++m_generation;
    m_busy = false;
}

template <class T>
void PasswordWork::run(std::function<T()> work, std::function<void(const QFuture<T> &)> done)
{
    m_busy = true;
    const unsigned generation = ++m_generation;
    auto promise = std::make_shared<QPromise<T>>();
    // The watcher is this object's child: once the owner is gone, nothing
    // is told, and the pool's thread finishes into the promise alone.
    auto *watcher = new QFutureWatcher<T>(this);
    // Connected before setFuture, so a quick finish cannot be missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, done = std::move(done)] {
        watcher->deleteLater();
        // A stale callback must leave m_busy alone, since newer work may hold it.
        if (generation != m_generation)
            return;
        // Cleared before done, which may start another check; clearing afterwards would mark that
        // one idle.
        m_busy = false;
        done(watcher->future());
    });
    watcher->setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        promise->start();
        // An exception must not leave the pool's thread; kept in the promise, it is rethrown by
        // result() in the callback.
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
}

void PasswordWork::check(std::string stored, std::string typed,
                         std::function<void(const QFuture<PasswordCheck> &)> done)
{
    run<PasswordCheck>([stored = std::move(stored), typed = std::move(typed)] { return checkPassword(stored, typed); },
                       std::move(done));
}

void PasswordWork::hash(std::string typed, std::function<void(const QFuture<std::string> &)> done)
{
    run<std::string>([typed = std::move(typed)] { return hashPassword(typed); }, std::move(done));
}
