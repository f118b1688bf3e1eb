#pragma once
// A masked entry for a stake: three optional digits, right-aligned. Its text
// always has three positions; an empty position is a blank in text() and is
// displayed as "_". Typing overwrites the position at the cursor; Backspace
// and Delete empty a position. A text set by the program is aligned to the
// right, its empty positions first.

#include <QLineEdit>

class TMaskEdit : public QLineEdit {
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

    explicit TMaskEdit(QWidget *parent = nullptr);

    // The entry's text: exactly three characters, digits and blanks.
    QString maskedText() const { return m_text; }
    // Right-aligns text (digits and blanks; others dropped, at most three kept).
    void setMaskedText(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    void show(int cursor);
    void put(int pos, QChar c);
    void typeDigits(const QString &digits);

    QString m_text;
};
