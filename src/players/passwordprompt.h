#pragma once
// The small prompt that asks for a player's password before a step that
// belongs to that player alone (deleting the player), and the one message
// every dialog gives for a password that does not match or a player gone.

#include <QString>

#include <optional>
#include <string>

class QWidget;

// Shows a modal prompt whose entry hides what is typed; nullopt when cancelled.
std::optional<std::string> askPassword(QWidget *parent, const QString &title, const QString &label);

void showWrongPassword(QWidget *parent);

// The stored hash asks for more memory or time than the game allows.
void showPasswordTooCostly(QWidget *parent);

// Checks typed against stored; when it does not match, says why (wrong, or
// not checkable) and returns false.
bool confirmPassword(QWidget *parent, const std::string &stored, const std::string &typed);

// The player chosen before the prompt is not in their record any more:
// another copy of the game deleted or replaced them meanwhile.
void showPlayerChanged(QWidget *parent, const QString &name);
