#pragma once
// The password dialog psw: confirms the player named by Label2 ("Игрок1" or
// "Игрок2") against the main window's cursors, which each opening is handed. A player whose cursor's record
// the typed password does not match goes back to the table's first record.
//
// OKBtnClick, in this order (a failing step ends the sequence; the dialog
// still closes with OK):
//   1. no match for Table2's record and the marker is "Игрок2": Table2.First()
//   2. no match for Table1's record and the marker is "Игрок1": Table1.First()
//   3. Table1.Refresh()
// CancelBtnClick, and every other way of closing: the named player's cursor
// goes to its first record.
// Each record's hash is checked on another thread while the dialog waits
// with its event loop running; OK pressed again meanwhile does nothing, and
// a check still running when the dialog closes is forgotten.

#include <QDialog>

#include <memory>

namespace Ui {
class Tpsw;
}
class PasswordWork;
class TTable;

class Tpsw : public QDialog {
    Q_OBJECT
public:
    explicit Tpsw(QWidget *parent = nullptr);
    ~Tpsw() override;

    // dbcb1Click / dbcb2Click: clears Password, sets Label2 to marker
    // ("Игрок1" or "Игрок2") and shows the dialog modally on the main
    // window's player cursors, which it holds for this call only. Shown
    // without them, OK checks nothing and closes.
    int openFor(const QString &marker, TTable &Table1, TTable &Table2);

    void reject() override;
    void done(int result) override;

public slots:
    void OKBtnClick();
    void CancelBtnClick();

private:
    std::unique_ptr<Ui::Tpsw> ui;
    PasswordWork *m_work;
    TTable *m_table1 = nullptr;
    TTable *m_table2 = nullptr;
};
