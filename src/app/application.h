#pragma once
// Start-up: the application object, the windows in their order, the loop.

#include <QString>

int runApplication(int argc, char **argv);

// Creates the windows on the players table fileName and runs the loop.
// When the windows cannot be created, shows the start-up failure box and
// returns 1. Precondition: a QApplication exists.
int startGame(const QString &fileName = QStringLiteral("table.db"));
