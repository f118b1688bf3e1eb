#pragma once
// TTable: a cursor on one table of an SQLite file, in the manner of a
// data-access layer's table component. Each cursor has its own connection,
// its own current record and its own state:
//   Browse  - the current record is shown;
//   Edit    - the current record is being changed (and is locked);
//   Insert  - a new record is being filled (not yet in the file).
// Record locks are open-file-description locks on "<file>-lock", one byte per
// rowid, so they conflict between cursors of one process as well as between
// processes, and the kernel drops them when the holder dies.
// Every failure throws EDatabaseError (or EDBEngineError) whose message
// starts with the cursor's name and ": ".

#include "core/money.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class SqliteDb;

class TTable {
public:
    enum class State { Inactive, Browse, Edit, Insert };

    explicit TTable(std::string name, std::string fileName = "table.db", std::string tableName = "players");
    ~TTable();
    TTable(const TTable &) = delete;
    TTable &operator=(const TTable &) = delete;

    const std::string &name() const;
    const std::string &fileName() const;

    // Opens the file (never creating it) and reads the records; the first is current.
    void Open();
    void Close();
    bool active() const;
    State state() const;

    void First();
    void Edit();
    // extra runs inside the same SQLite transaction as the write, after it.
    void Post(const std::function<void(SqliteDb &)> &extra = {});
    void Append();
    void Delete();
    void Refresh();
    // Drops pending changes and the lock; back to browse.
    void Cancel();
    int RecordCount();
    bool isEmpty() const;

    // Position in the cursor's list of records (rowid order), for grids.
    int recNo() const; // -1 when empty
    int rowCount() const;
    // Finishes pending changes as First does, then makes that record current (re-read).
    void moveTo(int index);
    std::string rowText(int index, std::string_view field) const;

    // Fields of the current record, by name without regard to case.
    std::string fieldText(std::string_view field) const;
    Money fieldMoney(std::string_view field) const;
    void setFieldText(std::string_view field, const std::string &text);
    void setFieldMoney(std::string_view field, Money value);
    bool modified() const;
    long long currentRowId() const; // 0 in insert state or when empty

    // Called after the current record, its values or the state change.
    using Listener = std::function<void()>;
    int addListener(Listener listener);
    void removeListener(int id);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Links a cursor to the controls that show it.
class TDataSource {
public:
    explicit TDataSource(TTable *dataSet = nullptr) : m_dataSet(dataSet) {}
    TTable *dataSet() const { return m_dataSet; }
    void setDataSet(TTable *dataSet) { m_dataSet = dataSet; }

private:
    TTable *m_dataSet;
};
