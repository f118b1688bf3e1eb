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

public slots:
    void Button1Click();
    void Button2Click();

private:
    std::unique_ptr<Ui::TForm3> ui;
};
