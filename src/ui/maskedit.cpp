/*
 * Holds three positions of digits and blanks in m_text and uses the line edit to display them.
 * Typed keys, pastes and input method commits become put() calls on single positions, after which
 * show() rewrites the displayed text and places the cursor. Positions are overwritten or blanked
 * in place, so editing never shifts the neighbours.
 */
#include "ui/maskedit.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>

TMaskEdit::TMaskEdit(QWidget *parent) : QLineEdit(parent), m_text(kWidth, u' ')
{
    setMaxLength(kWidth);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Only our handlers change the text; a drop or a paste from a menu cannot.
    setAcceptDrops(false);
    show(0);
}

void TMaskEdit::setEditMask(const QString &mask)
{
    if (mask != QLatin1String(kEditMask))
        qWarning("TMaskEdit: unsupported mask %s", qPrintable(mask));
}

void TMaskEdit::setMaskedText(const QString &text)
{
    QString kept;
    for (QChar c : text)
        if (c.isDigit() && c.unicode() < 128)
            kept += c;
        else if (c == u' ' || c == u'_')
            kept += u' ';
    // Too long a text keeps its left end: "1234" becomes "123".
    if (kept.size() > kWidth)
        kept = kept.left(kWidth);
    // Blanks fill the left side: "7" becomes two blanks and a 7, and an empty text becomes three
    // blanks.
    m_text = QString(kWidth - kept.size(), u' ') + kept;
    show(0);
}

void TMaskEdit::show(int cursor)
{
    QString shown = m_text;
    shown.replace(u' ', u'_');
    QLineEdit::setText(shown);
    // The clamp lets callers pass a position just outside the text, as Backspace at 0 does with
    // -1.
    setCursorPosition(qBound(0, cursor, kWidth));
}

void TMaskEdit::put(int pos, QChar c)
{
    if (pos >= 0 && pos < kWidth)
        m_text[pos] = c;
}

void TMaskEdit::typeDigits(const QString &digits)
{
    // A selection only sets where typing starts; it is not erased. With " 10" fully selected,
    // typing 5 gives "510".
    int pos = hasSelectedText() ? selectionStart() : cursorPosition();
    for (QChar c : digits) {
        // isDigit() also accepts digits of other scripts, so the code limit keeps the text to 0
        // through 9. Rejected characters take up no position.
        if (!c.isDigit() || c.unicode() >= 128 || pos >= kWidth)
            continue;
        put(pos++, c);
    }
    show(pos);
}

void TMaskEdit::keyPressEvent(QKeyEvent *event)
{
    // Handled here even when read-only, so the line edit never inserts the clipboard text itself.
    if (event->matches(QKeySequence::Paste)) {
        if (!isReadOnly())
            typeDigits(QApplication::clipboard()->text());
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
        // Ignored keys go on to the parent widget, where a dialog can act on its default or cancel
        // button.
        event->ignore();
        return;
    default:
        break;
    }
    if (isReadOnly()) {
        event->ignore();
        return;
    }
    const int pos = cursorPosition();
    if (hasSelectedText() && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        // The display has one character per position, so selection offsets index m_text directly.
        const int start = selectionStart();
        for (int i = start; i < start + int(selectedText().size()); ++i)
            put(i, u' ');
        show(start);
        return;
    }
    if (event->key() == Qt::Key_Backspace) {
        if (pos > 0)
            put(pos - 1, u' ');
        show(pos - 1);
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        // With the cursor after the last position, put() ignores the call and nothing changes.
        put(pos, u' ');
        show(pos);
        return;
    }
    const QString typed = event->text();
    // A space blanks the position and moves on, whereas Delete blanks it and stays.
    if (typed.size() == 1 && typed[0] == u' ') {
        put(pos, u' ');
        show(pos + 1);
        return;
    }
    if (!typed.isEmpty() && typed[0].isDigit()) {
        typeDigits(typed);
        return;
    }
    event->ignore();
}

void TMaskEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (!isReadOnly())
        typeDigits(event->commitString());
    event->accept();
}
