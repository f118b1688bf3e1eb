/*
 * Serves a cursor's records to Qt views through one cached block of row texts. reload() takes the
 * row count from the cursor and drops the block. read() fetches a block at once and lets errors
 * out, while data() fetches one on demand and shows blanks on failure. Both go through
 * readBlock(), which is const and so keeps the block in mutable members.
 */
#include "widgets/cursormodel.h"

#include "db/table.h"
#include "widgets/datalink.h"

#include <algorithm>

CursorModel::CursorModel(DataLink *link, QObject *parent) : QAbstractTableModel(parent), m_link(link) {}

void CursorModel::setColumns(const QStringList &columns)
{
    beginResetModel();
    m_columns = columns;
    m_block.clear();
    endResetModel();
}

void CursorModel::reload()
{
    const TTable *t = m_link->table();
    const int rows = t && t->active() ? t->rowsInList() : 0;
    m_block.clear();
    // A reset makes views drop their selection and current index, so it is kept for a changed row
    // count; with the same count the views only fetch the cells again.
    if (rows != m_rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    } else if (rows > 0 && !m_columns.isEmpty()) {
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, 0, rows - 1);
    }
}

void CursorModel::read(int first, int count)
{
    m_blockSize = std::max(count, 1);
    m_block.clear();
    readBlock(first, m_blockSize);
}

void CursorModel::readBlock(int first, int count) const
{
    const TTable *t = m_link->table();
    first = std::clamp(first, 0, m_rows);
    // With 100 rows and first at 90, a count of 64 becomes 10.
    count = std::min(count, m_rows - first);
    // When the cursor's list no longer has m_rows rows, nothing is read until reload() has taken
    // the new count.
    if (!t || !t->active() || count <= 0 || t->rowsInList() != m_rows)
        return;
    std::vector<std::string> fields;
    for (const QString &c : m_columns)
        fields.push_back(c.toStdString());
    m_block = t->rowTexts(first, count, fields);
    m_first = first;
}

int CursorModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_rows; }

int CursorModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_columns.size()); }

QVariant CursorModel::data(const QModelIndex &index, int role) const
{
    // An editable combo box reads its items as EditRole.
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || !index.isValid())
        return {};
    const int row = index.row();
    if (row < m_first || row >= m_first + int(m_block.size())) {
        try {
            readBlock(row, m_blockSize);
        } catch (const std::exception &) {
            // Shown blank; the next notice of the cursor reads it again.
            m_block.assign(std::size_t(std::min(m_blockSize, m_rows - row)),
                           std::vector<std::string>(std::size_t(m_columns.size())));
            // The blank block starts at the failed row, so the other cells of that row and the
            // rows after it do not repeat the failing read.
            m_first = row;
        }
    }
    // Still outside when readBlock() returned early and left the old block as it was.
    if (row < m_first || row >= m_first + int(m_block.size()))
        return {};
    return QString::fromStdString(m_block[std::size_t(row - m_first)][std::size_t(index.column())]);
}

QVariant CursorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size())
        return m_columns[section];
    // The rows' header is a narrow indicator column: a mark at the current
    // record, never row numbers, which would not fit in it.
    if (orientation == Qt::Vertical && role == Qt::DisplayRole) {
        const TTable *t = m_link->table();
        return t && t->active() && section == t->recNo() ? QStringLiteral("\u25B8") : QString();
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}
