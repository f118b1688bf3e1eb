#include "players/add.h"

#include "ui_add.h"

#include "core/money.h"
#include "players/fields.h"
#include "players/names.h"
#include "players/passwordprompt.h"
#include "players/schema.h"
#include "widgets/guard.h"

namespace {
constexpr Money kStartingCash = 10000000; // 1000 in ten-thousandths
}

TForm2::TForm2(const DatabaseLocation &location, QWidget *parent)
    : QDialog(parent), Table1("Table1", location, playersShape()), DataSource1(&Table1), ui(std::make_unique<Ui::TForm2>()),
      m_work(new PasswordWork(this))
{
    ui->setupUi(this);
    setFixedSize(size());
    move(207, 107);
    Table1.setBeforePost(checkPlayerRecord);
    Table1.Open();
    ui->DBEdit1->setDataSource(&DataSource1);
}

TForm2::~TForm2() = default;

int TForm2::openAdd()
{
    Table1.Append();
    // A password typed for the previous player must not carry over.
    ui->DBEdit2->clear();
    ui->DBEdit1->setFocus();
    return exec();
}

void TForm2::Button1Click()
{
    if (m_work->busy())
        return;
    // The hash is made off this thread; the record is posted when it is there.
    m_work->hash(ui->DBEdit2->text().toStdString(), [this](const QFuture<std::string> &f) {
        bool added = false;
        guard([&] {
            Table1.setFieldText(kPasswordField, f.result());
            Table1.setFieldMoney(kCashField, kStartingCash);
            // A refused record (no name, or one already held) stays in insert
            // state for another try.
            Table1.Post();
            added = true;
        });
        if (!added) {
            ui->DBEdit1->setFocus();
            ui->DBEdit1->selectAll();
            return;
        }
        ui->DBEdit2->clear();
        accept();
    });
}

void TForm2::done(int result)
{
    m_work->drop();
    if (result != Accepted && Table1.state() != TTable::State::Browse)
        guard([&] { Table1.Cancel(); });
    QDialog::done(result);
}
