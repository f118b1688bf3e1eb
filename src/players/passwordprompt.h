#pragma once
// The small prompt that asks for a player's password before a step that
// belongs to that player alone (deleting the player), and the one message
// every dialog gives for a password that does not match.

#include <QString>

#include <optional>
#include <string>

class QWidget;

// Shows a modal prompt whose entry hides what is typed; nullopt when cancelled.
std::optional<std::string> askPassword(QWidget *parent, const QString &title, const QString &label);

void showWrongPassword(QWidget *parent);
