/*
 * Keeps a line edit and one field of the current record in step. The link's changed() leads to
 * refresh(), which copies the field into the edit; typing goes the other way through userEdited(),
 * and finishEditing() posts. m_busy keeps the last two from running inside each other.
 */
#include "widgets/dbedit.h"

#include "db/table.h"
#include "widgets/datalink.h"
#include "widgets/guard.h"

#include <QKeyEvent>

TDBEdit::TDBEdit(QWidget *parent) : QLineEdit(parent), m_link(new DataLink(this))
{
    connect(m_link, &DataLink::changed, this, &TDBEdit::refresh);
    connect(this, &QLineEdit::textEdited, this, &TDBEdit::userEdited);
    connect(this, &QLineEdit::editingFinished, this, &TDBEdit::finishEditing);
}

void TDBEdit::setDataField(const QString &field)
{
    m_field = field;
    refresh();
}

void TDBEdit::setDataSource(TDataSource *source) { m_link->setDataSource(source); }

TDataSource *TDBEdit::dataSource() const { return m_link->dataSource(); }

TTable *TDBEdit::table() const { return m_link->table(); }

void TDBEdit::refresh()
{
    TTable *t = table();
    QString value;
    if (t && t->active() && !m_field.isEmpty()) {
        try {
            value = QString::fromStdString(t->fieldText(m_field.toStdString()));
        } catch (const std::exception &) {
            value.clear();
        }
    }
    // setText() does not emit textEdited, so this never comes back as typing. The cursor stays
    // where it was, cut to the new length: position 5 in a value of 3 characters becomes 3.
    if (value != text()) {
        const int pos = cursorPosition();
        setText(value);
        setCursorPosition(qMin(pos, int(value.size())));
    }
}

void TDBEdit::userEdited(const QString &typed)
{
    TTable *t = table();
    if (!t || m_busy)
        return;
    m_busy = true;
    // Taken before Edit() and setFieldText(), whose notices can run refresh() and replace the
    // text.
    const int pos = cursorPosition();
    guard([&] {
        try {
            if (t->state() == TTable::State::Browse)
                t->Edit();
            t->setFieldText(m_field.toStdString(), typed.toStdString());
        } catch (...) {
            refresh();
            throw;
        }
    });
    if (text() != typed && t->state() != TTable::State::Browse) {
        setText(typed);
    }
    setCursorPosition(pos);
    m_busy = false;
}

void TDBEdit::finishEditing()
{
    TTable *t = table();
    if (!t || !m_postOnExit || m_busy)
        return;
    if (t->state() == TTable::State::Browse || !t->modified())
        return;
    m_busy = true;
    bool refused = false;
    guard([&] {
        try {
            t->Post();
        } catch (...) {
            refused = true;
            // Cancel comes before refresh(), so that the edit is filled from the record after the
            // change is dropped.
            t->Cancel();
            refresh();
            throw;
        }
    });
    m_busy = false;
    if (refused) {
        // Back into the edit, the stored value selected, to be typed over.
        setFocus(Qt::OtherFocusReason);
        selectAll();
    }
}

void TDBEdit::keyPressEvent(QKeyEvent *event)
{
    TTable *t = table();
    // In other states Esc is left to QLineEdit.
    if (event->key() == Qt::Key_Escape && t && t->state() == TTable::State::Edit) {
        guard([&] { t->Cancel(); });
        refresh();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
