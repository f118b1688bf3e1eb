#pragma once
// Start-up: the application object, the windows in their order, the loop.

#include "db/location.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <string>

class TAboutBox;
class TForm1;
class TForm2;
class TForm3;
class TForm4;
class Tpsw;

// The six windows, created in this order at start-up, living until the end.
//
// Who owns what: this struct owns the main window and nothing else. The main
// window owns the five dialogs as its Qt children; none keeps a cursor of the
// main window beyond the call that hands it over, so they may go after its
// cursors. The dialog members here only look at them: they turn null when a
// dialog is gone, so neither the order of these members nor the order of
// destruction can free a window twice.
struct Windows {
    std::unique_ptr<TForm1> Form1;
    QPointer<TAboutBox> AboutBox;
    QPointer<Tpsw> psw;
    QPointer<TForm2> Form2;
    QPointer<TForm3> Form3;
    QPointer<TForm4> Form4;

    Windows();
    ~Windows();
    Windows(Windows &&) noexcept;
    Windows &operator=(Windows &&) noexcept;
};

// Creates every window on the players table at location and hands the dialogs
// to the main window. Throws when the table cannot be opened.
Windows createWindows(const DatabaseLocation &location = {});

int runApplication(int argc, char **argv);

struct CommandLine;

// A refused command line in one line, as stderr and the start-up failure box say it.
std::string refusalLine(const CommandLine &command);

// A bad configuration file, when the game was to play: the player may have
// started it from a menu, with no terminal to read, so it is said in the
// start-up failure box. Returns 1. Precondition: a QApplication exists.
int refuseConfiguration(const CommandLine &command);

// The launcher's own failure (--launcher-error), for a player who started the
// game from a menu and has no terminal: shown in the error box. Returns 1.
// Precondition: a QApplication exists.
int showLauncherError(const CommandLine &command);

// Creates the windows on the players table at location and runs the loop.
// When the windows cannot be created, shows the start-up failure box and
// returns 1. Precondition: a QApplication exists.
int startGame(const DatabaseLocation &location = {});
