#include "players/pass.h"

#include "ui_pass.h"

#include "db/table.h"
#include "players/password.h"
#include "ui/guard.h"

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
        if (!passwordMatches(Table2.fieldText("Password"), typed) && marker == QStringLiteral("Игрок2"))
            Table2.First();
        if (!passwordMatches(Table1.fieldText("Password"), typed) && marker == QStringLiteral("Игрок1"))
            Table1.First();
        Table1.Refresh();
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
