#pragma once
// A data-aware grid: one row per record of its data source with the given
// columns; clicking a row or moving with the arrow keys makes that record
// current. Read-only: no cell can be edited, no row added or removed here.
// Arrow keys move between rows; Tab, and Ctrl+Tab as in the grids of other
// programs, leave the grid for the next control. It reads only the records
// on screen, so a key costs the same with a hundred records or a million.

#include <QStringList>
#include <QTableView>

class CursorModel;
class DataLink;
class TDataSource;

class TDBGrid : public QTableView {
    Q_OBJECT
    Q_PROPERTY(QStringList dataColumns READ dataColumns WRITE setDataColumns)
public:
    explicit TDBGrid(QWidget *parent = nullptr);

    QStringList dataColumns() const { return m_columns; }
    void setDataColumns(const QStringList &columns);
    // Throws when the records on screen cannot be shown.
    void setDataSource(TDataSource *source);
    TDataSource *dataSource() const;
    // Reads the cursor's list and the records on screen again and stands on
    // the current record; throws when one of those cannot be shown.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void followCursor();
    void rowChosen();
    int rowsOnScreen() const;

    DataLink *m_link;
    CursorModel *m_model;
    QStringList m_columns;
    bool m_busy = false;
};
