#pragma once
// The small prompt that asks for a player's password before a step that
// belongs to that player alone (deleting the player), the one message
// every dialog gives for a password that does not match or a player gone,
// and the hashing that the dialogs leave to another thread.

#include "players/password.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QWidget;

// Shows a modal prompt whose entry hides what is typed; nullopt when cancelled.
std::optional<std::string> askPassword(QWidget *parent, const QString &title, const QString &label);

void showWrongPassword(QWidget *parent);

// The stored hash asks for more memory or time than the game allows.
void showPasswordTooCostly(QWidget *parent);

// True for a match; otherwise says why (wrong, or not checkable) and returns false.
bool confirmPassword(QWidget *parent, PasswordCheck check);

// The player chosen before the prompt is not in their record any more:
// another copy of the game deleted or replaced them meanwhile.
void showPlayerChanged(QWidget *parent, const QString &name);

// A dialog's hashing on a thread of the pool: a hash takes up to a second or
// so, and the window (a race running behind the dialog) goes on meanwhile.
// The work gets copies of the texts and touches nothing of the dialog. Its
// result reaches `done` on the dialog's thread, as a finished future whose
// result() rethrows what the work threw, unless the owner is gone or the
// work was dropped since it began.
class PasswordWork : public QObject {
    Q_OBJECT
public:
    explicit PasswordWork(QObject *owner);

    // Work has begun and its result has not reached `done` yet.
    bool busy() const { return m_busy; }
    // The dialog closed: a result still to come is thrown away.
    void drop();

    void check(std::string stored, std::string typed, std::function<void(const QFuture<PasswordCheck> &)> done);
    void hash(std::string typed, std::function<void(const QFuture<std::string> &)> done);

private:
    template <class T>
    void run(std::function<T()> work, std::function<void(const QFuture<T> &)> done);

    bool m_busy = false;
    unsigned m_generation = 0;
};
