#include "widgets/dbgrid.h"

#include "db/table.h"
#include "widgets/cursormodel.h"
#include "widgets/datalink.h"
#include "widgets/guard.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScopeGuard>

TDBGrid::TDBGrid(QWidget *parent)
    : QTableView(parent), m_link(new DataLink(this)), m_model(new CursorModel(m_link, this))
{
    setModel(m_model);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab moves the focus on, not from cell to cell.
    setTabKeyNavigation(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setFixedWidth(12);
    connect(m_link, &DataLink::changed, this, &TDBGrid::followCursor);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { rowChosen(); });
}

TDataSource *TDBGrid::dataSource() const { return m_link->dataSource(); }

void TDBGrid::setDataColumns(const QStringList &columns)
{
    m_columns = columns;
    m_model->setColumns(columns);
    refresh();
}

void TDBGrid::setDataSource(TDataSource *source) { m_link->setDataSource(source); }

int TDBGrid::rowsOnScreen() const
{
    // The grid's own height: its viewport is laid out only once it is shown.
    return height() / verticalHeader()->defaultSectionSize() + 2;
}

void TDBGrid::followCursor()
{
    try {
        refresh();
    } catch (...) {
        m_link->fail(std::current_exception());
    }
}

void TDBGrid::refresh()
{
    if (m_busy)
        return;
    m_busy = true;
    // A record that cannot be read throws out of here; the grid must not stay deaf.
    const auto done = qScopeGuard([this] { m_busy = false; });
    m_model->reload();
    // Columns sized to their contents measure a screenful of records, not all.
    horizontalHeader()->setResizeContentsPrecision(rowsOnScreen());
    // The first column takes what the others, sized to their contents, leave,
    // so a narrow grid shows every column without scrolling sideways.
    for (int c = 0; c < int(m_columns.size()); ++c)
        horizontalHeader()->setSectionResizeMode(c, c == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    const TTable *t = m_link->table();
    const int current = t && t->active() ? t->recNo() : -1;
    if (current >= 0 && current < m_model->rowCount())
        setCurrentIndex(m_model->index(current, qMax(0, currentIndex().column())));
    m_model->read(qMax(0, rowAt(0)), rowsOnScreen());
}

void TDBGrid::rowChosen()
{
    TTable *t = m_link->table();
    const int row = currentIndex().row();
    if (m_busy || !t || row < 0 || row == t->recNo())
        return;
    m_busy = true;
    guard([&] { t->moveTo(row); });
    m_busy = false;
    guard([&] { refresh(); });
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (ctrl && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        focusNextPrevChild(!back);
        return;
    }
    QTableView::keyPressEvent(event);
}
