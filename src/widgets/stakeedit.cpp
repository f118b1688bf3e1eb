/*
 * The value lives in m_text, three characters of digits and blanks, and the QLineEdit beneath is
 * just its picture with "_" for blanks. Keys, paste, cut and input methods change m_text through
 * put(), then display() redraws it and places the cursor. QLineEdit's own editing is bypassed, so
 * a new way of editing must follow the same two steps and test isReadOnly() first.
 */
#include "widgets/stakeedit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>

namespace {
bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
}

StakeEdit::StakeEdit(QWidget *parent) : QLineEdit(parent), m_text(kWidth, u' ')
{
    setMaxLength(kWidth);
    // Only our handlers change the text; a drop cannot.
    setAcceptDrops(false);
    display(0);
}

void StakeEdit::setEditMask(const QString &mask)
{
    if (mask != QLatin1String(kEditMask))
        qWarning("StakeEdit: unsupported mask %s", qPrintable(mask));
}

// "7" becomes two blanks and 7; "12345" is cut to 123. "_" counts as a blank, so a displayed text
// can be given back.
void StakeEdit::setMaskedText(const QString &text)
{
    QString kept;
    for (QChar c : text)
        if (isAsciiDigit(c))
            kept += c;
        else if (c == u' ' || c == u'_')
            kept += u' ';
    if (kept.size() > kWidth)
        kept = kept.left(kWidth);
    m_text = QString(kWidth - kept.size(), u' ') + kept;
    display(0);
}

void StakeEdit::display(int cursor)
{
    QString shown = m_text;
    shown.replace(u' ', u'_');
    // setText() drops the selection, so blankSelection() has to read it before this runs.
    QLineEdit::setText(shown);
    setCursorPosition(qBound(0, cursor, kWidth));
}

void StakeEdit::put(int pos, QChar c)
{
    if (pos >= 0 && pos < kWidth)
        m_text[pos] = c;
}

// Changes m_text alone; the caller must call display() afterwards. Positions in the shown text and
// in m_text are the same, as one "_" stands for one blank.
int StakeEdit::blankSelection()
{
    if (!hasSelectedText())
        return cursorPosition();
    const int start = selectionStart();
    for (int i = start; i < start + int(selectedText().size()); ++i)
        put(i, u' ');
    return start;
}

void StakeEdit::type(const QString &chars, bool blanksToo)
{
    int pos = blankSelection();
    for (QChar c : chars) {
        if (pos >= kWidth)
            break;
        // A refused character takes no position: pasting "1a2" at the start writes 1 and 2 side by
        // side. Characters past the third position are dropped.
        if (isAsciiDigit(c) || (blanksToo && c == u' '))
            put(pos++, c);
    }
    display(pos);
}

void StakeEdit::pasteDigits()
{
    if (!isReadOnly())
        type(QApplication::clipboard()->text(), false);
}

void StakeEdit::cutSelection()
{
    if (isReadOnly() || !hasSelectedText())
        return;
    copy();
    display(blankSelection());
}

void StakeEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste)) {
        pasteDigits();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        cutSelection();
        return;
    }
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        QLineEdit::keyPressEvent(event);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Left unhandled so that the parent window gets them, as a dialog does for its default
        // button and for closing.
        event->ignore();
        return;
    default:
        break;
    }
    // Placed after copying and cursor movement, which a read-only entry still allows, and before
    // the branches below that edit.
    if (isReadOnly()) {
        event->ignore();
        return;
    }
    if (hasSelectedText() && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        display(blankSelection());
        return;
    }
    const int pos = cursorPosition();
    if (event->key() == Qt::Key_Backspace) {
        if (pos > 0)
            put(pos - 1, u' ');
        // At position 0 nothing is emptied and display() clamps the -1 back to 0.
        display(pos - 1);
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        // The cursor stays, and the digits to the right do not move up; at position 3 put() does
        // nothing.
        put(pos, u' ');
        display(pos);
        return;
    }
    const QString typed = event->text();
    if (typed.size() == 1 && (typed[0] == u' ' || isAsciiDigit(typed[0]))) {
        type(typed, true);
        return;
    }
    event->ignore();
}

void StakeEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (!isReadOnly())
        type(event->commitString(), false);
    event->accept();
}

void StakeEdit::contextMenuEvent(QContextMenuEvent *event)
{
    // QLineEdit's own menu would paste and cut past the mask; this one goes
    // through the same handlers as the keys. Texts as QLineEdit's menu has them.
    QMenu menu(this);
    const bool editable = !isReadOnly();
    auto add = [&](const char *text, QKeySequence::StandardKey key, bool enabled, const char *name, auto slot) {
        QAction *action = menu.addAction(QCoreApplication::translate("QLineEdit", text) + u'\t' +
                                             QKeySequence(key).toString(QKeySequence::NativeText),
                                         this, slot);
        action->setEnabled(enabled);
        action->setObjectName(QString::fromLatin1(name));
    };
    add("Cu&t", QKeySequence::Cut, editable && hasSelectedText(), "edit-cut", [this] { cutSelection(); });
    add("&Copy", QKeySequence::Copy, hasSelectedText(), "edit-copy", [this] { copy(); });
    add("&Paste", QKeySequence::Paste, editable && !QApplication::clipboard()->text().isEmpty(), "edit-paste",
        [this] { pasteDigits(); });
    add("Delete", QKeySequence::Delete, editable && hasSelectedText(), "edit-delete", [this] { display(blankSelection()); });
    menu.addSeparator();
    add("Select All", QKeySequence::SelectAll, true, "select-all", [this] { selectAll(); });
    menu.exec(event->globalPos());
    event->accept();
}
