#include "players/Unit4.h"

#include "ui_Unit4.h"

#include "db/table.h"
#include "players/fields.h"
#include "players/password.h"
#include "players/passwordprompt.h"
#include "players/seat.h"
#include "widgets/cursormodel.h"
#include "widgets/datalink.h"
#include "widgets/guard.h"
#include "widgets/messages.h"

#include <QKeyEvent>

TForm4::TForm4(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::TForm4>()), m_link(new DataLink(this)),
      m_names(new CursorModel(m_link, this)), m_work(new PasswordWork(this))
{
    ui->setupUi(this);
    m_names->setColumns({QString::fromLatin1(kNameField)});
    connect(m_link, &DataLink::changed, m_names, &CursorModel::reload);
    ui->cb1->setModel(m_names);
    // A title and nothing else: no system menu, so no buttons either.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The form's size is the one that just fits its controls.
    setFixedSize(size());
    move(207, 120);
}

TForm4::~TForm4() = default;

int TForm4::execFor(PlayerSeat &seat)
{
    TTable &playerCursor = seat.cursor();
    // Picks up players added, renamed or deleted through other cursors.
    playerCursor.Refresh();
    m_seat = &seat;
    m_player = &playerCursor;
    m_source.setDataSet(&playerCursor);
    m_link->setDataSource(&m_source);
    ui->cb1->setCurrentText(QString::fromStdString(playerCursor.fieldText(kNameField)));
    ui->Edit1->clear();
    ui->Button1->setFocus();
    const int result = exec();
    m_player = nullptr;
    m_seat = nullptr;
    return result;
}

void TForm4::Button1Click()
{
    if (m_player && !m_work->busy())
        guard([&] { checkAndMove(ui->cb1->currentText(), ui->Edit1->text().toStdString()); });
}

void TForm4::checkAndMove(const QString &name, const std::string &typed)
{
    const std::string wanted = name.toStdString();
    const int index = m_player->indexOf(kNameField, wanted);
    if (index < 0) {
        showMessageBox(this, applicationTitle(), QStringLiteral("Игрок \"%1\" не найден").arg(name),
                       QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
    const std::string stored = m_player->rowText(index, kPasswordField);
    m_work->check(stored, typed, [this, name, typed, wanted, stored](const QFuture<PasswordCheck> &f) {
        guard([&] {
            if (!m_player || !m_seat)
                return;
            // Another copy of the game may have changed the players while the
            // hash ran: the record is looked for again, and checked again
            // when it holds another hash now.
            const int now = m_player->indexOf(kNameField, wanted);
            if (now < 0 || m_player->rowText(now, kPasswordField) != stored) {
                checkAndMove(name, typed);
                return;
            }
            if (!confirmPassword(this, f.result()))
                return;
            m_player->moveTo(now);
            m_seat->admit(stored);
            accept();
        });
    });
}

void TForm4::Button2Click() { reject(); }

void TForm4::done(int result)
{
    // A check still running is forgotten with the dialog's closing.
    m_work->drop();
    QDialog::done(result);
}

void TForm4::keyPressEvent(QKeyEvent *event)
{
    // Esc would reject the dialog; here it does nothing.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
