/*
 * Keeps one listener on the table behind the current data source and moves it when the source
 * changes.
 */
#include "ui/datalink.h"

#include "db/table.h"

void DataLink::unbind()
{
    // An expired token means the table is gone and its pointer must not be used.
    if (m_boundTable && m_listener >= 0 && !m_tableAlive.expired())
        m_boundTable->removeListener(m_listener);
    m_boundTable = nullptr;
    m_listener = -1;
}

TTable *DataLink::table() const { return m_source ? m_source->dataSet() : nullptr; }

void DataLink::setDataSource(TDataSource *source)
{
    unbind();
    m_source = source;
    if (TTable *t = table()) {
        m_boundTable = t;
        m_tableAlive = t->lifetime();
        m_listener = t->addListener([this] { m_onChange(); });
    }
    m_onChange();
}
