#pragma once
// The add-player dialog Form2: a new record is filled on the dialog's own
// cursor and posted by "Добавить" with the hashed password and 1000 in cash.
// Closed any other way, the new record is dropped.

#include "db/table.h"

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class TForm2;
}
class PasswordWork;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    // Opens Table1 on the location; throws EDatabaseError when it cannot.
    explicit TForm2(const DatabaseLocation &location = {}, QWidget *parent = nullptr);
    ~TForm2() override;

    TTable Table1;
    TDataSource DataSource1;

    // N3Click: Append on Table1, then show modally. Throws when Append fails
    // (before anything is shown). Returns the dialog's result.
    int openAdd();

    // Any close but the one "Добавить" makes drops the record being filled.
    void done(int result) override;

public slots:
    // "Добавить": the password is hashed off this thread, then the record
    // posted; pressed again while the hash is made, it does nothing.
    void Button1Click();

private:
    std::unique_ptr<Ui::TForm2> ui;
    PasswordWork *m_work;
};
