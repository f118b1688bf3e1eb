#include "players/pass.h"

#include "ui_pass.h"

#include "db/table.h"
#include "players/password.h"
#include "players/passwordprompt.h"
#include "widgets/guard.h"

#include <QScreen>

Tpsw::Tpsw(TTable &mainTable1, TTable &mainTable2, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::Tpsw>()), Table1(mainTable1), Table2(mainTable2)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    if (QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

Tpsw::~Tpsw() = default;

int Tpsw::openFor(const QString &marker)
{
    ui->Password->clear();
    ui->Label2->setText(marker);
    ui->Label2->adjustSize(); // the label grows with its text
    ui->Password->setFocus();
    return exec();
}

void Tpsw::OKBtnClick()
{
    guard([&] {
        const std::string typed = ui->Password->text().toStdString();
        const QString marker = ui->Label2->text();
        // A hash too costly to check keeps the player out like a wrong
        // password, but says so: the password may well be right.
        bool tooCostly = false;
        const auto keepOut = [&](TTable &t, const QString &servedBy) {
            const PasswordCheck check = checkPassword(t.fieldText("Password"), typed);
            if (check != PasswordCheck::Matches && marker == servedBy) {
                tooCostly = check == PasswordCheck::TooCostly;
                t.First();
            }
        };
        keepOut(Table2, QStringLiteral("Игрок2"));
        keepOut(Table1, QStringLiteral("Игрок1"));
        Table1.Refresh();
        if (tooCostly)
            showPasswordTooCostly(this);
    });
    accept();
}

void Tpsw::CancelBtnClick()
{
    guard([&] {
        const QString marker = ui->Label2->text();
        if (marker == QStringLiteral("Игрок2"))
            Table2.First();
        if (marker == QStringLiteral("Игрок1"))
            Table1.First();
    });
    QDialog::reject();
}

// Esc, the title bar's close button and Alt+F4 all end up here.
void Tpsw::reject() { CancelBtnClick(); }
