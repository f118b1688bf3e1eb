#pragma once
// A data-aware grid: one row per record of its data source with the given
// columns; clicking a row or moving with the arrow keys makes that record
// current. Read-only: no cell can be edited, no row added or removed here.
// Arrow keys move between rows; Tab, and Ctrl+Tab as in the grids of other
// programs, leave the grid for the next control.

#include "ui/datalink.h"

#include <QStringList>
#include <QTableWidget>

class TDataSource;
class TTable;

class TDBGrid : public QTableWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList dataColumns READ dataColumns WRITE setDataColumns)
public:
    explicit TDBGrid(QWidget *parent = nullptr);

    QStringList dataColumns() const { return m_columns; }
    void setDataColumns(const QStringList &columns);
    void setDataSource(TDataSource *source);
    TDataSource *dataSource() const { return m_link.dataSource(); }
    // Rebuilds the rows from the cursor.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    TTable *table() const { return m_link.table(); }
    void rowChosen();

    DataLink m_link{[this] { refresh(); }};
    QStringList m_columns;
    bool m_busy = false;
};
