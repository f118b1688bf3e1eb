#pragma once
// The delete-player dialog Form3: a read-only grid of the players on the
// dialog's own cursor; "Удалить" deletes the selected player once that
// player's password has been given, except the machine's "Computer".

#include "db/table.h"

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class TForm3;
}
class PasswordWork;

class TForm3 : public QDialog {
    Q_OBJECT
public:
    // Opens Table1 on the location; throws EDatabaseError when it cannot.
    explicit TForm3(const DatabaseLocation &location = {}, QWidget *parent = nullptr);
    ~TForm3() override;

    TTable Table1;
    TDataSource DataSource1;

    // "Удаление": re-reads Table1 so the grid shows the table as it is now,
    // then shows the dialog modally. Throws when the re-read fails.
    int openDelete();

    // A check still running is forgotten when the dialog closes.
    void done(int result) override;

public slots:
    // "Удалить": the player's password is asked for and checked off this
    // thread; pressed again while that runs, it does nothing.
    void Button1Click();
    void Button2Click();

private:
    void checkAndDelete(const std::string &name, const std::string &stored, const std::string &typed);

    std::unique_ptr<Ui::TForm3> ui;
    PasswordWork *m_work;
};
