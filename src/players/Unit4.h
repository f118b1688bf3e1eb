#pragma once
// The change-player dialog Form4: pick a player's name, type that player's
// password, "ОК". The player's cursor moves only once the password matches.
// No title bar buttons; neither button answers Enter or Esc. The password
// is checked on another thread; "ОК" pressed again meanwhile does nothing.

#include "db/table.h"

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class TForm4;
}
class CursorModel;
class DataLink;
class PasswordWork;
class PlayerSeat;

class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget *parent = nullptr);
    ~TForm4() override;

    // "Смена": re-reads the seat's cursor, lists every player's name in table
    // order (the list reads the names it shows) and shows the dialog modally; "ОК" moves the cursor to the
    // chosen record and admits that player to the seat. Throws when the re-read fails. seat must outlive the call.
    int execFor(PlayerSeat &seat);

public slots:
    void Button1Click();
    void Button2Click();

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Checks typed for the player of that name off this thread; a match
    // moves the player's cursor there and closes the dialog.
    void checkAndMove(const QString &name, const std::string &typed);

    std::unique_ptr<Ui::TForm4> ui;
    PlayerSeat *m_seat = nullptr;
    TTable *m_player = nullptr;
    // The names, read as the list shows them.
    TDataSource m_source;
    DataLink *m_link;
    CursorModel *m_names;
    PasswordWork *m_work;
};
