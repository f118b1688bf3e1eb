#pragma once
// What binds a data-aware control to its data source: the cursor's notices
// (its current record, values or state changed) come out as the changed()
// signal. The link is a child of its control, so it stops listening when the
// control goes; when the cursor goes first, table() becomes nullptr.

#include <QObject>

#include <exception>

class TDataSource;
class TTable;

class DataLink : public QObject {
    Q_OBJECT
public:
    explicit DataLink(QObject *parent) : QObject(parent) {}
    ~DataLink() override { unbind(); }

    TDataSource *dataSource() const { return m_source; }
    // Binds to source (nullptr unbinds) and emits changed() once.
    // Throws what a receiver reported through fail().
    void setDataSource(TDataSource *source);
    TTable *table() const { return m_table; }
    // For a receiver of changed() that failed: the cursor's operation that
    // sent the notice throws this once the signal has returned, so the
    // failure reaches the handler without crossing Qt's signal code.
    void fail(std::exception_ptr failure) { m_failure = std::move(failure); }

signals:
    void changed();

private:
    void unbind();
    void notice();

    TDataSource *m_source = nullptr;
    TTable *m_table = nullptr;
    int m_listener = -1;
    std::exception_ptr m_failure;
};
