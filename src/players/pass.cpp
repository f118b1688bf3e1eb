#include "players/pass.h"

#include "ui_pass.h"

#include "db/table.h"
#include "players/fields.h"
#include "players/password.h"
#include "players/passwordprompt.h"
#include "widgets/guard.h"

#include <QScreen>

#include <functional>
#include <memory>

Tpsw::Tpsw(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::Tpsw>()), m_work(new PasswordWork(this))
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

int Tpsw::openFor(const QString &marker, TTable &Table1, TTable &Table2)
{
    m_work->drop();
    ui->Password->clear();
    ui->Label2->setText(marker);
    ui->Label2->adjustSize(); // the label grows with its text
    ui->Password->setFocus();
    m_table1 = &Table1;
    m_table2 = &Table2;
    const int result = exec();
    m_table1 = m_table2 = nullptr;
    return result;
}

void Tpsw::OKBtnClick()
{
    if (m_work->busy())
        return;
    if (!m_table1 || !m_table2) {
        accept();
        return;
    }
    const std::string typed = ui->Password->text().toStdString();
    const QString marker = ui->Label2->text();
    // A hash too costly to check keeps the player out like a wrong
    // password, but says so: the password may well be right.
    auto tooCostly = std::make_shared<bool>(false);
    // One step: the record's hash checked off this thread, then the cursor
    // moved or not, then `next`; a failing step ends the sequence.
    const auto keepOut = [this, typed, marker, tooCostly](TTable &t, const QString &servedBy,
                                                          std::function<void()> next) {
        std::string stored;
        bool read = false;
        guard([&] {
            stored = t.fieldText(kPasswordField);
            read = true;
        });
        if (!read) {
            accept();
            return;
        }
        m_work->check(stored, typed, [this, &t, servedBy, marker, tooCostly, next](const QFuture<PasswordCheck> &f) {
            bool stepped = false;
            guard([&] {
                const PasswordCheck check = f.result();
                if (check != PasswordCheck::Matches && marker == servedBy) {
                    *tooCostly = check == PasswordCheck::TooCostly;
                    t.First();
                }
                stepped = true;
            });
            if (stepped)
                next();
            else
                accept();
        });
    };
    TTable *const Table1 = m_table1;
    keepOut(*m_table2, QStringLiteral("Игрок2"), [this, keepOut, tooCostly, Table1] {
        keepOut(*Table1, QStringLiteral("Игрок1"), [this, tooCostly, Table1] {
            guard([&] {
                Table1->Refresh();
                if (*tooCostly)
                    showPasswordTooCostly(this);
            });
            accept();
        });
    });
}

void Tpsw::CancelBtnClick()
{
    guard([&] {
        const QString marker = ui->Label2->text();
        if (marker == QStringLiteral("Игрок2") && m_table2)
            m_table2->First();
        if (marker == QStringLiteral("Игрок1") && m_table1)
            m_table1->First();
    });
    QDialog::reject();
}

// Esc, the title bar's close button and Alt+F4 all end up here.
void Tpsw::reject() { CancelBtnClick(); }

void Tpsw::done(int result)
{
    // A check still running is forgotten with the dialog's closing.
    m_work->drop();
    QDialog::done(result);
}
