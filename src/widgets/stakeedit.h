#pragma once
// A masked entry for a stake: three optional digits, right-aligned. Its text
// always has three positions; an empty position is a blank in text() and is
// displayed as "_". Typing overwrites the position at the cursor; Backspace
// and Delete empty a position. A selection is treated as a masked entry
// treats it: typing, pasting, Delete, Backspace or cutting first empties the
// selected positions, and what is typed or pasted (digits only) is then
// written from the selection's start. A text set by the program is aligned
// to the right, its empty positions first. Read-only, nothing changes it.

#include <QLineEdit>

class StakeEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString maskedText READ maskedText WRITE setMaskedText)
    Q_PROPERTY(QString editMask READ editMask WRITE setEditMask)
public:
    static constexpr int kWidth = 3;
    // The one mask this entry implements, in the original notation: three
    // optional digits, right-aligned, blanks kept in the text, shown as "_".
    static constexpr const char *kEditMask = "!999;1;_";

    QString editMask() const { return QString::fromLatin1(kEditMask); }
    // Only kEditMask is supported; any other is refused with a warning.
    void setEditMask(const QString &mask);

    explicit StakeEdit(QWidget *parent = nullptr);

    // The entry's text: exactly three characters, digits and blanks.
    QString maskedText() const { return m_text; }
    // Right-aligns text (digits and blanks; others dropped, at most three kept).
    void setMaskedText(const QString &text);

    // What Ctrl+V, Ctrl+X and the context menu do; nothing when read-only.
    void pasteDigits();
    void cutSelection();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // Shows m_text with "_" for blanks and puts the cursor at `cursor`.
    void display(int cursor);
    void put(int pos, QChar c);
    // Empties the selected positions; returns where writing starts.
    int blankSelection();
    // Writes digits (and, when typed, blanks) from the selection's start or the cursor.
    void type(const QString &chars, bool blanksToo);

    QString m_text;
};
