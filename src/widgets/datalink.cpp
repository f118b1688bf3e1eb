/*
 * Passes a table's notices on as changed(), dropping the old listener before a new one is added.
 */
#include "widgets/datalink.h"

#include "db/table.h"

void DataLink::unbind()
{
    if (m_table)
        m_table->removeListener(m_listener);
    m_table = nullptr;
    m_listener = -1;
}

void DataLink::setDataSource(TDataSource *source)
{
    unbind();
    m_source = source;
    if (TTable *t = source ? source->dataSet() : nullptr) {
        m_table = t;
        m_listener = t->addListener([this] { notice(); }, [this] { m_table = nullptr; });
    }
    notice();
}

void DataLink::notice()
{
    m_failure = nullptr;
    emit changed();
    // The member is emptied before the throw, so one failure is thrown once.
    if (auto failure = std::exchange(m_failure, nullptr))
        std::rethrow_exception(failure);
}
