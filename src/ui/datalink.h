#pragma once
// What binds a data-aware control to its data source: it calls onChange
// whenever the cursor's current record, its values or its state change,
// and stops listening when the control goes or picks another source. The
// cursor may die first (window members go before child controls).

#include <functional>
#include <memory>

class TDataSource;
class TTable;

class DataLink {
public:
    explicit DataLink(std::function<void()> onChange) : m_onChange(std::move(onChange)) {}
    ~DataLink() { unbind(); }
    DataLink(const DataLink &) = delete;
    DataLink &operator=(const DataLink &) = delete;

    TDataSource *dataSource() const { return m_source; }
    // Binds to source (nullptr unbinds) and calls onChange once.
    void setDataSource(TDataSource *source);
    TTable *table() const;

private:
    void unbind();

    std::function<void()> m_onChange;
    TDataSource *m_source = nullptr;
    TTable *m_boundTable = nullptr;
    std::weak_ptr<const void> m_tableAlive;
    int m_listener = -1;
};
