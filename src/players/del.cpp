#include "players/del.h"

#include "ui_del.h"

#include "players/password.h"
#include "players/passwordprompt.h"
#include "ui/guard.h"

TForm3::TForm3(const std::string &fileName, QWidget *parent)
    : QDialog(parent), Table1("Table1", fileName), DataSource1(&Table1), ui(std::make_unique<Ui::TForm3>())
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
        if (!Table1.isEmpty()) {
            const auto typed = askPassword(this, windowTitle(),
                                           QStringLiteral("Пароль игрока %1:").arg(QString::fromStdString(name)));
            if (!typed)
                return;
            if (!passwordMatches(Table1.fieldText("Password"), *typed)) {
                showWrongPassword(this);
                return;
            }
        }
        Table1.Delete();
    });
}

void TForm3::Button2Click() { close(); }
