/*
 * Maps positions in a table ordered by id to the ids there, reading only the stretches asked for.
 * setTable prepares the queries and recount takes the length and the largest id; ids() and
 * positionOf() then fill m_runs, which maps the first position of an unbroken stretch to its ids.
 * Holes between runs have not been read, while kNoRecord marks a position read and found empty. A
 * gap is read from the nearest known record, skipping as many rows as there are unread positions
 * between.
 */
#include "db/recordlist.h"

#include "db/connection.h"

#include <algorithm>

// Both names are pasted in as they are, so they must come as valid SQL. The bounds ?1 and ?2 are
// inclusive, ?3 is how many ids are wanted and ?4 how many to skip.
void RecordList::setTable(const std::string &quotedTable, const std::string &idColumn)
{
    const std::string &id = idColumn;
    m_countAllSql = "SELECT count(*) FROM " + quotedTable;
    m_maxSql = "SELECT max(" + id + ") FROM " + quotedTable;
    m_countBetweenSql = "SELECT count(*) FROM " + quotedTable + " WHERE " + id + " BETWEEN ?1 AND ?2";
    const std::string between = "SELECT " + id + " FROM " + quotedTable + " WHERE " + id + " BETWEEN ?1 AND ?2 ORDER BY " + id;
    m_forwardSql = between + " LIMIT ?3 OFFSET ?4";
    m_backwardSql = between + " DESC LIMIT ?3 OFFSET ?4";
}

RecordList RecordList::sameTable() const
{
    RecordList list;
    list.m_countAllSql = m_countAllSql;
    list.m_maxSql = m_maxSql;
    list.m_countBetweenSql = m_countBetweenSql;
    list.m_forwardSql = m_forwardSql;
    list.m_backwardSql = m_backwardSql;
    return list;
}

void RecordList::reset(int rows)
{
    m_rows = rows;
    // LLONG_MAX stands for a largest id not known: with no record known above, reads then have no
    // upper bound and keptBelow refuses counting from the end.
    m_top = LLONG_MAX;
    m_runs.clear();
}

void RecordList::recount(Connection &db, int probe)
{
    std::vector<std::int64_t> first;
    if (probe > 0) {
        StatementScope st(db.cached(m_forwardSql));
        st->bindInt64(1, LLONG_MIN);
        st->bindInt64(2, LLONG_MAX);
        st->bindInt64(3, probe);
        st->bindInt64(4, 0);
        while (st->step())
            first.push_back(st->columnInt64(0));
    }
    // Fewer ids than asked for are the whole table: with probe 50 and 12 found, the count is 12
    // and the top is the last id, with no further query. Exactly 50 may mean more, so the table is
    // asked.
    std::int64_t n = std::int64_t(first.size());
    std::int64_t top = first.empty() ? LLONG_MIN : first.back();
    if (probe == 0 || n == probe) {
        // The largest id first: one stored between the two statements is then counted, never above it.
        {
            StatementScope st(db.cached(m_maxSql));
            top = st->step() && st->columnType(0) != ValueType::Null ? st->columnInt64(0) : LLONG_MIN;
        }
        StatementScope st(db.cached(m_countAllSql));
        n = st->step() ? st->columnInt64(0) : 0;
    }
    reset(int(std::clamp<std::int64_t>(n, 0, INT_MAX)));
    m_top = top;
    // Records deleted between the two statements: the count has the last word.
    first.resize(std::min(first.size(), std::size_t(m_rows)));
    put(0, std::move(first));
}

std::int64_t RecordList::countBetween(Connection &db, std::int64_t low, std::int64_t high)
{
    if (low > high)
        return 0;
    StatementScope st(db.cached(m_countBetweenSql));
    st->bindInt64(1, low);
    st->bindInt64(2, high);
    return st->step() ? st->columnInt64(0) : 0;
}

RecordList::Runs::const_iterator RecordList::runAt(int position) const
{
    // This is the first run starting past the position, so only the one before it can hold the
    // position. With 3 ids at 0 and 2 at 5, position 2 is in the first run and position 3 in none.
    auto it = m_runs.upper_bound(position);
    if (it == m_runs.begin())
        return m_runs.end();
    --it;
    return position < it->first + int(it->second.size()) ? it : m_runs.end();
}

int RecordList::nextKnown(int position) const
{
    if (known(position))
        return position;
    const auto it = m_runs.upper_bound(position);
    return it == m_runs.end() ? m_rows : it->first;
}

// For an unread position this is where its gap begins: the end of the last run below it, or 0.
int RecordList::previousKnownEnd(int position) const
{
    auto it = m_runs.lower_bound(position);
    if (it == m_runs.begin())
        return 0;
    --it;
    return std::min(position, it->first + int(it->second.size()));
}

std::optional<std::pair<int, std::int64_t>> RecordList::recordBelow(int position) const
{
    for (auto it = m_runs.lower_bound(position); it != m_runs.begin();) {
        --it;
        const int end = std::min(position, it->first + int(it->second.size()));
        for (int p = end - 1; p >= it->first; --p)
            if (const std::int64_t id = it->second[std::size_t(p - it->first)]; id != kNoRecord)
                return std::pair(p, id);
    }
    return std::nullopt;
}

std::optional<std::int64_t> RecordList::nextRecord(int position) const
{
    if (const auto from = recordFrom(position))
        return from->second;
    return std::nullopt;
}

std::optional<std::pair<int, std::int64_t>> RecordList::recordFrom(int position) const
{
    // upper_bound alone would miss the run that position itself lies in.
    auto it = runAt(position);
    if (it == m_runs.end())
        it = m_runs.upper_bound(position);
    for (; it != m_runs.end(); ++it) {
        const int size = int(it->second.size());
        for (int p = std::max(position, it->first); p < it->first + size; ++p)
            if (const std::int64_t id = it->second[std::size_t(p - it->first)]; id != kNoRecord)
                return std::pair(p, id);
    }
    return std::nullopt;
}

std::optional<std::pair<int, std::int64_t>> RecordList::firstRecordFrom(std::int64_t id) const
{
    for (const auto &[first, ids] : m_runs) {
        // A binary search that steps over the positions without a record,
        // which are few: the first record whose id is at least id.
        std::size_t lo = 0, hi = ids.size(), best = ids.size();
        // In {3, none, none, 9} a search for 5 starts at index 2, steps on to 9 and keeps it as
        // best; index 1 then meets only empty positions and lowers hi, and 3 moves lo past itself.
        // The answer is index 3.
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            std::size_t m = mid;
            while (m < hi && ids[m] == kNoRecord)
                ++m;
            if (m == hi) {
                hi = mid;
            } else if (ids[m] < id) {
                lo = m + 1;
            } else {
                best = m;
                hi = mid;
            }
        }
        if (best < ids.size())
            return std::pair(first + int(best), ids[best]);
    }
    return std::nullopt;
}

// The positions must not be known yet, as ids are joined on, not replaced. Runs that touch become
// one: with 3 ids at 0 and 2 at 5, two put at 3 take in the run at 5, then join the one at 0,
// leaving a single run of 7.
void RecordList::put(int first, std::vector<std::int64_t> ids)
{
    if (ids.empty())
        return;
    const int end = first + int(ids.size());
    auto next = m_runs.find(end);
    if (next != m_runs.end()) {
        ids.insert(ids.end(), next->second.begin(), next->second.end());
        m_runs.erase(next);
    }
    auto it = m_runs.lower_bound(first);
    if (it != m_runs.begin()) {
        auto previous = std::prev(it);
        if (previous->first + int(previous->second.size()) == first) {
            previous->second.insert(previous->second.end(), ids.begin(), ids.end());
            return;
        }
    }
    m_runs.emplace(first, std::move(ids));
}

void RecordList::place(int position, std::int64_t id)
{
    if (const auto it = runAt(position); it != m_runs.end()) {
        m_runs.find(it->first)->second[std::size_t(position - it->first)] = id;
        return;
    }
    put(position, {id});
}

// Counts the positions from the first bound up to, but not including, the second that no run
// covers; those holding kNoRecord count as read. With runs at 0-2 and 5-6, the range 0 to 10 has
// 5.
int RecordList::unknownIn(int from, int to) const
{
    int unknown = std::max(0, to - from);
    auto it = m_runs.upper_bound(from);
    if (it != m_runs.begin())
        --it;
    for (; it != m_runs.end() && it->first < to; ++it)
        unknown -= std::max(0, std::min(to, it->first + int(it->second.size())) - std::max(from, it->first));
    return unknown;
}

// Finds the position that has n unread ones between it and after, or gives -1 when too few lie
// below limit. With runs at 0-2 and 5-6, after -1, n 3 and limit 10, the unread ones are 3, 4, 7,
// 8, 9, so the answer is 8.
int RecordList::unknownAfter(int after, int n, int limit) const
{
    for (int p = after + 1; p < limit;) {
        if (const auto it = runAt(p); it != m_runs.end()) {
            p = it->first + int(it->second.size());
            continue;
        }
        const int gapEnd = std::min(limit, nextKnown(p));
        if (n < gapEnd - p)
            return p + n;
        n -= gapEnd - p;
        p = gapEnd;
    }
    return -1;
}

// The mirror of unknownAfter, with limit excluded as well: in the same runs, before 10, n 3 and
// limit -1 pass 9, 8 and 7 and give 4.
int RecordList::unknownBefore(int before, int n, int limit) const
{
    for (int p = before - 1; p > limit;) {
        if (const auto it = runAt(p); it != m_runs.end()) {
            p = it->first - 1;
            continue;
        }
        const int gapStart = std::max(limit + 1, previousKnownEnd(p));
        if (n < p + 1 - gapStart)
            return p - n;
        n -= p + 1 - gapStart;
        p = gapStart - 1;
    }
    return -1;
}

// Tells whether the record that a count from above starts at is still in the table: the bound's,
// or the one with the largest id at the last count when none is known above. If it was deleted,
// the callers count from below instead.
bool RecordList::keptBelow(Connection &db, const std::optional<std::pair<int, std::int64_t>> &bound)
{
    const std::int64_t id = bound ? bound->second : m_top;
    return (bound || m_top != LLONG_MAX) && countBetween(db, id, id) == 1;
}

void RecordList::readGap(Connection &db, int first, int end)
{
    // The records known on each side of the positions, past those found to
    // hold none. The records between them fill, in order, the positions
    // between them not read yet.
    const auto below = recordBelow(first);
    const auto above = recordFrom(end);
    const int wanted = end - first;
    // From the side with fewer positions to skip; from above only when every
    // record there is one of the count's: one stored since must not take the
    // place of an older one.
    const int skipForward = unknownIn(below ? below->first + 1 : 0, first);
    const int skipBackward = unknownIn(end, above ? above->first : m_rows);
    // With 100 rows, 0-9 known and 90-95 wanted, going forward skips 80 rows and going backward 4,
    // so the query runs down from m_top if that record still stands.
    const bool forward = skipForward <= skipBackward || !keptBelow(db, above);
    const std::int64_t low = below ? below->second + 1 : LLONG_MIN;
    const std::int64_t high = above ? above->second - 1 : m_top;
    std::vector<std::int64_t> found;
    // No id lies past the largest or before the smallest one there can be.
    if (!(below && below->second == LLONG_MAX) && !(above && above->second == LLONG_MIN) && low <= high) {
        StatementScope st(db.cached(forward ? m_forwardSql : m_backwardSql));
        st->bindInt64(1, low);
        st->bindInt64(2, high);
        st->bindInt64(3, wanted);
        st->bindInt64(4, forward ? skipForward : skipBackward);
        while (st->step())
            found.push_back(st->columnInt64(0));
    }
    // Records deleted since the count leave positions without one at the far end.
    std::vector<std::int64_t> ids(std::size_t(wanted), kNoRecord);
    const std::size_t n = std::min(found.size(), ids.size());
    // Backward, the ids come in falling order and fill from the end: 4 found for 6 positions leave
    // the first two with kNoRecord.
    for (std::size_t i = 0; i < n; ++i) {
        if (forward)
            ids[i] = found[i];
        else
            ids[ids.size() - 1 - i] = found[i];
    }
    // Stored even where nothing was found, so that the same gap is not queried again.
    put(first, std::move(ids));
}

// Reads each gap in the range with its own readGap, then copies from the runs, which by then cover
// it all. The end must not pass m_rows: nextKnown stops there and the first loop would no longer
// advance.
std::vector<std::int64_t> RecordList::ids(Connection &db, int first, int end)
{
    for (int at = first; at < end;) {
        if (const auto it = runAt(at); it != m_runs.end()) {
            at = it->first + int(it->second.size());
            continue;
        }
        const int gapEnd = std::min(end, nextKnown(at));
        readGap(db, at, gapEnd);
        at = gapEnd;
    }
    std::vector<std::int64_t> out;
    out.reserve(std::size_t(std::max(0, end - first)));
    for (int at = first; at < end;) {
        const auto it = runAt(at);
        const int runEnd = std::min(end, it->first + int(it->second.size()));
        out.insert(out.end(), it->second.begin() + (at - it->first), it->second.begin() + (runEnd - it->first));
        at = runEnd;
    }
    return out;
}

// The id must be one in the table: it is not looked up itself, only placed by counting the records
// between it and a known neighbour. The result is -1 when the list is empty or no unread position
// is left where it could stand.
int RecordList::positionOf(Connection &db, std::int64_t id)
{
    if (m_rows == 0)
        return -1;
    // The list's ends bound every search.
    ids(db, 0, 1);
    ids(db, m_rows - 1, m_rows);
    const auto right = firstRecordFrom(id);
    if (right && right->second == id)
        return right->first;
    const int rightAt = right ? right->first : m_rows;
    const auto left = recordBelow(rightAt);
    const int leftAt = left ? left->first : -1;
    // The record can only stand at a position not read yet between its neighbours.
    auto unknownBetween = [&](int from, int step) {
        for (int p = from; p > leftAt && p < rightAt; p += step)
            if (!known(p))
                return p;
        return -1;
    };
    if (unknownBetween(leftAt + 1, 1) < 0)
        return -1;
    // Counted from the neighbour its id is nearer to, over the positions not
    // read yet; from above only when every record there is one of the count's.
    bool forward = left.has_value() || !right;
    // Subtracted as floating point, since the distance between two far ids, one negative and one
    // positive, can overflow 64 bits.
    if (left && right)
        forward = static_cast<long double>(id) - left->second <= static_cast<long double>(right->second) - id;
    if (!forward && !keptBelow(db, right))
        forward = true;
    int at = -1;
    if (forward) {
        const auto n = id == LLONG_MIN ? 0 : countBetween(db, left ? left->second + 1 : LLONG_MIN, id - 1);
        // With id 10 at position 4, nothing read right after it, and 11 and 13 stored before 14, n
        // is 2: positions 5 and 6 are theirs and 14 goes to 7.
        at = unknownAfter(leftAt, int(std::min<std::int64_t>(n, INT_MAX)), rightAt);
        // More records were counted than there are unread positions, so the one nearest the right
        // neighbour is taken.
        if (at < 0)
            at = unknownBetween(rightAt - 1, -1);
    } else {
        const auto n = id == LLONG_MAX ? 0 : countBetween(db, id + 1, right->second - 1);
        at = unknownBefore(rightAt, int(std::min<std::int64_t>(n, INT_MAX)), leftAt);
        if (at < 0)
            at = unknownBetween(leftAt + 1, 1);
    }
    // Kept as known, so the next search for this id finds it in the runs.
    place(at, id);
    return at;
}
