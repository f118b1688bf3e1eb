#pragma once
// A table model over a cursor's list of records: one row per record, one
// column per field. It holds one block of rows, read in one statement, and
// reads another block when a row outside it is asked for, so its cost
// follows what is on screen, not the number of records.

#include <QAbstractTableModel>
#include <QStringList>

#include <string>
#include <vector>

class DataLink;

class CursorModel : public QAbstractTableModel {
    Q_OBJECT
public:
    CursorModel(DataLink *link, QObject *parent = nullptr);

    void setColumns(const QStringList &columns);
    // Follows the cursor's list again and forgets the rows read.
    void reload();
    // Reads rows first .. first + count - 1 (as many as there are) as the
    // block; throws when one cannot be shown. Later blocks are count long.
    void read(int first, int count);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void readBlock(int first, int count) const;

    DataLink *m_link;
    QStringList m_columns;
    int m_rows = 0;
    int m_blockSize = 64;
    mutable int m_first = 0;
    mutable std::vector<std::vector<std::string>> m_block;
};
