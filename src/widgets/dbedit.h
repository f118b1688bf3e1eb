#pragma once
// A data-aware edit: shows one field of its data source's current record and
// follows the cursor when it moves or re-reads. Typing into an editable one
// puts the cursor into edit state and changes the field. With postOnExit the
// change is posted when the user finishes (Enter or leaving the edit); a
// failed post shows its error, goes back to the stored value and takes the
// focus back, all selected, for another try. Esc drops the change.

#include <QLineEdit>

class DataLink;
class TDataSource;
class TTable;

class TDBEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString dataField READ dataField WRITE setDataField)
    Q_PROPERTY(bool postOnExit READ postOnExit WRITE setPostOnExit)
public:
    explicit TDBEdit(QWidget *parent = nullptr);

    QString dataField() const { return m_field; }
    void setDataField(const QString &field);
    bool postOnExit() const { return m_postOnExit; }
    void setPostOnExit(bool on) { m_postOnExit = on; }

    TDataSource *dataSource() const;
    void setDataSource(TDataSource *source);
    // Shows the field's current value again.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    TTable *table() const;
    void userEdited(const QString &text);
    void finishEditing();

    DataLink *m_link;
    QString m_field;
    bool m_postOnExit = false;
    bool m_busy = false;
};
