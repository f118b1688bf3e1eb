#pragma once
// A cursor's list of records, in the order of their ids, without holding
// every id: how many records there were when the list was last counted, and
// the ids of the positions read since, in stretches read when something
// asks for them. A stretch is read next to a position already known (or
// the list's first or last), so a screenful costs the same however long the
// list is; only a jump far from every known position walks the records in
// between, inside the engine.
//
// While nothing is committed after the count, every stretch read is
// exactly the list as counted. Once something is, a stretch read later is
// what lies between its known neighbours now, placed by the positions not
// read yet between them (those known to hold no record take none): a
// position whose record went meanwhile holds no record (kNoRecord). A record
// added meanwhile has an id above every record kept since the count, so a
// stretch is counted down from a neighbour only while that neighbour's record
// is still there, and one added takes no position an older record needs
// (positionOf, looking for it by id, may give it one not read yet). As every
// stretch is read between the ids known on each side of it, the list holds
// each record once and in their order, and every record there since the
// count keeps a position. The owner counts again when it wants the list as
// it is now.

#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Connection;

class RecordList {
public:
    // A position whose record was not there any more when its stretch was read.
    static constexpr std::int64_t kNoRecord = LLONG_MIN;

    // The statements it runs, on the table (as SQL names it) and its id column.
    void setTable(const std::string &quotedTable, const std::string &idColumn);
    // An empty list on the same table.
    RecordList sameTable() const;

    int rows() const { return m_rows; }
    // Forgets every position and holds rows records, none read.
    void reset(int rows);
    // Counts the records stored now, then reset(). With a probe, the ids of
    // the first `probe` positions are read first, and the records are counted
    // only when there are that many: a short list costs one statement.
    void recount(Connection &db, int probe = 0);

    // The ids of positions first .. end - 1, reading those not known yet.
    // Precondition: 0 <= first <= end <= rows().
    std::vector<std::int64_t> ids(Connection &db, int first, int end);
    std::int64_t idAt(Connection &db, int position) { return ids(db, position, position + 1)[0]; }
    // The position of the record with this id (known from now on), or -1
    // when the list has no place for it: it lies where every position is known.
    int positionOf(Connection &db, std::int64_t id);
    // The id of the nearest known record at or after the position, if any.
    std::optional<std::int64_t> nextRecord(int position) const;
    // Notes a position's id that the owner read itself.
    void place(int position, std::int64_t id);

private:
    // Ids of known positions, in runs of consecutive positions keyed by the first.
    using Runs = std::map<int, std::vector<std::int64_t>>;

    Runs::const_iterator runAt(int position) const;
    bool known(int position) const { return runAt(position) != m_runs.end(); }
    // The first known position at or after position (rows() when none).
    int nextKnown(int position) const;
    // One past the last known position before position (0 when none).
    int previousKnownEnd(int position) const;
    // The nearest known record before position: {position, id}.
    std::optional<std::pair<int, std::int64_t>> recordBelow(int position) const;
    // The nearest known record at or after position: {position, id}.
    std::optional<std::pair<int, std::int64_t>> recordFrom(int position) const;
    // The first known record whose id is at least id: {position, id}.
    std::optional<std::pair<int, std::int64_t>> firstRecordFrom(std::int64_t id) const;
    void put(int first, std::vector<std::int64_t> ids);
    // Reads the unknown positions first .. end - 1, which lie in one gap.
    void readGap(Connection &db, int first, int end);
    // How many of the positions from .. to - 1 are not read yet.
    int unknownIn(int from, int to) const;
    // The n-th (from 0) position not read yet after `after` and before
    // `limit`, or before `before` and after `limit`; -1 when there is none.
    int unknownAfter(int after, int n, int limit) const;
    int unknownBefore(int before, int n, int limit) const;
    // Whether no record stored since the count lies below this bound (or
    // below the count's largest id, for none): true while its record is
    // still there, as one stored since has an id above every record kept.
    bool keptBelow(Connection &db, const std::optional<std::pair<int, std::int64_t>> &bound);
    // Records with ids in low .. high.
    std::int64_t countBetween(Connection &db, std::int64_t low, std::int64_t high);

    int m_rows = 0;
    // The largest id when the list was counted (LLONG_MAX: not known). A
    // stretch read with no record known above it ends there.
    std::int64_t m_top = LLONG_MAX;
    Runs m_runs;
    std::string m_countAllSql, m_maxSql, m_countBetweenSql, m_forwardSql, m_backwardSql;
};
