// Where the cursor stands in its list of records, and reading records by position.
#include "db/tableimpl.h"

#include <map>
#include <mutex>
#include <string>

// Keeps a cursor's place in its counted list of records while others may change the table.
// settleOn chooses the current record and finds its position, counting again through countList
// when the commit stamp has moved; moveTo reads the row directly and falls back on settleOn when
// it is gone. Texts by position are looked up through the list's rowids, with the pending record
// taken from memory. forEachRecord rebuilds the list and walks one statement over the table,
// making each row current in turn.
std::optional<TTable::Impl::Record> TTable::Impl::readRecord(std::optional<std::int64_t> from)
{
    StatementScope st(db->cached(from ? selectFromSql : selectLastSql));
    if (from)
        st->bindInt64(1, *from);
    return st->step() ? std::optional<Record>(recordOf(*st)) : std::nullopt;
}

TTable::Impl::Record TTable::Impl::recordOf(const Statement &st)
{
    Record r;
    r.rowid = st.columnInt64(0);
    r.values.resize(columns.size());
    // Column 0 is the rowid, so field i is read from column i + 1; readRow's statement has no
    // rowid in front and starts at 0.
    for (std::size_t i = 0; i < columns.size(); ++i)
        r.values[i] = columnValue(st, int(i + 1));
    return r;
}

std::optional<TTable::Impl::Record> TTable::Impl::readFirst()
{
    if (!homeField.empty()) {
        // Built on first use and then kept. COALESCE lets a NULL field match an empty homeValue.
        if (selectHomeSql.empty())
            selectHomeSql = "SELECT " + info.idColumn + ", " + selectFields + " FROM " + quotedTable +
                            " WHERE COALESCE(" + sqlName(fieldIndex(homeField)) + ", '') = ?1 ORDER BY " +
                            info.idColumn + " LIMIT 1";
        StatementScope st(db->cached(selectHomeSql));
        st->bindText(1, homeValue);
        if (st->step())
            return recordOf(*st);
    }
    // Also reached when no record matches homeValue. No rowid is below LLONG_MIN, so this reads
    // the table's first record.
    return readRecord(LLONG_MIN);
}

bool TTable::Impl::readRow(std::int64_t rowid, std::vector<Value> &out)
{
    StatementScope st(db->cached(selectRowSql));
    st->bindInt64(1, rowid);
    if (!st->step())
        return false;
    // out is touched only once a row was found, so a false result leaves it unchanged.
    out.resize(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i)
        out[i] = columnValue(*st, int(i));
    return true;
}

namespace {
// The last list counted on each table of a location whose stamps every
// connection shares, with the stamp taken before it: a cursor that finds
// the same stamp takes it instead of counting again, so cursors opened one
// after the other on a large table count it once.
struct SharedCount {
    std::pair<std::int64_t, std::int64_t> stamp;
    RecordList list;
};
std::mutex sharedCountsLock;
std::map<std::string, SharedCount> &sharedCounts()
{
    // Never freed, so the map stays usable while other static objects are destroyed at exit.
    static auto *counts = new std::map<std::string, SharedCount>;
    return *counts;
}
} // namespace

// The mutex is held only to copy a list in or out, not during the count, so a slow count does not
// block other cursors. Two cursors may then count the same table at once, and the later one
// replaces the entry. A count also fetches 2 * 64 + 2 = 130 positions.
void TTable::Impl::countList(RecordList &counted, std::pair<std::int64_t, std::int64_t> stamp, bool again)
{
    const bool shared = db->commitStampShared();
    const std::string key = location.target + '\n' + quotedTable + '\n' + info.idColumn;
    // A forced count passes over the shared list, which may be the very one that lacked the
    // record.
    if (shared && !again) {
        const std::lock_guard<std::mutex> lock(sharedCountsLock);
        const auto it = sharedCounts().find(key);
        if (it != sharedCounts().end() && it->second.stamp == stamp) {
            counted = it->second.list;
            return;
        }
    }
    // The first positions come with the count: a short list is read whole.
    counted.recount(*db, 2 * kWindow + 2);
    if (shared) {
        const std::lock_guard<std::mutex> lock(sharedCountsLock);
        sharedCounts()[key] = {stamp, counted};
    }
}

void TTable::Impl::settleOn(std::int64_t wanted, bool lostGoesFirst)
{
    bool recount = false;
    // Each retry means that the record read had no position in the list; after five such misses
    // the cursor gives up.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Taken first: a commit made while the list is read shows at the next look.
        const auto stamp = db->commitStamp();
        // Before the first count listStamp is empty and equals no stamp, so the list is counted.
        const bool stands = !recount && listStamp == stamp;
        // A new count stays in this local until the record and its position are known, so a read
        // that throws does not replace the cursor's list.
        RecordList counted = list.sameTable();
        RecordList &l = stands ? list : counted;
        if (!stands)
            countList(counted, stamp, recount);
        std::optional<Record> found;
        int at = -1;
        if (l.rows() > 0) {
            found = wanted == LLONG_MIN ? readFirst() : readRecord(wanted);
            // Say 20 is wanted but the next rowid is 25: with lostGoesFirst the cursor goes to
            // readFirst's record, otherwise it takes 25. If nothing follows 20, the last record is
            // taken.
            if (lostGoesFirst && wanted != LLONG_MIN && (!found || found->rowid != wanted))
                found = readFirst();
            else if (!found)
                found = readRecord(std::nullopt);
            // Gone since the count, or stored after it: count again.
            at = found ? l.positionOf(*db, found->rowid) : -1;
            if (at < 0) {
                // The stamp alone may look unchanged, so the next attempt must be told to count.
                recount = true;
                continue;
            }
            // Reads the positions around the record ahead of need: at 100 of 1000 rows that is 36
            // up to but not including 165.
            l.ids(*db, std::max(0, at - kWindow), std::min(l.rows(), at + kWindow + 1));
        }
        if (!stands)
            list = std::move(counted);
        listStamp = stamp;
        cur = at;
        curId = found ? found->rowid : 0;
        clearValues();
        if (found)
            values = std::move(found->values);
        dirty = true;
        return;
    }
    fail("Record/key deleted");
}

// The row is read into a local first, so a failed read leaves the current values alone. For a
// position without a record, LLONG_MAX stands in when no later record is known: settleOn then
// finds nothing from there on and takes the last one.
void TTable::Impl::moveTo(int index)
{
    const std::int64_t rowid = list.idAt(*db, index);
    std::vector<Value> row;
    if (rowid != RecordList::kNoRecord && readRow(rowid, row)) {
        values = std::move(row);
        cur = index;
        curId = rowid;
    } else if (rowid != RecordList::kNoRecord) {
        reread(rowid);
    } else if (lostGoesFirst) {
        settleOn(LLONG_MIN);
    } else {
        // Its record had gone when the position was read: the record read after it.
        settleOn(list.nextRecord(index).value_or(LLONG_MAX));
    }
}

void TTable::Impl::reread(std::int64_t wanted)
{
    settleOn(wanted, lostGoesFirst);
}

int TTable::recNo() const
{
    // A record being inserted stands one past the list: with 10 rows counted its number is 10.
    if (d->state == State::Insert)
        return d->list.rows();
    return d->cur;
}

int TTable::rowsInList() const
{
    return d->list.rows();
}

void TTable::moveTo(int index)
{
    d->operation([&] {
        d->requireActive();
        if (index < 0 || index >= d->list.rows())
            d->fail("Record index " + std::to_string(index) + " out of range");
        d->finishPending();
        // Posting an insert counts the list again; it only grows at the end.
        index = std::min(index, d->list.rows() - 1);
        // Reached with -1 when the list came out empty after the pending changes were finished.
        if (index < 0)
            return;
        d->engine([&] {
            // Set before the move, so listeners are told even if it fails halfway.
            d->dirty = true;
            d->moveTo(index);
        });
    });
}

std::string TTable::rowText(int index, std::string_view field) const
{
    d->requireActive();
    const int col = d->fieldIndex(field);
    // Tested before the range check, since an inserted record's index equals rows() and would be
    // refused there. Unsaved edits of the current record show for the same reason.
    const bool pending = d->state == State::Insert ? index == d->list.rows() : index == d->cur;
    if (pending)
        return d->textOf(d->values[std::size_t(col)], col);
    if (index < 0 || index >= d->list.rows())
        d->fail("Record index " + std::to_string(index) + " out of range");
    std::vector<Value> row;
    const bool found = d->engine([&] {
        const std::int64_t rowid = d->list.idAt(*d->db, index);
        return rowid != RecordList::kNoRecord && d->readRow(rowid, row);
    });
    if (!found)
        return {};
    return d->textOf(row[std::size_t(col)], col);
}

std::vector<std::vector<std::string>> TTable::rowTexts(int first, int count,
                                                       const std::vector<std::string> &fields) const
{
    d->requireActive();
    std::vector<int> cols;
    for (const std::string &field : fields)
        cols.push_back(d->fieldIndex(field));
    const int rows = d->list.rows();
    // With 10 rows and count 4, first may be at most 6. A record being inserted lies outside this
    // range.
    if (first < 0 || count < 0 || first > rows - count)
        d->fail("Record index " + std::to_string(first + count - 1) + " out of range");
    std::vector<std::vector<std::string>> out(std::size_t(count), std::vector<std::string>(cols.size()));
    if (count == 0)
        return out;
    // -1 matches no position, as an insert has no row in the list yet.
    const int pending = d->state == State::Insert ? -1 : d->cur;
    const std::string &id = d->info.idColumn;
    std::string sql = "SELECT " + id;
    for (int col : cols)
        sql += ", " + d->sqlName(col);
    sql += " FROM " + d->quotedTable + " WHERE " + id + " BETWEEN ?1 AND ?2 ORDER BY " + id;
    const int end = first + count;
    d->engine([&] {
        const std::vector<std::int64_t> ids = d->list.ids(*d->db, first, end);
        // The records between the first and the last position that has one.
        const auto from = std::find_if(ids.begin(), ids.end(), [](std::int64_t r) { return r != RecordList::kNoRecord; });
        const auto to = std::find_if(ids.rbegin(), ids.rend(), [](std::int64_t r) { return r != RecordList::kNoRecord; });
        if (from == ids.end())
            return;
        StatementScope st(d->db->cached(sql));
        st->bindInt64(1, *from);
        st->bindInt64(2, *to);
        std::size_t at = 0;
        // Both sequences ascend by rowid, so one pass pairs them. With ids 5, 7, 9 and rows 5, 8,
        // 9, row 5 fills slot 0, row 8 moves on to slot 2 and is skipped, and row 9 fills slot 2;
        // slot 1 stays empty.
        while (at < ids.size() && st->step()) {
            const std::int64_t rowid = st->columnInt64(0);
            // Records deleted since their positions were read stay ""; added ones have none.
            while (at < ids.size() && ids[at] < rowid)
                ++at;
            if (at == ids.size() || ids[at] != rowid || int(at) + first == pending)
                continue;
            for (std::size_t k = 0; k < cols.size(); ++k)
                out[at][k] = d->textOf(columnValue(*st, int(k + 1)), cols[k]);
        }
    });
    // Filled from memory after the query, so the pending record shows even if its row has been
    // deleted.
    if (pending >= first && pending < end)
        for (std::size_t k = 0; k < cols.size(); ++k)
            out[std::size_t(pending - first)][k] = d->textOf(d->values[std::size_t(cols[k])], cols[k]);
    return out;
}

void TTable::forEachRecord(const std::function<void(int index)> &visit)
{
    d->operation([&] {
        d->requireActive();
        // Must come first: the walk overwrites values, and unsaved edits would be lost.
        d->finishPending();
        d->dirty = true;
        d->engine([&] {
            // The list becomes what the one statement reads.
            const auto stamp = d->db->commitStamp();
            d->list.recount(*d->db);
            d->listStamp = stamp;
            // With no current record set, an empty table or a failure before the first row leaves
            // none behind.
            d->cur = -1;
            d->curId = 0;
            d->clearValues();
            // Whatever way the visits end, the current record has its position.
            auto placeCurrent = [&] {
                if (d->cur >= 0)
                    d->list.place(d->cur, d->curId);
            };
            try {
                StatementScope st(d->db->cached(d->selectAllSql));
                int at = 0;
                for (; st->step(); ++at) {
                    // Stored between the count and the statement.
                    if (at >= d->list.rows())
                        d->list.reset(at + 1);
                    d->curId = st->columnInt64(0);
                    for (std::size_t i = 0; i < d->columns.size(); ++i)
                        d->values[i] = columnValue(*st, int(i + 1));
                    d->cur = at;
                    visit(at);
                }
                // Fewer rows came than were counted, so the list shrinks to those visited.
                if (at != d->list.rows())
                    d->list.reset(at);
            } catch (...) {
                placeCurrent();
                throw;
            }
            placeCurrent();
        });
    });
}

int TTable::indexOf(std::string_view field, const std::string &value) const
{
    d->requireActive();
    const int col = d->fieldIndex(field);
    const std::string &id = d->info.idColumn;
    const std::string sql = "SELECT " + id + " FROM " + d->quotedTable + " WHERE " +
                            d->sqlName(col) + " = ?1 ORDER BY " + id;
    return d->engine([&] {
        std::vector<std::int64_t> found;
        {
            // The inner scope ends this statement before positionOf uses the same connection.
            StatementScope st(d->db->cached(sql));
            st->bindText(1, value);
            while (st->step())
                found.push_back(st->columnInt64(0));
        }
        // A match stored after the count has no position, so the next one is tried; -1 means that
        // none is in the list.
        for (const std::int64_t rowid : found)
            if (const int at = d->list.positionOf(*d->db, rowid); at >= 0)
                return at;
        return -1;
    });
}
