#pragma once
// Start-up: the application object, the windows in their order, the loop.

#include <QString>

#include <memory>

class TAboutBox;
class TForm1;
class TForm2;
class TForm3;
class TForm4;
class Tpsw;

// The six windows, created in this order at start-up, living until the end.
struct Windows {
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TAboutBox> AboutBox;
    std::unique_ptr<Tpsw> psw;
    std::unique_ptr<TForm2> Form2;
    std::unique_ptr<TForm3> Form3;
    std::unique_ptr<TForm4> Form4;

    Windows();
    ~Windows();
    Windows(Windows &&) noexcept;
    Windows &operator=(Windows &&) noexcept;
};

// Creates every window on the players table fileName and hands the dialogs
// to the main window. Throws when the table cannot be opened.
Windows createWindows(const QString &fileName);

int runApplication(int argc, char **argv);

// Creates the windows on the players table fileName and runs the loop.
// When the windows cannot be created, shows the start-up failure box and
// returns 1. Precondition: a QApplication exists.
int startGame(const QString &fileName = QStringLiteral("table.db"));
