#include "players/del.h"

#include "ui_del.h"

#include "players/fields.h"
#include "players/password.h"
#include "players/passwordprompt.h"
#include "players/schema.h"
#include "widgets/guard.h"

TForm3::TForm3(const DatabaseLocation &location, QWidget *parent)
    : QDialog(parent), Table1("Table1", location, playersShape()), DataSource1(&Table1), ui(std::make_unique<Ui::TForm3>()),
      m_work(new PasswordWork(this))
{
    ui->setupUi(this);
    move(207, 107);
    Table1.Open();
    ui->DBGrid1->setDataSource(&DataSource1);
}

TForm3::~TForm3() = default;

int TForm3::openDelete()
{
    Table1.Refresh();
    ui->DBGrid1->setFocus();
    return exec();
}

void TForm3::Button1Click()
{
    if (m_work->busy())
        return;
    guard([&] {
        const std::string name = Table1.fieldText(kNameField);
        if (name == kComputerPlayer)
            return; // the machine's player stays, without a word
        // An empty table has no player to ask for; Delete reports it.
        if (Table1.isEmpty()) {
            Table1.Delete();
            return;
        }
        const auto typed = askPassword(this, windowTitle(),
                                       QStringLiteral("Пароль игрока %1:").arg(QString::fromStdString(name)));
        if (typed)
            checkAndDelete(name, Table1.fieldText(kPasswordField), *typed);
    });
}

void TForm3::checkAndDelete(const std::string &name, const std::string &stored, const std::string &typed)
{
    // The grid stays where the password was typed for until it is settled.
    ui->DBGrid1->setEnabled(false);
    m_work->check(stored, typed, [this, name, stored, typed](const QFuture<PasswordCheck> &f) {
        ui->DBGrid1->setEnabled(true);
        guard([&] {
            const PasswordCheck check = f.result();
            // While the prompt was open and the hash ran another copy of the
            // game may have deleted the player, or put someone else in the
            // record: the record as it is now must hold the hash checked.
            enum { Gone, Rehash, Checked } refusal = Gone;
            std::string now;
            const bool deleted = Table1.Delete([&] {
                if (Table1.fieldText(kNameField) != name)
                    return false;
                now = Table1.fieldText(kPasswordField);
                refusal = now == stored ? Checked : Rehash;
                return refusal == Checked && check == PasswordCheck::Matches;
            });
            if (deleted)
                return;
            if (refusal == Rehash)
                checkAndDelete(name, now, typed);
            else if (refusal == Gone)
                showPlayerChanged(this, QString::fromStdString(name));
            else if (check == PasswordCheck::TooCostly)
                showPasswordTooCostly(this);
            else
                showWrongPassword(this);
        });
    });
}

void TForm3::Button2Click() { close(); }

void TForm3::done(int result)
{
    // A check still running is forgotten with the dialog's closing.
    m_work->drop();
    ui->DBGrid1->setEnabled(true);
    QDialog::done(result);
}
