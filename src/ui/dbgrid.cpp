#include "ui/dbgrid.h"

#include "db/table.h"
#include "ui/guard.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScopeGuard>

TDBGrid::TDBGrid(QWidget *parent) : QTableWidget(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab moves the focus on, not from cell to cell.
    setTabKeyNavigation(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setFixedWidth(12);
    connect(this, &QTableWidget::currentCellChanged, this, [this] { rowChosen(); });
}

void TDBGrid::setDataColumns(const QStringList &columns)
{
    m_columns = columns;
    refresh();
}

void TDBGrid::setDataSource(TDataSource *source) { m_link.setDataSource(source); }

void TDBGrid::refresh()
{
    if (m_busy)
        return;
    m_busy = true;
    // A record that cannot be read throws out of here; the grid must not stay deaf.
    const auto done = qScopeGuard([this] { m_busy = false; });
    TTable *t = table();
    const int rows = (t && t->active()) ? t->rowCount() : 0;
    setColumnCount(int(m_columns.size()));
    setHorizontalHeaderLabels(m_columns);
    // The first column takes what the others, sized to their contents, leave,
    // so a narrow grid shows every column without scrolling sideways.
    for (int c = 0; c < int(m_columns.size()); ++c)
        horizontalHeader()->setSectionResizeMode(c, c == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    setRowCount(rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < int(m_columns.size()); ++c) {
            auto *item = new QTableWidgetItem(QString::fromStdString(t->rowText(r, m_columns[c].toStdString())));
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            setItem(r, c, item);
        }
    const int current = t && t->active() ? t->recNo() : -1;
    if (current >= 0 && current < rows)
        setCurrentCell(current, qMax(0, currentColumn()));
}

void TDBGrid::rowChosen()
{
    TTable *t = table();
    const int row = currentRow();
    if (m_busy || !t || row < 0 || row == t->recNo())
        return;
    m_busy = true;
    guard([&] { t->moveTo(row); });
    m_busy = false;
    refresh();
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (ctrl && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        focusNextPrevChild(!back);
        return;
    }
    QTableWidget::keyPressEvent(event);
}
