#include "players/del.h"

#include "ui_del.h"

#include "players/password.h"
#include "players/passwordprompt.h"
#include "players/schema.h"
#include "widgets/guard.h"

TForm3::TForm3(const DatabaseLocation &location, QWidget *parent)
    : QDialog(parent), Table1("Table1", location, playersShape()), DataSource1(&Table1), ui(std::make_unique<Ui::TForm3>())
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
    guard([&] {
        const std::string name = Table1.fieldText("Name");
        if (name == "Computer")
            return; // the machine's player stays, without a word
        // An empty table has no player to ask for; Delete reports it.
        if (Table1.isEmpty()) {
            Table1.Delete();
            return;
        }
        const auto typed = askPassword(this, windowTitle(),
                                       QStringLiteral("Пароль игрока %1:").arg(QString::fromStdString(name)));
        if (!typed)
            return;
        // While the prompt was open another copy of the game may have
        // deleted the player, or put someone else in the record: the
        // password is checked against the record as it is now.
        enum { Gone, Changed, Checked } refusal = Gone;
        PasswordCheck check = PasswordCheck::DoesNotMatch;
        const bool deleted = Table1.Delete([&] {
            if (Table1.fieldText("Name") != name) {
                refusal = Changed;
                return false;
            }
            refusal = Checked;
            check = checkPassword(Table1.fieldText("Password"), *typed);
            return check == PasswordCheck::Matches;
        });
        if (deleted)
            return;
        if (refusal != Checked)
            showPlayerChanged(this, QString::fromStdString(name));
        else if (check == PasswordCheck::TooCostly)
            showPasswordTooCostly(this);
        else
            showWrongPassword(this);
    });
}

void TForm3::Button2Click() { close(); }
